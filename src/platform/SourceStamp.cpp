/*
 * Reduces a stat record to five comparable numbers and uses them to tell whether a path still
 * leads to the file seen earlier. Lookups by path and by open descriptor share one conversion, so
 * their stamps can be compared with each other.
 */
#include "platform/SourceStamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

SourceStamp stampOf(const struct stat& st) {
    SourceStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    // 2 s and 5 ns become 2000000005; the cast comes first so that the product is computed in 64
    // bits.
    stamp.modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
    stamp.changedNs =
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNsPerSecond + st.st_ctim.tv_nsec;
    return stamp;
}

}  // namespace

std::optional<SourceStamp> SourceStamp::ofPath(const std::string& path, int* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error != nullptr) {
            *error = errno;
        }
        return std::nullopt;
    }
    return stampOf(st);
}

std::optional<SourceStamp> SourceStamp::ofDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return stampOf(st);
}

std::string sourceFault(const std::string& path, const SourceStamp& offered) {
    int error = 0;
    auto now = SourceStamp::ofPath(path, &error);
    if (!now) {
        return std::strerror(error);
    }
    // One differing field is enough: a chmod, which moves only the change time, counts too.
    return *now == offered ? std::string() : std::string(kSourceChangedText);
}

}  // namespace platform
