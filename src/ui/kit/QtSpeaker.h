#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/RunLoop.h"
#include "platform/Speaker.h"

class QAudioSink;
class QIODevice;

namespace kit {

// The default sound output, through Qt Multimedia: queued samples are
// written as the device takes them, and a buffer counts as heard once the
// device has played past its end. Opened where there is no sound output,
// it plays through a scripted speaker instead.
class QtSpeaker : public platform::Speaker {
public:
    QtSpeaker();
    ~QtSpeaker() override;
    bool open(const platform::AudioFormat& format) override;
    void enqueue(std::string pcm, std::function<void()> played) override;
    void pause() override;
    void resume() override;
    void reset() override;
    bool isPaused() const override { return mPaused; }

    // Whether the machine has a sound output at all.
    static bool outputPresent();

    // The scripted speaker it plays through while there is no output.
    platform::ScriptedSpeaker* fallback() const { return mFallback.get(); }

private:
    void pump();
    std::unique_ptr<platform::ScriptedSpeaker> mFallback;
    struct Queued {
        std::string pcm;
        std::size_t offset = 0;
        std::function<void()> played;
    };
    struct Pending {
        std::uint64_t end = 0;  // bytes written when the buffer's last one was
        std::function<void()> played;
    };
    platform::AudioFormat mFormat;
    std::unique_ptr<QAudioSink> mSink;
    QIODevice* mDevice = nullptr;
    std::deque<Queued> mQueue;
    std::deque<Pending> mPending;
    std::uint64_t mWritten = 0;
    bool mPaused = false;
    // The loop its pump runs on, kept: the speaker is installed for the
    // process and may go after the main loop's own holder at exit.
    std::shared_ptr<platform::RunLoop> mLoop;
    platform::RunLoop::Id mTimer = 0;
};

}  // namespace kit
