/*
 * Encodes bytes as base64 and decodes them back, in the standard or the web-safe alphabet. The two
 * functions on raw buffers do the work and return the number of bytes written, with 0 meaning
 * failure. The overloads on string views size an output string, call them, trim the result and
 * turn 0 into nullopt, so empty input yields nullopt too. The remaining functions only choose the
 * alphabet and the padding rule and turn away null pointers.
 */
#include "services/weibo/GTMBase64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kGTMBase64Standard[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kGTMBase64WebSafe[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kGTMBase64Pad = '=';
constexpr std::int8_t kGTMBase64Invalid = -1;

using GTMBase64Table = std::array<std::int8_t, 256>;

// Inverts an alphabet at compile time: each symbol's byte leads to its 6-bit value ("A" to 0, "B"
// to 1), and every other byte to the invalid mark. The cast to unsigned char keeps the index from
// going negative where char is signed.
constexpr GTMBase64Table gtmBase64Table(const char* alphabet) {
    GTMBase64Table table{};
    for (auto& entry : table) {
        entry = kGTMBase64Invalid;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr GTMBase64Table kGTMBase64StandardTable = gtmBase64Table(kGTMBase64Standard);
constexpr GTMBase64Table kGTMBase64WebSafeTable = gtmBase64Table(kGTMBase64WebSafe);

// The bytes a decode skips wherever they stand.
bool gtmBase64IsSpace(unsigned char c) {
    return (c >= 9 && c <= 13) || c == 32 || c == 160 || c == 255;
}

std::size_t gtmBase64EncodedLength(std::size_t length, bool padded) {
    // Eight bits per byte over six per symbol, rounded up: 1 byte needs 2 symbols, 2 need 3, 3
    // need 4.
    std::size_t symbols = (length * 8 + 5) / 6;
    if (padded) {
        // Padding fills the last group up to four, so 1 byte takes 4 characters.
        symbols = (symbols + 3) / 4 * 4;
    }
    return symbols;
}

}  // namespace

// The room is checked once up front for the whole output, so the loop needs no bounds checks and a
// refused call writes nothing. No terminator is added.
std::size_t GTMBase64::baseEncode(const unsigned char* src, std::size_t srcLen, char* destBytes,
                                  std::size_t destLen, Charset charset, bool padded) {
    if (srcLen == 0 || destLen < gtmBase64EncodedLength(srcLen, padded)) {
        return 0;
    }
    const char* alphabet = charset == Charset::Standard ? kGTMBase64Standard : kGTMBase64WebSafe;
    char* out = destBytes;
    std::size_t i = 0;
    // Three bytes make 24 bits, cut into four symbols from the top: "Man" becomes "TWFu".
    for (; i + 3 <= srcLen; i += 3) {
        std::uint32_t group =
            (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
        *out++ = alphabet[(group >> 18) & 0x3F];
        *out++ = alphabet[(group >> 12) & 0x3F];
        *out++ = alphabet[(group >> 6) & 0x3F];
        *out++ = alphabet[group & 0x3F];
    }
    std::size_t left = srcLen - i;
    // Two bytes left give 16 bits, and the third symbol's low two bits stay zero: "Ma" becomes
    // "TWE", or "TWE=" when padded.
    if (left == 2) {
        std::uint32_t group = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8);
        *out++ = alphabet[(group >> 18) & 0x3F];
        *out++ = alphabet[(group >> 12) & 0x3F];
        *out++ = alphabet[(group >> 6) & 0x3F];
        if (padded) {
            *out++ = kGTMBase64Pad;
        }
    } else if (left == 1) {
        // One byte left gives two symbols, the second with four zero bits: "M" becomes "TQ", or
        // "TQ==" when padded.
        std::uint32_t group = std::uint32_t{src[i]} << 16;
        *out++ = alphabet[(group >> 18) & 0x3F];
        *out++ = alphabet[(group >> 12) & 0x3F];
        if (padded) {
            *out++ = kGTMBase64Pad;
            *out++ = kGTMBase64Pad;
        }
    }
    return static_cast<std::size_t>(out - destBytes);
}

// Reads symbols into groups of four, then settles the padding, then writes the bytes of a last
// partial group. A failure can come after earlier groups were written, so the destination means
// nothing when 0 is returned.
std::size_t GTMBase64::baseDecode(const unsigned char* src, std::size_t srcLen,
                                  unsigned char* destBytes, std::size_t destLen, Charset charset,
                                  bool requirePadding) {
    if (srcLen == 0) {
        return 0;
    }
    const GTMBase64Table& table =
        charset == Charset::Standard ? kGTMBase64StandardTable : kGTMBase64WebSafeTable;
    std::size_t written = 0;
    int inGroup = 0;  // symbols read of the current group of four
    std::uint32_t bits = 0;
    std::size_t i = 0;
    bool padding = false;
    for (; i < srcLen; ++i) {
        unsigned char c = src[i];
        // A zero byte ends the input as a string terminator would, whatever srcLen says.
        if (c == 0) {
            break;
        }
        if (gtmBase64IsSpace(c)) {
            continue;
        }
        if (c == kGTMBase64Pad) {
            padding = true;
            // Steps past this "=" so that the checks after the loop start at the character behind
            // it.
            ++i;
            break;
        }
        std::int8_t value = table[c];
        if (value == kGTMBase64Invalid) {
            return 0;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        ++inGroup;
        if (inGroup == 4) {
            // Room is checked for the whole group before its first byte is written.
            if (written + 3 > destLen) {
                return 0;
            }
            destBytes[written++] = static_cast<unsigned char>(bits >> 16);
            destBytes[written++] = static_cast<unsigned char>(bits >> 8);
            destBytes[written++] = static_cast<unsigned char>(bits);
            // Cleared so that after the loop bits holds only the symbols of an unfinished group,
            // which the tail checks rely on.
            bits = 0;
            inGroup = 0;
        }
    }
    if (padding) {
        // Padding can only complete a group of two or three symbols; after a full group or a
        // single symbol it is an error.
        if (inGroup != 2 && inGroup != 3) {
            return 0;
        }
        if (inGroup == 2) {
            // A second "=" must follow, white space allowed before it.
            bool second = false;
            for (; i < srcLen && src[i] != 0; ++i) {
                if (gtmBase64IsSpace(src[i])) {
                    continue;
                }
                if (src[i] == kGTMBase64Pad) {
                    second = true;
                    ++i;
                }
                // Reached by the first character that is not white space, whether it was the "="
                // or not.
                break;
            }
            if (!second) {
                return 0;
            }
        }
        // Only white space may follow the padding, so two padded texts joined together, such as
        // "TQ==TQ==", are refused.
        for (; i < srcLen && src[i] != 0; ++i) {
            if (!gtmBase64IsSpace(src[i])) {
                return 0;
            }
        }
    } else if (inGroup != 0) {
        // Without padding, two or three symbols pass if the caller allows it. A single one never
        // does, since its six bits cannot make a byte.
        if (requirePadding || inGroup == 1) {
            return 0;
        }
    }
    if (inGroup == 1) {
        return 0;
    }
    if (inGroup == 2) {
        // 12 bits: one byte and four bits that must be zero.
        if ((bits & 0x0F) != 0 || written + 1 > destLen) {
            return 0;
        }
        // "TQ" is 19 and 16, so bits is 0x4D0 and the byte 0x4D, "M". "TR" would leave a set bit
        // below and is refused above.
        destBytes[written++] = static_cast<unsigned char>(bits >> 4);
    } else if (inGroup == 3) {
        // 18 bits: two bytes and two bits that must be zero.
        if ((bits & 0x03) != 0 || written + 2 > destLen) {
            return 0;
        }
        // "TWE" gives 0x13584: shifted by 10 it is 0x4D, "M", and shifted by 2 its low byte is
        // 0x61, "a".
        destBytes[written++] = static_cast<unsigned char>(bits >> 10);
        destBytes[written++] = static_cast<unsigned char>(bits >> 2);
    }
    return written;
}

std::optional<std::string> GTMBase64::baseEncode(std::string_view src, Charset charset,
                                                 bool padded) {
    if (src.empty()) {
        return std::nullopt;
    }
    // Sized by the same formula that the raw encoder checks, so the room always suffices.
    std::string out(gtmBase64EncodedLength(src.size(), padded), '\0');
    std::size_t written = baseEncode(reinterpret_cast<const unsigned char*>(src.data()), src.size(),
                                     out.data(), out.size(), charset, padded);
    if (written == 0) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

std::optional<std::string> GTMBase64::baseDecode(std::string_view src, Charset charset,
                                                 bool requirePadding) {
    if (src.empty()) {
        return std::nullopt;
    }
    // An upper bound that counts each started group of four characters as three bytes: "TWFuTQ"
    // gets 6 and uses 4. White space and padding only make the result shorter, and the resize
    // below trims it.
    std::string out((src.size() + 3) / 4 * 3, '\0');
    std::size_t written = baseDecode(reinterpret_cast<const unsigned char*>(src.data()), src.size(),
                                     reinterpret_cast<unsigned char*>(out.data()), out.size(),
                                     charset, requirePadding);
    // Text with no symbols in it, such as white space alone, ends here just like malformed text.
    if (written == 0) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

std::optional<std::string> GTMBase64::encodeData(std::string_view data) {
    return baseEncode(data, Charset::Standard, true);
}
std::optional<std::string> GTMBase64::encodeBytes(const void* bytes, std::size_t length) {
    // Checked before a view is built on the pointer; null gives nullopt whatever the length.
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return encodeData(std::string_view(static_cast<const char*>(bytes), length));
}
std::optional<std::string> GTMBase64::stringByEncodingData(std::string_view data) {
    return encodeData(data);
}
std::optional<std::string> GTMBase64::stringByEncodingBytes(const void* bytes, std::size_t length) {
    return encodeBytes(bytes, length);
}
// Padding is required here: "TQ==" decodes, while a bare "TQ" gives nullopt.
std::optional<std::string> GTMBase64::decodeData(std::string_view data) {
    return baseDecode(data, Charset::Standard, true);
}
std::optional<std::string> GTMBase64::decodeBytes(const void* bytes, std::size_t length) {
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return decodeData(std::string_view(static_cast<const char*>(bytes), length));
}
std::optional<std::string> GTMBase64::decodeString(std::string_view string) {
    return decodeData(string);
}

// The caller picks the padding, and webSafeDecodeData reads either form back.
std::optional<std::string> GTMBase64::webSafeEncodeData(std::string_view data, bool padded) {
    return baseEncode(data, Charset::WebSafe, padded);
}
std::optional<std::string> GTMBase64::webSafeEncodeBytes(const void* bytes, std::size_t length,
                                                         bool padded) {
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return webSafeEncodeData(std::string_view(static_cast<const char*>(bytes), length), padded);
}
std::optional<std::string> GTMBase64::stringByWebSafeEncodingData(std::string_view data,
                                                                  bool padded) {
    return webSafeEncodeData(data, padded);
}
std::optional<std::string> GTMBase64::stringByWebSafeEncodingBytes(const void* bytes,
                                                                   std::size_t length,
                                                                   bool padded) {
    return webSafeEncodeBytes(bytes, length, padded);
}
// Padding may be left out, but if it is begun it must be complete: "TQ" and "TQ==" decode, "TQ="
// does not.
std::optional<std::string> GTMBase64::webSafeDecodeData(std::string_view data) {
    return baseDecode(data, Charset::WebSafe, false);
}
std::optional<std::string> GTMBase64::webSafeDecodeBytes(const void* bytes, std::size_t length) {
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return webSafeDecodeData(std::string_view(static_cast<const char*>(bytes), length));
}
std::optional<std::string> GTMBase64::webSafeDecodeString(std::string_view string) {
    return webSafeDecodeData(string);
}
