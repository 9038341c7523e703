/*
 * Holds at most one run loop timer, since a start cancels the one before.
 */
#include "platform/MainTimer.h"

namespace platform {

void MainTimer::start(std::chrono::milliseconds interval, bool repeats,
                      std::function<void()> fire) {
    invalidate();
    mFire = std::move(fire);
    mRepeats = repeats;
    mId = RunLoop::main().addTimer(interval, repeats, [this] {
        if (!mRepeats) {
            mId = 0;
        }
        // Called through a copy, since the handler may call start, which replaces mFire.
        auto fire = mFire;
        if (fire) {
            fire();
        }
    });
}

void MainTimer::invalidate() {
    if (mId != 0) {
        RunLoop::main().cancel(mId);
        mId = 0;
    }
}

}  // namespace platform
