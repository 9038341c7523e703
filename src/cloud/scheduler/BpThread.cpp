#include "cloud/scheduler/BpThread.h"

#include <future>

BpThread& BpThread::instance() {
    static BpThread& worker = []() -> BpThread& {
        // The process clock and the registry of loops, which the worker's
        // loop uses until it ends, are made first so that they are destroyed
        // after the worker has been joined at exit.
        platform::Clock::current();
        platform::RunLoop::wakeAll();
        static BpThread thread;
        thread.start();
        return thread;
    }();
    return worker;
}

BpThread::BpThread() = default;

BpThread::~BpThread() {
    cancel();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void BpThread::start() {
    if (mThread.joinable()) {
        return;
    }
    mShouldLoopRun = true;
    std::promise<std::shared_ptr<platform::RunLoop>> ready;
    auto loop = ready.get_future();
    mThread = std::thread([this, &ready] {
        ready.set_value(platform::RunLoop::currentShared());
        main();
    });
    mLoop = loop.get();
}

void BpThread::cancel() {
    mShouldLoopRun = false;
    if (mLoop) {
        mLoop->stop();
    }
}

std::shared_ptr<platform::RunLoop> BpThread::loop() const {
    return mLoop;
}

void BpThread::post(platform::RunLoop::Task task) const {
    if (mLoop) {
        mLoop->post(std::move(task));
    }
}

void BpThread::main() {
    auto loop = platform::RunLoop::currentShared();
    // run() sleeps in the loop until work or stop() arrives, so the worker
    // does not spin while it has nothing to do.
    while (mShouldLoopRun) {
        loop->run();
    }
}
