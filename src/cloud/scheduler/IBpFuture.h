#pragma once

// The cancellable unit of work that a runner owns (usually an HTTP loader).
class IBpFuture {
public:
    virtual ~IBpFuture() = default;
    virtual void run() = 0;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};
