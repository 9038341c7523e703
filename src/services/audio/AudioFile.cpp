/*
 * Stores AAC packets as an ADTS stream and fetches them again by packet number. An object is
 * either a writer, which puts a header built from mHeader before each packet and counts in
 * mWrittenPackets, or a reader, which finds each packet through the index scanned when the file
 * was opened. Both factory functions build the object aside and assign it to the caller's pointer
 * only on success, so a failure leaves that pointer as it was.
 */
#include "services/audio/AudioFile.h"

#include <filesystem>

#include "platform/Log.h"

// The result of close() is lost here; a caller that must know whether the data was written has to
// call close() itself first.
AudioFile::~AudioFile() {
    close();
}

OSStatus AudioFile::create(const std::string& path, const CAStreamBasicDescription& format,
                           std::unique_ptr<AudioFile>& file) {
    // Tested before the path is opened, so a refusal at this point leaves an existing file
    // untouched.
    if (format.mFormatID != kAudioFormatMPEG4AAC) {
        return kAudioFileUnsupportedDataFormatError;
    }
    std::unique_ptr<AudioFile> made(new AudioFile);
    made->mPath = path;
    made->mFormat = format;
    made->mWritable = true;
    made->mStream.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!made->mStream) {
        return kAudioFilePermissionsError;
    }
    // Until the encoder's cookie arrives, the headers follow the format.
    platform::AdtsHeader header;
    header.sampleRateIndex = platform::adtsSampleRateIndex(static_cast<int>(format.mSampleRate));
    header.channelConfig = static_cast<int>(format.mChannelsPerFrame);
    // The ADTS header has only an index for the rate and three bits for the channels, so the rate
    // must be in its table and the channel setting must lie between 1 and 7.
    if (header.sampleRateIndex < 0 || header.channelConfig < 1 || header.channelConfig > 7) {
        return kAudioFileUnsupportedDataFormatError;
    }
    made->mHeader = header;
    file = std::move(made);
    return noErr;
}

// Besides a stream that opens, this asks for a regular file with a known size, because the scan
// relies on that size. The format comes from the scanned headers.
OSStatus AudioFile::openForReading(const std::string& path, std::unique_ptr<AudioFile>& file) {
    std::unique_ptr<AudioFile> made(new AudioFile);
    made->mPath = path;
    made->mStream.open(path, std::ios::in | std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!made->mStream || ec || !std::filesystem::is_regular_file(path, ec)) {
        return kAudioFilePermissionsError;
    }
    auto& stream = made->mStream;
    made->mIndex = platform::AdtsIndex::scan(
        [&stream](std::uint64_t offset, char* into, std::size_t count) -> std::size_t {
            // A read that ran into the end leaves the stream in a failed state in which later
            // seeks and reads do nothing, so the state is cleared each time. A short read is
            // reported through the returned count.
            stream.clear();
            stream.seekg(static_cast<std::streamoff>(offset));
            stream.read(into, static_cast<std::streamsize>(count));
            return static_cast<std::size_t>(stream.gcount());
        },
        size);
    if (!made->mIndex) {
        platform::logf("audio file: %s is not an AAC stream", path.c_str());
        return kAudioFileInvalidFileError;
    }
    const auto& h = made->mIndex->format;
    made->mFormat.mSampleRate = h.sampleRate();
    made->mFormat.mFormatID = kAudioFormatMPEG4AAC;
    made->mFormat.mFormatFlags = static_cast<std::uint32_t>(h.objectType);
    made->mFormat.mFramesPerPacket = 1024;
    made->mFormat.mChannelsPerFrame = static_cast<std::uint32_t>(h.channelConfig);
    // An ADTS file carries no separate cookie, so one is rebuilt from the frame header for setting
    // up a decoder.
    made->mCookie = h.audioSpecificConfig();
    file = std::move(made);
    return noErr;
}

// The cookie is parsed before anything is stored, so a bad one leaves the present header in use. A
// new header applies to packets written from now on; those already in the file keep theirs.
OSStatus AudioFile::setMagicCookie(const std::string& cookie) {
    if (!mWritable) {
        return kAudioFilePermissionsError;
    }
    auto header = platform::AdtsHeader::fromAudioSpecificConfig(cookie);
    if (!header) {
        return kAudioFileUnsupportedDataFormatError;
    }
    mCookie = cookie;
    mHeader = header;
    return noErr;
}

std::uint32_t AudioFile::packetSizeUpperBound() const {
    if (mIndex) {
        return mIndex->maxPayloadSize;
    }
    // A written file has no index to ask, so the bound is 768 bytes per channel, 1536 for stereo.
    // A channel count of 0 is taken as 1 to keep the bound above zero.
    return 768u * std::max<std::uint32_t>(1, mFormat.mChannelsPerFrame);
}

std::int64_t AudioFile::packetCount() const {
    return mIndex ? static_cast<std::int64_t>(mIndex->frames.size()) : mWrittenPackets;
}

// On failure the packets before the bad one stay in the file and are counted in `written`, so the
// caller can go on from the right index.
OSStatus AudioFile::writePackets(std::int64_t start, std::span<const std::uint8_t> data,
                                 std::span<const AudioStreamPacketDescription> packets,
                                 std::uint32_t& written) {
    written = 0;
    if (!mWritable || !mStream.is_open()) {
        return kAudioFileNotOpenError;
    }
    if (start != mWrittenPackets || !mHeader) {
        return kAudioFileInvalidFileError;  // an ADTS stream is written in order
    }
    for (const auto& p : packets) {
        // The negative case is tested before the conversion to unsigned, and the sum is made in 64
        // bits so that it cannot wrap. An offset of 100 with a size of 50 needs at least 150 bytes
        // of data.
        if (p.mStartOffset < 0 || std::uint64_t(p.mStartOffset) + p.mDataByteSize > data.size()) {
            return kAudioQueueErr_InvalidParameter;
        }
        auto header = mHeader->build(p.mDataByteSize);
        if (!header) {
            return kAudioFileUnsupportedDataFormatError;
        }
        mStream.write(header->data(), static_cast<std::streamsize>(header->size()));
        mStream.write(reinterpret_cast<const char*>(data.data() + p.mStartOffset), p.mDataByteSize);
        // One test covers both writes, since a stream that failed on the header ignores the
        // payload. The stream buffers its output, so some failures show only in close().
        if (!mStream) {
            return kAudioFileUnspecifiedError;
        }
        ++written;
        ++mWrittenPackets;
    }
    return noErr;
}

// Packets are never split. With a capacity of 1000 and packets of 400, 400 and 300 bytes, two are
// read, because the third would make 1100. A first packet that does not fit gives a count of 0
// with noErr, just as the end of the file does, so the buffer should hold at least
// packetSizeUpperBound() bytes.
OSStatus AudioFile::readPackets(std::int64_t start, std::uint32_t& count,
                                AudioQueueBuffer& buffer) {
    std::uint32_t wanted = count;
    count = 0;
    buffer.mAudioDataByteSize = 0;
    buffer.mPacketDescriptionCount = 0;
    if (!mIndex || !mStream.is_open()) {
        return kAudioFileNotOpenError;
    }
    if (start < 0) {
        return kAudioQueueErr_InvalidParameter;
    }
    std::uint32_t used = 0;
    for (std::int64_t i = start;
         i < static_cast<std::int64_t>(mIndex->frames.size()) && count < wanted; ++i) {
        const auto& frame = mIndex->frames[static_cast<std::size_t>(i)];
        if (used + frame.payloadSize > buffer.mAudioDataBytesCapacity) {
            break;
        }
        // A capacity of 0 sets no limit on the packets, but then no descriptions are recorded
        // either.
        if (buffer.mPacketDescriptionCapacity > 0 && count >= buffer.mPacketDescriptionCapacity) {
            break;
        }
        mStream.clear();
        mStream.seekg(static_cast<std::streamoff>(frame.payloadOffset));
        mStream.read(reinterpret_cast<char*>(buffer.mAudioData.data() + used), frame.payloadSize);
        if (static_cast<std::uint32_t>(mStream.gcount()) != frame.payloadSize) {
            // The file shrank since it was opened.
            buffer.mAudioDataByteSize = used;
            return kAudioFileUnspecifiedError;
        }
        if (count < buffer.mPacketDescriptions.size()) {
            buffer.mPacketDescriptions[count] = {used, 0, frame.payloadSize};
        }
        used += frame.payloadSize;
        ++count;
        // Updated after each packet, so that a later failure still leaves the buffer describing
        // what was read whole.
        buffer.mAudioDataByteSize = used;
        buffer.mPacketDescriptionCount = std::min<std::uint32_t>(
            count, static_cast<std::uint32_t>(buffer.mPacketDescriptions.size()));
    }
    return noErr;
}

// The state is taken after the flush, where a full disk may first show, and before the stream is
// closed. Closing again does nothing and gives noErr.
OSStatus AudioFile::close() {
    if (mStream.is_open()) {
        mStream.flush();
        bool ok = static_cast<bool>(mStream);
        mStream.close();
        if (!ok) {
            return kAudioFileUnspecifiedError;
        }
    }
    return noErr;
}
