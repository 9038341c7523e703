// The device program's command line: what it refuses before it starts, and
// where it refuses to start at all.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using testing_support::DeviceAgent;
using testing_support::runCommand;

namespace {

constexpr int kCommandDone = 0;
constexpr int kUsage = 2;
constexpr int kHostNetwork = 3;

struct CommandOutcome {
    int status = -1;
    std::string output;
};

// The program with the arguments, from a shell in `ns` (none: this
// process's own namespace), its standard input empty.
CommandOutcome device(const std::string& arguments,
                      const testing_support::NetNamespace* ns = nullptr) {
    CommandOutcome run;
    std::string prefix = ns ? "ip netns exec " + ns->name() + " " : "";
    run.output = runCommand(
        prefix + DeviceAgent::devicePath() + " " + arguments + " </dev/null 2>&1", &run.status);
    return run;
}

}  // namespace

TEST(DeviceCommandLineTest, ArgumentsThatMakeNoSenseAreRefusedWithUsageStatus) {
    testing_support::TempDir home;
    const std::string h = "--home " + home.path().string() + " ";
    struct Case {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"", "--home is required"},
        {"--home", "--home needs a folder"},
        {h + "--accept --refuse", "only one of"},
        {h + "--send", "--send needs"},
        {h + "--send Bob", "at least one file"},
        {h + "--send Bob a --send Bob b", "--send once"},
        {h + "--exit-after 0", "--exit-after needs"},
        {h + "--exit-after two", "--exit-after needs"},
        {h + "--nickname", "--nickname needs"},
        {h + "--loud", "unknown argument: --loud"},
    };
    for (const auto& c : cases) {
        CommandOutcome run = device(c.arguments);
        EXPECT_EQ(run.status, kUsage) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

TEST(DeviceCommandLineTest, HelpListsEveryExitStatus) {
    CommandOutcome run = device("--help");
    EXPECT_EQ(run.status, kCommandDone);
    for (const char* line :
         {"  0  every file arrived", "  3  refused to run outside a network namespace",
          "  4  the offer was refused", "  5  the answer to the offer",
          "  6  discovery did not meet the peer", "--allow-host-network"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
}

TEST(DeviceCommandLineTest, RefusesToRunOutsideANamespaceMadeForThePurpose) {
    testing_support::TempDir home;
    CommandOutcome run = device("--home " + home.path().string() + " --accept");
    EXPECT_EQ(run.status, kHostNetwork) << run.output;
    EXPECT_NE(run.output.find("refused"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("--allow-host-network"), std::string::npos) << run.output;
    // Nothing of the device was made.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(DeviceCommandLineTest, AFileThatCannotBeSentIsRefusedBeforeAnythingStarts) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    testing_support::TempDir home;
    for (const std::string& file : {home.path().string() + "/missing.txt", home.path().string()}) {
        CommandOutcome run = device("--home " + home.path().string() + " --send Bob " + file, &ns);
        EXPECT_EQ(run.status, kUsage) << run.output;
        EXPECT_NE(run.output.find("not a file that can be sent: " + file), std::string::npos)
            << run.output;
    }
}

TEST(DeviceCommandLineTest, TheInterfaceCarriesTheGroupWhereNoRouteNamesIt) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* host = lan.addHost(2);
    ASSERT_NE(host, nullptr);
    // As in a namespace made by hand: no route for the multicast range.
    ASSERT_TRUE(host->exec("ip route del 224.0.0.0/4"));
    testing_support::TempDir home;
    // Under control the end of input ends the device, after discovery has
    // joined the group and sent its first texts.
    CommandOutcome run = device("--home " + home.path().string() + " --interface " +
                                    testing_support::DeviceLan::kInterface + " --control",
                                host);
    EXPECT_EQ(run.status, kCommandDone) << run.output;
    EXPECT_NE(run.output.find("ready"), std::string::npos) << run.output;
    for (const char* complaint : {"No such device", "sendto error", "setsockopt"}) {
        EXPECT_EQ(run.output.find(complaint), std::string::npos) << complaint << "\n" << run.output;
    }
}
