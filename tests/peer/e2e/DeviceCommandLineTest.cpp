// The device program's command line: what it refuses before it starts,
// where it refuses to start at all, how it ends before it is ready or when
// a signal stops it, and what it says on which stream.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/FolderHold.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/NetNamespace.h"
#include "support/PacketCapture.h"
#include "support/TempDir.h"

using testing_support::DeviceAgent;
using testing_support::runCommand;
using namespace std::chrono_literals;

namespace {

constexpr int kCommandDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kHostNetwork = 3;
constexpr int kFolderHeld = 8;
constexpr int kNoPort = 9;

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

struct SplitOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The program with the arguments, from a shell in `ns`, its standard input
// empty; its standard output and standard error apart (the latter through
// a file in `dir`).
SplitOutcome deviceApart(const std::string& arguments, const testing_support::NetNamespace& ns,
                         const testing_support::TempDir& dir) {
    SplitOutcome run;
    const std::filesystem::path errFile = dir / "err";
    run.out = runCommand("ip netns exec " + ns.name() + " " + DeviceAgent::devicePath() + " " +
                             arguments + " </dev/null 2>" + errFile.string(),
                         &run.status);
    std::ifstream err(errFile);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

// Settings as a shell word: the JSON object, with the engine's log off so
// that standard error holds only what the program and discovery say.
std::string quietSettings(nlohmann::json settings) {
    settings["log"]["target"] = "none";
    return "'" + settings.dump() + "'";
}

// Every file and folder below the folder, by its path within it.
std::set<std::string> entriesBelow(const std::filesystem::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        found.insert(entry.path().lexically_relative(folder).string());
    }
    return found;
}

// A socket bound in the namespace, as another program there holds it.
class HeldPort {
public:
    HeldPort(const testing_support::NetNamespace& ns, int type, int port) {
        ns.runInside([&] {
            mFd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            if (::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                (type == SOCK_STREAM && ::listen(mFd, 4) != 0)) {
                ::close(mFd);
                mFd = -1;
            }
        });
    }
    ~HeldPort() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool ok() const { return mFd >= 0; }

private:
    int mFd = -1;
};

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
          "  6  discovery did not meet the peer", "  8  another program",
          "  9  the HTTP server could not listen", "or discovery on discovery.port",
          "--allow-host-network"}) {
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

// One running program per data folder: a device on a folder that the
// application or another device holds ends before its engine starts, and
// writes nothing there. However the holder ended, the next start runs.
TEST(DeviceCommandLineTest, AHeldDataFolderIsRefusedBeforeAnythingStarts) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    DeviceAgent holder(ns, "Holder");
    ASSERT_TRUE(holder.ok());
    testing_support::TempDir appHome;
    std::filesystem::create_directories(appHome / "home");
    auto application = platform::FolderHold::take(appHome / "home", "kestrova");
    ASSERT_EQ(application.outcome, platform::FolderHold::Outcome::Taken);
    struct Case {
        std::filesystem::path home;
        std::string holder;
    } cases[] = {
        {holder.home(), "kestrova-device (pid " + std::to_string(holder.pid()) + ")"},
        {appHome.path(), "kestrova (pid " + std::to_string(::getpid()) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        const auto before = entriesBelow(c.home);
        CommandOutcome run =
            device("--home " + c.home.string() + " --nickname Second --accept", &ns);
        EXPECT_EQ(run.status, kFolderHeld) << run.output;
        EXPECT_NE(run.output.find("kestrova-device: not started: the data folder " +
                                  (c.home / "home").string() + " is held by " + c.holder),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("ready"), std::string::npos) << run.output;
        EXPECT_EQ(entriesBelow(c.home), before);
    }

    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    holder.waitExit();
    CommandOutcome run = device("--home " + holder.home().string() + " --control", &ns);
    EXPECT_EQ(run.status, kCommandDone) << run.output;
    EXPECT_NE(run.output.find("ready"), std::string::npos) << run.output;
}

// A device that is not listening on every port it is given, its HTTP
// server's or discovery's, would be met by others and never reached, or
// hear nobody: it ends before it is ready, naming the port, its setting and
// why. A start that fails at the HTTP server ends before discovery is made:
// discovery's port, held here by another program, is never tried (a try
// says "Bind error") and its group never joined (a join in this namespace,
// without a multicast route, would complain too), so standard error holds
// the program's own line alone.
TEST(DeviceCommandLineTest, ADeviceThatCannotListenOnItsPortsEndsBeforeItIsReady) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    testing_support::TempDir dir;
    struct Case {
        nlohmann::json settings;
        int heldHttp;       // a TCP port held by another program, or 0
        int heldDiscovery;  // a UDP port held by another program
        std::string says;
        bool discoveryMade;
    } cases[] = {
        {{{"http", {{"ports", "2146"}}}},
         2146,
         2012,
         "the HTTP server cannot listen on port 2146: Address already in use (http.ports \"2146\")",
         false},
        {{{"http", {{"ports", "2147,2146"}}}},
         2146,
         2012,
         "the HTTP server cannot listen on port 2146: Address already in use (http.ports "
         "\"2147,2146\")",
         false},
        {{{"http", {{"ports", "70000"}}}},
         0,
         2012,
         "the HTTP server cannot listen on port 70000: not a port (http.ports \"70000\")",
         false},
        {nlohmann::json::object(), 0, 2012,
         "discovery cannot listen on port 2012: Address already in use (discovery.port 2012)",
         true},
        {{{"discovery", {{"port", 2013}}}},
         0,
         2013,
         "discovery cannot listen on port 2013: Address already in use (discovery.port 2013)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::optional<HeldPort> http;
        if (c.heldHttp != 0) {
            http.emplace(ns, SOCK_STREAM, c.heldHttp);
            ASSERT_TRUE(http->ok());
        }
        HeldPort discovery(ns, SOCK_DGRAM, c.heldDiscovery);
        ASSERT_TRUE(discovery.ok());
        SplitOutcome run = deviceApart("--home " + (dir / "home").string() + " --settings " +
                                           quietSettings(c.settings) + " --control",
                                       ns, dir);
        EXPECT_EQ(run.status, kNoPort) << run.out << run.err;
        // Nothing but how it ended: never ready.
        EXPECT_EQ(run.out, "exit\t9\tno-port\n");
        const std::string own = "kestrova-device: not started: " + c.says + "\n";
        if (c.discoveryMade) {
            EXPECT_NE(run.err.find(own), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("Bind error"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, own);
        }
    }
}

// However the device ends before it is ready, standard output says how in
// the report's own line, as the end of a run does, beside the reason on
// standard error: a held data folder, a lock file that cannot be made, a
// port it cannot have.
TEST(DeviceCommandLineTest, AnEndBeforeReadyIsReportedOnStandardOutputToo) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "held/home");
    auto application = platform::FolderHold::take(dir / "held/home", "kestrova");
    ASSERT_EQ(application.outcome, platform::FolderHold::Outcome::Taken);
    std::filesystem::create_directories(dir / "lockless/home" / platform::FolderHold::kLockFile);
    struct Case {
        std::string home;
        nlohmann::json settings;
        int status;
        std::string name;
        std::string err;
    } cases[] = {
        {"held", nlohmann::json::object(), kFolderHeld, "held",
         "is held by kestrova (pid " + std::to_string(::getpid()) + ")"},
        {"lockless", nlohmann::json::object(), kFailed, "failed",
         "kestrova-device: not started: cannot open"},
        {"free", {{"http", {{"ports", "70000"}}}}, kNoPort, "no-port", "port 70000: not a port"},
    };
    for (const Case& c : cases) {
        for (bool control : {true, false}) {
            SCOPED_TRACE(c.home + (control ? " under control" : " for people"));
            SplitOutcome run =
                deviceApart("--home " + (dir / c.home).string() + " --settings " +
                                quietSettings(c.settings) + (control ? " --control" : ""),
                            ns, dir);
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
            const std::string status = std::to_string(c.status);
            if (control) {
                EXPECT_EQ(run.out, "exit\t" + status + "\t" + c.name + "\n");
            } else {
                EXPECT_TRUE(run.out.starts_with("leaving with exit status " + status + ": "))
                    << run.out;
                EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
            }
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
}

// Discovery's complaints go to standard error, never among the report's
// lines: with a group that is no address every text for the group says
// so, and a program reading standard output sees only its lines.
TEST(DeviceCommandLineTest, DiscoverysComplaintsStayOffStandardOutput) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* host = lan.addHost(2);
    ASSERT_NE(host, nullptr);
    testing_support::TempDir dir;
    // Under control the end of input ends the device: discovery has started
    // and stopped, each time sending to the group.
    SplitOutcome run =
        deviceApart("--home " + (dir / "home").string() + " --interface " +
                        testing_support::DeviceLan::kInterface + " --settings " +
                        quietSettings({{"discovery", {{"group", "no.such.group"}}}}) + " --control",
                    *host, dir);
    EXPECT_EQ(run.status, kCommandDone) << run.out << run.err;
    EXPECT_NE(run.err.find("wrong group address!"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("ready\t"), std::string::npos) << run.out;
    const std::regex reportLine("[a-z][a-z-]*(\t.*)?");
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, reportLine)) << line;
    }
}

// A device stopped by a signal leaves as after "quit": peers hear its
// goodbye and it ends with the status of a stop with nothing outstanding.
// A hangup (its terminal closed, its session ended) is such a signal too,
// unless the device was started to outlive it (nohup ignores it).
TEST(DeviceCommandLineTest, AStopSignalSendsTheGoodbyeAndEndsAsAStop) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* host = lan.addHost(2);
    ASSERT_NE(host, nullptr);
    // The device inherits how this process takes a hangup.
    struct sigaction asStarted {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &asStarted), 0);
    struct Case {
        int signal;
        bool hangupsIgnored;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGHUP, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(::strsignal(c.signal)) +
                     (c.hangupsIgnored ? ", hangups ignored" : ""));
        testing_support::PacketCapture wire(*host, 2012);
        ASSERT_TRUE(wire.ok());
        struct sigaction given {};
        given.sa_handler = c.hangupsIgnored ? SIG_IGN : SIG_DFL;
        ::sigaction(SIGHUP, &given, nullptr);
        DeviceAgent device(*host, "Stopped");
        ::sigaction(SIGHUP, &asStarted, nullptr);
        ASSERT_TRUE(device.ok());
        ASSERT_TRUE(device.command("start"));
        ASSERT_EQ(::kill(device.pid(), c.signal), 0);
        if (c.hangupsIgnored) {
            // The signal was there before either command: a device that
            // took it would have stopped serving its input after the first.
            EXPECT_TRUE(device.command("peer"));
            EXPECT_TRUE(device.command("peer"));
            ASSERT_EQ(::kill(device.pid(), SIGTERM), 0);
        }
        bool goodbye = false;
        while (auto sent = wire.next(10s)) {
            if (sent->payload.find("NTS: byebye") != std::string::npos) {
                goodbye = true;
                break;
            }
        }
        EXPECT_TRUE(goodbye);
        EXPECT_EQ(device.waitExit(10s), std::optional<int>(kCommandDone));
    }
}
