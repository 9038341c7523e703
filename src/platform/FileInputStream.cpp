#include "platform/FileInputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FileInputStream::FileInputStream(const std::filesystem::path& path)
    : mFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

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

bool FileInputStream::rewind() {
    return mFd >= 0 && ::lseek(mFd, 0, SEEK_SET) == 0;
}

}  // namespace platform
