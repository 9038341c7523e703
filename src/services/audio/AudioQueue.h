#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AacCodec.h"
#include "platform/SerialQueue.h"
#include "services/audio/AudioTypes.h"

namespace platform {
class Microphone;
class Speaker;
}  // namespace platform

// The audio queues of the voice recorder: an input queue that encodes the
// microphone's samples into AAC packets and hands them over in buffers, and
// an output queue that decodes AAC packets into the speaker. Each owns its
// buffers; a caller allocates them, enqueues them and gets them back
// through its callback.
class AudioQueue {
public:
    virtual ~AudioQueue();
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    OSStatus allocateBuffer(std::uint32_t bytes, AudioQueueBuffer*& buffer);
    OSStatus allocateBufferWithPacketDescriptions(std::uint32_t bytes, std::uint32_t descriptions,
                                                  AudioQueueBuffer*& buffer);
    virtual OSStatus enqueueBuffer(AudioQueueBuffer* buffer, std::uint32_t descriptionCount,
                                   const AudioStreamPacketDescription* descriptions) = 0;
    virtual OSStatus start() = 0;
    // Immediately drops what is queued; otherwise what is queued still plays
    // (output) or is handed over (input) before the queue stops running.
    virtual OSStatus stop(bool immediate) = 0;
    virtual OSStatus pause() = 0;

    const CAStreamBasicDescription& streamDescription() const { return mFormat; }
    bool isRunning() const { return mRunning; }
    OSStatus setLevelMetering(bool on);
    bool isLevelMeteringEnabled() const { return mMetering; }
    // The latest level of each of the first `count` channels; an error
    // while metering is off.
    OSStatus currentLevelMeterDB(AudioQueueLevelMeterState* levels, std::uint32_t count) const;
    OSStatus setVolume(float volume);
    float volume() const { return mVolume; }
    // Told on the main thread whenever the queue starts or stops running.
    void setRunningListener(std::function<void(AudioQueue&)> listener);

protected:
    AudioQueue() = default;
    bool ownsBuffer(const AudioQueueBuffer* buffer) const;
    // Takes the level of each channel from samples now heard.
    void noteLevels(std::string_view pcm);
    void announceRunning(bool running);

    CAStreamBasicDescription mFormat;
    std::vector<std::unique_ptr<AudioQueueBuffer>> mBuffers;
    std::atomic<bool> mRunning{false};
    bool mMetering = false;
    float mVolume = 1.0f;
    std::vector<AudioQueueLevelMeterState> mLevels;
    std::function<void(AudioQueue&)> mRunningListener;
};

class AudioInputQueue : public AudioQueue {
public:
    // Called on the queue's own thread with a buffer of whole packets; the
    // buffer is no longer queued until it is enqueued again.
    using Callback = std::function<void(AudioInputQueue& queue, AudioQueueBuffer* buffer,
                                        std::int64_t startFrame, std::uint32_t packetCount,
                                        const AudioStreamPacketDescription* packets)>;

    // AAC (the rate and channels given) from the shared microphone.
    static OSStatus create(const CAStreamBasicDescription& format, Callback callback,
                           std::unique_ptr<AudioInputQueue>& queue);
    ~AudioInputQueue() override;

    OSStatus enqueueBuffer(AudioQueueBuffer* buffer, std::uint32_t descriptionCount,
                           const AudioStreamPacketDescription* descriptions) override;
    OSStatus start() override;
    // Either way the samples heard so far are encoded and handed over
    // before this returns, so that a stopped recording is whole.
    OSStatus stop(bool immediate) override;
    OSStatus pause() override;
    // Stops listening and waits until every sample heard so far is encoded
    // and handed over (the callback still re-enqueues its buffers).
    void drain();

    OSStatus maximumOutputPacketSize(std::uint32_t& size) const;
    OSStatus magicCookie(std::string& cookie) const;
    // Packets dropped because no buffer was queued.
    std::uint64_t droppedPackets() const { return mDropped; }

private:
    AudioInputQueue() = default;
    void encode(const std::string& pcm);
    void take(const std::string& packet);
    void handOver();

    Callback mCallback;
    std::shared_ptr<platform::Microphone> mMicrophone;
    std::unique_ptr<platform::AacEncoder> mEncoder;
    std::mutex mMutex;  // the queued buffers: the main thread and the worker
    std::deque<AudioQueueBuffer*> mQueued;
    // The front buffer being filled, on the worker only.
    std::vector<AudioStreamPacketDescription> mFilling;
    std::uint32_t mFilled = 0;
    std::int64_t mNextFrame = 0;
    std::int64_t mFillingStartFrame = 0;
    std::atomic<std::uint64_t> mDropped{0};
    bool mStarted = false;
    platform::SerialQueue mWorker{"audio input"};
};

class AudioOutputQueue : public AudioQueue {
public:
    // Called on the main thread with a buffer once it has been played.
    using Callback = std::function<void(AudioOutputQueue& queue, AudioQueueBuffer* buffer)>;

    static OSStatus create(const CAStreamBasicDescription& format, Callback callback,
                           std::unique_ptr<AudioOutputQueue>& queue);
    ~AudioOutputQueue() override;

    OSStatus setMagicCookie(const std::string& cookie);
    OSStatus enqueueBuffer(AudioQueueBuffer* buffer, std::uint32_t descriptionCount,
                           const AudioStreamPacketDescription* descriptions) override;
    OSStatus start() override;
    OSStatus stop(bool immediate) override;
    OSStatus pause() override;
    bool isPaused() const { return mPaused; }
    // Packets that did not decode (played as nothing).
    std::uint64_t undecodedPackets() const { return mUndecoded; }

private:
    AudioOutputQueue() = default;
    void submit(AudioQueueBuffer* buffer);
    void played(AudioQueueBuffer* buffer, std::uint64_t generation);
    void finish();

    Callback mCallback;
    std::shared_ptr<platform::Speaker> mSpeaker;
    std::unique_ptr<platform::AacDecoder> mDecoder;
    std::string mCookie;
    std::deque<AudioQueueBuffer*> mQueued;       // enqueued, not yet played
    std::deque<AudioQueueBuffer*> mUnsubmitted;  // enqueued before the start
    std::uint64_t mGeneration = 0;
    std::uint64_t mUndecoded = 0;
    bool mStarted = false;
    bool mStopping = false;
    bool mPaused = false;
};
