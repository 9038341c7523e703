/*
 * Wraps a POSIX descriptor: the constructor opens it, reads advance its offset, rewind() sets that
 * back to 0 and the destructor closes it.
 */
#include "platform/FileInputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// mFd is declared before mOpenError, so errno is read straight after open().
FileInputStream::FileInputStream(const std::filesystem::path& path,
                                 std::optional<SourceStamp> offered)
    : mFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), mOpenError(mFd < 0 ? errno : 0),
      mOffered(offered) {}

FileInputStream::~FileInputStream() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

std::int64_t FileInputStream::read(std::uint8_t* buffer, std::size_t size) {
    if (mFd < 0) {
        return -1;
    }
    for (;;) {
        ssize_t n = ::read(mFd, buffer, size);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool FileInputStream::lastBytesMayGo() {
    // The descriptor is stamped afresh at each call that has an offered stamp to compare.
    return !mOffered || SourceStamp::ofDescriptor(mFd) == mOffered;
}

bool FileInputStream::rewind() {
    return mFd >= 0 && ::lseek(mFd, 0, SEEK_SET) == 0;
}

}  // namespace platform
