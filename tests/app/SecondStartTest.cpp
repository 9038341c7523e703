// A second start of the application on a data folder the first one holds:
// the first window comes forward as it was and the second start ends; a
// first that is stopped, a start that cannot hand over, and a first that
// was killed, each as a person would meet them.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/AppDriver.h"
#include "platform/FolderHold.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::NetNamespace;

namespace {

std::string xprop(const NetNamespace& ns, const AppDriver& app, unsigned long long window,
                  const std::string& property) {
    return testing_support::runCommand("ip netns exec " + ns.name() +
                                       " xprop -display :" + app.displayNumber() + " -id " +
                                       std::to_string(window) + " " + property + " 2>&1");
}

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

    NetNamespace ns;
    testing_support::TempDir dir;
    std::unique_ptr<AppDriver> app;
    std::string folder;
};

TEST_F(SecondStart, BringsTheRunningWindowForwardAsItWasAndEnds) {
    ASSERT_TRUE(app->openMenuPage("设置")) << app->screen();
    ASSERT_TRUE(app->still(20s));
    const std::string page = app->top();
    const std::string said = "kestrova: the application already runs on " + folder + " (pid " +
                             std::to_string(app->pid()) + "); it was brought to the front\n";
    // As the desktop's launcher starts it: with a startup id whose time is
    // the moment of the person's click.
    for (const std::string state : {"minimized", "hidden"}) {
        SCOPED_TRACE(state);
        ASSERT_TRUE(app->call({{"cmd", "window"}, {"state", state}}).value("ok", false));
        json before = app->tree()["window"];
        EXPECT_TRUE(before.value("minimized", false) || !before.value("visible", true)) << before;

        const std::string startupId = "kestrova-" + state + "-launch_TIME4242";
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

// Starts that cannot do their work through another window say who holds
// the folder and end with the held status; so does any start while the
// holder is stopped and cannot answer.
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

    ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
    auto run = app->runAgain("", R"(--settings '{"ui":{"handOverTimeoutMs":1500}}')");
    ::kill(app->pid(), SIGCONT);
    EXPECT_EQ(run.status, kFolderHeld);
    EXPECT_NE(run.err.find(holder() + ", which did not answer within 1.5 s"), std::string::npos)
        << run.err;
    // The first goes on as before.
    EXPECT_TRUE(app->tree().value("ok", false));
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

}  // namespace
