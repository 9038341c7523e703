/*
 * Looks for control characters, then invalid UTF-8, then excess length, and words the first
 * problem found.
 */
#include "platform/Nickname.h"

#include <cstdio>

#include "platform/TextUtil.h"

namespace platform {

std::string nicknameProblem(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        // C0 and DEL, and the C1 controls U+0080 to U+009F (C2 80 to C2 9F).
        bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                  static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            char code[8];
            // The second byte of a C1 control equals its code point: C2 85 prints as U+0085, while
            // the single byte 1B prints as 0x1b.
            std::snprintf(code, sizeof code, c1 ? "U+%04X" : "0x%02x",
                          c1 ? static_cast<unsigned char>(name[i + 1]) : byte);
            std::string what = byte == '\t'   ? "a tab"
                               : byte == '\n' ? "a line feed"
                               : byte == '\r' ? "a carriage return"
                                              : code;
            return "holds a control character (" + what + ")";
        }
    }
    if (!isUtf8(name)) {
        return "is not UTF-8 text";
    }
    // Bytes count, not characters: 14 characters of three bytes make 42 and fit, 15 do not.
    if (name.size() > kMostNicknameBytes) {
        return "is longer than " + std::to_string(kMostNicknameBytes) + " bytes of UTF-8 (" +
               std::to_string(name.size()) + ")";
    }
    return {};
}

}  // namespace platform
