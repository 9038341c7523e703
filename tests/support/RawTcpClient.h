#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace testing_support {

// A plain TCP client on 127.0.0.1 with blocking sockets; every wait is
// bounded so that a broken server fails the test instead of hanging it.
class RawTcpClient {
public:
    // source: the local address to connect from (any 127.x.y.z), so a test
    // can play a peer at another address.
    explicit RawTcpClient(int port, const std::string& source = "");
    ~RawTcpClient();
    RawTcpClient(const RawTcpClient&) = delete;
    RawTcpClient& operator=(const RawTcpClient&) = delete;

    bool connected() const { return mFd >= 0; }
    int fd() const { return mFd; }
    bool send(std::string_view bytes);
    void shutdownWrite();
    // Everything until the server closes (or the bound passes).
    std::string readAll(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // True when the server closed the connection within the bound.
    bool closedByServer(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Closes with a reset instead of a normal close.
    void reset();

private:
    int mFd = -1;
};

}  // namespace testing_support
