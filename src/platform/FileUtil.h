#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Replaces the file with the bytes so that readers see the old or the new
// contents, never a mix: a temporary file beside it, fsync, rename, fsync of
// the folder. Returns false (and leaves the old file) on any failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = 0600);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace platform
