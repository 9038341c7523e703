#include "platform/SetAside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FileName.h"

namespace platform {

namespace {

// The most numbered names tried before giving up.
constexpr int kMostAsideNumbers = 1000;

// Puts `from` at `to` unless a name stands there: 0, or the errno.
int moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // Without the flag (FUSE, older file systems): claim the name, then
    // move onto the claim.
    const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0) {
        return errno;
    }
    ::close(claim);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

}  // namespace

std::optional<std::filesystem::path> setAsideUnreadable(const std::filesystem::path& file) {
    return setAsideAs(file, file.stem().string() + ".unreadable" + file.extension().string());
}

std::optional<std::filesystem::path> setAsideAs(const std::filesystem::path& file,
                                                const std::string& name) {
    const std::filesystem::path folder = file.parent_path();
    std::filesystem::path aside;
    int error = EEXIST;
    firstFreeName(
        name,
        [&](const std::string& candidate) {
            aside = folder / candidate;
            error = moveNoReplace(file, aside);
            return error == EEXIST;
        },
        kMostAsideNumbers);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return aside;
}

}  // namespace platform
