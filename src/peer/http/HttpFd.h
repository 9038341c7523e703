/*
 * Holds one file descriptor with a single owner: moving hands it on and leaves -1 behind, which
 * means none.
 */
#pragma once

#include <unistd.h>

#include <utility>

// Owns one file descriptor and closes it when it goes.
class HttpFd {
public:
    HttpFd() = default;
    explicit HttpFd(int fd) : mFd(fd) {}
    ~HttpFd() { reset(); }
    HttpFd(HttpFd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    HttpFd& operator=(HttpFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.mFd, -1));
        }
        return *this;
    }
    HttpFd(const HttpFd&) = delete;
    HttpFd& operator=(const HttpFd&) = delete;

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    // The caller must close the descriptor from now on.
    int release() { return std::exchange(mFd, -1); }
    // Closes the held descriptor before taking the new one, so fd must not be the one already
    // held.
    void reset(int fd = -1) {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = fd;
    }

private:
    int mFd = -1;
};
