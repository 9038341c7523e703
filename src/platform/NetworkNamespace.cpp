/*
 * Tells the calling thread's network namespace by comparing device and inode numbers, which agree
 * when two paths lead to the same namespace.
 */
#include "platform/NetworkNamespace.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

namespace {

// The inode number the kernel gives its first network namespace.
constexpr ino_t kInitNetInode = 0xF0000098;
constexpr const char* kNamedFolder = "/run/netns";

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const std::string& path) {
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return Identity{info.st_dev, info.st_ino};
}

// One thread may be in another namespace than the rest of its process, so the thread's own entry
// is read.
std::optional<Identity> own() {
    return identityOf("/proc/thread-self/ns/net");
}

}  // namespace

NetworkNamespace::Kind NetworkNamespace::current() {
    auto self = own();
    if (!self) {
        return Kind::Other;
    }
    // Process 1 may be out of reach (a sandbox hides it even from root).
    auto first = identityOf("/proc/1/ns/net");
    if (self->inode == kInitNetInode || (first && *self == *first)) {
        return Kind::Machine;
    }
    return currentName().empty() ? Kind::Other : Kind::Named;
}

std::string NetworkNamespace::currentName() {
    auto self = own();
    if (!self) {
        return {};
    }
    std::error_code error;
    // With the error code, a missing folder gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(kNamedFolder, error)) {
        // An entry that cannot be read gives an empty optional, which never equals self.
        if (identityOf(entry.path().string()) == self) {
            return entry.path().filename().string();
        }
    }
    return {};
}

}  // namespace platform
