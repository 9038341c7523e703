/*
 * Plays queued PCM against the main loop's clock. Queueing or resuming starts a repeating timer,
 * and each tick takes as many bytes as the interval is worth, adds them to what was heard, shows
 * them to the listener and then runs the completions of the buffers it used up. The mutex guards
 * only the process's speaker pointer, not a speaker's queue.
 */
#include "platform/Speaker.h"

#include <mutex>

#include "platform/Settings.h"

namespace platform {

namespace {

std::mutex gSpeakerMutex;
std::shared_ptr<Speaker> gSpeaker;

}  // namespace

std::shared_ptr<Speaker> Speaker::shared() {
    std::scoped_lock lock(gSpeakerMutex);
    // Holds on first use, and again after a null speaker was installed.
    if (!gSpeaker) {
        gSpeaker = std::make_shared<ScriptedSpeaker>();
    }
    return gSpeaker;
}

void Speaker::install(std::shared_ptr<Speaker> speaker) {
    std::scoped_lock lock(gSpeakerMutex);
    gSpeaker = std::move(speaker);
}

ScriptedSpeaker::ScriptedSpeaker() = default;

ScriptedSpeaker::~ScriptedSpeaker() {
    // The timer's callback holds a bare this, so it must not outlive the object.
    RunLoop::main().cancelOwner(this);
}

bool ScriptedSpeaker::open(const AudioFormat& format) {
    if (format.sampleRate < 1 || format.channels < 1) {
        return false;
    }
    // Bytes queued under the old format would be timed and cut by the new one's frame size.
    reset();
    mFormat = format;
    mPaused = false;
    return true;
}

void ScriptedSpeaker::enqueue(std::string pcm, std::function<void()> played) {
    mQueue.push_back(Queued{std::move(pcm), 0, std::move(played)});
    schedule();
}

void ScriptedSpeaker::pause() {
    // The front buffer keeps its offset, so resuming goes on in the middle of it.
    mPaused = true;
    RunLoop::main().cancelOwner(this);
    mTimer = 0;
}

void ScriptedSpeaker::resume() {
    mPaused = false;
    schedule();
}

void ScriptedSpeaker::reset() {
    mQueue.clear();
    RunLoop::main().cancelOwner(this);
    mTimer = 0;
}

std::size_t ScriptedSpeaker::queuedBytes() const {
    std::size_t total = 0;
    for (const auto& q : mQueue) {
        total += q.pcm.size() - q.offset;
    }
    return total;
}

void ScriptedSpeaker::schedule() {
    // A nonzero mTimer means a timer is running; this keeps it to one however many buffers are
    // queued.
    if (mTimer != 0 || mPaused || mQueue.empty()) {
        return;
    }
    auto interval = ms(std::max(1, settings()->audio.speakerTickMs));
    mTimer = RunLoop::main().addTimer(
        interval, true, [this] { tick(); }, this);
}

void ScriptedSpeaker::tick() {
    auto interval = std::max(1, settings()->audio.speakerTickMs);
    std::size_t frame = std::size_t(mFormat.channels) * 2;
    // At 88200 bytes a second, mono, a 25 ms tick gives 2205 bytes, cut to 2204 so that no frame
    // is split.
    std::size_t budget =
        std::size_t(std::int64_t(mFormat.bytesPerSecond()) * interval / 1000) / frame * frame;
    // A budget of zero would leave the queue undrained for good, so a tick is worth at least one
    // frame.
    budget = std::max(budget, frame);
    std::string stretch;
    std::vector<std::function<void()>> finished;
    while (budget > 0 && !mQueue.empty()) {
        auto& front = mQueue.front();
        std::size_t n = std::min(budget, front.pcm.size() - front.offset);
        stretch.append(front.pcm, front.offset, n);
        front.offset += n;
        budget -= n;
        if (front.offset >= front.pcm.size()) {
            if (front.played) {
                finished.push_back(std::move(front.played));
            }
            mQueue.pop_front();
        }
    }
    mHeard.append(stretch);
    // Must come before the callbacks: a completion that queues a buffer gets a new timer only if
    // mTimer is already zero.
    if (mQueue.empty()) {
        RunLoop::main().cancelOwner(this);
        mTimer = 0;
    }
    if (onHeard && !stretch.empty()) {
        onHeard(stretch);
    }
    // A completion may queue the next buffer at once (and so restart the
    // timer), or drop this speaker's queue.
    for (auto& done : finished) {
        done();
    }
}

}  // namespace platform
