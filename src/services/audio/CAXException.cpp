/*
 * Formats an audio status as short text and keeps it together with the name of the failed
 * operation, both in fixed arrays inside the objects.
 */
#include "services/audio/CAXException.h"

#include <cctype>
#include <cstdio>
#include <cstring>

CAX4CCString::CAX4CCString(OSStatus error) {
    auto value = static_cast<std::uint32_t>(error);
    // Highest byte first, the order in which audioFourCC packs them, so the code of "fmt?" reads
    // back as 'fmt?'.
    char c[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bool printable = true;
    for (char ch : c) {
        printable = printable && std::isprint(static_cast<unsigned char>(ch));
    }
    if (printable) {
        std::snprintf(mStr, sizeof mStr, "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    } else if (error > -200000 && error < 200000) {
        std::snprintf(mStr, sizeof mStr, "%d", static_cast<int>(error));
    } else {
        std::snprintf(mStr, sizeof mStr, "0x%x", static_cast<unsigned>(value));
    }
}

CAXException::CAXException(const char* operation, OSStatus error) : mError(error) {
    if (!operation) {
        mOperation[0] = '\0';
        return;
    }
    // Longer names are cut to 255 characters, which leaves room for the terminator.
    std::size_t n = std::min<std::size_t>(std::strlen(operation), sizeof mOperation - 1);
    std::memcpy(mOperation, operation, n);
    mOperation[n] = '\0';
}

// The caller's array must hold the whole text; 16 bytes, the size of mStr, is enough.
char* CAXException::FormatError(char* str) const {
    std::strcpy(str, CAX4CCString(mError).get());
    return str;
}
