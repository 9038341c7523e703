#pragma once

#include <chrono>
#include <functional>

#include "platform/RunLoop.h"

namespace platform {

// A timer on the main run loop, on the process clock; stops when destroyed.
// The owner may fire it, restart it or invalidate it from its own handler.
class MainTimer {
public:
    MainTimer() = default;
    ~MainTimer() { invalidate(); }
    MainTimer(const MainTimer&) = delete;
    MainTimer& operator=(const MainTimer&) = delete;

    void start(std::chrono::milliseconds interval, bool repeats, std::function<void()> fire);
    void invalidate();
    bool isValid() const { return mId != 0; }

private:
    RunLoop::Id mId = 0;
    std::function<void()> mFire;
    bool mRepeats = false;
};

}  // namespace platform
