#include "platform/PlainFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/FileKind.h"

namespace platform {

PlainFile PlainFile::open(const std::string& path) {
    return open(path, Opening());
}

PlainFile PlainFile::open(const std::string& path, const Opening& how) {
    PlainFile file;
    auto failed = [&file](Fault fault, int error) {
        file.mFault = fault;
        file.mError = error;
        file.mWhy = std::strerror(error);
    };
    // Whether what stands at the name, or was opened, is a plain file; else
    // the fault says what it is.
    auto plain = [&file, &failed] {
        const mode_t mode = file.mStatus.st_mode;
        if (S_ISREG(mode)) {
            return true;
        }
        if (S_ISLNK(mode)) {
            // Only a look that does not follow one sees it: refused in the
            // words of an open that does not follow it.
            failed(Fault::NotAFile, ELOOP);
            return false;
        }
        file.mFault = Fault::NotAFile;
        file.mError = S_ISDIR(mode) ? EISDIR : EINVAL;
        file.mWhy = std::string("it is ") + fileKindInWords(mode);
        return false;
    };
    const int looked =
        how.followLink ? ::stat(path.c_str(), &file.mStatus) : ::lstat(path.c_str(), &file.mStatus);
    if (looked != 0) {
        if (!how.create || errno != ENOENT) {
            failed(Fault::NotThere, errno);
            return file;
        }
        // Nothing there yet: the open makes it.
        file.mStatus = {};
    } else if (!plain()) {
        return file;
    }
    int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    switch (how.access) {
        case Access::Read:
            flags |= O_RDONLY;
            break;
        case Access::Write:
            flags |= O_WRONLY;
            break;
        case Access::ReadWrite:
            flags |= O_RDWR;
            break;
    }
    if (how.create) {
        flags |= O_CREAT;
    }
    if (!how.followLink) {
        flags |= O_NOFOLLOW;
    }
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 || ::fstat(fd, &file.mStatus) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        // ELOOP without following: a link was put at the name after the look.
        failed(!how.followLink && error == ELOOP ? Fault::NotAFile : Fault::Unreadable, error);
        return file;
    }
    if (!plain()) {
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
      mError(other.mError),
      mStatus(other.mStatus) {}

PlainFile& PlainFile::operator=(PlainFile&& other) noexcept {
    if (this != &other) {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = std::exchange(other.mFd, -1);
        mFault = other.mFault;
        mWhy = std::move(other.mWhy);
        mError = other.mError;
        mStatus = other.mStatus;
    }
    return *this;
}

int PlainFile::release() {
    return std::exchange(mFd, -1);
}

}  // namespace platform
