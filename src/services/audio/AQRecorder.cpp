/*
 * Records AAC from an input queue into an ADTS file. StartRecord settles the format, makes the
 * queue, opens the file, queues the buffers and only then starts the queue; from there on the
 * queue passes each filled buffer to MyInputBufferHandler, which appends its packets to the file
 * and gives the buffer back. StopRecord runs the chain down in the opposite direction: microphone,
 * encoder, last buffer, file. mIsRunning decides whether a written buffer goes round again, so the
 * moment at which it changes matters in both directions.
 */
#include "services/audio/AQRecorder.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/Paths.h"
#include "services/audio/AudioSession.h"
#include "services/audio/CAXException.h"

AQRecorder::AQRecorder() = default;

// StopRecord raises on failure, and an exception that leaves a destructor ends the program, so it
// is caught and printed here.
AQRecorder::~AQRecorder() {
    if (mIsRunning) {
        try {
            StopRecord();
        } catch (const CAXException& e) {
            std::fprintf(stderr, "Error: %s (%s)\n", e.mOperation, CAX4CCString(e.mError).get());
        }
    }
}

std::string AQRecorder::PathInTemporaryFolder(const std::string& name) {
    return (platform::Paths::temporary() / name).string();
}

// For AAC only the rate, the channel count and the format ID are filled in; the other fields stay
// zero until StartRecord reads back the queue's own description. For linear PCM the sizes follow
// from 16-bit samples: with two channels, 16 / 8 * 2 = 4 bytes per frame, and per packet as well,
// since a packet is one frame.
void AQRecorder::SetupAudioFormat(std::uint32_t inFormatID) {
    mRecordFormat = CAStreamBasicDescription{};
    auto& session = AudioSession::shared();
    XThrowIfError(session.currentHardwareSampleRate(mRecordFormat.mSampleRate),
                  "couldn't get hardware sample rate");
    XThrowIfError(session.currentHardwareInputNumberChannels(mRecordFormat.mChannelsPerFrame),
                  "couldn't get input channel count");
    mRecordFormat.mFormatID = inFormatID;
    if (inFormatID == kAudioFormatLinearPCM) {
        mRecordFormat.mFormatFlags =
            kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
        mRecordFormat.mBitsPerChannel = 16;
        mRecordFormat.mBytesPerPacket = mRecordFormat.mBytesPerFrame =
            (mRecordFormat.mBitsPerChannel / 8) * mRecordFormat.mChannelsPerFrame;
        mRecordFormat.mFramesPerPacket = 1;
    }
}

// Gives the bytes needed for that many seconds. Half a second at 44100 Hz is 22050 frames; at 1024
// frames per packet that is 21 whole packets, multiplied by the largest packet the queue's encoder
// makes. Formats with a fixed frame size skip the packet arithmetic. On failure the result is 0,
// which the queue refuses to allocate, so StartRecord fails in turn.
int AQRecorder::ComputeRecordBufferSize(const CAStreamBasicDescription* format, float seconds) {
    try {
        int frames = static_cast<int>(std::ceil(double(seconds) * format->mSampleRate));
        if (format->mBytesPerFrame > 0) {
            return frames * static_cast<int>(format->mBytesPerFrame);
        }
        std::uint32_t maxPacketSize = 0;
        if (format->mBytesPerPacket > 0) {
            maxPacketSize = format->mBytesPerPacket;
        } else {
            OSStatus status = mQueue ? mQueue->maximumOutputPacketSize(maxPacketSize)
                                     : kAudioQueueErr_InvalidRunState;
            XThrowIfError(status, "couldn't get queue's maximum output packet size");
        }
        int packets = format->mFramesPerPacket > 0
                          ? frames / static_cast<int>(format->mFramesPerPacket)
                          : frames;
        // A duration shorter than one packet divides down to 0, yet the buffer must hold at least
        // one packet.
        if (packets == 0) {
            packets = 1;
        }
        return packets * static_cast<int>(maxPacketSize);
    } catch (const CAXException& e) {
        std::fprintf(stderr, "Error: %s (%s)\n", e.mOperation, CAX4CCString(e.mError).get());
        return 0;
    }
}

// Called from the work that the queue runs on its worker, not from the thread that called
// StartRecord. Exceptions are caught here so that none passes back into the queue.
void AQRecorder::MyInputBufferHandler(void* inUserData, AudioInputQueue* inAQ,
                                      AudioQueueBuffer* inBuffer, std::int64_t,
                                      std::uint32_t inNumPackets,
                                      const AudioStreamPacketDescription* inPacketDesc) {
    auto* aqr = static_cast<AQRecorder*>(inUserData);
    try {
        if (inNumPackets > 0) {
            std::uint32_t written = 0;
            OSStatus status =
                aqr->mRecordFile
                    ? aqr->mRecordFile->writePackets(
                          aqr->mRecordPacket,
                          std::span<const std::uint8_t>(inBuffer->mAudioData.data(),
                                                        inBuffer->mAudioDataByteSize),
                          std::span<const AudioStreamPacketDescription>(inPacketDesc, inNumPackets),
                          written)
                    : kAudioFileNotOpenError;
            // Advanced before the status is checked, because a write may fail after some packets
            // went out. The file accepts only its own next index, so a counter left behind would
            // have every later write refused.
            aqr->mRecordPacket += written;
            XThrowIfError(status, "AudioFileWritePackets failed");
        }
        // Once StopRecord has cleared the flag, the last buffers are still written but no longer
        // go back to the queue.
        if (aqr->mIsRunning) {
            XThrowIfError(inAQ->enqueueBuffer(inBuffer, 0, nullptr),
                          "AudioQueueEnqueueBuffer failed");
        }
    } catch (const CAXException& e) {
        std::fprintf(stderr, "Error: %s (%s)\n", e.mOperation, CAX4CCString(e.mError).get());
    }
}

// Does nothing when the encoder has no cookie to give; the file then keeps the header it derived
// from the format. It needs both the queue and the file, so it has to run before either is let go.
void AQRecorder::CopyEncoderCookieToFile() {
    if (!mQueue || !mRecordFile) {
        return;
    }
    std::string cookie;
    if (mQueue->magicCookie(cookie) != noErr || cookie.empty()) {
        return;
    }
    if (mRecordFile->isMagicCookieWritable()) {
        XThrowIfError(mRecordFile->setMagicCookie(cookie), "set audio file's magic cookie");
    }
}

bool AQRecorder::StartRecord(const std::string& inRecordFile) {
    // The new recording is written beside the file of that name and takes
    // the name only once the queue runs, so that a start that fails leaves
    // the recording made before it whole.
    const std::string path = PathInTemporaryFolder(inRecordFile);
    const std::string writing = path + ".part";
    try {
        mFileName = inRecordFile;
        SetupAudioFormat(kAudioFormatMPEG4AAC);
        std::unique_ptr<AudioInputQueue> queue;
        XThrowIfError(AudioInputQueue::create(
                          mRecordFormat,
                          [this](AudioInputQueue& q, AudioQueueBuffer* buffer, std::int64_t start,
                                 std::uint32_t count, const AudioStreamPacketDescription* packets) {
                              MyInputBufferHandler(this, &q, buffer, start, count, packets);
                          },
                          queue),
                      "AudioQueueNewInput failed");
        mQueue = std::move(queue);
        mRecordPacket = 0;
        // The queue's description adds the frames per packet and leaves the byte sizes at zero,
        // which sends ComputeRecordBufferSize to the encoder's packet limit.
        mRecordFormat = mQueue->streamDescription();

        std::error_code ec;
        // A failure here is not looked at, since creating the file in a missing folder fails just
        // below.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        mRecordFile.reset();
        XThrowIfError(AudioFile::create(writing, mRecordFormat, mRecordFile),
                      "AudioFileCreateWithURL failed");

        CopyEncoderCookieToFile();

        int bufferByteSize = ComputeRecordBufferSize(&mRecordFormat, 0.5f);
        // All buffers are queued before the start, because the queue drops packets that find no
        // buffer waiting.
        for (auto*& buffer : mBuffers) {
            // The clamp keeps a negative size from turning into a huge unsigned one.
            XThrowIfError(mQueue->allocateBuffer(
                              static_cast<std::uint32_t>(std::max(bufferByteSize, 0)), buffer),
                          "AudioQueueAllocateBuffer failed");
            XThrowIfError(mQueue->enqueueBuffer(buffer, 0, nullptr),
                          "AudioQueueEnqueueBuffer failed");
        }
        // Set before the start, since the handler may run before start() returns and would
        // otherwise keep its buffer out of the queue.
        mIsRunning = true;
        OSStatus started = mQueue->start();
        if (started != noErr) {
            mIsRunning = false;
        }
        XThrowIfError(started, "AudioQueueStart failed");
        // The open file keeps being written under its new name.
        std::filesystem::rename(writing, path, ec);
        XThrowIfError(ec ? kAudioFilePermissionsError : noErr, "rename the recorded file");
        mHasQueue = true;
        return true;
    } catch (const CAXException& e) {
        std::fprintf(stderr, "Error: %s (%s)\n", e.mOperation, CAX4CCString(e.mError).get());
    } catch (...) {
        std::fprintf(stderr, "An unknown error occurred\n");
    }
    DiscardFailedStart(writing);
    return false;
}

// The flag goes down first so that buffers flushed by the stop are not queued again. The queue
// goes before the file, because its callback writes into mRecordFile. The error code of the
// removal is ignored, as the start may have failed before the file existed.
void AQRecorder::DiscardFailedStart(const std::string& writing) {
    mIsRunning = false;
    if (mQueue) {
        mQueue->stop(true);
        mQueue.reset();
    }
    mRecordFile.reset();
    mFileName.reset();
    std::error_code ec;
    std::filesystem::remove(writing, ec);
}

void AQRecorder::StopRecord() {
    // What the microphone heard before the stop is encoded while the
    // buffers still go round, so that a stop loses none of it.
    if (mQueue) {
        mQueue->drain();
    }
    // Cleared between the drain and the stop: while draining, buffers must still come back to take
    // the remaining packets, whereas those handed over by the stop are the last.
    mIsRunning = false;
    if (!mQueue) {
        return;
    }
    XThrowIfError(mQueue->stop(true), "AudioQueueStop failed");
    // The stop has flushed the encoder by now, and the queue still exists to be asked for its
    // cookie.
    CopyEncoderCookieToFile();
    mFileName.reset();
    mQueue.reset();
    if (mRecordFile) {
        // The file object is dropped before the status is raised, so a failed close does not leave
        // it behind.
        OSStatus closed = mRecordFile->close();
        mRecordFile.reset();
        XThrowIfError(closed, "AudioFileClose failed");
    }
}
