#pragma once

#include <cstdint>

class IBpRunner;

// Told of every change of a runner's status, on the thread that made it.
class IBpRunnerStatusChangedListener {
public:
    virtual ~IBpRunnerStatusChangedListener() = default;
    virtual void onChanged(std::uint32_t status, std::uint32_t originalStatus,
                           IBpRunner& runner) = 0;
};
