/*
 * Runs posted tasks in order on one worker thread, started by the first post. Callers and run()
 * share the task list and flags under mMutex: mWake calls the worker, mIdle those waiting for
 * quiet. Once mStop is set, post drops its task.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

namespace platform {

SerialQueue::SerialQueue(std::string name) : mName(std::move(name)) {}

SerialQueue::~SerialQueue() {
    {
        std::scoped_lock lock(mMutex);
        mStop = true;
        mTasks.clear();
    }
    mWake.notify_all();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::scoped_lock lock(mMutex);
        if (mStop) {
            return;
        }
        mTasks.push_back(std::move(task));
        if (!mThread.joinable()) {
            mThread = std::thread([this] { run(); });
        }
    }
    mWake.notify_one();
}

void SerialQueue::cancelPending() {
    std::scoped_lock lock(mMutex);
    mTasks.clear();
    if (!mRunning) {
        mIdle.notify_all();
    }
}

std::size_t SerialQueue::pending() const {
    std::scoped_lock lock(mMutex);
    return mTasks.size() + (mRunning ? 1 : 0);
}

void SerialQueue::waitIdle() {
    std::unique_lock lock(mMutex);
    mIdle.wait(lock, [this] { return mTasks.empty() && !mRunning; });
}

void SerialQueue::run() {
    // Linux allows thread names of at most 15 bytes plus the terminator; a longer one is refused.
    pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
    std::unique_lock lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStop || !mTasks.empty(); });
        if (mStop) {
            break;
        }
        auto task = std::move(mTasks.front());
        mTasks.pop_front();
        mRunning = true;
        // Unlocked during the task, so it may itself post without deadlock. mRunning keeps
        // waitIdle waiting meanwhile.
        lock.unlock();
        task();
        lock.lock();
        mRunning = false;
        if (mTasks.empty()) {
            mIdle.notify_all();
        }
    }
    mRunning = false;
    mIdle.notify_all();
}

}  // namespace platform
