// Sign-in and registration of whole applications: in network namespaces of
// their own, linked to a third that runs the stand-in cloud service, a new
// person registers from the drive page's guide and signs in through the
// sign-in page, and the send-to-device list shows the account's own
// devices; a second application signs in to that account with a wrong
// password first, and with the right one and the picture's characters
// once the service wants a picture. Driven only through the test control
// channel, the picture's characters read from the service's control route.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "app/CloudRoadFixture.h"

using namespace appdriver;
using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kNewAccount = "walker2046";
constexpr const char* kNewNickname = "行者";
constexpr const char* kNewPassword = "Walk-on-9";
constexpr const char* kTextFieldClass = "N3kit9TextFieldE";
// A device of the account that signed in to the relay elsewhere.
constexpr const char* kOtherDevice = "书房电脑";
constexpr const char* kOtherPeer = "0200000099AA";

struct SignInRoad : CloudRoadFixture {
    SignInRoad() : CloudRoadFixture("account-") {}
    void TearDown() override {
        if (HasFailure() && cloud) {
            // What the service heard, for the failure.
            for (const auto& r : cloud->requests()) {
                std::fprintf(stderr, "service: %s %s %s cookie=%s\n", r.value("method", "").c_str(),
                             r.value("path", "").c_str(), r.value("query", "").c_str(),
                             r["headers"].value("Cookie", "").c_str());
            }
        }
        CloudRoadFixture::TearDown();
    }
    // A fresh application, signed out, on device n.
    void startApp(int n, const std::string& nickname) {
        app.reset();
        appName = nickname;
        app = std::make_unique<AppDriver>(net.device(n), dir / nickname);
        app->start(nickname, deviceSettings(*cloud, n));
        ASSERT_TRUE(app->ok()) << app->log();
        ASSERT_TRUE(app->waitFor([](const json& t) { return t.value("network", 0) != 0; }, 20s))
            << "the application never saw its network";
    }
    // Nothing on screen moves.
    bool still() {
        return app->waitFor(
            [](const json& t) {
                for (const auto& v : t["views"]) {
                    if (v.value("visible", false) && v.value("moving", false)) {
                        return false;
                    }
                }
                return true;
            },
            10s);
    }
    // The side menu's drive page, which signed out shows the guide with
    // its two buttons.
    void openGuide() {
        std::optional<json> entry;
        for (int attempt = 0; attempt < 3 && !entry; ++attempt) {
            still();
            ASSERT_TRUE(app->call({{"cmd", "tap"}, {"x", 31}, {"y", 42}}).value("ok", false));
            app->waitFor(
                [&](const json& t) {
                    for (const auto& v : t["views"]) {
                        if (v.value("text", "") == "网盘" && v.value("visible", false) &&
                            !v.value("moving", false) && v.value("x", -1.0) >= 0) {
                            entry = v;
                            return true;
                        }
                    }
                    return false;
                },
                5s);
        }
        ASSERT_TRUE(entry) << app->screen();
        ASSERT_TRUE(app->tapView(*entry));
        ASSERT_TRUE(still());
        ASSERT_TRUE(app->waitFor(
            [&](const json&) {
                return app->shows({{"title", "注册Tavrel帐号"}});
            },
            10s))
            << app->screen();
    }
    bool type(int nth, const std::string& text) {
        return app
            ->call({{"cmd", "type"},
                    {"match", {{"class", kTextFieldClass}}},
                    {"nth", nth},
                    {"text", text},
                    {"clear", true}})
            .value("ok", false);
    }
    bool onTop(const std::string& page, std::chrono::milliseconds bound = 20s) {
        return app->waitFor([&](const json& t) { return t.value("top", "") == page; }, bound);
    }
    // The visible text fields.
    std::size_t fields() {
        std::size_t n = 0;
        const json tree = app->tree();
        for (const auto& v : tree.value("views", json::array())) {
            n += v.value("visible", false) && v.value("class", "") == kTextFieldClass;
        }
        return n;
    }
    // The characters of the newest picture the service drew.
    std::string latestCode() const { return cloud->get("/_account/codes").value("latest", ""); }
    // The account's user id as the service keeps it.
    std::string userIdOf(const std::string& account) const {
        std::ifstream in(dir / "cloud/state/state.json");
        json state = json::parse(in, nullptr, false);
        if (!state.is_object() || !state["accounts"].contains(account)) {
            return {};
        }
        return state["accounts"][account].value("userid", "");
    }
    // The send-to-device list, handed a file, shows these devices of the
    // account.
    void listShows(const std::vector<std::string>& devices) {
        std::ofstream(dir / "note.txt") << "for my other devices\n";
        ASSERT_TRUE(app->call({{"cmd", "send"}, {"files", {(dir / "note.txt").string()}}})
                        .value("ok", false));
        ASSERT_TRUE(onTop("TransferSendListDevViewPlugController")) << app->screen();
        ASSERT_TRUE(app->waitFor(
            [&](const json&) {
                for (const auto& d : devices) {
                    if (!app->text(d)) {
                        return false;
                    }
                }
                return app->text("我的设备").has_value();
            },
            30s))
            << app->screen();
    }
};

TEST_F(SignInRoad, RegisterSignInAndAfterAWrongPasswordThePictureLetsTheRightOneIn) {
    // First run: the guide's second button opens registration, whose
    // picture arrives as the page opens.
    startApp(1, "Ada");
    openGuide();
    shot("1-guide");
    ASSERT_TRUE(app->tap({{"title", "注册Tavrel帐号"}}, 10s)) << app->screen();
    ASSERT_TRUE(onTop("NetBoxRegisterViewController")) << app->screen();
    ASSERT_TRUE(still());
    ASSERT_TRUE(waitUntil([&] { return !latestCode().empty(); }, 20s));
    ASSERT_TRUE(app->waitFor(
        [](const json& t) {
            for (const auto& v : t["views"]) {
                if (v.value("class", "") == "N3kit17ActivityIndicatorE" &&
                    v.value("visible", false)) {
                    return false;
                }
            }
            return true;
        },
        20s))
        << "the picture never arrived";
    ASSERT_TRUE(type(0, kNewAccount));
    ASSERT_TRUE(type(1, kNewNickname));
    ASSERT_TRUE(type(2, kNewPassword));
    ASSERT_TRUE(type(3, kNewPassword));
    ASSERT_TRUE(type(4, latestCode()));
    shot("2-register");
    ASSERT_TRUE(app->tap({{"background", "regist_l.png"}}, 10s)) << app->screen();
    // Registered: the page offers to sign in, and the sign-in page it
    // opens signs in with the account just registered.
    ASSERT_TRUE(
        app->waitFor([&](const json&) { return app->text("注册成功,是否登录").has_value(); }, 20s))
        << app->screen();
    shot("3-registered");
    const std::string userId = userIdOf(kNewAccount);
    ASSERT_FALSE(userId.empty()) << "the service kept no account " << kNewAccount;
    cloud->request("/_relay/device", json{{"userid", userId},
                                          {"peerid", kOtherPeer},
                                          {"device", kOtherDevice},
                                          {"computer_name", "PC"}});
    const auto signIns = requestsTo("/member/sec2login");
    ASSERT_TRUE(app->answer("注册成功,是否登录", "确定")) << app->screen();
    // The page opens filled with the account just registered and signs in
    // at once; it may be gone before a look at the screen catches it.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/member/sec2login") > signIns; }, 20s))
        << app->screen();
    ASSERT_TRUE(onTop("KSViewController")) << app->screen();
    ASSERT_TRUE(still());
    // Signed in, the guide is gone from the drive page.
    EXPECT_TRUE(app->waitFor(
        [&](const json&) {
            return !app->shows({{"title", "注册Tavrel帐号"}});
        },
        10s))
        << app->screen();
    shot("4-signed-in");
    listShows({kOtherDevice});
    shot("5-own-devices");

    // Second run, a new application on the other device: one wrong
    // password makes the service want a picture.
    cloud->request("/_account/fails_before_picture", json{{"fails", 1}});
    startApp(2, "Bo");
    openGuide();
    ASSERT_TRUE(app->tap({{"title", "登录"}}, 10s)) << app->screen();
    ASSERT_TRUE(onTop("NetBoxLoginViewController")) << app->screen();
    ASSERT_TRUE(still());
    EXPECT_EQ(fields(), 2u) << "the picture row shows before any check";
    ASSERT_TRUE(type(0, kNewAccount));
    ASSERT_TRUE(type(1, "Walk-on-8"));
    ASSERT_TRUE(app->tap({{"background", "login_l.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->answer("帐号或密码错误", "确定")) << app->screen();
    EXPECT_EQ(app->top(), "NetBoxLoginViewController");
    // The right password: the press checks, the service wants a picture,
    // the row shows it.
    const auto pictures = requestsTo("/verify/image");
    ASSERT_TRUE(type(1, kNewPassword));
    ASSERT_TRUE(app->tap({{"background", "login_l.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return fields() == 3; }, 20s))
        << "no picture row: " << app->screen();
    ASSERT_TRUE(still());
    EXPECT_GT(requestsTo("/verify/image"), pictures);
    EXPECT_EQ(app->top(), "NetBoxLoginViewController");
    const std::string code = latestCode();
    ASSERT_EQ(code.size(), 4u);
    ASSERT_TRUE(type(2, code));
    shot("6-picture-demanded");
    ASSERT_TRUE(app->tap({{"background", "login_l.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(onTop("KSViewController")) << app->screen();
    ASSERT_TRUE(still());
    shot("7-signed-in-with-picture");
    // The first application's device signed in to the relay when its list
    // opened: both of the account's other devices show.
    listShows({kOtherDevice, "Ada"});
    shot("8-own-devices");
    EXPECT_EQ(app->log().find(kNewPassword), std::string::npos) << "the password reached the log";
}

}  // namespace
