#pragma once

#include <cstdint>
#include <memory>

class BpRunnerInfo;
class IBpRunnerStatusChangedListener;

// One piece of cloud work: a command, an upload, a download or a thumbnail
// fetch, with a status and a task id.
class IBpRunner {
public:
    virtual ~IBpRunner() = default;

    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual std::shared_ptr<BpRunnerInfo> getRunnerInfo() const = 0;
    virtual std::uint32_t getRunnerId() const = 0;
    virtual void setRunnerId(std::uint32_t id) = 0;
    virtual std::uint32_t getRunnerStatus() const = 0;
    virtual void setRunnerStatus(std::uint32_t status) = 0;
    virtual void setRunnerStatusChangedListener(
        std::weak_ptr<IBpRunnerStatusChangedListener> listener) = 0;
};
