#include "platform/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

std::mutex gMutex;
std::shared_ptr<InterfaceSource> gSource;

bool sysExists(const std::string& name, const char* leaf) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / leaf, ec);
}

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

struct IfAddrs {
    ifaddrs* list = nullptr;
    IfAddrs() {
        if (::getifaddrs(&list) != 0) {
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

std::uint32_t inAddr(const sockaddr* sa) {
    if (sa == nullptr || sa->sa_family != AF_INET) {
        return 0;
    }
    return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
}

}  // namespace

std::shared_ptr<InterfaceSource> InterfaceSource::current() {
    std::scoped_lock lock(gMutex);
    if (!gSource) {
        gSource = std::make_shared<SystemInterfaceSource>();
    }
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
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        LinkInfo link;
        link.name = it->ifa_name;
        link.flags = it->ifa_flags;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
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
        if (it->ifa_flags & IFF_BROADCAST) {
            entry.broadcast = inAddr(it->ifa_broadaddr);
        }
        result.push_back(std::move(entry));
    }
    return result;
}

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

std::string ipv4Text(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{address};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

}  // namespace platform
