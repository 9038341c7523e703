/*
 * Drives one task through its states by pairing a status, kept in a BpRunnerInfo, with the future
 * that does the work. start(), stop(), pause() and resume() take the info's lock, run or cancel
 * the future and report through setRunnerStatus(), which tells the listener of real changes. A
 * separate fields mutex covers the pointers to info, future and listener, and is held just long
 * enough to copy or replace one.
 */
#include "cloud/scheduler/BpRunner.h"

BpRunner::BpRunner() : mRunnerInfo(std::make_shared<BpRunnerInfo>()) {}

// The status is set before the future runs: a future that ends at once
// (a request refused before it leaves) then reports its end after Running,
// instead of being overwritten by it and holding a place for ever.

bool BpRunner::start() {
    // Declared first so that it is released last, after the lock and the info. It is null, without
    // an exception, when no shared_ptr owns the runner.
    auto keep = weak_from_this().lock();  // the manager may drop us inside
    // The local pointer keeps the locked mutex alive even if setRunnerInfo() replaces the info
    // meanwhile.
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    // Only a waiting runner starts: a second call, or one after stop(), returns false and does not
    // run the future again.
    if (info->mStatus != BpRunnerStatusWaiting) {
        return false;
    }
    setRunnerStatus(BpRunnerStatusRunning);
    if (auto future = getFuture()) {
        future->run();
    }
    return true;
}

bool BpRunner::stop() {
    auto keep = weak_from_this().lock();
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    // Cancelled before the status changes, so a listener told of Stopped finds the future already
    // cancelled. Without a future the status changes all the same.
    if (auto future = getFuture()) {
        future->cancel();
    }
    setRunnerStatus(BpRunnerStatusStopped);
    return true;
}

bool BpRunner::pause() {
    auto keep = weak_from_this().lock();
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    if (auto future = getFuture()) {
        future->cancel();
    }
    setRunnerStatus(BpRunnerStatusPaused);
    return true;
}

// Unlike start(), it does not look at the earlier status: the future is run whatever that was.
bool BpRunner::resume() {
    auto keep = weak_from_this().lock();
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    setRunnerStatus(BpRunnerStatusRunning);
    if (auto future = getFuture()) {
        future->run();
    }
    return true;
}

std::shared_ptr<BpRunnerInfo> BpRunner::getRunnerInfo() const {
    std::scoped_lock lock(mFieldsMutex);
    return mRunnerInfo;
}

std::uint32_t BpRunner::getRunnerId() const {
    return getRunnerInfo()->mId;
}

void BpRunner::setRunnerId(std::uint32_t id) {
    getRunnerInfo()->mId = id;
}

std::uint32_t BpRunner::getRunnerStatus() const {
    return getRunnerInfo()->mStatus;
}

void BpRunner::setRunnerStatus(std::uint32_t status) {
    auto keep = weak_from_this().lock();
    // The old value is taken in the same step as the new one is stored, so when two threads set
    // the same status only one of them sees a change and reports it.
    std::uint32_t original = getRunnerInfo()->mStatus.exchange(status);
    if (original == status) {
        return;
    }
    std::shared_ptr<IBpRunnerStatusChangedListener> listener;
    {
        std::scoped_lock lock(mFieldsMutex);
        // The listener is held weakly: one that is gone is skipped, and a living one is kept until
        // its call returns.
        listener = mRunnerStatusChangedListener.lock();
    }
    if (listener) {
        // Called without the fields mutex, so the listener may use the getters and setters here.
        // When the change comes from start(), stop(), pause() or resume(), the info's lock is
        // still held.
        listener->onChanged(status, original, *this);
    }
}

void BpRunner::setRunnerStatusChangedListener(
    std::weak_ptr<IBpRunnerStatusChangedListener> listener) {
    std::scoped_lock lock(mFieldsMutex);
    mRunnerStatusChangedListener = std::move(listener);
}

// Returns a shared copy, so a future being run or cancelled survives its replacement by
// setFuture().
std::shared_ptr<IBpFuture> BpRunner::getFuture() const {
    std::scoped_lock lock(mFieldsMutex);
    return mFuture;
}

void BpRunner::setFuture(std::shared_ptr<IBpFuture> future) {
    std::scoped_lock lock(mFieldsMutex);
    mFuture = std::move(future);
}

void BpRunner::setRunnerInfo(std::shared_ptr<BpRunnerInfo> info) {
    // Null is ignored because the id and status accessors use the info unchecked. A new info
    // brings its own id and status, and the listener is not told of the difference.
    if (!info) {
        return;
    }
    std::scoped_lock lock(mFieldsMutex);
    mRunnerInfo = std::move(info);
}
