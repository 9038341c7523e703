/*
 * Checks three things: the parser that picks a network name out of a link report, the lookup of
 * the current name, and the runner for outside programs. The parser works on literal text alone.
 * The lookup reads an interface table and settings that are shared by the whole process, so its
 * test swaps in its own and takes the table out again at the end. The runner cases start real
 * programs and so need printf, sh, sleep and head on the machine.
 */
#include "platform/WifiNetwork.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include "platform/InterfaceAddresses.h"
#include "platform/Subprocess.h"
#include "support/TempDir.h"

using platform::WifiNetwork;

TEST(WifiNetworkTest, TheNameIsReadFromTheLinkReport) {
    struct Case {
        const char* output;
        // Escapes are literal backslashes in the report: \x20 becomes a space and three escapes in
        // a row become the three bytes of one character. A cut-off \x2 stays as written, and an
        // empty name counts as none.
        std::optional<std::string> name;
    } cases[] = {
        {"Connected to 00:11:22:33:44:55 (on wlan0)\n\tSSID: HomeNet\n\tfreq: 2412\n", "HomeNet"},
        {"Connected to 00:11:22:33:44:55 (on wlp2s0)\n\tSSID: Café 5G\n", "Café 5G"},
        {"Connected to aa:bb:cc:dd:ee:ff (on wlan0)\n\tSSID: a\\x20b\\xe5\\xae\\xb6\n",
         "a b\xe5\xae\xb6"},
        {"\tSSID: trailing\\x2", "trailing\\x2"},
        {"Not connected.\n", std::nullopt},
        {"", std::nullopt},
        {"\tSSID: \n", std::nullopt},
        {"\tBSSID: 00:11\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(WifiNetwork::nameFromIwLink(c.output), c.name);
    }
}

TEST(WifiNetworkTest, WithoutAWirelessLinkTheSettingNamesTheNetwork) {
    auto fixed = std::make_shared<platform::FixedInterfaceSource>();
    platform::LinkInfo wired;
    wired.name = "veth-a";
    wired.flags = IFF_UP;
    // The table's one link is up but has nothing to mark it as wireless.
    fixed->linkTable = {wired};
    platform::InterfaceSource::install(fixed);
    {
        testing_support::ScopedSettings none([](platform::Settings&) {});
        EXPECT_EQ(WifiNetwork::currentName(), std::nullopt);
    }
    {
        testing_support::ScopedSettings named(
            [](platform::Settings& s) { s.services.wifiName = "Kestrova-Lab"; });
        EXPECT_EQ(WifiNetwork::currentName(), "Kestrova-Lab");
    }
    platform::InterfaceSource::install(nullptr);
}

TEST(WifiNetworkTest, ProgramsRunWithoutAShellAndTheirOutputIsKept) {
    // printf reuses its format for each argument, giving three fields. A shell would have expanded
    // $HOME and ended the command at the semicolon.
    auto out =
        platform::runProgram({"printf", "%s|", "a b", "$HOME", ";true"}, std::chrono::seconds(10));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exitStatus, 0);
    EXPECT_EQ(out->standardOutput, "a b|$HOME|;true|");

    // A non-zero exit is still a result; a program that cannot start or runs out of time gives
    // none.
    auto failed = platform::runProgram({"sh", "-c", "exit 3"}, std::chrono::seconds(10));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exitStatus, 3);

    EXPECT_FALSE(platform::runProgram({"kestrova-no-such-program"}, std::chrono::seconds(10)));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::runProgram({"sleep", "30"}, std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // Output beyond the limit is dropped without failing the run: 100000 bytes are cut to 1000.
    auto capped =
        platform::runProgram({"head", "-c", "100000", "/dev/zero"}, std::chrono::seconds(10), 1000);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->standardOutput.size(), 1000u);
}
