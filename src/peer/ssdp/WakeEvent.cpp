/*
 * Wakes a polling thread through a non-blocking eventfd: each write adds one to its counter, and a
 * single read takes the whole count back to zero.
 */
#include "peer/ssdp/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WakeEvent::WakeEvent() : mFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

void WakeEvent::signal() {
    std::uint64_t one = 1;
    // A full counter already means a pending wake-up.
    [[maybe_unused]] ssize_t n = ::write(mFd, &one, sizeof one);
}

void WakeEvent::clear() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(mFd, &count, sizeof count);
}
