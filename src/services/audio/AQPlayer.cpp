/*
 * Plays an audio file through an output queue whose buffers are refilled from the file as they
 * come back. CreateQueueForFile opens the file and sets up the queue, and StartQueue fills the
 * buffers by calling the queue's own callback before it starts playback. From then on each
 * returned buffer is read from the shared packet position mCurrentPacket, until the file runs out
 * and playback either loops or stops. Setup errors travel as CAXException and end in
 * CreateQueueForFile, while the control methods return a status.
 */
#include "services/audio/AQPlayer.h"

#include <algorithm>
#include <cstdio>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/audio/CAXException.h"

namespace {

constexpr std::uint32_t kAQPlayerIsRunningProperty = audioFourCC("aqrn");
constexpr std::uint32_t kAQPlayerLargestBuffer = 0x10000;
constexpr std::uint32_t kAQPlayerSmallestBuffer = 0x4000;

}  // namespace

AQPlayer::AQPlayer() = default;

AQPlayer::~AQPlayer() {
    DisposeQueue(true);
}

// Sizes a buffer for about inSeconds of sound, within 16 KiB and 64 KiB. At 44100 Hz with 1 frame
// and 4 bytes a packet, half a second is 88200 bytes, cut to 65536, or 16384 packets. With 1024
// frames and at most 500 bytes a packet it is 10766 bytes, raised to 16384, or 32 packets.
void AQPlayer::CalculateBytesForTime(const CAStreamBasicDescription& inDesc,
                                     std::uint32_t inMaxPacketSize, double inSeconds,
                                     std::uint32_t* outBufferSize, std::uint32_t* outNumPackets) {
    // With zero frames per packet a time cannot be turned into a packet count, and the division
    // would be by zero, so the size comes from the limits alone.
    if (inDesc.mFramesPerPacket > 0) {
        double numPacketsForTime = inDesc.mSampleRate / inDesc.mFramesPerPacket * inSeconds;
        // Compared as a double before the cast, because converting a value outside the integer's
        // range is undefined.
        double size = numPacketsForTime * inMaxPacketSize;
        *outBufferSize = size >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    } else {
        *outBufferSize = std::max(kAQPlayerLargestBuffer, inMaxPacketSize);
    }
    if (*outBufferSize > kAQPlayerLargestBuffer && *outBufferSize > inMaxPacketSize) {
        *outBufferSize = kAQPlayerLargestBuffer;
    } else if (*outBufferSize < kAQPlayerSmallestBuffer) {
        *outBufferSize = kAQPlayerSmallestBuffer;
    }
    // A buffer always holds the largest packet: one cut to 64 KiB below it
    // would read no packet and end playback at once.
    *outBufferSize = std::max(*outBufferSize, inMaxPacketSize);
    *outNumPackets = inMaxPacketSize > 0 ? *outBufferSize / inMaxPacketSize : 0;
}

// Runs both for buffers the queue gives back and, from StartQueue, for the first fill. A buffer
// that is not enqueued again here drops out of the rotation.
void AQPlayer::AQBufferCallback(void* inUserData, AudioOutputQueue* inAQ,
                                AudioQueueBuffer* inCompleteAQBuffer) {
    auto* player = static_cast<AQPlayer*>(inUserData);
    if (player->mIsDone || !player->mAudioFile) {
        return;
    }
    // Goes in as the number of packets wanted and comes back as the number read. That count, not
    // the status, decides what happens next, so a failed read is only logged.
    std::uint32_t numPackets = player->mNumPacketsToRead;
    OSStatus result =
        player->mAudioFile->readPackets(player->mCurrentPacket, numPackets, *inCompleteAQBuffer);
    if (result != noErr) {
        platform::logf("AudioFileReadPackets failed: %ld", static_cast<long>(result));
    }
    if (numPackets > 0) {
        inCompleteAQBuffer->mPacketDescriptionCount = numPackets;
        inAQ->enqueueBuffer(inCompleteAQBuffer, 0, nullptr);
        player->mCurrentPacket += numPackets;
    } else if (player->mIsLooping) {
        // Rewinds and runs again for the same buffer, so it is filled from the start of the file
        // and playback goes on.
        player->mCurrentPacket = 0;
        AQBufferCallback(inUserData, inAQ, inCompleteAQBuffer);
    } else {
        // Set before the stop so that buffers returned while the queue drains are not filled
        // again. Passing false lets the sound already queued play out.
        player->mIsDone = true;
        inAQ->stop(false);
    }
}

void AQPlayer::isRunningProc(void* inUserData, AudioQueue* inAQ, std::uint32_t) {
    auto* player = static_cast<AQPlayer*>(inUserData);
    // Ignores a notice from any queue other than the player's current one, so it cannot change the
    // running state.
    if (inAQ != player->mQueue.get()) {
        return;
    }
    player->mIsRunning = inAQ->isRunning() ? 1 : 0;
    if (player->mIsRunning == 0) {
        platform::NotificationCenter::defaultCenter().post(kPlaybackQueueStoppedNotification);
    }
}

// The path counts only while no file is held; otherwise the argument is ignored and a new queue is
// made for the file already open. mFilePath is set after the open succeeds, so a failed open can
// be tried again with another path.
void AQPlayer::CreateQueueForFile(const std::string& inFilePath) {
    try {
        if (!mFilePath) {
            mIsLooping = false;
            if (inFilePath.empty()) {
                platform::logf("can't parse file path");
                return;
            }
            std::unique_ptr<AudioFile> file;
            XThrowIfError(AudioFile::openForReading(inFilePath, file), "can't open file");
            mAudioFile = std::move(file);
            mDataFormat = mAudioFile->dataFormat();
            mFilePath = inFilePath;
        }
        SetupNewQueue();
    } catch (const CAXException& e) {
        std::fprintf(stderr, "Error: %s (%s)\n", e.mOperation, CAX4CCString(e.mError).get());
    }
}

void AQPlayer::SetupNewQueue() {
    std::unique_ptr<AudioOutputQueue> queue;
    // The lambda holds a bare this pointer, so the queue must not outlive the player; the
    // destructor disposes of it.
    XThrowIfError(AudioOutputQueue::create(
                      mDataFormat,
                      [this](AudioOutputQueue& q, AudioQueueBuffer* buffer) {
                          AQBufferCallback(this, &q, buffer);
                      },
                      queue),
                  "AudioQueueNew failed");
    // Must precede the running listener's use, since isRunningProc compares the sender with
    // mQueue.
    mQueue = std::move(queue);
    std::uint32_t maxPacketSize = mAudioFile->packetSizeUpperBound();
    CalculateBytesForTime(mDataFormat, maxPacketSize, 0.5, &mBufferByteSize, &mNumPacketsToRead);

    // Some compressed formats carry decoder setup data in this cookie, which the queue needs
    // before it plays.
    const std::string& cookie = mAudioFile->magicCookie();
    if (!cookie.empty()) {
        XThrowIfError(mQueue->setMagicCookie(cookie), "set cookie on queue");
    }
    mQueue->setRunningListener(
        [this](AudioQueue& q) { isRunningProc(this, &q, kAQPlayerIsRunningProperty); });
    // A zero in either field means packets vary in size or duration, so each buffer needs room for
    // a description per packet.
    bool isFormatVBR = mDataFormat.mBytesPerPacket == 0 || mDataFormat.mFramesPerPacket == 0;
    for (auto*& buffer : mBuffers) {
        XThrowIfError(mQueue->allocateBufferWithPacketDescriptions(
                          mBufferByteSize, isFormatVBR ? mNumPacketsToRead : 0, buffer),
                      "AudioQueueAllocateBuffer failed");
    }
    XThrowIfError(mQueue->setVolume(1.0f), "set queue volume");
    mIsInitialized = true;
}

OSStatus AQPlayer::StartQueue(bool inResume) {
    // After DisposeQueue(false) the path is still known, so the queue is rebuilt here on demand.
    if (!mQueue && mFilePath) {
        CreateQueueForFile(*mFilePath);
    }
    if (!mQueue) {
        return kAudioFileNotOpenError;
    }
    // Must be cleared before the buffers are filled, as the callback returns at once while it is
    // set.
    mIsDone = false;
    // A resume keeps the packet position, even across a rebuilt queue.
    if (!inResume) {
        mCurrentPacket = 0;
    }
    // A paused queue still holds its buffers: they play on, and only a
    // buffer the queue gave back is filled again.
    if (!(inResume && mQueue->isRunning() && mQueue->isPaused())) {
        if (mQueue->isRunning()) {
            mQueue->stop(true);
        }
        for (auto* buffer : mBuffers) {
            AQBufferCallback(this, mQueue.get(), buffer);
        }
    }
    OSStatus status = mQueue->start();
    if (status == noErr) {
        mIsRunning = 1;
    }
    return status;
}

OSStatus AQPlayer::StopQueue() {
    if (!mQueue) {
        return noErr;
    }
    OSStatus result = mQueue->stop(true);
    if (result != noErr) {
        platform::logf("ERROR STOPPING QUEUE!");
    }
    return result;
}

OSStatus AQPlayer::PauseQueue() {
    if (!mQueue) {
        return noErr;
    }
    return mQueue->pause();
}

// The queue goes first because its callback reads from the file and its buffers belong to it; the
// pointers in mBuffers are then stale and are cleared. Without inDisposeFile the file, path and
// packet position stay for a later StartQueue.
void AQPlayer::DisposeQueue(bool inDisposeFile) {
    mQueue.reset();
    for (auto*& buffer : mBuffers) {
        buffer = nullptr;
    }
    mIsRunning = 0;
    if (inDisposeFile) {
        if (mAudioFile) {
            mAudioFile->close();
            mAudioFile.reset();
        }
        mFilePath.reset();
    }
    mIsInitialized = false;
}
