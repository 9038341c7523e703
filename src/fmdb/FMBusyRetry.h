#pragma once

#include <chrono>
#include <optional>

#include "common/Text.h"

// Waits out a busy or locked database for one operation: the operation
// polls again every 20 microseconds until it succeeds, until it has retried
// more than the connection's retry limit (when one is set), or until the
// storage setting busyTimeoutMs has passed since its first busy answer.
class FMBusyRetry {
public:
    FMBusyRetry(int retryLimit, Text databasePath)
        : mRetryLimit(retryLimit), mDatabasePath(std::move(databasePath)) {}

    // Called after a busy or locked result: sleeps, then answers whether to
    // try again. Giving up logs "<operation>:<line> Database busy (<path>)"
    // and "Database busy".
    bool tryAgain(const char* operation, int line);
    // The same for closing a connection, whose give-up logs
    // "<operation>:<line>" and "Database busy, unable to close".
    bool tryAgainClosing(const char* operation, int line);

    int retries() const { return mRetries; }

private:
    bool giveUp();

    int mRetryLimit;
    Text mDatabasePath;
    int mRetries = 0;
    std::optional<std::chrono::steady_clock::time_point> mDeadline;
};
