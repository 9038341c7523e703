#include "platform/FolderHold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/PlainFile.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The whole file, as one lock: F_WRLCK a sole hold, F_RDLCK a shared one.
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// "PID PROGRAM\n", as take() writes it; what cannot be read stays unknown.
FolderHold::Holder readHolder(int fd) {
    std::array<char, 256> text{};
    ssize_t n = ::pread(fd, text.data(), text.size() - 1, 0);
    FolderHold::Holder holder;
    if (n <= 0) {
        return holder;
    }
    std::string_view line(text.data(), static_cast<std::size_t>(n));
    line = line.substr(0, line.find('\n'));
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return holder;
    }
    pid_t pid = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + space, pid);
    if (error != std::errc() || end != line.data() + space || pid <= 0) {
        return holder;
    }
    holder.pid = pid;
    holder.program = std::string(line.substr(space + 1));
    return holder;
}

enum class Locked { Taken, Held, Failed };

// Locks the whole file without waiting; when it is held, who holds it. The
// holder is asked after the refusal, and may have ended in between while
// another came, of either kind: a shared one is told by its lock (the
// file's text is an earlier sole holder's), and a place found empty is
// tried again.
Locked lockWhole(int fd, short type, FolderHold::Holder* holder) {
    constexpr int kTries = 4;
    for (int tries = 1;; ++tries) {
        struct flock lock = wholeFile(type);
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
            return Locked::Taken;
        }
        if (errno != EAGAIN && errno != EACCES) {
            return Locked::Failed;
        }
        struct flock asked = wholeFile(type);
        if (::fcntl(fd, F_OFD_GETLK, &asked) != 0) {
            return Locked::Failed;
        }
        if (asked.l_type == F_RDLCK) {
            holder->shared = true;
            return Locked::Held;
        }
        if (asked.l_type == F_WRLCK || tries == kTries) {
            *holder = readHolder(fd);
            return Locked::Held;
        }
    }
}

}  // namespace

std::string FolderHold::Holder::describe() const {
    if (shared) {
        return "the command-line cloud client (kestrova-cloud)";
    }
    std::string name = program.empty() ? "another program" : program;
    if (pid > 0) {
        return name + " (pid " + std::to_string(pid) + ")";
    }
    return name + " (its pid not written yet)";
}

namespace {

// Why the lock file was not opened: a folder in the system's words, as an
// open of one with O_CREAT says it.
std::string whyNotOpened(const PlainFile& lock) {
    return lock.error() == EISDIR ? std::strerror(EISDIR) : lock.why();
}

// The lock file opened as asked (made where it is missing), the folder
// made first when it is missing; -1 with the reason when it cannot be. A
// folder that cannot be made is said as such, with its own reason, not as
// a lock file missing.
int openLockFile(const fs::path& folder, PlainFile::Access access, std::string* error) {
    const fs::path file = folder / FolderHold::kLockFile;
    // Without waiting: a FIFO at the name would hold the opening until a
    // writer came. Only a plain file is used, never through a link: the
    // folder is the user's own.
    const PlainFile::Opening how{.access = access, .create = true, .followLink = false};
    PlainFile lock = PlainFile::open(file, how);
    if (lock || (lock.error() != ENOENT && lock.error() != ENOTDIR)) {
        if (!lock) {
            *error = "cannot open " + file.string() + ": " + whyNotOpened(lock);
        }
        return lock.release();
    }
    std::error_code made;
    if (fs::exists(fs::symlink_status(folder, made)) && !fs::is_directory(folder, made)) {
        *error = "cannot make the data folder " + folder.string() + ": " + std::strerror(ENOTDIR);
        return -1;
    }
    fs::create_directories(folder, made);
    if (made) {
        *error = "cannot make the data folder " + folder.string() + ": " + made.message();
        return -1;
    }
    lock = PlainFile::open(file, how);
    if (!lock) {
        *error = "cannot open " + file.string() + ": " + whyNotOpened(lock);
    }
    return lock.release();
}

}  // namespace

FolderHold::FolderHold(int fd, fs::path folder) : mFd(fd), mFolder(std::move(folder)) {}

FolderHold::~FolderHold() {
    ::close(mFd);
}

FolderHold::Result FolderHold::take(const fs::path& folder, std::string_view program) {
    Result result;
    const fs::path file = folder / kLockFile;
    // Close-on-exec (as every plain file is opened): a program this one
    // starts must not keep the hold.
    int fd = openLockFile(folder, PlainFile::Access::ReadWrite, &result.error);
    if (fd < 0) {
        return result;
    }
    switch (lockWhole(fd, F_WRLCK, &result.holder)) {
        case Locked::Taken:
            break;
        case Locked::Held:
            result.outcome = Outcome::Held;
            ::close(fd);
            return result;
        case Locked::Failed:
            result.error = "cannot lock " + file.string() + ": " + std::strerror(errno);
            ::close(fd);
            return result;
    }
    std::string text = std::to_string(::getpid()) + " " + std::string(program) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // The hold stands all the same; only the messages of others lack
        // its name.
        (void)::ftruncate(fd, 0);
    }
    result.outcome = Outcome::Taken;
    result.hold.reset(new FolderHold(fd, folder));
    return result;
}

FolderHold::Result FolderHold::takeShared(const fs::path& folder) {
    Result result;
    const fs::path file = folder / kLockFile;
    // Opened for reading only: the text is the last sole holder's, and a
    // shared holder has none of its own to write.
    int fd = openLockFile(folder, PlainFile::Access::Read, &result.error);
    if (fd < 0) {
        return result;
    }
    switch (lockWhole(fd, F_RDLCK, &result.holder)) {
        case Locked::Taken:
            result.outcome = Outcome::Taken;
            result.hold.reset(new FolderHold(fd, folder));
            return result;
        case Locked::Held:
            result.outcome = Outcome::Held;
            break;
        case Locked::Failed:
            result.error = "cannot lock " + file.string() + ": " + std::strerror(errno);
            break;
    }
    ::close(fd);
    return result;
}

std::optional<FolderHold::Holder> FolderHold::holder(const fs::path& folder) {
    const fs::path file = folder / kLockFile;
    PlainFile opened = PlainFile::open(file, {.followLink = false});
    if (!opened) {
        return std::nullopt;
    }
    const int fd = opened.fd();
    // Asks without taking: a lock taken here, however briefly, could turn
    // away a program starting at that moment. Asked as a sole holder would
    // take it, so that a holder of either kind is found; a shared one is
    // told by its lock, since the file's text is an earlier sole holder's.
    struct flock lock = wholeFile(F_WRLCK);
    std::optional<Holder> holder;
    if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
        if (lock.l_type == F_RDLCK) {
            holder.emplace().shared = true;
        } else {
            holder = readHolder(fd);
        }
    }
    return holder;
}

void FolderHold::keepUntilExit(std::unique_ptr<FolderHold> hold) {
    // Never destroyed: the kernel lets the lock go once the process has
    // ended, after whatever its static objects still write on the way out.
    static auto* kept = new std::unique_ptr<FolderHold>();
    *kept = std::move(hold);
}

}  // namespace platform
