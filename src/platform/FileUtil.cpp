#include "platform/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/FileKind.h"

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
constexpr const char* kCopyPrefix = ".kestrova-copy-";

std::string hiddenName(const std::filesystem::path& dir) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = kCopyPrefix;
    for (int i = 0; i < 6; ++i) {
        name += kLetters[pick(random)];
    }
    return (dir / name).string();
}

// A new hidden file in the folder, opened for writing; its mode is the
// caller's less the umask, as for any file made. -1 with errno when none
// can be made.
int makeHidden(const std::filesystem::path& dir, mode_t mode, std::string* name) {
    for (int tries = 0; tries < 64; ++tries) {
        *name = hiddenName(dir);
        int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Gives the file of no name open at fd the name; never replaces what has
// it. By its descriptor where that is allowed, else through /proc where
// that is mounted. 0, or the errno of the last way tried.
int nameUnnamed(int fd, const std::string& name) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno == EEXIST) {
        return EEXIST;
    }
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    return errno;
}

// Moves the file named `from` to `to` where no file has that name. A file
// system without such a rename (FUSE, some network ones) takes a hard link;
// one without hard links either (vfat, exFAT through FUSE) a plain rename
// once nothing is found under the name: there a file made under it in the
// instant between is replaced.
int placeWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP && errno != EMLINK) {
        return errno;
    }
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Copies the bytes of the file at `from` (from its start) to `to`.
int copyFrom(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) != 0) {
        return errno;
    }
    bool reading = false;
    return copyBytes(from, to, &reading);
}

enum class ReadEnd { Done, Failed, TooLarge };

// Reads `fd` to its end into `bytes`: Failed (errno saying why) when a read
// fails, TooLarge as soon as more than `maxBytes` have come.
ReadEnd readToEnd(int fd, std::size_t maxBytes, std::string* bytes) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ReadEnd::Failed;
        }
        if (n == 0) {
            return ReadEnd::Done;
        }
        if (static_cast<std::size_t>(n) > maxBytes - bytes->size()) {
            return ReadEnd::TooLarge;
        }
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
}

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
    // ends: nothing is ever left behind. Its mode is the one asked for less
    // the umask, as for the hidden file made where there is none.
    Fd target(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    std::string named;
    if (target.fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return {errno, false};
        }
        target.fd = makeHidden(dir, mode, &named);
        if (target.fd < 0) {
            return {errno, false};
        }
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
    // A file replaced keeps its owner and permissions, as when it is
    // written over; a set-id bit is not carried to the new bytes.
    struct stat old {};
    if (replace && ::lstat(to.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            return fail(S_ISDIR(old.st_mode) ? EISDIR : EEXIST);
        }
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            (void)::fchown(target.fd, old.st_uid, old.st_gid);
        }
        (void)::fchmod(target.fd, old.st_mode & 01777);
    }
    if (::fsync(target.fd) != 0) {
        return fail(errno);
    }
    if (named.empty()) {
        if (!replace) {
            int error = nameUnnamed(target.fd, to.string());
            if (error == 0) {
                syncFolder(dir);
                return {};
            }
            if (error == EEXIST) {
                return fail(error);
            }
        } else {
            // A file to be replaced is named beside it first.
            for (int tries = 0; tries < 64 && named.empty(); ++tries) {
                std::string candidate = hiddenName(dir);
                int error = nameUnnamed(target.fd, candidate);
                if (error == 0) {
                    named = candidate;
                } else if (error != EEXIST) {
                    break;
                }
            }
        }
        if (named.empty()) {
            // Neither way of naming it is open here (no /proc, and no leave
            // to link by descriptor): the bytes go to a hidden file once more.
            Fd copy(makeHidden(dir, mode, &named));
            if (copy.fd < 0) {
                named.clear();
                return fail(errno);
            }
            if (replace && S_ISREG(old.st_mode)) {
                if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
                    (void)::fchown(copy.fd, old.st_uid, old.st_gid);
                }
                (void)::fchmod(copy.fd, old.st_mode & 01777);
            }
            if (int error = copyFrom(target.fd, copy.fd); error != 0) {
                return fail(error);
            }
            if (::fsync(copy.fd) != 0) {
                return fail(errno);
            }
        }
    }
    if (replace) {
        if (::rename(named.c_str(), to.c_str()) != 0) {
            return fail(errno);
        }
    } else if (int error = placeWithoutReplacing(named, to.string()); error != 0) {
        return fail(error);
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
    // mkstemp makes it the owner's alone: where the file system keeps no
    // modes (FAT) it stays so, never more open than asked.
    (void)::fchmod(fd, mode);
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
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
    // Opened without waiting for a writer: a FIFO at the name reads as
    // what is written to it, or nothing.
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    int flags = ::fcntl(in.fd, F_GETFL);
    if (flags < 0 || ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::nullopt;
    }
    std::string bytes;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    if (readToEnd(in.fd, bytes.max_size(), &bytes) != ReadEnd::Done) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> readPlainFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         std::string* why) {
    auto fail = [&](int error, std::string reason) -> std::optional<std::string> {
        *why = std::move(reason);
        errno = error;
        return std::nullopt;
    };
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
        const int error = errno;
        // A socket cannot be opened at all (ENXIO).
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            return fail(EINVAL, std::string("it is ") + fileKindInWords(st.st_mode));
        }
        return fail(error, std::strerror(error));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(EISDIR, std::strerror(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(EINVAL, std::string("it is ") + fileKindInWords(st.st_mode));
    }
    const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        return fail(EFBIG, tooLarge);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    switch (readToEnd(in.fd, maxBytes, &bytes)) {
        case ReadEnd::Done:
            return bytes;
        case ReadEnd::Failed: {
            const int error = errno;
            return fail(error, std::strerror(error));
        }
        case ReadEnd::TooLarge:
            // A file that grows while it is read is still bounded.
            return fail(EFBIG, tooLarge);
    }
    return std::nullopt;
}

}  // namespace platform
