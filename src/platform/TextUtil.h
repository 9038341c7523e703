#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Small text helpers that protocol code needs in many places.

inline char asciiLower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

inline std::string toLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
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

// Whether the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
inline bool isUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t extra;
        std::uint32_t min;
        std::uint32_t code;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = b & 0x07;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (c & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// A text as one field of an output line: a backslash and every control
// character (tab and line ends included) written as an escape ("\\",
// "\t", "\n", "\r", "\xHH"), so that what a name holds can neither end
// the line nor pass for another field.
inline std::string lineEscaped(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The text with a visible mark of its own for each character that a file
// name should not hold: a control character by its control picture (U+2400
// and on, U+2421 for DEL), "\\" by "＼" (U+FF3C), "/" by "／" (U+FF0F), and
// each byte that is not UTF-8 by "�" (U+FFFD). The characters of `keep`
// stay as they are. Two texts that differ in what is marked stay apart.
inline std::string withVisibleMarks(std::string_view text, std::string_view keep = {}) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto lead = static_cast<unsigned char>(text[0]);
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
        if (length == 0 || length > text.size() || !isUtf8(text.substr(0, length))) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        bool kept = length == 1 && keep.find(text[0]) != std::string_view::npos;
        if (!kept && (lead < 0x20 || lead == 0x7F)) {
            out += "\xE2\x90";
            out.push_back(static_cast<char>(lead == 0x7F ? 0xA1 : 0x80 + lead));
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

// One visitor of several lambdas, for std::visit.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 14).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace platform
