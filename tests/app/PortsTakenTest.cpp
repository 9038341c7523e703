// Two applications in one network namespace, each on a data folder of its
// own: the second cannot have the peer port nor discovery's. It runs on
// (the cloud, the timeline and the viewers need neither), says once, on
// standard error and in its window, which ports it could not have and which
// setting moves each, and takes them when its service starts again after
// the first has gone.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/AppDriver.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::NetNamespace;

namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Whether the process listens on the TCP or UDP port in the namespace.
bool holds(const NetNamespace& ns, pid_t pid, const char* protocol, int port) {
    const std::string out = testing_support::runCommand(
        "ip netns exec " + ns.name() + " ss -Hnpl" + protocol + " 'sport = :" +
        std::to_string(port) + "' 2>&1");
    return out.find("pid=" + std::to_string(pid) + ",") != std::string::npos;
}

struct PortsTaken : ::testing::Test {
    void SetUp() override {
        if (auto why = appdriver::whyNoApplications()) {
            GTEST_SKIP() << *why;
        }
        ASSERT_TRUE(ns.ok());
        first = std::make_unique<AppDriver>(ns, dir / "ada");
        first->start("Ada", json::object());
        ASSERT_TRUE(first->ok()) << first->log();
        ASSERT_TRUE(appdriver::waitUntil([&] { return holds(ns, first->pid(), "t", 2146); }, 30s));
        // The engine's own log goes where it goes by default: standard
        // error, with the application's own words.
        second = std::make_unique<AppDriver>(ns, dir / "bea");
        second->start("Bea", json::object());
        ASSERT_TRUE(second->ok()) << second->log();
    }
    void TearDown() override {
        if (HasFailure() && second) {
            second->printLogTail("Bea");
        }
    }

    NetNamespace ns;
    testing_support::TempDir dir;
    std::unique_ptr<AppDriver> first;
    std::unique_ptr<AppDriver> second;
};

TEST_F(PortsTaken, TheSecondApplicationSaysWhichPortsItCouldNotHaveAndTakesThemLater) {
    const std::string http =
        "kestrova: other devices cannot send to this one: the peer server cannot listen on port "
        "2146: Address already in use (the setting http.ports moves it)\n";
    const std::string discovery =
        "kestrova: other devices cannot find this one: discovery cannot listen on port 2012: "
        "Address already in use (the setting discovery.port moves it)\n";
    ASSERT_TRUE(appdriver::waitUntil(
        [&] {
            const std::string log = second->log();
            return log.find(http) != std::string::npos && log.find(discovery) != std::string::npos;
        },
        30s))
        << second->log();
    // In the window, in its words, with the settings' names.
    ASSERT_TRUE(appdriver::waitUntil(
        [&] { return second->text("无法使用端口 2146、2012").has_value(); }, 30s))
        << second->screen();
    EXPECT_TRUE(second->find([](const json& v) {
        const std::string text = v.value("text", "");
        return text.find("http.ports") != std::string::npos &&
               text.find("discovery.port") != std::string::npos;
    })) << second->screen();
    EXPECT_TRUE(second->screenshot(appdriver::roadPictures(dir.path()) / "ports-taken.png"));
    // The network checks start discovery again, and find the ports taken
    // again: that is not said twice. (Here, with only a loopback, they find
    // no network, and say that too.)
    ASSERT_TRUE(appdriver::waitUntil(
        [&] { return second->text("网络错误，请检查网络").has_value(); }, 30s))
        << second->screen();
    // Each alert is answered, the one on top first.
    for (const char* message : {"网络错误，请检查网络", "无法使用端口 2146、2012"}) {
        ASSERT_TRUE(second->reachAny({{"title", "确定"}}, 10s)) << second->screen();
        EXPECT_TRUE(
            appdriver::waitUntil([&] { return !second->text(message).has_value(); }, 10s))
            << message << second->screen();
    }
    EXPECT_EQ(count(second->log(), http), 1u);
    EXPECT_EQ(count(second->log(), discovery), 1u);
    // The HTTP library's own lines about the port it cannot bind are routine
    // steps, kept only when the log is kept whole: the application's line
    // above says it.
    for (const char* noise : {"mg_open_listening_port(2146): Address already in use",
                              "cannot bind to 2146", "mg_set_option(ports): failure"}) {
        EXPECT_EQ(count(second->log(), noise), 0u) << noise << "\n" << second->log();
    }
    EXPECT_LE(count(second->log(), "Bind error"), 2u) << second->log();
    // With log.target none the engine's log goes nowhere: what is said is
    // said on standard error itself, in the application's words alone.
    {
        AppDriver quiet(ns, dir / "cai");
        quiet.start("Cai", {{"log", {{"target", "none"}}}});
        ASSERT_TRUE(quiet.ok()) << quiet.log();
        ASSERT_TRUE(appdriver::waitUntil(
            [&] {
                const std::string log = quiet.log();
                return log.find(http) != std::string::npos &&
                       log.find(discovery) != std::string::npos;
            },
            30s))
            << quiet.log();
        ASSERT_TRUE(appdriver::waitUntil(
            [&] { return quiet.text("网络错误，请检查网络").has_value(); }, 30s))
            << quiet.screen();
        for (const char* noise : {"Bind error", "cannot bind", "mg_open_listening_port"}) {
            EXPECT_EQ(count(quiet.log(), noise), 0u) << noise << "\n" << quiet.log();
        }
        EXPECT_EQ(count(quiet.log(), http), 1u);
        EXPECT_EQ(count(quiet.log(), discovery), 1u);
        ASSERT_TRUE(quiet.kill());
    }

    // The first goes; the second's service starts again as its window comes
    // back (the person hid it and starts it again), and binds both ports.
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    ASSERT_TRUE(appdriver::waitUntil([&] { return first->exitStatus().has_value(); }, 30s));
    ASSERT_TRUE(second->call({{"cmd", "window"}, {"state", "hidden"}}).value("ok", false));
    auto run = second->runAgain("", "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(appdriver::waitUntil([&] { return holds(ns, second->pid(), "t", 2146); }, 30s));
    EXPECT_TRUE(appdriver::waitUntil([&] { return holds(ns, second->pid(), "u", 2012); }, 30s));
    EXPECT_TRUE(appdriver::waitUntil(
        [&] {
            return second->log().find("kestrova: the peer server listens on port 2146 now\n") !=
                   std::string::npos;
        },
        30s));
}

}  // namespace
