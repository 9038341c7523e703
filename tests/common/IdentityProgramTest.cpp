// The identity program's command line: --help is answered and anything else
// it does not know is refused, each before it looks anything up, so that
// neither makes a folder of the user's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/DeviceLan.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using testing_support::runCommandApart;
using testing_support::TempDir;

namespace {

constexpr int kDone = 0;
constexpr int kCannotLook = 1;
constexpr int kUsage = 2;
constexpr int kOutputLost = 3;

using ProgramRun = testing_support::CommandRun;

// The program with the arguments, every folder of the user's below `root`;
// in the namespace when one is given.
ProgramRun identity(const std::string& arguments, const TempDir& root, const TempDir& streams,
                    const testing_support::NetNamespace* ns = nullptr,
                    const std::string& environment = "") {
    const std::filesystem::path home = root.path();
    return runCommandApart(
        (ns ? "ip netns exec " + ns->name() + " " : std::string()) + "env " + environment +
            " HOME=" + home.string() +
            " XDG_CONFIG_HOME=" + (home / "config").string() +
            " XDG_DATA_HOME=" + (home / "data").string() +
            " XDG_RUNTIME_DIR=" + (home / "run").string() + " TMPDIR=" + (home / "tmp").string() +
            " ASAN_OPTIONS=detect_leaks=0 " KESTROVA_IDENTITY_PROGRAM " " + arguments,
        streams / "err");
}

bool empty(const TempDir& folder) {
    return std::filesystem::is_empty(folder.path());
}

TEST(IdentityProgramTest, AnswersHelpAndRefusesWhatItDoesNotKnowMakingNothing) {
    struct Case {
        const char* arguments;
        int status;
        const char* out;  // what standard output begins with
        const char* err;  // what standard error holds
    } cases[] = {
        {"--help", kDone, "usage: kestrova-identity", ""},
        {"-h", kDone, "usage: kestrova-identity", ""},
        {"--verbose", kUsage, "", "kestrova-identity: unknown argument --verbose (see --help)"},
        {"wlan0", kUsage, "", "kestrova-identity: unknown argument wlan0 (see --help)"},
        {"--help --interface", kUsage, "", "unknown argument --interface"},
        // Escaped as names are: it can neither end the line nor act on a
        // terminal.
        {"\"$(printf 'a\\033[31m\\nb\\377')\"", kUsage, "",
         "kestrova-identity: unknown argument a\\x1b[31m\\nb\\xff (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempDir root;
        TempDir streams;
        ProgramRun run = identity(c.arguments, root, streams);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
        if (*c.out == '\0') {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_TRUE(empty(root));
    }
    // Given nothing, it prints who the device is.
    TempDir root;
    TempDir streams;
    ProgramRun run = identity("", root, streams);
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_NE(run.out.find("peer id"), std::string::npos) << run.out;
}

// What it prints is all it is for: standard output full or closed ends
// with its status for it, and standard error says the system's reason once.
TEST(IdentityProgramTest, OutputThatCannotBeWrittenIsNotSuccess) {
    struct Case {
        const char* arguments;
        const char* reason;
    } cases[] = {
        {">/dev/full", "No space left on device"},
        {"--help >/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
        {"--help >&-", "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempDir root;
        TempDir streams;
        ProgramRun run = identity(c.arguments, root, streams);
        EXPECT_EQ(run.status, kOutputLost) << run.err;
        const std::string said =
            "kestrova-identity: cannot write to standard output: " + std::string(c.reason) + "\n";
        const std::size_t at = run.err.find(said);
        EXPECT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("standard output", at + said.size()), std::string::npos)
            << run.err;
    }
}

// A pipe whose reader has gone is output lost too: said with the system's
// reason and ended with its status, not a silent end by SIGPIPE (whatever
// the starting process made of the signal).
TEST(IdentityProgramTest, OutputToAPipeWhoseReaderHasGoneIsNotSuccess) {
    for (const char* arguments : {"", "--help"}) {
        SCOPED_TRACE(arguments);
        TempDir root;
        TempDir streams;
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        const std::string home = root.path().string();
        std::string command = "env HOME=" + home + " XDG_CONFIG_HOME=" + home +
                              "/config XDG_DATA_HOME=" + home + "/data XDG_RUNTIME_DIR=" + home +
                              "/run TMPDIR=" + home +
                              "/tmp ASAN_OPTIONS=detect_leaks=0 " KESTROVA_IDENTITY_PROGRAM " " +
                              arguments + " </dev/null 2>" + (streams / "err").string();
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), command.data(),
                        nullptr};
        pid_t pid = -1;
        int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kOutputLost);
        std::ifstream err(streams / "err");
        const std::string said((std::istreambuf_iterator<char>(err)), {});
        const std::string reason =
            "kestrova-identity: cannot write to standard output: Broken pipe\n";
        const std::size_t at = said.find(reason);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find("standard output", at + reason.size()), std::string::npos) << said;
    }
}

// Where no interface plays the Wi-Fi (no wireless one is up and no default
// route names one) the device has no peer id: the program says so in words,
// and how to name the interface, beside what it prints.
TEST(IdentityProgramTest, WithoutAnInterfaceItSaysHowToNameOne) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;  // loopback alone, no route
    ASSERT_TRUE(ns.ok());
    TempDir root;
    TempDir streams;
    ProgramRun run = identity("", root, streams, &ns);
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_NE(run.out.find("Wi-Fi interface        (none)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("peer id                (none)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("kestrova-identity: no Wi-Fi interface was found: no wireless "
                           "interface is up and no default route names one: the device "
                           "announces its address as its peer id; name the interface "
                           "with identity.wifiInterface in a settings file: make " +
                           (root / "config" / "kestrova" / "settings.json").string()),
              std::string::npos)
        << run.err;
}

// Without HOME (unset, or not an absolute path) the configuration folder is
// the one below the user's home in the password database, never root's: run
// as a user of the test's own database, bound over /etc/passwd in a mount
// namespace of the run's, it names that user's settings file; a user the
// database does not list is told there is no home, and nothing is looked up.
TEST(IdentityProgramTest, WithoutHomeItLooksInTheHomeOfThePasswordDatabaseOrSaysThereIsNone) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    constexpr uid_t kWalker = 4250;
    constexpr uid_t kUnlisted = 4259;
    testing_support::NetNamespace ns;  // loopback alone, no route
    ASSERT_TRUE(ns.ok());
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::filesystem::path walker = dir / "walker";
    std::filesystem::create_directories(walker);
    ASSERT_EQ(::chown(walker.c_str(), kWalker, kWalker), 0);
    const std::filesystem::path passwd = dir / "passwd";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\nwalker:x:" << kWalker << ":"
                          << kWalker << "::" << walker.string() << ":/bin/sh\n";
    ::chmod(passwd.c_str(), 0644);
    auto run = [&](uid_t uid, const std::string& home) {
        TempDir streams;
        return runCommandApart(
            "ip netns exec " + ns.name() +
                " env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR " + home +
                " TMPDIR=" + walker.string() +
                " ASAN_OPTIONS=detect_leaks=0 unshare --mount --propagation private sh -c '"
                "mount --bind " + passwd.string() + " /etc/passwd && exec setpriv --reuid=" +
                std::to_string(uid) + " --regid=" + std::to_string(uid) +
                " --clear-groups " KESTROVA_IDENTITY_PROGRAM "'",
            streams / "err");
    };
    for (const std::string home : {"-u HOME", "HOME=walker"}) {
        SCOPED_TRACE(home);
        ProgramRun found = run(kWalker, home);
        EXPECT_EQ(found.status, kDone) << found.err;
        EXPECT_NE(found.err.find("in a settings file: make " +
                                 (walker / ".config/kestrova/settings.json").string()),
                  std::string::npos)
            << found.err;
        EXPECT_EQ(found.err.find("/root"), std::string::npos) << found.err;
    }
    ProgramRun none = run(kUnlisted, "-u HOME");
    EXPECT_EQ(none.status, kCannotLook) << none.err;
    EXPECT_EQ(none.err, "kestrova-identity: no home folder: HOME is not set, and the password "
                        "database has no entry for user " +
                            std::to_string(kUnlisted) + "; set HOME (or XDG_CONFIG_HOME)\n");
    EXPECT_EQ(none.out, "");
}

// Without a Wi-Fi interface the device announces its address as its peer
// id: the program shows that, as peers would see it, and says why in the
// device's words. With a default route it takes that route's interface, and
// says nothing. The network line says what its status measures: the default
// route, or without one the local network alone.
TEST(IdentityProgramTest, WithoutAnInterfaceThePeerIdShownIsTheAddressAnnounced) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    for (const bool routed : {false, true}) {
        SCOPED_TRACE(routed ? "a default route" : "no default route");
        testing_support::DeviceLan lan;
        ASSERT_TRUE(lan.ok());
        const auto* host = lan.addHost(2);
        ASSERT_NE(host, nullptr);
        if (routed) {
            ASSERT_TRUE(host->exec("ip route add default dev eth0"));
        }
        TempDir root;
        TempDir streams;
        ProgramRun run = identity("", root, streams, host);
        EXPECT_EQ(run.status, kDone) << run.err;
        const std::string peerId =
            routed ? testing_support::DeviceLan::peerId(2) : testing_support::DeviceLan::address(2);
        EXPECT_NE(run.out.find("peer id                " + peerId + "\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("IPv4 address           " + testing_support::DeviceLan::address(2) +
                               "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(routed
                                   ? "network                Wi-Fi, a default route through eth0\n"
                                   : "network                Wi-Fi, the local network only (no "
                                     "route out)\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("internet"), std::string::npos) << run.out;
        const std::string said =
            "kestrova-identity: no Wi-Fi interface was found: no wireless interface is up and no "
            "default route names one: the device announces its address as its peer id; ";
        if (routed) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_TRUE(run.err.starts_with(said)) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

// The settings file the advice names is one that can hold the interface's
// name: a KESTROVA_SETTINGS naming a device or a folder is said as such, and
// a file that is not there yet is to be made.
TEST(IdentityProgramTest, TheAdviceNamesAFileThatCanHoldTheInterface) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;  // loopback alone, no route
    ASSERT_TRUE(ns.ok());
    TempDir root;
    const std::filesystem::path folder = root / "a-folder";
    std::filesystem::create_directories(folder);
    const std::filesystem::path plain = root / "plain.json";
    std::ofstream(plain) << "{}";
    const std::string example = R"({"identity": {"wifiInterface": "wlan0"}})";
    struct Case {
        std::string named;
        std::string advice;
    } cases[] = {
        {"/dev/zero", "/dev/zero is a device, which cannot hold settings; set KESTROVA_SETTINGS "
                      "to a file that can hold it, for instance " + example},
        {folder.string(), folder.string() + " is a folder, which cannot hold settings; set "
                          "KESTROVA_SETTINGS to a file that can hold it"},
        {(root / "missing.json").string(),
         "in a settings file: make " + (root / "missing.json").string() + " holding " + example},
        {plain.string(), "with identity.wifiInterface in " + plain.string() + " (for instance " +
                             example + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        TempDir streams;
        ProgramRun run = identity("", root, streams, &ns, "KESTROVA_SETTINGS=" + c.named);
        EXPECT_EQ(run.status, kDone) << run.err;
        EXPECT_NE(run.err.find("kestrova-identity: no Wi-Fi interface was found"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.advice), std::string::npos) << run.err;
    }
}

// Without a usable interface (none plays the Wi-Fi, or the one named is not
// there) the program says so once, in words: nothing else on standard error.
TEST(IdentityProgramTest, AMissingInterfaceIsSaidOnceInWords) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;  // loopback alone, no route
    ASSERT_TRUE(ns.ok());
    struct Case {
        const char* settings;
        const char* said;
    } cases[] = {
        {nullptr, "kestrova-identity: no Wi-Fi interface was found: "},
        {R"({"identity": {"wifiInterface": "nosuch0"}})",
         "kestrova-identity: the Wi-Fi interface nosuch0 is not on this network or has no "
         "hardware address: the device announces its address as its peer id; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir root;
        TempDir streams;
        if (c.settings != nullptr) {
            const std::filesystem::path config = root / "config" / "kestrova";
            std::filesystem::create_directories(config);
            // Private, as the program makes it: nothing to say about it.
            std::filesystem::permissions(config, std::filesystem::perms::owner_all);
            std::ofstream(config / "settings.json") << c.settings;
        }
        ProgramRun run = identity("", root, streams, &ns);
        EXPECT_EQ(run.status, kDone) << run.err;
        EXPECT_TRUE(run.err.starts_with(c.said)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
    }
}

// Under a descriptor limit that leaves too few free to look, the program
// says so with the limit and the system's reason, prints nothing as if it
// had looked, and ends with its status for it; from a few more on it looks.
TEST(IdentityProgramTest, ADescriptorLimitTooLowIsSaidWithItsReason) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    // Below 5 the program's libraries may not even be loaded: the loader
    // needs a descriptor beside the three standard ones and whatever the
    // test runner lets the run inherit.
    for (int limit : {5, 8}) {
        SCOPED_TRACE(limit);
        TempDir root;
        TempDir streams;
        ProgramRun run = runCommandApart(
            "ip netns exec " + ns.name() + " env HOME=" + root.path().string() +
                " XDG_CONFIG_HOME=" + (root / "config").string() +
                " ASAN_OPTIONS=detect_leaks=0 prlimit --nofile=" + std::to_string(limit) + " " +
                KESTROVA_IDENTITY_PROGRAM,
            streams / "err");
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
        if (limit == 8) {
            EXPECT_EQ(run.status, kDone) << run.err;
            EXPECT_NE(run.out.find("peer id"), std::string::npos) << run.out;
            continue;
        }
        EXPECT_EQ(run.status, kCannotLook) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("kestrova-identity: its descriptor limit (ulimit -n " +
                                        std::to_string(limit) + ") leaves "))
            << run.err;
        EXPECT_TRUE(run.err.ends_with(": Too many open files\n")) << run.err;
    }
}

// Settings or preferences that are not a plain file (a device that never
// ends, a FIFO whose writer stays) are not read: the program says why and
// prints who the device is with the built-in values and no preferences.
TEST(IdentityProgramTest, SettingsOrPreferencesThatAreNotAPlainFileAreSaidNotRead) {
    TempDir root;
    TempDir streams;
    const std::filesystem::path config = root / "config" / "kestrova";
    std::filesystem::create_directories(config);
    std::filesystem::permissions(config, std::filesystem::perms::owner_all);
    const std::filesystem::path fifo = root / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "{\"userDevNickName\": \"Bo", 23), 23);
    const std::filesystem::path preferences = config / "preferences.json";
    struct Case {
        std::filesystem::path preferences;  // what preferences.json links to
        std::string settings;               // $KESTROVA_SETTINGS
        std::string said;
    } cases[] = {
        {"/dev/zero", "", "UserDefaults: cannot read " + preferences.string() +
                              ": it is a device; starting empty\n"},
        {fifo, "", "UserDefaults: cannot read " + preferences.string() +
                       ": it is a FIFO (a named pipe); starting empty\n"},
        {"", "/dev/zero",
         "settings: cannot read /dev/zero: it is a device; using the built-in values\n"},
        {"", fifo.string(),
         "settings: cannot read " + fifo.string() +
             ": it is a FIFO (a named pipe); using the built-in values\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::filesystem::remove(preferences);
        if (!c.preferences.empty()) {
            std::filesystem::create_symlink(c.preferences, preferences);
        }
        // Bounded: read to its end, either would never end.
        ProgramRun run = runCommandApart(
            "timeout 60 env HOME=" + root.path().string() +
                " XDG_CONFIG_HOME=" + (root / "config").string() +
                " XDG_DATA_HOME=" + (root / "data").string() +
                " XDG_RUNTIME_DIR=" + (root / "run").string() +
                " TMPDIR=" + (root / "tmp").string() +
                (c.settings.empty() ? "" : " KESTROVA_SETTINGS=" + c.settings) +
                " ASAN_OPTIONS=detect_leaks=0:hard_rss_limit_mb=1000 " KESTROVA_IDENTITY_PROGRAM,
            streams / "err");
        EXPECT_EQ(run.status, kDone) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("nickname               (none)\n"), std::string::npos) << run.out;
    }
    ::close(writer);
}

}  // namespace

// The loopback as the Wi-Fi interface reads the hardware address all zeros,
// which every device on a loopback shares: the program says that the
// interface has no address of its own beside the peer id it shows. A
// nickname stored with a line end and a terminal's control is not one
// other devices are shown, and is said escaped as standard error shows
// names.
TEST(IdentityProgramTest, AnInterfaceWithoutAHardwareAddressAndAHostileNicknameAreSaid) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    TempDir root;
    TempDir streams;
    const std::filesystem::path config = root / "config" / "kestrova";
    std::filesystem::create_directories(config);
    std::ofstream(config / "settings.json") << R"({"identity": {"wifiInterface": "lo"}})";
    std::ofstream(config / "preferences.json")
        << R"({"userDevNickName": "Eve\npeer id                020000000009\u001b[2J"})";
    ProgramRun run = identity("", root, streams, &ns);
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_NE(run.out.find("Wi-Fi interface        lo\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("peer id                000000000000\n"), std::string::npos) << run.out;
    // Not a nickname other devices are shown: said on standard error,
    // escaped there too.
    EXPECT_NE(run.out.find("nickname               (none)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("kestrova-identity: the nickname Eve\\npeer id                "
                           "020000000009\\x1b[2J in "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("\npeer id                020000000009"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("\npeer id                020000000009"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kestrova-identity: the Wi-Fi interface lo has no hardware address of "
                           "its own (it reads all zeros), so the peer id 000000000000 is the one "
                           "of every such device; name the interface with "
                           "identity.wifiInterface in"),
              std::string::npos)
        << run.err;
}

// A nickname in the preferences that the nickname rule refuses, or that is
// not a text, or preferences that cannot be read, are not what other devices
// see: the program shows none and says which and why, as for the command
// line's --nickname.
TEST(IdentityProgramTest, ANicknameTheRuleRefusesIsSaidAndNotShown) {
    struct Case {
        const char* stored;  // the value of userDevNickName, as JSON
        const char* shown;
        const char* said;  // empty: nothing on standard error
    } cases[] = {
        {R"("Bob")", "Bob", ""},
        {R"("Bo\tb")", "(none)", "kestrova-identity: the nickname Bo\\tb in "},
        {R"("123456789012345678901234567890123456789012345")", "(none)",
         "preferences.json is 45 bytes long in UTF-8, and other devices see at most 42: the "
         "device announces its device name instead\n"},
        {"7", "(none)", "preferences.json is not a text but a number: the device announces"},
        {R"({"a": 1})", "(none)", "preferences.json is not a text but an object: the device"},
        // Preferences that hold no nickname at all: the device sets them
        // aside, and says why.
        {"\"Ann\xff" "X\"", "(none)",
         "preferences.json could not be read (not UTF-8): the device announces its device name "
         "instead\n"},
        {R"("\ud800X")", "(none)",
         "preferences.json could not be read (not UTF-8: an escape names half a character): "
         "the device announces its device name instead\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TempDir root;
        TempDir streams;
        const std::filesystem::path config = root / "config" / "kestrova";
        std::filesystem::create_directories(config);
        std::filesystem::permissions(config, std::filesystem::perms::owner_all);
        std::ofstream(config / "preferences.json")
            << "{\"userDevNickName\": " << c.stored << "}";
        ProgramRun run = identity("", root, streams);
        EXPECT_EQ(run.status, kDone) << run.err;
        EXPECT_NE(run.out.find("nickname               " + std::string(c.shown) + "\n"),
                  std::string::npos)
            << run.out;
        if (*c.said == '\0') {
            EXPECT_EQ(run.err.find("nickname"), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        }
    }
}
