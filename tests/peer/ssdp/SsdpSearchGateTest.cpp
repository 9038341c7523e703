/*
 * Drives the gate that decides whether a search from an address is answered, by two questions:
 * insideSubnet() for where the address lies and allow() for how often that source was answered
 * lately. Each test makes its own gate and tells it the device's address and mask with
 * setSubnet(). The counting tests put a ManualClock in force before the gate exists and advance it
 * by hand, so the window is exact to the millisecond.
 */
#include "peer/ssdp/SsdpSearchGate.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace {

// The value stays in network byte order, as inet_pton writes it; addresses and masks both reach
// the gate in that form.
std::uint32_t gateIp(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

}  // namespace

TEST(SsdpSearchGateTest, OnlyAddressesOfTheOwnSubnet) {
    SsdpSearchGate gate;
    EXPECT_FALSE(gate.insideSubnet(gateIp("192.168.1.7")));  // no address yet
    gate.setSubnet(gateIp("192.168.1.20"), gateIp("255.255.255.0"));
    struct Case {
        const char* address;
        bool inside;
    };
    const Case cases[] = {
        {"192.168.1.7", true},      {"192.168.1.1", true},      {"192.168.1.254", true},
        {"192.168.1.0", false},     {"192.168.1.255", false},   {"192.168.2.7", false},
        {"8.8.8.8", false},         {"239.255.255.250", false}, {"0.0.0.0", false},
        {"255.255.255.255", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gate.insideSubnet(gateIp(c.address)), c.inside) << c.address;
    }
    gate.setSubnet(gateIp("10.1.200.3"), gateIp("255.255.0.0"));
    EXPECT_TRUE(gate.insideSubnet(gateIp("10.1.7.9")));
    EXPECT_FALSE(gate.insideSubnet(gateIp("10.2.7.9")));
}

TEST(SsdpSearchGateTest, AFewRepliesPerSourceEachSecond) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    SsdpSearchGate gate;
    gate.setSubnet(gateIp("10.0.0.2"), gateIp("255.255.255.0"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(gate.allow(gateIp("10.0.0.7"), 4)) << i;
    }
    EXPECT_FALSE(gate.allow(gateIp("10.0.0.7"), 4));
    EXPECT_TRUE(gate.allow(gateIp("10.0.0.8"), 4));  // another source has its own count
    clock->advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(gate.allow(gateIp("10.0.0.7"), 4));
    // The four replies were given at 0 ms: at 999 ms they still count, at 1000 ms they no longer
    // do.
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(gate.allow(gateIp("10.0.0.7"), 4));
}

// A device that leaves says goodbye; the next run from its address searches
// at once and is answered, within the second of the last run's searches.
// Once a second: goodbyes do not lift the bound.
TEST(SsdpSearchGateTest, AGoodbyeLetsTheNextRunBeAnsweredOnceASecond) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    SsdpSearchGate gate;
    gate.setSubnet(gateIp("10.0.0.2"), gateIp("255.255.255.0"));
    const std::uint32_t source = gateIp("10.0.0.7");
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(gate.allow(source, 4)) << i;
    }
    EXPECT_FALSE(gate.allow(source, 4));
    clock->advance(std::chrono::milliseconds(300));
    gate.renew(source);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(gate.allow(source, 4)) << "the next run's search " << i;
    }
    EXPECT_FALSE(gate.allow(source, 4));
    clock->advance(std::chrono::milliseconds(300));
    // It is now 600 ms and the first renewal was at 300 ms, so this one comes within the second
    // and the used-up count stays.
    gate.renew(source);
    EXPECT_FALSE(gate.allow(source, 4)) << "a second goodbye within the window";
    gate.renew(gateIp("10.0.0.8"));  // a source never heard: nothing to renew
    EXPECT_TRUE(gate.allow(gateIp("10.0.0.8"), 4));
    clock->advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(gate.allow(source, 4));
}
