#pragma once

#include <cstdint>

// The status of a runner: one bit each, so that callers can select runners
// by a mask of several statuses. A runner is in exactly one of them.
enum BpRunnerStatus : std::uint32_t {
    BpRunnerStatusStopped = 1,
    BpRunnerStatusWaiting = 2,  // a new runner's status
    BpRunnerStatusRunning = 4,
    BpRunnerStatusPaused = 8,
    BpRunnerStatusSucceeded = 16,
    BpRunnerStatusFailed = 32,
    // The upload body is sent (or not needed) and the server is being asked
    // for the result. Counts as not running.
    BpRunnerStatusVerifying = 64,
};
