// A second start of the application on a data folder the first one holds:
// the first window comes forward as it was and the second start ends, also
// under a desktop's window manager (minimised, covered, on another virtual
// desktop, both) and with none; a first that is stopped, a start that
// cannot hand over, a first that is quitting, a first that was killed, and
// a start typed in a terminal outside any namespace, each as a person
// would meet them.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppDriver.h"
#include "app/XDisplay.h"
#include "platform/FolderHold.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using appdriver::WindowManager;
using appdriver::XDisplay;
using nlohmann::json;
using testing_support::NetNamespace;

namespace {

std::string xprop(const NetNamespace& ns, const AppDriver& app, unsigned long long window,
                  const std::string& property) {
    return testing_support::runCommand("ip netns exec " + ns.name() +
                                       " xprop -display :" + app.displayNumber() + " -id " +
                                       std::to_string(window) + " " + property + " 2>&1");
}

// The lock file's open file description of another process, shared: its
// lock stays as long as either of them holds it open.
class SharedHold {
public:
    SharedHold(pid_t pid, const std::filesystem::path& lockFile) {
        const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            if (std::filesystem::read_symlink(entry.path(), error) == lockFile) {
                const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
                if (process >= 0) {
                    mFd = static_cast<int>(
                        ::syscall(SYS_pidfd_getfd, process, std::stoi(entry.path().filename()), 0));
                    ::close(process);
                }
                break;
            }
        }
    }
    ~SharedHold() { release(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;
    bool ok() const { return mFd >= 0; }
    void release() {
        if (mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
    }

private:
    int mFd = -1;
};

struct SecondStart : ::testing::Test {
    void SetUp() override {
        if (auto why = appdriver::whyNoApplications()) {
            GTEST_SKIP() << *why;
        }
        ASSERT_TRUE(ns.ok());
        app = std::make_unique<AppDriver>(ns, dir / "ada");
        app->start("Ada", json::object());
        ASSERT_TRUE(app->ok()) << app->log();
        folder = (app->home() / "home").string();
    }
    void TearDown() override {
        if (HasFailure() && app) {
            app->printLogTail("Ada");
        }
    }
    // "... held by kestrova (pid N)" of the running application.
    std::string holder() const {
        return "held by kestrova (pid " + std::to_string(app->pid()) + ")";
    }
    std::string brought() const {
        return "kestrova: the application already runs on " + folder + " (pid " +
               std::to_string(app->pid()) + "); it was brought to the front\n";
    }
    std::uint32_t windowId() { return app->tree()["window"].value("id", 0u); }

    NetNamespace ns;
    testing_support::TempDir dir;
    std::unique_ptr<AppDriver> app;
    std::string folder;
};

TEST_F(SecondStart, BringsTheRunningWindowForwardAsItWasAndEnds) {
    ASSERT_TRUE(app->openMenuPage("设置")) << app->screen();
    ASSERT_TRUE(app->still(20s));
    const std::string page = app->top();
    const std::string said = brought();
    XDisplay x(ns, app->displayNumber());
    ASSERT_TRUE(x.ok()) << x.error();
    // As the desktop's launcher starts it: with a startup id whose time is
    // the moment of the person's click.
    for (const std::string state : {"minimized", "hidden"}) {
        SCOPED_TRACE(state);
        ASSERT_TRUE(app->call({{"cmd", "window"}, {"state", state}}).value("ok", false));
        json before = app->tree()["window"];
        EXPECT_TRUE(before.value("minimized", false) || !before.value("visible", true)) << before;

        const std::string startupId =
            "kestrova-" + state + "-launch_TIME" + std::to_string(x.serverTime());
        auto run = app->runAgain("DESKTOP_STARTUP_ID=" + startupId, "");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, said);
        EXPECT_EQ(run.err, "");

        ASSERT_TRUE(app->waitFor(
            [](const json& t) {
                return t["window"].value("visible", false) && !t["window"].value("minimized", true);
            },
            20s))
            << app->tree()["window"];
        json window = app->tree()["window"];
        EXPECT_EQ(app->top(), page);
        // The launch is completed in the window that answered for it.
        EXPECT_NE(xprop(ns, *app, window.value("id", 0ull), "_NET_STARTUP_ID")
                      .find("\"" + startupId + "\""),
                  std::string::npos);
    }
}

// The hand-over's line, lost to an output that cannot be written, is said
// once with the system's reason and ends with the status for it; it once
// ended 0 and said nothing.
TEST_F(SecondStart, AHandOverWhoseLineCannotBeWrittenSaysSo) {
    struct Case {
        const char* output;
        const char* reason;
    } cases[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        auto run = app->runAgain("", c.output);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err,
                  std::string("kestrova: cannot write to standard output: ") + c.reason + "\n");
    }
}

// Starts that cannot do their work through another window say who holds
// the folder and end with the held status, ending their launch.
TEST_F(SecondStart, AStartThatCannotHandOverSaysWhoHoldsTheFolder) {
    constexpr int kFolderHeld = 4;
    struct Case {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"--screenshots " + (dir / "shots").string(), "--screenshots cannot hand"},
        {"--control-socket " + (dir / "second-control").string(), "--control-socket cannot hand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto run = app->runAgain("", c.arguments);
        EXPECT_EQ(run.status, kFolderHeld);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("not started: the data folder " + folder + " is " + holder()),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "shots"));

    // A start from the desktop's menu: its launch's busy cursor ends with
    // it, though no window comes.
    XDisplay x(ns, app->displayNumber());
    ASSERT_TRUE(x.ok()) << x.error();
    x.listenForStartupMessages();
    auto run = app->runAgain("DESKTOP_STARTUP_ID=menu-launch_TIME0",
                             "--control-socket " + (dir / "c2").string());
    EXPECT_EQ(run.status, kFolderHeld);
    EXPECT_EQ(x.startupMessages(10s), std::vector<std::string>{"remove: ID=menu-launch_TIME0"});
}

// A start while the holder is stopped gives up at its bound, and when the
// holder goes on it does nothing for that start: the window stays as the
// person left it.
TEST_F(SecondStart, AStartThatGaveUpIsNotCarriedOutWhenTheHolderGoesOn) {
    constexpr int kFolderHeld = 4;
    ASSERT_TRUE(app->call({{"cmd", "window"}, {"state", "minimized"}}).value("ok", false));
    ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
    XDisplay x(ns, app->displayNumber());
    ASSERT_TRUE(x.ok()) << x.error();
    x.listenForStartupMessages();
    auto run = app->runAgain("DESKTOP_STARTUP_ID=gave-up_TIME7",
                             R"(--settings '{"ui":{"handOverTimeoutMs":1500}}')");
    ::kill(app->pid(), SIGCONT);
    EXPECT_EQ(run.status, kFolderHeld);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(holder() + ", which did not answer within 1.5 s"), std::string::npos)
        << run.err;
    EXPECT_EQ(x.startupMessages(10s), std::vector<std::string>{"remove: ID=gave-up_TIME7"});
    // The holder comes to that request, and lets it be.
    EXPECT_TRUE(appdriver::waitUntil(
        [&] { return app->log().find("gave up before it was answered") != std::string::npos; },
        20s));
    json window = app->tree()["window"];
    EXPECT_TRUE(window.value("minimized", false)) << window;
    EXPECT_EQ(app->log().find("asks for the window"), std::string::npos);
}

// The holder's interface thread stopped by a tracer, as one busy elsewhere:
// the rest of the holder runs (its hand-over thread answers at once).
class BusyInterfaceThread {
public:
    explicit BusyInterfaceThread(pid_t pid) : mTid(pid) {
        if (::ptrace(PTRACE_SEIZE, mTid, nullptr, nullptr) != 0) {
            return;
        }
        mSeized = true;
        int status = 0;
        mOk = ::ptrace(PTRACE_INTERRUPT, mTid, nullptr, nullptr) == 0 &&
              ::waitpid(mTid, &status, __WALL) == mTid && WIFSTOPPED(status);
    }
    ~BusyInterfaceThread() {
        if (mSeized) {
            ::ptrace(PTRACE_DETACH, mTid, nullptr, nullptr);
        }
    }
    BusyInterfaceThread(const BusyInterfaceThread&) = delete;
    BusyInterfaceThread& operator=(const BusyInterfaceThread&) = delete;
    bool ok() const { return mOk; }

private:
    pid_t mTid;
    bool mSeized = false;
    bool mOk = false;
};

// The holder's interface thread is busy for longer than the new start's
// bound: the start ends saying that the window did not come, and ends its
// launch; when the thread goes on, it comes to the request and lets it be,
// and the window stays as it was.
TEST_F(SecondStart, AStartThatGaveUpWhileTheWindowWasBusyIsNotCarriedOutLater) {
    constexpr int kFolderHeld = 4;
    ASSERT_TRUE(app->call({{"cmd", "window"}, {"state", "minimized"}}).value("ok", false));
    XDisplay x(ns, app->displayNumber());
    ASSERT_TRUE(x.ok()) << x.error();
    x.listenForStartupMessages();
    {
        BusyInterfaceThread busy(app->pid());
        ASSERT_TRUE(busy.ok()) << std::strerror(errno);
        auto run = app->runAgain("DESKTOP_STARTUP_ID=busy_TIME11",
                                 R"(--settings '{"ui":{"handOverTimeoutMs":1500}}')");
        EXPECT_EQ(run.status, kFolderHeld);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(holder() + ", whose window did not come to the front within 1.5 s"),
                  std::string::npos)
            << run.err;
        // The start ended the launch itself: no window takes it over.
        EXPECT_EQ(x.startupMessages(10s), std::vector<std::string>{"remove: ID=busy_TIME11"});
    }
    EXPECT_TRUE(appdriver::waitUntil(
        [&] {
            return app->log().find("gave up before the window could come to it") !=
                   std::string::npos;
        },
        20s))
        << app->log();
    ASSERT_TRUE(app->still(10s));
    json window = app->tree()["window"];
    EXPECT_TRUE(window.value("minimized", false)) << window;
    // Nor does the window end the launch later.
    EXPECT_EQ(x.startupMessages(2s, 2), std::vector<std::string>{"remove: ID=busy_TIME11"});
}

// A start while the application quits does not hand over to a window that
// is going: it waits, within its bound, for the hold to go, and runs. The
// moment is held as long as the test needs: the first application's hold
// is shared with the test (its lock's open file, taken from the process),
// so that the application runs its whole ending, its socket going, while
// the folder stays held in its name, as while a quitting application
// writes its last files; the hold goes when the test lets go of it.
TEST_F(SecondStart, AStartWhileTheHolderQuitsRunsOnceItHasGone) {
    const pid_t first = app->pid();
    const std::filesystem::path socket = std::filesystem::path(folder) / "kestrova.socket";
    ASSERT_TRUE(std::filesystem::exists(socket));
    SharedHold hold(first, std::filesystem::path(folder) / platform::FolderHold::kLockFile);
    ASSERT_TRUE(hold.ok());
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    ASSERT_TRUE(appdriver::waitUntil([&] { return app->exitStatus().has_value(); }, 30s));
    EXPECT_EQ(app->exitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
    auto held = platform::FolderHold::holder(folder);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->pid, first);
    EXPECT_EQ(held->program, "kestrova");

    // The new start runs in the background, without a control channel: it
    // holds the folder once it runs.
    const std::filesystem::path out = dir / "third.out";
    std::string pid = testing_support::runCommand(
        "ip netns exec " + ns.name() + " env DISPLAY=:" + app->displayNumber() +
        " QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 " KESTROVA_PROGRAM " --home " +
        app->home().string() + R"( --settings '{"ui":{"handOverTimeoutMs":60000}}' >)" +
        out.string() + " 2>&1 </dev/null & echo $!");
    const pid_t third = std::atoi(pid.c_str());
    ASSERT_GT(third, 0);
    // It keeps asking while the folder is held...
    EXPECT_FALSE(appdriver::waitUntil([&] { return appdriver::processEnded(third); }, 2s))
        << appdriver::readAll(out);
    hold.release();
    // ...and runs once the hold has gone.
    EXPECT_TRUE(appdriver::waitUntil(
        [&] {
            auto now = platform::FolderHold::holder(folder);
            return now && now->pid == third;
        },
        60s))
        << appdriver::readAll(out);
    EXPECT_EQ(appdriver::readAll(out).find("brought to the front"), std::string::npos);
    ::kill(third, SIGTERM);
    EXPECT_TRUE(appdriver::waitUntil([&] { return appdriver::processEnded(third); }, 30s));
    ::kill(third, SIGKILL);
}

// Typed in a terminal beside the running application, without
// --allow-host-network: the hand-over needs no network, and the window
// comes forward.
TEST_F(SecondStart, AStartOutsideANamespaceStillHandsOver) {
    auto run = app->runAgain("", "", /*inNamespace=*/false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, brought());
}

// However the first one ended, the next start runs, on the same data.
TEST_F(SecondStart, AfterTheHolderWasKilledTheNextStartRuns) {
    const pid_t first = app->pid();
    ASSERT_TRUE(app->kill());
    app->start("Ada", json::object());
    ASSERT_TRUE(app->ok()) << app->log();
    EXPECT_NE(app->pid(), first);
    auto named = platform::FolderHold::holder(folder);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->pid, app->pid());
    EXPECT_EQ(named->program, "kestrova");
}

// On an X server with no window manager, or only the mark of one that was
// killed, nobody answers what is asked of a manager: the window comes above
// the person's and takes the focus itself.
TEST_F(SecondStart, WithNoWindowManagerTheWindowTakesTheFocusItself) {
    XDisplay x(ns, app->displayNumber());
    ASSERT_TRUE(x.ok()) << x.error();
    const std::uint32_t window = windowId();
    ASSERT_NE(window, 0u);
    struct Case {
        const char* name;
        bool goneManager;
        bool launchTime;
    } cases[] = {
        {"none ever ran", false, true},
        {"one was killed", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.goneManager) {
            x.leaveAGoneManagersMark();
        }
        const std::uint32_t other = x.cover();
        ASSERT_TRUE(appdriver::waitUntil(
            [&] { return x.focusedWindow() == other && x.topmostWindow() == other; }, 20s));
        const std::string id = std::string("kestrova-launch_TIME") +
                               (c.launchTime ? std::to_string(x.serverTime()) : "0");
        auto run = app->runAgain("DESKTOP_STARTUP_ID=" + id, "");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, brought());
        EXPECT_TRUE(appdriver::waitUntil(
            [&] { return x.focusedWindow() == window && x.topmostWindow() == window; }, 20s))
            << "focus on " << x.focusedWindow() << ", on top " << x.topmostWindow()
            << " (the window " << window << ")";
    }
}

// Under a desktop's window manager the window comes forward however the
// person left it: minimised, covered by another window, on another virtual
// desktop than the one the person is on, or minimised there, or hidden
// with every other window by "show desktop"; each time it ends mapped, on
// the current desktop and active.
struct SecondStartOnADesktop : SecondStart {
    void SetUp() override {
        if (auto why = WindowManager::whyNone()) {
            GTEST_SKIP() << *why;
        }
        SecondStart::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        manager = std::make_unique<WindowManager>(ns, dir / "wm", app->displayNumber());
        ASSERT_TRUE(manager->ok()) << appdriver::readAll(dir / "wm" / "openbox.log");
        x = std::make_unique<XDisplay>(ns, app->displayNumber());
        ASSERT_TRUE(x->ok()) << x->error();
        window = windowId();
        ASSERT_NE(window, 0u);
        // The manager has taken the window in and shows it.
        ASSERT_TRUE(appdriver::waitUntil(
            [&] { return x->viewable(window) && x->desktopOf(window).has_value(); }, 20s));
    }
    bool inFront() {
        return x->viewable(window) && x->desktopOf(window) == x->currentDesktop() &&
               x->activeWindow() == window;
    }
    std::string where() {
        return "viewable " + std::to_string(x->viewable(window)) + ", desktop " +
               std::to_string(x->desktopOf(window).value_or(99)) + " of current " +
               std::to_string(x->currentDesktop().value_or(99)) + ", active " +
               std::to_string(x->activeWindow()) + " (the window " + std::to_string(window) + ")";
    }

    std::unique_ptr<WindowManager> manager;
    std::unique_ptr<XDisplay> x;
    std::uint32_t window = 0;
};

TEST_F(SecondStartOnADesktop, TheWindowComesForwardMappedOnTheCurrentDesktopAndActive) {
    struct Case {
        const char* name;
        std::function<void()> leave;
        // How the launcher started it: a time from the launch, or none.
        bool launchTime;
    } cases[] = {
        {"minimised",
         [&] {
             app->call({{"cmd", "window"}, {"state", "minimized"}});
         },
         true},
        {"covered", [&] { x->cover(); }, false},
        {"on another desktop",
         [&] {
             x->moveToDesktop(window, 1);
             x->switchToDesktop(0);
         },
         false},
        // The manager un-minimises a window only on the desktop the person
        // is on.
        {"minimised on another desktop",
         [&] {
             app->call({{"cmd", "window"}, {"state", "minimized"}});
             ASSERT_TRUE(appdriver::waitUntil([&] { return !x->viewable(window); }, 20s));
             const std::uint32_t other = x->desktopOf(window) == 0u ? 1 : 0;
             x->switchToDesktop(other);
             ASSERT_TRUE(appdriver::waitUntil([&] { return x->currentDesktop() == other; }, 20s));
         },
         true},
        // The manager keeps every window unmapped until one is made active.
        {"under show desktop",
         [&] {
             x->showDesktop(true);
             ASSERT_TRUE(appdriver::waitUntil([&] { return x->showingDesktop(); }, 20s));
         },
         true},
        {"under show desktop, on another desktop",
         [&] {
             x->moveToDesktop(window, 1);
             x->switchToDesktop(0);
             ASSERT_TRUE(appdriver::waitUntil([&] { return x->currentDesktop() == 0u; }, 20s));
             x->showDesktop(true);
             ASSERT_TRUE(appdriver::waitUntil([&] { return x->showingDesktop(); }, 20s));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.leave();
        ASSERT_TRUE(appdriver::waitUntil([&] { return !inFront(); }, 20s)) << where();
        // A launcher with startup notification gives the click's time; one
        // such as gtk-launch may give "_TIME0".
        const std::string id = std::string("kestrova-launch_TIME") +
                               (c.launchTime ? std::to_string(x->serverTime()) : "0");
        auto run = app->runAgain("DESKTOP_STARTUP_ID=" + id, "");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, brought());
        EXPECT_TRUE(appdriver::waitUntil([&] { return inFront(); }, 20s)) << where();
    }
}

// A start whose window does not come forward does not say that it came:
// with the manager stopped, the minimised window stays as it is, and the
// start says so and ends with the held status.
TEST_F(SecondStartOnADesktop, AWindowThatDidNotComeForwardIsNotSaidToHave) {
    constexpr int kFolderHeld = 4;
    ASSERT_TRUE(app->call({{"cmd", "window"}, {"state", "minimized"}}).value("ok", false));
    ASSERT_TRUE(appdriver::waitUntil([&] { return !x->viewable(window); }, 20s)) << where();
    ASSERT_GT(manager->pid(), 0);
    ASSERT_EQ(::kill(manager->pid(), SIGSTOP), 0);
    auto run = app->runAgain("", R"(--settings '{"ui":{"handOverTimeoutMs":2000}}')");
    ::kill(manager->pid(), SIGCONT);
    EXPECT_EQ(run.status, kFolderHeld);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("not started: the data folder " + folder + " is " + holder() +
                           ", whose window did not come to the front: the window manager did "
                           "not show it\n"),
              std::string::npos)
        << run.err;
    // The manager, going on, shows the window it was asked for.
    EXPECT_TRUE(appdriver::waitUntil([&] { return inFront(); }, 20s)) << where();
}

}  // namespace
