#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Moves what stands at `file` (a file that could not be read, which a
// program is about to write whole) out of the way, beside itself as
// "STEM.unreadable.EXT" ("preferences.unreadable.json"), numbered where that
// name is taken ("preferences.unreadable (1).json"): never over another
// file, also on file systems that cannot rename without replacing. The new
// path, or nothing with errno saying why.
std::optional<std::filesystem::path> setAsideUnreadable(const std::filesystem::path& file);

// The same under a name of the caller's, in the same folder, numbered as
// above where it is taken.
std::optional<std::filesystem::path> setAsideAs(const std::filesystem::path& file,
                                                const std::string& name);

}  // namespace platform
