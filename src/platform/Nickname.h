#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The most bytes a device's nickname holds: what discovery announces of
// it (its base64 fills the announcement's device_name with its NUL).
inline constexpr std::size_t kMostNicknameBytes = 42;

// Why the text cannot be a device's nickname, in words ("holds a control
// character (a tab)", "is not UTF-8 text", "is longer than 42 bytes"):
// peers print it on lines of their own, show it on screens and announce
// it. Empty when it can be one.
std::string nicknameProblem(std::string_view name);

}  // namespace platform
