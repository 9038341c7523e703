#include "cloud/transfer/BpRunFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/BpFileManager.h"

namespace {

// The folder of the cache root in use: a test or a process that moves its
// home lets the old one go.
struct Held {
    std::mutex mutex;
    std::string root;
    std::string path;
    int fd = -1;
    unsigned long long next = 0;
};

Held& held() {
    // Never destroyed: a worker may fetch while the process ends.
    static Held* shared = new Held;
    return *shared;
}

// Makes and locks a fresh folder in the root; empty (errno kept) when it
// cannot.
std::string make(const std::string& root, int* fd) {
    std::error_code made;
    std::filesystem::create_directories(root, made);
    for (int tries = 0; tries < 16; ++tries) {
        std::string path = root + BpRunFolder::kPrefix + "XXXXXX";
        if (::mkdtemp(path.data()) == nullptr) {
            // A root that could not be made says why it is not there.
            if (made && errno == ENOENT) {
                errno = made.value();
            }
            return {};
        }
        int opened = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0 && errno != ENOENT) {
            // Not another process's doing (it removes what it takes for a
            // leftover): the reason stands, and the folder made goes.
            const int reason = errno;
            ::rmdir(path.c_str());
            errno = reason;
            return {};
        }
        struct stat locked {};
        struct stat named {};
        // Another process may have taken it for a leftover between its
        // making and its lock: then it is not this one's any more.
        if (opened >= 0 && ::flock(opened, LOCK_EX | LOCK_NB) == 0 &&
            ::fstat(opened, &locked) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
            *fd = opened;
            return path;
        }
        if (opened >= 0) {
            ::close(opened);
        }
    }
    errno = EEXIST;
    return {};
}

}  // namespace

Text BpRunFolder::path() {
    const std::string root = BpFileManager().rootDir();
    Held& h = held();
    std::scoped_lock lock(h.mutex);
    struct stat st {};
    if (h.root == root && h.fd >= 0 && ::lstat(h.path.c_str(), &st) == 0) {
        return h.path;
    }
    if (h.fd >= 0) {
        ::close(std::exchange(h.fd, -1));
    }
    h.root = root;
    h.path = make(root, &h.fd);
    if (h.path.empty()) {
        return std::nullopt;
    }
    return h.path;
}

Text BpRunFolder::freshPath(std::string_view suffix) {
    Text folder = path();
    if (!folder) {
        return std::nullopt;
    }
    Held& h = held();
    std::scoped_lock lock(h.mutex);
    return *folder + "/" + std::to_string(++h.next) + std::string(suffix);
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
        // This process's own folder is locked through another descriptor:
        // its lock is not taken here.
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::filesystem::remove_all(path, ignored);
        }
        ::close(fd);
    }
}

void BpRunFolder::removeOwn() {
    Held& h = held();
    std::scoped_lock lock(h.mutex);
    if (h.fd < 0) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(h.path, ignored);
    ::close(std::exchange(h.fd, -1));
    h.path.clear();
    h.root.clear();
}
