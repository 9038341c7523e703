#pragma once

#include <cstdint>
#include <string_view>

// Numbers in the texts of peer documents and cookies, read as the system
// reads them: leading blanks, an optional sign, then decimal digits up to
// the first other character.

// 0 when there are no digits; held at the ends of the int range.
int intValueOfText(std::string_view text);
// 0 when there are no digits (or a minus sign); held at the largest value.
std::uint64_t unsignedValueOfText(std::string_view text);
