/*
 * Keeps the process clock in one slot behind a mutex and wakes the run loops whenever the clock is
 * replaced or a manual one is moved, so that they look at their deadlines again.
 */
#include "platform/Clock.h"

#include <atomic>

#include "platform/RunLoop.h"

namespace platform {

namespace {

std::mutex gClockMutex;

std::shared_ptr<Clock>& clockSlot() {
    static std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

}  // namespace

// The caller gets shared ownership, so the clock outlives an install() made while it is being
// read.
std::shared_ptr<Clock> Clock::current() {
    std::scoped_lock lock(gClockMutex);
    return clockSlot();
}

void Clock::install(std::shared_ptr<Clock> clock) {
    {
        std::scoped_lock lock(gClockMutex);
        // A null clock puts the real one back, so current() has one to return.
        clockSlot() = clock ? std::move(clock) : std::make_shared<RealClock>();
    }
    // Woken after the lock is released, so that a loop can read the new clock at once.
    RunLoop::wakeAll();
}

void Clock::installReal() {
    install(std::make_shared<RealClock>());
}

ManualClock::ManualClock()
    // A fixed, recognisable start so that tests read the same dates on every run.
    : mNow(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      mWall(std::chrono::system_clock::from_time_t(1767225600)) {}  // 2026-01-01 00:00 UTC

Clock::time_point ManualClock::now() const {
    std::scoped_lock lock(mMutex);
    return mNow;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
    std::scoped_lock lock(mMutex);
    return mWall;
}

void ManualClock::advance(duration by) {
    {
        std::scoped_lock lock(mMutex);
        mNow += by;
        // Both times move under one lock and by the same step, cast to the wall clock's own unit.
        mWall += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }
    RunLoop::wakeAll();
}

}  // namespace platform
