#include "platform/FreeMemory.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>

#include "platform/Clock.h"
#include "platform/RunLoop.h"

namespace platform {

namespace {

// A flood that never pauses still has its memory released, once this many
// delays after the first ask that is still unanswered.
constexpr int kLongestWaitInDelays = 5;

struct ReleaseState {
    std::mutex mutex;
    RunLoop::Id pending = 0;  // the release asked and not yet made
    Clock::time_point firstAsk, lastAsk;
    std::chrono::milliseconds delay{0};
    std::function<void()> replaced;  // what a release does in a test
};

ReleaseState& state() {
    // Never destroyed: a release may be asked while the process ends.
    static auto* made = new ReleaseState;
    return *made;
}

void armRelease(ReleaseState& s, RunLoop::Duration after);

void onReleaseDue() {
    ReleaseState& s = state();
    {
        std::scoped_lock lock(s.mutex);
        Clock::time_point due =
            std::min(s.lastAsk + s.delay, s.firstAsk + kLongestWaitInDelays * s.delay);
        Clock::time_point now = platform::now();
        if (now < due) {
            armRelease(s, due - now);
            return;
        }
        s.pending = 0;
    }
    releaseFreeMemory();
}

// Under the state's lock.
void armRelease(ReleaseState& s, RunLoop::Duration after) {
    s.pending = RunLoop::main().postDelayed(after, [] { onReleaseDue(); });
}

}  // namespace

void releaseFreeMemory() {
    std::function<void()> replaced;
    {
        std::scoped_lock lock(state().mutex);
        replaced = state().replaced;
    }
    if (replaced) {
        replaced();
        return;
    }
    ::malloc_trim(0);
}

void releaseFreeMemoryAfter(std::chrono::milliseconds delay) {
    ReleaseState& s = state();
    std::scoped_lock lock(s.mutex);
    s.lastAsk = platform::now();
    s.delay = delay;
    if (s.pending != 0) {
        return;
    }
    s.firstAsk = s.lastAsk;
    armRelease(s, delay);
}

void setFreeMemoryRelease(std::function<void()> release) {
    ReleaseState& s = state();
    std::scoped_lock lock(s.mutex);
    // A release asked before belongs to what came before.
    if (s.pending != 0) {
        RunLoop::main().cancel(s.pending);
        s.pending = 0;
    }
    s.replaced = std::move(release);
}

}  // namespace platform
