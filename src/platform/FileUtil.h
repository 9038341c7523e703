#pragma once

#include <sys/types.h>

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
// files) in to's folder, which takes the name only once every byte is
// written and synced. On any failure what was written goes and whatever
// was under the name stays. With replace, a file of the name is replaced;
// without it one is never touched and the copy fails with EEXIST.
FileCopy copyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace, mode_t mode = 0644);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace platform
