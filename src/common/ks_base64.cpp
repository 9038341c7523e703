/*
 * Encodes bytes as padded base64 and decodes such text again. The decoder's table is built from
 * the encoder's alphabet at compile time, so the two cannot drift apart. The pointer versions do
 * the work and report 0 or -1; the string versions call them, and the decoding one turns a refusal
 * into an empty optional.
 */
#include "common/ks_base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet value of every byte; bytes outside the alphabet count as 0.
constexpr std::array<unsigned char, 256> kValues = [] {
    std::array<unsigned char, 256> values{};
    for (unsigned char i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return values;
}();

}  // namespace

int ks_base64_encode(const unsigned char* bytes, std::int64_t count, char* out) {
    if (bytes == nullptr || out == nullptr) {
        return -1;
    }
    char* at = out;
    std::int64_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E,
        // giving 19, 22, 5 and 46, so "TWFu".
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *at++ = kAlphabet[v >> 18];
        *at++ = kAlphabet[(v >> 12) & 63];
        *at++ = kAlphabet[(v >> 6) & 63];
        *at++ = kAlphabet[v & 63];
    }
    // One or two bytes are left over: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (count > 0 && i < count) {
        bool pair = count - i == 2;
        unsigned v = (bytes[i] << 16) | (pair ? bytes[i + 1] << 8 : 0);
        *at++ = kAlphabet[v >> 18];
        *at++ = kAlphabet[(v >> 12) & 63];
        *at++ = pair ? kAlphabet[(v >> 6) & 63] : '=';
        *at++ = '=';
    }
    *at = '\0';
    return 0;
}

std::string ks_base64_encode(std::string_view bytes) {
    // Five bytes need (5 + 2) / 3 * 4 + 1 = 9: two groups and the NUL, which is dropped again
    // below.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    // An empty view may have no data pointer; any readable byte will do.
    const char* data = bytes.empty() ? "" : bytes.data();
    ks_base64_encode(reinterpret_cast<const unsigned char*>(data),
                     static_cast<std::int64_t>(bytes.size()), text.data());
    text.pop_back();
    return text;
}

int ks_base64_decode(const char* text, std::string& out, int* length) {
    if (text == nullptr) {
        return -1;
    }
    // The bound keeps the scan from running on through a text that has no NUL.
    std::size_t size = ::strnlen(text, kBase64MaxText);
    if (size >= kBase64MaxText) {
        return -1;
    }
    // Room for three bytes a group; the resize below cuts what padding left unused.
    std::string decoded((size + 3) / 4 * 3, '\0');
    std::size_t written = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    // Whole groups are read in place; a short last group is padded with "=".
    for (std::size_t i = 0; i < size; i += 4) {
        // A last group "TQ" is completed to "TQ==" here, since reading four characters in place
        // would pass the end of the text.
        unsigned char pad[4] = {'=', '=', '=', '='};
        const unsigned char* g = in + i;
        if (size - i < 4) {
            std::memcpy(pad, g, size - i);
            g = pad;
        }
        unsigned v =
            (kValues[g[0]] << 18) | (kValues[g[1]] << 12) | (kValues[g[2]] << 6) | kValues[g[3]];
        decoded[written++] = static_cast<char>(v >> 16);
        if (g[3] != '=' || g[2] != '=') {
            decoded[written++] = static_cast<char>((v >> 8) & 0xFF);
        }
        if (g[3] != '=') {
            decoded[written++] = static_cast<char>(v & 0xFF);
        }
    }
    decoded.resize(written);
    if (length != nullptr) {
        *length = static_cast<int>(decoded.size()) + 1;
    }
    out = std::move(decoded);
    return 0;
}

std::optional<std::string> ks_base64_decode(std::string_view text) {
    std::string bytes;
    // The copy supplies the NUL that a view may lack.
    if (ks_base64_decode(std::string(text).c_str(), bytes) != 0) {
        return std::nullopt;
    }
    return bytes;
}
