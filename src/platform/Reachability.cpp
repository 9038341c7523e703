#include "platform/Reachability.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "platform/InterfaceAddresses.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"

namespace platform {

namespace {

std::mutex gMutex;
std::shared_ptr<ReachabilitySource> gSource;

bool isCellularName(const std::string& name) {
    for (const std::string& prefix : settings()->reachability.cellularPrefixes) {
        if (!prefix.empty() && name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string baseName(const std::string& label) {
    return label.substr(0, label.find(':'));
}

constexpr std::uint32_t kLinkLocalNetwork = 0xA9FE0000;  // 169.254.0.0/16
constexpr std::uint32_t kLinkLocalMask = 0xFFFF0000;

bool hasAddress(const std::vector<AddressInfo>& addresses, const std::string& link) {
    for (const AddressInfo& a : addresses) {
        if (!link.empty() && baseName(a.name) == link && a.address != 0) {
            return true;
        }
    }
    return false;
}

// The Wi-Fi link (the one the settings name, else the first wireless link
// that is up) when it holds an IPv4 address; "" otherwise. Where there is
// neither, the first link up other than the loopback that holds an IPv4
// address stands in for it: a wired LAN without a router is as much the
// local network as a wireless one.
std::string addressedWifiLink(InterfaceSource& interfaces,
                              const std::vector<AddressInfo>& addresses) {
    std::string wifi = settings()->identity.wifiInterface;
    const std::vector<LinkInfo> links = interfaces.links();
    if (wifi.empty()) {
        for (const LinkInfo& link : links) {
            if (link.wireless && (link.flags & IFF_UP)) {
                wifi = link.name;
                break;
            }
        }
    }
    if (!wifi.empty()) {
        return hasAddress(addresses, wifi) ? wifi : std::string();
    }
    for (const LinkInfo& link : links) {
        if ((link.flags & IFF_UP) && !(link.flags & IFF_LOOPBACK) &&
            hasAddress(addresses, link.name)) {
            return link.name;
        }
    }
    return {};
}

// The netlink socket of one watch, read on its loop.
class NetlinkWatch : public ReachabilityWatch {
public:
    NetlinkWatch(RunLoop& loop, std::function<void()> onChange)
        : mLoop(loop.shared_from_this()), mOnChange(std::move(onChange)) {
        mFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (mFd < 0) {
            return;
        }
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(mFd);
            mFd = -1;
            return;
        }
        mWatch = mLoop->watch(mFd, POLLIN, [this](short) { drain(); });
    }

    ~NetlinkWatch() override {
        if (mFd >= 0) {
            mLoop->unwatch(mWatch);
            ::close(mFd);
        }
    }

    bool ok() const { return mFd >= 0; }

private:
    void drain() {
        std::array<char, 8192> buffer;
        bool any = false;
        while (::recv(mFd, buffer.data(), buffer.size(), 0) > 0) {
            any = true;
        }
        // Several messages of one change are reported once.
        if (any) {
            mOnChange();
        }
    }

    std::shared_ptr<RunLoop> mLoop;
    std::function<void()> mOnChange;
    int mFd = -1;
    RunLoop::Id mWatch = 0;
};

}  // namespace

std::shared_ptr<ReachabilitySource> ReachabilitySource::current() {
    std::scoped_lock lock(gMutex);
    if (!gSource) {
        gSource = std::make_shared<SystemReachabilitySource>();
    }
    return gSource;
}

void ReachabilitySource::install(std::shared_ptr<ReachabilitySource> source) {
    std::scoped_lock lock(gMutex);
    gSource = std::move(source);
}

std::optional<std::uint32_t> SystemReachabilitySource::flags(const ReachabilityTarget& target) {
    auto interfaces = InterfaceSource::current();
    std::uint32_t address = target.address;
    if (!target.hostName.empty()) {
        in_addr numeric{};
        address = ::inet_pton(AF_INET, target.hostName.c_str(), &numeric) == 1 ? numeric.s_addr : 0;
    }

    // The route: an interface whose subnet holds the target, else the
    // kernel's route to that address, else the default route. The
    // link-local network is reached directly on the Wi-Fi link, and a LAN
    // without a gateway has no default route yet is the local network
    // through its Wi-Fi link, when that link has an address. The internet
    // as a whole (no address) is judged by the default route, and where
    // there is none by that same link: its flags then say that the local
    // network can be reached, not that anything beyond it can, so that the
    // pages do not call a working LAN without a gateway a network error.
    std::string device;
    bool direct = false;
    const std::vector<AddressInfo> addresses = interfaces->addresses();
    if (address != 0) {
        for (const AddressInfo& a : addresses) {
            if (a.netmask != 0 && (a.address & a.netmask) == (address & a.netmask)) {
                device = baseName(a.name);
                direct = true;
                break;
            }
        }
    }
    if (device.empty() && (ntohl(address) & kLinkLocalMask) == kLinkLocalNetwork) {
        device = addressedWifiLink(*interfaces, addresses);
        direct = !device.empty();
    }
    if (device.empty() && address != 0) {
        device = baseName(interfaces->routeInterface(address));
    }
    if (device.empty()) {
        device = interfaces->defaultRouteInterface();
    }
    if (device.empty()) {
        device = addressedWifiLink(*interfaces, addresses);
    }
    if (device.empty()) {
        return 0u;
    }
    for (const LinkInfo& link : interfaces->links()) {
        if (link.name != device) {
            continue;
        }
        if (!(link.flags & IFF_UP) || !(link.flags & IFF_RUNNING)) {
            return 0u;
        }
        std::uint32_t f = kReachabilityReachable;
        if (direct) {
            f |= kReachabilityIsDirect;
        }
        if (link.cellular || isCellularName(link.name)) {
            f |= kReachabilityIsWWAN | kReachabilityTransientConnection;
        }
        return f;
    }
    return 0u;
}

std::unique_ptr<ReachabilityWatch> SystemReachabilitySource::watchChanges(
    RunLoop& loop, std::function<void()> onChange) {
    auto watch = std::make_unique<NetlinkWatch>(loop, std::move(onChange));
    if (!watch->ok()) {
        return nullptr;
    }
    return watch;
}

struct FixedReachabilitySource::Watcher : ReachabilityWatch {
    std::weak_ptr<RunLoop> loop;
    std::shared_ptr<std::function<void()>> onChange;
};

namespace {

// Hands out the watcher while the source keeps only a weak reference.
struct FixedWatchHandle : ReachabilityWatch {
    std::shared_ptr<ReachabilityWatch> watcher;
};

}  // namespace

void FixedReachabilitySource::setFlags(std::optional<std::uint32_t> flags) {
    std::scoped_lock lock(mMutex);
    mDefault = flags;
}

void FixedReachabilitySource::setFlags(const std::string& hostName,
                                       std::optional<std::uint32_t> flags) {
    std::scoped_lock lock(mMutex);
    mByHost[hostName] = flags;
}

std::optional<std::uint32_t> FixedReachabilitySource::flags(const ReachabilityTarget& target) {
    std::scoped_lock lock(mMutex);
    std::string key = target.hostName.empty() ? ipv4Text(target.address) : target.hostName;
    auto it = mByHost.find(key);
    return it != mByHost.end() ? it->second : mDefault;
}

std::unique_ptr<ReachabilityWatch> FixedReachabilitySource::watchChanges(
    RunLoop& loop, std::function<void()> onChange) {
    auto watcher = std::make_shared<Watcher>();
    watcher->loop = loop.shared_from_this();
    watcher->onChange = std::make_shared<std::function<void()>>(std::move(onChange));
    {
        std::scoped_lock lock(mMutex);
        mWatchers.push_back(watcher);
    }
    auto handle = std::make_unique<FixedWatchHandle>();
    handle->watcher = std::move(watcher);
    return handle;
}

void FixedReachabilitySource::changed() {
    std::vector<std::shared_ptr<Watcher>> live;
    {
        std::scoped_lock lock(mMutex);
        std::erase_if(mWatchers, [](const std::weak_ptr<Watcher>& w) { return w.expired(); });
        for (const auto& w : mWatchers) {
            if (auto watcher = w.lock()) {
                live.push_back(std::move(watcher));
            }
        }
    }
    for (const auto& watcher : live) {
        if (auto loop = watcher->loop.lock()) {
            // The watch may end before the post runs: hold it weakly.
            std::weak_ptr<Watcher> weak = watcher;
            loop->post([weak] {
                if (auto w = weak.lock()) {
                    (*w->onChange)();
                }
            });
        }
    }
}

}  // namespace platform
