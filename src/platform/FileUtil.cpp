#include "platform/FileUtil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlainFile.h"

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

// A hidden name of its own in the folder, for the file a copy writes on a
// file system that makes no files without a name (or cannot name them):
// the prefix and six letters.
constexpr std::string_view kCopyPrefix = ".kestrova-copy-";
constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLetters = 6;

std::string hiddenName() {
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string name(kCopyPrefix);
    for (std::size_t i = 0; i < kRandomLetters; ++i) {
        name += kLetters[pick(random)];
    }
    return name;
}

bool isHiddenName(std::string_view name) {
    return name.size() == kCopyPrefix.size() + kRandomLetters && name.starts_with(kCopyPrefix) &&
           name.substr(kCopyPrefix.size()).find_first_not_of(kLetters) == std::string_view::npos;
}

// The hidden files of the copies under way, for removeCopiesUnderWay() in
// a signal handler: fixed slots that a copy claims and gives back through
// their state alone, which the handler may read at any moment.
struct UnderWay {
    enum : int { Free, Filling, Noted, Removing };
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

UnderWay gUnderWay[32];

// The slot that notes the path, or -1 when none is free: what a signal
// leaves of that copy then goes with the next copy into its folder.
int noteUnderWay(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int slot = 0; slot < static_cast<int>(std::size(gUnderWay)); ++slot) {
        int expected = UnderWay::Free;
        if (gUnderWay[slot].state.compare_exchange_strong(expected, UnderWay::Filling)) {
            std::memcpy(gUnderWay[slot].path, path.c_str(), path.size() + 1);
            gUnderWay[slot].state.store(UnderWay::Noted);
            return slot;
        }
    }
    return -1;
}

// A slot that a handler took stays taken: the process is ending.
void forgetUnderWay(int slot) {
    if (slot >= 0) {
        int expected = UnderWay::Noted;
        gUnderWay[slot].state.compare_exchange_strong(expected, UnderWay::Free);
    }
}

// Gives the file of no name open at fd the name; never replaces what has
// it. By its descriptor where that is allowed, else through /proc where
// that is mounted. 0, or the errno of the last way tried.
int linkUnnamed(int fd, const std::string& name) {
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

// Locks a file just made under a name as a copy under way's; false when
// the name leads to it no more (a copy of another process took it for a cut
// one's between its making and its lock, and removes it). On a file system
// without locks it stays unlocked: no copy can lock it for removal there
// either.
bool lockAsOwn(int fd, const std::string& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno != EWOULDBLOCK;
    }
    struct stat locked {};
    struct stat named {};
    return ::fstat(fd, &locked) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           locked.st_ino == named.st_ino && locked.st_dev == named.st_dev;
}

// A hidden file of this process's in a folder, for a copy under way: held
// locked for as long as it is open, which tells it from the file of a copy
// cut short (removeCutCopies), and noted for removeCopiesUnderWay().
// Removed when it goes, unless it took its place.
class HiddenFile {
public:
    explicit HiddenFile(std::filesystem::path dir) : mDir(std::move(dir)) {}
    HiddenFile(const HiddenFile&) = delete;
    HiddenFile& operator=(const HiddenFile&) = delete;
    ~HiddenFile() {
        if (!mPath.empty() && !mPlaced) {
            ::unlink(mPath.c_str());
        }
        forgetUnderWay(mSlot);
    }

    // Makes a new file under a hidden name, open for reading and writing,
    // its mode the one given less the umask. 0, or the system's reason.
    int make(mode_t mode) {
        for (int tries = 0; tries < 64; ++tries) {
            std::string path = (mDir / hiddenName()).string();
            Fd made(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
            if (made.fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                return errno;
            }
            const int slot = noteUnderWay(path);
            if (!lockAsOwn(made.fd, path)) {
                forgetUnderWay(slot);
                continue;
            }
            mPath = std::move(path);
            mSlot = slot;
            mOwn.fd = std::exchange(made.fd, -1);
            return 0;
        }
        return EEXIST;
    }
    // Gives the file of no name open at fd, locked, a hidden name. 0, or
    // the reason of the last way tried.
    int name(int fd) {
        for (int tries = 0; tries < 64; ++tries) {
            std::string path = (mDir / hiddenName()).string();
            if (int error = linkUnnamed(fd, path); error != 0) {
                if (error == EEXIST) {
                    continue;
                }
                return error;
            }
            mSlot = noteUnderWay(path);
            mPath = std::move(path);
            return 0;
        }
        return EEXIST;
    }
    // The file that make() made.
    int fd() const { return mOwn.fd; }
    const std::string& path() const { return mPath; }
    // It took its name: nothing of it is to be removed.
    void placed() { mPlaced = true; }

private:
    std::filesystem::path mDir;
    std::string mPath;
    Fd mOwn;
    int mSlot = -1;
    bool mPlaced = false;
};

// Removes from the folder the hidden files of copies cut short (SIGKILL, a
// power cut): those that no live copy holds locked, so that two copies into
// one folder never remove each other's. Once a process for each folder.
void removeCutCopies(const std::filesystem::path& dir) {
    static std::mutex mutex;
    // Never destroyed: a copy may run while the process ends.
    static auto* swept = new std::set<std::string>();
    {
        std::scoped_lock lock(mutex);
        if (!swept->insert(dir.string()).second) {
            return;
        }
    }
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) {
        return;
    }
    std::vector<std::string> found;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(dir, failed)) {
        std::string name = entry.path().filename().string();
        if (isHiddenName(name)) {
            found.push_back(std::move(name));
        }
    }
    constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (const auto& name : found) {
        // Opened for writing where it may be, as a network file system
        // locks only such (a file replacing a read-only one took its mode).
        Fd cut(::openat(folder.fd, name.c_str(), O_RDWR | kOpen));
        if (cut.fd < 0 && errno == EACCES) {
            cut.fd = ::openat(folder.fd, name.c_str(), O_RDONLY | kOpen);
        }
        struct stat locked {};
        struct stat named {};
        if (cut.fd >= 0 && ::fstat(cut.fd, &locked) == 0 && S_ISREG(locked.st_mode) &&
            ::flock(cut.fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == locked.st_ino && named.st_dev == locked.st_dev) {
            ::unlinkat(folder.fd, name.c_str(), 0);
        }
    }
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

// What a copy that replaces finds at the name, and hands on to the new
// file.
struct Replaced {
    bool present = false;
    struct stat st {};
};

// What has the name of a copy that replaces it: nothing, or a regular file
// this process may write, as cp writes into it. Else the reason: EISDIR for
// a folder, EEXIST for anything else that is not a regular file (a link, a
// FIFO, a device), the system's own (EACCES) for a file it may not write.
int lookAtReplaced(const std::filesystem::path& to, Replaced* old) {
    // Never through a link.
    const PlainFile writable =
        PlainFile::open(to.string(), {.access = PlainFile::Access::Write, .followLink = false});
    switch (writable.fault()) {
        case PlainFile::Fault::None:
            break;
        case PlainFile::Fault::NotThere:
            return writable.error() == ENOENT ? 0 : writable.error();
        case PlainFile::Fault::NotAFile:
            return writable.error() == EISDIR ? EISDIR : EEXIST;
        case PlainFile::Fault::Unreadable:
            // A FIFO that took the name since the look, with no reader.
            return writable.error() == ENXIO ? EEXIST : writable.error();
    }
    old->st = writable.status();
    old->present = true;
    return 0;
}

// Gives the new file the owner and permissions of the one it replaces, as
// one written over keeps them; a set-id bit is not carried to new bytes. 0,
// or why the owner cannot be given (EPERM: another user's file, or a group
// the process is not in): that file is then not replaced. A file system
// that keeps no modes (FAT) keeps its own.
int handOn(int fd, const Replaced& old) {
    if (!old.present) {
        return 0;
    }
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
        return errno;
    }
    if ((made.st_uid != old.st.st_uid || made.st_gid != old.st.st_gid) &&
        ::fchown(fd, old.st.st_uid, old.st.st_gid) != 0) {
        return errno;
    }
    (void)::fchmod(fd, old.st.st_mode & 01777);
    return 0;
}

// Gives the file at the hidden name `from` the name `to`: over the file
// there when it replaces, else never over anything.
int place(const std::string& from, const std::filesystem::path& to, bool replace) {
    if (replace) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    return placeWithoutReplacing(from, to.string());
}

// How a copy ended that cannot name its file of no name from where it is
// (no /proc, and no leave to link by descriptor).
constexpr int kCannotName = -1;

// A new name: the file of no name, written whole, is linked there, which
// never replaces anything. kCannotName where it cannot be linked.
FileCopy linkAsNew(int fd, const std::filesystem::path& dir, const std::filesystem::path& to) {
    const int error = linkUnnamed(fd, to.string());
    if (error != 0) {
        return {error == EEXIST ? EEXIST : kCannotName};
    }
    syncFolder(dir);
    return {};
}

// A name to replace: the file of no name, written whole, takes a hidden name
// beside it, which then replaces it at once. kCannotName where it cannot be
// linked.
FileCopy renameOver(int fd, const std::filesystem::path& dir, const std::filesystem::path& to) {
    HiddenFile hidden(dir);
    if (hidden.name(fd) != 0) {
        return {kCannotName};
    }
    if (int error = place(hidden.path(), to, true); error != 0) {
        return {error};
    }
    hidden.placed();
    syncFolder(dir);
    return {};
}

// The bytes of `source` go to the file of no name, written whole and
// synced, the owner and permissions of the file it replaces handed on.
FileCopy writeUnnamed(int source, int unnamed, const Replaced& old) {
    // Locked as a hidden file is: it has a hidden name for a moment before
    // it replaces a file.
    (void)::flock(unnamed, LOCK_EX | LOCK_NB);
    if (int error = handOn(unnamed, old); error != 0) {
        return {error, false, true};
    }
    bool reading = false;
    if (int error = copyBytes(source, unnamed, &reading); error != 0) {
        return {error, reading};
    }
    if (::fsync(unnamed) != 0) {
        return {errno};
    }
    return {};
}

// The bytes of `source` from its start go to a hidden file in the folder,
// which takes the name once they are written and synced. A read that fails
// is the source's only when `source` is the file copied.
FileCopy copyThroughHidden(int source, bool isFrom, const std::filesystem::path& dir,
                           const std::filesystem::path& to, bool replace, const Replaced& old,
                           mode_t mode) {
    HiddenFile hidden(dir);
    if (int error = hidden.make(mode); error != 0) {
        return {error};
    }
    if (int error = handOn(hidden.fd(), old); error != 0) {
        return {error, false, true};
    }
    if (::lseek(source, 0, SEEK_SET) != 0) {
        return {errno, isFrom};
    }
    bool reading = false;
    if (int error = copyBytes(source, hidden.fd(), &reading); error != 0) {
        return {error, reading && isFrom};
    }
    if (::fsync(hidden.fd()) != 0) {
        return {errno};
    }
    if (int error = place(hidden.path(), to, replace); error != 0) {
        return {error};
    }
    hidden.placed();
    syncFolder(dir);
    return {};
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
    const std::filesystem::path dir = to.parent_path().empty() ? "." : to.parent_path();
    // Looked at before a byte is written: what is not replaced is refused
    // at once.
    Replaced old;
    if (replace) {
        if (int error = lookAtReplaced(to, &old); error != 0) {
            return {error};
        }
    }
    removeCutCopies(dir);
    // A file of no name vanishes with its descriptor, however the process
    // ends. Its mode is the one asked for less the umask, as for the hidden
    // file made where there is none.
    Fd unnamed(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (unnamed.fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return {errno};
        }
        return copyThroughHidden(source.fd, true, dir, to, replace, old, mode);
    }
    if (FileCopy written = writeUnnamed(source.fd, unnamed.fd, old); !written.ok()) {
        return written;
    }
    FileCopy named = replace ? renameOver(unnamed.fd, dir, to) : linkAsNew(unnamed.fd, dir, to);
    if (named.error != kCannotName) {
        return named;
    }
    // Its bytes go to a hidden file once more.
    return copyThroughHidden(unnamed.fd, false, dir, to, replace, old, mode);
}

void removeCopiesUnderWay() {
    for (auto& slot : gUnderWay) {
        int expected = UnderWay::Noted;
        if (slot.state.compare_exchange_strong(expected, UnderWay::Removing)) {
            ::unlink(slot.path);
        }
    }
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
    PlainFile in = PlainFile::open(path.string());
    if (!in) {
        // A folder in the system's words, as a read of one says it.
        return fail(in.error(), in.error() == EISDIR ? std::strerror(EISDIR) : in.why());
    }
    const struct stat& st = in.status();
    const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        return fail(EFBIG, tooLarge);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    switch (readToEnd(in.fd(), maxBytes, &bytes)) {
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
