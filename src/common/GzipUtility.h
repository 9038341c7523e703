#pragma once

#include <optional>
#include <string>
#include <string_view>

// Gzip members in memory for the cloud command bodies. Each call has its
// own working state, so any number may run at once.
class GzipUtility {
public:
    GzipUtility() = delete;

    // The member of the data; nothing when memory runs out.
    static std::optional<std::string> compressDataEx(std::string_view data);
    // The uncompressed bytes; nothing for an invalid member or one that
    // would inflate beyond the codec.gzipMaxOutput setting.
    static std::optional<std::string> decompressDataEx(std::string_view member);
};
