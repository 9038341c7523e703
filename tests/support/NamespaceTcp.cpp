/*
 * Opens an IPv4 TCP socket on a thread that has entered the given namespace, then uses it from the
 * caller's thread, since a socket keeps the namespace it was created in. The descriptor is the
 * only state: it stays -1 when any step of connecting fails, and then send returns false and
 * readAll returns an empty string. exchange strings the steps together on a connection that closes
 * when it returns.
 */
#include "support/NamespaceTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

NamespaceTcp::NamespaceTcp(const NetNamespace& ns, const std::string& ip, int port) {
    ns.runInside([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        // On Linux the send timeout bounds connect too, so a silent peer holds the constructor for
        // about ten seconds at most.
        timeval bound{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return;
        }
        mFd = fd;
    });
}

NamespaceTcp::~NamespaceTcp() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

bool NamespaceTcp::send(std::string_view bytes) {
    while (mFd >= 0 && !bytes.empty()) {
        ssize_t n = ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return mFd >= 0;
}

std::string NamespaceTcp::readAll(std::chrono::milliseconds bound) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    while (mFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{mFd, POLLIN, 0};
        // The bound covers the whole read, so each poll gets only what is left of it; bytes that
        // came before a timeout are still returned.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string NamespaceTcp::exchange(const NetNamespace& ns, const std::string& ip, int port,
                                   std::string_view request, std::chrono::milliseconds bound) {
    NamespaceTcp connection(ns, ip, port);
    if (!connection.send(request)) {
        return {};
    }
    return connection.readAll(bound);
}

}  // namespace testing_support
