#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// Bytes of the size in a pattern with no short period, so that a piece of a
// body moved, lost or sent twice shows in a comparison.
inline std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

}  // namespace testing_support
