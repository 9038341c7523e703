#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "platform/RunLoop.h"

// The cloud client's one worker thread: uploads, downloads, thumbnail
// fetches and cache jobs run on its run loop, one at a time in the order
// they were posted. It sleeps in its loop while it has no work. Other
// layers are handed its loop (loop()) and post to it without knowing this
// class.
class BpThread {
public:
    // The one worker thread, made and started on first use (from any thread).
    static BpThread& instance();

    BpThread();
    ~BpThread();  // cancels and joins
    BpThread(const BpThread&) = delete;
    BpThread& operator=(const BpThread&) = delete;

    // Starts the thread; returns once its loop exists. No effect when it runs.
    void start();
    // Lets the loop end; nothing in the system cancels the worker.
    void cancel();
    bool isCancelled() const { return !mShouldLoopRun; }

    // The worker's run loop; none before start().
    std::shared_ptr<platform::RunLoop> loop() const;
    // Runs the task on the worker thread, after the tasks posted before it.
    void post(platform::RunLoop::Task task) const;

private:
    void main();

    std::atomic<bool> mShouldLoopRun{false};
    std::shared_ptr<platform::RunLoop> mLoop;  // set once by start()
    std::thread mThread;
};
