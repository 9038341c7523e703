#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace platform {

// The one source of time for run loops, timers and time-outs. The process
// runs on the real clock; tests install a ManualClock and advance it instead
// of sleeping.
class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic time for deadlines.
    virtual time_point now() const = 0;
    // Calendar time for dates, tokens and history rows.
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // True when time only moves by advance(): loops then wait for a wake-up
    // instead of sleeping until a deadline.
    virtual bool isManual() const { return false; }

    // The process clock (real unless a test installed another).
    static std::shared_ptr<Clock> current();
    static void install(std::shared_ptr<Clock> clock);
    static void installReal();
};

class RealClock : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::now();
    }
};

// Time that stands still until advanced. Advancing wakes every run loop so
// that timers now due fire on their own threads.
class ManualClock : public Clock {
public:
    ManualClock();
    time_point now() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    bool isManual() const override { return true; }
    void advance(duration by);

private:
    mutable std::mutex mMutex;
    time_point mNow;
    std::chrono::system_clock::time_point mWall;
};

// Shorthands for the process clock.
inline Clock::time_point now() {
    return Clock::current()->now();
}
inline std::chrono::system_clock::time_point wallNow() {
    return Clock::current()->wallNow();
}

// Installs a clock for the life of a scope and restores the real one after.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock) { Clock::install(std::move(clock)); }
    ~ScopedClock() { Clock::installReal(); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
