// Sign-out through the settings page of one application, in a network
// namespace of its own linked to a third that runs the stand-in cloud
// service: a sign-out the service answers late ends only the session it
// was asked to end, and one the service never hears is said to the person.
// Driven only through the test control channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "app/CloudRoadFixture.h"

using namespace appdriver;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kSignOutUser = "20471";
constexpr const char* kSignOutName = "late@example.org";
constexpr const char* kSignOutPassword = "Late-pass-1";
constexpr const char* kFirstMember = "member-first";
constexpr const char* kFirstCloud = "cloud-first";

struct SignOutRoad : CloudRoadFixture {
    SignOutRoad() : CloudRoadFixture("signout-") {}
    void SetUp() override {
        CloudRoadFixture::SetUp();
        if (!ready()) {
            return;
        }
        addAccount(kSignOutName, kSignOutPassword, kSignOutUser, "Relay");
        cloud->request("/_drive/put", json{{"userid", kSignOutUser},
                                           {"path", "/readme.txt"},
                                           {"content", "Kestrova sign-out road\n"}});
        cloud->request("/_relayrx/interval", json{{"seconds", 1}});
        // The application starts signed in, its session known to the service.
        app = std::make_unique<AppDriver>(net.device(1), dir / "app");
        signInBeforeStart(*cloud, *app, kSignOutUser, kFirstMember, kFirstCloud);
        // A request the service holds waits for its answer as long as the
        // test needs: the sign-in on screen beside it takes seconds.
        json settings = deviceSettings(
            *cloud, 1,
            {{"cloud", {{"dataLoaderWatchdogMs", 300000}, {"urlLoaderTimeoutMs", 300000}}},
             {"relay", {{"pollIntervalMs", 1000}}}});
        app->start("Leaver", settings);
        ASSERT_TRUE(app->ok()) << app->log();
        // The sign-in page refuses while the application has not yet
        // judged the network, seconds after its launch on a busy machine.
        ASSERT_TRUE(app->waitFor([](const json& t) { return t.value("network", 0) != 0; }, 30s))
            << app->screen();
        app->dismissAlerts();
    }
    // The service's sessions: member session id -> user, cloud session id -> user.
    json sessions() const {
        auto state = json::parse(readAll(dir / "cloud/state/state.json"), nullptr, false);
        return state.is_object() ? state : json::object();
    }
    // The relay polls the service heard under the cloud session.
    std::size_t pollsUnder(const std::string& cloudSession) const {
        std::size_t n = 0;
        for (const auto& r : cloud->requests()) {
            const std::string document = r.value("document", "");
            n += document.find("list_trans_file_req") != std::string::npos &&
                 document.find("sessionid=\"" + cloudSession + "\"") != std::string::npos;
        }
        return n;
    }
    // Settings, the account's row, "注销" in its alert.
    void signOutOnScreen() {
        ASSERT_TRUE(app->openMenuPage("设置")) << app->screen();
        ASSERT_TRUE(app->settled("传输开关", 10s)) << app->screen();
        ASSERT_TRUE(app->tap({{"text", "Relay"}}, 10s)) << app->screen();
        ASSERT_TRUE(
            app->waitFor([&](const json&) { return app->text("是否注销？").has_value(); }, 10s))
            << app->screen();
        ASSERT_TRUE(app->tap({{"title", "注销"}}, 10s)) << app->screen();
        ASSERT_TRUE(app->waitFor([&](const json&) { return !app->text("是否注销？"); }, 10s));
    }
};

// The service holds the sign-out's portal request while the person signs in
// again at once; its late answer ends the first session only: the new one
// stays signed in at the service, the drive lists and relay polls go on.
TEST_F(SignOutRoad, ALateSignOutLeavesTheNextSessionSignedIn) {
    ASSERT_TRUE(waitUntil([&] { return pollsUnder(kFirstCloud) > 0; }, 30s)) << app->log();
    cloud->request("/_control/fault",
                   json{{"match", "/portal"}, {"command", "logout_req"}, {"hold", "late"}});
    signOutOnScreen();
    ASSERT_TRUE(
        waitUntil([&] { return cloud->get("/_control/faults").value("faults", 1) == 0; }, 30s))
        << "the sign-out never reached the service";
    ASSERT_TRUE(app->openMenuPage("首页")) << app->screen();
    ASSERT_TRUE(app->signIn(kSignOutName, kSignOutPassword)) << app->screen();
    std::string member;
    std::string cloudSession;
    const json signedIn = sessions();
    for (const auto& [id, user] : signedIn["members"].items()) {
        if (id != kFirstMember && user == kSignOutUser) {
            member = id;
        }
    }
    for (const auto& [id, user] : signedIn["clouds"].items()) {
        if (id != kFirstCloud && user == kSignOutUser) {
            cloudSession = id;
        }
    }
    ASSERT_FALSE(member.empty()) << signedIn;
    ASSERT_FALSE(cloudSession.empty()) << signedIn;

    // The answer comes; the sign-out runs to its end.
    const std::size_t unregistered = requestsTo("/member/unregister");
    cloud->request("/_control/release", json{{"hold", "late"}});
    ASSERT_TRUE(waitUntil(
        [&] {
            const json now = sessions();
            return requestsTo("/member/unregister") > unregistered &&
                   (!now["members"].contains(kFirstMember) || !now["members"].contains(member));
        },
        30s))
        << sessions();
    const json after = sessions();
    EXPECT_FALSE(after["members"].contains(kFirstMember)) << after;
    EXPECT_FALSE(after["clouds"].contains(kFirstCloud)) << after;
    EXPECT_TRUE(after["members"].contains(member)) << after;
    EXPECT_TRUE(after["clouds"].contains(cloudSession)) << after;

    // Relay polls go on under the new session, and the drive lists.
    const std::size_t polls = pollsUnder(cloudSession);
    EXPECT_TRUE(waitUntil([&] { return pollsUnder(cloudSession) > polls + 1; }, 30s)) << app->log();
    ASSERT_TRUE(app->openMenuPage("网盘")) << app->screen();
    EXPECT_TRUE(app->waitFor([&](const json&) { return app->text("readme.txt").has_value(); }, 20s))
        << app->screen();
    EXPECT_FALSE(app->text("获取数据失败")) << app->screen();
    shot("late-then-drive");
}

// With the service gone the application still signs out, and says once,
// in words, that the service was not told.
TEST_F(SignOutRoad, ASignOutTheServiceNeverHeardIsSaidOnce) {
    ASSERT_TRUE(waitUntil([&] { return pollsUnder(kFirstCloud) > 0; }, 30s)) << app->log();
    cloud.reset();
    signOutOnScreen();
    const std::string said = "网盘服务没有收到注销（无法连接服务），服务上仍保留这次登录";
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text(said).has_value(); }, 30s))
        << app->screen();
    EXPECT_TRUE(app->text("已在本机注销")) << app->screen();
    const auto texts = app->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), said), 1) << app->screen();
    shot("not-told");
    ASSERT_TRUE(app->answer(said, "确定")) << app->screen();
    EXPECT_TRUE(app->still(10s));
    EXPECT_FALSE(app->text(said)) << app->screen();
    ASSERT_TRUE(app->openMenuPage("首页")) << app->screen();
    EXPECT_TRUE(app->settled("未登录", 10s)) << app->screen();
    EXPECT_FALSE(app->text(said)) << app->screen();
}

}  // namespace
