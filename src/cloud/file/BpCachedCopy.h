#pragma once

#include <string>

#include "common/Text.h"

struct BpFile;

// Whether a local copy of a cloud file holds that file's bytes, as far as
// the file's record (a listing or properties reply) tells: a file replaced
// under its name leaves the cache holding the old bytes under the new
// record.
class BpCachedCopy {
public:
    enum class Match {
        Same,     // the size and the content id agree (or both are empty)
        Other,    // the size, or the content id the record carries, differs
        Unknown,  // the record carries no content id, and no size that differs
    };

    BpCachedCopy() = delete;

    // Other also when the copy cannot be read.
    static Match compare(const BpFile& file, const std::string& localPath);
    // Removes the user's cached copy of the cloud path when it holds
    // another file's bytes than the record's (Other), so that it is
    // fetched again; true when one was removed.
    static bool dropOther(const BpFile& file, const Text& userId, const std::string& cloudPath);
};
