#pragma once

// An event descriptor that a waiting thread polls beside its socket, so that
// another thread can wake it at once.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    int fd() const { return mFd; }
    void signal();
    // Takes every pending signal.
    void clear();

private:
    int mFd;
};
