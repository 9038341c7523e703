#include "platform/PlainFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/FileKind.h"

namespace platform {

namespace {

PlainFile::Fault kindFault(const struct stat& st, std::string* why) {
    if (S_ISREG(st.st_mode)) {
        return PlainFile::Fault::None;
    }
    *why = std::string("it is ") + fileKindInWords(st.st_mode);
    return PlainFile::Fault::NotAFile;
}

}  // namespace

PlainFile PlainFile::open(const std::string& path) {
    PlainFile file;
    if (::stat(path.c_str(), &file.mStatus) != 0) {
        file.mFault = Fault::NotThere;
        file.mWhy = std::strerror(errno);
        return file;
    }
    if ((file.mFault = kindFault(file.mStatus, &file.mWhy)) != Fault::None) {
        return file;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &file.mStatus) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        file.mFault = Fault::Unreadable;
        file.mWhy = std::strerror(error);
        return file;
    }
    if ((file.mFault = kindFault(file.mStatus, &file.mWhy)) != Fault::None) {
        ::close(fd);
        return file;
    }
    file.mFd = fd;
    return file;
}

PlainFile::~PlainFile() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

PlainFile::PlainFile(PlainFile&& other) noexcept
    : mFd(std::exchange(other.mFd, -1)),
      mFault(other.mFault),
      mWhy(std::move(other.mWhy)),
      mStatus(other.mStatus) {}

PlainFile& PlainFile::operator=(PlainFile&& other) noexcept {
    if (this != &other) {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = std::exchange(other.mFd, -1);
        mFault = other.mFault;
        mWhy = std::move(other.mWhy);
        mStatus = other.mStatus;
    }
    return *this;
}

int PlainFile::release() {
    return std::exchange(mFd, -1);
}

}  // namespace platform
