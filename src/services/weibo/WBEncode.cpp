/*
 * Supplies the digests, escapes and random identifiers used in building requests. WBEncode wraps
 * OpenSSL's MD5 and HMAC-SHA1 together with Base64, while WBUtil escapes text for URLs and makes
 * GUIDs. Escaping decodes the UTF-8 input one code point at a time, then writes each one either
 * unchanged or as the percent-escaped bytes of the chosen encoding. The functions share no
 * changing state, and a failed OpenSSL call gives an empty string.
 */
#include "services/weibo/WBEncode.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "services/weibo/GTMBase64.h"

namespace WBEncode {

// Gives 32 upper-case hex digits for the 16 digest bytes, so code comparing the result must expect
// capitals.
std::string MD5EncodedString(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits and the closing zero fill the three chars of two; the padding keeps byte 0x0A
        // as "0A".
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

std::string HMACSHA1EncodedDataWithKey(std::string_view bytes, std::string_view key) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    // An empty view may have a null data pointer. Pointing at this byte with length 0 gives HMAC a
    // real address while the key stays empty.
    static const unsigned char kWBEncodeNoKey = 0;
    const void* keyBytes = key.empty() ? static_cast<const void*>(&kWBEncodeNoKey)
                                       : static_cast<const void*>(key.data());
    if (HMAC(EVP_sha1(), keyBytes, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mac.data(),
             &length) == nullptr) {
        return {};
    }
    // These are the 20 raw bytes, not hex. They may include zero bytes, so the length is passed
    // explicitly.
    return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

std::optional<std::string> base64EncodedString(std::string_view bytes) {
    return GTMBase64::stringByEncodingData(bytes);
}

}  // namespace WBEncode

namespace WBUtil {

namespace {

bool wbUtilStaysAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The high half of the byte comes first: 0xE9 gives 14 and 9, so "%E9" is appended.
void wbUtilAppendEscape(std::string& out, unsigned char byte) {
    static constexpr char kWBUtilHex[] = "0123456789ABCDEF";
    out += '%';
    out += kWBUtilHex[byte >> 4];
    out += kWBUtilHex[byte & 0x0F];
}

// One code point from UTF-8 text; a malformed byte is taken as U+FFFD and
// one byte consumed.
char32_t wbUtilNextCodePoint(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // The lead byte's top bits tell how many bytes follow; 9 marks a byte that cannot start a
    // sequence, such as a stray 0x80.
    std::size_t extra = lead < 0x80         ? 0
                        : (lead >> 5) == 6  ? 1
                        : (lead >> 4) == 14 ? 2
                        : (lead >> 3) == 30 ? 3
                                            : 9;
    if (extra == 0) {
        ++i;
        return lead;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is caught before anything past it is read.
    if (extra == 9 || i + extra >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload: for C3 A9, extra is 1, 0xC3 & 0x1F is 3, and the
    // loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kWBUtilMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates. C0 80 decodes to 0, below the
    // two-byte minimum of 0x80, so each of its bytes ends up as a separate U+FFFD.
    if (cp < kWBUtilMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return cp;
}

void wbUtilAppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC takes this branch and becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string URLEncodedString(std::string_view text) {
    return URLEncodedStringWithCFStringEncoding(text, WBStringEncoding::UTF8);
}

std::string URLEncodedStringWithCFStringEncoding(std::string_view text, WBStringEncoding encoding) {
    std::string out;
    // Three chars per input byte is a starting size, not a limit: one malformed byte becomes
    // U+FFFD, whose three UTF-8 bytes take nine chars, and the string then grows.
    out.reserve(text.size() * 3);
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = wbUtilNextCodePoint(text, i);
        if (cp < 0x80 && wbUtilStaysAsIs(static_cast<unsigned char>(cp))) {
            out += static_cast<char>(cp);
            continue;
        }
        // Everything else is either outside what a URL may hold or one of
        // the marks escaped on purpose.
        std::string bytes;
        if (encoding == WBStringEncoding::Latin1) {
            // A code point above 0xFF has no Latin-1 byte and becomes an escaped question mark.
            // U+00E9 gives "%E9" here but "%C3%A9" in UTF-8.
            bytes += cp <= 0xFF ? static_cast<char>(cp) : '?';
        } else {
            wbUtilAppendUtf8(bytes, cp);
        }
        for (unsigned char b : bytes) {
            wbUtilAppendEscape(out, b);
        }
    }
    return out;
}

std::string GUIDString() {
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes returns 1 on success; otherwise the result is empty, so callers must check for
    // that.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return {};
    }
    return GUIDStringFromBytes(bytes);
}

std::string GUIDStringFromBytes(std::array<unsigned char, 16> bytes) {
    // Sets the version 4 and variant bits of a random UUID, so 0xFF becomes 0x4F in byte 6 and
    // 0xBF in byte 8. The array is passed by value, which leaves the caller's bytes unchanged.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // Holds 32 hex digits, 4 hyphens and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace WBUtil
