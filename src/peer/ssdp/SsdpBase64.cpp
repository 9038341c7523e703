/*
 * Turns bytes into base64 text and back with one alphabet string, from which the reverse table is
 * worked out at compile time. Both directions go through a 24-bit number: three bytes on one side,
 * four 6-bit characters on the other. They share constants only, so calls need no lock or order.
 */
#include "peer/ssdp/SsdpBase64.h"

#include <array>
#include <cstdint>

namespace ssdp {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kMaxDecodeText = 1023;

// Stops at 64 so that the NUL ending the alphabet gets no entry; bytes outside the alphabet keep
// 0, the same value as 'A'.
constexpr std::array<std::uint8_t, 256> makeValues() {
    std::array<std::uint8_t, 256> values{};
    for (std::uint8_t i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return values;
}

constexpr std::array<std::uint8_t, 256> kValues = makeValues();

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                          static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                          static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte left fills two characters: "A" is 0x41, v is 0x410000, both indexes are 16, giving
    // "QQ==".
    if (rest == 1) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                          static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Measured before padding, so the padded copy never exceeds 1024 characters.
    if (text.size() > kMaxDecodeText) {
        return std::nullopt;
    }
    std::string padded(text);
    while (padded.size() % 4 != 0) {
        padded += '=';
    }
    std::string out;
    out.reserve(padded.size() / 4 * 3);
    for (std::size_t i = 0; i < padded.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = padded[i + k];
            v = v << 6 | (c == '=' ? 0 : kValues[static_cast<unsigned char>(c)]);
        }
        std::size_t count = 3;
        // The padding tells how many bytes the group holds: "QQ==" gives one, "QUI=" two. The zero
        // bits standing in for "=" are not written out.
        if (padded[i + 3] == '=') {
            count = padded[i + 2] == '=' ? 1 : 2;
        }
        out += static_cast<char>(v >> 16);
        if (count > 1) {
            out += static_cast<char>((v >> 8) & 0xFF);
        }
        if (count > 2) {
            out += static_cast<char>(v & 0xFF);
        }
    }
    return out;
}

}  // namespace ssdp
