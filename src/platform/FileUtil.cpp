#include "platform/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A descriptor closed when the scope ends.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

int copyBytes(int from, int to, bool* reading) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *reading = true;
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (!writeAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
            return errno != 0 ? errno : EIO;
        }
    }
}

void syncFolder(const std::filesystem::path& dir) {
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// A hidden name of its own in the folder, the file made there, for a file
// system that makes no files without a name.
constexpr const char* kCopyPattern = ".kestrova-copy-XXXXXX";

}  // namespace

FileCopy copyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace, mode_t mode) {
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (source.fd < 0 || ::fstat(source.fd, &st) != 0) {
        return {errno, true};
    }
    if (!S_ISREG(st.st_mode)) {
        return {S_ISDIR(st.st_mode) ? EISDIR : EINVAL, true};
    }
    std::filesystem::path dir = to.parent_path().empty() ? "." : to.parent_path();
    // A file of no name vanishes with its descriptor, however the process
    // ends: nothing is ever left behind.
    Fd target(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    std::string named;
    if (target.fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return {errno, false};
        }
        named = (dir / kCopyPattern).string();
        target.fd = ::mkstemp(named.data());
        if (target.fd < 0) {
            return {errno, false};
        }
        ::fchmod(target.fd, mode);
    }
    auto fail = [&](int error, bool reading = false) {
        if (!named.empty()) {
            ::unlink(named.c_str());
        }
        return FileCopy{error, reading};
    };
    bool reading = false;
    if (int error = copyBytes(source.fd, target.fd, &reading); error != 0) {
        return fail(error, reading);
    }
    if (::fsync(target.fd) != 0) {
        return fail(errno);
    }
    if (named.empty()) {
        // Named through /proc: the link that gives it a name never
        // replaces, so a file to be replaced is named beside it first.
        std::string self = "/proc/self/fd/" + std::to_string(target.fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            syncFolder(dir);
            return {};
        }
        if (errno != EEXIST || !replace) {
            return fail(errno);
        }
        for (int tries = 0; tries < 16 && named.empty(); ++tries) {
            std::string candidate = (dir / kCopyPattern).string();
            // mkstemp only for a free name: the file it makes goes at once.
            int probe = ::mkstemp(candidate.data());
            if (probe < 0) {
                return fail(errno);
            }
            ::close(probe);
            ::unlink(candidate.c_str());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                named = candidate;
            } else if (errno != EEXIST) {
                return fail(errno);
            }
        }
        if (named.empty()) {
            return fail(EEXIST);
        }
    }
    if (replace) {
        if (::rename(named.c_str(), to.c_str()) != 0) {
            return fail(errno);
        }
    } else {
        if (::link(named.c_str(), to.c_str()) != 0) {
            return fail(errno);
        }
        ::unlink(named.c_str());
    }
    syncFolder(dir);
    return {};
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error != 0 ? error : EIO;
        return false;
    }
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes.str();
}

}  // namespace platform
