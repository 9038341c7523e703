#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest file name, in bytes, that a file system holds.
inline constexpr std::size_t kMostFileNameBytes = 255;
// The longest extension (its dot included) kept whole when a name is cut.
inline constexpr std::size_t kMostKeptExtension = 32;

// The file name cut between characters to at most kMostFileNameBytes,
// keeping its extension (from its last dot on; a leading dot starts none)
// where that is no longer than kMostKeptExtension.
std::string cutFileName(std::string_view name);

// "name (n).ext" for the file name "name.ext" (its extension as
// cutFileName takes it, kept whole where it is short), the stem cut
// between characters so that the whole stays within kMostFileNameBytes.
std::string numberedFileName(std::string_view name, int n);

}  // namespace platform
