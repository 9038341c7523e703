#pragma once

#include <string>
#include <string_view>

namespace platform {

// Percent-escapes the UTF-8 bytes of text: ASCII letters and digits and the
// characters of keep stay as they are, every other byte becomes "%XX" with
// upper-case hex digits.
std::string percentEscape(std::string_view text, std::string_view keep);

// The characters a URL may hold as they are (letters and digits aside):
// the unreserved and reserved marks of RFC 2396 and "#". Everything else,
// "%" included, is escaped, so a text is escaped once, never twice.
inline constexpr std::string_view kUrlKeep = "-_.!~*'();/?:@&=+$,#";

}  // namespace platform
