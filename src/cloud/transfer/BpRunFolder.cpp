#include "cloud/transfer/BpRunFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/BpFileManager.h"
#include "platform/Log.h"

namespace {

// The file in each folder that its process holds locked. A file can be
// locked where a folder cannot: on NFS, and on CIFS mounts that emulate the
// lock alike, an exclusive lock needs a descriptor open for writing, which a
// folder never is. The folder itself is locked too where that can be done,
// as older versions locked it alone.
constexpr const char* kLockFile = "run.lock";

// The folder of the cache root in use: a test or a process that moves its
// home lets the old one go.
struct Held {
    std::mutex mutex;
    std::string root;
    std::string path;
    int fd = -1;        // the lock file
    int folderFd = -1;  // the folder, where it could be locked
    unsigned long long next = 0;
};

Held& held() {
    // Never destroyed: a worker may fetch while the process ends.
    static Held* shared = new Held;
    return *shared;
}

void closeHeld(Held& h) {
    for (int* fd : {&h.fd, &h.folderFd}) {
        if (*fd >= 0) {
            ::close(std::exchange(*fd, -1));
        }
    }
}

bool sameFile(int fd, const std::string& path) {
    struct stat locked {};
    struct stat named {};
    return ::fstat(fd, &locked) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           locked.st_ino == named.st_ino && locked.st_dev == named.st_dev;
}

// The folder opened and locked without waiting where its file system locks
// folders; -1 where it does not (or another process holds it: errno
// EWOULDBLOCK).
int lockFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

// Makes and locks a fresh folder in the root: its path, or empty with why
// in words (errno the system's reason). A folder whose lock cannot be
// taken goes.
std::string make(const std::string& root, Held* h, std::string* why) {
    std::error_code made;
    std::filesystem::create_directories(root, made);
    auto fail = [&](const std::string& what, int reason, const char* words = nullptr) {
        *why = what + ": " + (words != nullptr ? words : std::strerror(reason));
        errno = reason;
        return std::string();
    };
    for (int tries = 0; tries < 16; ++tries) {
        std::string path = root + BpRunFolder::kPrefix + "XXXXXX";
        if (::mkdtemp(path.data()) == nullptr) {
            // A root that could not be made says why it is not there.
            return fail("cannot make a folder in the cache " + root,
                        made && errno == ENOENT ? made.value() : errno);
        }
        const int folderFd = lockFolder(path);
        if (folderFd < 0 && errno == EWOULDBLOCK) {
            continue;  // another process takes it for a leftover
        }
        const std::string lockPath = path + "/" + kLockFile;
        // Made only here: another process that finds a folder without it
        // may take it for a leftover, and a file made by it would be none of
        // this one's.
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            if (folderFd >= 0) {
                ::close(folderFd);
            }
            // Gone, or being removed: another process took it for a
            // leftover before it was locked.
            if (reason == ENOENT || reason == EWOULDBLOCK) {
                continue;
            }
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
            return fail(fd < 0 ? "cannot make a folder in the cache " + root
                               : "cannot lock a folder in the cache " + root + " (" + lockPath + ")",
                        reason);
        }
        // Another process may have taken it for a leftover between its
        // making and its lock: then it is not this one's any more.
        if (!sameFile(fd, lockPath)) {
            ::close(fd);
            if (folderFd >= 0) {
                ::close(folderFd);
            }
            continue;
        }
        h->fd = fd;
        h->folderFd = folderFd;
        return path;
    }
    return fail("cannot make a folder in the cache " + root, EEXIST,
                "other processes took each one made for a leftover");
}

}  // namespace

Text BpRunFolder::path(std::string* why) {
    const std::string root = BpFileManager().rootDir();
    Held& h = held();
    std::scoped_lock lock(h.mutex);
    struct stat st {};
    if (h.root == root && h.fd >= 0 && ::lstat(h.path.c_str(), &st) == 0) {
        return h.path;
    }
    closeHeld(h);
    h.root = root;
    std::string failed;
    h.path = make(root, &h, &failed);
    if (h.path.empty()) {
        if (why != nullptr) {
            *why = failed;
        }
        return std::nullopt;
    }
    return h.path;
}

Text BpRunFolder::freshPath(std::string_view suffix, std::string* why) {
    Text folder = path(why);
    if (!folder) {
        return std::nullopt;
    }
    Held& h = held();
    std::scoped_lock lock(h.mutex);
    return *folder + "/" + std::to_string(++h.next) + std::string(suffix);
}

bool BpRunFolder::cacheCannotHold(int error, const std::string& cloudPath) {
    if (error != ENAMETOOLONG) {
        return false;
    }
    platform::logf("cloud: %s is not kept in the cache: %s", cloudPath.c_str(),
                   std::strerror(error));
    return true;
}

Text BpRunFolder::freshPathNamed(std::string_view name, std::string* why) {
    // Room for the number before it ("-" and up to 20 digits).
    constexpr std::size_t kRoom = NAME_MAX - 21;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name = name.substr(slash + 1);
    }
    std::string_view extension;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 &&
                                    name.size() - dot <= kRoom / 2) {
        extension = name.substr(dot);
    }
    std::string_view stem = name.substr(0, name.size() - extension.size());
    std::size_t keep = std::min(stem.size(), kRoom - extension.size());
    while (keep > 0 && keep < stem.size() &&
           (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) {
        --keep;  // not inside a UTF-8 sequence
    }
    return freshPath("-" + std::string(stem.substr(0, keep)) + std::string(extension), why);
}

void BpRunFolder::removeLeftovers() {
    const std::string root = BpFileManager().rootDir();
    std::error_code failed;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(root, failed)) {
        if (entry.path().filename().string().rfind(kPrefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    for (const auto& path : found) {
        std::error_code ignored;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
            // A file of the kind older versions left, named by a process id
            // and never locked.
            std::filesystem::remove(path, ignored);
            continue;
        }
        // A live process holds its folder where folders can be locked, or
        // its lock file (this process's own through other descriptors:
        // their locks are not taken here). A folder without a lock file is
        // one that an older version or a process that ended before it
        // locked left, unless it is being made now: where folders cannot be
        // locked that cannot be told, and it stays.
        const int folderFd = lockFolder(path.string());
        if (folderFd < 0 && errno == EWOULDBLOCK) {
            continue;
        }
        const std::string lockPath = (path / kLockFile).string();
        int fd = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool noLockFile = fd < 0 && errno == ENOENT;
        if ((noLockFile && folderFd >= 0) ||
            (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, lockPath))) {
            std::filesystem::remove_all(path, ignored);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (folderFd >= 0) {
            ::close(folderFd);
        }
    }
}

void BpRunFolder::removeOwn() {
    Held& h = held();
    std::scoped_lock lock(h.mutex);
    if (h.fd < 0) {
        return;
    }
    // Let go first: on a FUSE file system (vfat, exFAT) a file removed
    // while it is open stays under a hidden name until it is closed, so the
    // folder would not be empty when its turn came. Another process that
    // takes the folder for a leftover meanwhile removes it too.
    closeHeld(h);
    std::error_code ignored;
    std::filesystem::remove_all(h.path, ignored);
    h.path.clear();
    h.root.clear();
}
