/*
 * Works out how many descriptors the process can still open, from its soft limit and the listing
 * of /proc/self/fd, and fills standard streams that were closed at the start.
 * standardOutputWasClosed() reports a flag that keepStandardDescriptors() sets, so it means
 * something only after that has run.
 */
#include "platform/DescriptorCount.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace platform {

DescriptorCount countDescriptors() {
    DescriptorCount out;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(LONG_MAX)) {
        return out;
    }
    out.limit = static_cast<long>(limit.rlim_cur);
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        // Listing needs a descriptor itself, so these two errors mean that none is left.
        if (errno == EMFILE || errno == ENFILE) {
            out.free = 0;
        }
        return out;
    }
    const int own = ::dirfd(listing);
    long used = 0;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        long fd = -1;
        // Only names that are numbers throughout count, which passes over "." and "..". With a
        // limit of 1024 and 0 to 4 open, 4 being the listing's own, used is 4 and free is 1020.
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ptr ==
                name.data() + name.size() &&
            fd != own && fd < out.limit) {
            ++used;
        }
    }
    ::closedir(listing);
    out.free = out.limit - used;
    return out;
}

namespace {
bool gStandardOutputClosed = false;
}  // namespace

void keepStandardDescriptors() {
    // Goes upwards, so that the numbers below a closed one are already taken.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        if (fd == STDOUT_FILENO) {
            gStandardOutputClosed = true;
        }
        // Standard streams still: no O_CLOEXEC. open() takes the lowest free
        // number, which is this one.
        const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool standardOutputWasClosed() {
    return gStandardOutputClosed;
}

}  // namespace platform
