#include "cloud/scheduler/BpRunnerManager.h"

#include "cloud/scheduler/BpRunnerInfo.h"

namespace {
constexpr std::size_t kInfoListCapacity = 20;
}

std::uint32_t BpRunnerManager::nextRunnerId() {
    // 0 means "not queued" and all ones means "refused" to the callers that
    // keep task ids, so neither is ever given, also after the counter wraps.
    std::uint32_t id = mRunnerId + 1;
    while (id == 0 || id == BpRefusedTaskId) {
        ++id;
    }
    mRunnerId = id;
    return id;
}

std::uint32_t BpRunnerManager::startRunner(std::shared_ptr<IBpRunner> runner) {
    if (!runner) {
        return 0;
    }
    std::uint32_t id;
    {
        std::scoped_lock lock(mMutex);
        id = nextRunnerId();
        runner->setRunnerId(id);
        runner->setRunnerStatusChangedListener(weak_from_this());
        mRunnerQueue.enQueue(runner);
        runRunnerIfNeccessary();
    }
    return id;
}

std::shared_ptr<IBpRunner> BpRunnerManager::findRunner(std::uint32_t taskId) const {
    for (const auto& runner : mRunnerQueue.getEnumerator()) {
        if (runner->getRunnerId() == taskId) {
            return runner;
        }
    }
    return nullptr;
}

void BpRunnerManager::stopRunner(std::uint32_t taskId) {
    std::scoped_lock lock(mMutex);
    if (auto runner = findRunner(taskId)) {
        runner->stop();
    }
    runRunnerIfNeccessary();
}

void BpRunnerManager::pauseRunner(std::uint32_t taskId) {
    std::scoped_lock lock(mMutex);
    if (auto runner = findRunner(taskId)) {
        runner->pause();
    }
    runRunnerIfNeccessary();
}

void BpRunnerManager::resumeRunner(std::uint32_t taskId) {
    std::scoped_lock lock(mMutex);
    if (auto runner = findRunner(taskId)) {
        runner->resume();
    }
    runRunnerIfNeccessary();
}

void BpRunnerManager::removeRunner(std::uint32_t taskId) {
    std::scoped_lock lock(mMutex);
    if (auto runner = findRunner(taskId)) {
        mRunnerQueue.deQueue(runner.get());
    }
}

void BpRunnerManager::pauseAllRunner() {
    std::scoped_lock lock(mMutex);
    for (const auto& runner : mRunnerQueue.getEnumerator()) {
        runner->pause();
    }
}

void BpRunnerManager::resumeAllRunner() {
    // Held although the walk needs no lock: resume reports back into the
    // manager while it holds the runner's record, and the manager's lock
    // must come first.
    std::scoped_lock lock(mMutex);
    for (const auto& runner : mRunnerQueue.getEnumerator()) {
        runner->resume();
        runRunnerIfNeccessary();
    }
}

void BpRunnerManager::stopAllRunner() {
    std::scoped_lock lock(mMutex);
    // No runner is started while the others are being stopped: each stop
    // frees a place, and the walk would otherwise start the next waiting
    // runner's request only to cancel it a moment later. Each runner is
    // stopped once, so a manager that keeps stopped runners ends too.
    mIsStoppingAll = true;
    for (const auto& runner : mRunnerQueue.getEnumerator()) {
        runner->stop();
    }
    mIsStoppingAll = false;
    runRunnerIfNeccessary();
}

std::optional<std::vector<std::shared_ptr<BpRunnerInfo>>>
BpRunnerManager::getRunnerInfoListWithType(std::uint32_t statusMask) const {
    std::vector<std::shared_ptr<BpRunnerInfo>> list;
    list.reserve(kInfoListCapacity);
    for (const auto& runner : mRunnerQueue.getEnumerator()) {
        if ((runner->getRunnerStatus() & statusMask) != 0) {
            list.push_back(runner->getRunnerInfo());
        }
    }
    if (list.empty()) {
        return std::nullopt;
    }
    return list;
}

std::shared_ptr<BpRunnerInfo> BpRunnerManager::getRunnerInfo(std::uint32_t taskId) const {
    auto runner = findRunner(taskId);
    return runner ? runner->getRunnerInfo() : nullptr;
}

std::shared_ptr<IBpRunner> BpRunnerManager::getRunnerByRunnerId(std::uint32_t taskId) const {
    return findRunner(taskId);
}

void BpRunnerManager::runRunnerIfNeccessary() {
    std::scoped_lock lock(mMutex);
    if (mIsStoppingAll) {
        return;
    }
    for (const auto& runner : mRunnerQueue.getEnumerator()) {
        if (runner->getRunnerStatus() != BpRunnerStatusWaiting) {
            continue;
        }
        if (mCurrentRunningRunnerCount < mMaxConcurrentRunnerCount) {
            // Its move to Running is counted by onChanged() before start returns.
            runner->start();
        }
    }
}

void BpRunnerManager::onChanged(std::uint32_t status, std::uint32_t originalStatus,
                                IBpRunner& runner) {
    std::scoped_lock lock(mMutex);
    // Counted by the transition itself, so that a runner brought back by
    // resume is counted like one the walk started, and one that leaves
    // Running for Paused or Verifying frees its place at once.
    if (status == BpRunnerStatusRunning && originalStatus != BpRunnerStatusRunning) {
        ++mCurrentRunningRunnerCount;
    } else if (originalStatus == BpRunnerStatusRunning && status != BpRunnerStatusRunning) {
        --mCurrentRunningRunnerCount;
    }
    if ((status == BpRunnerStatusStopped && mIsCancelRemoved) ||
        (status == BpRunnerStatusSucceeded && mIsSuccessRemoved) ||
        (status == BpRunnerStatusFailed && mIsFailedRemoved)) {
        mRunnerQueue.deQueue(&runner);
    }
    runRunnerIfNeccessary();
}
