#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// Work run one task at a time, in order, on a thread of its own. The
// thread starts with the first task; destruction drops the tasks that have
// not started and waits for the running one.
class SerialQueue {
public:
    explicit SerialQueue(std::string name = "serial");
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);
    // Drops the tasks that have not started yet.
    void cancelPending();
    // Tasks queued or running.
    std::size_t pending() const;
    // Waits until nothing is queued or running.
    void waitIdle();

private:
    void run();

    std::string mName;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::deque<std::function<void()>> mTasks;
    bool mRunning = false;
    bool mStop = false;
    std::thread mThread;
};

}  // namespace platform
