#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class BpRunnerInfo;
class IBpRunner;

// A queue of runners with task ids and a concurrency limit.
class IBpRunnerManager {
public:
    virtual ~IBpRunnerManager() = default;

    // Queues the runner and returns its task id (never 0).
    virtual std::uint32_t startRunner(std::shared_ptr<IBpRunner> runner) = 0;
    virtual void stopRunner(std::uint32_t taskId) = 0;
    virtual void pauseRunner(std::uint32_t taskId) = 0;
    virtual void resumeRunner(std::uint32_t taskId) = 0;
    virtual void pauseAllRunner() = 0;
    virtual void resumeAllRunner() = 0;
    virtual void stopAllRunner() = 0;
    // The records of the queued runners whose status has a bit of the mask,
    // in queue order; none (not an empty list) when no runner matches.
    virtual std::optional<std::vector<std::shared_ptr<BpRunnerInfo>>> getRunnerInfoListWithType(
        std::uint32_t statusMask) const = 0;
    virtual std::shared_ptr<BpRunnerInfo> getRunnerInfo(std::uint32_t taskId) const = 0;
};
