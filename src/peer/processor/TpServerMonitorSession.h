#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "peer/processor/ITpServerMonitor.h"

class TpDevice;
class TpServerRequest;
class TpToken;

// One incoming offer waiting for the local user's answer. The server worker
// that carries the offer arms it and waits; the monitor answers it once,
// from any thread. An offer that is closed (answered and replied to, or
// given up) takes no further answer.
class TpServerMonitorSession : public ITpServerMonitorSession {
public:
    TpServerMonitorSession() = default;
    TpServerMonitorSession(const TpServerMonitorSession&) = delete;
    TpServerMonitorSession& operator=(const TpServerMonitorSession&) = delete;

    // Records the offer's request: from now on an answer is taken.
    void arm(std::shared_ptr<TpServerRequest> request);
    // False when the offer is not armed or takes no answer any more; the
    // choice is visible before the waiting worker is let go.
    bool responseWithChooise(bool accept) override;
    // Waits for the answer at most the bound; true when one came.
    bool waitForAnswer(std::chrono::milliseconds bound);
    // No answer is taken after this; true when one was taken before.
    bool close();

    bool mNeedRunLoop() const { return mNeedRunLoopValue.load(); }
    bool mChooise() const { return mChooiseValue.load(); }
    std::shared_ptr<TpServerRequest> mRequest() const;
    std::shared_ptr<TpToken> mToken() const;
    void setMToken(std::shared_ptr<TpToken> token);
    std::shared_ptr<TpDevice> mDevice() const;
    void setMDevice(std::shared_ptr<TpDevice> device);

private:
    mutable std::mutex mMutex;
    std::condition_variable mAnswered;
    std::shared_ptr<TpServerRequest> mRequestValue;
    std::shared_ptr<TpToken> mTokenValue;
    std::shared_ptr<TpDevice> mDeviceValue;
    bool mTaken = false;   // under mMutex: an answer was taken
    bool mClosed = false;  // under mMutex
    std::atomic<bool> mNeedRunLoopValue{false};
    std::atomic<bool> mChooiseValue{false};
};
