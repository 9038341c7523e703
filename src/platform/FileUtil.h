#pragma once

#include <sys/types.h>

#include <cstddef>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Replaces the file with the bytes so that readers see the old or the new
// contents, never a mix: a temporary file beside it, fsync, rename, fsync of
// the folder. Returns false (and leaves the old file) on any failure, with
// errno the failing step's.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = 0600);

// How a copy ended: 0, or the errno of the step that failed, and whether
// that step was reading the source or giving the new file the owner of the
// one it was to replace.
struct FileCopy {
    int error = 0;
    bool reading = false;
    bool owner = false;
    bool ok() const { return error == 0; }
};

// Copies the regular file `from` to `to` whole or not at all: the bytes go
// to a file of no name in to's folder, which takes the name only once every
// byte is written and synced. Where the file system has no such files (vfat,
// exFAT), or where one cannot be named (no /proc), they go to a hidden file
// there, ".kestrova-copy-" and six letters, locked while the copy lives: the
// first copy of a process into a folder removes the hidden files there that
// no live copy holds (a copy cut short by SIGKILL or a power cut), and
// removeCopiesUnderWay() those of this process. On any failure what was
// written goes and whatever was under the name stays. A new file's mode is
// `mode` less the umask. With replace, a regular file of the name that this
// process may write (EACCES where it may not, as cp) is replaced, the new one
// taking its owner and permissions (EPERM, owner set, where that owner
// cannot be given: another user's file); its other names, if it has any,
// keep the old bytes. Anything else there (a link, a FIFO, a device: EEXIST;
// a folder: EISDIR) is never touched. Without replace a file of the name is
// never touched and the copy fails with EEXIST, also on file systems
// without hard links.
FileCopy copyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace, mode_t mode = 0644);

// Removes the hidden files of the copies under way in this process, and
// nothing else: for the handler of a signal that ends the process, which
// may call it (it only unlinks). Whatever had their names stays.
void removeCopiesUnderWay();

// The whole file, or nothing when it cannot be read, errno then saying why
// (EISDIR for a folder, EINVAL for a device or a socket, which may never
// end). A FIFO is read without waiting for a writer.
std::optional<std::string> readFile(const std::filesystem::path& path);

// The most a settings or preferences file may hold: read whole at every
// start, it is never near this.
inline constexpr std::size_t kSettingsFileMaxBytes = 16u << 20;

// The whole of a plain file of at most `maxBytes`, or nothing, `why` then
// saying why in words that follow the file's name ("not a plain file",
// "larger than 16777216 bytes", or the system's reason) and errno the
// system's (EINVAL for what is not a plain file, EFBIG for a larger one).
// Nothing at the name blocks the read: a device, a FIFO or a socket there
// is refused without being read.
std::optional<std::string> readPlainFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         std::string* why);

}  // namespace platform
