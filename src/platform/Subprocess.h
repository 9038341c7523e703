#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a helper program printed and how it ended.
struct ProgramOutput {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string standardOutput;
};

// Runs a program found on PATH with the given arguments (no shell, so no
// word of them is interpreted), standard input from /dev/null and standard
// error discarded. Nothing when it cannot be started or does not end within
// the time-out (it is killed then). At most maxOutput bytes are kept.
std::optional<ProgramOutput> runProgram(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout,
                                        std::size_t maxOutput = 64 * 1024);

}  // namespace platform
