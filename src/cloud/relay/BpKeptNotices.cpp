/*
 * Keeps a list of notices as a JSON array in mFile and reads it back. load() turns the array into
 * items; when something in it cannot be read, it moves the whole file to another name and still
 * returns the items it could read. If that move fails, mSetAsideError is remembered, and save()
 * and prepare() then refuse, so load() has to run before them for this guard to work. save()
 * replaces the file in one call, while prepare() writes the new text beside it and putInPlace()
 * later renames it over the old one. Failures to write are reported through errno.
 */
#include "cloud/relay/BpKeptNotices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/BpFileManager.h"
#include "platform/FileName.h"
#include "platform/FileUtil.h"
#include "platform/JsonText.h"

namespace {

constexpr const char* kUserIdKey = "userId";
// The key an older version of the application wrote the member under.
constexpr const char* kOlderUserIdKey = "fromUserId";
// Keys missing from this list travel in Item::more and are written back unchanged. The older
// member key is listed, so a rewrite drops it and keeps the member under userId alone.
constexpr const char* kKnownKeys[] = {kUserIdKey,   kOlderUserIdKey, "fromPeerId", "fromDevice",
                                      "fromComputerName", "path", "url", "tries"};
// The entry of a listing under way carries this beside the member.
constexpr const char* kListingKey = "listingSince";

// The item's notice, or none when it is no object or lacks the path or
// the address.
std::optional<BpKeptNotices::Item> itemOf(const nlohmann::json& saved) {
    using platform::stringMember;
    if (!saved.is_object() || !stringMember(saved, "path") || !stringMember(saved, "url")) {
        return std::nullopt;
    }
    auto userId = stringMember(saved, kUserIdKey);
    if (!userId) {
        userId = stringMember(saved, kOlderUserIdKey);
    }
    BpKeptNotices::Item item;
    // A missing member becomes empty text here, while mSourUser below receives the optional
    // itself.
    item.userId = userId.value_or("");
    item.notice = std::make_shared<BpSupFile>();
    item.notice->mSourUser = std::make_shared<BpSupUserPeer>(
        userId, stringMember(saved, "fromPeerId"), stringMember(saved, "fromDevice"),
        stringMember(saved, "fromComputerName"));
    item.notice->mFilePath = stringMember(saved, "path");
    item.notice->mShareUrl = stringMember(saved, "url");
    auto tries = saved.find("tries");
    // A count that is absent or not an integer, such as "3" in quotes or 2.5, reads as 0 instead
    // of making get<int>() throw.
    item.tries = tries != saved.end() && tries->is_number_integer() ? tries->get<int>() : 0;
    for (const auto& [key, value] : saved.items()) {
        if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys)) {
            item.more[key] = value;
        }
    }
    return item;
}

}  // namespace

// problem must not be null; it stays empty unless the file had to be set aside. listing may be
// null when the caller has no use for it.
std::vector<BpKeptNotices::Item> BpKeptNotices::load(std::string* problem,
                                                     std::optional<Listing>* listing) const {
    problem->clear();
    if (listing != nullptr) {
        listing->reset();
    }
    std::vector<Item> items;
    struct stat st {};
    // A file that does not exist is simply an empty list. lstat does not follow links, so a
    // symbolic link is refused below as not a file.
    if (::lstat(mFile.c_str(), &st) != 0 && errno == ENOENT) {
        return items;
    }
    std::string why;
    auto bytes = S_ISREG(st.st_mode) ? platform::readFile(mFile) : std::nullopt;
    if (!bytes) {
        why = S_ISDIR(st.st_mode)    ? std::string("it is a folder")
              : !S_ISREG(st.st_mode) ? std::string("it is not a file")
                                     : std::string(std::strerror(errno != 0 ? errno : EIO));
    } else {
        // With exceptions turned off, bad JSON comes back as a discarded value.
        auto saved = nlohmann::json::parse(*bytes, nullptr, false);
        if (saved.is_discarded()) {
            why = "it is not JSON (cut short, or damaged)";
        } else if (!saved.is_array()) {
            why = "it is not a list of notices";
        } else {
            std::size_t unreadable = 0;
            std::size_t listings = 0;
            for (const auto& entry : saved) {
                // A listing entry is no notice, so it is skipped even when the caller passed no
                // listing, and is left out of the count. With 5 entries, one a listing and one
                // unreadable, the message says "1 of its 4 notices". If several listings are
                // present, the last one wins.
                if (auto since = entry.is_object() ? platform::stringMember(entry, kListingKey)
                                                   : std::nullopt) {
                    if (listing != nullptr) {
                        *listing = Listing{platform::stringMember(entry, kUserIdKey).value_or(""),
                                           *since};
                    }
                    ++listings;
                    continue;
                }
                if (auto item = itemOf(entry)) {
                    items.push_back(std::move(*item));
                } else {
                    ++unreadable;
                }
            }
            // One unreadable entry is enough to set the whole file aside, so that its content is
            // not lost when the readable items are saved again.
            if (unreadable == 0) {
                return items;
            }
            why = std::to_string(unreadable) + " of its " +
                  std::to_string(saved.size() - listings) + " notices cannot be read";
        }
    }
    // Set aside beside itself, under a name no file has.
    const std::filesystem::path folder = mFile.parent_path();
    // For example, kept.json gives kept.unreadable.json.
    const std::string stem = mFile.stem().string() + ".unreadable" + mFile.extension().string();
    std::string aside;
    int error = 0;
    platform::firstFreeName(
        stem,
        [&](const std::string& name) {
            aside = (folder / name).string();
            // Cleared so that a stale value is not taken for the reason this move failed.
            errno = 0;
            if (BpFileManager::moveFile(mFile.string(), aside)) {
                error = 0;
                return false;
            }
            error = errno != 0 ? errno : EIO;
            // Only a name already taken asks for another; any other error ends the search.
            return error == EEXIST;
        },
        1000);
    *problem = mFile.string() + " cannot be read (" + why + ")";
    if (error == 0) {
        *problem += "; set aside as " + aside;
    } else {
        // From here on save() and prepare() fail with this error, which keeps them from
        // overwriting the file left in place.
        mSetAsideError = error;
        *problem += "; it cannot be set aside (" + std::string(std::strerror(error)) +
                    "), and is left as it is";
    }
    return items;
}

namespace {

// The text a file of these notices holds.
std::string textOf(const std::vector<BpKeptNotices::Item>& items,
                   const std::optional<BpKeptNotices::Listing>& listing) {
    nlohmann::json saved = nlohmann::json::array();
    if (listing) {
        saved.push_back({{kListingKey, listing->since}, {kUserIdKey, listing->userId}});
    }
    for (const auto& item : items) {
        const BpSupFile& notice = *item.notice;
        const auto& from = notice.mSourUser;
        // The unknown keys go in first, so the known fields set below win over them. Every item
        // must have a notice, as it is dereferenced unchecked.
        nlohmann::json entry = item.more.is_object() ? item.more : nlohmann::json::object();
        entry[kUserIdKey] = item.userId;
        entry["fromPeerId"] = from ? from->mPeerId.value_or("") : "";
        entry["fromDevice"] = from ? from->mDeviceName.value_or("") : "";
        entry["fromComputerName"] = from ? from->mComputerName.value_or("") : "";
        entry["path"] = notice.mFilePath.value_or("");
        entry["url"] = notice.mShareUrl.value_or("");
        entry["tries"] = item.tries;
        saved.push_back(std::move(entry));
    }
    // Text that is not valid UTF-8 gets replacement characters; the default handler would throw.
    return saved.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A file already gone counts as removed.
bool removeFile(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) {
        errno = 0;
        return true;
    }
    return false;
}

}  // namespace

bool BpKeptNotices::save(const std::vector<Item>& items,
                         const std::optional<Listing>& listing) const {
    if (mSetAsideError != 0) {
        errno = mSetAsideError;
        return false;
    }
    // No file and an empty list mean the same to load(). A listing without items is still written.
    if (items.empty() && !listing) {
        return removeFile(mFile);
    }
    return platform::writeFileAtomically(mFile, textOf(items, listing), 0600);
}

// Nothing in mFile changes until putInPlace(). An empty list yields a Prepared without a written
// file, which stands for removing mFile.
std::optional<BpKeptNotices::Prepared> BpKeptNotices::prepare(
    const std::vector<Item>& items) const {
    if (mSetAsideError != 0) {
        errno = mSetAsideError;
        return std::nullopt;
    }
    if (items.empty()) {
        return Prepared(mFile, {});
    }
    // Named as a cut write is, so that one left by a run that ended goes
    // with the next.
    std::string written =
        (mFile.parent_path() / ("." + mFile.filename().string() + ".XXXXXX")).string();
    // mkstemp fills in the six X's in place, so written then holds the real name. Being in the
    // same folder lets the later rename replace mFile in one step.
    int fd = ::mkstemp(written.data());
    if (fd < 0) {
        return std::nullopt;
    }
    // No listing is passed, so putting this text in place drops a listing entry the file held.
    const std::string text = textOf(items, std::nullopt);
    std::string_view rest = text;
    bool ok = true;
    // write may take only part of the text: if 60 of 100 bytes go out, the next turn sends the
    // other 40. An interrupted call is repeated.
    while (ok && !rest.empty()) {
        ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        ok = wrote > 0;
        if (wrote == 0) {
            errno = EIO;
        }
        if (ok) {
            rest.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }
    // Flushed before any rename, so that after a power cut mFile does not name a file whose
    // content never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // Kept now because close and unlink may change errno.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(written.c_str());
        errno = error != 0 ? error : EIO;
        return std::nullopt;
    }
    return Prepared(mFile, written);
}

BpKeptNotices::Prepared::Prepared(Prepared&& other) noexcept
    : mFile(std::move(other.mFile)), mWritten(std::move(other.mWritten)), mDone(other.mDone) {
    // The moved-from object must not delete the file that now belongs to this one.
    other.mDone = true;
}

// A prepared text that was never put in place is deleted with its object.
BpKeptNotices::Prepared::~Prepared() {
    if (!mDone && !mWritten.empty()) {
        ::unlink(mWritten.c_str());
    }
}

bool BpKeptNotices::Prepared::putInPlace() {
    // Set before the outcome is known: the failure path below removes the written file itself,
    // leaving the destructor nothing to do.
    mDone = true;
    if (mWritten.empty()) {
        return removeFile(mFile);
    }
    if (::rename(mWritten.c_str(), mFile.c_str()) != 0) {
        int error = errno;
        ::unlink(mWritten.c_str());
        errno = error;
        return false;
    }
    // Durable across a power cut too, as a save is.
    int folder = ::open(mFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already taken effect, so a folder that cannot be opened or flushed does not
    // turn the result into a failure.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

// Must not run while a Prepared is waiting, since its file matches the same pattern.
void BpKeptNotices::removeCutWrites() const {
    const std::string prefix = "." + mFile.filename().string() + ".";
    std::error_code failed;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(mFile.parent_path(), failed)) {
        std::string name = entry.path().filename().string();
        // For kept.json the prefix has 11 characters, so only names of 17 match, such as
        // .kept.json.aB3xYz.
        if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    // Removed after the walk, so the folder does not change under the iterator.
    for (const auto& path : found) {
        std::filesystem::remove(path, failed);
    }
}

// The member and the tries are not compared. A missing peer equals an empty one, but a missing
// path or address differs from an empty one.
bool BpKeptNotices::same(const BpSupFile& a, const BpSupFile& b) {
    auto peer = [](const BpSupFile& n) {
        return n.mSourUser ? n.mSourUser->mPeerId.value_or("") : std::string();
    };
    return peer(a) == peer(b) && a.mFilePath == b.mFilePath && a.mShareUrl == b.mShareUrl;
}
