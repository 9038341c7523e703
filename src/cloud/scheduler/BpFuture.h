#pragma once

#include <atomic>

#include "cloud/scheduler/IBpFuture.h"

// A future that does nothing but remember that it was cancelled; loaders
// derive from it and do their work in run().
class BpFuture : public IBpFuture {
public:
    void run() override {}
    void cancel() override { mIsCancelled = true; }
    bool isCancelled() const override { return mIsCancelled; }

protected:
    std::atomic<bool> mIsCancelled{false};
};
