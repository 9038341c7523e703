#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/NetNamespace.h"

namespace testing_support {

// A port on 127.0.0.1 that takes connections and never answers while the
// object lives: it listens, so the kernel completes each connection and
// keeps what the client sends, but nothing accepts or reads them. Requests
// to it stay waiting without a thread per connection; closing it resets
// them all.
class SilentPort {
public:
    explicit SilentPort(int backlog = 1024)
        : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        listenOn(htonl(INADDR_LOOPBACK), backlog);
    }
    // The same on every address of a test namespace.
    explicit SilentPort(const NetNamespace& ns, int backlog = 1024) {
        ns.runInside([this] { mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
        listenOn(htonl(INADDR_ANY), backlog);
    }
    ~SilentPort() { ::close(mFd); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return mPort; }

private:
    void listenOn(in_addr_t host, int backlog) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = host;
        socklen_t length = sizeof address;
        ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(mFd, backlog);
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }

    int mFd = -1;
    int mPort = 0;
};

}  // namespace testing_support
