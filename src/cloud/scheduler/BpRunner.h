#pragma once

#include <memory>
#include <mutex>

#include "cloud/scheduler/BpRunnerInfo.h"
#include "cloud/scheduler/IBpFuture.h"
#include "cloud/scheduler/IBpRunner.h"
#include "cloud/scheduler/IBpRunnerStatusChangedListener.h"

// The base of every runner: a record, one future and the listener of its
// status changes (its manager). start, stop, pause and resume hold the
// record's lock and report the change to the listener inside it, so a
// manager that calls them sees the change before they return.
//
// The listener is not owned: it is the manager whose queue owns this
// runner, and owning it back would keep both alive for ever.
class BpRunner : public IBpRunner, public std::enable_shared_from_this<BpRunner> {
public:
    BpRunner();

    // From Waiting only; false (and nothing changed) in any other status.
    bool start() override;
    bool stop() override;
    bool pause() override;
    // Runs the future again from its beginning, whatever the status.
    bool resume() override;

    std::shared_ptr<BpRunnerInfo> getRunnerInfo() const override;
    std::uint32_t getRunnerId() const override;
    void setRunnerId(std::uint32_t id) override;
    std::uint32_t getRunnerStatus() const override;
    // Reports a real change (not a repeat of the status) to the listener, on
    // the calling thread.
    void setRunnerStatus(std::uint32_t status) override;
    void setRunnerStatusChangedListener(
        std::weak_ptr<IBpRunnerStatusChangedListener> listener) override;

    std::shared_ptr<IBpFuture> getFuture() const;
    void setFuture(std::shared_ptr<IBpFuture> future);

protected:
    // A subclass that keeps a record of its own puts it in place here, in its
    // constructor.
    void setRunnerInfo(std::shared_ptr<BpRunnerInfo> info);

private:
    mutable std::mutex mFieldsMutex;  // the three pointers below; never held across calls
    std::shared_ptr<BpRunnerInfo> mRunnerInfo;
    std::weak_ptr<IBpRunnerStatusChangedListener> mRunnerStatusChangedListener;
    std::shared_ptr<IBpFuture> mFuture;
};
