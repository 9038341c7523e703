#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Small text helpers that protocol code needs in many places.

// The letter in the other case as ASCII has it, whatever the locale (the C
// library's tolower follows it, and Turkish lowers "I" to a dotless i, no
// ASCII letter); every other byte as it is.
inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string toLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

inline char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string toUpper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiUpper);
    return out;
}

// Equal in any ASCII letter case, as header and field names compare.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// True when the text may stand in a header line: no CR, LF or NUL that
// would end the line early or split it in two.
inline bool isSafeHeaderText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The text without leading blanks and trailing blanks and line ends.
inline std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The text with the five characters XML gives meaning to written as their
// entities, so that it can stand in an attribute value or between tags.
inline std::string xmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// The text as an attribute value: xmlEscaped, and tab and line ends as
// character references, which every XML reader gives back as they are
// (written as they are, a reader turns each into a blank).
inline std::string xmlAttributeEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* reference = text[i] == '\t'   ? "&#9;"
                                : text[i] == '\n' ? "&#10;"
                                : text[i] == '\r' ? "&#13;"
                                                  : nullptr;
        if (reference != nullptr) {
            out += xmlEscaped(text.substr(from, i - from));
            out += reference;
            from = i + 1;
        }
    }
    out += xmlEscaped(text.substr(from));
    return out;
}

// The value of one hex digit, or -1 when the character is none.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    char l = asciiLower(c);
    return (l >= 'a' && l <= 'f') ? l - 'a' + 10 : -1;
}

// The text with its %XX escapes decoded; none when an escape is cut short
// or not hex.
inline std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

// The bytes cut to at most max without splitting a UTF-8 sequence.
inline std::string_view cutUtf8(std::string_view bytes, std::size_t max) {
    if (bytes.size() <= max) {
        return bytes;
    }
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
        --end;
    }
    return bytes.substr(0, end);
}

// The length of the UTF-8 character the bytes start with, its code point
// in *code; 0 when they start with none (empty, a stray continuation byte,
// an overlong or cut sequence, a surrogate, beyond U+10FFFF).
inline std::size_t utf8Character(std::string_view bytes, char32_t* code = nullptr) {
    if (bytes.empty()) {
        return 0;
    }
    auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length;
    char32_t least;
    char32_t value;
    if (lead < 0x80) {
        length = 1, least = 0, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, least = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, least = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    if (length > bytes.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(bytes[k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    if (code != nullptr) {
        *code = value;
    }
    return length;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
inline bool isUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t length = utf8Character(bytes);
        if (length == 0) {
            return false;
        }
        bytes.remove_prefix(length);
    }
    return true;
}

// Where the first character stands that an XML 1.0 document cannot carry
// (a control character other than tab, LF and CR; U+FFFE; U+FFFF; a byte
// that is not UTF-8), or npos when there is none.
inline std::size_t firstNotXmlCarried(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        std::size_t length = utf8Character(text.substr(i), &code);
        if (length == 0 || (code < 0x20 && code != '\t' && code != '\n' && code != '\r') ||
            code == 0xFFFE || code == 0xFFFF) {
            return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

// The characters that set the direction of the text around them (the
// marks, embeddings, overrides and isolates), with which a name can show
// its letters in another order, or the fields after it.
inline bool isDirectionControl(char32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

// A text as one field of an output line: a backslash and every control
// character (tab and line ends included, and the second set, U+0080 to
// U+009F, the direction controls and the line and paragraph separators
// U+2028 and U+2029, byte by byte) written as an escape
// ("\\", "\t", "\n", "\r", "\xHH"), and so each byte that is not UTF-8,
// so that what a name holds can neither end the line, nor pass for another
// field, nor act on a terminal. The characters of `keep` stay as they are.
inline std::string lineEscaped(std::string_view text, std::string_view keep = {}) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](std::string_view bytes) {
        for (char c : bytes) {
            auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    };
    while (!text.empty()) {
        char c = text[0];
        auto byte = static_cast<unsigned char>(c);
        std::size_t length = 1;
        if (byte < 0x80 && keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            escape(text.substr(0, 1));
        } else if (byte < 0x80) {
            out.push_back(c);
        } else {
            char32_t code = 0;
            length = std::max<std::size_t>(utf8Character(text, &code), 1);
            if (code <= 0x9F || isDirectionControl(code) || code == 0x2028 || code == 0x2029) {
                escape(text.substr(0, length));
            } else {
                out.append(text.substr(0, length));
            }
        }
        text.remove_prefix(length);
    }
    return out;
}

// Whether withVisibleMarks marks the second set of controls (U+0080 to
// U+009F) or leaves them as they are.
enum class SecondSet { Marked, Kept };

// The text with a visible mark for each character that a file name should
// not hold: a control character of the first set by its control picture
// (U+2400 and on, U+2421 for DEL), one of the second set (U+0080 to U+009F,
// which have no pictures) by "�" (U+FFFD), "\\" by "＼" (U+FF3C), "/" by
// "／" (U+FF0F), and each byte that is not UTF-8 by "�". The characters of
// `keep` (ASCII) stay as they are. Different texts can end as one marked
// text (a tab and "␉" both end as "␉", any byte that is not UTF-8 as "�"):
// a text that holds a mark may stand for others (holdsVisibleMark).
inline std::string withVisibleMarks(std::string_view text, std::string_view keep = {},
                                    SecondSet secondSet = SecondSet::Marked) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = utf8Character(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        auto lead = static_cast<unsigned char>(text[0]);
        bool kept = length == 1 && keep.find(text[0]) != std::string_view::npos;
        bool secondSetControl =
            length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
        if (!kept && (lead < 0x20 || lead == 0x7F)) {
            out += "\xE2\x90";
            out.push_back(static_cast<char>(lead == 0x7F ? 0xA1 : 0x80 + lead));
        } else if (secondSetControl && secondSet == SecondSet::Marked) {
            out += "\xEF\xBF\xBD";
        } else if (!kept && lead == '\\') {
            out += "\xEF\xBC\xBC";
        } else if (!kept && lead == '/') {
            out += "\xEF\xBC\x8F";
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

// Whether the text holds one of the marks withVisibleMarks writes (a
// control picture, "＼", "／", "�"), which may stand for another character.
inline bool holdsVisibleMark(std::string_view text) {
    for (std::size_t at = 0; at + 3 <= text.size(); ++at) {
        auto a = static_cast<unsigned char>(text[at]);
        auto b = static_cast<unsigned char>(text[at + 1]);
        auto c = static_cast<unsigned char>(text[at + 2]);
        if ((a == 0xE2 && b == 0x90 && c >= 0x80 && c <= 0xA1) ||
            (a == 0xEF && b == 0xBC && (c == 0xBC || c == 0x8F)) ||
            (a == 0xEF && b == 0xBF && c == 0xBD)) {
            return true;
        }
    }
    return false;
}

// A name from outside (a peer's, a service's, a file's) as a line of the
// screens shows it: each control character and each byte that is not UTF-8
// by the mark a stored name has for it (withVisibleMarks), "\\" and "/" as
// they are; and by "�" as well Unicode's line and paragraph separators
// (U+2028, U+2029), at which a text would break its line, and the direction
// controls, with which a nickname would turn round the words the screen
// puts after it ("Dee\u202egnp.exe的" read as "Dee的exe.png").
inline std::string shownText(std::string_view text) {
    const std::string marked = withVisibleMarks(text, "\\/");
    std::string out;
    out.reserve(marked.size());
    std::string_view rest = marked;
    while (!rest.empty()) {
        char32_t code = 0;
        const std::size_t length = std::max<std::size_t>(utf8Character(rest, &code), 1);
        if (code == 0x2028 || code == 0x2029 || isDirectionControl(code)) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(rest.substr(0, length));
        }
        rest.remove_prefix(length);
    }
    return out;
}

// One visitor of several lambdas, for std::visit.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 14).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace platform
