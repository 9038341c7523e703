/*
 * Checks how reachability flags become a network status and how changes reach observers. Most of
 * the tests feed a fixed flags table, one puts the system flag source over fixed links, addresses
 * and routes, and the last uses real links in a private namespace. Installed sources are shared by
 * the whole process, so a test takes its own out at the end, or later tests would read its values.
 * Notifications come through the run loop, which has to turn before a test looks for them.
 */
#include "common/BrolvexNetwork.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/InterfaceAddresses.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/NetNamespace.h"

using namespace std::chrono_literals;
using namespace platform;

namespace {

constexpr std::uint32_t T = kReachabilityTransientConnection, R = kReachabilityReachable,
                        CR = kReachabilityConnectionRequired, TR = kReachabilityConnectionOnTraffic,
                        IR = kReachabilityInterventionRequired,
                        OD = kReachabilityConnectionOnDemand, D = kReachabilityIsDirect,
                        W = kReachabilityIsWWAN;

// Installs a flags table for the life of the scope.
struct FixedFlags {
    std::shared_ptr<FixedReachabilitySource> source = std::make_shared<FixedReachabilitySource>();
    FixedFlags() { ReachabilitySource::install(source); }
    ~FixedFlags() { ReachabilitySource::install(nullptr); }
};

// The result is in network byte order, as sin_addr holds it. Text that is no IPv4 address gives 0,
// because a starts out zeroed.
std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

}  // namespace

TEST(BrolvexNetworkTest, StatusOfFlags) {
    struct Case {
        std::uint32_t flags;
        int status;
    };
    // R alone is enough for 1. With CR the status falls to 0 unless OD or TR can bring the
    // connection up, and IR cancels that. Statuses 3 and 2 need R, T and W together: R | W is an
    // ordinary 1, and T | W without R is 0.
    const Case cases[] = {
        {0, 0},           {R, 1},
        {R | CR, 0},      {R | CR | OD, 1},
        {R | CR | TR, 1}, {R | CR | OD | IR, 0},
        {R | T | W, 3},   {R | T | W | CR, 2},
        {R | W, 1},       {T | W, 0},
        {R | D, 1},
    };
    FixedFlags fixed;
    auto monitor = BrolvexNetwork::brolvexNetworkForInternetConnection();
    for (const Case& c : cases) {
        fixed.source->setFlags(c.flags);
        EXPECT_EQ(monitor->currentBrolvexNetworkStatus(), c.status) << std::hex << c.flags;
        // Follows the CR bit alone, whatever the status: R | CR | OD has status 1 and still
        // requires a connection.
        EXPECT_EQ(monitor->connectionRequired(), (c.flags & CR) != 0);
    }
    fixed.source->setFlags(std::nullopt);
    EXPECT_EQ(monitor->currentBrolvexNetworkStatus(), 0);
    EXPECT_FALSE(monitor->connectionRequired());
}

TEST(BrolvexNetworkTest, EveryFlagCombinationFollowsTheStatusRules) {
    const std::uint32_t bits[] = {T, R, CR, TR, IR, OD, D, W};
    // Each bit of mask picks one entry of bits, so the 256 masks cover every combination. Mask 6
    // is R | CR and gives 0; 38 adds OD and gives 1; 54 adds IR and gives 0 again.
    for (std::uint32_t mask = 0; mask < 256; ++mask) {
        std::uint32_t f = 0;
        for (int i = 0; i < 8; ++i) {
            if (mask & (1u << i))
                f |= bits[i];
        }
        int status = BrolvexNetwork::networkStatusForFlags(f);
        // Tested before the general rule, which would give 0 for R | T | W | CR instead of 2.
        bool cellularReady = (f & (R | T | W)) == (R | T | W);
        int expected;
        if (!(f & R)) {
            expected = 0;
        } else if (cellularReady) {
            expected = (f & CR) ? 2 : 3;
        } else if (!(f & CR) || ((f & (TR | OD)) && !(f & IR))) {
            expected = 1;
        } else {
            expected = 0;
        }
        EXPECT_EQ(status, expected) << std::hex << f;
        EXPECT_EQ(BrolvexNetwork::localWiFiStatusForFlags(f), (f & (D | R)) == (D | R) ? 1 : 0);
    }
}

TEST(BrolvexNetworkTest, LocalWifiMonitorUsesTheDirectTest) {
    FixedFlags fixed;
    auto local = BrolvexNetwork::brolvexNetworkForLocalWiFi();
    fixed.source->setFlags(R | D);
    EXPECT_EQ(local->currentBrolvexNetworkStatus(), 1);
    // The internet monitor has 1 for these flags; the local one needs D as well as R.
    fixed.source->setFlags(R);
    EXPECT_EQ(local->currentBrolvexNetworkStatus(), 0);
    EXPECT_EQ(BrolvexNetwork::brolvexNetworkWithHostName(""), nullptr);
}

TEST(BrolvexNetworkTest, PostsOnlyWhenTheFlagsChangeWithTheMonitorAsObject) {
    FixedFlags fixed;
    fixed.source->setFlags(R);
    auto monitor = BrolvexNetwork::brolvexNetworkWithHostName("probe.example");
    std::vector<const void*> senders;
    auto& center = NotificationCenter::defaultCenter();
    // The null object lets the observer hear any sender, so the recorded pointers show who posted.
    // The lambda refers to locals and has to be removed before they go.
    auto id = center.addObserver(kNetworkReachabilityChangedNotification, nullptr,
                                 [&](const Notification& n) {
                                     EXPECT_TRUE(RunLoop::isMainThread());
                                     senders.push_back(n.objectAs<BrolvexNetwork>().get());
                                 });
    ASSERT_TRUE(monitor->startNotifier());
    auto& loop = RunLoop::current();

    fixed.source->changed();  // same flags: nothing
    loop.runOnce(10ms);
    EXPECT_TRUE(senders.empty());

    // From R to 0 is a real change. Its post arrives when the loop turns, hence the wait.
    fixed.source->setFlags("probe.example", 0);
    fixed.source->changed();
    EXPECT_TRUE(loop.runUntil([&] { return senders.size() == 1; }, 5s));
    EXPECT_EQ(senders[0], monitor.get());
    EXPECT_EQ(monitor->currentBrolvexNetworkStatus(), 0);

    monitor->stopNotifier();
    // The flags do change here, from 0 back to R, so silence shows that the notifier has stopped.
    fixed.source->setFlags("probe.example", R);
    fixed.source->changed();
    loop.runOnce(10ms);
    EXPECT_EQ(senders.size(), 1u);
    center.removeObserver(id);
}

TEST(BrolvexNetworkTest, SystemFlagsComeFromTheRouteAndItsInterface) {
    ReachabilitySource::install(std::make_shared<SystemReachabilitySource>());
    auto table = std::make_shared<FixedInterfaceSource>();
    // The system source reads this table, which the test goes on editing after it is installed;
    // later queries see the edits.
    InterfaceSource::install(table);
    auto link = [](const char* name, unsigned flags, bool cellular = false) {
        LinkInfo l;
        l.name = name;
        l.flags = flags;
        l.cellular = cellular;
        return l;
    };
    auto addr = [](const char* name, const char* a, const char* mask) {
        return AddressInfo{name, IFF_UP | IFF_RUNNING, ip(a), ip(mask), 0};
    };
    const unsigned up = IFF_UP | IFF_RUNNING;
    auto internet = BrolvexNetwork::brolvexNetworkForInternetConnection();
    sockaddr_in lan{};
    lan.sin_family = AF_INET;
    lan.sin_addr.s_addr = ip("192.168.1.77");
    auto neighbour = BrolvexNetwork::brolvexNetworkWithAddress(lan);
    SystemReachabilitySource system;

    table->linkTable = {link("lo", up | IFF_LOOPBACK), link("wlan0", up)};
    table->addressTable = {addr("wlan0", "192.168.1.20", "255.255.255.0")};
    table->defaultRoute = "wlan0";
    EXPECT_EQ(internet->currentBrolvexNetworkStatus(), 1);
    EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(0)), R);
    EXPECT_EQ(system.flags(ReachabilityTarget::ipv4(ip("192.168.1.77"))), R | D);
    EXPECT_EQ(neighbour->currentBrolvexNetworkStatus(), 1);

    // UP without RUNNING doesn't make the link usable, even with its address and route in place.
    table->linkTable[1].flags = IFF_UP;  // no carrier
    EXPECT_EQ(internet->currentBrolvexNetworkStatus(), 0);

    table->linkTable = {link("wwan0", up, true)};
    table->defaultRoute = "wwan0";
    table->addressTable = {};
    EXPECT_EQ(internet->currentBrolvexNetworkStatus(), 3);
    EXPECT_EQ(system.flags(ReachabilityTarget::host("example.org")), R | T | W);

    // The link is still up, but without a default route the internet is out of reach.
    table->defaultRoute = "";
    EXPECT_EQ(internet->currentBrolvexNetworkStatus(), 0);

    InterfaceSource::install(nullptr);
    ReachabilitySource::install(nullptr);
}

// The real watch: a change of links in a private network namespace reaches a
// monitor whose thread lives in that namespace.
TEST(BrolvexNetworkTest, KernelChangesReachTheMonitorThroughNetlink) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    std::atomic<int> posts{0};
    std::atomic<int> statusAfter{-1};
    std::atomic<bool> watching{false}, done{false};
    std::thread inside([&] {
        // A network namespace is entered per thread, and a socket belongs to the one it was opened
        // in, so the monitor is created after this step.
        ASSERT_TRUE(ns.enter());
        auto& loop = RunLoop::current();
        auto monitor = BrolvexNetwork::brolvexNetworkForInternetConnection();
        auto id = NotificationCenter::defaultCenter().addObserver(
            kNetworkReachabilityChangedNotification, monitor.get(), [&](const Notification&) {
                ++posts;
                statusAfter = monitor->currentBrolvexNetworkStatus();
            });
        EXPECT_EQ(monitor->currentBrolvexNetworkStatus(), 0);  // no route at all
        ASSERT_TRUE(monitor->startNotifier());
        watching = true;
        loop.runUntil([&] { return done.load(); }, 20s);
        NotificationCenter::defaultCenter().removeObserver(id);
    });
    // No link may change before the notifier runs, or its starting state could already include the
    // change.
    while (!watching)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ns.exec("ip link add v0 type veth peer name v1"));
    EXPECT_TRUE(ns.exec("ip addr add 10.99.0.2/24 dev v0"));
    // A veth end has carrier only while its peer is up, so both are raised before the route goes
    // in.
    EXPECT_TRUE(ns.exec("ip link set v1 up"));
    EXPECT_TRUE(ns.exec("ip link set v0 up"));
    EXPECT_TRUE(ns.exec("ip route add default via 10.99.0.1"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Earlier commands may cause posts of their own, so the wait is for status 1, which needs the
    // default route, and not for a first post. Its 10 s run out before the 20 s of the thread's
    // loop.
    while (statusAfter != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    done = true;
    inside.join();
    EXPECT_GE(posts.load(), 1);
    EXPECT_EQ(statusAfter.load(), 1);
}
