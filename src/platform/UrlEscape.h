#pragma once

#include <string>
#include <string_view>

namespace platform {

// Percent-escapes the UTF-8 bytes of text: ASCII letters and digits and the
// characters of keep stay as they are, every other byte becomes "%XX" with
// upper-case hex digits.
std::string percentEscape(std::string_view text, std::string_view keep);

// The characters a URL may hold as they are (letters and digits aside):
// the unreserved and reserved marks of RFC 2396 and "#".
inline constexpr std::string_view kUrlKeep = "-_.!~*'();/?:@&=+$,#";

// A URL made fit to send: bytes it may not hold are percent-escaped, while
// escapes it already holds ("%" and two hex digits) stay as they are, so a
// URL that arrives escaped is not escaped twice.
std::string escapeUrl(std::string_view url);

}  // namespace platform
