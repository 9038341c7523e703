/*
 * Compares sipHash13() with digests from OpenSSL for inputs on both sides of the 8-byte word
 * boundaries.
 */
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/KeyedHash.h"

// SipHash-1-3 of the bytes 0, 1, 2, ... under the key 00 01 ... 0f, as
// `openssl mac -macopt hexkey:000102030405060708090a0b0c0d0e0f -macopt size:8
// -macopt c-rounds:1 -macopt d-rounds:3 SIPHASH` writes it.
TEST(KeyedHashTest, SipHash13GivesWhatOpenSslGives) {
    struct Case {
        std::size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {0, "DCC40F055801ACAB"},  {1, "93CA577DF39BF4C9"},  {7, "4011B19B987D92D3"},
        {8, "8E9A298D11959036"},  {9, "E43D066CB38EA425"},  {15, "5699512A6DD820D3"},
        {16, "668B907D1ADD4FCC"}, {63, "A8B3BBB76290199D"},
    };
    // The key bytes 00 to 0f as two little-endian words, so byte 00 is the lowest of the first.
    const platform::HashKey key = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    for (const Case& c : cases) {
        std::string text;
        for (std::size_t i = 0; i < c.size; ++i) {
            text.push_back(static_cast<char>(i));
        }
        std::uint64_t hash = platform::sipHash13(key, text);
        std::string written;
        // Writes the lowest byte first, as OpenSSL prints it: for empty input the hash
        // 0xABAC0158050FC4DC becomes DCC40F055801ACAB.
        for (int i = 0; i < 8; ++i, hash >>= 8) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(hash & 0xff));
            written += byte;
        }
        EXPECT_EQ(written, c.expected) << c.size << " bytes";
    }
}
