// Meeting the peer to send to, as a person names it: a nickname two devices
// share, a run that follows the last at once, a nickname as long as
// discovery carries, a link whose subnet is wider than a /24.
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "peer/e2e/DeviceNetworkTest.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/NamespaceSocket.h"

using namespace std::chrono_literals;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;

namespace {

constexpr int kMeetingSender = 2;
constexpr int kMeetingBob = 3;
constexpr int kMeetingOtherBob = 5;
constexpr int kMeetingDone = 0;
constexpr int kMeetingUsage = 2;

class DeviceMeetingTest : public e2e::DeviceNetworkTest {
protected:
    // How the device's send or receive ended, within the bound.
    static std::optional<Line> endOf(DeviceAgent& device, const std::string& kind,
                                     std::chrono::milliseconds bound = 60s) {
        return device.waitFor(
            [&kind](const Line& line) {
                return line.size() > 3 && line[0] == "result" && line[2] == kind;
            },
            bound);
    }
};

// Two devices nearby take one nickname: a send by that name goes to
// neither, and says each by its peer id; the peer id names the one meant,
// which alone gets the file.
TEST_F(DeviceMeetingTest, ANicknameTwoDevicesShareIsRefusedNamingEachByPeerId) {
    auto bob = device(kMeetingBob, "Bob", {"--accept"});
    auto otherBob = device(kMeetingOtherBob, "Bob", {"--accept"});
    const std::string bobId = DeviceLan::peerId(kMeetingBob);
    const std::string otherId = DeviceLan::peerId(kMeetingOtherBob);
    const std::string file = outboxFile("for-bob.txt", "for the other Bob only\n");
    {
        auto sender = device(kMeetingSender, "Sender", {"--refuse"});
        ASSERT_TRUE(sender->waitForKind("met", bobId));
        ASSERT_TRUE(sender->waitForKind("met", otherId));
        ASSERT_TRUE(sender->command("send Bob " + file));
        auto refused = endOf(*sender, "send");
        ASSERT_TRUE(refused);
        EXPECT_EQ((*refused)[3], "usage");
        EXPECT_EQ(std::set<std::string>(refused->begin() + 4, refused->end()),
                  (std::set<std::string>{bobId, otherId}));

        ASSERT_TRUE(sender->command("send " + otherId + " " + file));
        auto sent = endOf(*sender, "send");
        ASSERT_TRUE(sent);
        EXPECT_EQ((*sent)[3], "done");
        auto received = endOf(*otherBob, "receive");
        ASSERT_TRUE(received);
        EXPECT_EQ((*received)[3], "done");
        EXPECT_TRUE(bob->linesOf("task").empty());
        sender->closeInput();
        ASSERT_EQ(sender->waitExit(), kMeetingDone);
    }

    // On the command line, and in words for a person.
    int status = -1;
    const std::string out = testing_support::runCommand(
        "ip netns exec " + host(kMeetingSender).name() + " " + DeviceAgent::devicePath() +
            " --home " + (outbox / "run").string() + " --interface " + DeviceLan::kInterface +
            " --settings '{\"log\": {\"target\": \"none\"}}' --send Bob " + file +
            " </dev/null 2>&1",
        &status);
    EXPECT_EQ(status, kMeetingUsage) << out;
    EXPECT_NE(out.find("2 devices nearby are named Bob: "), std::string::npos) << out;
    EXPECT_NE(out.find(bobId + " at " + DeviceLan::address(kMeetingBob)), std::string::npos) << out;
    EXPECT_NE(out.find(otherId + " at " + DeviceLan::address(kMeetingOtherBob)), std::string::npos)
        << out;
    EXPECT_NE(out.find("; name the one to send to by its peer id"), std::string::npos) << out;
    EXPECT_TRUE(bob->linesOf("task").empty());
}

// Run after run of the program, each started as soon as the last ended:
// each meets its peer and sends, however soon it follows the last one's
// searches and goodbye.
TEST_F(DeviceMeetingTest, RunsBackToBackEachMeetTheirPeerAndSend) {
    // A peer not met would end a run in ten seconds rather than thirty.
    const nlohmann::json quick = {{"device", {{"findPeerTimeoutMs", 10000}}}};
    auto bob = device(kMeetingBob, "Bob", {"--accept"});
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string file =
            outboxFile("run" + std::to_string(run) + ".txt", "run " + std::to_string(run));
        auto sender = device(kMeetingSender, "Sender", {"--send", "Bob", file}, quick);
        EXPECT_EQ(sender->waitExit(30s), kMeetingDone);
        auto received = endOf(*bob, "receive", 30s);
        ASSERT_TRUE(received);
        EXPECT_EQ((*received)[3], "done");
    }
}

// The last run at the sender's address searched a moment ago, as many
// times as the receiver answers a source in a second, and said goodbye;
// the next run starts its discovery at once and meets the receiver all the
// same.
TEST_F(DeviceMeetingTest, ARunRightAfterAnotherMeetsItsPeer) {
    // A peer not met would end the send in five seconds.
    const nlohmann::json quick = {{"device", {{"findPeerTimeoutMs", 5000}}}};
    auto bob = device(kMeetingBob, "Bob", {"--accept"});
    // Replies that reach it before it starts its discovery are not met.
    auto sender = device(kMeetingSender, "Sender", {"--no-discover", "--refuse"}, quick);
    const std::string senderIp = DeviceLan::address(kMeetingSender);
    const std::string bobIp = DeviceLan::address(kMeetingBob);
    testing_support::NamespaceSocket lastRun(host(kMeetingSender), 2013);
    ASSERT_TRUE(lastRun.ok());
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nNTS: discover\r\nMX: 6\r\n"
        "ST: qzwx_share:1\r\nLOCATION: http://" +
        senderIp + ":2146/qz_server_info\r\n\r\n";
    // Three searches on two roads each, as a run starts.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(lastRun.send(bobIp, 2012, search));
    }
    const std::string goodbye =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nLOCATION: http://" + senderIp +
        ":2146/qz_server_info\r\nNTS: byebye\r\nSERVER-DESC: server_type=kes_trova; ip=" +
        senderIp + "; ks_port=2146; ks_auth=1; peer_id=" + DeviceLan::peerId(kMeetingSender) +
        "; device_name=U2VuZGVy; os_version=1; sw_version=1;product_id=25;\r\n\r\n";
    ASSERT_TRUE(lastRun.send(bobIp, 2012, goodbye));
    ASSERT_TRUE(sender->command("start"));
    ASSERT_TRUE(sender->command("send Bob " + outboxFile("again.txt", "again")));
    auto sent = endOf(*sender, "send", 30s);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)[3], "done");
}

// A nickname is met by its whole name up to what discovery carries (42
// bytes of UTF-8, here 14 characters of three); one longer is refused in
// words, and the name stays as it was.
TEST_F(DeviceMeetingTest, ANicknameIsAsLongAsDiscoveryCarriesIt) {
    std::string longest;
    for (int i = 0; i < 14; ++i) {
        longest += "报";
    }
    auto bob = device(kMeetingBob, longest, {"--accept"});
    auto sender = device(kMeetingSender, "Sender", {"--refuse"});
    auto met = sender->waitForKind("met", DeviceLan::peerId(kMeetingBob));
    ASSERT_TRUE(met);
    ASSERT_GT(met->size(), 4u);
    EXPECT_EQ((*met)[4], longest);

    ASSERT_TRUE(bob->send("nick " + longest + "告"));
    auto refused =
        bob->waitFor([](const Line& line) { return line.size() > 1 && line[0] == "error"; });
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[1], "is 45 bytes long in UTF-8, and other devices see at most 42");

    ASSERT_TRUE(sender->command("send " + longest + " " + outboxFile("long.txt", "long")));
    auto sent = endOf(*sender, "send");
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)[3], "done");
}

// A device started while its link is down has no address yet: it says so
// in words rather than an empty address, and once the link is up with its
// address it says the address, announces it and meets the devices nearby,
// and they meet it.
TEST_F(DeviceMeetingTest, ADeviceStartedBeforeItsLinkHasAnAddressMeetsPeersOnceItHasOne) {
    auto bob = device(kMeetingBob, "Bob", {"--accept"});
    const auto& annHost = host(kMeetingSender);
    ASSERT_TRUE(annHost.exec(std::string("ip link set ") + DeviceLan::kInterface + " down"));
    {
        DeviceAgent people(annHost, "Ann", nlohmann::json::object(), {"--refuse"}, {}, {}, false);
        ASSERT_TRUE(people.ok());
        const auto& ready = people.history().front();
        EXPECT_NE(ready.at(0).find("with no address yet"), std::string::npos) << ready.at(0);
        EXPECT_EQ(ready.at(0).find(" at , "), std::string::npos) << ready.at(0);
    }
    auto ann = device(kMeetingSender, "Ann", {"--refuse"});
    auto ready = ann->linesOf("ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].at(2), "");  // its address
    ASSERT_TRUE(annHost.exec(std::string("ip link set ") + DeviceLan::kInterface + " up"));
    EXPECT_TRUE(ann->waitForKind("address", DeviceLan::address(kMeetingSender), 20s));
    EXPECT_TRUE(ann->waitForKind("met", DeviceLan::peerId(kMeetingBob), 20s));
    EXPECT_TRUE(bob->waitForKind("met", DeviceLan::peerId(kMeetingSender), 20s));
    ASSERT_TRUE(ann->command("peer"));
    auto peer = ann->waitForKind("peer", DeviceLan::peerId(kMeetingSender));
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->at(2), DeviceLan::address(kMeetingSender));
}

// A device whose link has IPv6 addresses only says that it has no IPv4
// address and that nearby transfer needs one, where a link that is down or
// has no address at all has none yet.
TEST_F(DeviceMeetingTest, ADeviceWhoseLinkHasOnlyIpv6AddressesSaysNearbyTransferNeedsIpv4) {
    const auto& annHost = host(kMeetingSender);
    const std::string interface = DeviceLan::kInterface;
    ASSERT_TRUE(annHost.exec("sysctl -q -w net.ipv6.conf." + interface + ".disable_ipv6=0"));
    ASSERT_TRUE(annHost.exec("ip -4 addr flush dev " + interface));
    ASSERT_TRUE(annHost.exec("ip -6 addr add fd42::2/64 nodad dev " + interface));
    DeviceAgent people(annHost, "Ann", nlohmann::json::object(), {"--refuse"}, {}, {}, false);
    ASSERT_TRUE(people.ok());
    const std::string said =
        " with no IPv4 address: its link has IPv6 addresses only, and nearby transfer needs an "
        "IPv4 one (it is announced once the link has one)";
    const auto& ready = people.history().front();
    EXPECT_NE(ready.at(0).find(said), std::string::npos) << ready.at(0);
    EXPECT_EQ(ready.at(0).find("no address yet"), std::string::npos) << ready.at(0);
    // Its own line says the same.
    ASSERT_TRUE(people.send("peer"));
    auto peer = people.waitFor(
        [](const Line& line) { return !line.empty() && line[0].starts_with("this is "); });
    ASSERT_TRUE(peer);
    EXPECT_NE(peer->at(0).find(said), std::string::npos) << peer->at(0);
}

// A device whose address changes while it runs says its new address and
// announces it; a device that sent to it before sends there now, not to
// the address it had.
TEST_F(DeviceMeetingTest, ADeviceWhoseAddressChangesIsSentToAtItsNewAddress) {
    auto ann = device(kMeetingSender, "Ann", {"--accept"});
    auto bob = device(kMeetingBob, "Bob", {"--refuse"});
    const std::string annId = DeviceLan::peerId(kMeetingSender);
    ASSERT_TRUE(bob->waitForKind("met", annId));
    ASSERT_TRUE(bob->command("send Ann " + outboxFile("before.txt", "before")));
    auto before = endOf(*bob, "send");
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)[3], "done");

    const std::string moved = DeviceLan::address(kMeetingSender + 10);
    const std::string link = std::string(" dev ") + DeviceLan::kInterface;
    ASSERT_TRUE(host(kMeetingSender).exec("ip addr flush" + link));
    ASSERT_TRUE(host(kMeetingSender).exec("ip addr add " + moved + "/24 broadcast " +
                                          DeviceLan::kBroadcast + link));
    EXPECT_TRUE(ann->waitForKind("address", moved, 20s));
    ASSERT_TRUE(bob->waitFor(
        [&](const Line& line) {
            return line.size() > 2 && line[0] == "met" && line[1] == annId && line[2] == moved;
        },
        20s));
    ASSERT_TRUE(bob->command("send Ann " + outboxFile("after.txt", "after")));
    auto after = endOf(*bob, "send");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[3], "done");
}

// A device without a hardware address goes by its address: when its
// address changes, or comes only after its start, it announces the new one
// as its peer id, and its answers name it so. A device that meets it there
// sends to it, and every byte arrives.
TEST_F(DeviceMeetingTest, ADeviceThatGoesByItsAddressIsSentToOnceItHasANewOne) {
    // No interface of that name: no hardware address, and the address of
    // the host's link.
    const nlohmann::json noHardwareId = {{"identity", {{"wifiInterface", "wlan9"}}}};
    const std::string link = std::string(" dev ") + DeviceLan::kInterface;
    const std::string bytes = randomBytes(70000);
    for (const bool laterAddress : {false, true}) {
        SCOPED_TRACE(laterAddress ? "address given after the start" : "address changed");
        const int octet = laterAddress ? kMeetingBob : kMeetingOtherBob;
        const auto& boHost = host(octet);
        std::string address = DeviceLan::address(octet);
        if (laterAddress) {
            ASSERT_TRUE(boHost.exec("ip link set" + link + " down"));
        }
        auto bo = device(octet, "Bo", {"--accept"}, noHardwareId);
        auto ready = bo->linesOf("ready");
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready[0].at(1), laterAddress ? "" : address);  // its peer id
        if (laterAddress) {
            ASSERT_TRUE(boHost.exec("ip link set" + link + " up"));
        } else {
            address = DeviceLan::address(octet + 10);
            ASSERT_TRUE(boHost.exec("ip addr flush" + link));
            ASSERT_TRUE(boHost.exec("ip addr add " + address + "/24 broadcast " +
                                    DeviceLan::kBroadcast + link));
        }
        ASSERT_TRUE(bo->waitForKind("address", address, 20s));
        ASSERT_TRUE(bo->command("peer"));
        auto peer = bo->waitForKind("peer", address);
        ASSERT_TRUE(peer) << "its own record does not go by its new address";
        EXPECT_EQ(peer->at(2), address);

        const std::string name = laterAddress ? "later.bin" : "moved.bin";
        auto ann = device(kMeetingSender, "Ann", {"--send", "Bo", outboxFile(name, bytes)});
        EXPECT_EQ(ann->waitExit(30s), kMeetingDone);
        auto received = endOf(*bo, "receive", 30s);
        ASSERT_TRUE(received);
        EXPECT_EQ((*received)[3], "done");
        EXPECT_EQ(sha256(engineFolder(*bo) / "Cache" / "Rerave" / "Home" / "other" / name),
                  sha256(outbox / name));
    }
}

// Two devices on a /16, in different x.y.z of it, on a link with no route
// beyond it (none by default, none for the group): they meet through the
// link's broadcast address, the only road there is, and a send goes through.
TEST_F(DeviceMeetingTest, DevicesOnASixteenWithoutRoutesMeetThroughItsBroadcastAddress) {
    const std::string link = std::string(" dev ") + DeviceLan::kInterface;
    const std::pair<int, std::string> hosts[] = {{kMeetingSender, "10.213.1.2"},
                                                 {kMeetingBob, "10.213.2.3"}};
    for (const auto& [octet, address] : hosts) {
        const auto& ns = host(octet);
        ASSERT_TRUE(ns.exec("ip route del 224.0.0.0/4" + link));
        ASSERT_TRUE(ns.exec("ip addr flush" + link));
        ASSERT_TRUE(ns.exec("ip addr add " + address + "/16 brd +" + link));
    }
    auto bob = device(kMeetingBob, "Bob", {"--accept"});
    auto ann = device(kMeetingSender, "Ann", {"--refuse"});
    EXPECT_TRUE(bob->waitForKind("met", DeviceLan::peerId(kMeetingSender), 20s));
    ASSERT_TRUE(ann->waitForKind("met", DeviceLan::peerId(kMeetingBob), 20s));
    ASSERT_TRUE(ann->command("send Bob " + outboxFile("wide.txt", "across the /16")));
    auto sent = endOf(*ann, "send");
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)[3], "done");
    auto received = endOf(*bob, "receive");
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)[3], "done");
}

}  // namespace
