/*
 * Holds together what playing one file takes: the open file, the output queue, the three buffers
 * passed between them and the position reached in packets. The queue and the file are owned
 * through unique pointers, and the class cannot be copied, so each has exactly one owner. The
 * callbacks are static and take an untyped user pointer, so they have no object of their own to
 * work on.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/ServiceNotifications.h"
#include "services/audio/AudioFile.h"
#include "services/audio/AudioQueue.h"
#include "services/audio/AudioTypes.h"

// Plays one AAC (ADTS) file through an output queue of three buffers of
// about half a second.
class AQPlayer {
public:
    static constexpr int kNumberBuffers = 3;

    AQPlayer();
    ~AQPlayer();
    AQPlayer(const AQPlayer&) = delete;
    AQPlayer& operator=(const AQPlayer&) = delete;

    OSStatus StartQueue(bool inResume);
    OSStatus StopQueue();
    OSStatus PauseQueue();

    // Null while no queue exists. The pointer is only lent: the player keeps ownership.
    AudioOutputQueue* Queue() const { return mQueue.get(); }
    const CAStreamBasicDescription& DataFormat() const { return mDataFormat; }
    const std::optional<std::string>& FilePath() const { return mFilePath; }
    bool IsRunning() const { return mIsRunning != 0; }
    bool IsInitialized() const { return mIsInitialized; }
    bool IsDone() const { return mIsDone; }
    bool IsLooping() const { return mIsLooping; }
    void SetLooping(bool inIsLooping) { mIsLooping = inIsLooping; }
    std::uint32_t NumPacketsToRead() const { return mNumPacketsToRead; }
    std::uint32_t BufferByteSize() const { return mBufferByteSize; }

    // Opens the file unless one is open, then makes the queue. Failures are
    // written to standard error and leave no file open.
    void CreateQueueForFile(const std::string& inFilePath);
    void DisposeQueue(bool inDisposeFile);
    // Raises CAXException.
    void SetupNewQueue();

    static void CalculateBytesForTime(const CAStreamBasicDescription& inDesc,
                                      std::uint32_t inMaxPacketSize, double inSeconds,
                                      std::uint32_t* outBufferSize, std::uint32_t* outNumPackets);
    static void AQBufferCallback(void* inUserData, AudioOutputQueue* inAQ,
                                 AudioQueueBuffer* inCompleteAQBuffer);
    static void isRunningProc(void* inUserData, AudioQueue* inAQ, std::uint32_t inID);

private:
    std::unique_ptr<AudioOutputQueue> mQueue;
    // Borrowed pointers: the queue that allocated the buffers owns them, so they dangle once
    // mQueue is reset and must never be deleted here.
    AudioQueueBuffer* mBuffers[kNumberBuffers] = {};
    std::unique_ptr<AudioFile> mAudioFile;
    std::optional<std::string> mFilePath;
    CAStreamBasicDescription mDataFormat;
    bool mIsInitialized = false;
    std::uint32_t mNumPacketsToRead = 0;
    std::uint32_t mBufferByteSize = 0;
    std::int64_t mCurrentPacket = 0;
    // A number rather than a bool; IsRunning() takes every nonzero value as running.
    std::uint32_t mIsRunning = 0;
    bool mIsDone = false;
    bool mIsLooping = false;
};
