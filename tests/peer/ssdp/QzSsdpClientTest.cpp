#include "peer/ssdp/QzSsdpClient.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <thread>

#include <gtest/gtest.h>

#include "common/ks_base64.h"
#include "common/ks_common.h"
#include "peer/ssdp/UdpSocket.h"
#include "platform/InterfaceAddresses.h"
#include "platform/RunLoop.h"
#include "platform/SystemInfo.h"
#include "platform/TextUtil.h"
#include "platform/UserDefaults.h"
#include "support/NamespaceSocket.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/VethLink.h"

using platform::AddressInfo;
using platform::FixedInterfaceSource;
using platform::LinkInfo;
using testing_support::ScopedSettings;
using testing_support::TempHome;

namespace {

constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

std::uint32_t clientIp(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A device with a Wi-Fi link wlan0, a hotspot link ap0, and the addresses
// given.
class Device {
public:
    Device() {
        LinkInfo wifi;
        wifi.name = "wlan0";
        wifi.flags = kUp;
        wifi.wireless = true;
        wifi.hasHardware = true;
        wifi.hardware = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
        mTable->linkTable = {wifi};
        platform::InterfaceSource::install(mTable);
    }
    ~Device() { platform::InterfaceSource::install(nullptr); }
    void addresses(std::vector<AddressInfo> table) { mTable->addressTable = std::move(table); }
    void noWifiLink() { mTable->linkTable.clear(); }

private:
    std::shared_ptr<FixedInterfaceSource> mTable = std::make_shared<FixedInterfaceSource>();
};

AddressInfo address(const char* name, const char* text) {
    return AddressInfo{name, kUp, clientIp(text), clientIp("255.255.255.0"), 0};
}

const AddressInfo kLoopback{"lo", kUp | IFF_LOOPBACK, clientIp("127.0.0.1"), clientIp("255.0.0.0"),
                            0};

}  // namespace

TEST(QzSsdpClientTest, TheLocalRecordFromTheDevicesIdentity) {
    TempHome home;
    ScopedSettings wifi([](platform::Settings& s) { s.identity.wifiInterface = "wlan0"; });
    Device device;
    device.addresses({kLoopback, address("wlan0", "192.168.1.20")});
    ks_common::setNickName("Ann");
    QzSsdpClient client;
    client.setControlMark(1);
    client.initCookieWithDeviceName("ignored");
    _COOKIE c = client.cookie();
    EXPECT_EQ(fieldText(c.server_type), "kes_trova");
    EXPECT_EQ(fieldText(c.ks_ip), "192.168.1.20");
    EXPECT_EQ(fieldText(c.ks_port), "2146");
    EXPECT_EQ(fieldText(c.ks_auth), "1");
    EXPECT_EQ(fieldText(c.peer_id), "001a2b3c4d5e");
    EXPECT_EQ(fieldText(c.device_name), "QW5u");
    EXPECT_EQ(fieldText(c.os_version), platform::systemVersion().substr(0, 19));
    EXPECT_EQ(fieldText(c.sw_version), platform::bundleVersion());
    EXPECT_EQ(fieldText(c.product_id), "");
    EXPECT_EQ(c.wifi_type, 0);
    EXPECT_EQ(client.controlMark(), 0);
}

TEST(QzSsdpClientTest, RebuildsFollowTheDevice) {
    TempHome home;
    ScopedSettings wifi([](platform::Settings& s) {
        s.identity.wifiInterface = "wlan0";
        s.identity.hotspotInterface = "ap0";
    });
    Device device;
    QzSsdpClient client;

    // No nickname yet, or an empty one: the device name, which is stored.
    ASSERT_TRUE(platform::UserDefaults::standard().setString("userDevNickName", ""));
    device.addresses({kLoopback, address("wlan0", "192.168.1.20")});
    client.initCookieWithDeviceName();
    std::string devName = ks_common::getDevName();
    EXPECT_EQ(ks_common::getNickName(), platform::cutUtf8(devName, 42));
    EXPECT_EQ(ks_base64_decode(fieldText(client.cookie().device_name)),
              std::string(platform::cutUtf8(devName, 42)));

    // The address lost: the last one stays.
    device.addresses({kLoopback});
    client.initCookieWithDeviceName();
    EXPECT_EQ(fieldText(client.cookie().ks_ip), "192.168.1.20");

    // Only the hotspot: its address, Wi-Fi type 1; without a hardware
    // address the peer id is the address.
    device.noWifiLink();
    device.addresses({kLoopback, address("ap0", "172.20.10.1")});
    client.initCookieWithDeviceName();
    EXPECT_EQ(fieldText(client.cookie().ks_ip), "172.20.10.1");
    EXPECT_EQ(fieldText(client.cookie().peer_id), "172.20.10.1");
    EXPECT_EQ(client.cookie().wifi_type, 1);
}

// The broadcast texts go to the broadcast address of the subnet the
// device's address is in, by the mask of the interface that holds it; where
// none holds it, or its subnet is too small to have one, to x.y.z.255.
TEST(QzSsdpClientTest, BroadcastsGoToTheBroadcastAddressOfTheDevicesSubnet) {
    struct Case {
        const char* ip;
        const char* netmask;  // of the interface that holds it; none: no interface does
        const char* broadcast;
    };
    const Case cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
        {"10.88.1.2", "255.255.0.0", "10.88.255.255"},
        {"169.254.88.3", "255.255.0.0", "169.254.255.255"},
        {"10.0.0.5", "255.255.255.252", "10.0.0.7"},
        {"10.0.0.4", "255.255.255.254", "10.0.0.255"},
        {"10.88.1.2", nullptr, "10.88.1.255"},
    };
    Device device;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + "/" + (c.netmask ? c.netmask : "none"));
        std::vector<AddressInfo> table = {kLoopback, address("eth1", "172.16.5.9")};
        if (c.netmask != nullptr) {
            table.push_back(AddressInfo{"wlan0", kUp, clientIp(c.ip), clientIp(c.netmask), 0});
        }
        device.addresses(table);
        EXPECT_EQ(subnetBroadcastAddress(c.ip), c.broadcast);
    }
}

// A nickname fits the record whole up to 42 bytes; a longer one is not
// announced cut, and would not be found by its whole name: the device name
// goes instead, cut so that its base64 fits the record.
TEST(QzSsdpClientTest, LongNamesAreNotAnnouncedCutAndTheDeviceNameFitsTheRecord) {
    TempHome home;
    Device device;
    const std::string deviceName(platform::cutUtf8(ks_common::getDevName(), 42));
    const std::string names[] = {std::string(42, 'a'), std::string(43, 'b'),
                                 "李雷李雷李雷李雷李雷李雷李雷李雷李雷李雷李雷李雷李雷李雷李雷"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ks_common::setNickName(name);
        testing_support::LogCapture log;
        QzSsdpClient client;
        client.initCookieWithDeviceName();
        _COOKIE record = client.cookie();
        std::string_view encoded = fieldText(record.device_name);
        EXPECT_LE(encoded.size(), 59u);
        auto decoded = ks_base64_decode(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(platform::isUtf8(*decoded));
        if (name.size() <= 42) {
            EXPECT_EQ(*decoded, name);
            EXPECT_EQ(log.count("nickname"), 0u);
            continue;
        }
        EXPECT_EQ(*decoded, deviceName);
        EXPECT_EQ(ks_common::getNickName(), name);
        EXPECT_EQ(log.count("bytes long in UTF-8, and other devices see at most 42: the device "
                            "name is announced instead"),
                  1u);
    }
}

// The listener for search replies on the request port, in a namespace of
// its own so that its port is free.
TEST(QzSsdpClientTest, ReplyListenerKeepsThePeersOfSearchRepliesWhileWanted) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    QzSsdpClient client;
    client.setControlMark(1);
    std::thread listener([&] {
        ASSERT_TRUE(ns.enter());
        client.udpRequestDeal(client);
    });
    testing_support::NamespaceSocket peer(ns, 0);
    ASSERT_TRUE(peer.ok());
    auto replyText = [](const std::string& id, const std::string& nts = "") {
        return std::string(nts.empty() ? "HTTP/1.1 200 OK\r\n"
                                       : "NOTIFY * HTTP/1.1\r\nNTS: " + nts + "\r\n") +
               "LOCATION: http://10.0.0.7:2146/qz_server_info\r\nSERVER-DESC: ip=10.0.0.7; "
               "ks_port=2146; peer_id=" +
               id + "; device_name=" + ks_base64_encode("Rita") +
               "; os_version=17.1; sw_version=3;product_id=26;\r\n\r\n";
    };
    auto has = [&](const std::string& id) { return client.dictionary().contains(id); };
    auto& loop = platform::RunLoop::current();
    // The listener binds on its own thread: send until the first arrives.
    ASSERT_TRUE(loop.runUntil(
        [&] {
            peer.send("127.0.0.1", 2015, replyText("p1"));
            return has("p1");
        },
        std::chrono::seconds(10)));
    // Only search replies with safe ids count; the marker shows the others
    // have been read.
    peer.send("127.0.0.1", 2015, replyText("p2", "alive"));
    peer.send("127.0.0.1", 2015, replyText("../x"));
    peer.send("127.0.0.1", 2015, replyText("marker"));
    ASSERT_TRUE(loop.runUntil([&] { return has("marker"); }, std::chrono::seconds(10)));
    EXPECT_FALSE(has("p2"));
    EXPECT_FALSE(has("../x"));
    auto rita = client.dictionary()["p1"];
    EXPECT_EQ(rita->getDeviceName(), "Rita");
    EXPECT_EQ(rita->getIp(), "10.0.0.7");
    EXPECT_EQ(rita->getPort(), "2146");
    EXPECT_EQ(rita->getUiVersion(), "3");

    // Not wanted: it sleeps, and stopping wakes it.
    client.setControlMark(0);
    client.stopRequestDeal();
    listener.join();
}

namespace {

std::size_t linesHolding(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

// The device's link goes down three times while it keeps announcing itself:
// each destination's failure is said once with its reason, and its return
// once, not a line at every packet.
TEST(QzSsdpClientTest, ALinkThatGoesDownIsSaidOnceAndItsReturnOnce) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::VethLink link;
    ASSERT_TRUE(link.ok());
    const testing_support::NetNamespace& side = link.side(0);
    TempHome home;
    ScopedSettings wifi([](platform::Settings& s) { s.identity.wifiInterface = "wlan0"; });
    Device device;
    device.addresses({kLoopback, address("wlan0", testing_support::VethLink::address(0).c_str())});
    QzSsdpClient client;
    client.initCookieWithDeviceName();
    setUdpComplaintsToLog(false);
    auto announce = [&](int times) {
        ASSERT_TRUE(side.runInside([&] {
            for (int i = 0; i < times; ++i) {
                client.sendOnlinePacket();
            }
        }));
    };
    const std::string eth = testing_support::VethLink::kInterface;
    testing::internal::CaptureStderr();
    for (int outage = 0; outage < 3; ++outage) {
        EXPECT_TRUE(side.ip({"link set " + eth + " down"}));
        announce(10);
        EXPECT_TRUE(side.ip({"link set " + eth + " up", "route replace 224.0.0.0/4 dev " + eth}));
        announce(2);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // Three destinations: the subnet's broadcast address, its first host
    // and the group.
    EXPECT_EQ(linesHolding(said, "sendto error! ("), 9u) << said;
    EXPECT_EQ(linesHolding(said, ": Network is unreachable)"), 9u) << said;
    EXPECT_EQ(linesHolding(said, "sending again"), 9u) << said;
    EXPECT_EQ(linesHolding(said, "\n"), 18u) << said;
}
