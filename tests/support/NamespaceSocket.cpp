/*
 * Opens a UDP socket inside a test namespace and exchanges datagrams through it. A socket stays in
 * the namespace it was created in, so only the constructor needs runInside(); send() and receive()
 * work from the caller's own namespace. If the setup fails mFd stays -1, and then send() returns
 * false and receive() returns none.
 */
#include "support/NamespaceSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testing_support {

NamespaceSocket::NamespaceSocket(const NetNamespace& ns, int port, bool joinGroup) {
    if (ns.isMachineNamespace()) {
        return;
    }
    int fd = -1;
    ns.runInside([&] {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        int on = 1;
        // The zeroed address means any address, which the socket needs to get broadcasts and
        // multicasts besides its unicast.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // Without SO_BROADCAST the kernel refuses to send to a broadcast address; IP_PKTINFO makes
        // it attach the destination that receive() reads.
        bool ready = ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
                     ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 &&
                     ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (ready && joinGroup) {
            // No interface is named in the request, so the kernel picks one by its route to the
            // group.
            ip_mreqn request{};
            ::inet_pton(AF_INET, "239.255.255.250", &request.imr_multiaddr);
            ready = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
        }
        if (!ready) {
            ::close(fd);
            fd = -1;
        }
    });
    mFd = fd;
}

NamespaceSocket::~NamespaceSocket() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

bool NamespaceSocket::send(const std::string& ip, int port, const std::string& bytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (mFd < 0 || ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
        return false;
    }
    return ::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(bytes.size());
}

std::optional<NamespaceSocket::Datagram> NamespaceSocket::receive(std::chrono::milliseconds bound) {
    if (mFd < 0) {
        return std::nullopt;
    }
    pollfd p{mFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) {
        return std::nullopt;
    }
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    char buffer[65536];
    char control[256];
    sockaddr_in source{};
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(mFd, &message, 0);
    // Zero is not an end here as it is on a stream: it is an empty datagram and is returned as
    // one.
    if (n < 0) {
        return std::nullopt;
    }
    Datagram datagram;
    datagram.bytes.assign(buffer, static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
    datagram.source = text;
    // The destination comes as a control message beside the data, and for a broadcast or multicast
    // it is that address, not the host's own. It stays empty when no such message is there.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out because the data of a control message need not be aligned for the struct.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
            datagram.destination = text;
        }
    }
    return datagram;
}

}  // namespace testing_support
