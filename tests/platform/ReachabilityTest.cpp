#include "platform/Reachability.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include "platform/InterfaceAddresses.h"
#include "platform/Settings.h"

using namespace platform;

namespace {

constexpr std::uint32_t R = kReachabilityReachable, D = kReachabilityIsDirect;
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

LinkInfo link(const char* name, unsigned flags, bool wireless = false) {
    LinkInfo l;
    l.name = name;
    l.flags = flags;
    l.wireless = wireless;
    return l;
}

AddressInfo address(const char* name, const char* a, const char* mask) {
    return AddressInfo{name, kUp, ip(a), ip(mask), 0};
}

// A network of the case's own with the Wi-Fi interface the settings name.
struct Lan {
    std::shared_ptr<FixedInterfaceSource> table = std::make_shared<FixedInterfaceSource>();
    explicit Lan(const std::string& wifiInterface) {
        InterfaceSource::install(table);
        Settings::update([&](Settings& s) { s.identity.wifiInterface = wifiInterface; });
    }
    ~Lan() {
        InterfaceSource::install(nullptr);
        Settings::update([](Settings& s) { s.identity.wifiInterface.clear(); });
    }
};

// A LAN without a gateway (no default route) is still the local network
// through its Wi-Fi link: the link-local target is direct on it and the
// internet and host targets are reachable through it, so the pages do not
// call a working LAN a network error. Without an address, or down, it is not.
TEST(ReachabilityTest, AWifiLinkWithAnAddressAndNoDefaultRouteIsTheLocalNetwork) {
    struct Case {
        const char* what;
        const char* named;      // identity.wifiInterface
        LinkInfo wifi;          // the interface in the table
        bool addressed;         // it holds 10.77.0.2/24
        std::uint32_t linkLocal, internet, host;
    };
    const Case cases[] = {
        {"named, up, addressed", "wb0", link("wb0", kUp), true, R | D, R, R},
        {"picked wireless link", "", link("wlan0", kUp, true), true, R | D, R, R},
        {"named, no address", "wb0", link("wb0", kUp), false, 0, 0, 0},
        {"named, no carrier", "wb0", link("wb0", IFF_UP), true, 0, 0, 0},
        {"not named, not wireless", "", link("eth1", kUp), true, 0, 0, 0},
    };
    SystemReachabilitySource system;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lan lan(c.named);
        lan.table->linkTable = {link("lo", kUp | IFF_LOOPBACK), c.wifi};
        lan.table->addressTable = {address("lo", "127.0.0.1", "255.0.0.0")};
        if (c.addressed) {
            lan.table->addressTable.push_back(address(c.wifi.name.c_str(), "10.77.0.2",
                                                      "255.255.255.0"));
        }
        EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(ip("169.254.0.0"))), c.linkLocal);
        EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(0)), c.internet);
        EXPECT_EQ(system.flags(ReachabilityTarget::host("www.debian.org")), c.host);
        // A neighbour on the LAN is direct either way.
        EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(ip("10.77.0.9"))),
                  c.addressed && (c.wifi.flags & IFF_RUNNING) ? R | D : c.internet);
    }
}

// With a default route the route decides, as before; the link-local target
// is still direct on the Wi-Fi link.
TEST(ReachabilityTest, ADefaultRouteStillDecidesTheInternet) {
    SystemReachabilitySource system;
    Lan lan("wlan0");
    lan.table->linkTable = {link("wlan0", kUp, true), link("eth0", IFF_UP)};
    lan.table->addressTable = {address("wlan0", "192.168.1.20", "255.255.255.0")};
    lan.table->defaultRoute = "eth0";  // no carrier
    EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(0)), 0u);
    EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(ip("169.254.0.0"))), R | D);
    lan.table->defaultRoute = "wlan0";
    EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(0)), R);
}

}  // namespace
