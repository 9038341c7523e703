#pragma once

#include <cstddef>

// The initial letter of the reading of each CJK ideograph from U+4E00 to
// U+9FA5, in code-point order (lower case; never i, u or v). The table is
// generated when the project is built.
inline constexpr std::size_t kInboxPinyinFirst = 0x4E00;
inline constexpr std::size_t kInboxPinyinCount = 20902;
extern const char kInboxPinyinInitials[kInboxPinyinCount + 1];

// The initial letter of an ideograph of the table, '#' for any other unit.
inline char inboxPinyinFirstLetter(char16_t unit) {
    const std::size_t offset = static_cast<std::size_t>(unit) - kInboxPinyinFirst;
    return unit >= kInboxPinyinFirst && offset < kInboxPinyinCount ? kInboxPinyinInitials[offset]
                                                                   : '#';
}
