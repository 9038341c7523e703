// The application given SIGTERM, SIGINT or SIGHUP (kill, Ctrl+C in its
// terminal, the terminal closed) ends as when its window is closed: peers
// hear discovery's goodbye, the hand-over socket goes, and it ends with 0;
// a second signal during that ending ends it at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/AppDriver.h"
#include "support/DeviceLan.h"
#include "support/PacketCapture.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::DeviceLan;
using testing_support::PacketCapture;

namespace {

constexpr int kDiscoveryPort = 2012;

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

// Caught stopped, it is given one signal, then a second: the second ends
// it at once, with that signal's status.
TEST_F(EndingOnASignal, ASecondSignalEndsItAtOnce) {
    ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
    ASSERT_EQ(::kill(app->pid(), SIGHUP), 0);
    ASSERT_EQ(::kill(app->pid(), SIGINT), 0);
    ASSERT_EQ(::kill(app->pid(), SIGCONT), 0);
    ASSERT_TRUE(ended(30s));
    const int status = *app->exitStatus();
    // Either signal may be taken first.
    EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGHUP) << status;
}

}  // namespace
