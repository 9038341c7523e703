#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A recursive lock whose waits have a bound: the holding thread may take it
// again at once, another thread waits at most the given time.
class BoundedRecursiveLock {
public:
    bool tryLockFor(std::chrono::milliseconds bound) {
        std::unique_lock lock(mMutex);
        auto me = std::this_thread::get_id();
        if (mDepth > 0 && mOwner == me) {
            ++mDepth;
            return true;
        }
        if (!mFree.wait_for(lock, bound, [&] { return mDepth == 0; })) {
            return false;
        }
        mOwner = me;
        mDepth = 1;
        return true;
    }

    void unlock() {
        {
            std::scoped_lock lock(mMutex);
            if (--mDepth > 0) {
                return;
            }
            mOwner = {};
        }
        mFree.notify_one();
    }

private:
    std::mutex mMutex;
    std::condition_variable mFree;
    std::thread::id mOwner;
    int mDepth = 0;
};
