// The application's command line and settings as a person meets them: what
// it refuses before it starts and how it says why, the settings file that
// is lenient where --settings is strict, a resources folder without art,
// and the launch's busy cursor, which every start that shows no window of
// its own ends.
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/AppDriver.h"
#include "app/XDisplay.h"
#include "platform/FileUtil.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::quoted;
using testing_support::NetNamespace;
using testing_support::runCommand;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

constexpr int kDone = 0;
constexpr int kCannotWrite = 1;
constexpr int kUsage = 2;
constexpr int kHostNetwork = 3;
constexpr int kCannotServe = 5;

using ProgramRun = testing_support::CommandRun;

// The program with the environment assignments (and a launcher after them,
// such as prlimit) and arguments, in the namespace (none: the test's own,
// where it refuses to run), drawing off screen unless the environment names
// a display. One that starts when it should have refused is ended after a
// minute, as timeout(1) says (124).
ProgramRun kestrova(const NetNamespace* ns, const std::string& environment,
                    const std::string& arguments, const TempDir& streams) {
    return testing_support::runCommandApart(
        (ns != nullptr ? "ip netns exec " + ns->name() + " " : std::string()) +
            "env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 " + environment +
            " timeout 60 " KESTROVA_PROGRAM " " + arguments,
        streams / "err");
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// An X server in the namespace on a display number of its own, chosen
// apart from the :0 that the servers of other namespaces each take: a start
// outside the namespace reaches it through its socket file in
// /tmp/.X11-unix, which those servers leave alone.
class NumberedDisplay {
public:
    NumberedDisplay(const NetNamespace& ns, const TempDir& dir)
        : mNumber(std::to_string(100 + ::getpid() % 800)), mPidFile(dir / "numbered-xvfb.pid") {
        runCommand("ip netns exec " + ns.name() + " sh -c 'Xvfb :" + mNumber +
                   " -nolisten tcp -noreset -screen 0 400x640x24 >/dev/null 2>&1 & echo $! >" +
                   mPidFile.string() + "'");
        mOk =
            appdriver::waitUntil([this] { return fs::exists("/tmp/.X11-unix/X" + mNumber); }, 30s);
    }
    ~NumberedDisplay() {
        if (int pid = std::atoi(appdriver::readAll(mPidFile).c_str()); pid > 0) {
            ::kill(pid, SIGTERM);
        }
    }
    NumberedDisplay(const NumberedDisplay&) = delete;
    NumberedDisplay& operator=(const NumberedDisplay&) = delete;
    bool ok() const { return mOk; }
    const std::string& number() const { return mNumber; }

private:
    std::string mNumber;
    fs::path mPidFile;
    bool mOk = false;
};

struct AppCommandLine : ::testing::Test {
    void SetUp() override {
        if (!NetNamespace::available()) {
            GTEST_SKIP() << "network namespaces cannot be made here";
        }
        ASSERT_TRUE(ns.ok());
    }
    std::string home() const { return "--home " + (dir / "h").string() + " "; }

    NetNamespace ns;
    TempDir dir;
};

// Refused before anything is made in the data folder, each saying why on
// standard error; a control socket that cannot listen is found once the
// application has started, and named with the reason.
TEST_F(AppCommandLine, WhatItDoesNotUnderstandRefusesTheStartAndSaysWhy) {
    struct Case {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"stray-word", "kestrova: unexpected argument stray-word (see --help)"},
        {"--settings '{bad'",
         "kestrova: --settings is not JSON: it stops at line 1, column 2: syntax error"},
        {R"(--settings '{"ui": {"screenHeight": 500}}')",
         "kestrova: the settings do not fit: /ui/screenHeight = 500 is not one of 568, 480"},
        {R"(--settings '{"ui": {"screenHeight": 100000}}')", "/ui/screenHeight = 100000 is not"},
        {R"(--settings '{"ui": {"orientation": 0}}')",
         "/ui/orientation = 0 is not a whole number from 1 to 4"},
        {R"(--settings '{"ui": {"orientation": 9}}')", "/ui/orientation = 9 is not"},
        // A nickname as the device program refuses it: what peers would
        // print or could not find.
        {"--nickname \"$(printf 'a\tb')\"",
         "kestrova: --nickname cannot hold a control character (a tab) (see --help)"},
        {"--nickname \"$(printf 'x\302\205y')\"",
         "kestrova: --nickname cannot hold a control character (U+0085)"},
        {"--nickname \"$(printf 'bad\377')\"", "kestrova: --nickname must be UTF-8 text"},
        {"--nickname " + std::string(43, 'n'),
         "kestrova: --nickname is 43 bytes long in UTF-8, and other devices see at most 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProgramRun run = kestrova(&ns, "", home() + c.arguments, dir);
        EXPECT_EQ(run.status, kUsage) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(dir / "h" / "home"));
    }

    const std::string socket = (dir / "no such folder" / "control").string();
    ProgramRun run = kestrova(&ns, "", home() + "--control-socket " + quoted(socket), dir);
    EXPECT_EQ(run.status, kUsage);
    EXPECT_NE(run.err.find("kestrova: cannot listen on " + socket + ": No such file or directory"),
              std::string::npos)
        << run.err;
    // Once: the log, on the same standard error, does not say it again.
    EXPECT_EQ(run.err.find("No such file or directory"), run.err.rfind("No such file or directory"))
        << run.err;
}

// Under a descriptor limit that leaves too few free for its engine to serve
// (the HTTP server closes the connections it would accept into its
// reserve), the application says so and ends, before it is shown: too low
// to start, or too low once the engine has started. How many descriptors a
// start holds depends on the machine (its worker threads follow the cores),
// so the second limit is found from what the first start says: one more
// than it needs before its start, which the engine's own sockets then take.
TEST_F(AppCommandLine, UnderALowDescriptorLimitItSaysWhyRatherThanShowAPeerThatCannotServe) {
    auto refused = [&](int limit, const std::string& when) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        ProgramRun run =
            kestrova(&ns, "prlimit --nofile=" + std::to_string(limit) + ":" + std::to_string(limit),
                     home(), dir);
        EXPECT_EQ(run.status, kCannotServe) << run.err;
        EXPECT_NE(run.err.find("kestrova: not started: its descriptor limit (ulimit -n " +
                               std::to_string(limit) + ") leaves "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(" free " + when + ", and a run needs "), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
        return run.err;
    };
    const int low = 60;
    std::string said = refused(low, "before its start");
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(
        said, counts, std::regex(R"(leaves (\d+) free before its start, and a run needs (\d+))")))
        << said;
    const int heldBeforeStart = low - std::stoi(counts[1].str());
    const int needed = std::stoi(counts[2].str());
    refused(needed + heldBeforeStart + 1, "after its start");
}

// The settings file keeps what fits and logs the rest, where --settings
// refuses; a key that is no setting is said on standard error by both,
// also once the log goes elsewhere (the file reads while it still goes
// there). Each start here is the namespace check's to refuse, after the
// settings were read.
TEST_F(AppCommandLine, TheSettingsFileIsLenientAndAKeyThatIsNoSettingIsSaid) {
    const std::string settings =
        R"({"log": {"target": "none"}, "ui": {"screenHieght": 480, "orientation": 9}})";
    fs::create_directories(dir / "h" / "config");
    ASSERT_TRUE(platform::writeFileAtomically(dir / "h" / "config" / "settings.json", settings));
    // The log line, or where the log goes elsewhere a line of the program's.
    const std::string notASetting = "settings: /ui/screenHieght is not a setting; ignored\n";

    ProgramRun lenient = kestrova(nullptr, "", home(), dir);
    EXPECT_EQ(lenient.status, kHostNetwork) << lenient.err;
    EXPECT_EQ(occurrences(lenient.err, notASetting), 1u) << lenient.err;
    EXPECT_NE(lenient.err.find("/ui/orientation = 9 is not a whole number from 1 to 4; keeping 1"),
              std::string::npos)
        << lenient.err;

    ProgramRun strict = kestrova(nullptr, "", home() + "--settings " + quoted(settings), dir);
    EXPECT_EQ(strict.status, kUsage) << strict.err;
    EXPECT_NE(strict.err.find("/ui/orientation = 9 is not"), std::string::npos) << strict.err;

    ProgramRun taken = kestrova(
        nullptr, "",
        home() + "--settings " + quoted(R"({"ui": {"screenHieght": 480, "orientation": 3}})"), dir);
    EXPECT_EQ(taken.status, kHostNetwork) << taken.err;
    EXPECT_EQ(occurrences(taken.err, notASetting), 2u) << taken.err;
}

// A resources folder that holds no art: the art sheet says so by the
// folder's name, and the application's log says it once rather than once
// for every picture it draws.
TEST_F(AppCommandLine, AResourcesFolderWithoutArtIsNamedOnce) {
    const fs::path resources = dir / "resources";
    fs::create_directories(resources);
    const std::string environment = "KESTROVA_RESOURCES=" + resources.string();
    const fs::path sheet = dir / "sheet.png";

    ProgramRun run = kestrova(nullptr, environment, "--art-sheet " + sheet.string(), dir);
    EXPECT_EQ(run.status, kCannotWrite);
    EXPECT_NE(run.err.find("kestrova: no art in " + (resources / "art").string()),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("cannot write"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(sheet));

    run = kestrova(&ns, environment, home() + "--screenshots " + (dir / "shots").string(), dir);
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_TRUE(fs::exists(dir / "shots" / "home.png"));
    EXPECT_EQ(occurrences(run.err, "no art in " + (resources / "art").string()), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, "no art for the image name"), 0u) << run.err;
}

// What the command line asks to be written, and cannot be, is said with the
// system's reason and ends with 1, never with 0.
TEST_F(AppCommandLine, OutputThatCannotBeWrittenIsSaidWithItsReason) {
    struct Case {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"--art-sheet " + (dir / "no-such-folder" / "sheet.png").string(),
         "kestrova: cannot write " + (dir / "no-such-folder" / "sheet.png").string() +
             ": No such file or directory"},
        {"--help >/dev/full", "kestrova: cannot write to standard output: No space left on device"},
        {"--help >&-", "kestrova: cannot write to standard output: Bad file descriptor"},
        // The sheet is written; the line that says so is lost.
        {"--art-sheet " + (dir / "sheet.png").string() + " >/dev/full",
         "kestrova: cannot write to standard output: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProgramRun run = kestrova(nullptr, "", c.arguments, dir);
        EXPECT_EQ(run.status, kCannotWrite) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// A picture is written only where a plain file or nothing stands: a device,
// a FIFO or a link to nothing at its place is said and left as it is, with
// no picture said made, and a link to a file is written through. A FIFO
// at a screenshot's place once held the run for ever, and the art sheet
// replaced a device node with a file.
TEST_F(AppCommandLine, APictureIsNeverWrittenOverWhatIsNotAPlainFile) {
    const fs::path places = dir / "places";
    fs::create_directories(places / "shots");
    ASSERT_EQ(::mkfifo((places / "fifo.png").c_str(), 0644), 0);
    ASSERT_EQ(::mknod((places / "null.png").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    fs::create_symlink(places / "gone.png", places / "dangling.png");
    ASSERT_EQ(::mkfifo((places / "shots" / "menu.png").c_str(), 0644), 0);
    struct Case {
        std::string arguments;
        fs::path place;
        std::string says;
    } cases[] = {
        {"--art-sheet " + (places / "fifo.png").string(), places / "fifo.png",
         "fifo.png is a FIFO (a named pipe): nothing is written over it"},
        {"--art-sheet " + (places / "null.png").string(), places / "null.png",
         "null.png is a device: nothing is written over it"},
        {"--art-sheet " + (places / "dangling.png").string(), places / "dangling.png",
         "dangling.png is a link to nothing: nothing is written there"},
        {home() + "--screenshots " + (places / "shots").string(), places / "shots" / "menu.png",
         "menu.png is a FIFO (a named pipe): nothing is written over it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto before = fs::symlink_status(c.place).type();
        ProgramRun run = kestrova(&ns, "", c.arguments, dir);
        EXPECT_EQ(run.status, kCannotWrite) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("pictures in"), std::string::npos) << run.out;
        EXPECT_EQ(fs::symlink_status(c.place).type(), before);
    }
    ProgramRun run = kestrova(&ns, "", home() + "--screenshots /proc/nope", dir);
    EXPECT_EQ(run.status, kCannotWrite) << run.err;
    EXPECT_NE(run.err.find("kestrova: cannot make /proc/nope"), std::string::npos) << run.err;

    std::ofstream(places / "sheet.png") << "an older sheet";
    fs::create_symlink(places / "sheet.png", places / "link.png");
    run = kestrova(nullptr, "", "--art-sheet " + (places / "link.png").string(), dir);
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_TRUE(fs::is_symlink(places / "link.png"));
    EXPECT_GT(fs::file_size(places / "sheet.png"), 1000u);
}

// Without a Wi-Fi interface (none wireless is up, no default route names
// one) the application announces its address as its peer id: it says so
// once at its start, in the identity program's words. An interface with a
// hardware address of its own on the default route is said nothing of.
TEST_F(AppCommandLine, NoWifiInterfaceFoundIsSaidOnceAtTheStart) {
    const std::string said =
        "kestrova: warning: no Wi-Fi interface was found: no wireless interface is up and no "
        "default route names one: the application announces its address as its peer id; name "
        "the interface with identity.wifiInterface in the settings\n";
    ProgramRun run = kestrova(&ns, "", home() + "--screenshots " + (dir / "shots").string(), dir);
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(occurrences(run.err, said), 1u) << run.err;

    ASSERT_TRUE(ns.ip({"link add wired0 type veth peer name wired1", "link set wired1 up",
                       "link set wired0 up", "addr add 192.0.2.7/24 dev wired0",
                       "route add default dev wired0"}));
    run = kestrova(&ns, "", home() + "--screenshots " + (dir / "shots").string(), dir);
    EXPECT_EQ(run.status, kDone) << run.err;
    EXPECT_EQ(run.err.find("Wi-Fi interface"), std::string::npos) << run.err;
}

// A data folder that cannot be made ends the start with 1, standard error
// naming the folder and why, before a window or the engine.
TEST_F(AppCommandLine, ADataFolderThatCannotBeMadeEndsTheStartWithOne) {
    const fs::path notAFolder = dir / "file";
    std::ofstream(notAFolder) << "a file where the home would be";
    ASSERT_TRUE(fs::is_regular_file(notAFolder));

    // Said first and alone: the settings it cannot look for there were
    // once said lost before it.
    for (const fs::path& home : {notAFolder, notAFolder / "below"}) {
        SCOPED_TRACE(home);
        ProgramRun run = kestrova(&ns, "", "--home " + home.string(), dir);
        EXPECT_EQ(run.status, kCannotWrite) << run.err;
        EXPECT_EQ(run.err, "kestrova: not started: cannot make the data folder " +
                               (home / "home").string() + ": Not a directory\n");
        EXPECT_EQ(run.out, "");
    }
}

// Without HOME (unset, or not an absolute path) the application finds the
// user's home in the password database, never root's: run as a user of the
// test's own password database, bound over /etc/passwd in a mount namespace
// of the run's, it keeps its data folder in that user's home; a user the
// database does not list is told there is no home, and nothing is made.
TEST_F(AppCommandLine, WithoutHomeItTakesTheUsersHomeFromThePasswordDatabaseOrSaysThereIsNone) {
    constexpr uid_t kWalker = 4240;
    constexpr uid_t kUnlisted = 4249;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path walker = dir / "walker";
    fs::create_directories(walker / "tmp");
    for (const fs::path& folder : {walker, walker / "tmp"}) {
        ::chmod(folder.c_str(), 0700);
        ASSERT_EQ(::chown(folder.c_str(), kWalker, kWalker), 0);
    }
    const fs::path shots = dir / "shots";
    fs::create_directories(shots);
    ASSERT_EQ(::chown(shots.c_str(), kWalker, kWalker), 0);
    const fs::path passwd = dir / "passwd";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\nwalker:x:" << kWalker << ":"
                          << kWalker << "::" << walker.string() << ":/bin/sh\n";
    ::chmod(passwd.c_str(), 0644);
    // The run as the user, its HOME as given ("-u HOME": unset), with no
    // XDG folder named and its temporary files in its own home.
    auto as = [&](uid_t uid, const std::string& home) {
        return "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR -u XDG_PICTURES_DIR " +
               home + " TMPDIR=" + (walker / "tmp").string() +
               " unshare --mount --propagation private sh -c " +
               quoted("mount --bind " + passwd.string() +
                      " /etc/passwd && exec setpriv --reuid=" + std::to_string(uid) +
                      " --regid=" + std::to_string(uid) + " --clear-groups \"$@\"") +
               " sh";
    };
    const fs::path data = walker / ".local/share/kestrova";
    for (const std::string home : {"-u HOME", "HOME=walker"}) {
        SCOPED_TRACE(home);
        fs::remove_all(data);
        ProgramRun run = kestrova(&ns, as(kWalker, home), "--screenshots " + shots.string(), dir);
        EXPECT_EQ(run.status, kDone) << run.err;
        EXPECT_TRUE(fs::exists(data / "kestrova.lock")) << run.err;
        EXPECT_TRUE(fs::exists(shots / "home.png"));
        EXPECT_EQ(run.err.find("/root"), std::string::npos) << run.err;
    }

    ProgramRun run = kestrova(&ns, as(kUnlisted, "-u HOME"), "", dir);
    EXPECT_EQ(run.status, kCannotWrite) << run.err;
    EXPECT_EQ(run.err, "kestrova: not started: no home folder: HOME is not set, and the password "
                       "database has no entry for user " +
                           std::to_string(kUnlisted) + "; set HOME, or give --home DIR\n");
    EXPECT_EQ(run.out, "");
}

// Started from a desktop's menu with startup notification, a start that
// ends without a window of its own ends the launch, whatever ended it. The
// limit under which the engine's start leaves too few descriptors follows
// the machine (its worker threads follow the cores): it is found from what
// the start under a low limit says, as the neighbouring test finds it.
TEST_F(AppCommandLine, EveryStartThatShowsNoWindowEndsItsLaunch) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    NumberedDisplay display(ns, dir);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    appdriver::XDisplay x(ns, display.number());
    ASSERT_TRUE(x.ok()) << x.error();
    // A descriptor limit for the start: none, a low one, or the one found
    // from what the start under the low one said.
    constexpr int kNoLimit = 0;
    constexpr int kLowLimit = 60;
    constexpr int kFoundLimit = -1;
    struct Case {
        const char* id;
        std::string arguments;
        bool inNamespace;
        int status;
        int descriptors = kNoLimit;
    } cases[] = {
        {"unknown-option_TIME1", "--loud", true, kUsage},
        {"stray-word_TIME2", "stray-word", true, kUsage},
        {"bad-settings_TIME3", "--settings '{bad'", true, kUsage},
        {"out-of-range_TIME4", R"(--settings '{"ui": {"orientation": 9}}')", true, kUsage},
        {"no-namespace_TIME5", "", false, kHostNetwork},
        {"help_TIME6", "--help", true, kDone},
        {"descriptors-before-start_TIME7", "", true, kCannotServe, kLowLimit},
        {"descriptors-after-start_TIME8", "", true, kCannotServe, kFoundLimit},
    };
    int found = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const int limit = c.descriptors == kFoundLimit ? found : c.descriptors;
        ASSERT_GE(limit, 0) << "no limit was found";
        const std::string prlimit = limit > 0 ? " prlimit --nofile=" + std::to_string(limit) +
                                                    ":" + std::to_string(limit)
                                              : "";
        x.listenForStartupMessages();
        ProgramRun run = kestrova(c.inNamespace ? &ns : nullptr,
                                  "QT_QPA_PLATFORM=xcb DISPLAY=:" + display.number() +
                                      " DESKTOP_STARTUP_ID=" + c.id + prlimit,
                                  home() + c.arguments, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(x.startupMessages(10s),
                  std::vector<std::string>{std::string("remove: ID=") + c.id});
        if (c.descriptors == kLowLimit) {
            std::smatch counts;
            ASSERT_TRUE(std::regex_search(
                run.err, counts,
                std::regex(R"(leaves (\d+) free before its start, and a run needs (\d+))")))
                << run.err;
            found = std::stoi(counts[2].str()) + (kLowLimit - std::stoi(counts[1].str())) + 1;
        } else if (c.descriptors == kFoundLimit) {
            EXPECT_NE(run.err.find("(ulimit -n " + std::to_string(limit) + ") leaves "),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(" free after its start, and a run needs "), std::string::npos)
                << run.err;
        }
    }
}

}  // namespace
