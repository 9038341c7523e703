/*
 * Passes one yes-or-no choice from the answering thread to the worker blocked in waitForAnswer. A
 * single mutex orders arming, answering and closing, so the first answer or the close settles the
 * outcome. Arming must come before the wait and does not reset an earlier outcome.
 */
#include "peer/processor/TpServerMonitorSession.h"

void TpServerMonitorSession::arm(std::shared_ptr<TpServerRequest> request) {
    std::scoped_lock lock(mMutex);
    mRequestValue = std::move(request);
    mNeedRunLoopValue = true;
}

bool TpServerMonitorSession::responseWithChooise(bool accept) {
    {
        std::scoped_lock lock(mMutex);
        if (!mRequestValue) {
            mNeedRunLoopValue = false;
            return false;
        }
        // A second answer leaves the first choice untouched.
        if (mTaken || mClosed) {
            return false;
        }
        mTaken = true;
        // The choice first: the worker reads it once it sees the flag clear.
        mChooiseValue = accept;
        mNeedRunLoopValue = false;
    }
    mAnswered.notify_all();
    return true;
}

bool TpServerMonitorSession::waitForAnswer(std::chrono::milliseconds bound) {
    std::unique_lock lock(mMutex);
    // The predicate is tested before sleeping, so an answer given earlier returns at once; a close
    // without an answer ends the wait early with false.
    return mAnswered.wait_for(lock, bound, [&] { return mTaken || mClosed; }) && mTaken;
}

bool TpServerMonitorSession::close() {
    bool taken = false;
    {
        std::scoped_lock lock(mMutex);
        mClosed = true;
        mNeedRunLoopValue = false;
        // Read under the lock that sets mClosed, so a racing answer is either counted here or
        // turned away.
        taken = mTaken;
    }
    mAnswered.notify_all();
    return taken;
}

std::shared_ptr<TpServerRequest> TpServerMonitorSession::mRequest() const {
    std::scoped_lock lock(mMutex);
    return mRequestValue;
}

std::shared_ptr<TpToken> TpServerMonitorSession::mToken() const {
    std::scoped_lock lock(mMutex);
    return mTokenValue;
}

void TpServerMonitorSession::setMToken(std::shared_ptr<TpToken> token) {
    std::scoped_lock lock(mMutex);
    mTokenValue = std::move(token);
}

std::shared_ptr<TpDevice> TpServerMonitorSession::mDevice() const {
    std::scoped_lock lock(mMutex);
    return mDeviceValue;
}

void TpServerMonitorSession::setMDevice(std::shared_ptr<TpDevice> device) {
    std::scoped_lock lock(mMutex);
    mDeviceValue = std::move(device);
}
