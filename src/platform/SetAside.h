#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Moves what stands at `file` (a file that could not be read, which a
// program is about to write whole) out of the way, beside itself as
// "STEM.unreadable.EXT" ("preferences.unreadable.json"), numbered where that
// name is taken ("preferences.unreadable (1).json"): never over another
// file, also on file systems that cannot rename without replacing. The new
// path, or nothing with errno saying why.
std::optional<std::filesystem::path> setAsideUnreadable(const std::filesystem::path& file);

}  // namespace platform
