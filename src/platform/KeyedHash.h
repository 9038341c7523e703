#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Hashes for the tables that what others send fills (a peer's file names, the
// values of a service's reply): under a key drawn at random once a process,
// so that no one can choose texts or numbers that crowd one part of a table,
// which would make each look-up walk all of them.

using HashKey = std::array<std::uint64_t, 2>;

// SipHash-1-3 of the text under the key (the bytes of the result in the
// order of a little-endian number).
std::uint64_t sipHash13(const HashKey& key, std::string_view text);

// Of a text, under this process's key.
std::uint64_t keyedHash(std::string_view text);

// Of a number, by simple tabulation: a table of random words for each of its
// bytes, drawn once a process. Cheaper than a text's hash, for a table's
// inner loop.
class NumberHash {
public:
    std::uint64_t operator()(std::uint64_t number) const {
        std::uint64_t hash = 0;
        for (const auto& table : mTables) {
            hash ^= table[number & 0xff];
            number >>= 8;
        }
        return hash;
    }

    // This process's tables.
    static const NumberHash& forProcess();

private:
    NumberHash() = default;
    std::array<std::array<std::uint64_t, 256>, 8> mTables{};
};

// For std::unordered_map and std::unordered_set of texts that come from
// outside.
struct KeyedTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return static_cast<std::size_t>(keyedHash(text));
    }
};

}  // namespace platform
