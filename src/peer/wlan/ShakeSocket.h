#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// The TCP connection of a shake-to-pair thread, with a wake-up that lets
// its owner end every wait at once.
class ShakeSocket {
public:
    ShakeSocket();
    ~ShakeSocket();
    ShakeSocket(const ShakeSocket&) = delete;
    ShakeSocket& operator=(const ShakeSocket&) = delete;

    enum class Wait { Readable, Timeout, Failed, Stopped };

    // Connects to an IPv4 address; false with errno set on failure (or
    // when stopped first, errno ECANCELED). socketFailed tells a failure to
    // make the socket from a failure to connect it.
    bool connect(const std::string& address, int port, bool* socketFailed = nullptr);
    // Waits up to timeout for bytes (or the end) to read.
    Wait waitReadable(std::chrono::milliseconds timeout);
    // What read(2) gives: a count, 0 at the peer's end, -1 with errno.
    long read(char* buffer, std::size_t size);
    // Sends every byte; false when the connection fails or stop is asked.
    bool sendAll(std::string_view bytes);
    void close();
    // Ends the current and every later wait; any thread may call it.
    void stop();
    bool stopped() const;

private:
    int mFd = -1;
    int mWake = -1;
};

// A text for the log: coordinates and session ids are masked, the latter
// wherever they recur (in URLs too).
std::string shakeLoggable(std::string_view text);
