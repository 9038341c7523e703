// Two devices send the application a file of one name, and one of them
// later a corrected copy of it: each device's file is kept, the later
// one numbered, and each row shows and opens its own file or says that it
// is no longer there, in the conversations, on the home page and in the
// inbox.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/AppDriver.h"
#include "app/LanReceive.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;

namespace {

// The count of visible labels that read the text.
int shownTimes(AppDriver& app, const std::string& text) {
    int times = 0;
    for (const auto& shown : app.texts()) {
        times += shown == text ? 1 : 0;
    }
    return times;
}

TEST(TwoSendersOfOneName, EachRowShowsItsOwnFileOrSaysItIsNoLongerThere) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* appHost = lan.addHost(1);
    const auto* aliceHost = lan.addHost(2);
    const auto* boHost = lan.addHost(3);
    ASSERT_TRUE(appHost && aliceHost && boHost);
    ASSERT_TRUE(appHost->exec("ip route add default dev eth0"));
    testing_support::TempDir dir;
    auto source = [&](const std::string& who, const std::string& bytes) {
        std::filesystem::create_directories(dir / who);
        const auto path = dir / who / "report.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    };
    AppDriver app(*appHost, dir / "app");
    ASSERT_NO_FATAL_FAILURE(appdriver::startLanReceiver(app, "Ada"));
    DeviceAgent alice(*aliceHost, "Alice");
    DeviceAgent bo(*boHost, "Bo");
    ASSERT_TRUE(alice.ok() && bo.ok());
    ASSERT_TRUE(alice.command("start"));
    ASSERT_TRUE(bo.command("start"));
    // One send at a time, each accepted on the application's prompt.
    auto send = [&](DeviceAgent& device, const std::string& path) {
        device.skipAll();
        ASSERT_TRUE(device.send("send Ada " + path));
        ASSERT_TRUE(app.tap({{"image", "letter_agree.png"}}, 30s)) << app.screen();
        auto result = device.waitForKind("result", "", 60s);
        ASSERT_TRUE(result) << app.screen();
        EXPECT_EQ((*result)[3], "done") << app.screen();
        app.still(10s);
    };
    send(alice, source("alice", "Alice's report"));
    send(bo, source("bo", "Bo's report, another one"));
    send(alice, source("alice", "Alice's corrected report"));

    const auto texts = app.home() / "home" / "Documents" / "Kestrova" / "Cache" / "Rerave" /
                       "Home" / "txt";
    EXPECT_EQ(appdriver::readAll(texts / "report.txt"), "Alice's corrected report");
    EXPECT_EQ(appdriver::readAll(texts / "report (1).txt"), "Bo's report, another one");

    // Back to the home page (an accepted offer leads to its conversation).
    for (int i = 0; i < 3 && app.top() != "KSViewController"; ++i) {
        app.tap({{"background", "setting_back_normal"}}, 10s);
        app.still(10s);
    }
    ASSERT_EQ(app.top(), "KSViewController") << app.screen();
    // The home page, newest first: Alice's corrected report, Bo's, and
    // Alice's first, which says it is gone; a tap on it says so again.
    ASSERT_TRUE(app.settled("report (1).txt", 20s)) << app.screen();
    EXPECT_EQ(shownTimes(app, "文件已不存在"), 1) << app.screen();
    ASSERT_TRUE(app.tap({{"text", "report.txt"}}, 10s, 1)) << app.screen();
    EXPECT_TRUE(app.answer("该文件不存在", "知道了")) << app.screen();
    EXPECT_EQ(app.top(), "KSViewController") << app.screen();
    EXPECT_TRUE(app.screenshot(appdriver::roadPictures(dir.path()) / "home.png"));
    // Alice's conversation: her first report is gone, her corrected copy is
    // there.
    ASSERT_TRUE(app.call({{"cmd", "history"}}).value("ok", false));
    ASSERT_TRUE(app.tap({{"text", "Alice's"}}, 20s)) << app.screen();
    ASSERT_TRUE(app.waitForTop("TransferDevInteractionViewController", 20s)) << app.screen();
    ASSERT_TRUE(app.settled("report.txt", 20s)) << app.screen();
    EXPECT_EQ(shownTimes(app, "文件已不存在"), 1) << app.screen();
    // The older row, below the newer one.
    ASSERT_TRUE(app.tap({{"text", "report.txt"}}, 10s, 1)) << app.screen();
    EXPECT_TRUE(app.answer("该文件不存在", "知道了")) << app.screen();
    EXPECT_EQ(app.top(), "TransferDevInteractionViewController") << app.screen();
    EXPECT_TRUE(app.screenshot(appdriver::roadPictures(dir.path()) / "alice-conversation.png"));
    // Bo's shows his file under its numbered name.
    ASSERT_TRUE(app.call({{"cmd", "history"}}).value("ok", false));
    ASSERT_TRUE(app.tap({{"text", "Bo's"}}, 20s)) << app.screen();
    ASSERT_TRUE(app.settled("report (1).txt", 20s)) << app.screen();
    EXPECT_EQ(shownTimes(app, "文件已不存在"), 0) << app.screen();
    // The inbox lists each file once.
    ASSERT_TRUE(app.call({{"cmd", "open"}, {"page", "transfer-tabs"}}).value("ok", false));
    ASSERT_TRUE(app.waitForTop("TransferController", 20s)) << app.screen();
    ASSERT_TRUE(app.tap({{"background", "tr2_fold_normal.png"}}, 10s)) << app.screen();
    ASSERT_TRUE(app.settled("report (1).txt", 20s)) << app.screen();
    EXPECT_EQ(shownTimes(app, "report.txt"), 1) << app.screen();
    EXPECT_EQ(shownTimes(app, "report (1).txt"), 1) << app.screen();
    if (HasFailure()) {
        app.printLogTail("app");
    }
}

}  // namespace
