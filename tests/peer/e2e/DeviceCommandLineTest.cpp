// The device program's command line: what it refuses before it starts,
// where it refuses to start at all, how it ends before it is ready or when
// a signal stops it, and what it says on which stream.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/ks_common.h"
#include "peer/RunDescriptors.h"
#include "peer/e2e/WithoutVptrCheck.h"
#include "platform/FolderHold.h"
#include "platform/Settings.h"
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

using SplitOutcome = testing_support::CommandRun;

// The program with the arguments, from a shell in `ns`, its standard input
// empty; its standard output and standard error apart (the latter through
// a file in `dir`). A launcher (such as prlimit) starts it when given.
SplitOutcome deviceApart(const std::string& arguments, const testing_support::NetNamespace& ns,
                         const testing_support::TempDir& dir, const std::string& launcher = "") {
    return testing_support::runCommandApart(
        "ip netns exec " + ns.name() + " " + launcher + DeviceAgent::devicePath() + " " + arguments,
        dir / "err");
}

// Settings as a shell word: the JSON object, with the engine's log off so
// that standard error holds only what the program and discovery say.
std::string quietSettings(nlohmann::json settings) {
    settings["log"]["target"] = "none";
    return "'" + settings.dump() + "'";
}

// Every file and folder below the folder, by its path within it, with its
// size and the time it was last written.
std::set<std::string> entriesBelow(const std::filesystem::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string written =
            std::to_string(entry.last_write_time().time_since_epoch().count()) + " " +
            (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("-"));
        found.insert(entry.path().lexically_relative(folder).string() + " " + written);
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

// Asks the kernel to page out the process's file-backed pages (its program
// and libraries: clean pages that need no swap), as memory pressure would.
// True when anything was paged out.
bool dropMappedFilePages(pid_t pid) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return false;
    }
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    long advised = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (!path.starts_with("/")) {
            continue;
        }
        iovec span{};
        std::size_t dash = range.find('-');
        std::uintptr_t low = std::stoull(range.substr(0, dash), nullptr, 16);
        std::uintptr_t high = std::stoull(range.substr(dash + 1), nullptr, 16);
        span.iov_base = reinterpret_cast<void*>(low);
        span.iov_len = high - low;
        long n = ::syscall(SYS_process_madvise, pidfd, &span, 1, MADV_PAGEOUT, 0);
        advised += std::max(n, 0L);
    }
    ::close(pidfd);
    return advised > 0;
}

// Sets the kernel's peak of the process's resident size (VmHWM) back to
// what it holds now.
bool setPeakBack(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Runs of the program in namespaces made for them: a namespace of the
// case's own, or hosts of a LAN of namespaces, each made when first asked
// for and removed with the case. Without the means to make them, the case
// is skipped.
class DeviceCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::NetNamespace::available()) {
            GTEST_SKIP() << "needs root and iproute2 for network namespaces";
        }
    }

    const testing_support::NetNamespace& ownNamespace() {
        if (!mOwn) {
            mOwn = std::make_unique<testing_support::NetNamespace>();
            if (!mOwn->ok()) {
                throw std::runtime_error("no namespace could be made");
            }
        }
        return *mOwn;
    }

    const testing_support::NetNamespace& lanHost(int octet) {
        if (!mLan) {
            mLan = std::make_unique<testing_support::DeviceLan>();
        }
        const testing_support::NetNamespace* host = nullptr;
        if (mLan->ok()) {
            host = mLan->host(octet) != nullptr ? mLan->host(octet) : mLan->addHost(octet);
        }
        if (host == nullptr) {
            throw std::runtime_error("no host " + std::to_string(octet) + " on a LAN");
        }
        return *host;
    }

private:
    std::unique_ptr<testing_support::NetNamespace> mOwn;
    std::unique_ptr<testing_support::DeviceLan> mLan;
};

TEST(DeviceUsageTest, ArgumentsThatMakeNoSenseAreRefusedWithUsageStatus) {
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
        // A name that would write lines of its own into a peer's output.
        {h + "--nickname \"$(printf 'Eve\\nleaving with exit status 0')\"",
         "--nickname cannot hold a control character (a line feed)"},
        {h + "--nickname \"$(printf 'Eve\\tx')\"",
         "--nickname cannot hold a control character (a tab)"},
        {h + "--nickname \"$(printf 'Eve\\377')\"", "--nickname must be UTF-8 text"},
        // A control of the second set (here CSI) acts on a terminal too.
        {h + "--nickname \"$(printf 'Eve\\302\\2332J')\"",
         "--nickname cannot hold a control character (U+009B)"},
        // Longer than discovery announces: peers would meet it cut.
        {h + "--nickname " + std::string(43, 'n'),
         "--nickname is 43 bytes long in UTF-8, and other devices see at most 42"},
        {h + "--loud", "unknown argument: --loud"},
    };
    for (const auto& c : cases) {
        CommandOutcome run = device(c.arguments);
        EXPECT_EQ(run.status, kUsage) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

TEST(DeviceUsageTest, HelpListsEveryExitStatus) {
    CommandOutcome run = device("--help");
    EXPECT_EQ(run.status, kCommandDone);
    for (const char* line :
         {"  0  every file arrived", "  1  a file failed", "or its lock file could not be made",
          "  3  refused to run outside a network namespace", "  4  the offer was refused",
          "  5  the answer to the offer", "  6  discovery did not meet the peer",
          "  8  another program", "the command-line cloud client kestrova-cloud",
          "a file to send is not a file or cannot be read, or the --interface does not exist",
          "  9  what it needs to serve could not be made", "the HTTP server could not listen",
          "or discovery on discovery.port", "the watch of its stop signals",
          "descriptor limit (ulimit -n)", "--allow-host-network"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
    // The figure of descriptors that the start asks to be free.
    const long needed = kServerDescriptorReserve + platform::Settings().peer.maxOutgoingRequests +
                        kRunDescriptors + kServerLeastDescriptors;
    EXPECT_NE(run.output.find("fewer free than a run needs, before its start or after it: " +
                              std::to_string(needed) + " with the default settings"),
              std::string::npos)
        << run.output;
}

TEST(DeviceUsageTest, RefusesToRunOutsideANamespaceMadeForThePurpose) {
    testing_support::TempDir home;
    CommandOutcome run = device("--home " + home.path().string() + " --accept");
    EXPECT_EQ(run.status, kHostNetwork) << run.output;
    EXPECT_NE(run.output.find("refused"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("--allow-host-network"), std::string::npos) << run.output;
    // Nothing of the device was made.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// Each said with why it cannot be sent: the system's reason where it has
// one, else what the path is.
TEST_F(DeviceCommandLineTest, AFileThatCannotBeSentIsRefusedBeforeAnythingStarts) {
    const auto& ns = ownNamespace();
    testing_support::TempDir home;
    const std::string folder = home.path().string();
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder + "/loop-b", folder + "/loop-a");
    std::filesystem::create_symlink(folder + "/loop-a", folder + "/loop-b");
    struct Case {
        std::string file;
        std::string why;
    } cases[] = {
        {folder + "/missing.txt", "No such file or directory"},
        {folder, "it is a folder"},
        {folder + "/fifo", "it is a FIFO (a named pipe)"},
        {folder + "/loop-a", "Too many levels of symbolic links"},
        {"/dev/null", "it is a device"},
    };
    for (const Case& c : cases) {
        CommandOutcome run = device("--home " + folder + " --send Bob " + c.file, &ns);
        EXPECT_EQ(run.status, kUsage) << run.output;
        EXPECT_NE(run.output.find("not a file that can be sent: " + c.file + ": " + c.why + "\n"),
                  std::string::npos)
            << run.output;
    }
}

// The loopback as the Wi-Fi interface reads the hardware address all
// zeros, which every device on a loopback shares: the device says so as it
// starts, and runs.
TEST_F(DeviceCommandLineTest, AnInterfaceWithoutAHardwareAddressIsSaidAtTheStart) {
    const auto* host = &lanHost(2);
    testing_support::TempDir dir;
    SplitOutcome run =
        deviceApart("--home " + (dir / "device").string() + " --settings " +
                        quietSettings({{"identity", {{"wifiInterface", "lo"}}}}) + " --control",
                    *host, dir);
    EXPECT_EQ(run.status, kCommandDone) << run.out << run.err;
    EXPECT_NE(run.out.find("ready\t000000000000\t"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("kestrova-device: warning: the interface lo has no hardware address "
                           "of its own (it reads all zeros): the device announces 000000000000, "
                           "which every such device shares, as its peer id\n"),
              std::string::npos)
        << run.err;
}

// Left to find its Wi-Fi interface, a device that finds none (no wireless
// interface up, no default route) announces its address as its peer id: it
// says so once at the start, in the identity program's words. With a
// default route it takes that route's interface, and says nothing.
TEST_F(DeviceCommandLineTest, NoWifiInterfaceFoundIsSaidOnceAtTheStart) {
    const std::string said =
        "kestrova-device: warning: no Wi-Fi interface was found: no wireless interface is up "
        "and no default route names one: the device announces its address as its peer id; "
        "name the interface with --interface\n";
    for (const bool routed : {false, true}) {
        SCOPED_TRACE(routed ? "a default route" : "no default route");
        testing_support::DeviceLan lan;
        ASSERT_TRUE(lan.ok());
        const auto* host = lan.addHost(2);
        ASSERT_NE(host, nullptr);
        if (routed) {
            ASSERT_TRUE(host->exec("ip route add default dev eth0"));
        }
        testing_support::TempDir dir;
        SplitOutcome run = deviceApart("--home " + (dir / "device").string() + " --settings " +
                                           quietSettings({}) + " --control",
                                       *host, dir);
        EXPECT_EQ(run.status, kCommandDone) << run.out << run.err;
        const std::string peerId =
            routed ? testing_support::DeviceLan::peerId(2) : testing_support::DeviceLan::address(2);
        EXPECT_NE(run.out.find("ready\t" + peerId + "\t"), std::string::npos) << run.out;
        const std::size_t first = run.err.find(said);
        if (routed) {
            EXPECT_EQ(first, std::string::npos) << run.err;
        } else {
            EXPECT_NE(first, std::string::npos) << run.err;
            EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << run.err;
        }
    }
}

// What the device cannot read or make is said with its reason, before
// anything starts: a file to send (which would be offered and then fail
// without a word), on the command line and in a send line alike; a
// settings file; a home it may not write in. Root reads and writes
// everything, so the device runs without the capabilities that let it.
TEST_F(DeviceCommandLineTest, WhatTheDeviceCannotReadOrMakeIsSaidWithItsReason) {
    const auto& ns = ownNamespace();
    testing_support::TempDir dir;
    const std::filesystem::path locked = dir / "locked.txt";
    std::ofstream(locked) << "secret";
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const std::filesystem::path readOnly = dir / "read-only";
    std::filesystem::create_directories(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
    const std::string asAUser = "setpriv --bounding-set=-dac_override,-dac_read_search ";
    const std::string home = "--home " + (dir / "home").string();
    struct Case {
        std::string arguments;
        int status;
        std::string err;
    } cases[] = {
        {home + " --settings " + quietSettings({}) + " --send Bob " + locked.string(), kUsage,
         "kestrova-device: cannot read " + locked.string() + ": Permission denied\n"},
        {home + " --settings " + (dir / "none.json").string(), kUsage,
         "kestrova-device: cannot read the settings file " + (dir / "none.json").string() +
             ": No such file or directory\n"},
        {"--home " + readOnly.string() + " --settings " + quietSettings({}), kFailed,
         "kestrova-device: not started: cannot make the data folder " +
             (readOnly / "home").string() + ": Permission denied\n"},
        // A home that cannot be a folder is the one failure: the settings
        // that cannot be looked for there are not said unread before it.
        {"--home " + locked.string() + " --settings " + quietSettings({}), kFailed,
         "kestrova-device: not started: cannot make the home folder " + locked.string() +
             ": Not a directory\n"},
        {"--home " + (locked / "below").string() + " --settings " + quietSettings({}), kFailed,
         "kestrova-device: not started: cannot make the home folder " +
             (locked / "below").string() + ": Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        SplitOutcome run = deviceApart(c.arguments + " --control", ns, dir, asAUser);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.err, c.err);
    }

    DeviceAgent sender(ns, "Sender", {{"log", {{"target", "none"}}}}, {"--no-discover"}, {},
                       {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(sender.command("send Bob " + locked.string()));
    auto error = sender.waitForKind("error", "");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->at(1), "cannot read " + locked.string() + ": Permission denied");
    EXPECT_TRUE(sender.linesOf("waiting").empty());
}

// The nickname given on the command line is the device's name for the run
// even when the preferences cannot keep it (a folder in the file's place, a
// configuration folder it may not enter): the failure to store it is said
// once, with the system's reason.
TEST_F(DeviceCommandLineTest, AGivenNicknameIsUsedWhenThePreferencesCannotKeepIt) {
    const auto& ns = ownNamespace();
    struct Case {
        bool folderInPlace;  // else a configuration folder it may not enter
        const char* reason;
    } cases[] = {{true, "Is a directory"}, {false, "Permission denied"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        testing_support::TempDir dir;
        const std::filesystem::path home = dir / "home";
        const std::filesystem::path config = home / "config";
        std::filesystem::create_directories(config);
        if (c.folderInPlace) {
            std::filesystem::create_directories(config / "preferences.json");
        } else {
            std::filesystem::permissions(config, std::filesystem::perms::none);
        }
        const std::filesystem::path settings = dir / "settings.json";
        std::ofstream(settings) << R"({"identity": {"wifiInterface": "lo"}})";
        SplitOutcome run = deviceApart(
            "--home " + home.string() + " --settings " + settings.string() +
                " --nickname Bob --control",
            ns, dir, "setpriv --bounding-set=-dac_override,-dac_read_search ");
        EXPECT_EQ(run.status, kCommandDone) << run.out << run.err;
        EXPECT_NE(run.out.find("ready\t000000000000\t127.0.0.1\t2146\tBob\n"), std::string::npos)
            << run.out;
        const std::string said = "cannot write " + (config / "preferences.json").string() + ": " +
                                 c.reason + "\n";
        std::size_t first = run.err.find(said);
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << run.err;
    }
}

// Settings or preferences that are not a plain file (a device that never
// ends, a FIFO whose writer stays) are not read: --settings refuses the
// start with its reason, and preferences that cannot be read are said and
// the device starts without them.
TEST_F(DeviceCommandLineTest, SettingsOrPreferencesThatAreNotAPlainFileAreSaidNotRead) {
    const auto& ns = ownNamespace();
    testing_support::TempDir dir;
    const std::filesystem::path fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "{\"ui\": {", 8), 8);
    // Bounded: read to its end, either would never end.
    const std::string bounded = "timeout 60 env ASAN_OPTIONS=hard_rss_limit_mb=1000 ";
    const struct {
        std::filesystem::path named;
        std::string kind;
    } cases[] = {{"/dev/zero", "it is a device"}, {fifo, "it is a FIFO (a named pipe)"}};
    for (const auto& c : cases) {
        const std::string named = c.named.string();
        SCOPED_TRACE(named);
        SplitOutcome run = deviceApart(
            "--home " + (dir / "home").string() + " --settings " + named + " --control", ns, dir,
            bounded);
        EXPECT_EQ(run.status, kUsage) << run.out << run.err;
        EXPECT_EQ(run.err,
                  "kestrova-device: cannot read the settings file " + named + ": " + c.kind + "\n");
    }
    const std::filesystem::path settings = dir / "settings.json";
    std::ofstream(settings) << R"({"identity": {"wifiInterface": "lo"}})";
    for (const auto& c : cases) {
        const std::filesystem::path& target = c.named;
        SCOPED_TRACE(target);
        const std::filesystem::path home = dir / ("home-" + target.filename().string());
        const std::filesystem::path config = home / "config";
        std::filesystem::create_directories(config);
        std::filesystem::permissions(config, std::filesystem::perms::owner_all);
        std::filesystem::create_symlink(target, config / "preferences.json");
        SplitOutcome run = deviceApart("--home " + home.string() + " --settings " +
                                           settings.string() + " --nickname Bob --control",
                                       ns, dir, bounded);
        EXPECT_EQ(run.status, kCommandDone) << run.out << run.err;
        EXPECT_NE(run.out.find("ready\t000000000000\t127.0.0.1\t2146\tBob\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.err.find("UserDefaults: cannot read " + (config / "preferences.json").string() +
                               ": " + c.kind + "; starting empty\n"),
                  std::string::npos)
            << run.err;
    }
    ::close(writer);
}

// A nickname in the preferences that --nickname would refuse (a control
// character, longer than other devices see) is not announced: the device
// announces its device name, as with no nickname, and says why once.
TEST_F(DeviceCommandLineTest, ANicknameInThePreferencesTheRuleRefusesIsNotAnnounced) {
    const auto& ns = ownNamespace();
    const std::string deviceName = ks_common::getDevName();
    struct Case {
        std::string stored;
        std::string said;
    } cases[] = {
        {"Bo\tb", "cannot hold a control character (a tab)"},
        {std::string(45, 'x'),
         "is 45 bytes long in UTF-8, and other devices see at most 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        testing_support::TempDir dir;
        const std::filesystem::path config = dir / "home" / "config";
        std::filesystem::create_directories(config);
        std::filesystem::permissions(config, std::filesystem::perms::owner_all);
        std::ofstream(config / "preferences.json")
            << nlohmann::json{{"userDevNickName", c.stored}}.dump();
        const std::filesystem::path settings = dir / "settings.json";
        std::ofstream(settings) << R"({"identity": {"wifiInterface": "lo"}})";
        SplitOutcome run = deviceApart("--home " + (dir / "home").string() + " --settings " +
                                           settings.string() + " --control",
                                       ns, dir);
        EXPECT_EQ(run.status, kCommandDone) << run.out << run.err;
        EXPECT_NE(run.out.find("ready\t000000000000\t127.0.0.1\t2146\t" + deviceName + "\n"),
                  std::string::npos)
            << run.out;
        const std::string said = " in " + (config / "preferences.json").string() + " " + c.said +
                                 ": the device name is announced instead\n";
        const std::size_t first = run.err.find(said);
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << run.err;
        // The preferences keep the name as it was written.
        std::ifstream kept(config / "preferences.json");
        EXPECT_EQ(nlohmann::json::parse(kept, nullptr, false).value("userDevNickName", ""),
                  c.stored);
    }
}

TEST_F(DeviceCommandLineTest, TheInterfaceCarriesTheGroupWhereNoRouteNamesIt) {
    const auto* host = &lanHost(2);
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

// An interface that is not there would leave the device announcing its
// address as its peer id. Named on the command line, it is a mistake the
// device stops at before anything is made; named by a settings file, it is
// said at the start, in words, and the device runs.
TEST_F(DeviceCommandLineTest, AnInterfaceThatDoesNotExistIsSaidAtTheStart) {
    const auto* host = &lanHost(2);
    testing_support::TempDir dir;
    const std::filesystem::path home = dir / "device";
    SplitOutcome run = deviceApart("--home " + home.string() + " --interface nosuch0 --settings " +
                                       quietSettings({}) + " --control",
                                   *host, dir);
    EXPECT_EQ(run.status, kUsage) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "kestrova-device: --interface nosuch0: this network has no interface of that "
              "name\n");
    EXPECT_FALSE(std::filesystem::exists(home));

    nlohmann::json settings = {{"identity", {{"wifiInterface", "nosuch0"}}},
                               {"log", {{"target", "none"}}}};
    const std::filesystem::path file = dir / "settings.json";
    std::ofstream(file) << settings.dump();
    run = deviceApart("--home " + home.string() + " --settings " + file.string() + " --control",
                      *host, dir);
    EXPECT_EQ(run.status, kCommandDone) << run.out << run.err;
    EXPECT_NE(run.out.find("ready\t"), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.starts_with(
        "kestrova-device: warning: identity.wifiInterface names nosuch0, and this network has "
        "no interface of that name: "))
        << run.err;
}

// One running program per data folder: a device on a folder that the
// application or another device holds ends before its engine starts, and
// writes nothing there. However the holder ended, the next start runs.
TEST_F(DeviceCommandLineTest, AHeldDataFolderIsRefusedBeforeAnythingStarts) {
    const auto& ns = ownNamespace();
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
TEST_F(DeviceCommandLineTest, ADeviceThatCannotListenOnItsPortsEndsBeforeItIsReady) {
    const auto& ns = ownNamespace();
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
            // The device's own line says the port: discovery's "Bind error"
            // beside it would say it twice.
            EXPECT_NE(run.err.find(own), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("Bind error"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, own);
        }
    }
}

// A device that cannot serve says so once, in its own line with the
// system's reason: the HTTP library's lines about the port it could not
// bind are routine steps, kept only when the log is kept whole. Its exit
// line names the one cause that ended it, not every cause of its status.
TEST_F(DeviceCommandLineTest, AStartThatCannotServeIsSaidOnceWithItsOwnCause) {
    const auto& ns = ownNamespace();
    testing_support::TempDir dir;
    std::string descriptorLimit = "env";
    for (const std::string& entry : e2e::withoutVptrCheck()) {
        descriptorLimit += " '" + entry + "'";
    }
    descriptorLimit += " prlimit --nofile=150:150 ";
    const std::string serving =
        "leaving with exit status 9: what it needs to serve could not be made: ";
    const std::string portTaken =
        "kestrova-device: not started: the HTTP server cannot listen on port 2146: Address "
        "already in use (http.ports \"2146\")\n";
    const std::string discoveryTaken =
        "kestrova-device: not started: discovery cannot listen on port 2012: Address already in "
        "use (discovery.port 2012)\n";
    // What standard error holds beside the device's own line.
    enum class Beside { Nothing, LibraryLines, DiscoveryComplaints };
    struct Case {
        std::string name;
        nlohmann::json settings;
        int heldType;  // a port held by another program: SOCK_STREAM 2146, SOCK_DGRAM 2012, or 0
        std::string launcher;
        std::string err;  // the device's own line, or its start
        Beside beside;
        std::string cause;
    } cases[] = {
        {"the HTTP port taken", nlohmann::json::object(), SOCK_STREAM, "", portTaken,
         Beside::Nothing, "the HTTP server could not listen on every port of http.ports"},
        {"too few descriptors", nlohmann::json::object(), 0, descriptorLimit,
         "kestrova-device: not started: its descriptor limit (ulimit -n 150) leaves ",
         Beside::Nothing, "its descriptor limit (ulimit -n) leaves fewer free than a run needs"},
        {"the HTTP port taken, the log kept whole",
         {{"log", {{"trace", true}}}},
         SOCK_STREAM,
         "",
         portTaken,
         Beside::LibraryLines,
         "the HTTP server could not listen on every port of http.ports"},
        {"discovery's port taken", nlohmann::json::object(), SOCK_DGRAM, "", discoveryTaken,
         Beside::DiscoveryComplaints, "discovery could not listen on discovery.port"},
        {"discovery's port taken, the log kept whole",
         {{"log", {{"trace", true}}}},
         SOCK_DGRAM,
         "",
         discoveryTaken,
         Beside::LibraryLines,
         "discovery could not listen on discovery.port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<HeldPort> held;
        if (c.heldType != 0) {
            held.emplace(ns, c.heldType, c.heldType == SOCK_STREAM ? 2146 : 2012);
            ASSERT_TRUE(held->ok());
        }
        SplitOutcome run = deviceApart(
            "--home " + (dir / "home").string() + " --settings '" + c.settings.dump() + "'", ns,
            dir, c.launcher);
        EXPECT_EQ(run.status, kNoPort) << run.out << run.err;
        EXPECT_EQ(run.out, serving + c.cause + "\n");
        switch (c.beside) {
            case Beside::Nothing:
                EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                break;
            case Beside::LibraryLines:
                EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
                EXPECT_NE(run.err.find(c.heldType == SOCK_STREAM ? "cannot bind to 2146"
                                                                 : "Bind error"),
                          std::string::npos)
                    << run.err;
                break;
            case Beside::DiscoveryComplaints:
                EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
                EXPECT_EQ(run.err.find("[error]"), std::string::npos) << run.err;
                EXPECT_EQ(run.err.find("Bind error"), std::string::npos) << run.err;
                break;
        }
    }
}

// However the device ends before it is ready, standard output says how in
// the report's own line, as the end of a run does, beside the reason on
// standard error: a held data folder (its holder named), a lock file that
// cannot be made, a data folder that cannot be made, a port it cannot have.
TEST_F(DeviceCommandLineTest, AnEndBeforeReadyIsReportedOnStandardOutputToo) {
    const auto& ns = ownNamespace();
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "held/home");
    auto application = platform::FolderHold::take(dir / "held/home", "kestrova");
    ASSERT_EQ(application.outcome, platform::FolderHold::Outcome::Taken);
    std::filesystem::create_directories(dir / "shared/home");
    auto cloud = platform::FolderHold::takeShared(dir / "shared/home");
    ASSERT_EQ(cloud.outcome, platform::FolderHold::Outcome::Taken);
    std::filesystem::create_directories(dir / "lockless/home" / platform::FolderHold::kLockFile);
    std::filesystem::create_directories(dir / "filled");
    std::ofstream(dir / "filled" / "home") << "a file where the data folder goes";
    const std::string byApplication = "kestrova (pid " + std::to_string(::getpid()) + ")";
    const std::string byCloud = "the command-line cloud client (kestrova-cloud)";
    struct Case {
        std::filesystem::path home;
        nlohmann::json settings;
        int status;
        std::string name;
        std::string err;
        std::string meaning;  // in the exit line for people
    } cases[] = {
        {dir / "held", nlohmann::json::object(), kFolderHeld, "held", "is held by " + byApplication,
         "the data folder is held by " + byApplication},
        {dir / "shared", nlohmann::json::object(), kFolderHeld, "held", "is held by " + byCloud,
         "the data folder is held by " + byCloud},
        {dir / "lockless", nlohmann::json::object(), kFailed, "failed",
         "kestrova-device: not started: cannot open",
         "the data folder's lock file could not be made or locked"},
        {"/proc/kestrova-nope", nlohmann::json::object(), kFailed, "failed",
         "kestrova-device: not started: cannot make the home folder /proc/kestrova-nope: ",
         "the data folder could not be made"},
        {dir / "filled", nlohmann::json::object(), kFailed, "failed",
         "kestrova-device: not started: cannot make the data folder " +
             (dir / "filled" / "home").string() + ": Not a directory\n",
         "the data folder could not be made"},

        {dir / "free",
         {{"http", {{"ports", "70000"}}}},
         kNoPort,
         "no-port",
         "port 70000: not a port",
         "what it needs to serve could not be made: "},
    };
    for (const Case& c : cases) {
        for (bool control : {true, false}) {
            SCOPED_TRACE(c.home.string() + (control ? " under control" : " for people"));
            SplitOutcome run =
                deviceApart("--home " + c.home.string() + " --settings " +
                                quietSettings(c.settings) + (control ? " --control" : ""),
                            ns, dir);
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
            const std::string status = std::to_string(c.status);
            if (control) {
                EXPECT_EQ(run.out, "exit\t" + status + "\t" + c.name + "\n");
            } else {
                EXPECT_TRUE(
                    run.out.starts_with("leaving with exit status " + status + ": " + c.meaning))
                    << run.out;
                EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
            }
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
    EXPECT_FALSE(std::filesystem::exists("/proc/kestrova-nope"));
}

// Discovery's complaints go to standard error, never among the report's
// lines: with a group that is no address every text for the group says
// so, and a program reading standard output sees only its lines.
TEST_F(DeviceCommandLineTest, DiscoverysComplaintsStayOffStandardOutput) {
    const auto* host = &lanHost(2);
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

// Started with standard output closed, the device's report is lost as to a
// full disk, and goes into none of the files it opens in its home.
TEST_F(DeviceCommandLineTest, ADeviceStartedWithoutStandardOutputWritesItsReportIntoNoFile) {
    const auto* host = &lanHost(2);
    testing_support::TempDir dir;
    SplitOutcome run = deviceApart("--home " + (dir / "home").string() + " --interface " +
                                       testing_support::DeviceLan::kInterface + " --settings " +
                                       quietSettings({}) + " --control >&-",
                                   *host, dir);
    EXPECT_EQ(run.status, 10) << run.err;
    EXPECT_NE(run.err.find("kestrova-device: cannot write to standard output: Bad file descriptor\n"),
              std::string::npos)
        << run.err;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "home")) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text.find("ready"), std::string::npos) << entry.path();
        }
    }
}

// A device stopped by a signal leaves as after "quit": peers hear its
// goodbye and it ends with the status of a stop with nothing outstanding.
// A hangup (its terminal closed, its session ended) is such a signal too,
// unless the device was started to outlive it (nohup ignores it).
TEST_F(DeviceCommandLineTest, AStopSignalSendsTheGoodbyeAndEndsAsAStop) {
    const auto* host = &lanHost(2);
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

// A device short of descriptors either runs whole (announced, serving a
// peer's file, sending its own, stopped by its signals, saying goodbye) or
// ends before it is ready with 9, saying what it could not make: discovery
// makes a socket for each text, and the HTTP server closes the connections
// it would have to accept into the descriptors it keeps in reserve. A device
// that started with too few free could say it is ready, be met, and then
// serve nothing, or leave without a goodbye, or miss its signal watch and
// stop on no signal at all. From a limit too low to start up to where it
// runs whole: every few limits, then one by one up to the first that runs,
// and the one after it.
TEST_F(DeviceCommandLineTest, UnderADescriptorLimitADeviceRunsWholeOrEndsBeforeItIsReady) {
    const auto* host = &lanHost(2);
    const auto* peerHost = &lanHost(3);
    testing_support::TempDir dir;
    constexpr int kLowest = 12;
    constexpr int kHighest = 512;
    constexpr int kStride = 4;
    std::string environment = "env";
    for (const std::string& entry : e2e::withoutVptrCheck()) {
        environment += " '" + entry + "'";
    }
    // A peer without a limit, and a file each way: large enough to go from
    // the disk, not from memory.
    DeviceAgent peer(*peerHost, "Peer", nlohmann::json::object(), {"--accept"});
    ASSERT_TRUE(peer.ok());
    const std::string toLimited = (dir / "to-limited.bin").string();
    const std::string toPeer = (dir / "to-peer.bin").string();
    std::ofstream(toLimited) << std::string(300 * 1024, 'L');
    std::ofstream(toPeer) << std::string(300 * 1024, 'P');
    // The result line of the next transfer of that kind to end on the device.
    auto ended = [](DeviceAgent& device, const std::string& kind) {
        auto result = device.waitFor(
            [&kind](const DeviceAgent::Line& line) {
                return line.size() > 3 && line[0] == "result" && line[2] == kind;
            },
            60s);
        return result ? (*result)[3] : std::string("nothing");
    };
    // Whether the device ran under the limit; a device that ran was checked
    // to run whole.
    auto runs = [&](int limit) {
        const std::string ulimit = std::to_string(limit);
        SCOPED_TRACE("ulimit -n " + ulimit);
        // Under control the end of input ends a device that started.
        SplitOutcome run = deviceApart(
            "--home " + (dir / ("home" + ulimit)).string() + " --interface " +
                testing_support::DeviceLan::kInterface + " --settings " + quietSettings({}) +
                " --control",
            *host, dir, environment + " prlimit --nofile=" + ulimit + ":" + ulimit + " ");
        EXPECT_EQ(run.err.find("socket creating error"), std::string::npos) << run.err;
        if (run.status == kNoPort) {
            EXPECT_EQ(run.out, "exit\t9\tno-port\n");
            EXPECT_NE(run.err.find("kestrova-device: not started: "), std::string::npos) << run.err;
            EXPECT_TRUE(run.err.find("(ulimit -n " + ulimit + ")") != std::string::npos ||
                        run.err.find("Too many open files") != std::string::npos)
                << run.err;
            return false;
        }
        EXPECT_EQ(run.status, kCommandDone) << run.out << run.err;
        EXPECT_NE(run.out.find("ready\t"), std::string::npos) << run.out;

        // Running under the same limit, it is announced, it serves and
        // sends, and a signal stops it with its goodbye. (A capture is made
        // for each text it looks for: one open during the transfers could
        // drop what comes after them.)
        auto capture = std::make_unique<testing_support::PacketCapture>(*host, 2012);
        EXPECT_TRUE(capture->ok());
        DeviceAgent device(*host, "Limited", nlohmann::json::object(), {"--accept"},
                           e2e::withoutVptrCheck(),
                           {"prlimit", "--nofile=" + ulimit + ":" + ulimit});
        EXPECT_TRUE(device.ok());
        auto sent = [&capture](const std::string& kind) {
            while (auto datagram = capture->next(10s)) {
                if (datagram->payload.find("NTS: " + kind + "\r\n") != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(sent("alive"));
        capture.reset();
        EXPECT_TRUE(
            peer.command("send " + testing_support::DeviceLan::peerId(2) + " " + toLimited));
        EXPECT_EQ(ended(peer, "send"), "done");
        EXPECT_EQ(ended(device, "receive"), "done");
        auto stored = device.waitFor([](const DeviceAgent::Line& line) {
            return line.size() > 7 && line[0] == "file" && line[2] == "to-limited.bin";
        });
        EXPECT_TRUE(stored && std::filesystem::file_size((*stored)[7]) == 300 * 1024);
        // The peer answers few searches a second from one address, and the
        // run before this one's took them: it announces itself again.
        EXPECT_TRUE(peer.command("update"));
        EXPECT_TRUE(device.command("send " + testing_support::DeviceLan::peerId(3) + " " + toPeer));
        EXPECT_EQ(ended(device, "send"), "done");
        EXPECT_EQ(ended(peer, "receive"), "done");
        capture = std::make_unique<testing_support::PacketCapture>(*host, 2012);
        EXPECT_TRUE(capture->ok());
        EXPECT_EQ(::kill(device.pid(), SIGTERM), 0);
        EXPECT_TRUE(sent("byebye"));
        EXPECT_EQ(device.waitExit(20s), std::optional<int>(kCommandDone));
        return true;
    };
    int firstRun = kLowest;
    while (firstRun <= kHighest && !runs(firstRun)) {
        firstRun += kStride;
    }
    ASSERT_GT(firstRun, kLowest) << "it ran at the lowest limit";
    ASSERT_LE(firstRun, kHighest) << "no limit up to " << kHighest << " let it run";
    for (int limit = firstRun - kStride + 1; limit < firstRun; ++limit) {
        if (runs(limit)) {
            firstRun = limit;
            break;
        }
    }
    // One descriptor more than the first that ran runs as well.
    EXPECT_TRUE(runs(firstRun + 1));
}

// The report's last line gives the peak of the device's memory beside what
// it held when ready (in KiB): the figure told is a peak all the same where
// the kernel's own lies below what was held, as it does when the device's
// pages are taken from it after it is ready and its peak is set back (the
// kernel also keeps its peak only now and then, from counts that lag).
TEST_F(DeviceCommandLineTest, ThePeakMemoryToldIsNeverBelowTheFigureWhenReady) {
    const auto* host = &lanHost(2);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        DeviceAgent device(*host, "Peak");
        ASSERT_TRUE(device.ok());
        ASSERT_TRUE(dropMappedFilePages(device.pid()));
        ASSERT_TRUE(setPeakBack(device.pid()));
        device.closeInput();
        ASSERT_EQ(device.waitExit(), std::optional<int>(kCommandDone));
        auto figures = device.linesOf("peak-rss");
        ASSERT_EQ(figures.size(), 1u);
        ASSERT_EQ(figures[0].size(), 3u);
        EXPECT_GE(std::stol(figures[0][1]), std::stol(figures[0][2]));
        EXPECT_GT(std::stol(figures[0][2]), 0);
    }
}

// The lines on standard input: `help` names every line the device reads,
// and a line it does not know is answered as such while the device runs
// on, for people and under --control alike.
TEST_F(DeviceCommandLineTest, HelpNamesEveryLineAndAnUnknownLineIsSaid) {
    const auto& ns = ownNamespace();
    testing_support::TempDir dir;
    auto run = [&](const std::string& options) {
        return testing_support::runCommandApart(
            "(printf 'help\\nfrobnicate x\\npeer\\nquit\\n' | timeout 60 ip netns exec " +
                ns.name() + " " + DeviceAgent::devicePath() + " --home " +
                (dir / "home").string() + " --settings " + quietSettings({}) + options + ")",
            dir / "err");
    };

    SplitOutcome people = run("");
    EXPECT_EQ(people.status, kCommandDone) << people.out << people.err;
    std::string helpLine;
    for (std::istringstream lines(people.out); std::getline(lines, helpLine);) {
        if (helpLine.starts_with("y | n | send PEER FILE...")) {
            break;
        }
    }
    for (const char* verb : {"y", "n", "send PEER FILE...", "devices", "start", "stop", "search",
                             "update", "nick NAME", "table", "requests", "peer", "quit", "help"}) {
        EXPECT_NE((" " + helpLine + " ").find(std::string(" ") + verb + " "), std::string::npos)
            << verb << "\n" << people.out;
    }
    // Answered, and the next line (`peer`) answered after it.
    EXPECT_TRUE(std::regex_search(
        people.out, std::regex("\nunknown command: frobnicate \\(try help\\)\n[Tt]his is ")))
        << people.out;

    SplitOutcome control = run(" --control");
    EXPECT_EQ(control.status, kCommandDone) << control.out << control.err;
    EXPECT_NE(control.out.find("\nhelp\nok\thelp\nunknown\tfrobnicate\npeer\t"), std::string::npos)
        << control.out;
    EXPECT_EQ(control.out.find("ok\tfrobnicate"), std::string::npos) << control.out;
}

// The report is what a person or a driving program learns the run by: one
// that could not be written (a full or closed standard output) is said on
// standard error with the system's reason and is no success, while a
// transfer that did not end done keeps its own status, as does an end
// before the device is ready (its exit line lost is said all the same).
// Closed, its number
// is taken by none of the files the device opens: nothing it prints lands
// in one of them.
TEST_F(DeviceCommandLineTest, AReportThatCannotBeWrittenIsNoSuccess) {
    constexpr int kReportLost = 10;
    constexpr int kPeerNotFound = 6;
    const auto& ns = ownNamespace();
    testing_support::TempDir dir;
    const std::string file = (dir / "a.txt").string();
    std::ofstream(file) << "x";
    // Another program holds one data folder, and a port discovery is set
    // to listen on.
    const std::filesystem::path held = dir / "held";
    std::filesystem::create_directories(held / "home");
    auto application = platform::FolderHold::take(held / "home", "kestrova");
    ASSERT_EQ(application.outcome, platform::FolderHold::Outcome::Taken);
    HeldPort discoveryPort(ns, SOCK_DGRAM, 2013);
    ASSERT_TRUE(discoveryPort.ok());
    struct Case {
        std::string arguments;
        int status;
        std::filesystem::path home;  // empty: a home of its own
    } cases[] = {
        {"--control", kReportLost, {}},
        {"--help", kReportLost, {}},
        {"--send Nobody " + file + " --settings " +
             quietSettings({{"device", {{"findPeerTimeoutMs", 300}}}}),
         kPeerNotFound,
         {}},
        // An end before the device is ready keeps its own status.
        {"--control --settings " + quietSettings({{"discovery", {{"port", 2013}}}}), kNoPort, {}},
        {"--control", kFolderHeld, held},
        {"--control", kFailed, "/proc/kestrova-nope"},
    };
    struct Way {
        const char* redirection;
        const char* reason;
    } ways[] = {{" >/dev/full", "No space left on device"}, {" >&-", "Bad file descriptor"}};
    int run = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.redirection);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.arguments);
            const std::filesystem::path home =
                c.home.empty() ? dir / ("home" + std::to_string(run++)) : c.home;
            SplitOutcome outcome = deviceApart(
                "--home " + home.string() + " " + c.arguments +
                    (c.arguments.find("--settings") == std::string::npos
                         ? " --settings " + quietSettings({})
                         : std::string()) +
                    way.redirection,
                ns, dir);
            EXPECT_EQ(outcome.status, c.status) << outcome.err;
            const std::string said = "kestrova-device: cannot write to standard output: " +
                                     std::string(way.reason) + "\n";
            const std::size_t at = outcome.err.find(said);
            EXPECT_NE(at, std::string::npos) << outcome.err;
            EXPECT_EQ(outcome.err.find("standard output", at + said.size()), std::string::npos)
                << outcome.err;
            if (!std::filesystem::exists(home)) {
                continue;
            }
            for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
                if (entry.is_regular_file()) {
                    std::ifstream in(entry.path(), std::ios::binary);
                    const std::string text((std::istreambuf_iterator<char>(in)), {});
                    EXPECT_EQ(text.find("usage:"), std::string::npos) << entry.path();
                    EXPECT_EQ(text.find("ready\t"), std::string::npos) << entry.path();
                    EXPECT_EQ(text.find("exit\t"), std::string::npos) << entry.path();
                }
            }
        }
    }
}

}  // namespace
