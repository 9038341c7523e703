#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cloud/scheduler/BpRunnerQueue.h"
#include "cloud/scheduler/IBpRunnerManager.h"
#include "cloud/scheduler/IBpRunnerStatusChangedListener.h"

// The task id that a command whose arguments are refused returns (-1, all
// bits set); the managers never hand it out.
inline constexpr std::uint32_t BpRefusedTaskId = 0xFFFFFFFFu;

// Queues runners, gives them task ids, starts waiting runners in queue order
// while fewer than the limit are running, and drops runners that end in a
// status whose removal flag is set. Each kind of work has its own manager;
// subclasses set the limit and the flags in their constructors.
//
// Made with std::make_shared: the manager listens to its runners through a
// weak reference to itself.
//
// Locks, always in this order when nested: the manager, then a runner's
// record (its start, stop, pause and resume), then the queue. All three are
// recursive, because a status change made inside a runner operation that
// the manager called comes back into the manager on the same thread.
class BpRunnerManager : public IBpRunnerManager,
                        public IBpRunnerStatusChangedListener,
                        public std::enable_shared_from_this<BpRunnerManager> {
public:
    BpRunnerManager() = default;

    std::uint32_t startRunner(std::shared_ptr<IBpRunner> runner) override;
    void stopRunner(std::uint32_t taskId) override;
    void pauseRunner(std::uint32_t taskId) override;
    void resumeRunner(std::uint32_t taskId) override;
    void pauseAllRunner() override;
    void resumeAllRunner() override;
    void stopAllRunner() override;
    std::optional<std::vector<std::shared_ptr<BpRunnerInfo>>> getRunnerInfoListWithType(
        std::uint32_t statusMask) const override;
    std::shared_ptr<BpRunnerInfo> getRunnerInfo(std::uint32_t taskId) const override;

    // Takes the runner out of the queue without scheduling.
    void removeRunner(std::uint32_t taskId);
    std::shared_ptr<IBpRunner> getRunnerByRunnerId(std::uint32_t taskId) const;
    std::size_t queuedRunnerCount() const { return mRunnerQueue.count(); }

    void onChanged(std::uint32_t status, std::uint32_t originalStatus, IBpRunner& runner) override;

    std::atomic<std::int32_t> mMaxConcurrentRunnerCount{3};
    // Always the number of this manager's runners that are Running.
    std::atomic<std::int32_t> mCurrentRunningRunnerCount{0};
    std::atomic<std::uint32_t> mRunnerId{0};  // the last task id given
    std::atomic<bool> mIsSuccessRemoved{true};
    std::atomic<bool> mIsFailedRemoved{true};
    std::atomic<bool> mIsCancelRemoved{true};

protected:
    // Starts waiting runners in queue order while a place is free.
    void runRunnerIfNeccessary();

private:
    std::uint32_t nextRunnerId();
    std::shared_ptr<IBpRunner> findRunner(std::uint32_t taskId) const;

    mutable std::recursive_mutex mMutex;
    BpRunnerQueue mRunnerQueue;
    bool mIsStoppingAll = false;  // under mMutex
};
