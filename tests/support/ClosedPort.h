#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

// A port on 127.0.0.1 that refuses connections while the object lives: it
// is bound, so nothing else takes it, but never listens.
class ClosedPort {
public:
    ClosedPort() : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(mFd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return mPort; }

private:
    int mFd;
    int mPort = 0;
};

}  // namespace testing_support
