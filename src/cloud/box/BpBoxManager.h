#pragma once

#include <memory>

#include "cloud/scheduler/BpRunnerManager.h"

// The manager of every cloud command: at most 5 run at once; ended
// commands of every kind leave the queue. Commands cannot be paused or
// listed.
class BpBoxManager : public BpRunnerManager {
public:
    static constexpr int kMaxConcurrentBoxes = 5;

    static std::shared_ptr<BpBoxManager> defaultManager();
    BpBoxManager();

    void pauseRunner(std::uint32_t) override {}
    void resumeRunner(std::uint32_t) override {}
    void pauseAllRunner() override {}
    void resumeAllRunner() override {}
    void stopAllRunner() override {}
    std::optional<std::vector<std::shared_ptr<BpRunnerInfo>>> getRunnerInfoListWithType(
        std::uint32_t) const override {
        return std::nullopt;
    }
    std::shared_ptr<BpRunnerInfo> getRunnerInfo(std::uint32_t) const override { return nullptr; }
};
