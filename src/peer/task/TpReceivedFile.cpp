#include "peer/task/TpReceivedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string_view>
#include <system_error>

#include "peer/PeerFileName.h"
#include "platform/FileName.h"
#include "platform/Log.h"

namespace {

constexpr mode_t kFileMode = 0600;
// Hidden, short whatever the file's name (a name near the file system's
// limit still fits), and random. It holds a DEL, which no received file's
// name holds (its safe form marks it), so that no received file is ever
// taken for one.
constexpr std::string_view kTemporaryPrefix = ".kestrova-receiving\x7f";
// The same of plain characters, for a file system that refuses a DEL in a
// name (FUSE's FAT takes printable ASCII only): a name of this form is one
// that no received file takes now (commit), though older versions' received
// files could.
constexpr std::string_view kPlainTemporaryPrefix = ".kestrova-receiving~";
// The form older versions named them in, which a received file may have.
constexpr std::string_view kOldTemporaryPrefix = ".kestrova-receiving-";
constexpr std::size_t kTemporaryDigits = 16;
constexpr int kTemporaryTries = 16;
// How many numbered names a file whose name stands apart tries.
constexpr int kMostNumbers = 10000;

// The prefix and 16 hex digits: lowercase as the names are made, or of
// either case where a file system takes one for the other.
bool isHiddenName(std::string_view name, std::string_view prefix, bool anyCase) {
    if (name.size() != prefix.size() + kTemporaryDigits) {
        return false;
    }
    auto lower = [anyCase](char c) {
        return anyCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (!std::equal(prefix.begin(), prefix.end(), name.begin(),
                    [&](char a, char b) { return a == lower(b); })) {
        return false;
    }
    name.remove_prefix(prefix.size());
    return std::all_of(name.begin(), name.end(), [&](char c) {
        c = lower(c);
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// An older version's hidden file: the old prefix and 16 lowercase hex digits.
bool isOldTemporaryName(std::string_view name) {
    return isHiddenName(name, kOldTemporaryPrefix, false);
}

// Files that transfers still open put in place, by identity (TpPlacedFiles):
// no received file replaces one. The lock is the one under which a received
// file takes its name; it outlives every transfer.
struct OpenPlacements {
    std::mutex mutex;
    std::multiset<std::pair<dev_t, ino_t>> files;
};

OpenPlacements& openPlacements() {
    static auto* placements = new OpenPlacements;
    return *placements;
}

// Whether the folder's path still leads to the open folder: a folder moved
// away, or a link put in the place of one above it, sends the path
// elsewhere.
bool folderStillAt(int dir, const std::string& folder) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(dir, &opened) == 0 && ::stat(folder.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Gives the hidden file its name, replacing an older file of the name only
// when it may. A file system that cannot rename without replacing is asked
// first whether the name is free.
int renameInto(int dir, const std::string& from, const std::string& to,
               TpReceivedFile::Replacing replacing) {
    if (replacing == TpReceivedFile::Replacing::Never) {
        if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return errno;
        }
        struct stat st {};
        if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            return EEXIST;
        }
    }
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

// The folder opened without following a link, made only when missing;
// errno says why when it cannot be (the making's own reason: no room for
// the folder is said as such, not as the folder missing after it).
std::shared_ptr<const HttpFd> openFolder(const std::string& folder) {
    auto opened = [&folder] {
        return HttpFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    HttpFd dir = opened();
    if (!dir.valid() && errno == ENOENT) {
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        dir = opened();
        if (!dir.valid() && made) {
            errno = made.value();
        }
    }
    return dir.valid() ? std::make_shared<const HttpFd>(std::move(dir)) : nullptr;
}

std::string newTemporaryName(bool plain) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(plain ? kPlainTemporaryPrefix : kTemporaryPrefix) + text;
}

}  // namespace

TpPlacedFiles::~TpPlacedFiles() {
    auto& open = openPlacements();
    std::scoped_lock lock(open.mutex);
    for (const auto& file : mFiles) {
        if (auto found = open.files.find(file); found != open.files.end()) {
            open.files.erase(found);
        }
    }
}

bool TpPlacedFiles::listed(int dir, const std::string& name) {
    if (mListed && mListed->count(name) != 0) {
        return true;
    }
    // Read anew: the name may have come since. The listing reads a
    // descriptor of its own, from the start.
    int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = own < 0 ? nullptr : ::fdopendir(own);
    if (listing == nullptr) {
        if (own >= 0) {
            ::close(own);
        }
        // Unknown: taken as listed, as a name was before it was asked.
        return true;
    }
    mListed.emplace();
    while (const dirent* entry = ::readdir(listing)) {
        mListed->insert(entry->d_name);
    }
    ::closedir(listing);
    return mListed->count(name) != 0;
}

bool TpPlacedFiles::standsApart(int dir, const std::string& name, const struct stat& st) {
    return mNames.count(name) != 0 || mFiles.count({st.st_dev, st.st_ino}) != 0 ||
           !listed(dir, name);
}

void TpPlacedFiles::placed(int dir, const std::string& name) {
    mNames.insert(name);
    if (mListed) {
        mListed->insert(name);
    }
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        mFiles.emplace(st.st_dev, st.st_ino).second) {
        openPlacements().files.emplace(st.st_dev, st.st_ino);
    }
}

std::shared_ptr<TpPlacedFiles> TpReceiveFolders::placed(const std::string& folder) {
    std::scoped_lock lock(mMutex);
    auto& kept = mPlaced[folder];
    if (!kept) {
        kept = std::make_shared<TpPlacedFiles>();
    }
    return kept;
}

std::shared_ptr<const HttpFd> TpReceiveFolders::open(const std::string& folder) {
    std::scoped_lock lock(mMutex);
    auto& kept = mFolders[folder];
    if (!kept) {
        kept = openFolder(folder);
    }
    return kept;
}

std::unique_ptr<TpReceivedFile> TpReceivedFile::create(const std::string& localPath,
                                                       std::uint64_t size,
                                                       TpReceiveFolders* folders, int* error,
                                                       Replacing replacing) {
    int ignored = 0;
    int& reason = error != nullptr ? *error : ignored;
    std::filesystem::path path(localPath);
    std::string folder = path.parent_path().string();
    std::string name = path.filename().string();
    if (folder.empty() || !isSafeFileName(name)) {
        reason = EINVAL;
        platform::logf("TpReceivedFile: no safe file name in \"%s\"", localPath.c_str());
        return nullptr;
    }
    // The folder is opened without following a link, and the file inside it
    // through that descriptor: a link put in the place of either cannot
    // send the bytes elsewhere. The folder is made only when it is missing.
    std::shared_ptr<const HttpFd> dir = folders ? folders->open(folder) : openFolder(folder);
    if (!dir) {
        reason = errno;
        platform::logf("TpReceivedFile: cannot open the folder of \"%s\": %s (%d)",
                       localPath.c_str(), std::strerror(reason), reason);
        return nullptr;
    }
    // What has the name already may only be a regular file, which the
    // whole file replaces when it may; a link, a FIFO or a folder there is
    // refused.
    struct stat st {};
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(st.st_mode) || replacing == Replacing::Never)) {
        reason = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        platform::logf(S_ISREG(st.st_mode) ? "TpReceivedFile: \"%s\" is taken"
                                           : "TpReceivedFile: \"%s\" is not a regular file",
                       localPath.c_str());
        return nullptr;
    }
    // The hidden file is new, never one that was there. A file system that
    // refuses the DEL of its name is given the plain form.
    bool plain = false;
    for (int tries = 0; tries < kTemporaryTries; ++tries) {
        std::string temporary = newTemporaryName(plain);
        HttpFd file(::openat(dir->get(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (file.valid()) {
            auto placed =
                folders ? folders->placed(folder) : std::make_shared<TpPlacedFiles>();
            return std::make_unique<TpReceivedFile>(Passkey{}, std::move(dir), std::move(placed),
                                                    std::move(file), std::move(folder),
                                                    std::move(name), std::move(temporary), size,
                                                    replacing);
        }
        if (errno == EEXIST) {
            continue;
        }
        if (plain) {
            break;
        }
        plain = true;
    }
    reason = errno;
    platform::logf("TpReceivedFile: cannot create \"%s\": %s (%d)", localPath.c_str(),
                   std::strerror(reason), reason);
    return nullptr;
}

bool TpReceivedFile::isPartName(std::string_view name) {
    return isHiddenName(name, kPlainTemporaryPrefix, true);
}

std::string TpReceivedFile::failureText(const std::string& localPath, int error) {
    if (error == ESTALE) {
        return std::filesystem::path(localPath).parent_path().string() +
               " was moved away while the file arrived";
    }
    if (error == ENOTDIR || error == ELOOP || error == EEXIST) {
        const std::filesystem::path path(localPath);
        for (const std::filesystem::path& place : {path.parent_path(), path}) {
            struct stat st {};
            if (::lstat(place.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                return place.string() + " is a symbolic link, which is not followed";
            }
        }
    }
    return std::strerror(error);
}

int TpReceivedFile::removeLeftovers(const std::string& folder,
                                    const std::function<bool(const std::string&)>& received) {
    HttpFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        return 0;
    }
    // The listing reads its own descriptor, so that the folder's stays for
    // the removals.
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (listing == nullptr) {
        return 0;
    }
    std::string joined = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        bool ours = name.starts_with(kTemporaryPrefix) ||
                    ((isHiddenName(name, kPlainTemporaryPrefix, false) ||
                      isOldTemporaryName(name)) &&
                     received && !received(joined + entry->d_name));
        struct stat st {};
        if (!ours || ::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        if (::unlinkat(dir.get(), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(listing);
    if (removed > 0) {
        platform::logf("TpReceivedFile: removed %d unfinished file(s) in \"%s\"", removed,
                       folder.c_str());
    }
    return removed;
}

TpReceivedFile::~TpReceivedFile() {
    if (!mCommitted && mDir && mDir->valid()) {
        ::unlinkat(mDir->get(), mTemporary.c_str(), 0);
    }
}

bool TpReceivedFile::commit(const Taken& taken, const MayReplace& mayReplace) {
    if (mCommitted) {
        return true;
    }
    if (!whole()) {
        return false;
    }
    mFd.reset();
    // One file takes its name at a time, in the whole process: what it
    // finds under a name is then what the others put there, and no other
    // takes the name between its look and its rename.
    auto& open = openPlacements();
    std::scoped_lock lock(open.mutex, mPlaced->mutex());
    int dir = mDir->get();
    if (!folderStillAt(dir, mFolder)) {
        platform::logf("TpReceivedFile: \"%s\" is no longer the folder the file arrived in",
                       mFolder.c_str());
        fail(ESTALE);
        return false;
    }
    for (int number = 0; number <= kMostNumbers; ++number) {
        std::string name = number == 0 ? mName : platform::numberedFileName(mName, number);
        if (number > 0 && taken && taken(name)) {
            continue;
        }
        if (isPartName(name)) {
            continue;
        }
        // Once more: nothing but a regular file of the name is replaced,
        // and none that stands apart, that a transfer still open put there
        // or that is another peer's.
        struct stat st {};
        bool older = false;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (number > 0) {
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                platform::logf("TpReceivedFile: \"%s\" is no longer a regular file", name.c_str());
                fail(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
                return false;
            }
            if (mReplacing == Replacing::Older) {
                const char* apart = nullptr;
                if (mPlaced->standsApart(dir, name, st)) {
                    apart = "finds another file";
                } else if (open.files.count({st.st_dev, st.st_ino}) != 0) {
                    apart = "holds a file of a transfer still open";
                } else if (mayReplace && !mayReplace(name)) {
                    apart = "holds another peer's file";
                }
                if (apart != nullptr) {
                    // The stored name is said where the transfer is told.
                    platform::traceLine("TpReceivedFile: \"" + name + "\" " + apart +
                                        ": numbered");
                    continue;
                }
                older = true;
            }
        }
        Replacing replacing = number == 0 ? mReplacing : Replacing::Never;
        if (int error = renameInto(dir, mTemporary, name, replacing); error != 0) {
            if (number > 0 && error == EEXIST) {
                continue;
            }
            platform::logf("TpReceivedFile: cannot name \"%s\": %s (%d)", name.c_str(),
                           std::strerror(error), error);
            fail(error);
            return false;
        }
        mPlaced->placed(dir, name);
        mNumber = number;
        mReplaced = older;
        mCommitted = true;
        return true;
    }
    platform::logf("TpReceivedFile: no free numbered name for \"%s\"", mName.c_str());
    fail(EEXIST);
    return false;
}

bool TpReceivedFile::write(std::string_view data) {
    if (mFailed || mCommitted) {
        return false;
    }
    std::uint64_t room = mSize - mWritten;
    if (data.size() > room) {
        data = data.substr(0, static_cast<std::size_t>(room));
        mFailed = true;  // more than was announced: the file cannot be whole
    }
    while (!data.empty()) {
        ssize_t n = ::write(mFd.get(), data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            int error = n < 0 ? errno : ENOSPC;
            platform::logf("TpReceivedFile: write failed: %s (%d)", std::strerror(error), error);
            fail(error);
            return false;
        }
        mWritten += static_cast<std::uint64_t>(n);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return !mFailed;
}

bool TpReceivedFile::wrote(std::uint64_t bytes) {
    if (mFailed || mCommitted) {
        return false;
    }
    if (bytes > mSize - mWritten) {
        // Its owner gave more than it took: the file cannot be whole.
        mFailed = true;
        return false;
    }
    mWritten += bytes;
    return true;
}
