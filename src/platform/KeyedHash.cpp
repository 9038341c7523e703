/*
 * Hashes texts and numbers under random material drawn on first use and kept for the life of the
 * process. A text goes through keyedHash() to sipHash13() with the process key; numbers use tables
 * of their own. Results differ from one run to the next, so they must not be stored or sent.
 */
#include "platform/KeyedHash.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <random>

namespace platform {

namespace {

// Random bytes from the kernel; should it not answer, from the library's
// own source.
void fillRandom(void* to, std::size_t size) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is simply tried again.
    auto* bytes = static_cast<unsigned char*>(to);
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got > 0) {
            bytes += got;
            size -= static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            std::random_device device;
            for (; size > 0; --size) {
                *bytes++ = static_cast<unsigned char>(device());
            }
        }
    }
}

const HashKey& processKey() {
    static const HashKey key = [] {
        HashKey drawn{};
        fillRandom(drawn.data(), sizeof drawn);
        return drawn;
    }();
    return key;
}

std::uint64_t littleEndian(const char* bytes, std::size_t size) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps a byte of 0x80 or more from spreading sign bits over the word. Bytes 01
        // 02 give 0x0201 on any machine.
        word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    return word;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void take(std::uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

}  // namespace

std::uint64_t sipHash13(const HashKey& key, std::string_view text) {
    SipState state{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull,
                   key[0] ^ 0x6c7967656e657261ull, key[1] ^ 0x7465646279746573ull};
    // Rounds down to a multiple of 8: of 11 bytes, 8 go through the loop and 3 into the last word.
    const std::size_t whole = text.size() & ~std::size_t{7};
    for (std::size_t at = 0; at < whole; at += 8) {
        state.take(littleEndian(text.data() + at, 8));
    }
    // At most 7 bytes remain, so the top byte is free for the length, of which the shift keeps the
    // low 8 bits.
    state.take(littleEndian(text.data() + whole, text.size() - whole) |
               std::uint64_t{text.size()} << 56);
    state.v2 ^= 0xff;
    state.round();
    state.round();
    state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t keyedHash(std::string_view text) {
    return sipHash13(processKey(), text);
}

const NumberHash& NumberHash::forProcess() {
    // A local static is initialised once even when threads race, so all of them hash with the same
    // tables.
    static const NumberHash hash = [] {
        NumberHash drawn;
        fillRandom(drawn.mTables.data(), sizeof drawn.mTables);
        return drawn;
    }();
    return hash;
}

}  // namespace platform
