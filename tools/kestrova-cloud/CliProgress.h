#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

// A transfer's progress on standard error when that is a terminal, as curl
// shows it: once the transfer has taken more than a moment, one line
// rewritten in place with the bytes so far, the rate and the time left (or
// how long nothing has come), ended by a line end when the transfer ends.
// A transfer that crawls or stalls shows so, and can be stopped: a SIGINT
// or SIGTERM while the line is shown ends the line before it does what it
// would have done. Nothing is shown when standard error is no terminal.
class CliProgress {
public:
    // The bytes done and the whole size (0 while it is not known).
    using Sample = std::function<std::pair<std::uint64_t, std::uint64_t>()>;

    // what names the transfer on the line (the command and its cloud path).
    CliProgress(std::string what, Sample sample);
    ~CliProgress();
    CliProgress(const CliProgress&) = delete;
    CliProgress& operator=(const CliProgress&) = delete;

    // The transfer ended: its line, when one was shown, says where it got
    // and is ended.
    void end();

private:
    using Clock = std::chrono::steady_clock;

    void tick(bool last);

    std::string mWhat;
    Sample mSample;
    bool mTerminal = false;
    bool mShown = false;
    bool mEnded = false;
    std::uint64_t mTimer = 0;
    Clock::time_point mStart;
    // The bytes done at the last moments seen, for the rate of late.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> mSeen;
    Clock::time_point mLastByte;
    std::uint64_t mLastDone = 0;
    std::size_t mShownWidth = 0;
};
