// Commands whose connection the service resets once it has carried them
// out, walked through the pages of one application in a network namespace
// of its own, linked to a third that runs the stand-in cloud service: a
// delete in the drive, a memo, a relayed file's notice and a sign-out each
// reach the service once, however busy the connections kept before them,
// and the page says what the service may have done, never that it failed
// or was refused. Driven only through the test control channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "support/TempDir.h"

using namespace appdriver;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kLostUser = "20473";
constexpr const char* kLostMember = "member-lost";
constexpr const char* kLostCloud = "cloud-lost";
constexpr const char* kOtherPeer = "0200000049aa";
constexpr const char* kOtherDevice = "Bo";
// What every page says below its own words of a command whose answer was
// lost.
constexpr const char* kMayHaveActed = "服务的回应丢失，可能已经执行";

struct LostAnswerRoad : ::testing::Test {
    void SetUp() override {
        if (auto why = whyNoApplications()) {
            GTEST_SKIP() << *why;
        }
        ASSERT_TRUE(net.ok());
        cloud = std::make_unique<NamespacedCloud>(net.cloud(), dir / "cloud");
        ASSERT_NE(cloud->port(), 0) << cloud->log();
        cloud->request("/_account/add", json{{"name", "lost@example.org"},
                                             {"password", "Lost-pass-1"},
                                             {"userid", kLostUser},
                                             {"nick", "Relay"}});
        for (const char* path : {"/keep.txt", "/gone.txt"}) {
            cloud->request("/_drive/put",
                           json{{"userid", kLostUser}, {"path", path}, {"content", "lost road\n"}});
        }
        cloud->request("/_relayrx/interval", json{{"seconds", 1}});
        cloud->request("/_control/files", json{{"origin", cloud->base(1, "")}});
        cloud->request("/_relay/device", json{{"userid", kLostUser},
                                              {"peerid", kOtherPeer},
                                              {"device", kOtherDevice},
                                              {"computer_name", "PC"}});
        cloud->request(
            "/_control/session",
            json{{"sessionid", kLostMember}, {"userid", kLostUser}, {"cloud", kLostCloud}});
        app = std::make_unique<AppDriver>(net.device(1), dir / "app");
        std::filesystem::create_directories(app->dir() / "home/config");
        std::ofstream(app->dir() / "home/config/preferences.json")
            << sessionRecords(kLostUser, kLostMember, kLostCloud).dump();
        json settings = {{"identity", {{"wifiInterface", "eth0"}}},
                         {"discovery", {{"multicastInterface", "eth0"}}},
                         {"ui", {{"reachabilityProbeHost", RelayNet::cloudAddress(1)}}},
                         {"cloud", cloud->settingsFor(1)},
                         {"relay", {{"pollIntervalMs", 1000}}},
                         {"log", {{"target", "stderr"}}}};
        app->start("Ada", settings);
        ASSERT_TRUE(app->ok()) << app->log();
        ASSERT_TRUE(app->waitFor([](const json& t) { return t.value("network", 0) != 0; }, 30s))
            << app->screen();
        app->dismissAlerts();
        // The relay polls keep a connection to the service alive: a
        // command sent on it would be sent again, by itself, once reset.
        ASSERT_TRUE(waitUntil([&] { return commands("list_trans_file_req", 0) > 0; }, 30s))
            << app->log();
    }
    void TearDown() override {
        if (HasFailure() && app) {
            app->printLogTail("app");
        }
        app.reset();
        cloud.reset();
    }
    // The service carries out the next command of the type, then resets its
    // connection with no answer.
    std::size_t resetAfter(const std::string& type) {
        cloud->request("/_control/fault", json{{"match", "/portal"},
                                               {"command", type},
                                               {"drop_after", true},
                                               {"times", 1}});
        return cloud->requests().size();
    }
    // The portal commands of the type the service met from the nth request on.
    std::size_t commands(const std::string& type, std::size_t from) const {
        const auto requests = cloud->requests();
        std::size_t n = 0;
        for (std::size_t r = from; r < requests.size(); ++r) {
            n += requests[r].value("document", "").find("<Command type=\"" + type + "\"") !=
                 std::string::npos;
        }
        return n;
    }
    json relayState() const { return cloud->get("/_relay/state"); }
    // The labels on screen that hold the words.
    std::size_t shownWith(const std::string& words) {
        const auto texts = app->texts();
        return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [&](const auto& t) {
            return t.find(words) != std::string::npos;
        }));
    }
    bool comesUp(const std::string& words) {
        return app->waitFor([&](const json&) { return shownWith(words) > 0; }, 30s);
    }

    RelayNet net;
    testing_support::TempDir dir;
    std::unique_ptr<NamespacedCloud> cloud;
    std::unique_ptr<AppDriver> app;
};

// The drive's delete: the entry is gone from the service and from the
// list, the page says it may be deleted, and nothing says it failed.
TEST_F(LostAnswerRoad, ADriveDeleteSaysTheEntryMayBeGoneAndListsWhatIsLeft) {
    ASSERT_TRUE(app->openMenuPage("网盘")) << app->screen();
    ASSERT_TRUE(app->waitFor(
        [&](const json&) { return app->text("gone.txt") && app->text("keep.txt"); }, 20s))
        << app->screen();
    ASSERT_TRUE(app->still(10s));
    ASSERT_TRUE(app->reachAny({{"background", "delete_button_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->still(10s));
    ASSERT_TRUE(app->reachAny({{"text", "gone.txt"}}, 10s)) << app->screen();
    const std::string one = "1" + std::string(6, ' ');
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->shows({{"title", one}}); }, 10s))
        << app->screen();
    ASSERT_TRUE(app->reachAny({{"title", one}}, 10s)) << app->screen();
    const std::size_t from = resetAfter("commit_req");
    ASSERT_TRUE(app->answer("确定要删除这1项吗？", "确定")) << app->screen();
    ASSERT_TRUE(comesUp("所选的项可能已删除")) << app->screen();
    EXPECT_EQ(shownWith(kMayHaveActed), 1u) << app->screen();
    EXPECT_EQ(shownWith("删除失败"), 0u) << app->screen();
    EXPECT_EQ(commands("commit_req", from), 1u);
    const json tree = cloud->get(std::string("/_drive/tree?userid=") + kLostUser);
    EXPECT_FALSE(tree.contains("/gone.txt")) << tree.dump();
    EXPECT_TRUE(tree.contains("/keep.txt")) << tree.dump();
    ASSERT_TRUE(app->answer("所选的项可能已删除\n" + std::string(kMayHaveActed), "确定"))
        << app->screen();
    EXPECT_TRUE(app->waitFor(
        [&](const json&) { return app->text("keep.txt") && !app->text("gone.txt"); }, 20s))
        << app->screen();
}

// A memo: kept once by the service, shown once in the timeline, and the
// editor says it may be saved.
TEST_F(LostAnswerRoad, AMemoIsKeptOnceAndSaidMaybeSaved) {
    const std::string memo = "回应丢失的便签";
    ASSERT_TRUE(app->tap({{"background", "logo_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->tap({{"image", "write_memo_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitForTop("NotesViewController", 10s)) << app->screen();
    ASSERT_TRUE(
        app->call({{"cmd", "type"}, {"match", {{"class", "N3kit8TextViewE"}}}, {"text", memo}})
            .value("ok", false))
        << app->screen();
    const std::size_t from = resetAfter("commit_batch_req");
    ASSERT_TRUE(app->tap({{"background", "save_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(comesUp("便签可能已保存")) << app->screen();
    EXPECT_EQ(shownWith(kMayHaveActed), 1u) << app->screen();
    EXPECT_EQ(commands("commit_batch_req", from), 1u);
    const json timeline = relayState()["timeline"][kLostUser];
    ASSERT_TRUE(timeline.is_array()) << relayState();
    EXPECT_EQ(std::count_if(timeline.begin(), timeline.end(),
                            [&](const json& batch) {
                                return batch.value("memo_content", "") == memo;
                            }),
              1)
        << timeline;
    ASSERT_TRUE(app->answer("便签可能已保存\n" + std::string(kMayHaveActed), "确定"))
        << app->screen();
    ASSERT_TRUE(app->answer("便签已提交", "确定")) << app->screen();
    ASSERT_TRUE(app->tap({{"background", "setting_back_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitForTop("KSViewController", 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text(memo).has_value(); }, 20s))
        << app->screen();
    ASSERT_TRUE(app->still(10s));
    EXPECT_EQ(shownWith(memo), 1u) << app->screen();
}

// A file relayed to the account's other device: one notice, whatever
// became of its answer, and the conversation shows the file sent.
TEST_F(LostAnswerRoad, ARelayedFileLeavesOneNotice) {
    const std::filesystem::path file = dir / "relayed.txt";
    std::ofstream(file) << "one notice\n";
    const std::size_t from = resetAfter("commit_trans_file_req");
    ASSERT_TRUE(app->call({{"cmd", "send"}, {"files", {file.string()}}}).value("ok", false))
        << app->log();
    ASSERT_TRUE(app->waitForTop("TransferSendListDevViewPlugController", 10s)) << app->screen();
    ASSERT_TRUE(app->tap({{"text", kOtherDevice}}, 30s)) << app->screen();
    ASSERT_TRUE(app->waitForTop("TransferDevInteractionViewController", 20s)) << app->screen();
    // The notice's exchange has ended once the log says its answer was lost.
    ASSERT_TRUE(waitUntil(
        [&] { return app->log().find("went out whole before its connection was lost") !=
                     std::string::npos; },
        60s))
        << app->log();
    EXPECT_EQ(commands("commit_trans_file_req", from), 1u);
    const json notices = relayState()["notices"];
    ASSERT_TRUE(notices.is_array()) << relayState();
    EXPECT_EQ(notices.size(), 1u) << notices;
    ASSERT_TRUE(app->settled("relayed.txt", 20s)) << app->screen();
    EXPECT_FALSE(app->text("发送失败")) << app->screen();
}

// A sign-out the service carried out: said once, as an answer lost, never
// refused (a sign-out sent again would meet its own ended session).
TEST_F(LostAnswerRoad, ASignOutTheServiceCarriedOutIsNeverSaidRefused) {
    ASSERT_TRUE(app->openMenuPage("设置")) << app->screen();
    ASSERT_TRUE(app->settled("传输开关", 10s)) << app->screen();
    ASSERT_TRUE(app->tap({{"text", "Relay"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("是否注销？").has_value(); }, 10s))
        << app->screen();
    const std::size_t from = resetAfter("logout_req");
    ASSERT_TRUE(app->tap({{"title", "注销"}}, 10s)) << app->screen();
    const std::string said = "网盘服务的回应丢失，服务上的这次登录可能已经结束";
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text(said).has_value(); }, 30s))
        << app->screen();
    EXPECT_TRUE(app->text("已在本机注销")) << app->screen();
    EXPECT_EQ(shownWith(said), 1u) << app->screen();
    EXPECT_EQ(shownWith("拒绝"), 0u) << app->screen();
    EXPECT_EQ(commands("logout_req", from), 1u);
    const json state = json::parse(readAll(dir / "cloud/state/state.json"), nullptr, false);
    ASSERT_TRUE(state.is_object());
    EXPECT_FALSE(state["clouds"].contains(kLostCloud)) << state;
    ASSERT_TRUE(app->answer(said, "确定")) << app->screen();
    ASSERT_TRUE(app->openMenuPage("首页")) << app->screen();
    EXPECT_TRUE(app->settled("未登录", 10s)) << app->screen();
}

}  // namespace
