#include "platform/Reachability.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/InterfaceAddresses.h"
#include "platform/Settings.h"
#include "support/NetNamespace.h"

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
        {"not named, not wireless", "", link("eth1", kUp), true, R | D, R, R},
        {"not named, not wireless, no address", "", link("eth1", kUp), false, 0, 0, 0},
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

// Where no link is named and none wireless is up, the first link up that is
// not the loopback and holds an IPv4 address is the local network, as a
// wireless one would be: a wired LAN without a router is no network error.
// A named link or a wireless one keeps priority, with an address or without.
TEST(ReachabilityTest, WithoutAWirelessLinkTheFirstAddressedLinkIsTheLocalNetwork) {
    struct Case {
        const char* what;
        const char* named;
        std::vector<LinkInfo> links;  // besides the loopback
        std::vector<AddressInfo> addresses;  // besides the loopback's
        std::uint32_t internet;  // the host target and the internet alike
    };
    const AddressInfo eth1 = address("eth1", "10.77.0.2", "255.255.255.0");
    const Case cases[] = {
        {"a veth with an address", "", {link("veth0", kUp)},
         {address("veth0", "10.77.0.2", "255.255.255.0")}, R},
        {"the first link is down", "", {link("eth0", 0), link("eth1", kUp)},
         {address("eth0", "10.66.0.2", "255.255.255.0"), eth1}, R},
        {"the first link up has no address", "", {link("eth0", kUp), link("eth1", kUp)},
         {eth1}, R},
        {"the address is an alias's", "", {link("eth1", kUp)},
         {address("eth1:1", "10.77.0.2", "255.255.255.0")}, R},
        {"the link picked has no carrier", "", {link("eth1", IFF_UP)}, {eth1}, 0},
        {"the loopback alone", "", {}, {}, 0},
        {"a wireless link up without an address", "", {link("wlan0", kUp, true), link("eth1", kUp)},
         {eth1}, 0},
        {"a named link without an address", "wb0", {link("wb0", kUp), link("eth1", kUp)},
         {eth1}, 0},
        {"a named link that is missing", "wb9", {link("eth1", kUp)}, {eth1}, 0},
    };
    SystemReachabilitySource system;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lan lan(c.named);
        lan.table->linkTable = {link("lo", kUp | IFF_LOOPBACK)};
        lan.table->linkTable.insert(lan.table->linkTable.end(), c.links.begin(), c.links.end());
        lan.table->addressTable = {address("lo", "127.0.0.1", "255.0.0.0")};
        lan.table->addressTable.insert(lan.table->addressTable.end(), c.addresses.begin(),
                                       c.addresses.end());
        EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(0)), c.internet);
        EXPECT_EQ(system.flags(ReachabilityTarget::host("www.debian.org")), c.internet);
        EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(ip("169.254.0.0"))),
                  c.internet ? R | D : 0u);
    }
}

// An address the kernel has a route to is reachable through that route
// without a default route (a service on the loopback, a network behind a
// router on the LAN), so a sign-in to it is tried; an address it has no
// route to, and the internet as a whole, are judged as before. The Wi-Fi
// link named here has no address, so no local network carries the rest.
TEST(ReachabilityTest, ATargetTheKernelHasARouteToIsReachableWithoutADefaultRoute) {
    struct Case {
        const char* what;
        const char* target;
        const char* route;  // the interface of the kernel's route, "" for none
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"on the loopback", "127.0.0.1", "lo", R | D},
        {"behind a router on the wire", "10.9.8.7", "eth0", R},
        {"through an alias's route", "10.9.8.8", "eth0:1", R},
        {"through a link without carrier", "10.8.0.1", "eth2", 0},
        {"through a cellular link", "10.7.0.1", "wwan0", R | kReachabilityIsWWAN |
                                                          kReachabilityTransientConnection},
        {"without a route", "10.10.0.1", "", 0},
        {"as a host name", "10.9.8.7.example", "", 0},
    };
    SystemReachabilitySource system;
    Lan lan("wb0");
    lan.table->linkTable = {link("lo", kUp | IFF_LOOPBACK), link("wb0", kUp), link("eth0", kUp),
                            link("eth2", IFF_UP), link("wwan0", kUp)};
    lan.table->linkTable.back().cellular = true;
    lan.table->addressTable = {address("lo", "127.0.0.1", "255.0.0.0"),
                               address("eth0", "192.168.5.2", "255.255.255.0")};
    for (const Case& c : cases) {
        if (*c.route) {
            lan.table->routeTable[ip(c.target)] = c.route;
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(system.flags(ReachabilityTarget::host(c.target)), c.flags);
    }
    // The internet as a whole has no address to route: no default route, no
    // internet, whatever else the kernel reaches.
    EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(0)), 0u);
}

// The kernel's own answers, in a namespace of the test's own: a veth with
// an address, a route through a router on it, no default route. Named away
// from the veth, only what the kernel routes is reachable; named nothing,
// the veth is the local network and carries the rest too.
TEST(ReachabilityTest, TheKernelsRoutesInANamespaceWithoutADefaultRoute) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.ip({"link add v0 type veth peer name v1", "addr add 10.77.0.2/24 dev v0",
                       "link set v1 up", "link set v0 up", "route add 10.9.0.0/16 via 10.77.0.1",
                       "route add unreachable 10.11.0.0/16"}));
    struct Case {
        const char* target;
        const char* route;
        std::uint32_t namedAway, namedNothing;
    };
    const Case cases[] = {
        {"127.0.0.1", "lo", R | D, R | D},      {"127.0.0.53", "lo", R | D, R | D},
        {"10.77.0.9", "v0", R | D, R | D},      {"10.9.8.7", "v0", R, R},
        {"10.10.0.1", "", 0, R},                {"10.11.0.1", "", 0, R},
    };
    ASSERT_TRUE(ns.runInside([&] {
        SystemInterfaceSource kernel;
        SystemReachabilitySource system;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.target);
            EXPECT_EQ(kernel.routeInterface(ip(c.target)), c.route);
            {
                Lan away("wb0");
                InterfaceSource::install(nullptr);
                EXPECT_EQ(system.flags(ReachabilityTarget::host(c.target)), c.namedAway);
            }
            Lan nothing("");
            InterfaceSource::install(nullptr);
            EXPECT_EQ(system.flags(ReachabilityTarget::host(c.target)), c.namedNothing);
            EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(0)), R);
        }
    }));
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
