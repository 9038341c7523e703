/*
 * Checks a nickname and returns the first fault found as a phrase, or an empty string when there
 * is none. nicknameFault asks nicknameCharacterFault about the content first and looks at the
 * length only when that passes, so a name with both faults is reported for its content.
 */
#include "common/NicknameRule.h"

#include <cstdio>

#include "platform/TextUtil.h"

std::string nicknameCharacterFault(std::string_view name) {
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        // Works on raw bytes before the UTF-8 check, as bytes of multi-byte characters are 0x80 or
        // above and cannot match.
        if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02x", byte);
            return std::string("cannot hold a control character (") +
                   (c == '\t'   ? "a tab"
                    : c == '\n' ? "a line feed"
                    : c == '\r' ? "a carriage return"
                                : code) +
                   ")";
        }
    }
    // Must precede the walk below, which decodes characters and steps by their length.
    if (!platform::isUtf8(name)) {
        return "must be UTF-8 text";
    }
    // The second set of controls (U+0080 to U+009F) acts on a terminal too;
    // U+FFFE and U+FFFF no XML document carries, and the account's relay
    // registers the device under its nickname in one.
    for (std::string_view rest = name; !rest.empty();) {
        char32_t code = 0;
        std::size_t length = platform::utf8Character(rest, &code);
        if ((code >= 0x80 && code <= 0x9F) || code == 0xFFFE || code == 0xFFFF) {
            char shown[12];
            std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
            return code <= 0x9F ? std::string("cannot hold a control character (") + shown + ")"
                                : std::string("cannot hold ") + shown + ", which is no character";
        }
        rest.remove_prefix(length);
    }
    return {};
}

std::string nicknameFault(std::string_view name) {
    if (std::string fault = nicknameCharacterFault(name); !fault.empty()) {
        return fault;
    }
    // Counts bytes, not characters: 14 three-byte characters fit exactly, 15 make 45 and fail.
    if (name.size() > kNicknameMaxBytes) {
        return "is " + std::to_string(name.size()) +
               " bytes long in UTF-8, and other devices see at most " +
               std::to_string(kNicknameMaxBytes);
    }
    return {};
}
