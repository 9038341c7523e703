// Devices on a local network of namespaces: each device is the agent program
// in a namespace of its own, joined to the others through a bridge; what
// goes on the wire is read by a packet capture or by a socket of another
// host.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ks_base64.h"
#include "platform/SystemInfo.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/NamespaceSocket.h"
#include "support/PacketCapture.h"

using namespace std::chrono_literals;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;
using testing_support::NamespaceSocket;
using testing_support::PacketCapture;

namespace {

constexpr int kLanPort = 2012;
constexpr const char* kGroup = "239.255.255.250";

// The SERVER-DESC line and LOCATION line of a device of the LAN, as peers
// must read them.
std::string serverDesc(const std::string& ip, const std::string& peerId, const std::string& name) {
    return "SERVER-DESC: server_type=kes_trova; ip=" + ip +
           "; ks_port=2146; ks_auth=1; peer_id=" + peerId +
           "; device_name=" + ks_base64_encode(name) +
           "; os_version=" + platform::systemVersion().substr(0, 19) +
           "; sw_version=" + platform::bundleVersion() + ";product_id=25;\r\n";
}

std::string location(const std::string& ip) {
    return "LOCATION: http://" + ip + ":2146/qz_server_info\r\n";
}

std::string alive(const std::string& ip, const std::string& peerId, const std::string& name) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nCACHE-CONTROL: max-age=900\r\n" +
           location(ip) + "NTS: alive\r\nST: qzwx_share:1\r\n" + serverDesc(ip, peerId, name) +
           "\r\n";
}

std::string byebye(const std::string& ip, const std::string& peerId, const std::string& name) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\n" + location(ip) +
           "NTS: byebye\r\nST: qzwx_share:1\r\n" + serverDesc(ip, peerId, name) + "\r\n";
}

std::string lanSearch(const std::string& ip) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nNTS: discover\r\nMX: 6\r\n"
           "ST: qzwx_share:1\r\n" +
           location(ip) + "\r\n";
}

std::string reply(const std::string& ip, const std::string& peerId, const std::string& name) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=180\r\n" + location(ip) +
           serverDesc(ip, peerId, name) + "ST: qzwx_share:1\r\n\r\n\r\n";
}

struct Sent {
    std::string destination;
    std::string interfaceName;
    std::string payload;
};

class DiscoveryLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::NetNamespace::available()) {
            GTEST_SKIP() << "needs root and iproute2 for network namespaces";
        }
        lan = std::make_unique<DeviceLan>();
        ASSERT_TRUE(lan->ok());
    }

    const testing_support::NetNamespace& host(int octet) {
        const auto* ns = lan->addHost(octet);
        EXPECT_NE(ns, nullptr) << "host " << octet;
        return *ns;
    }

    // The next n datagrams the capture sees, as sent.
    static std::vector<Sent> capture(PacketCapture& wire, int n) {
        std::vector<Sent> sent;
        for (int i = 0; i < n; ++i) {
            auto d = wire.next(10s);
            if (!d) {
                break;
            }
            sent.push_back({d->destination, d->interfaceName, d->payload});
        }
        return sent;
    }

    static bool isEvent(const DeviceAgent::Line& l, const std::string& peerId) {
        return l.size() > 1 && l[1] == peerId &&
               (l[0] == "met" || l[0] == "updated" || l[0] == "missed");
    }

    std::unique_ptr<DeviceLan> lan;
};

TEST_F(DiscoveryLanTest, StartSendsEighteenTextsInOrderAndStopNine) {
    host(1);
    const auto& a = host(2);
    const std::string ip = DeviceLan::address(2), id = DeviceLan::peerId(2);
    PacketCapture wire(a, kLanPort);
    ASSERT_TRUE(wire.ok());
    DeviceAgent device(a, "Alice", {{"discovery", {{"multicastInterface", "eth0"}}}});
    ASSERT_TRUE(device.ok());

    ASSERT_TRUE(device.command("start"));
    std::vector<Sent> sent = capture(wire, 18);
    ASSERT_EQ(sent.size(), 18u);
    const std::string targets[] = {DeviceLan::kBroadcast, DeviceLan::kFirstHost, kGroup};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        bool isAlive = (i / 3) % 2 == 0;
        EXPECT_EQ(sent[i].destination, targets[i % 3]) << i;
        EXPECT_EQ(sent[i].interfaceName, DeviceLan::kInterface) << i;
        EXPECT_EQ(sent[i].payload, isAlive ? alive(ip, id, "Alice") : lanSearch(ip)) << i;
    }

    ASSERT_TRUE(device.command("stop"));
    sent = capture(wire, 9);
    ASSERT_EQ(sent.size(), 9u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].destination, targets[i % 3]) << i;
        EXPECT_EQ(sent[i].payload, byebye(ip, id, "Alice")) << i;
    }
    // Nothing else left in between: the next text is the one asked for next.
    ASSERT_TRUE(device.command("search"));
    sent = capture(wire, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, alive(ip, id, "Alice"));
}

TEST_F(DiscoveryLanTest, AHotspotSendsToTheBroadcastAddressAndItself) {
    const auto& a = host(2);
    const std::string ip = DeviceLan::address(2);
    PacketCapture wire(a, kLanPort);
    DeviceAgent device(a, "Hot",
                       {{"identity", {{"wifiInterface", "wlan9"}, {"hotspotInterface", "eth0"}}}});
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(device.command("start"));
    std::vector<Sent> sent = capture(wire, 12);
    ASSERT_EQ(sent.size(), 12u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        bool isAlive = (i / 2) % 2 == 0;
        EXPECT_EQ(sent[i].destination, i % 2 == 0 ? DeviceLan::kBroadcast : ip) << i;
        EXPECT_EQ(sent[i].interfaceName, i % 2 == 0 ? "eth0" : "lo") << i;
        // Without a Wi-Fi hardware address the address is the peer id.
        EXPECT_EQ(sent[i].payload, isAlive ? alive(ip, ip, "Hot") : lanSearch(ip)) << i;
    }
    ASSERT_TRUE(device.command("stop"));
    sent = capture(wire, 6);
    ASSERT_EQ(sent.size(), 6u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].payload, byebye(ip, ip, "Hot")) << i;
    }
}

TEST_F(DiscoveryLanTest, TwoDevicesMeetUpdateAndMiss) {
    const auto& nsA = host(2);
    const auto& nsB = host(3);
    const std::string idA = DeviceLan::peerId(2), idB = DeviceLan::peerId(3);
    DeviceAgent a(nsA, "Alice");
    DeviceAgent b(nsB, "Bob");
    ASSERT_TRUE(a.ok() && b.ok());

    ASSERT_TRUE(b.command("start"));
    ASSERT_TRUE(a.command("start"));
    // B hears A's alive notices; A, which started last, hears B only through
    // the replies to its first searches.
    auto met = b.waitForKind("met", idA);
    ASSERT_TRUE(met);
    EXPECT_EQ((*met)[2], DeviceLan::address(2));
    EXPECT_EQ((*met)[3], "2146");
    EXPECT_EQ((*met)[4], "Alice");
    EXPECT_EQ((*met)[5], "25");
    met = a.waitForKind("met", idB);
    ASSERT_TRUE(met);
    EXPECT_EQ((*met)[2], DeviceLan::address(3));
    EXPECT_EQ((*met)[4], "Bob");

    ASSERT_TRUE(a.command("nick Alicia"));
    ASSERT_TRUE(a.command("update"));
    auto updated = b.waitForKind("updated", idA);
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)[4], "Alicia");
    // The update emptied A's own table (B's answer to the update's search
    // may already have put B back); its local device keeps the name it had
    // when discovery was made.
    ASSERT_TRUE(a.command("table"));
    auto table = a.waitForKind("table", "");
    ASSERT_TRUE(table);
    EXPECT_TRUE((*table)[1] == "0" || (*table)[1] == "1") << (*table)[1];
    ASSERT_TRUE(a.command("peer"));
    auto local = a.waitForKind("peer", idA);
    ASSERT_TRUE(local);
    EXPECT_EQ((*local)[4], "Alice");

    ASSERT_TRUE(a.command("stop"));
    auto missed = b.waitForKind("missed", idA);
    ASSERT_TRUE(missed);
    EXPECT_EQ((*missed)[4], "Alicia");
    ASSERT_TRUE(b.command("table"));
    table = b.waitForKind("table", "");
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)[1], "0");

    for (const auto& line : a.history()) {
        EXPECT_FALSE(isEvent(line, idA)) << "a device met itself";
    }
}

TEST_F(DiscoveryLanTest, ForeignTextsAreTakenFromTheirSourceAndMissedWithTheStoredRecord) {
    const auto& nsObserver = host(1);
    const auto& nsB = host(3);
    const std::string idB = DeviceLan::peerId(3), b3 = DeviceLan::address(3);
    NamespaceSocket peer(nsObserver, kLanPort);
    ASSERT_TRUE(peer.ok());
    DeviceAgent b(nsB, "Bob");
    ASSERT_TRUE(b.ok() && b.command("start"));

    // The address a text claims is not taken: the source is.
    ASSERT_TRUE(peer.send(b3, kLanPort, alive("10.9.9.9", "p-craft", "First")));
    auto met = b.waitForKind("met", "p-craft");
    ASSERT_TRUE(met);
    EXPECT_EQ((*met)[2], DeviceLan::address(1));
    EXPECT_EQ((*met)[4], "First");

    ASSERT_TRUE(peer.send(b3, kLanPort, byebye("10.9.9.9", "p-craft", "Second")));
    auto missed = b.waitForKind("missed", "p-craft");
    ASSERT_TRUE(missed);
    EXPECT_EQ((*missed)[4], "First");

    // A text with the device's own peer id is not heard, whatever it says;
    // the marker after it shows it has been read.
    ASSERT_TRUE(peer.send(b3, kLanPort, alive(DeviceLan::address(1), idB, "Impostor")));
    ASSERT_TRUE(peer.send(b3, kLanPort, alive(DeviceLan::address(1), "marker", "M")));
    ASSERT_TRUE(b.waitForKind("met", "marker"));
    for (const auto& line : b.history()) {
        EXPECT_FALSE(isEvent(line, idB)) << "a device heard its own peer id";
    }

    // Stopped: searches are still answered and peers still kept, but no
    // event reaches the listener.
    ASSERT_TRUE(b.command("stop"));
    ASSERT_TRUE(peer.send(b3, kLanPort, alive(DeviceLan::address(1), "after-stop", "Late")));
    ASSERT_TRUE(peer.send(b3, kLanPort, lanSearch(DeviceLan::address(1))));
    std::optional<NamespaceSocket::Datagram> answer;
    do {
        answer = peer.receive(10s);
    } while (answer && answer->bytes.rfind("HTTP/1.1 200 OK", 0) != 0);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(b.command("table"));
    auto table = b.waitForKind("table", "");
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)[1], "2");  // the marker and the late one
    for (const auto& line : b.history()) {
        EXPECT_FALSE(isEvent(line, "after-stop")) << "an event after the stop";
    }
}

TEST_F(DiscoveryLanTest, APeerThatSaysByebyeAgainAndAgainIsMissedOnce) {
    const auto& nsObserver = host(1);
    const auto& nsB = host(3);
    const std::string b3 = DeviceLan::address(3);
    NamespaceSocket peer(nsObserver, kLanPort);
    ASSERT_TRUE(peer.ok());
    DeviceAgent b(nsB, "Bob");
    ASSERT_TRUE(b.ok() && b.command("start"));
    auto missedCount = [&] {
        std::size_t count = 0;
        for (const auto& line : b.linesOf("missed")) {
            count += line.size() > 1 && line[1] == "p-gone" ? 1 : 0;
        }
        return count;
    };

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::string marker = "marker-" + std::to_string(round);
        ASSERT_TRUE(peer.send(b3, kLanPort, alive(DeviceLan::address(1), "p-gone", "Gone")));
        ASSERT_TRUE(b.waitForKind("met", "p-gone"));
        // A peer that leaves repeats its byebye; the marker after them shows
        // they have all been read.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(peer.send(b3, kLanPort, byebye(DeviceLan::address(1), "p-gone", "Gone")));
        }
        ASSERT_TRUE(peer.send(b3, kLanPort, alive(DeviceLan::address(1), marker, "M")));
        ASSERT_TRUE(b.waitForKind("met", marker));
        // Told once for each time it left.
        EXPECT_EQ(missedCount(), static_cast<std::size_t>(round));
    }
}

// A peer repeats its announcement (by broadcast and by the group, and for
// each search): a driving program hears of it once, and again only when
// something about it changed.
TEST_F(DiscoveryLanTest, APeerThatAnnouncesItselfAgainAndAgainIsMetOnce) {
    const auto& nsObserver = host(1);
    const auto& nsB = host(3);
    const std::string b3 = DeviceLan::address(3);
    NamespaceSocket peer(nsObserver, kLanPort);
    ASSERT_TRUE(peer.ok());
    DeviceAgent b(nsB, "Bob");
    ASSERT_TRUE(b.ok() && b.command("start"));
    auto metAs = [&] {
        std::vector<std::string> names;
        for (const auto& line : b.linesOf("met")) {
            if (line.size() > 4 && line[1] == "p-here") {
                names.push_back(line[4]);
            }
        }
        return names;
    };
    const struct {
        const char* name;
        std::vector<std::string> told;
    } rounds[] = {
        {"Here", {"Here"}},
        {"Here", {"Here"}},
        {"There", {"Here", "There"}},
    };
    for (std::size_t round = 0; round < std::size(rounds); ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(
                peer.send(b3, kLanPort, alive(DeviceLan::address(1), "p-here", rounds[round].name)));
        }
        // The marker after them shows they have all been read.
        const std::string marker = "marker-" + std::to_string(round);
        ASSERT_TRUE(peer.send(b3, kLanPort, alive(DeviceLan::address(1), marker, "M")));
        ASSERT_TRUE(b.waitForKind("met", marker));
        EXPECT_EQ(metAs(), rounds[round].told);
    }
}

TEST_F(DiscoveryLanTest, TwoConcurrentSearchersEachGetExactlyOneReply) {
    const auto& nsC = host(1);
    const auto& nsD = host(5);
    const auto& nsB = host(3);
    const std::string b3 = DeviceLan::address(3), idB = DeviceLan::peerId(3);
    NamespaceSocket c(nsC, kLanPort), d(nsD, kLanPort);
    ASSERT_TRUE(c.ok() && d.ok());
    // Not discovering: the receiver answers searches all the same.
    DeviceAgent b(nsB, "Bob");
    ASSERT_TRUE(b.ok());

    ASSERT_TRUE(c.send(b3, kLanPort, lanSearch(DeviceLan::address(1))));
    ASSERT_TRUE(d.send(b3, kLanPort, lanSearch(DeviceLan::address(5))));
    for (NamespaceSocket* searcher : {&c, &d}) {
        auto answer = searcher->receive(10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->source, b3);
        EXPECT_EQ(answer->bytes, reply(b3, idB, "Bob"));
    }
    // Each searcher's next datagram is the alive notice asked for now: no
    // second reply came to either.
    ASSERT_TRUE(b.command("search"));
    for (NamespaceSocket* searcher : {&c, &d}) {
        auto next = searcher->receive(10s);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->bytes, alive(b3, idB, "Bob"));
        EXPECT_EQ(next->destination, DeviceLan::kBroadcast);
    }
}

// A start of discovery searches six times (three rounds, each to the
// broadcast address and the group); the application starts it again at each
// network evaluation, once per monitor, two at one moment. Every search of
// two such starts is answered, so that the second start, which emptied the
// searcher's list, fills it again; a thirteenth within the second is not.
TEST_F(DiscoveryLanTest, TwoStartsOfASearcherAtOnceAreEachAnswered) {
    const auto& nsC = host(1);
    const auto& nsB = host(3);
    const std::string b3 = DeviceLan::address(3), idB = DeviceLan::peerId(3);
    NamespaceSocket c(nsC, kLanPort);
    ASSERT_TRUE(c.ok());
    DeviceAgent b(nsB, "Bob");
    ASSERT_TRUE(b.ok());
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(c.send(b3, kLanPort, lanSearch(DeviceLan::address(1))));
    }
    for (int i = 0; i < 12; ++i) {
        auto answer = c.receive(10s);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->bytes, reply(b3, idB, "Bob")) << i;
    }
    ASSERT_TRUE(b.command("search"));
    auto next = c.receive(10s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->bytes, alive(b3, idB, "Bob"));
}

TEST_F(DiscoveryLanTest, AFloodOfPeerIdsLeavesTheTableBounded) {
    const auto& nsObserver = host(1);
    const auto& nsB = host(3);
    const std::string b3 = DeviceLan::address(3), source = DeviceLan::address(1);
    NamespaceSocket flood(nsObserver, kLanPort);
    ASSERT_TRUE(flood.ok());
    DeviceAgent b(nsB, "Bob",
                  {{"discovery", {{"maxPeers", 16}, {"searchRepliesPerSecond", 1000}}}});
    ASSERT_TRUE(b.ok() && b.command("start"));
    // B's own start texts reach the observer first.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(flood.receive(10s));
    }
    ASSERT_TRUE(flood.send(b3, kLanPort, alive(source, "marker", "M")));

    std::mt19937 random(2012);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789.:_-/\\ ;";
    int sent = 0;
    for (int batch = 0; batch < 5; ++batch) {
        for (int i = 0; i < 20; ++i, ++sent) {
            std::string id;
            std::size_t length = 1 + random() % 24;
            for (std::size_t k = 0; k < length; ++k) {
                id += alphabet[random() % alphabet.size()];
            }
            ASSERT_TRUE(flood.send(b3, kLanPort, alive(source, id, "F")));
        }
        // A search answered means the batch before it has been read.
        ASSERT_TRUE(flood.send(b3, kLanPort, lanSearch(source)));
        std::optional<NamespaceSocket::Datagram> answer;
        do {
            answer = flood.receive(10s);
        } while (answer && answer->bytes.rfind("HTTP/1.1 200 OK", 0) != 0);
        ASSERT_TRUE(answer) << "batch " << batch;
    }
    // The marker, the oldest of its address, made room for the flood long
    // ago; its byebye, passed on, is not told again: the departure was.
    ASSERT_TRUE(b.waitForKind("missed", "marker"));
    ASSERT_TRUE(flood.send(b3, kLanPort, byebye(source, "marker", "M")));
    ASSERT_TRUE(flood.send(b3, kLanPort, alive(source, "after-byebye", "A")));
    ASSERT_TRUE(b.waitForKind("met", "after-byebye"));
    EXPECT_FALSE(b.waitForKind("missed", "marker", std::chrono::milliseconds(0)));
    ASSERT_TRUE(b.command("table"));
    auto table = b.waitForKind("table", "");
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)[1], "16");  // full, and never more

    int met = 0;
    for (const auto& line : b.history()) {
        if (line.size() > 1 && line[0] == "met" && line[1] != "marker") {
            ++met;
            const std::string& id = line[1];
            EXPECT_TRUE(id.size() <= 19 && id.find_first_of("/\\ ;") == std::string::npos &&
                        id != "." && id != "..")
                << id;
        }
    }
    EXPECT_GT(met, 16);
}

TEST_F(DiscoveryLanTest, ARealDeviceIsMetAfterAFloodOfPeerIdsFromOneAddress) {
    const auto& nsFlood = host(1);
    const auto& nsB = host(3);
    const auto& nsA = host(4);
    const std::string b3 = DeviceLan::address(3), source = DeviceLan::address(1);
    NamespaceSocket flood(nsFlood, kLanPort);
    ASSERT_TRUE(flood.ok());
    DeviceAgent b(nsB, "Bob");
    ASSERT_TRUE(b.ok() && b.command("start"));
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(flood.receive(10s));
    }
    // 3,000 made-up peers from one address, each batch met before the next
    // is sent (and B's report read, so that B never waits to write it).
    constexpr int kFlood = 3000, kBatch = 50;
    for (int sent = 0; sent < kFlood;) {
        for (int i = 0; i < kBatch; ++i, ++sent) {
            ASSERT_TRUE(
                flood.send(b3, kLanPort, alive(source, "flood" + std::to_string(sent), "F")));
        }
        ASSERT_TRUE(b.waitForKind("met", "flood" + std::to_string(sent - 1), 30s))
            << "after " << sent;
    }
    ASSERT_TRUE(b.command("table"));
    auto full = b.waitForKind("table", "");
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)[1], "256");

    // A real device from another address comes afterwards, and they meet.
    DeviceAgent a(nsA, "Alice");
    ASSERT_TRUE(a.ok() && a.command("start"));
    EXPECT_TRUE(b.waitForKind("met", DeviceLan::peerId(4), 20s));
    EXPECT_TRUE(a.waitForKind("met", DeviceLan::peerId(3), 20s));
    ASSERT_TRUE(b.command("table"));
    auto after = b.waitForKind("table", "");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[1], "256");
    EXPECT_TRUE(b.linesOf("missed").size() >= static_cast<std::size_t>(kFlood - 256 + 1));
    for (const auto& line : b.linesOf("missed")) {
        EXPECT_EQ(line.at(1).rfind("flood", 0), 0u) << line.at(1);
    }
}

}  // namespace
