/*
 * Feeds queued 16-bit samples to a QAudioSink and tells the owner of each buffer when the device
 * has played past its end. A repeating timer on the main loop, and each enqueue, run pump, which
 * moves bytes from mQueue to the device and finished buffers to mPending. Both the bytes written
 * and the sink's processed time count from the sink's last start, which makes them comparable.
 * With no output device, a scripted speaker takes the calls instead.
 */
#include "ui/kit/QtSpeaker.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <chrono>

#include "platform/Log.h"

namespace kit {

namespace {

constexpr auto kQtSpeakerPumpInterval = std::chrono::milliseconds(20);

}  // namespace

QtSpeaker::QtSpeaker() : mLoop(platform::RunLoop::mainShared()) {}

// The timer is cancelled first, so no tick can reach a speaker that is going.
QtSpeaker::~QtSpeaker() {
    mLoop->cancelOwner(this);
    if (mSink) {
        mSink->stop();
    }
}

bool QtSpeaker::outputPresent() {
    return !QMediaDevices::defaultAudioOutput().isNull();
}

bool QtSpeaker::open(const platform::AudioFormat& format) {
    // The output is chosen anew at each open, so a device that has appeared since replaces the
    // scripted speaker.
    mFallback.reset();
    reset();
    if (mSink) {
        mSink->stop();
        mSink.reset();
        mDevice = nullptr;
    }
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        platform::logf("speaker: no sound output, the scripted speaker plays");
        mFallback = std::make_unique<platform::ScriptedSpeaker>();
        // Looks up onHeard at each call, so one set after opening is still used.
        mFallback->onHeard = [this](std::string_view pcm) {
            if (onHeard) {
                onHeard(pcm);
            }
        };
        return mFallback->open(format);
    }
    QAudioFormat wanted;
    wanted.setSampleRate(format.sampleRate);
    wanted.setChannelCount(format.channels);
    wanted.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(wanted)) {
        platform::logf("speaker: %d Hz, %d channel(s) not supported", format.sampleRate,
                       format.channels);
        return false;
    }
    mSink = std::make_unique<QAudioSink>(device, wanted);
    mSink->setVolume(mVolume);
    mDevice = mSink->start();
    if (!mDevice) {
        mSink.reset();
        return false;
    }
    mFormat = format;
    mWritten = 0;
    mPaused = false;
    mTimer = mLoop->addTimer(
        kQtSpeakerPumpInterval, true, [this] { pump(); }, this);
    return true;
}

// Pumps at once rather than waiting up to 20 ms for the next tick. While paused, the buffer just
// waits in the queue.
void QtSpeaker::enqueue(std::string pcm, std::function<void()> played) {
    if (mFallback) {
        mFallback->enqueue(std::move(pcm), std::move(played));
        return;
    }
    mQueue.push_back(Queued{std::move(pcm), 0, std::move(played)});
    pump();
}

void QtSpeaker::pause() {
    mPaused = true;
    if (mFallback) {
        mFallback->pause();
    }
    if (mSink) {
        mSink->suspend();
    }
}

void QtSpeaker::resume() {
    mPaused = false;
    if (mFallback) {
        mFallback->resume();
    }
    if (mSink) {
        mSink->resume();
    }
}

// Dropped buffers go without their played callbacks being called. The byte count returns to zero
// because the restarted sink counts its time from zero too.
void QtSpeaker::reset() {
    if (mFallback) {
        mFallback->reset();
    }
    mQueue.clear();
    mPending.clear();
    if (mSink) {
        // What the device still holds plays out; nothing queued follows it.
        mSink->reset();
        mDevice = mSink->start();
        mWritten = 0;
    }
}

void QtSpeaker::pump() {
    if (!mSink || !mDevice || mPaused) {
        return;
    }
    // Clamped before the cast, since a negative count would become a huge unsigned one.
    auto room = static_cast<std::size_t>(std::max<qsizetype>(0, mSink->bytesFree()));
    std::string stretch;
    while (room > 0 && !mQueue.empty()) {
        auto& front = mQueue.front();
        // A buffer may go in parts: with 1000 bytes free, one of 1500 sends 1000, keeps its offset
        // there and sends the other 500 on a later pump.
        std::size_t n = std::min(room, front.pcm.size() - front.offset);
        qint64 wrote = mDevice->write(front.pcm.data() + front.offset, static_cast<qint64>(n));
        if (wrote <= 0) {
            break;
        }
        stretch.append(front.pcm, front.offset, static_cast<std::size_t>(wrote));
        front.offset += static_cast<std::size_t>(wrote);
        mWritten += static_cast<std::uint64_t>(wrote);
        room -= static_cast<std::size_t>(wrote);
        if (front.offset >= front.pcm.size()) {
            // The running total marks where this buffer ends in the stream, so ends in mPending
            // rise from front to back.
            mPending.push_back(Pending{mWritten, std::move(front.played)});
            mQueue.pop_front();
        }
    }
    if (onHeard && !stretch.empty()) {
        onHeard(stretch);
    }
    // Time turned into bytes: 500000 microseconds at 176400 bytes a second is 88200, so buffers
    // ending at or before 88200 are done.
    auto played = static_cast<std::uint64_t>(mSink->processedUSecs()) *
                  static_cast<std::uint64_t>(mFormat.bytesPerSecond()) / 1000000u;
    // A device that stopped for good (an underrun ends the queue) has played
    // everything it was given.
    if (mSink->state() == QAudio::IdleState) {
        played = mWritten;
    }
    // Callbacks are gathered first and run after the loop, because one may enqueue or reset and so
    // change mPending.
    std::vector<std::function<void()>> finished;
    while (!mPending.empty() && mPending.front().end <= played) {
        if (mPending.front().played) {
            finished.push_back(std::move(mPending.front().played));
        }
        mPending.pop_front();
    }
    for (auto& done : finished) {
        done();
    }
}

}  // namespace kit
