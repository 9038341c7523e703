#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// AAC-LC through FFmpeg's own encoder and decoder (libavcodec). Samples on
// either side are 16-bit signed little-endian PCM, channels interleaved.
class AacEncoder {
public:
    // Nothing when the rate or channel count cannot be encoded.
    static std::unique_ptr<AacEncoder> create(int sampleRate, int channels);
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    // Takes samples; answers the raw AAC packets that became whole.
    std::vector<std::string> encode(std::string_view pcm);
    // Encodes what is left (a short last frame) and drains the encoder.
    std::vector<std::string> flush();

    int sampleRate() const { return mSampleRate; }
    int channels() const { return mChannels; }
    int framesPerPacket() const { return mFrameSize; }
    // The AudioSpecificConfig of the stream (its magic cookie).
    const std::string& magicCookie() const { return mCookie; }
    // Largest packet the encoder can make: 6144 bits a channel.
    std::uint32_t maximumPacketSize() const { return 768u * std::uint32_t(mChannels); }

private:
    AacEncoder() = default;
    void send(bool last, std::vector<std::string>& out);
    void receive(std::vector<std::string>& out);
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    int mSampleRate = 0;
    int mChannels = 0;
    int mFrameSize = 1024;
    std::string mCookie;
    std::string mPending;  // samples of a frame not yet whole
    bool mFlushed = false;
};

class AacDecoder {
public:
    // From the stream's AudioSpecificConfig; nothing when it is not AAC.
    static std::unique_ptr<AacDecoder> create(std::string_view magicCookie);
    ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    // The samples of one raw AAC packet; false when it does not decode (the
    // samples are then empty).
    bool decode(std::string_view packet, std::string& pcm);
    int sampleRate() const { return mSampleRate; }
    int channels() const { return mChannels; }

private:
    AacDecoder() = default;
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    int mSampleRate = 0;
    int mChannels = 0;
};

}  // namespace platform
