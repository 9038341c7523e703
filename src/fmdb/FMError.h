#pragma once

#include <string>

// An error reported by the object layer: the domain ("FMDatabase" for the
// layer's own errors), the SQLite result code and the library's message.
struct FMError {
    std::string domain;
    int code = 0;
    std::string description;
};

inline constexpr const char* kFMDatabaseErrorDomain = "FMDatabase";
