#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/RunLoop.h"
#include "platform/Services.h"

namespace platform {

// The sound output: 16-bit signed little-endian PCM, channels interleaved.
// Buffers play one after another; each one's completion runs on the main
// thread once it has been heard.
class Speaker {
public:
    virtual ~Speaker() = default;
    // Prepares for samples of that format, dropping anything queued; false
    // when no output takes it.
    virtual bool open(const AudioFormat& format) = 0;
    virtual void enqueue(std::string pcm, std::function<void()> played) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Drops every queued buffer without running their completions.
    virtual void reset() = 0;
    virtual bool isPaused() const = 0;
    virtual void setVolume(double volume) { mVolume = volume; }
    double volume() const { return mVolume; }

    // Each stretch of samples as it is heard (the level meters read it).
    std::function<void(std::string_view pcm)> onHeard;

    // The scripted speaker unless the program installed another.
    static std::shared_ptr<Speaker> shared();
    static void install(std::shared_ptr<Speaker> speaker);

protected:
    double mVolume = 1.0;
};

// The output of a machine without a sound device: it takes the queued
// samples in real time, a stretch every audio.speakerTickMs of the main
// loop's clock, and keeps everything it played so that one can tell what
// would have been heard.
class ScriptedSpeaker : public Speaker {
public:
    ScriptedSpeaker();
    ~ScriptedSpeaker() override;
    bool open(const AudioFormat& format) override;
    void enqueue(std::string pcm, std::function<void()> played) override;
    void pause() override;
    void resume() override;
    void reset() override;
    bool isPaused() const override { return mPaused; }

    const AudioFormat& format() const { return mFormat; }
    // Every sample played since it was made or cleared, in order.
    const std::string& heard() const { return mHeard; }
    void clearHeard() { mHeard.clear(); }
    std::size_t queuedBytes() const;

private:
    void tick();
    void schedule();
    struct Queued {
        std::string pcm;
        std::size_t offset = 0;
        std::function<void()> played;
    };
    AudioFormat mFormat;
    std::deque<Queued> mQueue;
    std::string mHeard;
    bool mPaused = false;
    RunLoop::Id mTimer = 0;
};

}  // namespace platform
