#pragma once

#include <cstdint>
#include <vector>

// The stream descriptions, buffers and status codes that the audio file, the
// audio queues and the audio session of the voice recorder share.

using OSStatus = std::int32_t;
constexpr OSStatus noErr = 0;

constexpr std::uint32_t audioFourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

constexpr std::uint32_t kAudioFormatLinearPCM = audioFourCC("lpcm");
constexpr std::uint32_t kAudioFormatMPEG4AAC = audioFourCC("aac ");
constexpr std::uint32_t kAudioFileAAC_ADTSType = audioFourCC("adts");
constexpr std::uint32_t kLinearPCMFormatFlagIsSignedInteger = 1u << 2;
constexpr std::uint32_t kLinearPCMFormatFlagIsPacked = 1u << 3;
// The AAC object type that the recorder's format flags carry (low complexity).
constexpr std::uint32_t kMPEG4Object_AAC_LC = 2;

// Failures of the audio services.
constexpr OSStatus kAudioFileUnspecifiedError = OSStatus(audioFourCC("wht?"));
constexpr OSStatus kAudioFileUnsupportedDataFormatError = OSStatus(audioFourCC("fmt?"));
constexpr OSStatus kAudioFileInvalidFileError = OSStatus(audioFourCC("dta?"));
constexpr OSStatus kAudioFilePermissionsError = OSStatus(audioFourCC("prm?"));
constexpr OSStatus kAudioFileNotOpenError = -38;
constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_BufferEmpty = -66686;
constexpr OSStatus kAudioQueueErr_InvalidParameter = -66683;
constexpr OSStatus kAudioQueueErr_CannotStart = -66681;
constexpr OSStatus kAudioQueueErr_InvalidDevice = -66680;
constexpr OSStatus kAudioQueueErr_BufferInQueue = -66679;
constexpr OSStatus kAudioQueueErr_InvalidRunState = -66678;
constexpr OSStatus kAudioSessionNotInitialized = OSStatus(audioFourCC("!ini"));

// A stream's description: the nine fields of the platform's, in its order.
struct CAStreamBasicDescription {
    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};

// Where one packet lies in a buffer.
struct AudioStreamPacketDescription {
    std::int64_t mStartOffset = 0;
    std::uint32_t mVariableFramesInPacket = 0;
    std::uint32_t mDataByteSize = 0;
};

// One buffer of a queue. The queue owns it; callers fill or read it.
struct AudioQueueBuffer {
    std::uint32_t mAudioDataBytesCapacity = 0;
    std::vector<std::uint8_t> mAudioData;  // mAudioDataBytesCapacity bytes
    std::uint32_t mAudioDataByteSize = 0;
    std::uint32_t mPacketDescriptionCapacity = 0;
    std::vector<AudioStreamPacketDescription> mPacketDescriptions;
    std::uint32_t mPacketDescriptionCount = 0;
};

// The level of one channel, in decibels (0 is full scale).
struct AudioQueueLevelMeterState {
    float mAveragePower = 0;
    float mPeakPower = 0;
};
