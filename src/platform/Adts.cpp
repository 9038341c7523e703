/*
 * Converts between ADTS frame headers, plain header fields and the two-byte AudioSpecificConfig,
 * and indexes the frames of a whole stream. The walk hops from header to header by the frame
 * length each one states, without looking into the payload, and keeps the first header as the
 * format that later frames must repeat. Bytes are fetched through a callback, so a stream need not
 * be in memory; the overload for bytes already there only wraps them in such a callback. Headers
 * and configs that are refused give an empty optional.
 */
#include "platform/Adts.h"

#include "platform/Log.h"

namespace platform {

namespace {

// The position in this table is the index a header stores. That field has 4 bits, so a stream can
// hold 13 to 15, which name no rate here.
constexpr int kAdtsSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kAdtsSampleRateCount = 13;
// The length field has 13 bits, so a frame ends at 8191 bytes, header included.
constexpr std::uint32_t kAdtsMaxFrameLength = (1u << 13) - 1;

}  // namespace

int adtsSampleRate(int index) {
    if (index < 0 || index >= kAdtsSampleRateCount) {
        return 0;
    }
    return kAdtsSampleRates[index];
}

int adtsSampleRateIndex(int sampleRate) {
    for (int i = 0; i < kAdtsSampleRateCount; ++i) {
        if (kAdtsSampleRates[i] == sampleRate) {
            return i;
        }
    }
    return -1;
}

int AdtsHeader::sampleRate() const {
    return adtsSampleRate(sampleRateIndex);
}

std::optional<AdtsHeader> AdtsHeader::parse(std::string_view bytes) {
    if (bytes.size() < 7) {
        return std::nullopt;
    }
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(std::uint8_t(bytes[i])); };
    // Sync word, then layer 0 (a layer other than 0 is MPEG audio, not AAC).
    if (b(0) != 0xFF || (b(1) & 0xF6) != 0xF0) {
        return std::nullopt;
    }
    AdtsHeader h;
    h.hasCrc = (b(1) & 0x01) == 0;
    h.objectType = static_cast<int>(b(2) >> 6) + 1;
    h.sampleRateIndex = static_cast<int>((b(2) >> 2) & 0x0F);
    h.channelConfig = static_cast<int>(((b(2) & 0x01) << 2) | (b(3) >> 6));
    // The 13 bits are spread 2, 8 and 3 over three bytes: low bits 0, then 25, then a byte of 0xFF
    // give 25 * 8 + 7 = 207.
    h.frameLength = ((b(3) & 0x03) << 11) | (b(4) << 3) | (b(5) >> 5);
    h.rawBlocks = static_cast<int>(b(6) & 0x03) + 1;
    if (h.sampleRateIndex >= kAdtsSampleRateCount) {
        return std::nullopt;
    }
    // Layout 0 is described by a program element inside the frame, and a
    // frame of several raw blocks needs the per-block offsets: neither is
    // written by a recorder, and a decoder fed frame by frame takes neither.
    if (h.channelConfig == 0 || h.rawBlocks != 1) {
        return std::nullopt;
    }
    // Besides refusing an empty frame, this makes sure that scan moves forward with each header it
    // accepts.
    if (h.frameLength <= h.headerLength()) {
        return std::nullopt;
    }
    if (h.hasCrc && bytes.size() < 9) {
        return std::nullopt;
    }
    return h;
}

// Writes the form without CRC whatever hasCrc says, and takes the length from payloadSize, not
// from frameLength. A payload of 200 bytes gives length 207, stored as 0, 25 and 7.
std::optional<std::string> AdtsHeader::build(std::uint32_t payloadSize) const {
    std::uint32_t length = payloadSize + 7;
    if (payloadSize == 0 || length > kAdtsMaxFrameLength || objectType < 1 || objectType > 4 ||
        sampleRateIndex < 0 || sampleRateIndex >= kAdtsSampleRateCount || channelConfig < 1 ||
        channelConfig > 7) {
        return std::nullopt;
    }
    constexpr std::uint32_t kFullness = 0x7FF;  // variable bit rate
    std::string h(7, '\0');
    h[0] = char(0xFF);
    h[1] = char(0xF1);  // MPEG-4, layer 0, no CRC
    h[2] = char(((objectType - 1) << 6) | (sampleRateIndex << 2) | (channelConfig >> 2));
    h[3] = char(((channelConfig & 3) << 6) | (length >> 11));
    h[4] = char((length >> 3) & 0xFF);
    h[5] = char(((length & 7) << 5) | (kFullness >> 6));
    h[6] = char((kFullness & 0x3F) << 2);  // one raw block
    return h;
}

// Packs 5 bits of object type, 4 of rate index and 4 of channels, leaving the low 3 bits zero. LC
// (2), index 4 and one channel give 0x1208.
std::string AdtsHeader::audioSpecificConfig() const {
    std::uint32_t v = (std::uint32_t(objectType) << 11) | (std::uint32_t(sampleRateIndex) << 7) |
                      (std::uint32_t(channelConfig) << 3);
    return std::string{char(v >> 8), char(v & 0xFF)};
}

std::optional<AdtsHeader> AdtsHeader::fromAudioSpecificConfig(std::string_view config) {
    if (config.size() < 2) {
        return std::nullopt;
    }
    std::uint32_t v = (std::uint32_t(std::uint8_t(config[0])) << 8) | std::uint8_t(config[1]);
    AdtsHeader h;
    h.objectType = static_cast<int>(v >> 11);
    h.sampleRateIndex = static_cast<int>((v >> 7) & 0x0F);
    h.channelConfig = static_cast<int>((v >> 3) & 0x0F);
    // Index 15 announces a rate written out in the config itself, which an ADTS header has no room
    // for; it falls to the range check.
    if (h.objectType < 1 || h.objectType > 4 || h.sampleRateIndex >= kAdtsSampleRateCount ||
        h.channelConfig < 1 || h.channelConfig > 7) {
        return std::nullopt;
    }
    return h;
}

std::optional<AdtsIndex> AdtsIndex::scan(const ReadAt& read, std::uint64_t size,
                                         std::uint64_t maxFrames) {
    AdtsIndex index;
    std::uint64_t at = 0;
    char head[9];
    while (at < size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(9, size - at));
        std::size_t got = read(at, head, want);
        auto header = AdtsHeader::parse(std::string_view(head, got));
        bool fits = header && header->frameLength <= size - at;
        bool same = header && (index.frames.empty() ||
                               (header->objectType == index.format.objectType &&
                                header->sampleRateIndex == index.format.sampleRateIndex &&
                                header->channelConfig == index.format.channelConfig));
        // A frame that fails here ends the index; only when it is the very first does the whole
        // scan fail. A short read ends it too, since parse then sees too few bytes.
        if (!fits || !same || index.frames.size() >= maxFrames) {
            if (index.frames.empty()) {
                return std::nullopt;
            }
            index.endedEarly = true;
            logf("adts: %llu bytes after frame %zu ignored",
                 static_cast<unsigned long long>(size - at), index.frames.size());
            break;
        }
        if (index.frames.empty()) {
            index.format = *header;
        }
        Frame frame;
        frame.payloadOffset = at + header->headerLength();
        frame.payloadSize = header->frameLength - header->headerLength();
        index.maxPayloadSize = std::max(index.maxPayloadSize, frame.payloadSize);
        index.frames.push_back(frame);
        at += header->frameLength;
    }
    if (index.frames.empty()) {
        return std::nullopt;
    }
    return index;
}

std::optional<AdtsIndex> AdtsIndex::scan(std::string_view bytes) {
    return scan(
        [bytes](std::uint64_t offset, char* into, std::size_t count) -> std::size_t {
            if (offset >= bytes.size()) {
                return 0;
            }
            std::size_t n = std::min<std::size_t>(count, bytes.size() - offset);
            bytes.copy(into, n, offset);
            return n;
        },
        bytes.size());
}

}  // namespace platform
