/*
 * Drives one loopback TCP connection by hand, so that a test decides which bytes go out and how
 * the connection ends. The constructor connects, and the methods share the descriptor mFd, where
 * -1 means there is no connection. Check connected() before the other calls, because they hand mFd
 * to the system without testing it. Both reading methods consume what they receive, so bytes taken
 * by one are gone for the other.
 */
#include "support/RawTcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace testing_support {

RawTcpClient::RawTcpClient(int port, const std::string& source) {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mFd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    ::setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // On Linux this bound also limits connect(), so it has to be set before the call below.
    timeval sendBound{10, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
    bool bound = true;
    if (!source.empty()) {
        // The port stays 0, so the kernel picks a free one and only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        bound = ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
                ::bind(mFd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    }
    if (!bound || ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(mFd);
        mFd = -1;
    }
}

RawTcpClient::~RawTcpClient() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

bool RawTcpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // One call may take only part: if 60000 of 100000 bytes go, the loop continues with 40000.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by
        // default ends the process.
        ssize_t n = ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawTcpClient::shutdownWrite() {
    ::shutdown(mFd, SHUT_WR);
}

std::string RawTcpClient::readAll(std::chrono::milliseconds bound) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::array<char, 65536> buf{};
    for (;;) {
        // The time left is worked out anew each round, so a slow trickle of data cannot stretch
        // the bound.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd pfd{mFd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        ssize_t n = ::recv(mFd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            break;
        }
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    // Close, error and timeout all end up here, so the caller cannot tell them apart from the
    // result.
    return out;
}

bool RawTcpClient::closedByServer(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::array<char, 4096> buf{};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd pfd{mFd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        ssize_t n = ::recv(mFd, buf.data(), buf.size(), 0);
        // Received data is thrown away; 0 is an orderly close, and an error such as a reset counts
        // as closed too.
        if (n <= 0) {
            return true;
        }
    }
}

void RawTcpClient::reset() {
    // Lingering for zero seconds makes close() drop unsent data and send a reset. Setting mFd to
    // -1 then keeps the destructor from closing the descriptor again.
    linger lin{1, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    ::close(mFd);
    mFd = -1;
}

}  // namespace testing_support
