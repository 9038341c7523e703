/*
 * Converts texts and bytes for HTTP use: Base64, MD5, cookies and gzip. The encoding, hashing and
 * compression are done by common helpers, while the code here prepares their input and decides
 * what empty or malformed input gives. Cookie text is first split into ordered pairs, duplicates
 * included, and then gathered into a map that can be written out as text again. No call depends on
 * an earlier one.
 */
#include "peer/processor/HTTPTools.h"

#include <array>
#include <cstring>

#include "common/GzipUtility.h"
#include "common/NSDataEncryption.h"
#include "common/ks_base64.h"
#include "platform/Log.h"

namespace {

// Whole groups handed to the common decoder at a time; it takes texts
// shorter than kBase64MaxText.
constexpr std::size_t kDecodeChunk = (kBase64MaxText - 1) / 4 * 4;

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool isBlankOrLineEnd(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and is valid only as long as that is; a text of
// blanks alone becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlankOrLineEnd(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlankOrLineEnd(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string HTTPTools::base64StringFromData(std::string_view data) {
    return ks_base64_encode(data);
}

// Characters outside the alphabet, such as line breaks, are skipped, and the first "=" ends the
// text. "SGVsbG8=" leaves seven characters, gets one "=" back and gives "Hello".
std::string HTTPTools::base64DataFromString(const Text& text) {
    if (!text) {
        return {};
    }
    std::string groups;
    groups.reserve(text->size());
    bool ended = false;
    for (char c : *text) {
        if (c == '=') {
            ended = true;
            break;
        }
        if (inAlphabet(c)) {
            groups.push_back(c);
        }
    }
    // Without an "=" an incomplete last group is dropped: "SGVsbG8" is cut to "SGVs" and gives
    // "Hel".
    std::size_t rest = groups.size() % 4;
    if (ended && rest != 0) {
        // The group in progress gives what its characters carry: "X===" and
        // "XY==" one byte, "XYZ=" two.
        groups.append(4 - rest, '=');
    } else {
        groups.resize(groups.size() - rest);
    }
    std::string bytes;
    bytes.reserve(groups.size() / 4 * 3);
    std::array<char, kDecodeChunk + 1> chunk{};
    // The chunk size is a multiple of four, so no group is split between two calls and padding can
    // stand only in the last chunk. The array has one byte more for the NUL.
    for (std::size_t at = 0; at < groups.size(); at += kDecodeChunk) {
        std::size_t n = std::min(kDecodeChunk, groups.size() - at);
        std::memcpy(chunk.data(), groups.data() + at, n);
        chunk[n] = '\0';
        std::string decoded;
        // A chunk that fails ends the work, and the bytes decoded before it are still returned.
        if (ks_base64_decode(chunk.data(), decoded) != 0) {
            break;
        }
        bytes += decoded;
    }
    return bytes;
}

std::string HTTPTools::md5(std::string_view text) {
    return NSDataEncryption::md5Hex(text);
}

std::vector<std::pair<std::string, std::string>> HTTPTools::cookiePairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        std::size_t semicolon = text.find(';');
        std::string_view part = trimmed(text.substr(0, semicolon));
        // Only the first "=" divides: "a=1; b=x=y; c" gives "a" with "1" and "b" with "x=y", while
        // "c" has none and is left out.
        if (std::size_t equals = part.find('='); equals != std::string_view::npos) {
            pairs.emplace_back(part.substr(0, equals), part.substr(equals + 1));
        }
        // Must come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing
        // and repeat the last part forever.
        if (semicolon == std::string_view::npos) {
            break;
        }
        text.remove_prefix(semicolon + 1);
    }
    return pairs;
}

std::optional<HTTPTools::Cookies> HTTPTools::cookieWithString(const Text& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    Cookies cookies;
    for (auto& [key, value] : cookiePairs(*text)) {
        // The last of several cookies with the same name wins. A text without any pair gives an
        // empty map, not nullopt.
        cookies[key] = std::move(value);
    }
    return cookies;
}

Text HTTPTools::stringForCookie(const Cookies& cookies) {
    if (cookies.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& [key, value] : cookies) {
        // The last pair gets the separator too, as in "a=1; ". cookiePairs reads this back
        // unchanged, since the blank part at the end has no "=".
        text += key + "=" + value + "; ";
    }
    return text;
}

std::optional<std::string> HTTPTools::gzipData(std::string_view data) {
    if (data.empty()) {
        platform::logf("%s: Error: Can't compress an empty or null NSData object.", "gzipData");
        return std::nullopt;
    }
    auto member = GzipUtility::compressDataEx(data);
    if (!member) {
        platform::logf("%s: Error: %s", "gzipData", "insufficient memory");
        return std::nullopt;
    }
    platform::logf("%s: Compressed %.3f KB to %.3f KB", "gzipData",
                   static_cast<double>(data.size()) / 1024.0,
                   static_cast<double>(member->size()) / 1024.0);
    return member;
}

std::optional<std::string> HTTPTools::ungzipData(std::string_view data) {
    // Unlike gzipData, empty input counts as success here and gives an empty string.
    if (data.empty()) {
        return std::string(data);
    }
    return GzipUtility::decompressDataEx(data);
}
