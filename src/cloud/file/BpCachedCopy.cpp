/*
 * Decides whether a cached copy still holds the bytes the cloud lists for its path, and removes it
 * when it does not. A Listing collects size, ids and address from either kind of cloud record;
 * compare() holds it against the file on disk and against a small JSON record of an earlier fetch.
 * dropOther() leaves the listing waiting in a process-wide map, and after the download fetched()
 * takes it out and has remember() write the new record. Waiting listings live in memory only and
 * are lost on restart.
 */
#include "cloud/file/BpCachedCopy.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "cloud/BpFile.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/TextUtil.h"

namespace {

constexpr const char* kRecordFolder = "Copies";

bool given(const Text& text) {
    return text && !text->empty();
}

// What makes one file on disk apart from the file put there in its place
// or written to since: a fetch record holds only for the copy it was made
// for.
nlohmann::json identityOf(const struct stat& st) {
    // The change time is folded into one number of nanoseconds: 2 s and 5 ns give 2000000005. It
    // also moves on a rename or a change of mode, so such a change voids the record as well.
    return {{"device", static_cast<std::uint64_t>(st.st_dev)},
            {"inode", static_cast<std::uint64_t>(st.st_ino)},
            {"size", static_cast<std::uint64_t>(st.st_size)},
            {"changed", static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000LL +
                            st.st_ctim.tv_nsec}};
}

// The fetch record of the copy, when it is one made for this very copy.
std::optional<nlohmann::json> recordOf(const std::string& recordPath, const struct stat& st) {
    auto bytes = platform::readFile(recordPath);
    if (!bytes) {
        return std::nullopt;
    }
    // With exceptions switched off, broken JSON gives a discarded value, which is no object and so
    // counts as no record. A record without "copy" yields null and fails the comparison too.
    auto record = nlohmann::json::parse(*bytes, nullptr, false);
    if (!record.is_object() || record.value("copy", nlohmann::json()) != identityOf(st)) {
        return std::nullopt;
    }
    return record;
}

// A value of another type, such as a number, counts as absent.
Text textIn(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? Text(it->get<std::string>()) : std::nullopt;
}

// The records that dropOther() held copies against, by user and cloud
// path, for the fetch that may follow: a fetch records the one whose
// address it fetched.
struct Expected {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, BpCachedCopy::Listing> listings;
};

Expected& expected() {
    // Never freed on purpose: a fetch that ends while the process is exiting still finds a live
    // mutex and map.
    static Expected* shared = new Expected;
    return *shared;
}

}  // namespace

BpCachedCopy::Listing BpCachedCopy::Listing::of(const BpFile& file) {
    Listing listed;
    listed.size = file.mFileSize;
    listed.cid = file.mCid;
    listed.gcid = file.mGcid;
    // A record without one reads 0.
    if (file.mRevision != 0) {
        listed.revision = std::to_string(file.mRevision);
    }
    listed.url = file.mDownloadUrl.value_or("");
    return listed;
}

BpCachedCopy::Listing BpCachedCopy::Listing::of(const FileRecord& record) {
    Listing listed;
    const std::string size = record.mSize.value_or("");
    // Only plain digits are accepted, which keeps out the signs and blanks strtoull would allow.
    // The largest 64-bit value, 18446744073709551615, has 20 digits; a larger number of 20 digits
    // is clamped to it.
    if (!size.empty() && size.size() <= 20 && size.find_first_not_of("0123456789") == std::string::npos) {
        listed.size = std::strtoull(size.c_str(), nullptr, 10);
    }
    listed.cid = record.mCID;
    listed.gcid = record.mGCID;
    listed.revision = record.mRevision;
    listed.url = record.mURL.value_or("");
    // Makes compare() refuse a copy when the record names neither gcid nor revision, even if size
    // and cid agree.
    listed.needsIds = true;
    return listed;
}

BpCachedCopy::Match BpCachedCopy::compare(const Listing& listed, const std::string& localPath,
                                          const std::string& recordPath) {
    struct stat st {};
    if (::stat(localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Match::Other;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool hasCid = given(listed.cid);
    const bool hasIds = given(listed.gcid) || given(listed.revision);
    if (listed.needsIds && !hasIds) {
        return Match::Other;
    }
    if (size == 0 && listed.size == 0) {
        return Match::Same;  // empty bytes, which have no content id
    }
    if (listed.size == 0 && !hasCid && !hasIds) {
        return Match::Unknown;  // a record without a size reads 0
    }
    // A listed size of 0 counts as real only when a cid comes with it. For a copy of 100 bytes,
    // size 0 with a cid gives Other here, while size 0 with just a gcid goes on to the id checks.
    if ((listed.size != 0 || hasCid) && size != listed.size) {
        return Match::Other;
    }
    auto record = recordOf(recordPath, st);
    if (hasCid) {
        // Computed when the copy was fetched, else now (a content id reads
        // up to 60 KiB).
        Text cid = record ? textIn(*record, "cid") : std::nullopt;
        if (!cid) {
            cid = ks_common::getCidWithFilePath(localPath);
        }
        if (!cid || !platform::equalsIgnoreCase(*cid, *listed.cid)) {
            return Match::Other;
        }
    }
    if (hasIds) {
        // The gcid and the revision are not computed from the file here; only a fetch record can
        // vouch for them. A copy without a valid record is therefore Other, whatever its size.
        if (!record) {
            return Match::Other;
        }
        Text gcid = textIn(*record, "gcid");
        if (given(listed.gcid) && (!gcid || !platform::equalsIgnoreCase(*gcid, *listed.gcid))) {
            return Match::Other;
        }
        // Compares optionals, so a record without a revision differs from a listed one. Unlike the
        // ids, the revision is compared with case.
        if (given(listed.revision) && textIn(*record, "revision") != listed.revision) {
            return Match::Other;
        }
    }
    // Agreement in size alone proves nothing: 100 bytes listed and 100 on disk, with no id given,
    // is Unknown, and dropOther() keeps such a copy.
    return hasCid || hasIds ? Match::Same : Match::Unknown;
}

BpCachedCopy::Match BpCachedCopy::compare(const Listing& listed, const Text& userId,
                                          const std::string& cloudPath) {
    auto local = BpFileManager().getUserFilePath(userId, cloudPath);
    auto record = recordPath(userId, cloudPath);
    if (!local || !record) {
        return Match::Other;
    }
    return compare(listed, *local, *record);
}

bool BpCachedCopy::dropOther(const Listing& listed, const Text& userId,
                             const std::string& cloudPath) {
    BpFileManager files;
    auto local = files.getUserFilePath(userId, cloudPath);
    if (!local) {
        return false;
    }
    // A missing file counts as Other, so that the listing waits for the fetch that will create the
    // copy, although there is nothing to delete.
    Match match = BpFileManager::isFileExist(*local) ? compare(listed, userId, cloudPath)
                                                     : Match::Other;
    {
        auto& waiting = expected();
        std::scoped_lock lock(waiting.mutex);
        auto key = std::make_pair(userId.value_or(""), cloudPath);
        if (match == Match::Other) {
            waiting.listings[key] = listed;
        } else {
            // The copy stays, so an older listing for the same path must not be left for some
            // later fetch to pick up.
            waiting.listings.erase(key);
        }
    }
    if (match != Match::Other || !BpFileManager::isFileExist(*local)) {
        return false;
    }
    platform::logf("cloud: the cached copy of %s holds another file's bytes; fetched again",
                   cloudPath.c_str());
    // The record goes first: if the work stops in between, a copy without a record remains, and it
    // will not pass for a fetched one where ids are listed.
    if (auto record = recordPath(userId, cloudPath)) {
        BpFileManager::removeFile(*record);
    }
    return BpFileManager::removeFile(*local);
}

// Call only once the copy is in its final place, because the record holds its inode and change
// time; a later write or rename makes the record worthless. Returns false when there is no regular
// file to describe.
bool BpCachedCopy::remember(const Listing& listed, const Text& userId,
                            const std::string& cloudPath) {
    auto local = BpFileManager().getUserFilePath(userId, cloudPath);
    auto path = recordPath(userId, cloudPath);
    struct stat st {};
    if (!local || !path || ::stat(local->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    nlohmann::json record = {{"path", cloudPath}, {"copy", identityOf(st)}};
    auto put = [&record](const char* key, const Text& value) {
        if (given(value)) {
            record[key] = *value;
        }
    };
    put("gcid", listed.gcid);
    put("revision", listed.revision);
    // Taken from the bytes on disk and not from the listing, so a later compare() tests what was
    // really stored.
    put("cid", ks_common::getCidWithFilePath(*local));
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ignored);
    return platform::writeFileAtomically(*path, record.dump() + "\n", 0600);
}

void BpCachedCopy::fetched(const Text& userId, const std::string& cloudPath,
                           const std::string& url) {
    std::optional<Listing> listed;
    {
        auto& waiting = expected();
        std::scoped_lock lock(waiting.mutex);
        auto it = waiting.listings.find(std::make_pair(userId.value_or(""), cloudPath));
        if (it == waiting.listings.end()) {
            return;
        }
        // A download from another address may have brought other bytes, so the listing's ids are
        // not recorded for it. The listing is dropped either way, and each one serves a single
        // fetch.
        if (it->second.url == url) {
            listed = it->second;
        }
        waiting.listings.erase(it);
    }
    // Done after the lock is released, since remember() reads the copy and writes a file.
    if (listed) {
        remember(*listed, userId, cloudPath);
    }
}

Text BpCachedCopy::recordPath(const Text& userId, const std::string& cloudPath) {
    BpFileManager files;
    if (!files.getUserFilePath(userId, cloudPath)) {
        return std::nullopt;
    }
    // One folder per user keeps equal cloud paths of two users apart, and hashing the path gives a
    // flat file name without slashes. An absent user and an empty one share the same folder, just
    // as they share a key in the waiting map.
    return files.rootDir() + kRecordFolder + "/" + userId.value_or("") + "/" +
           files.getMd5ByUrl(cloudPath);
}
