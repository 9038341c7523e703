/*
 * Implements a recording and a playing queue over a common base that owns the buffers, measures
 * levels and reports when a queue starts or stops running. On input, microphone samples are posted
 * to a worker, encoded, packed into the buffer at the front of the queue and handed to the
 * callback, which is expected to queue the buffer again. On output, a queued buffer is decoded and
 * sent to the speaker, and once it has been played the callback gets it back to refill. Callbacks
 * registered with the microphone, the speaker and the run loop hold a bare pointer to the queue,
 * so each destructor has to detach them.
 */
#include "services/audio/AudioQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Adts.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"
#include "platform/Speaker.h"

namespace {

// Silence and anything quieter.
constexpr float kAudioQueueFloorDecibels = -160.0f;

// Takes an amplitude relative to full scale: 0.5 gives about -6 dB and 1.0 gives 0 dB. Zero has no
// finite logarithm, so it returns the floor directly.
float audioQueueDecibels(double amplitude) {
    if (amplitude <= 0) {
        return kAudioQueueFloorDecibels;
    }
    return std::max(kAudioQueueFloorDecibels, static_cast<float>(20.0 * std::log10(amplitude)));
}

}  // namespace

// ---- AudioQueue

AudioQueue::~AudioQueue() {
    // Announcements still waiting on the main loop point to this queue and must not run after it
    // is gone.
    platform::RunLoop::main().cancelOwner(this);
}

OSStatus AudioQueue::allocateBuffer(std::uint32_t bytes, AudioQueueBuffer*& buffer) {
    return allocateBufferWithPacketDescriptions(bytes, 0, buffer);
}

// The queue owns the buffer and lends out the pointer, which stays good as long as the queue
// exists, even when more buffers are added. Sizes of 0 or above 64 MiB are refused, as are more
// than 1048576 descriptions; the caller's pointer is then null.
OSStatus AudioQueue::allocateBufferWithPacketDescriptions(std::uint32_t bytes,
                                                          std::uint32_t descriptions,
                                                          AudioQueueBuffer*& buffer) {
    buffer = nullptr;
    if (bytes == 0 || bytes > (64u << 20) || descriptions > (1u << 20)) {
        return kAudioQueueErr_InvalidParameter;
    }
    auto made = std::make_unique<AudioQueueBuffer>();
    made->mAudioDataBytesCapacity = bytes;
    made->mAudioData.assign(bytes, 0);
    made->mPacketDescriptionCapacity = descriptions;
    made->mPacketDescriptions.resize(descriptions);
    buffer = made.get();
    mBuffers.push_back(std::move(made));
    return noErr;
}

// Compares addresses only, so it can be asked about any pointer. Both enqueue methods do so before
// they touch the buffer's fields.
bool AudioQueue::ownsBuffer(const AudioQueueBuffer* buffer) const {
    return std::any_of(mBuffers.begin(), mBuffers.end(),
                       [buffer](const auto& b) { return b.get() == buffer; });
}

// Each call, whether on or off, puts the levels back to the floor, so no reading from earlier
// sound is left over.
OSStatus AudioQueue::setLevelMetering(bool on) {
    mMetering = on;
    mLevels.assign(std::max<std::uint32_t>(1, mFormat.mChannelsPerFrame),
                   AudioQueueLevelMeterState{kAudioQueueFloorDecibels, kAudioQueueFloorDecibels});
    return noErr;
}

OSStatus AudioQueue::currentLevelMeterDB(AudioQueueLevelMeterState* levels,
                                         std::uint32_t count) const {
    if (!mMetering) {
        return kAudioQueueErr_InvalidRunState;
    }
    if (!levels || count == 0) {
        return kAudioQueueErr_InvalidParameter;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries beyond the measured channels read as silence rather than being left unset.
        levels[i] = i < mLevels.size() ? mLevels[i]
                                       : AudioQueueLevelMeterState{kAudioQueueFloorDecibels,
                                                                   kAudioQueueFloorDecibels};
    }
    return noErr;
}

// Output applies the volume while decoding a buffer, so a change does not reach sound already sent
// to the speaker.
OSStatus AudioQueue::setVolume(float volume) {
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (!(volume >= 0.0f && volume <= 1.0f)) {
        return kAudioQueueErr_InvalidParameter;
    }
    mVolume = volume;
    return noErr;
}

void AudioQueue::setRunningListener(std::function<void(AudioQueue&)> listener) {
    mRunningListener = std::move(listener);
}

// Expects interleaved 16-bit samples. In stereo a frame takes 4 bytes, so 4096 bytes make 1024
// frames, and an incomplete frame at the end is left out. The average is the root mean square of
// this one block, not a running value.
void AudioQueue::noteLevels(std::string_view pcm) {
    if (!mMetering) {
        return;
    }
    std::size_t channels = std::max<std::size_t>(1, mFormat.mChannelsPerFrame);
    std::size_t frames = pcm.size() / (2 * channels);
    if (frames == 0) {
        return;
    }
    mLevels.resize(channels);
    for (std::size_t ch = 0; ch < channels; ++ch) {
        double sum = 0;
        int peak = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            std::int16_t s;
            // Copied byte by byte because the view need not be aligned for 16-bit access.
            std::memcpy(&s, pcm.data() + (i * channels + ch) * 2, 2);
            sum += double(s) * double(s);
            // Widened to int first, since the magnitude of -32768 does not fit in 16 bits.
            peak = std::max(peak, std::abs(int(s)));
        }
        mLevels[ch].mAveragePower = audioQueueDecibels(std::sqrt(sum / double(frames)) / 32768.0);
        mLevels[ch].mPeakPower = audioQueueDecibels(double(peak) / 32768.0);
    }
}

// The flag changes at once and the listener hears of it later without being told the value, so it
// sees whatever state holds when it runs. The task is posted with this queue as its owner, which
// lets the destructor cancel it.
void AudioQueue::announceRunning(bool running) {
    mRunning = running;
    // As the platform's queues do, the listener hears of it later, on the
    // main thread, never inside the call that changed it.
    platform::RunLoop::main().post(
        [this] {
            if (mRunningListener) {
                mRunningListener(*this);
            }
        },
        this);
}

// ---- AudioInputQueue

OSStatus AudioInputQueue::create(const CAStreamBasicDescription& format, Callback callback,
                                 std::unique_ptr<AudioInputQueue>& queue) {
    if (format.mFormatID != kAudioFormatMPEG4AAC || !callback) {
        return kAudioFileUnsupportedDataFormatError;
    }
    auto encoder = platform::AacEncoder::create(static_cast<int>(format.mSampleRate),
                                                static_cast<int>(format.mChannelsPerFrame));
    if (!encoder) {
        return kAudioQueueErr_InvalidParameter;
    }
    std::unique_ptr<AudioInputQueue> made(new AudioInputQueue);
    made->mFormat = format;
    made->mFormat.mFormatFlags = kMPEG4Object_AAC_LC;
    made->mFormat.mFramesPerPacket = static_cast<std::uint32_t>(encoder->framesPerPacket());
    // Encoded packets vary in size, so the fixed sizes are zeroed, whatever the caller passed. A
    // recorder sizing its buffers relies on these zeros to ask for the packet limit instead.
    made->mFormat.mBytesPerPacket = 0;
    made->mFormat.mBytesPerFrame = 0;
    made->mFormat.mBitsPerChannel = 0;
    made->mEncoder = std::move(encoder);
    made->mCallback = std::move(callback);
    queue = std::move(made);
    return noErr;
}

// The microphone is silenced first so that no new work is posted; then the work already posted,
// which uses this object, is waited for.
AudioInputQueue::~AudioInputQueue() {
    if (mMicrophone) {
        mMicrophone->stop();
        mMicrophone->onSamples = nullptr;
    }
    mWorker.waitIdle();
}

OSStatus AudioInputQueue::maximumOutputPacketSize(std::uint32_t& size) const {
    size = mEncoder->maximumPacketSize();
    return noErr;
}

OSStatus AudioInputQueue::magicCookie(std::string& cookie) const {
    cookie = mEncoder->magicCookie();
    return noErr;
}

// The lock is needed because the worker takes buffers from the same list. Queuing a buffer marks
// it empty, so its data must have been used by then.
OSStatus AudioInputQueue::enqueueBuffer(AudioQueueBuffer* buffer, std::uint32_t,
                                        const AudioStreamPacketDescription*) {
    if (!ownsBuffer(buffer)) {
        return kAudioQueueErr_InvalidBuffer;
    }
    std::scoped_lock lock(mMutex);
    if (std::find(mQueued.begin(), mQueued.end(), buffer) != mQueued.end()) {
        return kAudioQueueErr_BufferInQueue;
    }
    buffer->mAudioDataByteSize = 0;
    buffer->mPacketDescriptionCount = 0;
    mQueued.push_back(buffer);
    return noErr;
}

OSStatus AudioInputQueue::start() {
    if (mRunning) {
        return noErr;
    }
    if (mStarted) {
        return kAudioQueueErr_InvalidRunState;  // a stopped input queue is not restarted
    }
    mMicrophone = platform::Microphone::shared();
    mMicrophone->onSamples = [this](std::string_view pcm) {
        noteLevels(pcm);
        if (mRunning) {
            // The samples are copied because the encoding runs after this call has returned, when
            // the view may no longer be valid.
            mWorker.post([this, samples = std::string(pcm)] { encode(samples); });
        }
    };
    platform::AudioFormat wanted{static_cast<int>(mFormat.mSampleRate),
                                 static_cast<int>(mFormat.mChannelsPerFrame)};
    // Set before the microphone starts, since samples that arrive while it is false are thrown
    // away; a failed start takes it back.
    mRunning = true;
    if (!mMicrophone->start(wanted)) {
        mRunning = false;
        mMicrophone->onSamples = nullptr;
        mMicrophone.reset();
        return kAudioQueueErr_InvalidDevice;
    }
    mStarted = true;
    announceRunning(true);
    return noErr;
}

OSStatus AudioInputQueue::pause() {
    if (mMicrophone) {
        mMicrophone->stop();
    }
    return noErr;
}

// Waits until the samples already captured are encoded, but does not flush the encoder or hand
// over a part-filled buffer. That is left to stop().
void AudioInputQueue::drain() {
    if (mMicrophone) {
        mMicrophone->stop();
        mMicrophone->onSamples = nullptr;
    }
    mWorker.waitIdle();
}

// The flag makes no difference: both ways finish the pending work before returning. mStarted stays
// set, which is what makes a later start() refuse.
OSStatus AudioInputQueue::stop(bool) {
    if (!mStarted) {
        return noErr;
    }
    if (mMicrophone) {
        mMicrophone->stop();
        mMicrophone->onSamples = nullptr;
    }
    // The flush goes through the worker so that it comes after all encoding already posted and
    // does not touch the encoder or the filling state at the same time. The last handOver()
    // delivers a buffer that is only partly full.
    mWorker.post([this] {
        for (const auto& packet : mEncoder->flush()) {
            take(packet);
        }
        handOver();
    });
    mWorker.waitIdle();
    if (mRunning) {
        announceRunning(false);
    }
    return noErr;
}

void AudioInputQueue::encode(const std::string& pcm) {
    for (const auto& packet : mEncoder->encode(pcm)) {
        take(packet);
    }
}

// Packs one packet into the front buffer, which stays in the list until handOver() removes it. New
// buffers join at the back, so the front is the same buffer for as long as mFilling holds packets.
void AudioInputQueue::take(const std::string& packet) {
    std::uint32_t limit = std::max<std::uint32_t>(1, mEncoder->maximumPacketSize());
    AudioQueueBuffer* front = nullptr;
    {
        std::scoped_lock lock(mMutex);
        if (!mQueued.empty()) {
            front = mQueued.front();
        }
    }
    if (front) {
        // A buffer holds as many packets as its size holds of the largest
        // packet the encoder makes.
        std::uint32_t packetsPerBuffer =
            std::max<std::uint32_t>(1, front->mAudioDataBytesCapacity / limit);
        // Either limit closes the buffer: the number of packets or the bytes left. A buffer of
        // 16128 bytes with a packet limit of 768 takes at most 21 packets, even if they are small.
        if (!mFilling.empty() && (mFilling.size() >= packetsPerBuffer ||
                                  mFilled + packet.size() > front->mAudioDataBytesCapacity)) {
            handOver();
            std::scoped_lock lock(mMutex);
            // Looked up again because the old front has gone to the callback, which may or may not
            // have queued a buffer.
            front = mQueued.empty() ? nullptr : mQueued.front();
        }
    }
    if (!front || packet.size() > front->mAudioDataBytesCapacity) {
        if (mDropped++ == 0) {
            platform::logf("audio input: no buffer queued, packets dropped");
        }
        // Dropped packets still advance the clock, so the start frames of later buffers keep their
        // true place in time. Only the first drop is logged.
        mNextFrame += mFormat.mFramesPerPacket;
        return;
    }
    if (mFilling.empty()) {
        mFillingStartFrame = mNextFrame;
    }
    std::memcpy(front->mAudioData.data() + mFilled, packet.data(), packet.size());
    // The description records where the packet begins: packets of 300 and 250 bytes get the
    // offsets 0 and 300, and mFilled ends at 550.
    mFilling.push_back({mFilled, 0, static_cast<std::uint32_t>(packet.size())});
    mFilled += static_cast<std::uint32_t>(packet.size());
    mNextFrame += mFormat.mFramesPerPacket;
}

// Relies on the rule that a filling in progress has its buffer at the front, so the list is not
// tested for being empty.
void AudioInputQueue::handOver() {
    if (mFilling.empty()) {
        return;
    }
    AudioQueueBuffer* buffer = nullptr;
    {
        std::scoped_lock lock(mMutex);
        buffer = mQueued.front();
        mQueued.pop_front();
    }
    buffer->mAudioDataByteSize = mFilled;
    auto packets = std::move(mFilling);
    mFilling.clear();
    mFilled = 0;
    // Called without the lock, because the callback usually queues the buffer again and
    // enqueueBuffer takes the same mutex. The filling state is already reset, and the descriptions
    // live only until the callback returns.
    mCallback(*this, buffer, mFillingStartFrame, static_cast<std::uint32_t>(packets.size()),
              packets.data());
}

// ---- AudioOutputQueue

OSStatus AudioOutputQueue::create(const CAStreamBasicDescription& format, Callback callback,
                                  std::unique_ptr<AudioOutputQueue>& queue) {
    if (format.mFormatID != kAudioFormatMPEG4AAC || !callback || format.mSampleRate <= 0 ||
        format.mChannelsPerFrame == 0) {
        return kAudioFileUnsupportedDataFormatError;
    }
    std::unique_ptr<AudioOutputQueue> made(new AudioOutputQueue);
    made->mFormat = format;
    made->mCallback = std::move(callback);
    queue = std::move(made);
    return noErr;
}

AudioOutputQueue::~AudioOutputQueue() {
    if (mSpeaker) {
        // The generation moves on before the reset, so a completion that arrives during it is
        // ignored by played().
        ++mGeneration;
        mSpeaker->reset();
        mSpeaker->onHeard = nullptr;
    }
}

// The new decoder is made before the old one is replaced, so a cookie that cannot be used changes
// nothing.
OSStatus AudioOutputQueue::setMagicCookie(const std::string& cookie) {
    auto decoder = platform::AacDecoder::create(cookie);
    if (!decoder) {
        return kAudioFileUnsupportedDataFormatError;
    }
    mCookie = cookie;
    mDecoder = std::move(decoder);
    return noErr;
}

// The buffer must already be filled. Passing no descriptions, or the buffer's own array, keeps the
// descriptions it already has, which also avoids assigning a vector from its own contents.
OSStatus AudioOutputQueue::enqueueBuffer(AudioQueueBuffer* buffer, std::uint32_t descriptionCount,
                                         const AudioStreamPacketDescription* descriptions) {
    if (!ownsBuffer(buffer)) {
        return kAudioQueueErr_InvalidBuffer;
    }
    if (std::find(mQueued.begin(), mQueued.end(), buffer) != mQueued.end()) {
        return kAudioQueueErr_BufferInQueue;
    }
    if (buffer->mAudioDataByteSize == 0 ||
        buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity) {
        return kAudioQueueErr_BufferEmpty;
    }
    if (descriptions && descriptions != buffer->mPacketDescriptions.data()) {
        buffer->mPacketDescriptions.assign(descriptions, descriptions + descriptionCount);
        buffer->mPacketDescriptionCount = descriptionCount;
    }
    mQueued.push_back(buffer);
    // Before the start there is no speaker to send to, so the buffer waits in mUnsubmitted. A
    // paused queue still counts as running and passes its buffers on.
    if (mStarted && mRunning) {
        submit(buffer);
    } else {
        mUnsubmitted.push_back(buffer);
    }
    return noErr;
}

// Decodes the whole buffer into one block of samples. A packet that lies outside the data or
// cannot be decoded is counted and skipped, and the rest still plays.
void AudioOutputQueue::submit(AudioQueueBuffer* buffer) {
    std::string pcm;
    std::string part;
    std::uint32_t count =
        std::min<std::uint32_t>(buffer->mPacketDescriptionCount,
                                static_cast<std::uint32_t>(buffer->mPacketDescriptions.size()));
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& d = buffer->mPacketDescriptions[i];
        if (d.mStartOffset < 0 ||
            std::uint64_t(d.mStartOffset) + d.mDataByteSize > buffer->mAudioDataByteSize) {
            ++mUndecoded;
            continue;
        }
        std::string_view packet(
            reinterpret_cast<const char*>(buffer->mAudioData.data() + d.mStartOffset),
            d.mDataByteSize);
        if (mDecoder && mDecoder->decode(packet, part)) {
            pcm.append(part);
        } else {
            ++mUndecoded;
        }
    }
    if (mVolume < 1.0f) {
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
            std::int16_t s;
            std::memcpy(&s, pcm.data() + i, 2);
            // Rounds to the nearest value: 1001 at a volume of 0.5 is 500.5 and becomes 501. The
            // volume never exceeds 1, so the result fits in 16 bits.
            s = static_cast<std::int16_t>(std::lround(float(s) * mVolume));
            std::memcpy(pcm.data() + i, &s, 2);
        }
    }
    auto generation = mGeneration;
    // Sent even if nothing could be decoded, because a buffer leaves mQueued only through played()
    // or an immediate stop.
    mSpeaker->enqueue(std::move(pcm), [this, buffer, generation] { played(buffer, generation); });
}

// Also resumes a paused queue. If a start fails, mStarted stays false and the waiting buffers are
// kept, so it can be tried again.
OSStatus AudioOutputQueue::start() {
    if (mStarted && mRunning) {
        if (mPaused) {
            mPaused = false;
            mSpeaker->resume();
        }
        return noErr;
    }
    // Without a cookie, one is made from the stream's rate and channel count.
    if (!mDecoder) {
        platform::AdtsHeader h;
        h.sampleRateIndex = platform::adtsSampleRateIndex(static_cast<int>(mFormat.mSampleRate));
        h.channelConfig = static_cast<int>(mFormat.mChannelsPerFrame);
        if (h.sampleRateIndex < 0 || setMagicCookie(h.audioSpecificConfig()) != noErr) {
            return kAudioFileUnsupportedDataFormatError;
        }
    }
    mSpeaker = platform::Speaker::shared();
    // The speaker follows the decoder rather than mFormat, since the decoder's output is what it
    // will be given.
    platform::AudioFormat format{mDecoder->sampleRate(), mDecoder->channels()};
    if (!mSpeaker->open(format)) {
        return kAudioQueueErr_CannotStart;
    }
    mSpeaker->onHeard = [this](std::string_view pcm) { noteLevels(pcm); };
    mStarted = true;
    mPaused = false;
    announceRunning(true);
    // Runs after the queue is marked as running, in the order the buffers were queued. Each is
    // removed before it is submitted, so the list is consistent if submitting leads to another
    // enqueue.
    while (!mUnsubmitted.empty()) {
        auto* buffer = mUnsubmitted.front();
        mUnsubmitted.pop_front();
        submit(buffer);
    }
    // A deferred stop may have been asked for before the start. With no buffer to play, no
    // completion would come to end it.
    if (mStopping && mQueued.empty()) {
        finish();
    }
    return noErr;
}

OSStatus AudioOutputQueue::pause() {
    if (!mStarted || !mRunning) {
        return noErr;
    }
    mPaused = true;
    mSpeaker->pause();
    return noErr;
}

// An immediate stop throws away all pending sound and frees the buffers to be queued again.
// Otherwise only mStopping is set, and played() ends the run after the last buffer, unless none is
// left, in which case it ends here.
OSStatus AudioOutputQueue::stop(bool immediate) {
    if (immediate) {
        ++mGeneration;
        if (mSpeaker) {
            mSpeaker->reset();
        }
        mQueued.clear();
        mUnsubmitted.clear();
        mStopping = false;
        mPaused = false;
        if (mStarted && mRunning) {
            mStarted = false;
            announceRunning(false);
        }
        mStarted = false;
        return noErr;
    }
    mStopping = true;
    if (mStarted && mRunning && mQueued.empty()) {
        finish();
    }
    return noErr;
}

void AudioOutputQueue::played(AudioQueueBuffer* buffer, std::uint64_t generation) {
    // A buffer sent in generation 0, dropped by an immediate stop and queued again in generation 1
    // must not be taken out by the late completion from generation 0.
    if (generation != mGeneration) {
        return;
    }
    auto at = std::find(mQueued.begin(), mQueued.end(), buffer);
    if (at == mQueued.end()) {
        return;
    }
    // Removed before the callback, which would otherwise get kAudioQueueErr_BufferInQueue on
    // queuing the same buffer again.
    mQueued.erase(at);
    // While stopping, the callback is not asked for more data, so the queue runs empty.
    if (!mStopping) {
        mCallback(*this, buffer);
    }
    // Tested after the callback because that may itself ask for a stop. If the stop already
    // finished the run, mStopping is false again and nothing is announced twice.
    if (mStopping && mQueued.empty() && mStarted && mRunning) {
        finish();
    }
}

// Ends a deferred stop. The decoder and the cookie are kept, so start() can be called again.
void AudioOutputQueue::finish() {
    mStopping = false;
    mStarted = false;
    mPaused = false;
    announceRunning(false);
}
