#pragma once

#include <cstdint>

#include "services/audio/AudioTypes.h"

// A status of the audio services as the log shows it: its four characters
// between single quotes when all four are printable, else the number.
class CAX4CCString {
public:
    explicit CAX4CCString(OSStatus error);
    const char* get() const { return mStr; }

private:
    char mStr[16];
};

// The failure of one audio-service call: what was being done, and its status.
class CAXException {
public:
    CAXException(const char* operation, OSStatus error);
    const char* operation() const { return mOperation; }
    OSStatus error() const { return mError; }
    char* FormatError(char* str) const;

    char mOperation[256];
    OSStatus mError;
};

// Raises a CAXException when a call fails.
inline void XThrowIfError(OSStatus error, const char* operation) {
    if (error != noErr) {
        throw CAXException(operation, error);
    }
}
