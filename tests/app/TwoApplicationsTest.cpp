// Two applications in two network namespaces on one private link, each on
// an X server of its own, driven only through the test control channel:
// files handed to A's send-to-device list as a picker hands them, taps on
// what each screen shows, the received bytes checked with sha256sum. The
// photo road goes from A's device panel through its photo picker.
//
// KESTROVA_ROAD_SCREENS=DIR writes a screenshot of both windows at each step
// of the photo road to DIR; with KESTROVA_LIVE=1 and a DISPLAY the two
// windows open on that display instead of two X servers of their own, and
// each step waits KESTROVA_LIVE_PAUSE_MS (default 1500) so it can be seen.
// KESTROVA_ROAD_SCREEN_HEIGHT=480 runs both applications on the short screen.
#include <signal.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/TempDir.h"

using namespace appdriver;
using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// One running application of the photo road, its photo library a folder of
// its own.
class App : public AppDriver {
public:
    App(const NetNamespace& ns, const std::string& nickname, int peerOctet, const TempDir& dir,
        const std::string& environment = {}, const json& moreSettings = json::object())
        : AppDriver(ns, dir / nickname, /*followLive=*/true) {
        // The network checks come early (each restarts discovery).
        std::filesystem::create_directories(pictures());
        json settings = {{"identity", {{"wifiInterface", DeviceLan::kInterface}}},
                         {"discovery", {{"multicastInterface", DeviceLan::kInterface}}},
                         {"ui",
                          {{"reachabilityProbeHost", DeviceLan::address(peerOctet)},
                           {"checkNetworkDelayMs", 100},
                           {"evaluateDelayMs", 100}}},
                         {"photos", {{"libraryFolder", pictures().string()}}},
                         {"log", {{"target", "stderr"}}}};
        // The short screen, when a road run asks for it.
        if (const char* height = std::getenv("KESTROVA_ROAD_SCREEN_HEIGHT")) {
            settings["ui"]["screenHeight"] = std::atoi(height);
        }
        settings.merge_patch(moreSettings);
        start(nickname, settings, "XDG_PICTURES_DIR=" + pictures().string() + " " + environment);
    }
    std::filesystem::path pictures() const { return dir() / "pictures"; }
};

// The received file of that name anywhere below the home folder.
std::optional<std::filesystem::path> received(const std::filesystem::path& home,
                                              const std::string& name) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        if (it->is_regular_file() && it->path().filename() == name &&
            it->path().string().find("/Rerave/Home/") != std::string::npos) {
            return it->path();
        }
    }
    return std::nullopt;
}

struct TwoApps : ::testing::Test {
    void SetUp() override {
        if (!NetNamespace::available()) {
            GTEST_SKIP() << "network namespaces cannot be made here";
        }
        ASSERT_TRUE(lan.ok());
        const NetNamespace* a = lan.addHost(1);
        const NetNamespace* b = lan.addHost(2);
        ASSERT_TRUE(a && b);
        // A default route over the private link: the network checks find
        // the link and count it as Wi-Fi, so no network alert interrupts.
        ASSERT_TRUE(a->exec("ip route add default dev eth0"));
        ASSERT_TRUE(b->exec("ip route add default dev eth0"));
        std::filesystem::create_directories(dir / "picked");
        ASSERT_NO_FATAL_FAILURE(pick());
        prepareA();
        appA = std::make_unique<App>(*a, "Ada", 2, dir, environment(), moreSettings());
        appB = std::make_unique<App>(*b, "Bo", 1, dir, environment(), moreSettings());
        ASSERT_TRUE(appA->ok()) << appA->log();
        ASSERT_TRUE(appB->ok()) << appB->log();
        // Both have checked their network (Wi-Fi) before anything is
        // tapped: each check restarts discovery and empties its table.
        for (App* app : {appA.get(), appB.get()}) {
            ASSERT_TRUE(app->waitFor([](const json& t) { return t.value("network", 0) == 1; }, 30s))
                << app->screen() << app->log();
            app->dismissAlerts();
        }
    }
    void TearDown() override {
        // The ends of both logs say what the applications did last.
        if (HasFailure() && appA && appB) {
            appA->printLogTail("Ada");
            appB->printLogTail("Bo");
        }
        appA.reset();
        appB.reset();
    }
    // What a picker hands over: a picture, a text and 5 MB of noise.
    virtual void pick() {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(30, 140, 147));
        ASSERT_TRUE(
            picture.save(QString::fromStdString((dir / "picked/photo.jpg").string()), "JPG"));
        std::ofstream(dir / "picked/notes.txt") << "Kestrova notes\nline two\n";
        std::ofstream(dir / "picked/noise.bin", std::ios::binary) << noise(5 * 1024 * 1024, 20);
    }
    virtual std::vector<std::string> names() const {
        return {"photo.jpg", "notes.txt", "noise.bin"};
    }
    // More environment for both applications ("NAME=value ...").
    virtual std::string environment() const { return {}; }
    // More settings for both applications, over the road's own.
    virtual json moreSettings() const { return json::object(); }
    // What A's user has before the applications start.
    virtual void prepareA() {}
    static std::string noise(std::size_t size, unsigned seed) {
        std::string bytes(size, '\0');
        std::mt19937 random(seed);
        for (auto& c : bytes) {
            c = static_cast<char>(random());
        }
        return bytes;
    }
    // Both windows as they are now, for failure messages.
    std::string both() { return "\nA shows " + appA->screen() + "\nB shows " + appB->screen(); }
    std::vector<std::string> picked() const {
        std::vector<std::string> paths;
        for (const auto& name : names()) {
            paths.push_back((dir / "picked" / name).string());
        }
        return paths;
    }
    // A hands the files to its list, taps Bo there, and the letter flies.
    void sendFromA() {
        ASSERT_TRUE(appA->call({{"cmd", "send"}, {"files", picked()}}).value("ok", false))
            << both() << appA->log();
        ASSERT_TRUE(
            waitUntil([&] { return appA->top() == "TransferSendListDevViewPlugController"; }, 10s))
            << both();
        ASSERT_TRUE(appA->text(std::to_string(names().size())))
            << "the strip counts the files" << both();
        // Bo is tapped once it is listed and still; after the letter, the
        // conversation with Bo.
        ASSERT_TRUE(appA->tap({{"text", "Bo"}}, 30s)) << both() << appA->log();
        ASSERT_TRUE(
            waitUntil([&] { return appA->top() == "TransferDevInteractionViewController"; }, 20s))
            << both() << appA->log();
    }
    // B's prompt names A and the files, and has come to rest.
    void promptOnB(int files) {
        ASSERT_TRUE(waitUntil([&] { return appB->text("Ada的").has_value(); }, 30s))
            << both() << appB->log();
        EXPECT_TRUE(appB->text("的" + std::to_string(files) + "个文件")) << both();
    }
    DeviceLan lan;
    TempDir dir;
    std::unique_ptr<App> appA;
    std::unique_ptr<App> appB;
};

// Whether the window shows every file's thumbnail: no row still shows the
// stand-in icon of a picture or a video.
bool thumbnailsShown(App& app) {
    return !app.shows({{"image", "icon_picture.png"}}) && !app.shows({{"image", "icon_video.png"}});
}

// The conversation shows every file, none waiting, running ("1 KB/5 MB")
// or failed.
bool finishedConversation(App& app, const std::vector<std::string>& names) {
    auto t = app.texts();
    for (const auto& n : names) {
        if (std::find(t.begin(), t.end(), n) == t.end()) {
            return false;
        }
    }
    for (const auto& s : t) {
        const bool running = !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) &&
                             s.find('/') != std::string::npos;
        if (running || s.find("等待接收") != std::string::npos ||
            s.find("失败") != std::string::npos) {
            return false;
        }
    }
    return app.top() == "TransferDevInteractionViewController";
}

TEST_F(TwoApps, AcceptedFilesArriveWholeAndBothSidesShowThem) {
    sendFromA();
    promptOnB(3);
    // The prompt's buttons are tapped once the letter has slid in: a tap
    // before lands on the dimmed background, which declines.
    ASSERT_TRUE(appB->tap({{"image", "letter_agree.png"}}, 10s)) << both();
    const auto names = this->names();
    for (const auto& name : names) {
        std::optional<std::filesystem::path> got;
        ASSERT_TRUE(waitUntil(
            [&] {
                got = received(appB->home(), name);
                return got && std::filesystem::file_size(*got) ==
                                  std::filesystem::file_size(dir / "picked" / name);
            },
            60s))
            << name << both() << "\n"
            << appB->log();
        EXPECT_EQ(sha256(*got), sha256(dir / "picked" / name)) << name;
    }
    EXPECT_TRUE(waitUntil([&] { return finishedConversation(*appA, names); }, 15s)) << both();
    EXPECT_TRUE(waitUntil([&] { return finishedConversation(*appB, names); }, 15s)) << both();
    // B's history, opened from the device panel, lists the task with Ada.
    ASSERT_TRUE(appB->tap({{"background", "setting_back_normal"}}, 10s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appB->top() == "KSViewController"; }, 10s)) << both();
    // The person button slides the home page to the panel (once the page
    // has come back to rest).
    ASSERT_TRUE(appB->tap({{"background", "person_normal.png"}}, 10s)) << both();
    ASSERT_TRUE(appB->tap({{"background", "tr2_bottom_talk_normal.png"}}, 10s)) << both();
    EXPECT_TRUE(waitUntil(
        [&] {
            return appB->top() == "DeviceHistoryRecordViewController" && appB->text("Ada's") &&
                   appB->text("他向您发送了3个文件");
        },
        10s))
        << both();
    EXPECT_TRUE(appA->screenshot(dir / "a.png"));
    EXPECT_TRUE(appB->screenshot(dir / "b.png"));
}

TEST_F(TwoApps, DeclinedFilesAreRefusedOnBothSides) {
    sendFromA();
    promptOnB(3);
    // The close button is tapped where a finger reaches it: the letter
    // flying in passes over it and takes a tap there for its own.
    ASSERT_TRUE(appB->reach({{"image", "letter_del.png"}}, 10s)) << both();
    EXPECT_TRUE(waitUntil(
        [&] {
            auto t = appA->texts();
            return std::count(t.begin(), t.end(), "发送失败(拒绝接收)") == 3;
        },
        15s))
        << both();
    // B's prompt has flown off, no conversation opened and nothing arrived.
    EXPECT_TRUE(waitUntil([&] { return !appB->text("Ada的"); }, 5s));
    EXPECT_EQ(appB->top(), "KSViewController");
    EXPECT_FALSE(received(appB->home(), "noise.bin"));
}

// Every kind a viewer shows, made by independent tools: a JPEG, a short
// MP4 and an MP3 by ffmpeg, a GIF of three frames by ImageMagick, and a
// one-page PDF written out by hand. No desktop application is known to
// either side, so the PDF has nothing to open it.
struct ReceivedKinds : TwoApps {
    void pick() override {
        const auto picked = dir / "picked";
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor(30, 140, 147));
        QPainter(&picture).fillRect(280, 200, 80, 80, QColor(250, 210, 60));
        ASSERT_TRUE(picture.save(QString::fromStdString((picked / "photo.jpg").string()), "JPG"));
        const std::string at = quoted(picked.string());
        const std::string ffmpeg = "ffmpeg -loglevel error -nostdin -y ";
        ASSERT_EQ(std::system((ffmpeg +
                               "-f lavfi -i testsrc=size=320x240:rate=15:duration=4 "
                               "-c:v libx264 -pix_fmt yuv420p " +
                               at + "/clip.mp4")
                                  .c_str()),
                  0);
        ASSERT_EQ(
            std::system((ffmpeg + "-f lavfi -i sine=frequency=330:duration=5 -ac 1 -b:a 32k " + at +
                         "/song.mp3")
                            .c_str()),
            0);
        ASSERT_EQ(std::system(("convert -size 64x48 -delay 20 xc:red xc:green xc:blue " + at +
                               "/frames.gif")
                                  .c_str()),
                  0);
        std::ofstream(picked / "paper.pdf", std::ios::binary)
            << "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
               "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
               "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
               "trailer<</Root 1 0 R>>\n%%EOF\n";
    }
    std::vector<std::string> names() const override {
        return {"photo.jpg", "clip.mp4", "song.mp3", "frames.gif", "paper.pdf"};
    }
    std::string environment() const override {
        std::filesystem::create_directories(dir / "no-desktop");
        return "XDG_DATA_DIRS=" + (dir / "no-desktop").string();
    }
    // B taps the file's row in the conversation; the screen on top then.
    bool open(const std::string& name, const std::string& screen) {
        return appB->tap({{"text", name}}, 10s) &&
               waitUntil([&] { return appB->top() == screen; }, 10s);
    }
    bool backToConversation() {
        return waitUntil([&] { return appB->top() == "TransferDevInteractionViewController"; },
                         10s);
    }
};

// Bo accepts the five files, then opens each from the conversation: the
// photo zooms under two fingers, the movie plays on, the song has its
// player, and the GIF and the PDF meet the "no application" notice.
TEST_F(ReceivedKinds, EachReceivedFileOpensFromTheConversation) {
    sendFromA();
    promptOnB(5);
    ASSERT_TRUE(appB->tap({{"image", "letter_agree.png"}}, 10s)) << both();
    for (const auto& name : names()) {
        std::optional<std::filesystem::path> got;
        ASSERT_TRUE(waitUntil(
            [&] {
                got = received(appB->home(), name);
                return got && std::filesystem::file_size(*got) ==
                                  std::filesystem::file_size(dir / "picked" / name);
            },
            60s))
            << name << both() << "\n"
            << appB->log();
        EXPECT_EQ(sha256(*got), sha256(dir / "picked" / name)) << name;
    }
    ASSERT_TRUE(waitUntil([&] { return finishedConversation(*appB, names()); }, 15s)) << both();
    const auto zoom = [&]() -> double {
        auto zoomed = appB->find([](const json& v) { return v.contains("zoom"); });
        return zoomed ? (*zoomed)["zoom"].get<double>() : 0;
    };

    ASSERT_TRUE(open("photo.jpg", "PhotoConsumer")) << both();
    // The photo loaded into its page (its drawing view in place) and the
    // page standing still: a pinch while the page still slides in, or
    // before the photo is loaded (which sets the zoom back to 1), zooms
    // nothing that stays.
    ASSERT_TRUE(waitUntil(
        [&] {
            return zoom() == 1.0 && appB->find([](const json& v) {
                return v.value("class", "") == "ShowImageView" && v.value("visible", false);
            });
        },
        10s))
        << both() << appB->screen();
    ASSERT_TRUE(appB->still(10s)) << both();
    const auto window = appB->tree()["views"][0];
    const double cx = window["w"].get<double>() / 2;
    const double cy = window["h"].get<double>() / 2;
    ASSERT_TRUE(
        appB->call({{"cmd", "pinch"}, {"x", cx}, {"y", cy}, {"scale", 1.6}}).value("ok", false))
        << both();
    EXPECT_TRUE(waitUntil([&] { return zoom() > 1.2; }, 5s)) << "zoom " << zoom() << both();
    EXPECT_TRUE(appB->screenshot(dir / "photo.png"));
    ASSERT_TRUE(appB->tap({{"image", "setting_back_normal.png"}}, 10s)) << both();
    ASSERT_TRUE(backToConversation()) << both();

    ASSERT_TRUE(open("clip.mp4", "VideoConsumer")) << both();
    double first = -1;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto movie = appB->tree().value("movie", json::object());
            if (!movie.value("playing", false)) {
                return false;
            }
            const double at = movie.value("position", 0.0);
            if (first < 0) {
                first = at;
            }
            return at > first + 0.5;
        },
        20s))
        << "the movie does not play on" << both() << appB->log();
    // A picture waits for the screen at rest: the four-second clip has
    // then stopped on its last frame.
    EXPECT_TRUE(appB->screenshot(dir / "movie.png"));
    // Where no sound server answers, GStreamer may end the clip with a
    // stream error, and the conversation then asks whether another
    // application should open it: neither side has one.
    (void)appB->answer("打开文件失败,是否用第三方程序打开?", "取消", 3s);
    ASSERT_TRUE(appB->tap({{"title", "完成"}}, 10s)) << both();
    ASSERT_TRUE(backToConversation()) << both();

    ASSERT_TRUE(open("song.mp3", "MusicConsumer")) << both();
    EXPECT_TRUE(appB->screenshot(dir / "song.png"));
    ASSERT_TRUE(appB->tap({{"image", "music_back_normal.png"}}, 10s)) << both();
    ASSERT_TRUE(backToConversation()) << both();

    // The GIF and the PDF have no viewer of ours, and no desktop
    // application here: the notice, answered, leaves the conversation.
    for (const char* name : {"frames.gif", "paper.pdf"}) {
        ASSERT_TRUE(appB->tap({{"text", name}}, 10s)) << name << both();
        ASSERT_TRUE(
            waitUntil([&] { return appB->text("没有程序可以打开此文件").has_value(); }, 10s))
            << name << both();
        EXPECT_EQ(appB->top(), "TransferDevInteractionViewController") << name;
        ASSERT_TRUE(appB->tap({{"title", "确定"}}, 10s)) << name << both();
        ASSERT_TRUE(
            waitUntil([&] { return !appB->text("没有程序可以打开此文件").has_value(); }, 10s))
            << name << both();
    }
}

// Every file received below the home folder, by name.
std::map<std::string, std::filesystem::path> receivedFiles(const std::filesystem::path& home) {
    std::map<std::string, std::filesystem::path> out;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name[0] != '.' &&
            it->path().string().find("/Rerave/Home/") != std::string::npos) {
            out[name] = it->path();
        }
    }
    return out;
}

// A's user opens the device panel, taps Bo, picks two photos and a video in
// the picker; the letter flies, Bo accepts, both conversations show the
// files finished and the bytes match.
struct PhotoRoad : TwoApps {
    static constexpr int kPhotoWidth = 800;
    static constexpr int kPhotoHeight = 600;

    // Two photos in an album of A's pictures folder, and a video that A
    // keeps among the engine's videos (a motion-JPEG stream of 30 frames).
    void prepareA() override {
        const auto ada = dir / "Ada";
        std::filesystem::create_directories(ada / "pictures/Holiday");
        std::mt19937 random(7);
        for (int n : {1, 2}) {
            QImage photo(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
            for (int y = 0; y < kPhotoHeight; ++y) {
                for (int x = 0; x < kPhotoWidth; ++x) {
                    const int grain = static_cast<int>(random() % 40);
                    photo.setPixel(
                        x, y,
                        qRgb((x * 255 / kPhotoWidth + grain) % 256,
                             (y * 255 / kPhotoHeight + 40 * n) % 256, (96 * n + grain) % 256));
                }
            }
            const auto file = ada / "pictures/Holiday" / ("photo-" + std::to_string(n) + ".jpg");
            ASSERT_TRUE(photo.save(QString::fromStdString(file.string()), "JPG", 90));
        }
        const auto videos = ada / "home/home/Documents/Kestrova/Cache/Rerave/Home/video";
        std::filesystem::create_directories(videos);
        std::ofstream clip(videos / "clip.mp4", std::ios::binary);
        for (int frame = 0; frame < 30; ++frame) {
            QImage picture(320, 240, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(frame * 12, 200, 220));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "JPG", 90);
            clip.write(bytes.constData(), bytes.size());
        }
        mClip = videos / "clip.mp4";
    }

    // Both windows side by side at each step, each once at rest; in a live
    // run a pause lets the person follow.
    void step(const std::string& name) {
        char number[12];  // room for any int
        std::snprintf(number, sizeof(number), "%02d", ++mStep);
        EXPECT_TRUE(appA->screenshot(dir / "a.png")) << "Ada at step " << name;
        EXPECT_TRUE(appB->screenshot(dir / "b.png")) << "Bo at step " << name;
        QImage a(QString::fromStdString((dir / "a.png").string()));
        QImage b(QString::fromStdString((dir / "b.png").string()));
        QImage pair(a.width() + b.width() + 16, std::max(a.height(), b.height()),
                    QImage::Format_RGB32);
        pair.fill(QColor(60, 60, 60));
        QPainter painter(&pair);
        painter.drawImage(0, 0, a);
        painter.drawImage(a.width() + 16, 0, b);
        painter.end();
        const auto folder = roadPictures(dir.path());
        std::filesystem::create_directories(folder);
        const auto file = folder / (std::string(number) + "-" + name + ".png");
        pair.save(QString::fromStdString(file.string()), "PNG");
        std::printf("  step %d: %s (Ada left, Bo right)\n", mStep, file.c_str());
        if (live()) {
            const char* pause = std::getenv("KESTROVA_LIVE_PAUSE_MS");
            std::this_thread::sleep_for(std::chrono::milliseconds(pause ? std::atoi(pause) : 1500));
        }
    }

    std::filesystem::path mClip;
    int mStep = 0;
};

TEST_F(PhotoRoad, TwoPhotosAndAVideoFromThePickerArriveWhole) {
    step("home-pages");
    // The device panel: a left swipe slides the home page aside.
    ASSERT_TRUE(appA->call({{"cmd", "swipe"}, {"x1", 280}, {"y1", 300}, {"x2", 60}, {"y2", 300}})
                    .value("ok", false));
    // Bo's row of the nearby devices, on screen once the page has slid.
    ASSERT_TRUE(appA->waitFor(
        [](const json& t) {
            for (const auto& v : t["views"]) {
                if (v.value("text", "") == "Bo" && v.value("visible", false) &&
                    !v.value("moving", true) && v.value("x", 999.0) < 320) {
                    return true;
                }
            }
            return false;
        },
        30s))
        << both();
    step("device-panel");

    // Bo tapped: the photo picker for Bo, with the photos and the video.
    ASSERT_TRUE(appA->tap({{"text", "Bo"}}, 30s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appA->top() == "SelectPhotoToSendController2"; }, 10s))
        << both();
    const std::vector<std::string> files = {"photo-1.jpg", "photo-2.jpg", "clip.mp4"};
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(files.begin(), files.end(), [&](const std::string& f) {
                return appA->shows({{"file", f}});
            });
        },
        30s))
        << both() << appA->log();
    step("picker");
    for (const auto& file : files) {
        ASSERT_TRUE(appA->tap({{"file", file}}, 10s)) << file << both();
        ASSERT_TRUE(waitUntil(
            [&] {
                return appA->shows({{"file", file}, {"chosen", true}});
            },
            5s))
            << file << both();
    }
    ASSERT_TRUE(appA->shows({{"title", "3      "}})) << "the send button counts" << both();
    step("chosen");

    // Sent: the copies are made, the letter flies, the conversation opens
    // with the files on their way to Bo. Bo's port on the bridge is held
    // until that is pictured, so that the picture shows the offer in flight
    // before Bo is asked; let go, the offer's connection gets through.
    ASSERT_TRUE(lan.holdPort(2, true));
    ASSERT_TRUE(appA->tap({{"title", "3      "}}, 10s)) << both();
    ASSERT_TRUE(
        waitUntil([&] { return appA->top() == "TransferDevInteractionViewController"; }, 30s))
        << both() << appA->log();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto t = appA->texts();
            return std::count(t.begin(), t.end(), "等待接收") == 3 && thumbnailsShown(*appA);
        },
        20s))
        << both();
    EXPECT_FALSE(appB->text("Ada的")) << "Bo is asked only once the offer gets through" << both();
    step("sending");
    ASSERT_TRUE(lan.holdPort(2, false));

    promptOnB(3);
    step("prompt");
    ASSERT_TRUE(appB->tap({{"image", "letter_agree.png"}}, 10s)) << both();

    // Bo holds three files, each byte for byte what Ada sent: the photos'
    // copies in Ada's photo cache and the kept video itself.
    std::map<std::string, std::filesystem::path> got;
    ASSERT_TRUE(waitUntil(
        [&] {
            got = receivedFiles(appB->home());
            if (got.size() != 3) {
                return false;
            }
            for (const auto& [name, path] : got) {
                auto sent = findBelow(appA->home(), name);
                std::error_code e1, e2;
                if (!sent ||
                    std::filesystem::file_size(*sent, e1) != std::filesystem::file_size(path, e2)) {
                    return false;
                }
            }
            return true;
        },
        60s))
        << json(got).dump() << both() << appB->log();
    std::vector<std::string> names;
    int photos = 0;
    for (const auto& [name, path] : got) {
        names.push_back(name);
        EXPECT_EQ(sha256(path), sha256(*findBelow(appA->home(), name))) << name;
        QImage picture(QString::fromStdString(path.string()));
        if (name == "clip.mp4") {
            EXPECT_EQ(sha256(path), sha256(mClip));
        } else if (!picture.isNull()) {
            ++photos;
            EXPECT_EQ(picture.size(), QSize(kPhotoWidth, kPhotoHeight)) << name;
        }
    }
    EXPECT_EQ(photos, 2) << json(names).dump();
    EXPECT_TRUE(waitUntil([&] { return finishedConversation(*appA, names); }, 20s)) << both();
    EXPECT_TRUE(waitUntil([&] { return finishedConversation(*appB, names); }, 20s)) << both();
    // The files' thumbnails are made once they are whole: the picture
    // waits for them.
    EXPECT_TRUE(waitUntil([&] { return thumbnailsShown(*appA) && thumbnailsShown(*appB); }, 20s))
        << both();
    step("finished");

    // The inbox: Bo leaves the conversation, opens the inbox from the
    // device panel, finds the photos in the picture tab and the video in
    // the video tab, opens a photo, and sends the video back in transfer
    // mode.
    ASSERT_TRUE(appB->tap({{"background", "setting_back_normal"}}, 10s)) << both();
    ASSERT_TRUE(
        waitUntil([&] { return appB->top() != "TransferDevInteractionViewController"; }, 10s))
        << both();
    // A left swipe once the home page is back at rest slides the panel in;
    // the panel at rest shows its inbox button still on screen.
    double lastX = -1;
    auto panelAtRest = [&](const json& t) {
        for (const auto& v : t["views"]) {
            if (v.value("background", "") == "tr2_bottom_fold_normal" &&
                v.value("visible", false)) {
                const double x = v.value("x", 999.0);
                const bool still = x == lastX && x + v.value("w", 0.0) <= 320;
                lastX = x;
                return still;
            }
        }
        return false;
    };
    bool panel = false;
    for (int attempt = 0; attempt < 10 && !panel; ++attempt) {
        ASSERT_TRUE(
            appB->call({{"cmd", "swipe"}, {"x1", 280}, {"y1", 300}, {"x2", 60}, {"y2", 300}})
                .value("ok", false));
        panel = appB->waitFor(panelAtRest, 3s);
    }
    ASSERT_TRUE(panel) << both();
    step("inbox-button");
    ASSERT_TRUE(appB->tap({{"background", "tr2_bottom_fold_normal"}}, 20s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appB->top() == "LocalFileViewExplorer"; }, 10s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appB->shows({{"text", "clip.mp4"}}); }, 30s)) << both();
    step("inbox");
    std::vector<std::string> photoNames;
    for (const auto& name : names) {
        if (name != "clip.mp4") {
            photoNames.push_back(name);
        }
    }
    ASSERT_TRUE(appB->tap({{"background", "local_image_normal"}}, 10s)) << both();
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(photoNames.begin(), photoNames.end(), [&](const std::string& f) {
                return appB->shows({{"file", f}});
            });
        },
        30s))
        << both();
    EXPECT_FALSE(appB->shows({{"file", "clip.mp4"}})) << both();
    step("inbox-pictures");
    ASSERT_TRUE(appB->tap({{"file", photoNames[0]}}, 10s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appB->top() == "PhotoConsumer"; }, 10s)) << both();
    step("inbox-photo");
    ASSERT_TRUE(appB->tap({{"image", "setting_back_normal.png"}}, 10s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appB->top() == "LocalFileViewExplorer"; }, 10s)) << both();
    ASSERT_TRUE(appB->tap({{"background", "local_video_normal"}}, 10s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appB->shows({{"text", "clip.mp4"}}); }, 30s)) << both();
    for (const auto& name : photoNames) {
        EXPECT_FALSE(appB->shows({{"text", name}})) << name << both();
    }
    step("inbox-videos");
    // Transfer mode on the picture tab: the first photo goes back to Ada.
    ASSERT_TRUE(appB->tap({{"background", "local_image_normal"}}, 10s)) << both();
    ASSERT_TRUE(appB->tap({{"background", "transfer_normal"}}, 10s)) << both();
    ASSERT_TRUE(appB->tap({{"file", photoNames[0]}}, 30s)) << both();
    ASSERT_TRUE(waitUntil(
        [&] {
            return appB->shows({{"file", photoNames[0]}, {"chosen", true}});
        },
        5s))
        << both();
    ASSERT_TRUE(appB->shows({{"title", "1     "}})) << "the send button counts" << both();
    step("inbox-transfer");
    ASSERT_TRUE(appB->tap({{"title", "1     "}}, 10s)) << both();
    ASSERT_TRUE(
        waitUntil([&] { return appB->top() == "TransferSendListDevViewPlugController"; }, 10s))
        << both();
    ASSERT_TRUE(appB->tap({{"text", "Ada"}}, 30s)) << both() << appB->log();
    ASSERT_TRUE(waitUntil([&] { return appA->text("Bo的").has_value(); }, 30s))
        << both() << appA->log();
    ASSERT_TRUE(appA->tap({{"image", "letter_agree.png"}}, 10s)) << both();
    // Ada now holds the photo among her received files, byte for byte.
    const auto sentBack = *received(appB->home(), photoNames[0]);
    ASSERT_TRUE(waitUntil(
        [&] {
            auto back = received(appA->home(), photoNames[0]);
            std::error_code error;
            return back && std::filesystem::file_size(*back, error) ==
                               std::filesystem::file_size(sentBack, error);
        },
        60s))
        << both() << appA->log();
    EXPECT_EQ(sha256(*received(appA->home(), photoNames[0])), sha256(sentBack));
    EXPECT_TRUE(waitUntil(
        [&] {
            return finishedConversation(*appA, names) && thumbnailsShown(*appA) &&
                   thumbnailsShown(*appB);
        },
        20s))
        << both();
    step("sent-back");
}

// Whether the engine lists the peer id as nearby now.
bool listsNearby(App& app, const std::string& peerId) {
    const json nearby = app.tree().value("nearby", json::array());
    return std::find(nearby.begin(), nearby.end(), peerId) != nearby.end();
}

// The person opens the photo picker from Bo's row and chooses; meanwhile
// Bo quits (its goodbye takes it off Ada's list) and another device, of
// another peer id, starts at Bo's address; then the person taps send. The
// send goes to no one: the newcomer is offered nothing, and Ada's
// conversation with Bo shows each file failed.
TEST_F(PhotoRoad, ASendFromAPickerLeftOpenWhileItsDeviceLeftGoesToNoOne) {
    ASSERT_TRUE(appA->call({{"cmd", "swipe"}, {"x1", 280}, {"y1", 300}, {"x2", 60}, {"y2", 300}})
                    .value("ok", false));
    ASSERT_TRUE(appA->tap({{"text", "Bo"}}, 30s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appA->top() == "SelectPhotoToSendController2"; }, 10s))
        << both();
    const std::vector<std::string> files = {"photo-1.jpg", "photo-2.jpg", "clip.mp4"};
    for (const auto& file : files) {
        ASSERT_TRUE(appA->tap({{"file", file}}, 30s)) << file << both();
        ASSERT_TRUE(
            waitUntil([&] { return appA->shows({{"file", file}, {"chosen", true}}); }, 5s))
            << file << both();
    }

    // Bo quits as its window is closed, saying goodbye.
    const std::string bo = DeviceLan::peerId(2);
    ASSERT_TRUE(listsNearby(*appA, bo));
    ASSERT_EQ(::kill(appB->pid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return processEnded(appB->pid()); }, 60s)) << appB->log();
    ASSERT_TRUE(waitUntil([&] { return !listsNearby(*appA, bo); }, 20s)) << both();
    ASSERT_TRUE(lan.newcomerAt(2));
    DeviceAgent newcomer(*lan.host(2), "Newcomer", json::object(), {"--accept"});
    ASSERT_TRUE(newcomer.ok());
    ASSERT_TRUE(waitUntil([&] { return listsNearby(*appA, DeviceLan::newcomerPeerId(2)); }, 30s))
        << both();

    ASSERT_TRUE(appA->tap({{"title", "3      "}}, 10s)) << both();
    ASSERT_TRUE(
        waitUntil([&] { return appA->top() == "TransferDevInteractionViewController"; }, 30s))
        << both() << appA->log();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto t = appA->texts();
            return std::count_if(t.begin(), t.end(), [](const std::string& text) {
                       return text.starts_with("发送失败");
                   }) == 3;
        },
        20s))
        << both() << appA->log();
    EXPECT_TRUE(appA->text("Bo")) << "the conversation is Bo's" << both();
    // All the newcomer said so far is read: no offer among it.
    ASSERT_TRUE(newcomer.command("peer"));
    EXPECT_TRUE(newcomer.linesOf("offer").empty());
    EXPECT_TRUE(receivedFiles(newcomer.home()).empty());
}

// Whether a "#rrggbb" picture colour is plainly red.
bool reddish(const std::string& colour) {
    if (colour.size() != 7 || colour[0] != '#') {
        return false;
    }
    const int r = std::stoi(colour.substr(1, 2), nullptr, 16);
    const int g = std::stoi(colour.substr(3, 2), nullptr, 16);
    const int b = std::stoi(colour.substr(5, 2), nullptr, 16);
    return r > g + 60 && r > b + 60;
}

// Whether the tree shows the text and a red picture (a peer's avatar: Bo
// has none of his own), and no longer the old name.
bool showsRenamed(const json& tree, const std::string& name, const std::string& old) {
    bool text = false;
    bool picture = false;
    for (const auto& v : tree["views"]) {
        if (!v.value("visible", false)) {
            continue;
        }
        if (v.value("text", "") == old) {
            return false;
        }
        text = text || v.value("text", "") == name;
        picture = picture || reddish(v.value("picture", ""));
    }
    return text && picture;
}

// Ada takes a red photo for her avatar and the name "Adele" on her business
// card; Bo's device list page and device grid, both open before, show the
// new name and picture at their next look at the engine's list.
struct BusinessCardRoad : TwoApps {
    void prepareA() override {
        const auto folder = dir / "Ada" / "pictures" / "Portraits";
        std::filesystem::create_directories(folder);
        QImage photo(800, 600, QImage::Format_RGB32);
        photo.fill(QColor(200, 40, 40));
        ASSERT_TRUE(photo.save(QString::fromStdString((folder / "face.jpg").string()), "JPG"));
    }
    // The grid looks at the engine's list every second instead of every
    // minute.
    json moreSettings() const override { return {{"devicePages", {{"gridRefreshMs", 1000}}}}; }
    // Nothing on screen moves.
    bool still(App& app) {
        return app.waitFor(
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
};

TEST_F(BusinessCardRoad, ANewNameAndAvatarShowOnThePeersDevicePages) {
    // Both devices list each other: each opens the device list page through
    // the control channel (it searches once as it appears); Ada opens hers
    // again, as a person searches again, while the two have not met, and
    // leaves it by its menu button.
    ASSERT_TRUE(appB->call({{"cmd", "open"}, {"page", "device-list"}}).value("ok", false));
    bool met = false;
    for (int attempt = 0; attempt < 4 && !met; ++attempt) {
        ASSERT_TRUE(appA->call({{"cmd", "open"}, {"page", "device-list"}}).value("ok", false));
        met = waitUntil([&] { return appA->text("Bo") && appB->text("Ada"); }, 15s);
        ASSERT_TRUE(appA->tap({{"background", "main_menu_normal"}}, 10s)) << both();
        ASSERT_TRUE(waitUntil([&] { return appA->top() == "KSViewController"; }, 10s)) << both();
    }
    ASSERT_TRUE(met) << both() << appB->log();
    // Bo's grid over his list lists Ada as she is.
    ASSERT_TRUE(appB->call({{"cmd", "open"}, {"page", "device-grid"}}).value("ok", false));
    ASSERT_TRUE(waitUntil([&] { return appB->top() == "DeviceTransferPageViewController"; }, 10s))
        << both();
    ASSERT_TRUE(waitUntil([&] { return appB->text("Ada").has_value(); }, 30s)) << both();
    EXPECT_FALSE(appB->find([](const json& v) { return reddish(v.value("picture", "")); }))
        << "Ada has no avatar yet" << both();

    // Ada's side menu, then her card (the menu's first row, her name).
    std::optional<json> row;
    for (int attempt = 0; attempt < 3 && !row; ++attempt) {
        ASSERT_TRUE(still(*appA)) << both();
        ASSERT_TRUE(appA->call({{"cmd", "tap"}, {"x", 31}, {"y", 42}}).value("ok", false));
        appA->waitFor(
            [&](const json& t) {
                for (const auto& v : t["views"]) {
                    if (v.value("text", "") == "Ada" && v.value("visible", false) &&
                        !v.value("moving", false) && v.value("x", -1.0) >= 0 &&
                        v.value("class", "") != "N3kit9TextFieldE") {
                        row = v;
                        return true;
                    }
                }
                return false;
            },
            5s);
    }
    ASSERT_TRUE(row) << both();
    ASSERT_TRUE(appA->tapView(*row));
    ASSERT_TRUE(still(*appA)) << both();
    ASSERT_TRUE(appA->shows({{"placeholder", ""}, {"text", "Ada"}})) << both();

    // The avatar: the chooser, the red photo, the editor's save.
    ASSERT_TRUE(appA->tap({{"tag", 671}}, 10s)) << both();
    ASSERT_TRUE(
        waitUntil([&] { return appA->top() == "LocalPhotoListSelectedViewController"; }, 10s))
        << both();
    ASSERT_TRUE(appA->tap({{"file", "face.jpg"}}, 30s)) << both() << appA->log();
    ASSERT_TRUE(waitUntil([&] { return appA->top() == "KsMoveAndMergePicViewController"; }, 30s))
        << both() << appA->log();
    ASSERT_TRUE(still(*appA)) << both();
    ASSERT_TRUE(appA->tap({{"background", "save_normal.png"}}, 10s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appA->top() == "KSViewController"; }, 10s)) << both();
    ASSERT_TRUE(still(*appA)) << both();
    // The card shows the avatar at once.
    EXPECT_TRUE(appA->find([](const json& v) {
        return v.value("tag", 0) == 671 && reddish(v.value("picture", ""));
    })) << both();

    // The name, and the save that tells the devices nearby.
    ASSERT_TRUE(appA->call({{"cmd", "type"},
                            {"match", {{"placeholder", ""}, {"text", "Ada"}}},
                            {"text", "Adele"},
                            {"clear", true},
                            {"return", true}})
                    .value("ok", false))
        << both();
    ASSERT_TRUE(appA->shows({{"placeholder", ""}, {"text", "Adele"}})) << both();
    ASSERT_TRUE(still(*appA)) << both();
    ASSERT_TRUE(appA->tap({{"background", "save_normal.png"}}, 10s)) << both();

    // Bo's grid, still open, shows Adele and her picture; back on the
    // device list page, so does its row.
    EXPECT_TRUE(appB->waitFor([](const json& t) { return showsRenamed(t, "Adele", "Ada"); }, 30s))
        << both() << appB->log();
    EXPECT_TRUE(appB->screenshot(dir / "grid.png"));
    ASSERT_TRUE(appB->tap({{"background", "bt_normal_back"}}, 10s)) << both();
    ASSERT_TRUE(waitUntil([&] { return appB->top() == "TransferSendDevListViewController"; }, 10s))
        << both();
    EXPECT_TRUE(appB->waitFor([](const json& t) { return showsRenamed(t, "Adele", "Ada"); }, 30s))
        << both() << appB->log();
    EXPECT_TRUE(appB->screenshot(dir / "list.png"));
}

// One application alone on its link, its network up (its own address
// answers the reachability probe), the device list page's tick 50 ms.
struct LoneApp : ::testing::Test {
    void SetUp() override {
        if (!NetNamespace::available()) {
            GTEST_SKIP() << "network namespaces cannot be made here";
        }
        ASSERT_TRUE(lan.ok());
        const NetNamespace* host = lan.addHost(1);
        ASSERT_TRUE(host);
        ASSERT_TRUE(host->exec("ip route add default dev eth0"));
        app = std::make_unique<App>(*host, "Ada", 1, dir, std::string(),
                                    json{{"devicePages", {{"searchTickMs", 50}}}});
        ASSERT_TRUE(app->ok()) << app->log();
        app->waitFor([](const json& t) { return t.value("network", 0) != 0; }, 30s);
        app->dismissAlerts();
    }
    void TearDown() override {
        if (HasFailure() && app) {
            app->printLogTail("Ada");
        }
        app.reset();
    }
    bool open(const std::string& page, const std::string& screen) {
        return app->call({{"cmd", "open"}, {"page", page}}).value("ok", false) &&
               waitUntil([&] { return app->top() == screen; }, 10s);
    }
    DeviceLan lan;
    TempDir dir;
    std::unique_ptr<App> app;
};

// The device list page, opened through the control channel, finds nobody,
// and after its 40 ticks the no-device panel covers it; "重试" takes the
// panel away and the ticks run again until it comes back.
TEST_F(LoneApp, TheDeviceListPageShowsTheNoDevicePanelAfterItsTicks) {
    ASSERT_TRUE(open("device-list", "TransferSendDevListViewController")) << app->screen();
    // The page itself: this device, and no other.
    EXPECT_TRUE(app->text("我的设备")) << app->screen();
    EXPECT_TRUE(app->text("Ada")) << app->screen();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitUntil([&] { return app->text("找不到可连接设备").has_value(); }, 30s))
            << round << app->screen();
        EXPECT_EQ(app->top(), "TransferSendDevListViewController");
        EXPECT_TRUE(app->shows({{"title", "开启蓝牙传输"}})) << app->screen();
        EXPECT_TRUE(app->screenshot(dir / ("no-device-" + std::to_string(round) + ".png")));
        ASSERT_TRUE(app->tap({{"title", "重试"}}, 10s)) << app->screen();
        ASSERT_TRUE(waitUntil([&] { return !app->text("找不到可连接设备"); }, 10s))
            << round << app->screen();
    }
}

// The three-tab transfer page, opened through the control channel: the
// close bar of its inbox tab and of its history tab each lead back to the
// home page.
TEST_F(LoneApp, TheTransferPagesInboxAndHistoryCloseThePage) {
    const std::pair<const char*, json> tabs[] = {
        {"tr2_fold_normal.png", {{"background", "local_close_normal"}}},
        {"tr2_talk_normal.png", {{"image", "local_close_normal.png"}}},
    };
    for (const auto& [tab, close] : tabs) {
        ASSERT_TRUE(open("transfer-tabs", "TransferController")) << tab << app->screen();
        ASSERT_TRUE(app->tap({{"background", tab}}, 10s)) << tab << app->screen();
        ASSERT_TRUE(app->tap(close, 10s)) << tab << app->screen();
        EXPECT_TRUE(waitUntil([&] { return app->top() == "KSViewController"; }, 10s))
            << tab << app->screen();
    }
}

}  // namespace
