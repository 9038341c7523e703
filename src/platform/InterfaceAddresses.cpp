/*
 * Answers what links, IPv4 addresses and routes the machine has by asking the Linux kernel afresh
 * on each call, with nothing cached. Callers take the shared source from current() and query it.
 * The two listings walk the same kind of getifaddrs list and keep different entries: AF_PACKET for
 * links, AF_INET for addresses. The default route is read from a text table, while the route to
 * one address is asked over a netlink socket. A failed query gives an empty list or string, which
 * a caller cannot tell from nothing found.
 */
#include "platform/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

// Guards the gSource pointer only; calls on the source it points to run without it.
std::mutex gMutex;
std::shared_ptr<InterfaceSource> gSource;

// With the error_code overload a failed look-up answers false instead of throwing, so an interface
// that vanishes after it was listed just seems to lack the entry.
bool sysExists(const std::string& name, const char* leaf) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / leaf, ec);
}

// The whole line must match. When the file cannot be opened the loop never runs and the answer is
// false.
bool isWwan(const std::string& name) {
    std::ifstream uevent(std::filesystem::path("/sys/class/net") / name / "uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line == "DEVTYPE=wwan") {
            return true;
        }
    }
    return false;
}

// Owns one getifaddrs list for the length of a scope. Copying is deleted because two owners would
// free the same list. The names and addresses in it die with it, so the callers copy out what they
// keep.
struct IfAddrs {
    ifaddrs* list = nullptr;
    IfAddrs() {
        if (::getifaddrs(&list) != 0) {
            // A failed call then reads as an empty list, and the destructor has nothing to free.
            list = nullptr;
        }
    }
    ~IfAddrs() {
        if (list != nullptr) {
            ::freeifaddrs(list);
        }
    }
    IfAddrs(const IfAddrs&) = delete;
    IfAddrs& operator=(const IfAddrs&) = delete;
};

// Gives 0 for a missing or non-IPv4 address, so an entry without a netmask needs no check by the
// caller. The value stays in network byte order.
std::uint32_t inAddr(const sockaddr* sa) {
    if (sa == nullptr || sa->sa_family != AF_INET) {
        return 0;
    }
    return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
}

// Whether a whole message starts at h with left bytes read (the kernel's
// NLMSG_OK, written so that its length stays signed: an aligned step past
// the last message then ends the walk rather than wrapping round).
bool wholeMessageAt(const nlmsghdr* h, int left) {
    // The size of left is tested first, so nlmsg_len is not read from a tail shorter than a
    // header.
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
}

}  // namespace

std::shared_ptr<InterfaceSource> InterfaceSource::current() {
    std::scoped_lock lock(gMutex);
    if (!gSource) {
        gSource = std::make_shared<SystemInterfaceSource>();
    }
    // The caller gets its own reference, so a source replaced by install() lives on until its last
    // user lets go.
    return gSource;
}

void InterfaceSource::install(std::shared_ptr<InterfaceSource> source) {
    std::scoped_lock lock(gMutex);
    gSource = std::move(source);
}

std::vector<LinkInfo> SystemInterfaceSource::links() {
    std::vector<LinkInfo> result;
    IfAddrs all;
    for (ifaddrs* it = all.list; it != nullptr; it = it->ifa_next) {
        // An interface may be listed with no address at all, hence the null test before the family
        // is read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        LinkInfo link;
        link.name = it->ifa_name;
        link.flags = it->ifa_flags;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        // The array holds exactly six bytes. A link with a hardware address of another length,
        // such as a tunnel, keeps zeros and hasHardware false.
        if (ll->sll_halen == 6) {
            std::copy(ll->sll_addr, ll->sll_addr + 6, link.hardware.begin());
            link.hasHardware = true;
        }
        link.wireless = sysExists(link.name, "wireless") || sysExists(link.name, "phy80211");
        link.cellular = isWwan(link.name);
        result.push_back(std::move(link));
    }
    return result;
}

std::vector<AddressInfo> SystemInterfaceSource::addresses() {
    std::vector<AddressInfo> result;
    IfAddrs all;
    for (ifaddrs* it = all.list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        AddressInfo entry;
        entry.name = it->ifa_name;
        entry.flags = it->ifa_flags;
        entry.address = inAddr(it->ifa_addr);
        entry.netmask = inAddr(it->ifa_netmask);
        // The broadcast field shares its storage with the peer address of a point-to-point link,
        // so it is read only when the flag says which one it is.
        if (it->ifa_flags & IFF_BROADCAST) {
            entry.broadcast = inAddr(it->ifa_broadaddr);
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// Among the default routes that are up, the lowest metric wins: with 600 and then 100, the second
// replaces the first. Equal metrics keep the earlier line, and a bestMetric of -1 means none was
// found yet.
std::string SystemInterfaceSource::defaultRouteInterface() {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    // thread-self: a thread may have entered another network namespace.
    std::ifstream routes("/proc/thread-self/net/route");
    std::string line;
    std::getline(routes, line);  // heading
    std::string best;
    long bestMetric = -1;
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, mask;
        unsigned flags = 0;
        long refcnt = 0, use = 0, metric = 0;
        // Only the flags are read as hexadecimal numbers; the counters and the metric are decimal.
        // Destination and mask stay text and are compared as eight zeros.
        if (!(fields >> iface >> destination >> gateway >> std::hex >> flags >> std::dec >>
              refcnt >> use >> metric >> mask)) {
            continue;
        }
        if (destination == "00000000" && mask == "00000000" && (flags & RTF_UP) &&
            (bestMetric < 0 || metric < bestMetric)) {
            best = iface;
            bestMetric = metric;
        }
    }
    return best;
}

std::string SystemInterfaceSource::routeInterface(std::uint32_t address) {
    // The kernel's own lookup (RTM_GETROUTE), as a send would take: it
    // knows every table and rule, and asking puts nothing on the network.
    // The socket is opened in the calling thread's network namespace.
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return {};
    }
    // Bounds the wait for an answer to one second; after that recv fails and the result is empty.
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[RTA_SPACE(sizeof(std::uint32_t))];
    } request{};
    // The length first covers header and route, 16 + 12 = 28 bytes, which is where the destination
    // attribute is placed. Once that is filled in, the length grows by its 8 bytes to 36, the
    // amount sent.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    auto* destination = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                  NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = RTA_DST;
    destination->rta_len = RTA_LENGTH(sizeof address);
    std::memcpy(RTA_DATA(destination), &address, sizeof address);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_SPACE(sizeof address);

    std::string device;
    alignas(nlmsghdr) char buffer[4096];
    ssize_t got = -1;
    if (::send(fd, &request, request.header.nlmsg_len, 0) ==
        static_cast<ssize_t>(request.header.nlmsg_len)) {
        got = ::recv(fd, buffer, sizeof buffer, 0);
    }
    int left = got > 0 ? static_cast<int>(got) : 0;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); wholeMessageAt(h, left);
         h = NLMSG_NEXT(h, left)) {
        // No route answers NLMSG_ERROR; an unreachable, prohibit or
        // blackhole route is no way there either.
        if (h->nlmsg_type != RTM_NEWROUTE) {
            continue;
        }
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
        // A local route, one to an address of this machine, counts as a way there too.
        if (route->rtm_type != RTN_UNICAST && route->rtm_type != RTN_LOCAL) {
            continue;
        }
        // Signed, as RTA_NEXT subtracts each attribute's aligned size from it and may step below
        // zero at the end.
        int length = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            char name[IF_NAMESIZE] = {};
            // The route names its outgoing device by index. If that index no longer has a name,
            // device stays as it was.
            if (a->rta_type == RTA_OIF &&
                ::if_indextoname(*static_cast<unsigned*>(RTA_DATA(a)), name) != nullptr) {
                device = name;
            }
        }
    }
    ::close(fd);
    return device;
}

std::string ipv4Text(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{address};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

}  // namespace platform
