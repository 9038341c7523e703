/*
 * Taps a namespace with a packet socket and turns its outgoing IPv4 UDP packets to one port into
 * datagrams. The constructor opens the socket inside the namespace; next then reads it from the
 * caller's thread, drops what does not match and goes back inside only for the interface's name.
 * The namespace is held by reference, so it must outlive the capture.
 */
#include "support/PacketCapture.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testing_support {

PacketCapture::PacketCapture(const NetNamespace& ns, int port) : mPort(port), mNs(ns) {
    // Here the tap would see traffic that is not the test's own; mFd stays -1, so ok() is false
    // and next returns none at once.
    if (ns.isMachineNamespace()) {
        return;
    }
    int fd = -1;
    // Only a tap on every protocol sees what leaves; IPv4 is picked below.
    ns.runInside([&] { fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL)); });
    mFd = fd;
}

PacketCapture::~PacketCapture() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

std::optional<PacketCapture::Datagram> PacketCapture::next(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (mFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{mFd, POLLIN, 0};
        // Zero milliseconds left still polls, so a bound of zero takes a packet that is already
        // queued.
        if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        unsigned char frame[65536];
        sockaddr_ll link{};
        socklen_t linkLength = sizeof link;
        ssize_t n = ::recvfrom(mFd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&link),
                               &linkLength);
        // SOCK_DGRAM strips the link header, so the frame starts at the IP header. The tap also
        // sees arriving packets, which the outgoing check drops.
        if (n < static_cast<ssize_t>(sizeof(iphdr)) || link.sll_pkttype != PACKET_OUTGOING ||
            link.sll_protocol != htons(ETH_P_IP)) {
            continue;
        }
        iphdr ip;
        std::memcpy(&ip, frame, sizeof ip);
        // ihl counts 32-bit words: 5 means 20 bytes, and more when there are options.
        std::size_t headerLength = ip.ihl * 4u;
        if (ip.protocol != IPPROTO_UDP ||
            static_cast<std::size_t>(n) < headerLength + sizeof(udphdr)) {
            continue;
        }
        udphdr udp;
        std::memcpy(&udp, frame + headerLength, sizeof udp);
        if (ntohs(udp.dest) != mPort) {
            continue;
        }
        Datagram datagram;
        char text[INET_ADDRSTRLEN] = {};
        in_addr destination{ip.daddr};
        ::inet_ntop(AF_INET, &destination, text, sizeof text);
        datagram.destination = text;
        std::size_t start = headerLength + sizeof udp;
        // The UDP length includes its own eight-byte header, so 108 means 100 bytes of payload.
        std::size_t length = ntohs(udp.len) >= sizeof udp ? ntohs(udp.len) - sizeof udp : 0;
        // A first fragment announces more than it carries; only the bytes received are taken.
        if (start + length > static_cast<std::size_t>(n)) {
            length = static_cast<std::size_t>(n) - start;
        }
        datagram.payload.assign(reinterpret_cast<const char*>(frame) + start, length);
        char name[IF_NAMESIZE] = {};
        // Interface names are per namespace: ask from inside it.
        mNs.runInside([&] { ::if_indextoname(static_cast<unsigned>(link.sll_ifindex), name); });
        datagram.interfaceName = name;
        return datagram;
    }
    return std::nullopt;
}

}  // namespace testing_support
