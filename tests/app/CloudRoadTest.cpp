// The cloud road of one application: in a network namespace of its own,
// linked to a third that runs the stand-in cloud service, a person signs in
// on screen, browses the drive, sees the account's timeline, and signs out
// from the settings page. Driven only through the test control channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

constexpr const char* kRoadUser = "20462";
constexpr const char* kRoadName = "road@example.org";
constexpr const char* kRoadPassword = "Road-pass-1";
constexpr const char* kRoadMemo = "海边的路,第二天";
constexpr const char* kField = "N3kit9TextFieldE";

struct CloudRoad : CloudRoadFixture {
    CloudRoad() : CloudRoadFixture("cloud-") {}
    void SetUp() override {
        CloudRoadFixture::SetUp();
        if (!ready()) {
            return;
        }
        addAccount(kRoadName, kRoadPassword, kRoadUser, "Roadster");
        cloud->request("/_drive/put", json{{"userid", kRoadUser},
                                           {"path", "/路上/行程.txt"},
                                           {"content", "day one: the coast\n"}});
        cloud->request(
            "/_drive/put",
            json{{"userid", kRoadUser}, {"path", "/readme.txt"}, {"content", "Kestrova road\n"}});
        // Files, thumbnails and downloads are handed out at the address the
        // device reaches the service on.
        cloud->request("/_control/files", json{{"origin", cloud->base(1, "")}});
        // The microphone hears a 440 Hz tone from a file; what the
        // application plays goes to the scripted speaker.
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -nostdin -y -f lavfi -i "
                               "sine=frequency=440:duration=30 -ac 1 -ar 44100 -c:a pcm_s16le " +
                               quoted((dir / "tone.wav").string()))
                                  .c_str()),
                  0);
        app = std::make_unique<AppDriver>(net.device(1), dir / "app");
        app->start("Roadie", deviceSettings(*cloud, 1,
                                            {{"audio",
                                              {{"microphoneFile", (dir / "tone.wav").string()},
                                               {"scriptedSpeaker", true}}}}));
        ASSERT_TRUE(app->ok()) << app->log();
    }
    void openMenuPage(const std::string& page) {
        ASSERT_TRUE(app->openMenuPage(page)) << app->screen();
    }
    void waitForNetwork() {
        ASSERT_TRUE(app->waitFor([](const json& t) { return t.value("network", 0) != 0; }, 20s))
            << "the application never saw its network";
    }
    // A tap on the home page's title "未登录" opens the sign-in page.
    void openSignIn() {
        ASSERT_TRUE(app->tap({{"text", "未登录"}}, 10s)) << app->screen();
        ASSERT_TRUE(app->waitFor(
            [](const json& t) { return t.value("top", "") == "NetBoxLoginViewController"; }, 10s))
            << app->screen();
    }
    bool type(int nth, const std::string& text) {
        return app
            ->call({{"cmd", "type"},
                    {"match", {{"class", kField}}},
                    {"nth", nth},
                    {"text", text},
                    {"clear", true}})
            .value("ok", false);
    }
    // The sign-in page's wide button.
    void pressSignIn() {
        auto press = app->find([](const json& v) {
            return v.value("class", "") == "N3kit6ButtonE" && v.value("w", 0.0) > 300;
        });
        ASSERT_TRUE(press) << app->screen();
        ASSERT_TRUE(app->tapView(*press));
    }
    // The label shows and nothing on screen moves any more.
    bool settled(const std::string& text) { return app->settled(text, 10s); }
};

TEST_F(CloudRoad, SignInBrowseTheDriveAndSignOut) {
    // The home page reads "未登录"; a tap on the words opens the sign-in
    // page.
    waitForNetwork();
    shot("1-home-signed-out");
    openSignIn();
    // Name and password typed, the wide button pressed: the page leaves and
    // the home page carries the signed-in title.
    ASSERT_TRUE(type(0, kRoadName));
    ASSERT_TRUE(type(1, kRoadPassword));
    EXPECT_TRUE(app->shows({{"class", kField}, {"text", kRoadName}}));
    EXPECT_TRUE(app->shows({{"class", kField}, {"length", std::string(kRoadPassword).size()}}));
    shot("2-sign-in");
    pressSignIn();
    ASSERT_TRUE(
        app->waitFor([](const json& t) { return t.value("top", "") == "KSViewController"; }, 20s))
        << app->screen();
    EXPECT_TRUE(app->waitFor([&](const json&) { return !app->text("未登录"); }, 10s))
        << app->screen();
    shot("3-home-signed-in");

    // A memo from the logo's fan: written, saved, and it reaches the
    // account's timeline on the service and the home page's list.
    ASSERT_TRUE(app->tap({{"background", "logo_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->tap({{"image", "write_memo_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor(
        [](const json& t) { return t.value("top", "") == "NotesViewController"; }, 10s))
        << app->screen();
    ASSERT_TRUE(
        app->call({{"cmd", "type"}, {"match", {{"class", "N3kit8TextViewE"}}}, {"text", kRoadMemo}})
            .value("ok", false))
        << app->screen();
    shot("3a-memo");
    ASSERT_TRUE(app->tap({{"background", "save_normal.png"}}, 10s)) << app->screen();
    EXPECT_TRUE(waitUntil(
        [&] {
            json timeline = cloud->get("/_relay/state")["timeline"][kRoadUser];
            return timeline.is_array() && timeline.size() == 1 &&
                   timeline[0].value("memo_content", "") == kRoadMemo;
        },
        20s))
        << cloud->request("/_relay/state");
    // "便签已提交" answered, the editor left with its back button.
    ASSERT_TRUE(app->tap({{"title", "确定"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return !app->text("便签已提交"); }, 10s));
    ASSERT_TRUE(app->tap({{"background", "setting_back_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(
        app->waitFor([](const json& t) { return t.value("top", "") == "KSViewController"; }, 10s))
        << app->screen();
    EXPECT_TRUE(app->waitFor([&](const json&) { return app->text(kRoadMemo).has_value(); }, 20s))
        << app->screen();
    shot("3b-memo-in-timeline");

    // Five seconds from the microphone, submitted: the recording reaches
    // the drive's "/录音" folder and the account's timeline as a recording
    // of that length, shows as a row, and a tap on the row plays it.
    ASSERT_TRUE(app->tap({{"background", "logo_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->tap({{"image", "audio_record_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor(
        [](const json& t) { return t.value("top", "") == "AudioRecorderViewController"; }, 10s))
        << app->screen();
    ASSERT_TRUE(app->tap({{"background", "record_begin_normal"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("5s").has_value(); }, 30s))
        << app->screen();
    ASSERT_TRUE(app->tap({{"background", "record_pause_normal"}}, 10s)) << app->screen();
    shot("3c-recorded");
    ASSERT_TRUE(app->tap({{"background", "save_normal"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("录音已提交").has_value(); }, 10s))
        << app->screen();
    ASSERT_TRUE(app->tap({{"title", "确定"}}, 10s)) << app->screen();
    json recording;
    EXPECT_TRUE(waitUntil(
        [&] {
            const json state = cloud->get("/_relay/state");
            for (const auto& batch : state["timeline"][kRoadUser]) {
                if (batch.value("class", "") == "audio") {
                    recording = batch;
                    return true;
                }
            }
            return false;
        },
        30s))
        << cloud->request("/_relay/state");
    const std::string recordPath = recording.value("path", "");
    EXPECT_EQ(recordPath.rfind("/录音/Record_", 0), 0u) << recording.dump();
    const int length = std::atoi(recording.value("record_length", "0").c_str());
    // The page rounds to the nearest second: "5s" shows from 4.5 s on.
    EXPECT_GE(length, 4500) << recording.dump();
    EXPECT_LT(length, 7000) << recording.dump();
    // Back once the alert has gone; a tap while it still fades out is
    // its own, so the button is pressed again until the page leaves.
    ASSERT_TRUE(
        app->waitFor([&](const json&) { return !app->text("录音已提交").has_value(); }, 10s))
        << app->screen();
    bool home = false;
    for (int attempt = 0; attempt < 5 && !home; ++attempt) {
        ASSERT_TRUE(app->tap({{"background", "setting_back_normal"}}, 10s)) << app->screen();
        home = app->waitFor([](const json& t) { return t.value("top", "") == "KSViewController"; },
                            3s);
    }
    ASSERT_TRUE(home) << app->screen();
    const std::string recordName = recordPath.substr(recordPath.rfind('/') + 1);
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text(recordName).has_value(); }, 30s))
        << app->screen();
    shot("3d-recording-in-timeline");
    ASSERT_TRUE(app->tap({{"text", recordName}}, 10s)) << app->screen();
    ASSERT_TRUE(
        app->waitFor([](const json& t) { return t.value("top", "") == "MusicConsumer"; }, 20s))
        << app->screen();
    // Downloaded and playing: the position moves past the first second. The
    // tap on the disc that shows the times lands on the viewer only once
    // the viewer has slid in: earlier, the page it covers is under the
    // finger. (The screen as a whole is never still: the name scrolls.)
    ASSERT_TRUE(app->tap({{"image", "CDbox.png"}}, 10s)) << app->screen();
    EXPECT_TRUE(
        app->waitFor([&](const json&) { return app->text("00:02") || app->text("00:03"); }, 30s))
        << app->screen() << app->log();
    shot("3e-recording-plays");
    ASSERT_TRUE(app->tap({{"image", "music_back_normal.png"}}, 10s)) << app->screen();
    ASSERT_TRUE(
        app->waitFor([](const json& t) { return t.value("top", "") == "KSViewController"; }, 10s))
        << app->screen();

    // The side menu's drive page lists the account's root.
    openMenuPage("网盘");
    EXPECT_TRUE(app->waitFor(
        [&](const json&) { return app->text("路上") && app->text("readme.txt"); }, 20s))
        << app->screen();
    shot("4-drive");
    // Into the folder: its file shows.
    ASSERT_TRUE(app->tap({{"text", "路上"}}, 10s)) << app->screen();
    EXPECT_TRUE(app->waitFor([&](const json&) { return app->text("行程.txt").has_value(); }, 20s))
        << app->screen();
    shot("5-drive-folder");

    // Settings: the account's row asks, and "注销" signs out: the service
    // hears it and the home page reads "未登录" again.
    openMenuPage("设置");
    ASSERT_TRUE(settled("传输开关")) << app->screen();
    shot("6-settings");
    ASSERT_TRUE(app->tap({{"text", "Roadster"}}, 10s)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text("是否注销？").has_value(); }, 10s))
        << app->screen();
    shot("7-sign-out-asked");
    auto signOut = app->find([](const json& v) { return v.value("title", "") == "注销"; });
    ASSERT_TRUE(signOut) << app->screen();
    ASSERT_TRUE(app->tapView(*signOut));
    ASSERT_TRUE(app->waitFor([&](const json&) { return !app->text("是否注销？"); }, 10s));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& r : cloud->requests()) {
                if (r.value("path", "").rfind("/member/unregister", 0) == 0) {
                    return true;
                }
            }
            return false;
        },
        20s));
    openMenuPage("首页");
    EXPECT_TRUE(settled("未登录")) << app->screen();
    shot("8-home-signed-out");
    EXPECT_EQ(app->log().find(kRoadPassword), std::string::npos) << "the password reached the log";
}

}  // namespace
