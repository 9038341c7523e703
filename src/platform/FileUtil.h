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
// that step was reading the source.
struct FileCopy {
    int error = 0;
    bool reading = false;
    bool ok() const { return error == 0; }
};

// Copies the regular file `from` to `to` whole or not at all: the bytes go
// to a file of no name (a hidden one where the file system has no such
// files, or where it cannot be named: no /proc) in to's folder, which takes
// the name only once every byte is written and synced. On any failure what
// was written goes and whatever was under the name stays. A new file's mode
// is `mode` less the umask. With replace, a regular file of the name is
// replaced, the new one taking its owner and permissions; anything else
// there (a link, a FIFO, a device: EEXIST; a folder: EISDIR) is never
// touched. Without replace a file of the name is never touched and the copy
// fails with EEXIST, also on file systems without hard links.
FileCopy copyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace, mode_t mode = 0644);

// The whole file, or nothing when it cannot be read, errno then saying why
// (EISDIR for a folder, EINVAL for a device or a socket, which may never
// end). A FIFO is read without waiting for a writer.
std::optional<std::string> readFile(const std::filesystem::path& path);

// The most a settings or preferences file may hold: read whole at every
// start, it is never near this.
inline constexpr std::size_t kSettingsFileMaxBytes = 16u << 20;

// The whole of a plain file of at most `maxBytes`, or nothing, `why` then
// saying why in words that follow the file's name ("it is a device",
// "larger than 16777216 bytes", or the system's reason) and errno the
// system's (EINVAL for what is not a plain file, EFBIG for a larger one).
// Nothing at the name blocks the read: a device, a FIFO or a socket there
// is refused without being read.
std::optional<std::string> readPlainFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         std::string* why);

}  // namespace platform
