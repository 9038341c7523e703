// The base64 decoder on arbitrary text, and encoded bytes decoded back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ks_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string out;
    int length = 0;
    if (ks_base64_decode(text.c_str(), out, &length) == 0) {
        // The reported length is one more than the bytes in out. Four characters give at most
        // three bytes, rounded up: 5 characters allow (5 + 3) / 4 * 3 = 6.
        if (length != static_cast<int>(out.size()) + 1 || out.size() > (text.size() + 3) / 4 * 3) {
            std::abort();
        }
    }
    // Longer inputs skip the round trip; in shorter ones, zero bytes must survive it too.
    if (size <= 765) {
        std::string encoded = ks_base64_encode(text);
        std::string back;
        if (ks_base64_decode(encoded.c_str(), back) != 0 || back != text) {
            std::abort();
        }
    }
    return 0;
}
