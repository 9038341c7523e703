/*
 * Tests the helpers that describe this device and its settings: addresses, Wi-Fi interface, peer
 * id, size text, text scrambler, stored preferences and device name. The network tests install a
 * fixed interface table in place of the machine's own, so the answers follow from the rows given.
 * Tests that store preferences run under a temporary home, and scoped settings end with their
 * block. The host name tests need root and do their work in a child process, which leaves the
 * machine's name alone.
 */
#include "common/ks_common.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/InterfaceAddresses.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

using platform::AddressInfo;
using platform::FixedInterfaceSource;
using platform::InterfaceSource;
using platform::LinkInfo;
using testing_support::ScopedSettings;
using testing_support::TempHome;

namespace {

constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

AddressInfo address(const char* name, const char* text, unsigned flags = kUp) {
    return AddressInfo{name, flags, ip(text), ip("255.255.255.0"), 0};
}

LinkInfo link(const char* name, bool wireless, unsigned flags = kUp) {
    LinkInfo l;
    l.name = name;
    l.flags = flags;
    l.wireless = wireless;
    l.hasHardware = true;
    l.hardware = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    return l;
}

// Installs an interface table for the life of the scope.
class Interfaces {
public:
    // The installed source is shared by the process, so of two live objects the later one counts.
    // The destructor hands over null, not the table that was there before.
    Interfaces(std::vector<LinkInfo> links, std::vector<AddressInfo> addresses,
               std::string defaultRoute = "") {
        auto source = std::make_shared<FixedInterfaceSource>();
        source->linkTable = std::move(links);
        source->addressTable = std::move(addresses);
        source->defaultRoute = std::move(defaultRoute);
        InterfaceSource::install(source);
    }
    ~Interfaces() { InterfaceSource::install(nullptr); }
};

const AddressInfo kLoopback = address("lo", "127.0.0.1", kUp | IFF_LOOPBACK);

}  // namespace

TEST(ks_commonTest, AddressChoiceTable) {
    ScopedSettings wifiIsWlan0([](platform::Settings& s) { s.identity.wifiInterface = "wlan0"; });
    struct Case {
        const char* what;
        std::vector<AddressInfo> addresses;
        std::optional<std::string> expected;
        int wifiType;
    };
    const Case cases[] = {
        {"Wi-Fi and hotspot: the Wi-Fi address",
         {kLoopback, address("ap0", "172.20.10.1"), address("wlan0", "192.168.1.20")},
         "192.168.1.20",
         0},
        {"hotspot only", {kLoopback, address("ap0", "172.20.10.1")}, "172.20.10.1", 1},
        {"loopback only", {kLoopback}, std::nullopt, 0},
        {"loopback and cellular", {kLoopback, address("wwan0", "10.64.1.2")}, "10.64.1.2", 0},
        {"an alias of the Wi-Fi interface counts as it",
         {kLoopback, address("wlan0:1", "192.168.5.5")},
         "192.168.5.5",
         0},
        {"two addresses of one interface: the first",
         {kLoopback, address("wlan0", "192.168.1.20"), address("wlan0", "192.168.1.21")},
         "192.168.1.20",
         0},
        {"a down Wi-Fi interface is skipped",
         {kLoopback, address("wlan0", "192.168.1.20", 0), address("eth0", "10.0.0.2")},
         "10.0.0.2",
         0},
        {"loopback listed last: the other interface",
         {address("eth0", "10.0.0.2"), kLoopback},
         "10.0.0.2",
         0},
    };
    for (const Case& c : cases) {
        Interfaces table({link("lo", false), link("wlan0", true)}, c.addresses);
        EXPECT_EQ(ks_common::getIPAdress(), c.expected) << c.what;
        EXPECT_EQ(ks_common::getWifiType(), c.wifiType) << c.what;
        // getWifiType ran in between, so this also shows that it leaves the address choice as it
        // was.
        EXPECT_EQ(ks_common::getIPAdress(), c.expected) << c.what << " (asked again)";
    }
}

TEST(ks_commonTest, InterfaceWalkKeepsOneSlotPerInterface) {
    Interfaces table({}, {kLoopback, address("eth0", "10.0.0.2"), address("eth0:0", "10.0.0.3"),
                          address("eth1", "10.1.0.2", 0), address("eth0", "10.0.0.4")});
    auto slots = GetIPAddresses();
    // The three slots are lo, eth0 and eth0 again. eth0:0 goes because it is an alias of the eth0
    // just before it, and eth1 because its flags are 0. The last eth0 follows eth1 in the table,
    // so it is no direct repeat and gets a slot of its own.
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[1].ifName, "eth0");
    EXPECT_EQ(slots[1].ipName, "10.0.0.2");
    // Only a repeat of the entry just before is dropped.
    EXPECT_EQ(slots[2].ipName, "10.0.0.4");
}

TEST(ks_commonTest, WifiInterfaceIsTheSettingElseTheFirstUpWirelessElseTheDefaultRoute) {
    // wlan1 is wireless and listed first but down, so the choice falls on wlan0, ahead of the
    // default route eth0. The default route decides in the second table below, which has no
    // wireless link.
    Interfaces table({link("eth0", false), link("wlan1", true, 0), link("wlan0", true)}, {},
                     "eth0");
    EXPECT_EQ(ks_common::wifiInterfaceName(), "wlan0");
    {
        // eth7 is in no table here: the setting is returned without a check that such an interface
        // exists.
        ScopedSettings s([](platform::Settings& s) { s.identity.wifiInterface = "eth7"; });
        EXPECT_EQ(ks_common::wifiInterfaceName(), "eth7");
    }
    Interfaces wired({link("eth0", false)}, {}, "eth0");
    EXPECT_EQ(ks_common::wifiInterfaceName(), "eth0");
}

TEST(ks_commonTest, PeerIdIsTheWifiHardwareAddressInLowerCaseHex) {
    LinkInfo wifi = link("wlan0", true);
    // 0x0B and 0x01 check that a byte below 0x10 keeps its leading zero, so the id has 12 digits.
    wifi.hardware = {0xAA, 0x0B, 0xC0, 0x01, 0xFE, 0x9D};
    Interfaces table({link("eth0", false), wifi}, {});
    EXPECT_EQ(ks_common::getPeerId(), "aa0bc001fe9d");
    EXPECT_EQ(ks_common::getPeerIdStr(), "aa0bc001fe9d");

    ScopedSettings missing([](platform::Settings& s) { s.identity.wifiInterface = "wlan9"; });
    EXPECT_EQ(ks_common::getPeerId(), std::nullopt);
    EXPECT_EQ(ks_common::getPeerIdStr(), std::nullopt);
}

TEST(ks_commonTest, FileSizeTextCutsTheTenth) {
    // The tenth is cut, not rounded: 1048575 / 1024 is 1023.999, which rounding would show as
    // 1024.0KB, and 5000000000 / 2^30 is 4.656, shown as 4.6. PB is the largest unit, so from 2^60
    // on there is no text.
    const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {1048575, "1023.9KB"},
        {1048576, "1.0MB"},
        {5000000000ull, "4.6GB"},
        {(1ull << 50) * 3 / 2, "1.5PB"},
        {1ull << 60, std::nullopt},
        {~0ull, std::nullopt},
    };
    for (const auto& [size, text] : cases) {
        EXPECT_EQ(ks_common::formatFileSizeToString(size), text) << size;
    }
}

TEST(ks_commonTest, ScramblerRoundTripsEverySingleByteAndKeyEqualBytes) {
    TempHome home;
    // Scrambling XORs a byte with the key byte at its position and writes two hex digits. The loop
    // takes in NUL and the key's own first byte, which a routine working on C strings could
    // mistake for the end of the text.
    for (int b = 0; b < 256; ++b) {
        std::string text(1, static_cast<char>(b));
        auto scrambled = ks_common::encryptCString(text);
        ASSERT_TRUE(scrambled);
        EXPECT_EQ(scrambled->size(), 2u);
        EXPECT_EQ(ks_common::decryptCString(*scrambled), text) << b;
    }
    // "Plomber" is the key's own start: every byte scrambles to zero.
    EXPECT_EQ(ks_common::encryptCString("Plomber"), "00000000000000");
    EXPECT_EQ(ks_common::decryptCString("00000000000000"), "Plomber");
    // The text has 48 characters, twice the key length, so bytes past the key's end must come back
    // too.
    std::string longText = "a password longer than the twenty-four key bytes";
    EXPECT_EQ(ks_common::decryptCString(*ks_common::encryptCString(longText)), longText);
}

TEST(ks_commonTest, ScramblerTextForms) {
    TempHome home;
    // 'a' ^ 'P' = 0x31, 'b' ^ 'l' = 0x0E
    EXPECT_EQ(ks_common::encryptCString("ab"), "310E");
    EXPECT_EQ(ks_common::decryptCString("310e"), "ab");
    EXPECT_EQ(ks_common::decryptCString("3 1-0:E"), "ab");  // non-hex characters are skipped
    // A lone last nibble is the high half of one more byte: 0x00 ^ 'l'.
    EXPECT_EQ(ks_common::decryptCString("310"), "al");
    EXPECT_EQ(ks_common::decryptCString("xyz"), std::nullopt);
    EXPECT_EQ(ks_common::decryptCString(""), std::nullopt);
    EXPECT_EQ(ks_common::encryptCString(""), std::nullopt);

    // The key is a setting.
    ScopedSettings key(
        [](platform::Settings& s) { s.identity.scramblerKey = std::string(24, 'A'); });
    // 'a' ^ 'A' = 0x20 and 'b' ^ 'A' = 0x23.
    EXPECT_EQ(ks_common::encryptCString("ab"), "2023");
}

TEST(ks_commonTest, NicknameAndSwitchesPersistAndRefuseEmptyText) {
    TempHome home;
    EXPECT_EQ(ks_common::getNickName(), std::nullopt);
    EXPECT_EQ(ks_common::setNickName("客厅的电脑"), 0);
    EXPECT_EQ(ks_common::setNickName(""), -1);
    EXPECT_EQ(ks_common::getNickName(), "客厅的电脑");

    using Setter = int (*)(std::string_view);
    using Getter = std::optional<std::string> (*)();
    const std::tuple<Setter, Getter, const char*> switches[] = {
        {&ks_common::setVibrateType, &ks_common::getVibrateType, "userVibrateTypeName"},
        {&ks_common::setTransferType, &ks_common::getTransferType, "userTransferTypeName"},
        {&ks_common::setTransferFinishType, &ks_common::getTransferFinishType,
         "userTransferFinishTypeName"},
    };
    for (const auto& [set, get, key] : switches) {
        EXPECT_EQ(get(), std::nullopt) << key;
        EXPECT_EQ(set("1"), 0);
        EXPECT_EQ(set(""), -1);
        EXPECT_EQ(get(), "1");
        // Stored under the system's own key, in the preferences file.
        platform::UserDefaults reread(platform::UserDefaults::standard().file());
        // A second object reads the file afresh, so the value must be on disk by the time the
        // setter returns, not just in the memory of the shared defaults.
        EXPECT_EQ(reread.stringForKey(key), "1");
    }
    // The nickname has to survive the three switches written to the same file after it.
    platform::UserDefaults reread(platform::UserDefaults::standard().file());
    EXPECT_EQ(reread.stringForKey("userDevNickName"), "客厅的电脑");
}

TEST(ks_commonTest, DeviceNameIsNeverLongerThanItsBuffer) {
    std::string name = ks_common::getDevName();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 1023u);
}

// The device name under a host name of the text, read in a process of a
// namespace of host names of its own (the machine's name stays); none when
// the namespace cannot be had.
std::optional<std::string> deviceNameUnderHostName(const std::string& host) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return std::nullopt;
    }
    // unshare changes the calling process, so a child takes the new name and sends the result back
    // through the pipe. It leaves by _exit, which skips the exit handlers and stream flushing
    // inherited from the test program.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(host.data(), host.size()) != 0) {
            ::_exit(1);
        }
        const std::string name = ks_common::getDevName();
        ::_exit(::write(ends[1], name.data(), name.size()) == static_cast<ssize_t>(name.size())
                    ? 0
                    : 1);
    }
    ::close(ends[1]);
    std::string name;
    char buffer[256];
    // read returns 0 once no write end is open: the parent has closed its own just above, and the
    // child's goes when it exits. Without that close the loop would never end.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        name.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = -1;
    // A failed fork must be caught before waitpid, which takes -1 to mean any child. A status of 0
    // means a normal exit with code 0, so the whole name was written.
    if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) {
        return std::nullopt;
    }
    return name;
}

// The device name is announced where no nickname is: a host name holding
// what the nickname's rule refuses goes escaped, as a peer's lines show it;
// any other stays as it is.
TEST(ks_commonTest, AHostNameANicknameCouldNotBeIsAnnouncedEscaped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a namespace of host names";
    }
    // A control character or a byte that is not valid UTF-8 makes the name go escaped, and then a
    // backslash is doubled as well. A backslash alone is no reason to escape, so Bob\PC stays as
    // it is, and so does valid non-ASCII text.
    const struct {
        std::string host;
        std::string name;
    } cases[] = {
        {"Ann\x01PC", "Ann\\x01PC"},
        {"Ann\x01PC\\", "Ann\\x01PC\\\\"},
        {"Eve\x1b[2J\nleaving", "Eve\\x1b[2J\\nleaving"},
        {"bad\xff", "bad\\xff"},
        {"Bob\\PC", "Bob\\PC"},
        {"\u5ba2\u5385", "\u5ba2\u5385"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceNameUnderHostName(c.host), c.name);
    }
}

TEST(ks_commonTest, StrcatStopsAtTheCountTheNulAndTheBuffer) {
    char buffer[8] = "ab";
    ks_strcat(buffer, sizeof buffer, "cdef", 2);
    EXPECT_STREQ(buffer, "abcd");
    ks_strcat(buffer, sizeof buffer, "x\0yz", 4);
    EXPECT_STREQ(buffer, "abcdx");
    // Five characters are in the buffer of 8 and one byte is kept for the NUL, so 2 of the 6 fit.
    // The count given limits what is read from the source, the size what the buffer holds in
    // total.
    ks_strcat(buffer, sizeof buffer, "123456", 6);
    EXPECT_STREQ(buffer, "abcdx12");
}
