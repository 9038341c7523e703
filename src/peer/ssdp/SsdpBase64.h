#pragma once

#include <optional>
#include <string>
#include <string_view>

// The base64 of device names in discovery texts and host records, with the
// rules of the common codec: the standard alphabet with "=" padding; the
// decoder pads a text whose length is not a multiple of 4, reads characters
// outside the alphabet as 0 and refuses texts of 1024 characters or more.
namespace ssdp {

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ssdp
