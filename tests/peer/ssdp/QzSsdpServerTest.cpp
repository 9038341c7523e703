#include "peer/ssdp/QzSsdpServer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ks_base64.h"
#include "peer/PeerNotifications.h"
#include "peer/ssdp/UdpSocket.h"
#include "platform/NotificationCenter.h"
#include "platform/InterfaceAddresses.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"
#include "support/VethLink.h"

using testing_support::ScopedSettings;

namespace {

constexpr const char* kOwnId = "0200000000aa";

std::uint32_t serverIp(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

struct Event {
    std::string kind;
    std::shared_ptr<TpPeer> peer;
};

class RecordingListener : public ITpDiscoveraDelegate {
public:
    std::vector<Event> events;
    void onMeetDevice(std::shared_ptr<TpPeer> p) override { events.push_back({"met", p}); }
    void onUpdateDevice(std::shared_ptr<TpPeer> p) override { events.push_back({"updated", p}); }
    void onMissDevice(std::shared_ptr<TpPeer> p) override { events.push_back({"missed", p}); }
};

// A text as a peer sends it.
std::string text(const std::string& nts, const std::string& peerId, const std::string& name = "Bob",
                 const std::string& descIp = "10.1.2.7", const std::string& port = "2146") {
    std::string t = nts.empty() ? "HTTP/1.1 200 OK\r\n" : "NOTIFY * HTTP/1.1\r\n";
    t += "LOCATION: http://" + descIp + ":" + port + "/qz_server_info\r\n";
    if (!nts.empty()) {
        t += "NTS: " + nts + "\r\n";
    }
    t += "SERVER-DESC: server_type=kes_trova; ip=" + descIp + "; ks_port=" + port +
         "; ks_auth=1; peer_id=" + peerId + "; device_name=" + ks_base64_encode(name) +
         "; os_version=17.1; sw_version=3;product_id=26;\r\n\r\n";
    return t;
}

std::string serverSearch(const std::string& locationIp) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nNTS: discover\r\nMX: 6\r\n"
           "ST: qzwx_share:1\r\nLOCATION: http://" +
           locationIp + ":2146/qz_server_info\r\n\r\n";
}

class QzSsdpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto table = std::make_shared<platform::FixedInterfaceSource>();
        table->addressTable = {
            {"eth0", IFF_UP, serverIp("10.1.2.3"), serverIp("255.255.255.0"), 0}};
        platform::InterfaceSource::install(table);
        start(0);
    }
    void TearDown() override { platform::InterfaceSource::install(nullptr); }

    void start(int wifiType) {
        _COOKIE own{};
        setField(own.server_type, "kes_trova");
        setField(own.ks_ip, "10.1.2.3");
        setField(own.ks_port, "2146");
        setField(own.ks_auth, "1");
        setField(own.peer_id, kOwnId);
        setField(own.device_name, ks_base64_encode("Me"));
        own.wifi_type = wifiType;
        server->initwithCookie(own);
        server->setMListener(listener);
        listener->events.clear();
    }

    std::optional<SsdpSearchReply> receive(const std::string& t,
                                           const std::string& from = "10.1.2.7") {
        return server->handleDatagram(t.c_str(), from);
    }

    std::shared_ptr<QzSsdpServer> server = std::make_shared<QzSsdpServer>();
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

TEST_F(QzSsdpServerTest, AliveIsMetWithTheSourceAddressAndStoredOnce) {
    EXPECT_FALSE(receive(text("alive", "0200000000bb", "Bob", "10.9.9.9"), "10.1.2.7"));
    EXPECT_FALSE(receive(text("alive", "0200000000bb", "Bob", "10.9.9.9"), "10.1.2.8"));
    ASSERT_EQ(listener->events.size(), 2u);
    const auto& first = listener->events[0];
    EXPECT_EQ(first.kind, "met");
    EXPECT_EQ(first.peer->getPeerId(), "0200000000bb");
    EXPECT_EQ(first.peer->getIp(), "10.1.2.7");
    EXPECT_EQ(first.peer->getPort(), "2146");
    EXPECT_EQ(first.peer->getDeviceName(), "Bob");
    EXPECT_EQ(first.peer->getOsVersion(), "17.1");
    EXPECT_EQ(first.peer->getUiVersion(), "3");
    EXPECT_EQ(first.peer->getProductType(), 26);
    EXPECT_EQ(first.peer->getDeviceType(), 1);
    EXPECT_EQ(first.peer->getAuth(), "0");
    auto table = server->getDeviceList();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table["0200000000bb"]->getIp(), "10.1.2.8");  // the later one replaced it
}

TEST_F(QzSsdpServerTest, EachKindActsOnTheTable) {
    // A search reply is met; an update of a known and of an unknown peer is
    // an update; a byebye reports the stored record, not the one it carries.
    receive(text("", "p-reply", "Rita"));
    receive(text("alive", "p-known", "Kim"));
    receive(text("state_update", "p-known", "Kim2"));
    receive(text("state_update", "p-new", "Nia"));
    receive(text("byebye", "p-new", "Other name"));
    // An unknown id has no address a goodbye could count from: nothing.
    receive(text("byebye", "p-never", "Ghost"));
    std::vector<std::pair<std::string, std::string>> got;
    for (const Event& e : listener->events) {
        got.emplace_back(e.kind, *e.peer->getPeerId() + " " + *e.peer->getDeviceName());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"met", "p-reply Rita"},  {"met", "p-known Kim"},  {"updated", "p-known Kim2"},
        {"updated", "p-new Nia"}, {"missed", "p-new Nia"},
    };
    EXPECT_EQ(got, expected);
    auto table = server->getDeviceList();
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table["p-known"]->getDeviceName(), "Kim2");
    EXPECT_FALSE(table.contains("p-new"));
}

// Anyone can send a goodbye naming any peer id: it counts only from the
// address the peer was last heard from, whatever address its text names.
TEST_F(QzSsdpServerTest, AGoodbyeCountsOnlyFromTheAddressThePeerWasHeardFrom) {
    receive(text("alive", "0200000000bb", "Bob", "10.1.2.7"), "10.1.2.7");
    listener->events.clear();
    struct Forged {
        const char* descIp;
        const char* from;
    } forged[] = {{"10.1.2.7", "10.1.2.100"}, {"10.1.2.100", "10.1.2.100"}};
    for (const Forged& f : forged) {
        SCOPED_TRACE(f.descIp);
        receive(text("byebye", "0200000000bb", "Bob", f.descIp), f.from);
        EXPECT_TRUE(listener->events.empty());
        ASSERT_TRUE(server->getDeviceList().contains("0200000000bb"));
        EXPECT_EQ(server->getDeviceList()["0200000000bb"]->getIp(), "10.1.2.7");
    }
    // Heard since from another address, the peer's goodbye comes from there.
    receive(text("alive", "0200000000bb", "Bob", "10.1.2.8"), "10.1.2.8");
    listener->events.clear();
    receive(text("byebye", "0200000000bb", "Bob", "10.1.2.7"), "10.1.2.7");
    EXPECT_TRUE(listener->events.empty());
    receive(text("byebye", "0200000000bb", "Bob", "10.1.2.8"), "10.1.2.8");
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_EQ(listener->events[0].kind, "missed");
    EXPECT_EQ(listener->events[0].peer->getIp(), "10.1.2.8");
    EXPECT_FALSE(server->getDeviceList().contains("0200000000bb"));
}

// A goodbye naming a peer the table has no record of (a forged one that
// comes before the peer is heard) changes nothing: no miss, no goodbye told
// to the transfers, and the peer heard afterwards is met as usual.
TEST_F(QzSsdpServerTest, AGoodbyeForAPeerNotInTheTableChangesNothing) {
    int told = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto observer = center.addObserver(kPeerGoodbyeNotification, nullptr,
                                       [&told](const platform::Notification&) { ++told; });
    for (const char* from : {"10.1.2.7", "10.1.2.100"}) {
        SCOPED_TRACE(from);
        receive(text("byebye", "0200000000bb", "Bob", "10.1.2.7"), from);
        EXPECT_TRUE(listener->events.empty());
        EXPECT_EQ(told, 0);
    }
    receive(text("alive", "0200000000bb", "Bob", "10.1.2.7"), "10.1.2.7");
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_EQ(listener->events[0].kind, "met");
    receive(text("byebye", "0200000000bb", "Bob", "10.1.2.7"), "10.1.2.7");
    ASSERT_EQ(listener->events.size(), 2u);
    EXPECT_EQ(listener->events[1].kind, "missed");
    EXPECT_EQ(told, 1);
    center.removeObserver(observer);
}

TEST_F(QzSsdpServerTest, ASearchGetsOneReplyToItsSourceAndNoEvent) {
    auto reply = receive(serverSearch("10.1.2.99"), "10.1.2.7");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ip, "10.1.2.7");
    EXPECT_EQ(reply->port, 2012);
    PacketTransfor writer;
    _COOKIE own = server->cookie();
    writer.setCook(&own);
    char expected[kSsdpPacketBufferSize] = {};
    writer.muxPacket(expected, PacketTransfor::kSearchReply);
    EXPECT_EQ(reply->bytes, expected);
    EXPECT_TRUE(listener->events.empty());
    EXPECT_TRUE(server->getDeviceList().empty());

    // Two searchers, two replies, each with its own address.
    auto toA = receive(serverSearch("10.1.2.40"), "10.1.2.40");
    auto toB = receive(serverSearch("10.1.2.41"), "10.1.2.41");
    ASSERT_TRUE(toA && toB);
    EXPECT_EQ(toA->ip, "10.1.2.40");
    EXPECT_EQ(toB->ip, "10.1.2.41");
}

TEST_F(QzSsdpServerTest, SearchesFromOutsideTheSubnetOrTooOftenGetNoReply) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    EXPECT_FALSE(receive(serverSearch("10.1.3.7"), "10.1.3.7"));
    EXPECT_FALSE(receive(serverSearch("8.8.8.8"), "8.8.8.8"));
    EXPECT_FALSE(receive(serverSearch("10.1.2.255"), "10.1.2.255"));
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        answered += receive(serverSearch("10.1.2.7"), "10.1.2.7") ? 1 : 0;
    }
    EXPECT_EQ(answered, 12);
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(receive(serverSearch("10.1.2.7"), "10.1.2.7"));
}

// Run after run of a device program at one address, each searching as it
// starts and saying goodbye as it ends: each is answered at once, however
// soon it follows the last.
TEST_F(QzSsdpServerTest, ARunThatFollowsAGoodbyeIsAnsweredAtOnce) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    for (int run = 0; run < 2; ++run) {
        int answered = 0;
        // Two starts of discovery at once, each three searches on two roads
        // (broadcast and group): all the gate answers in a second.
        for (int i = 0; i < 14; ++i) {
            answered += receive(serverSearch("10.1.2.7"), "10.1.2.7") ? 1 : 0;
        }
        EXPECT_EQ(answered, 12) << "run " << run;
        receive(text("byebye", "0200000000b7", "Run", "10.1.2.7"), "10.1.2.7");
        clock->advance(std::chrono::milliseconds(200));
    }
}

TEST_F(QzSsdpServerTest, OwnTextsAndTextsWithoutLocationAreIgnored) {
    for (const char* nts : {"alive", "byebye", "state_update", ""}) {
        EXPECT_FALSE(receive(text(nts, kOwnId)));
    }
    std::string own = text("alive", kOwnId);
    own.replace(own.find("NTS: alive"), 10, "NTS: discover");
    EXPECT_FALSE(receive(own));
    // Its own searches carry no peer id: they come from its own address.
    EXPECT_FALSE(receive(serverSearch("10.1.2.3"), "10.1.2.3"));
    std::string noLocation = text("alive", "p1");
    noLocation.erase(noLocation.find("LOCATION"),
                     noLocation.find("NTS") - noLocation.find("LOCATION"));
    EXPECT_FALSE(receive(noLocation));
    EXPECT_TRUE(listener->events.empty());
    EXPECT_TRUE(server->getDeviceList().empty());
}

TEST_F(QzSsdpServerTest, PeersWithUnsafeIdsOrBadPortsAreDropped) {
    struct Case {
        std::string peerId;
        std::string port;
    };
    const Case cases[] = {
        {"", "2146"},
        {".", "2146"},
        {"..", "2146"},
        {"..%2f..", "2146"},
        {"a/b", "2146"},
        {"a\\b", "2146"},
        {"12345678901234567890", "2146"},
        {"ok-id", "0"},
        {"ok-id", "65536"},
        {"ok-id", ""},
        {"ok-id", "80x"},
    };
    for (const Case& c : cases) {
        for (const char* nts : {"alive", "state_update", ""}) {
            receive(text(nts, c.peerId, "X", "10.1.2.7", c.port));
        }
    }
    EXPECT_TRUE(listener->events.empty());
    EXPECT_TRUE(server->getDeviceList().empty());
}

TEST_F(QzSsdpServerTest, TheTableIsBoundedAndKnownPeersStillChange) {
    ScopedSettings small([](platform::Settings& s) { s.discovery.maxPeers = 8; });
    for (int i = 0; i < 50; ++i) {
        receive(text("alive", "peer-" + std::to_string(i)));
    }
    // None was asked for its host information yet: each new peer beyond the
    // bound took the place of the newest before it, so that a flood cannot
    // push out peers met before it.
    auto table = server->getDeviceList();
    EXPECT_EQ(table.size(), 8u);
    EXPECT_TRUE(table.contains("peer-0") && table.contains("peer-6") && table.contains("peer-49"));
    EXPECT_EQ(listener->events.size(), 50u + 42u);
    receive(text("state_update", "peer-3", "Renamed"));
    EXPECT_EQ(server->getDeviceList()["peer-3"]->getDeviceName(), "Renamed");
    receive(text("byebye", "peer-3"));
    receive(text("alive", "peer-40"));
    EXPECT_TRUE(server->getDeviceList().contains("peer-40"));
    EXPECT_EQ(server->getDeviceList().size(), 8u);
}

TEST_F(QzSsdpServerTest, AFloodFromOneAddressGivesUpItsOwnPeersNotOthers) {
    ScopedSettings small([](platform::Settings& s) { s.discovery.maxPeers = 16; });
    // A peer that answered, and one that has not yet, from other addresses.
    receive(text("alive", "friend", "Fay"), "10.1.2.20");
    server->markAnswered("friend");
    receive(text("alive", "quiet", "Quin"), "10.1.2.21");
    listener->events.clear();
    for (int i = 0; i < 3000; ++i) {
        receive(text("alive", "flood-" + std::to_string(i), "F"), "10.1.2.66");
    }
    auto table = server->getDeviceList();
    EXPECT_EQ(table.size(), 16u);
    EXPECT_TRUE(table.contains("friend"));
    EXPECT_TRUE(table.contains("quiet"));
    EXPECT_TRUE(table.contains("flood-2999"));
    // Every peer given up was reported missed, and only flood peers were.
    std::size_t met = 0, missed = 0;
    for (const Event& e : listener->events) {
        if (e.kind == "missed") {
            ++missed;
            EXPECT_EQ(e.peer->getPeerId()->rfind("flood-", 0), 0u) << *e.peer->getPeerId();
        } else {
            ++met;
        }
    }
    EXPECT_EQ(met, 3000u);
    EXPECT_EQ(missed, 3000u - 14u);

    // A real device that comes afterwards is met, and stays while the flood
    // goes on; on a hotspot the datagram's source counts, not the address
    // the text names.
    receive(text("alive", "newcomer", "Nell"), "10.1.2.30");
    for (int i = 3000; i < 3100; ++i) {
        receive(text("alive", "flood-" + std::to_string(i), "F", "10.1.2.67"), "10.1.2.66");
    }
    table = server->getDeviceList();
    EXPECT_TRUE(table.contains("newcomer") && table.contains("friend") && table.contains("quiet"));

    // A byebye of a peer given up (and reported missed then) is not told
    // again.
    listener->events.clear();
    ASSERT_FALSE(server->getDeviceList().contains("flood-2000"));
    receive(text("byebye", "flood-2000"), "10.1.2.66");
    EXPECT_TRUE(listener->events.empty());
}

TEST_F(QzSsdpServerTest, OnAHotspotTheDatagramsSourceIsTheCrowdedAddress) {
    ScopedSettings small([](platform::Settings& s) { s.discovery.maxPeers = 4; });
    start(1);
    receive(text("alive", "first", "A", "10.1.2.10"), "10.1.2.10");
    // Each text names an address of its own, all sent from one source.
    for (int i = 0; i < 6; ++i) {
        receive(
            text("alive", "spoof-" + std::to_string(i), "S", "10.1.2." + std::to_string(100 + i)),
            "10.1.2.66");
    }
    auto table = server->getDeviceList();
    EXPECT_TRUE(table.contains("first"));
    EXPECT_EQ(table["first"]->getIp(), "10.1.2.10");
    EXPECT_EQ(table["spoof-5"]->getIp(), "10.1.2.105");
    EXPECT_EQ(table.size(), 4u);
}

TEST_F(QzSsdpServerTest, AHotspotKeepsGivenAddressesOfItsSubnetOnly) {
    start(1);
    receive(text("alive", "p-in", "In", "10.1.2.9"), "10.1.2.7");
    receive(text("alive", "p-out", "Out", "192.168.0.5"), "10.1.2.7");
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_EQ(listener->events[0].peer->getIp(), "10.1.2.9");

    // Its search replies go to the LOCATION address, when that is local.
    auto reply = receive(serverSearch("10.1.2.50"), "10.1.2.7");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ip, "10.1.2.50");
    EXPECT_FALSE(receive(serverSearch("172.16.0.1"), "10.1.2.8"));
}

// A device that ended without its goodbye stays in the table; another heard
// from its address and port since means it is no longer there. The order of
// hearing decides; only a text whose datagram came from the address counts
// (on a hotspot a text keeps the address it names, which may be any of the
// subnet's); the device heard again from there is back.
TEST_F(QzSsdpServerTest, AnotherDeviceHeardFromAPeersAddressSinceMeansThePeerIsGone) {
    struct Heard {
        std::string nts;  // empty: a search reply
        std::string id;
        std::string descIp;
        std::string port;
        std::string from;
    };
    struct Case {
        std::string what;
        int wifiType;
        std::vector<Heard> heard;
        bool gone;  // Bob at 10.1.2.7:2146
    } const cases[] = {
        {"another after it", 0,
         {{"alive", "bob", "10.1.2.7", "2146", "10.1.2.7"},
          {"alive", "mallory", "10.1.2.7", "2146", "10.1.2.7"}},
         true},
        {"another's search reply after it", 0,
         {{"alive", "bob", "10.1.2.7", "2146", "10.1.2.7"},
          {"", "mallory", "10.1.2.7", "2146", "10.1.2.7"}},
         true},
        {"another before it", 0,
         {{"alive", "mallory", "10.1.2.7", "2146", "10.1.2.7"},
          {"alive", "bob", "10.1.2.7", "2146", "10.1.2.7"}},
         false},
        {"heard again from there", 0,
         {{"alive", "bob", "10.1.2.7", "2146", "10.1.2.7"},
          {"alive", "mallory", "10.1.2.7", "2146", "10.1.2.7"},
          {"state_update", "bob", "10.1.2.7", "2146", "10.1.2.7"}},
         false},
        {"another port", 0,
         {{"alive", "bob", "10.1.2.7", "2146", "10.1.2.7"},
          {"alive", "mallory", "10.1.2.7", "2147", "10.1.2.7"}},
         false},
        {"a text naming the address from elsewhere", 0,
         {{"alive", "bob", "10.1.2.7", "2146", "10.1.2.7"},
          {"alive", "mallory", "10.1.2.7", "2146", "10.1.2.100"}},
         false},
        {"on a hotspot, another after it", 1,
         {{"alive", "bob", "10.1.2.7", "2146", "10.1.2.7"},
          {"alive", "mallory", "10.1.2.7", "2146", "10.1.2.7"}},
         true},
        {"on a hotspot, a text naming the address from elsewhere", 1,
         {{"alive", "bob", "10.1.2.7", "2146", "10.1.2.7"},
          {"alive", "mallory", "10.1.2.7", "2146", "10.1.2.100"}},
         false},
        {"on a hotspot, the peer named from elsewhere, another from there", 1,
         {{"alive", "mallory", "10.1.2.7", "2146", "10.1.2.7"},
          {"alive", "bob", "10.1.2.7", "2146", "10.1.2.100"}},
         true},
        {"never heard", 0, {{"alive", "mallory", "10.1.2.7", "2146", "10.1.2.7"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.wifiType);
        for (const Heard& h : c.heard) {
            receive(text(h.nts, h.id, h.id, h.descIp, h.port), h.from);
        }
        EXPECT_EQ(server->heardAnotherAt("bob", "10.1.2.7", "2146"), c.gone);
    }
}

TEST_F(QzSsdpServerTest, WithoutListenerTheTableStillFillsAndANewRecordEmptiesIt) {
    server->setMListener(nullptr);
    receive(text("alive", "p1"));
    EXPECT_TRUE(listener->events.empty());
    EXPECT_EQ(server->getDeviceList().size(), 1u);
    EXPECT_EQ(server->mListener(), nullptr);
    start(0);
    EXPECT_TRUE(server->getDeviceList().empty());
}

TEST_F(QzSsdpServerTest, PeerRecordsFromParsedHostRecords) {
    _COOKIE parsed{};
    setField(parsed.ks_ip, "10.1.2.7");
    setField(parsed.ks_port, "2146");
    setField(parsed.peer_id, "p1");
    setField(parsed.device_name, "\xff\xfe");  // not UTF-8: the address stands in
    struct Case {
        const char* product;
        int type;
    };
    for (Case c : {Case{"25", 25}, Case{"", 0}, Case{"abc", 0}, Case{"24x", 24}, Case{" 7", 7}}) {
        setField(parsed.product_id, c.product);
        auto peer = server->makeTpPeerByCookie(parsed);
        EXPECT_EQ(peer->getProductType(), c.type) << c.product;
        EXPECT_EQ(peer->getDeviceName(), "10.1.2.7");
        EXPECT_EQ(peer->getPeerId(), "p1");
        server->releaseTpPeerByCookie(peer);
        EXPECT_EQ(peer, nullptr);
    }
}

// The receiver tells why it does not have its port as of its latest
// opening of its socket: while another program holds the port, the port
// and the system's reason; once the port is free and the socket opened
// again, nothing.
TEST(QzSsdpServerPortTest, TheReceiverTellsWhyItHasNoPortAsOfItsLastOpening) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    constexpr int kPort = 2012;
    ScopedSettings port([](platform::Settings& s) { s.discovery.port = kPort; });
    std::string whileHeld, onceFree;
    ASSERT_TRUE(ns.runInside([&] {
        // Threads started here are in the namespace too.
        int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        auto receiver = std::make_shared<QzSsdpServer>();
        _COOKIE own{};
        own.wifi_type = 1;  // the hotspot joins no group: only the port is tried
        receiver->initwithCookie(own);
        receiver->willStartReciver();
        std::thread thread([&receiver] { receiver->startSsdpServerReciver(); });
        receiver->awaitSocketReady();
        whileHeld = receiver->portFailure();
        ::close(holder);
        receiver->initwithCookie(own);
        receiver->awaitSocketReady();
        onceFree = receiver->portFailure();
        receiver->stopReciver();
        thread.join();
    }));
    EXPECT_EQ(whileHeld, "port 2012: Address already in use");
    EXPECT_EQ(onceFree, "");
}

// The group is joined again at each network change: while the link is
// down that fails, said once with the reason, and its success after once.
TEST(QzSsdpServerPortTest, AGroupThatCannotBeJoinedIsSaidOnceAndItsJoiningAgainOnce) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::VethLink link;
    ASSERT_TRUE(link.ok());
    const testing_support::NetNamespace& side = link.side(0);
    const std::string eth = testing_support::VethLink::kInterface;
    setUdpComplaintsToLog(false);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(side.runInside([&] {
        auto receiver = std::make_shared<QzSsdpServer>();
        _COOKIE own{};
        setField(own.ks_ip, testing_support::VethLink::address(0));
        receiver->willStartReciver();
        std::thread thread([&receiver] { receiver->startSsdpServerReciver(); });
        auto networkChanges = [&](int times) {
            for (int i = 0; i < times; ++i) {
                receiver->initwithCookie(own);
                receiver->awaitSocketReady();
            }
        };
        for (int outage = 0; outage < 2; ++outage) {
            EXPECT_TRUE(side.ip({"link set " + eth + " down"}));
            networkChanges(4);
            EXPECT_TRUE(
                side.ip({"link set " + eth + " up", "route replace 224.0.0.0/4 dev " + eth}));
            networkChanges(2);
        }
        receiver->stopReciver();
        thread.join();
    }));
    const std::string said = testing::internal::GetCapturedStderr();
    auto lines = [&](std::string_view what) {
        std::size_t count = 0;
        for (auto at = said.find(what); at != std::string::npos; at = said.find(what, at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(lines("setsockopt: No such device"), 2u) << said;
    EXPECT_EQ(lines("setsockopt: the group is joined again"), 2u) << said;
    EXPECT_EQ(lines("\n"), 4u) << said;
}

}  // namespace
