#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/RunLoop.h"

namespace testing_support {

// A run loop on a thread of its own, running until the object goes.
class LoopThread {
public:
    LoopThread() {
        mThread = std::thread([this] {
            mLoop = platform::RunLoop::currentShared();
            mId = static_cast<pid_t>(::syscall(SYS_gettid));
            mReady = true;
            mLoop->run();
        });
        while (!mReady) {
            std::this_thread::yield();
        }
    }
    ~LoopThread() {
        mLoop->stop();
        mThread.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    platform::RunLoop& loop() { return *mLoop; }
    // The kernel id of the loop's thread.
    pid_t id() const { return mId; }

private:
    std::thread mThread;
    std::shared_ptr<platform::RunLoop> mLoop;
    pid_t mId = 0;
    std::atomic<bool> mReady{false};
};

}  // namespace testing_support
