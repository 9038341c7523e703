// The application given SIGTERM, SIGINT or SIGHUP (kill, Ctrl+C in its
// terminal, the terminal closed) ends as when its window is closed: peers
// hear discovery's goodbye, the hand-over socket goes, and it ends with 0;
// a second signal during that ending ends it at once; one that comes while
// it starts is acted on once its main loop runs.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/AppDriver.h"
#include "support/DeviceLan.h"
#include "support/NetNamespace.h"
#include "support/PacketCapture.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::DeviceLan;
using testing_support::PacketCapture;

namespace {

constexpr int kDiscoveryPort = 2012;

// The application's X server stopped, as a display that does not answer,
// until the scope ends.
class StoppedDisplay {
public:
    explicit StoppedDisplay(const AppDriver& app)
        : mPid(std::atoi(appdriver::readAll(app.dir() / "xvfb.pid").c_str())) {
        mOk = mPid > 0 && ::kill(mPid, SIGSTOP) == 0;
    }
    ~StoppedDisplay() {
        if (mOk) {
            ::kill(mPid, SIGCONT);
        }
    }
    StoppedDisplay(const StoppedDisplay&) = delete;
    StoppedDisplay& operator=(const StoppedDisplay&) = delete;
    bool ok() const { return mOk; }

private:
    pid_t mPid;
    bool mOk = false;
};

struct EndingOnASignal : ::testing::Test {
    void SetUp() override {
        if (auto why = appdriver::whyNoApplications()) {
            GTEST_SKIP() << *why;
        }
        ASSERT_TRUE(lan.ok());
        host = lan.addHost(1);
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(host->exec("ip route add default dev eth0"));
        wire = std::make_unique<PacketCapture>(*host, kDiscoveryPort);
        ASSERT_TRUE(wire->ok());
        app = std::make_unique<AppDriver>(*host, dir / "ada");
        app->start("Ada", {{"identity", {{"wifiInterface", DeviceLan::kInterface}}},
                           {"discovery", {{"multicastInterface", DeviceLan::kInterface}}},
                           {"ui",
                            {{"reachabilityProbeHost", DeviceLan::address(1)},
                             {"checkNetworkDelayMs", 100},
                             {"evaluateDelayMs", 100}}}});
        ASSERT_TRUE(app->ok()) << app->log();
        socket = app->home() / "home" / "kestrova.socket";
        ASSERT_TRUE(std::filesystem::exists(socket));
        // Discovery runs: its texts go out.
        ASSERT_TRUE(heard("NTS: alive\r\n", 30s));
    }
    void TearDown() override {
        if (HasFailure() && app) {
            app->printLogTail("Ada");
        }
    }
    // Whether a discovery text holding the words left within the bound.
    bool heard(const std::string& words, std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            auto sent = wire->next(200ms);
            if (sent && sent->payload.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    bool ended(std::chrono::milliseconds bound) {
        return appdriver::waitUntil([&] { return app->exitStatus().has_value(); }, bound);
    }

    DeviceLan lan;
    const testing_support::NetNamespace* host = nullptr;
    testing_support::TempDir dir;
    std::unique_ptr<PacketCapture> wire;
    std::unique_ptr<AppDriver> app;
    std::filesystem::path socket;
};

TEST_F(EndingOnASignal, SigtermEndsItAsClosingTheWindowDoes) {
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_TRUE(heard("NTS: byebye\r\n", 20s));
    ASSERT_TRUE(ended(30s));
    EXPECT_EQ(app->exitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// The display stops answering before the first signal: the ending's last
// words to it wait for it, so that the ending, seen to begin, cannot finish
// before the second signal comes. That one ends it at once, with its own
// status.
TEST_F(EndingOnASignal, ASecondSignalDuringTheEndingEndsItAtOnce) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back until the thread the kernel gave
    // it to calls into the runtime again, and here the threads wait on the
    // stopped display or on locks it does not see.
    GTEST_SKIP() << "ThreadSanitizer holds signals back while the display is stopped";
#endif
    // Nothing on screen moves, so nothing the main loop still has to do
    // before the signal waits for the display.
    ASSERT_TRUE(app->still(20s));
    StoppedDisplay display(*app);
    ASSERT_TRUE(display.ok());
    ASSERT_EQ(::kill(app->pid(), SIGHUP), 0);
    ASSERT_TRUE(appdriver::waitUntil(
        [&] {
            return app->log().find("signal 1: the application ends as when its window is closed") !=
                   std::string::npos;
        },
        30s));
    ASSERT_FALSE(app->exitStatus().has_value()) << "the ending did not wait for the display";
    ASSERT_EQ(::kill(app->pid(), SIGINT), 0);
    ASSERT_TRUE(ended(30s));
    EXPECT_EQ(app->exitStatus(), 128 + SIGINT);
}

// A signal that comes while it starts, the hand-over socket made and no
// main loop yet (its display does not answer, and the start waits there),
// is acted on once the loop runs: the same ending, the socket gone.
TEST(EndingOnASignalWhileStarting, ItEndsAsClosingTheWindowDoesOnceItsLoopRuns) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    testing_support::TempDir dir;
    AppDriver app(ns, dir / "ada");
    std::filesystem::path socket = app.home() / "home" / "kestrova.socket";
    {
        StoppedDisplay display(app);
        ASSERT_TRUE(display.ok());
        app.start("Ada", json::object(), "", 0ms);
        ASSERT_TRUE(appdriver::waitUntil([&] { return std::filesystem::exists(socket); }, 60s))
            << app.log();
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    }
    ASSERT_TRUE(appdriver::waitUntil([&] { return app.exitStatus().has_value(); }, 60s))
        << app.log();
    EXPECT_EQ(app.exitStatus(), 0) << app.log();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_NE(app.log().find("signal 15: the application ends"), std::string::npos) << app.log();
}

}  // namespace
