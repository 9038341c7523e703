// The settings road of one application: in a network namespace of its own,
// linked to a third that runs the stand-in cloud service, the stand-in
// Weibo services (Tencent, then Sina) and a nearby device, a person signs
// in, switches receiving off (the device's offer is refused at once) and on
// again (the offer is put to the person), buys quota through the store,
// authorises both Weibo services and shares, sends feedback and signs out.
// Driven only through the test control channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "app/CloudRoadFixture.h"
#include "support/DeviceAgent.h"
#include "support/SinaWeiboStandIn.h"
#include "support/TencentWeiboStandIn.h"

using namespace appdriver;
using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kUser = "20463";
constexpr const char* kName = "settings@example.org";
constexpr const char* kPassword = "Settings-pass-1";
constexpr const char* kNick = "Setter";
constexpr const char* kFeedback = "传输很快，希望能一次选整个文件夹。";
constexpr const char* kSwitch = "N3kit6SwitchE";
constexpr const char* kSharePrefix = "TavrelZandrovek真棒";

struct SettingsRoad : CloudRoadFixture {
    SettingsRoad() : CloudRoadFixture("settings-") {}
    void SetUp() override {
        CloudRoadFixture::SetUp();
        if (!ready()) {
            return;
        }
        addAccount(kName, kPassword, kUser, kNick);
        cloud->request(
            "/_account/quota",
            json{{"userid", kUser}, {"total_space", 10ull << 30}, {"used_space", 1ull << 30}});
        weibo = std::make_unique<TencentWeiboStandIn>(&net.cloud());
        sina = std::make_unique<SinaWeiboStandIn>(&net.cloud());
        // A nearby device on the application's link, in the cloud's
        // namespace: it meets the application there and offers it a file.
        nearby =
            std::make_unique<DeviceAgent>(net.cloud(), "Nearby",
                                          json{{"identity", {{"wifiInterface", "vd1"}}},
                                               {"discovery", {{"multicastInterface", "vd1"}}}});
        ASSERT_TRUE(nearby->ok());
        std::ofstream(dir / "nearby.txt") << "from the next table\n";

        app = std::make_unique<AppDriver>(net.device(1), dir / "app");
        app->start("Setter-phone",
                   deviceSettings(*cloud, 1,
                                  {{"tencentWeibo", weibo->settingsAt(RelayNet::cloudAddress(1))},
                                   {"sinaWeibo", sina->settingsAt(RelayNet::cloudAddress(1))}}));
        ASSERT_TRUE(app->ok()) << app->log();
    }
    void TearDown() override {
        CloudRoadFixture::TearDown();
        nearby.reset();
        sina.reset();
        weibo.reset();
    }
    // The side menu's settings page, standing still.
    void openSettings() {
        ASSERT_TRUE(app->openMenuPage("设置")) << app->screen();
        ASSERT_TRUE(
            app->waitFor([&](const json&) { return app->text("传输开关").has_value(); }, 10s))
            << app->screen();
        ASSERT_TRUE(app->still(10s));
    }
    // The receiving switch of the settings page.
    std::optional<bool> receiving() {
        auto toggle = app->find([](const json& v) {
            return v.value("class", "") == kSwitch && v.value("tag", -1) == 0;
        });
        return toggle ? std::optional<bool>(toggle->value("on", false)) : std::nullopt;
    }
    void setReceiving(bool on) {
        ASSERT_TRUE(app->tap({{"class", kSwitch}, {"tag", 0}}, 10s)) << app->screen();
        ASSERT_TRUE(app->waitFor([&](const json&) { return receiving() == on; }, 10s))
            << app->screen();
    }
    // The nearby device offers its file to the application; what came of
    // the offer at the device.
    std::string offer() {
        if (!nearby->command("send " + RelayNet::peerId(1) + " " + (dir / "nearby.txt").string())) {
            return "not sent";
        }
        auto result = nearby->waitForKind("result", "", 60s);
        return result && result->size() > 3 ? result->at(3) : "no result";
    }
    bool backTo(const std::string& top) {
        return app->tap({{"background", "setting_back_normal"}}, 10s) && app->waitForTop(top, 10s);
    }
    // The requests the cloud service has had on a path that holds the part.
    int requestsHolding(const std::string& part) {
        int count = 0;
        for (const auto& r : cloud->requests()) {
            count += r.value("path", "").find(part) != std::string::npos;
        }
        return count;
    }
    json relayDevices() { return cloud->get("/_relay/state")["devices"][kUser]; }

    std::unique_ptr<TencentWeiboStandIn> weibo;
    std::unique_ptr<SinaWeiboStandIn> sina;
    std::unique_ptr<DeviceAgent> nearby;
};

TEST_F(SettingsRoad, ReceivingQuotaShareFeedbackAndSignOut) {
    ASSERT_TRUE(app->waitFor([](const json& t) { return t.value("network", 0) != 0; }, 20s))
        << "the application never saw its network";
    ASSERT_TRUE(app->signIn(kName, kPassword)) << app->screen();
    shot("01-signed-in");
    // The device list (no control opens it: the test entry) lists the
    // nearby device, and registers this one with the account for the relay.
    ASSERT_TRUE(nearby->command("start"));
    ASSERT_TRUE(app->call({{"cmd", "open"}, {"page", "device-list"}}).value("ok", false));
    EXPECT_TRUE(app->waitFor([&](const json&) { return app->text("Nearby").has_value(); }, 60s))
        << app->screen();
    EXPECT_TRUE(waitUntil([&] { return relayDevices().contains(RelayNet::peerId(1)); }, 30s))
        << cloud->request("/_relay/state");
    ASSERT_TRUE(app->still(10s));
    shot("02-device-list");
    ASSERT_TRUE(app->tap({{"background", "main_menu_normal"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitForTop("KSViewController", 10s)) << app->screen();

    // Receiving off: the nearby device's offer is refused at once, with
    // nothing put to the person.
    openSettings();
    shot("03-settings");
    ASSERT_EQ(receiving(), std::optional<bool>(true)) << app->screen();
    setReceiving(false);
    shot("04-receiving-off");
    ASSERT_TRUE(nearby->waitForKind("met", RelayNet::peerId(1), 60s))
        << "the nearby device never met the application";
    EXPECT_EQ(offer(), "refused");
    EXPECT_FALSE(app->shows({{"image", "letter_del.png"}})) << app->screen();
    // On again: the next offer is put to the person, who declines it.
    setReceiving(true);
    ASSERT_TRUE(nearby->send("send " + RelayNet::peerId(1) + " " + (dir / "nearby.txt").string()));
    ASSERT_TRUE(app->waitFor(
        [&](const json&) {
            return app->shows({{"image", "letter_del.png"}});
        },
        60s))
        << app->screen();
    ASSERT_TRUE(app->still(10s));
    shot("05-offer-asked");
    ASSERT_TRUE(app->tap({{"image", "letter_del.png"}}, 10s)) << app->screen();
    auto declined = nearby->waitForKind("result", "", 60s);
    ASSERT_TRUE(declined && declined->size() > 3);
    EXPECT_EQ(declined->at(3), "refused");
    // The letter flies off before the prompt goes.
    ASSERT_TRUE(app->waitFor([&](const json&) { return !app->text("是否接收？"); }, 10s))
        << app->screen();

    // Quota bought through the store: the report reaches the service, and
    // the drive's account view shows the new space.
    // The settings rows are tapped where a finger reaches them: the offer's
    // prompt lies over the page until it has gone.
    ASSERT_TRUE(app->still(10s));
    ASSERT_TRUE(app->reach({{"text", "网盘设置"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitForTop("NetdiskSettingViewController", 10s)) << app->screen();
    ASSERT_TRUE(app->still(10s));
    EXPECT_TRUE(app->text("1.0G/10.0G")) << app->screen();
    shot("06-drive-settings");
    ASSERT_TRUE(app->reach({{"text", "购买流量"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitForTop("SettingBugNexBoxServicePage", 10s)) << app->screen();
    ASSERT_TRUE(app->still(10s));
    shot("07-purchase");
    ASSERT_TRUE(app->tap({{"background", "save_normal"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("确认购买").has_value(); }, 20s))
        << app->screen();
    ASSERT_TRUE(app->still(10s));
    shot("08-store-sheet");
    ASSERT_TRUE(app->tap({{"title", "购买"}}, 10s)) << app->screen();
    EXPECT_TRUE(
        waitUntil([&] { return requestsHolding("/wireless_interface_purchase") == 1; }, 30s))
        << cloud->log();
    ASSERT_TRUE(app->waitForTop("NetdiskSettingViewController", 10s)) << app->screen();
    ASSERT_TRUE(backTo("KSViewController")) << app->screen();
    ASSERT_TRUE(app->openMenuPage("网盘")) << app->screen();
    ASSERT_TRUE(app->still(10s));
    app->call({{"cmd", "tap"}, {"x", 160}, {"y", 42}});
    EXPECT_TRUE(app->waitFor(
        [&](const json&) { return app->text("网盘空间 1.0GB / 60.0GB").has_value(); }, 30s))
        << app->screen();
    ASSERT_TRUE(app->still(10s));
    shot("09-new-space");
    // A tap on the account view puts it away.
    app->call({{"cmd", "tap"}, {"x", 160}, {"y", 150}});
    ASSERT_TRUE(
        app->waitFor([&](const json&) { return !app->text("网盘空间 1.0GB / 60.0GB"); }, 10s))
        << app->screen();

    // The invitation page's Tencent Weibo share, which no control calls,
    // from the test entry: without a token it opens the authorisation page,
    // the service returns to it with a verifier, the page gives way to the
    // compose page, and the share is posted, signed.
    ASSERT_TRUE(app->call({{"cmd", "open"}, {"page", "tencent-share"}}).value("ok", false))
        << weibo->log().dump();
    ASSERT_TRUE(app->waitForTop("WeiboWriteController", 60s)) << app->screen();
    EXPECT_EQ(weibo->log().value("access", 0), 1);
    ASSERT_TRUE(app->still(10s));
    shot("10-share");
    ASSERT_TRUE(app->tap({{"title", "发布微博"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("分享成功").has_value(); }, 30s))
        << app->screen() << weibo->log().dump();
    json posts = weibo->log()["posts"];
    ASSERT_EQ(posts.size(), 1u) << posts.dump();
    EXPECT_EQ(posts[0].get<std::string>().rfind(kSharePrefix, 0), 0u) << posts.dump();
    ASSERT_TRUE(app->still(10s));
    shot("11-shared");
    ASSERT_TRUE(app->tap({{"title", "确定"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return !app->text("分享成功"); }, 10s));
    ASSERT_TRUE(backTo("ShareViewController")) << app->screen();
    ASSERT_TRUE(backTo("KSViewController")) << app->screen();

    // The same through Sina Weibo: its authorisation page returns with a
    // code, the code is traded for the token, and the compose page posts.
    ASSERT_TRUE(app->call({{"cmd", "open"}, {"page", "sina-share"}}).value("ok", false));
    ASSERT_TRUE(app->waitForTop("WeiboWriteController", 60s)) << app->screen();
    EXPECT_EQ(sina->requestsTo("/oauth2/access_token").size(), 1u);
    ASSERT_TRUE(app->still(10s));
    ASSERT_TRUE(app->tap({{"title", "发布微博"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("分享成功").has_value(); }, 30s))
        << app->screen();
    EXPECT_EQ(sina->requestsTo("/2/statuses/update.json").size(), 1u);
    ASSERT_TRUE(app->still(10s));
    shot("12-shared-sina");
    ASSERT_TRUE(app->tap({{"title", "确定"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return !app->text("分享成功"); }, 10s));
    ASSERT_TRUE(backTo("ShareViewController")) << app->screen();
    ASSERT_TRUE(backTo("KSViewController")) << app->screen();

    // Feedback: the service keeps the report.
    openSettings();
    ASSERT_TRUE(app->reach({{"text", "意见反馈"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitForTop("FeedbackViewController", 10s)) << app->screen();
    ASSERT_TRUE(
        app->call({{"cmd", "type"}, {"match", {{"class", "N3kit8TextViewE"}}}, {"text", kFeedback}})
            .value("ok", false))
        << app->screen();
    shot("13-feedback");
    ASSERT_TRUE(app->tap({{"background", "save_normal"}}, 10s)) << app->screen();
    ASSERT_TRUE(
        app->waitFor([&](const json&) { return app->text("提交成功，谢谢分享").has_value(); }, 30s))
        << app->screen();
    json feedback = cloud->get("/_relay/state")["feedback"];
    ASSERT_EQ(feedback.size(), 1u) << feedback.dump();
    EXPECT_NE(std::find(feedback[0]["fields"].begin(), feedback[0]["fields"].end(),
                        std::string("desc=") + kFeedback),
              feedback[0]["fields"].end())
        << feedback.dump();
    ASSERT_TRUE(app->still(10s));
    shot("14-feedback-sent");
    ASSERT_TRUE(app->tap({{"title", "确定"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return !app->text("提交成功，谢谢分享"); }, 10s));
    ASSERT_TRUE(backTo("KSViewController")) << app->screen();

    // Sign out from the account's row: the relay receiver takes the device
    // off the account, the member session ends, and the home page reads
    // "未登录" again.
    openSettings();
    ASSERT_TRUE(app->reach({{"text", kNick}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("是否注销？").has_value(); }, 10s))
        << app->screen();
    ASSERT_TRUE(app->still(10s));
    shot("15-sign-out-asked");
    ASSERT_TRUE(app->tap({{"title", "注销"}}, 10s)) << app->screen();
    EXPECT_TRUE(waitUntil([&] { return !relayDevices().contains(RelayNet::peerId(1)); }, 30s))
        << cloud->request("/_relay/state");
    EXPECT_TRUE(waitUntil([&] { return requestsHolding("/member/unregister") > 0; }, 30s));
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("登录").has_value(); }, 10s))
        << app->screen();
    ASSERT_TRUE(app->openMenuPage("首页")) << app->screen();
    EXPECT_TRUE(app->waitFor([&](const json&) { return app->text("未登录").has_value(); }, 10s))
        << app->screen();
    ASSERT_TRUE(app->still(10s));
    shot("16-signed-out");
    EXPECT_EQ(app->log().find(kPassword), std::string::npos) << "the password reached the log";
}

}  // namespace
