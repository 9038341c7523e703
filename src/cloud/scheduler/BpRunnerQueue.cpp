/*
 * Keeps runners in arrival order behind one recursive lock: additions go to the back, removal
 * matches by address, and readers get a copy or a single shared pointer, so no reference into the
 * vector leaves the lock.
 */
#include "cloud/scheduler/BpRunnerQueue.h"

#include <algorithm>

namespace {
constexpr std::size_t kInitialCapacity = 30;
}

BpRunnerQueue::BpRunnerQueue() {
    mBpRunnerQueue.reserve(kInitialCapacity);
}

void BpRunnerQueue::enQueue(std::shared_ptr<IBpRunner> runner) {
    if (!runner) {
        return;
    }
    std::scoped_lock lock(mMutex);
    mBpRunnerQueue.push_back(std::move(runner));
}

void BpRunnerQueue::deQueue(const IBpRunner* runner) {
    // Released outside the lock: a runner's end may reach back into us.
    std::vector<std::shared_ptr<IBpRunner>> removed;
    {
        std::scoped_lock lock(mMutex);
        // Stable, because the order left here is the order in which waiting runners are started:
        // taking B out of A, B, C leaves A, C. An absent runner leaves the queue unchanged.
        auto end = std::stable_partition(mBpRunnerQueue.begin(), mBpRunnerQueue.end(),
                                         [&](const auto& r) { return r.get() != runner; });
        std::move(end, mBpRunnerQueue.end(), std::back_inserter(removed));
        mBpRunnerQueue.erase(end, mBpRunnerQueue.end());
    }
}

std::vector<std::shared_ptr<IBpRunner>> BpRunnerQueue::getEnumerator() const {
    std::scoped_lock lock(mMutex);
    return mBpRunnerQueue;
}

std::size_t BpRunnerQueue::count() const {
    std::scoped_lock lock(mMutex);
    return mBpRunnerQueue.size();
}

std::shared_ptr<IBpRunner> BpRunnerQueue::objectAtIndex(std::size_t index) const {
    std::scoped_lock lock(mMutex);
    return index < mBpRunnerQueue.size() ? mBpRunnerQueue[index] : nullptr;
}
