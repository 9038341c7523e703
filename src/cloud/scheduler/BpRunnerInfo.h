#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cloud/scheduler/BpRunnerStatus.h"

// The record of a runner: its status and task id. Transfer progress records
// derive from it. The record's lock is the runner's own lock: start, stop,
// pause and resume hold it while they run or cancel the future and report
// the change.
class BpRunnerInfo {
public:
    virtual ~BpRunnerInfo() = default;

    std::atomic<std::uint32_t> mStatus{BpRunnerStatusWaiting};
    std::atomic<std::uint32_t> mId{0};  // 0 until the runner is queued

    std::recursive_mutex& lock() const { return mLock; }

private:
    mutable std::recursive_mutex mLock;
};
