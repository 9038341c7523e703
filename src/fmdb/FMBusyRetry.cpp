#include "fmdb/FMBusyRetry.h"

#include <thread>

#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

constexpr auto kBusyPoll = std::chrono::microseconds(20);

}  // namespace

bool FMBusyRetry::giveUp() {
    // The lock belongs to another connection, possibly another process: the
    // bound is real time, whatever clock the rest of the process runs on.
    auto now = std::chrono::steady_clock::now();
    if (!mDeadline) {
        mDeadline = now + platform::ms(platform::settings()->storage.busyTimeoutMs);
    }
    std::this_thread::sleep_for(kBusyPoll);
    if (mRetryLimit > 0 && mRetries > mRetryLimit) {
        return true;
    }
    if (std::chrono::steady_clock::now() >= *mDeadline) {
        return true;
    }
    ++mRetries;
    return false;
}

bool FMBusyRetry::tryAgain(const char* operation, int line) {
    if (!giveUp()) {
        return true;
    }
    platform::logf("%s:%d Database busy (%s)", operation, line, textOrNull(mDatabasePath).c_str());
    platform::logLine("Database busy");
    return false;
}

bool FMBusyRetry::tryAgainClosing(const char* operation, int line) {
    if (!giveUp()) {
        return true;
    }
    platform::logf("%s:%d", operation, line);
    platform::logLine("Database busy, unable to close");
    return false;
}
