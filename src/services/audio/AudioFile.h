#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Adts.h"
#include "services/audio/AudioTypes.h"

// An AAC file in an audio data transport stream: written packet by packet,
// each raw AAC packet behind the ADTS header that the stream's magic cookie
// (its AudioSpecificConfig) describes, and read back packet by packet.
class AudioFile {
public:
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Creates the file for writing, erasing one of that path.
    static OSStatus create(const std::string& path, const CAStreamBasicDescription& format,
                           std::unique_ptr<AudioFile>& file);
    // Opens an ADTS file for reading; kAudioFileInvalidFileError when it does
    // not begin with an AAC frame this player can decode.
    static OSStatus openForReading(const std::string& path, std::unique_ptr<AudioFile>& file);

    const CAStreamBasicDescription& dataFormat() const { return mFormat; }
    bool isMagicCookieWritable() const { return mWritable; }
    OSStatus setMagicCookie(const std::string& cookie);
    const std::string& magicCookie() const { return mCookie; }
    // The largest packet of the file (read) or the largest the format
    // allows (written).
    std::uint32_t packetSizeUpperBound() const;
    std::int64_t packetCount() const;

    // Writes the packets (each described within the data) from packet
    // index `start` on, which must be the next to write; `written` says how
    // many were written.
    OSStatus writePackets(std::int64_t start, std::span<const std::uint8_t> data,
                          std::span<const AudioStreamPacketDescription> packets,
                          std::uint32_t& written);
    // Reads up to `count` packets from `start` into the buffer's data and
    // descriptions, as many as fit in its capacity; `count` then says how
    // many were read (0 at the end of the file).
    OSStatus readPackets(std::int64_t start, std::uint32_t& count, AudioQueueBuffer& buffer);
    OSStatus close();

private:
    AudioFile() = default;
    std::string mPath;
    CAStreamBasicDescription mFormat;
    std::string mCookie;
    bool mWritable = false;
    std::optional<platform::AdtsHeader> mHeader;  // of written frames
    std::int64_t mWrittenPackets = 0;
    std::optional<platform::AdtsIndex> mIndex;  // of a file read
    std::fstream mStream;
};
