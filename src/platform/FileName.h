#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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

// The names a file of that name takes, one after another where those
// before are taken: 0 the name itself (cut as cutFileName cuts it), then
// numberedFileName from 1 on ("name (1).ext", "name (2).ext", ...).
std::string candidateFileName(std::string_view name, int n);

// The first of the candidates up to number `most` that `taken` does not
// hold taken (it may take the name itself, or stop the walk by saying a
// name is free); none when every one was taken.
std::optional<std::string> firstFreeName(std::string_view name,
                                         const std::function<bool(const std::string&)>& taken,
                                         int most);

}  // namespace platform
