#pragma once

#include <cstdint>
#include <string>

#include "common/Text.h"

struct BpFile;
class FileRecord;

// Whether a local copy of a cloud file holds that file's bytes, as far as
// the file's record (a listing, a properties reply or a timeline entry)
// tells: a file replaced under its name leaves the cache holding the old
// bytes under the new record.
//
// The size and the content id are held against the copy itself. The gcid
// and the revision cannot be computed from local bytes: a fetch into the
// cache records the ones its record gave, with the copy's identity (device,
// inode, size, change time), in "{cache root}Copies/{user id}/{md5 of the
// cloud path}", and the copy is held against that record. A copy without a
// record that fits it is fetched once.
class BpCachedCopy {
public:
    // The fields of a record that change with the file's bytes, and where
    // the record says the bytes are fetched.
    struct Listing {
        std::uint64_t size = 0;  // 0: none given, or an empty file
        Text cid;
        Text gcid;
        Text revision;
        std::string url;
        // A record that cannot tell a copy apart without a gcid or a
        // revision: a timeline entry, which often names an older version
        // of its path. Without either, no copy is taken for current.
        bool needsIds = false;

        static Listing of(const BpFile& file);
        static Listing of(const FileRecord& record);
    };

    enum class Match {
        Same,     // every field the record carries agrees
        Other,    // a field differs, or the copy has no fetch record to hold a gcid
                  // or revision against, or the copy cannot be read
        Unknown,  // the record carries nothing but a size, which agrees or is none
    };

    BpCachedCopy() = delete;

    static Match compare(const Listing& listed, const std::string& localPath,
                         const std::string& recordPath);
    // The user's cached copy of the cloud path against its fetch record.
    static Match compare(const Listing& listed, const Text& userId, const std::string& cloudPath);
    static Match compare(const BpFile& file, const Text& userId, const std::string& cloudPath) {
        return compare(Listing::of(file), userId, cloudPath);
    }

    // Holds the user's cached copy of the cloud path against the record
    // before it is shown: removes it (with its fetch record) when it holds
    // another file's bytes (Other), so that it is fetched again, and notes
    // the record for that fetch (fetched()). True when one was removed.
    static bool dropOther(const Listing& listed, const Text& userId, const std::string& cloudPath);
    static bool dropOther(const BpFile& file, const Text& userId, const std::string& cloudPath) {
        return dropOther(Listing::of(file), userId, cloudPath);
    }

    // Records that the user's cached copy of the cloud path, there now, was
    // fetched for the record; false when it cannot be written.
    static bool remember(const Listing& listed, const Text& userId, const std::string& cloudPath);
    // A download from url has just put the user's cached copy of the cloud
    // path in place: the record noted for it by dropOther(), when it names
    // that address, is remembered. Any thread.
    static void fetched(const Text& userId, const std::string& cloudPath, const std::string& url);

    // Where the fetch record of the user's copy of the cloud path is kept;
    // none for a path the cache has no place for.
    static Text recordPath(const Text& userId, const std::string& cloudPath);
};
