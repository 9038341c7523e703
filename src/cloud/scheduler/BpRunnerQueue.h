#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/scheduler/IBpRunner.h"

// The runners of one manager in order of arrival; the queue owns them.
// Every operation holds the queue's lock, the innermost of the scheduler's
// locks (manager, then runner record, then queue).
class BpRunnerQueue {
public:
    BpRunnerQueue();

    void enQueue(std::shared_ptr<IBpRunner> runner);
    // Removes every occurrence of the runner.
    void deQueue(const IBpRunner* runner);
    // The runners in queue order. A copy: the walks that use it start and
    // stop runners, which may change the queue under them.
    std::vector<std::shared_ptr<IBpRunner>> getEnumerator() const;
    std::size_t count() const;
    // The runner at the index, or none past the end.
    std::shared_ptr<IBpRunner> objectAtIndex(std::size_t index) const;

private:
    mutable std::recursive_mutex mMutex;
    std::vector<std::shared_ptr<IBpRunner>> mBpRunnerQueue;
};
