#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// AAC in an audio data transport stream: every raw AAC frame carries a 7-byte
// header (9 with a CRC) that names the profile, sampling rate and channels.
struct AdtsHeader {
    int objectType = 2;  // MPEG-4 audio object type: 1 main, 2 LC, 3 SSR, 4 LTP
    int sampleRateIndex = 4;
    int channelConfig = 1;
    bool hasCrc = false;
    std::uint32_t frameLength = 0;  // header included
    int rawBlocks = 1;

    std::uint32_t headerLength() const { return hasCrc ? 9 : 7; }
    int sampleRate() const;

    // Reads a header; nothing when the bytes are not one this stream may hold
    // (not AAC, a rate or channel layout it cannot name, a frame shorter than
    // its header).
    static std::optional<AdtsHeader> parse(std::string_view bytes);
    // The 7-byte header of a frame of payloadSize bytes of raw AAC; nothing
    // when the frame would be longer than a header can say.
    std::optional<std::string> build(std::uint32_t payloadSize) const;

    // The two-byte AudioSpecificConfig of the stream (the decoder's cookie),
    // and the header fields one names; nothing for a config an ADTS stream
    // cannot carry.
    std::string audioSpecificConfig() const;
    static std::optional<AdtsHeader> fromAudioSpecificConfig(std::string_view config);
};

// Sampling rates by their index.
int adtsSampleRate(int index);
// The index of a rate; -1 when it has none.
int adtsSampleRateIndex(int sampleRate);

// The index of a stream's frames: where each raw frame lies. A stream must
// start with a valid header; it ends at the first frame that is cut short,
// is not a valid header, or names another rate, profile or layout than the
// first (the rest is ignored).
struct AdtsIndex {
    struct Frame {
        std::uint64_t payloadOffset = 0;
        std::uint32_t payloadSize = 0;
    };
    AdtsHeader format;  // of the first frame
    std::vector<Frame> frames;
    std::uint32_t maxPayloadSize = 0;
    bool endedEarly = false;  // bytes after the last whole frame were ignored

    // Reads `count` bytes at `offset` into `into`; answers how many it read.
    using ReadAt = std::function<std::size_t(std::uint64_t offset, char* into, std::size_t count)>;
    // Nothing when the stream does not start with an AAC frame.
    static std::optional<AdtsIndex> scan(const ReadAt& read, std::uint64_t size,
                                         std::uint64_t maxFrames = 1ull << 26);
    static std::optional<AdtsIndex> scan(std::string_view bytes);
};

}  // namespace platform
