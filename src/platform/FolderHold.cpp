#include "platform/FolderHold.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The whole file, as one lock.
struct flock wholeFile() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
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

}  // namespace

std::string FolderHold::Holder::describe() const {
    std::string name = program.empty() ? "another program" : program;
    if (pid > 0) {
        return name + " (pid " + std::to_string(pid) + ")";
    }
    return name + " (its pid not written yet)";
}

FolderHold::FolderHold(int fd, fs::path folder) : mFd(fd), mFolder(std::move(folder)) {}

FolderHold::~FolderHold() {
    ::close(mFd);
}

FolderHold::Result FolderHold::take(const fs::path& folder, std::string_view program) {
    Result result;
    const fs::path file = folder / kLockFile;
    // Close-on-exec: a program this one starts must not keep the hold.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        result.error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return result;
    }
    struct flock lock = wholeFile();
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            result.outcome = Outcome::Held;
            result.holder = readHolder(fd);
        } else {
            result.error = "cannot lock " + file.string() + ": " + std::strerror(errno);
        }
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

std::optional<FolderHold::Holder> FolderHold::holder(const fs::path& folder) {
    const fs::path file = folder / kLockFile;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    // Asks without taking: a lock taken here, however briefly, could turn
    // away a program starting at that moment.
    struct flock lock = wholeFile();
    std::optional<Holder> holder;
    if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
        holder = readHolder(fd);
    }
    ::close(fd);
    return holder;
}

void FolderHold::keepUntilExit(std::unique_ptr<FolderHold> hold) {
    // Never destroyed: the kernel lets the lock go once the process has
    // ended, after whatever its static objects still write on the way out.
    static auto* kept = new std::unique_ptr<FolderHold>();
    *kept = std::move(hold);
}

}  // namespace platform
