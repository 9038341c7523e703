// The cloud drive's road through two applications: Ada's and Bo's devices
// and the stand-in cloud service are three network namespaces on one
// private link. Ada signs in on screen, makes a folder on the drive page,
// uploads two photos of her album into it from the upload page (the upload
// status bar shows while they go, the upload list shows them done, and the
// service holds their very bytes), opens one in the photo viewer, downloads
// a file of the drive into her cache, sends a cloud file to Bo nearby
// through the send-to-device list, and deletes the folder. Driven only
// through the test control channel; KESTROVA_ROAD_SCREENS=DIR keeps a
// screenshot of each step there (drive-*.png).
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "support/DeviceLan.h"
#include "support/TempDir.h"

using namespace appdriver;
using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace driveroad {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "20465";
constexpr const char* kName = "drive@example.org";
constexpr const char* kPassword = "Drive-pass-1";
constexpr const char* kNick = "Driver";
constexpr const char* kFolder = "海边相册";
// The drive's file that is downloaded and then sent to Bo.
constexpr const char* kRoadBook = "路书.txt";
constexpr int kPhotoWidth = 800;
constexpr int kPhotoHeight = 600;
// The hosts of the link: the two devices and the cloud.
constexpr int kAda = 1;
constexpr int kBo = 2;
constexpr int kCloud = 3;
// The held upload bodies' name at the service.
constexpr const char* kUploadHold = "drive-road-uploads";

// A photo as a camera writes it: a gradient under grain, so that its JPEG
// is some hundred kilobytes.
void writePhoto(const fs::path& file, int n) {
    std::mt19937 random(static_cast<unsigned>(n));
    QImage photo(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    for (int y = 0; y < kPhotoHeight; ++y) {
        for (int x = 0; x < kPhotoWidth; ++x) {
            const int grain = static_cast<int>(random() % 40);
            photo.setPixel(x, y,
                           qRgb(x * 210 / kPhotoWidth + grain, y * 210 / kPhotoHeight + grain,
                                80 * n + grain));
        }
    }
    fs::create_directories(file.parent_path());
    photo.save(QString::fromStdString(file.string()), "JPG", 90);
}

// Some hundred kilobytes of a travel plan.
std::string roadBook() {
    std::string text;
    for (int day = 1; day <= 4000; ++day) {
        text += "第" + std::to_string(day) + "天: 沿海岸线向南, 在第" + std::to_string(day % 17) +
                "个渔村过夜.\n";
    }
    return text;
}

struct DriveRoad : ::testing::Test {
    void SetUp() override {
        if (auto why = whyNoApplications()) {
            GTEST_SKIP() << *why;
        }
        ASSERT_TRUE(lan.ok());
        const NetNamespace* ada = lan.addHost(kAda);
        const NetNamespace* bo = lan.addHost(kBo);
        const NetNamespace* cloudHost = lan.addHost(kCloud);
        ASSERT_TRUE(ada && bo && cloudHost);
        // A default route over the link: the network checks count it as
        // Wi-Fi, which uploads want.
        ASSERT_TRUE(ada->exec("ip route add default dev eth0"));
        ASSERT_TRUE(bo->exec("ip route add default dev eth0"));
        cloud = std::make_unique<NamespacedCloud>(*cloudHost, dir / "cloud");
        ASSERT_NE(cloud->port(), 0) << cloud->log();
        cloud->request(
            "/_account/add",
            json{{"name", kName}, {"password", kPassword}, {"userid", kUser}, {"nick", kNick}});
        cloud->request("/_drive/put", json{{"userid", kUser},
                                           {"path", std::string("/") + kRoadBook},
                                           {"content", roadBook()}});
        cloud->request("/_drive/put", json{{"userid", kUser},
                                           {"path", "/readme.txt"},
                                           {"content", "Kestrova drive road\n"}});
        // Files, thumbnails and share links are handed out at the address
        // both devices reach the service on.
        cloud->request("/_control/files", json{{"origin", cloudBase("")}});
        // Ada's album: two photos of a trip.
        for (int n : {1, 2}) {
            writePhoto(pictures() / "Trip" / photoName(n), n);
        }
        // No desktop application is known to either side: a downloaded
        // text meets the "no application" notice.
        fs::create_directories(dir / "no-desktop");
        adaApp = std::make_unique<AppDriver>(*ada, dir / "Ada");
        boApp = std::make_unique<AppDriver>(*bo, dir / "Bo");
        adaApp->start("Ada", settings(pictures()),
                      "XDG_PICTURES_DIR=" + pictures().string() +
                          " XDG_DATA_DIRS=" + (dir / "no-desktop").string());
        ASSERT_TRUE(adaApp->ok()) << adaApp->log();
        // Bo's album is a folder of his own, empty.
        fs::create_directories(dir / "Bo/pictures");
        boApp->start("Bo", settings(dir / "Bo/pictures"),
                     "XDG_PICTURES_DIR=" + (dir / "Bo/pictures").string() +
                         " XDG_DATA_DIRS=" + (dir / "no-desktop").string());
        ASSERT_TRUE(boApp->ok()) << boApp->log();
        // Each network check restarts discovery: both have made theirs
        // before anything is tapped.
        for (AppDriver* app : {adaApp.get(), boApp.get()}) {
            ASSERT_TRUE(app->waitFor([](const json& t) { return t.value("network", 0) == 1; }, 30s))
                << app->screen() << app->log();
            app->dismissAlerts();
        }
    }
    void TearDown() override {
        if (HasFailure()) {
            if (adaApp) {
                adaApp->printLogTail("Ada", 12000);
            }
            if (boApp) {
                boApp->printLogTail("Bo");
            }
        }
        if (cloud) {
            // Nothing is left waiting at the service.
            cloud->request("/_control/release", json{{"hold", kUploadHold}});
        }
        adaApp.reset();
        boApp.reset();
        cloud.reset();
    }

    fs::path pictures() const { return dir / "Ada/pictures"; }
    // Where Ada's upload page keeps its copies of the album's photos (the
    // drive cache below may hold a file of the same name too).
    fs::path photoCache() const {
        return adaApp->home() / "home/Documents/Kestrova/Cache/Rerave/Alumb";
    }
    // Where Ada's application keeps what it fetched of the member's drive,
    // by cloud path.
    fs::path driveCache() const {
        return adaApp->home() / "home/Documents/Kestrova/Cache/Home" / kUser;
    }
    static std::string photoName(int n) { return "photo-" + std::to_string(n) + ".jpg"; }
    std::string cloudBase(const std::string& role) const {
        return cloud->baseAt(DeviceLan::address(kCloud), role);
    }
    // A device's settings, its photo library the folder given.
    json settings(const fs::path& library) const {
        return {{"identity", {{"wifiInterface", DeviceLan::kInterface}}},
                {"discovery", {{"multicastInterface", DeviceLan::kInterface}}},
                {"ui",
                 {{"reachabilityProbeHost", DeviceLan::address(kCloud)},
                  {"checkNetworkDelayMs", 100},
                  {"evaluateDelayMs", 100}}},
                {"photos", {{"libraryFolder", library.string()}}},
                {"upload", {{"progressTickMs", 200}}},
                {"cloud", cloud->settingsAt(DeviceLan::address(kCloud))},
                // The whole log: the service's texts too, which the road
                // reads for the password.
                {"log", {{"target", "stderr"}, {"trace", true}}}};
    }

    // --- the screens -------------------------------------------------------

    std::string both() { return "\nAda shows " + adaApp->screen() + "\nBo shows " + boApp->screen(); }
    void shot(AppDriver& app, const std::string& name) {
        char number[12];  // room for any int
        std::snprintf(number, sizeof number, "%02d", ++mStep);
        EXPECT_TRUE(app.screenshot(roadPictures(dir.path()) /
                                   ("drive-" + std::string(number) + "-" + name + ".png")));
    }
    void shot(const std::string& name) { shot(*adaApp, name); }
    // Until the drive page lists every name, and stands still. A page that
    // does not list them yet is given a while (a listing may be on its way),
    // then pulled down and let go, as a person reloads it.
    bool driveLists(const std::vector<std::string>& names, bool pullAtOnce = false) {
        auto listed = [&] {
            return std::all_of(names.begin(), names.end(),
                               [&](const std::string& n) { return adaApp->text(n).has_value(); });
        };
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (waitUntil(listed, pullAtOnce && attempt == 0 ? 0s : 10s)) {
                return adaApp->still(10s);
            }
            adaApp->still(10s);
            adaApp->call({{"cmd", "swipe"}, {"x1", 160}, {"y1", 160}, {"x2", 160}, {"y2", 420}});
        }
        return false;
    }
    // Ada taps the view where a finger reaches it: the pages behind the one
    // on top are listed too, and may show the same name (the home page's
    // timeline lists the uploaded photos, its device panel Bo).
    bool press(const json& match) { return adaApp->reachAny(match, 10s); }
    // A row of the drive page; it acts once its highlight has passed.
    bool tapRow(const std::string& name) { return press({{"text", name}}); }
    // The count a button of the page's selection modes shows beside its
    // icon (the send button pads it with five blanks, delete with six).
    static std::string counted(int n, int blanks) {
        return std::to_string(n) + std::string(static_cast<std::size_t>(blanks), ' ');
    }

    // --- what the service holds ------------------------------------------

    json driveTree() const {
        json tree = cloud->get(std::string("/_drive/tree?userid=") + kUser);
        return tree.is_object() ? tree : json::object();
    }
    // The files of the folder, by cloud path, that have their bytes kept.
    std::map<std::string, json> keptFilesIn(const std::string& folder) const {
        std::map<std::string, json> out;
        const std::string prefix = "/" + folder + "/";
        const json tree = driveTree();
        for (const auto& [path, node] : tree.items()) {
            if (path.rfind(prefix, 0) == 0 && node.value("type", 0) == 1 &&
                !node.value("blob", "").empty()) {
                out[path] = node;
            }
        }
        return out;
    }
    // Where the service keeps a file's bytes.
    fs::path blobOf(const json& node) const {
        return dir / "cloud/state/blobs" / node.value("blob", "");
    }

    DeviceLan lan;
    TempDir dir;
    std::unique_ptr<NamespacedCloud> cloud;
    std::unique_ptr<AppDriver> adaApp;
    std::unique_ptr<AppDriver> boApp;
    int mStep = 0;
};

TEST_F(DriveRoad, FolderUploadsViewerDownloadSendToANearbyDeviceAndDelete) {
    AppDriver& ada = *adaApp;
    AppDriver& bo = *boApp;

    // Signed in on screen, the side menu's drive page lists the root.
    ASSERT_TRUE(ada.signIn(kName, kPassword)) << ada.screen();
    ASSERT_TRUE(ada.openMenuPage("网盘")) << ada.screen();
    ASSERT_TRUE(driveLists({kRoadBook, "readme.txt"})) << ada.screen();
    shot("drive");

    // The new-folder page, from the bottom bar: the name typed and saved,
    // the service has the folder and the page lists it.
    ASSERT_TRUE(press({{"background", "btn_mkdir.png"}})) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("NetBoxMakeDirViewController", 10s)) << ada.screen();
    ASSERT_TRUE(ada.still(10s));
    ASSERT_TRUE(ada.call({{"cmd", "type"},
                          {"match", {{"class", "N3kit9TextFieldE"}}},
                          {"text", kFolder},
                          {"clear", true}})
                    .value("ok", false))
        << ada.screen();
    shot("new-folder");
    ASSERT_TRUE(press({{"background", "save_normal.png"}})) << ada.screen();
    ASSERT_TRUE(waitUntil(
        [&] {
            const json tree = driveTree();
            return tree.contains(std::string("/") + kFolder) &&
                   tree[std::string("/") + kFolder].value("type", 0) == 2;
        },
        20s))
        << driveTree().dump();
    ASSERT_TRUE(ada.waitForTop("KSViewController", 10s)) << ada.screen();
    ASSERT_TRUE(driveLists({kFolder, kRoadBook})) << ada.screen();
    shot("folder-made");

    // Into the folder, empty as yet.
    ASSERT_TRUE(tapRow(kFolder)) << ada.screen();
    ASSERT_TRUE(ada.settled("文件列表为空", 20s)) << ada.screen();

    // The upload page lists the album's photos; two are chosen and sent
    // up. The service holds their bodies until the status bar has been
    // seen: an upload this small could be over before a look at the
    // screen.
    cloud->request("/_control/fault",
                   json{{"match", "/upload"}, {"times", 2}, {"hold", kUploadHold}});
    ASSERT_TRUE(press({{"background", "btn_upload.png"}})) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("NetBoxUploadViewController", 10s)) << ada.screen();
    ASSERT_TRUE(ada.waitFor(
        [&](const json&) {
            return ada.shows({{"file", photoName(1)}}) && ada.shows({{"file", photoName(2)}});
        },
        30s))
        << ada.screen() << ada.log();
    ASSERT_TRUE(ada.still(10s));
    shot("upload-page");
    for (int n : {1, 2}) {
        ASSERT_TRUE(press({{"file", photoName(n)}})) << ada.screen();
        ASSERT_TRUE(ada.waitFor(
            [&](const json&) { return ada.shows({{"file", photoName(n)}, {"chosen", true}}); },
            5s))
            << photoName(n) << ada.screen();
    }
    shot("photos-chosen");
    ASSERT_TRUE(press({{"title", "上传(2)"}})) << ada.screen();
    ASSERT_TRUE(ada.waitFor([&](const json&) { return ada.text(" 传输中请勿退出").has_value(); },
                            30s))
        << ada.screen() << ada.log();
    shot("upload-status-bar");
    cloud->request("/_control/release", json{{"hold", kUploadHold}});

    // Both photos reach the folder: the service keeps the very bytes of
    // the copies the page made in Ada's photo cache, each still the whole
    // picture.
    std::map<std::string, json> uploaded;
    ASSERT_TRUE(waitUntil(
        [&] {
            uploaded = keptFilesIn(kFolder);
            return uploaded.size() == 2;
        },
        60s))
        << driveTree().dump() << ada.log();
    std::vector<std::string> uploadedNames;
    for (const auto& [path, node] : uploaded) {
        SCOPED_TRACE(path);
        const std::string name = path.substr(path.rfind('/') + 1);
        uploadedNames.push_back(name);
        const auto copy = findBelow(photoCache(), name);
        ASSERT_TRUE(copy) << "no copy of " << name << " in Ada's photo cache";
        EXPECT_EQ(readAll(blobOf(node)), readAll(*copy)) << "the service holds other bytes";
        EXPECT_EQ(sha256(blobOf(node)), node.value("blob", ""));
        EXPECT_EQ(node.value("size", std::uintmax_t{0}), fs::file_size(*copy));
        QImage picture(QString::fromStdString(blobOf(node).string()));
        EXPECT_EQ(picture.size(), QSize(kPhotoWidth, kPhotoHeight));
    }
    ASSERT_NE(sha256(blobOf(uploaded.begin()->second)), sha256(blobOf(uploaded.rbegin()->second)))
        << "one photo went up twice";

    // The queue done, the status bar has gone from over the system bar.
    EXPECT_TRUE(ada.waitFor([&](const json&) { return !ada.text(" 传输中请勿退出"); }, 20s))
        << ada.screen();

    // The upload page left; the upload list shows both done.
    ASSERT_TRUE(press({{"image", "button_exit_normal.png"}})) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("KSViewController", 10s)) << ada.screen();
    ASSERT_TRUE(press({{"background", "btn_uploadlist.png"}})) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("UploadTaskView", 10s)) << ada.screen();
    ASSERT_TRUE(ada.waitFor(
        [&](const json&) {
            const auto shown = ada.texts();
            return std::count(shown.begin(), shown.end(), "上传成功") == 2 &&
                   std::all_of(uploadedNames.begin(), uploadedNames.end(),
                               [&](const std::string& n) { return ada.text(n).has_value(); });
        },
        30s))
        << ada.screen();
    // Each row comes to show its photo's thumbnail, made from the copy.
    ASSERT_TRUE(ada.waitFor(
        [](const json& t) {
            int thumbnails = 0;
            for (const auto& v : t["views"]) {
                thumbnails += v.value("visible", false) && v.contains("picture") &&
                              v.value("w", 0.0) == 80 && v.value("h", 0.0) == 60;
            }
            return thumbnails == 2;
        },
        20s))
        << ada.screen();
    ASSERT_TRUE(ada.still(10s));
    shot("upload-list-done");
    ASSERT_TRUE(press({{"background", "setting_back_normal.png"}})) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("KSViewController", 10s)) << ada.screen();

    // The folder, pulled down, lists both; one opens in the photo viewer,
    // which fetches it whole into Ada's cache.
    ASSERT_TRUE(driveLists(uploadedNames, /*pullAtOnce=*/true)) << ada.screen();
    shot("folder-with-photos");
    ASSERT_TRUE(tapRow(uploadedNames[0])) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("PhotoConsumer", 10s)) << ada.screen();
    ASSERT_TRUE(ada.settled("1/2", 30s)) << ada.screen() << ada.log();
    const fs::path viewed = driveCache() / kFolder / uploadedNames[0];
    EXPECT_TRUE(waitUntil(
        [&] {
            return readAll(viewed) ==
                   readAll(blobOf(uploaded.at("/" + std::string(kFolder) + "/" + uploadedNames[0])));
        },
        20s))
        << viewed << " is not the photo the service holds";
    shot("photo-viewer");
    ASSERT_TRUE(press({{"image", "setting_back_normal.png"}})) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("KSViewController", 10s)) << ada.screen();

    // Back at the root, the road book downloads into the cache; no
    // application here opens a text.
    ASSERT_TRUE(tapRow("返回上一层")) << ada.screen();
    ASSERT_TRUE(driveLists({kFolder, kRoadBook})) << ada.screen();
    const json book = driveTree()[std::string("/") + kRoadBook];
    ASSERT_TRUE(tapRow(kRoadBook)) << ada.screen();
    ASSERT_TRUE(ada.waitFor(
        [&](const json&) { return ada.text("没有程序可以打开此文件").has_value(); }, 30s))
        << ada.screen() << ada.log();
    shot("downloaded");
    const fs::path downloaded = driveCache() / kRoadBook;
    ASSERT_TRUE(fs::is_regular_file(downloaded)) << "no download at " << downloaded;
    EXPECT_EQ(sha256(downloaded), book.value("blob", ""));
    EXPECT_EQ(sha256(downloaded), sha256(blobOf(book)));
    ASSERT_TRUE(ada.answer("没有程序可以打开此文件", "确定")) << ada.screen();

    // The send mode: the road book chosen, the send-to-device list lists
    // Bo nearby; Bo, asked, accepts, and fetches the file from its link.
    ASSERT_TRUE(press({{"background", "transfer_normal.png"}})) << ada.screen();
    ASSERT_TRUE(ada.still(10s));
    ASSERT_TRUE(tapRow(kRoadBook)) << ada.screen();
    ASSERT_TRUE(ada.waitFor([&](const json&) { return ada.shows({{"title", counted(1, 5)}}); }, 10s))
        << ada.screen();
    shot("send-mode");
    ASSERT_TRUE(press({{"title", counted(1, 5)}})) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("TransferSendListDevViewPlugController", 10s)) << ada.screen();
    ASSERT_TRUE(ada.waitFor([&](const json&) { return ada.text("Bo").has_value(); }, 30s))
        << both();
    ASSERT_TRUE(ada.still(10s));
    shot("send-list");
    ASSERT_TRUE(press({{"text", "Bo"}})) << both();
    ASSERT_TRUE(ada.waitForTop("TransferDevInteractionViewController", 20s)) << both();
    ASSERT_TRUE(waitUntil([&] { return bo.text("Ada的").has_value(); }, 30s)) << both();
    ASSERT_TRUE(bo.still(10s));
    shot(bo, "offer-on-bo");
    ASSERT_TRUE(bo.tap({{"image", "letter_agree.png"}}, 10s)) << both();
    std::optional<fs::path> got;
    ASSERT_TRUE(waitUntil(
        [&] {
            got = findBelow(bo.home(), kRoadBook);
            std::error_code error;
            return got && fs::file_size(*got, error) == book.value("size", std::uintmax_t{0});
        },
        60s))
        << both() << bo.log();
    EXPECT_EQ(sha256(*got), book.value("blob", ""));
    EXPECT_EQ(sha256(*got), sha256(downloaded));
    ASSERT_TRUE(bo.waitForTop("TransferDevInteractionViewController", 20s)) << both();
    ASSERT_TRUE(bo.settled(kRoadBook, 20s)) << both();
    shot(bo, "received-on-bo");

    // Ada back through the send list (its strip) to the drive page, out of
    // the send mode; the delete mode takes the folder and, once asked, the
    // service no longer has it.
    ASSERT_TRUE(press({{"background", "setting_back_normal"}})) << both();
    ASSERT_TRUE(ada.waitForTop("TransferSendListDevViewPlugController", 10s)) << ada.screen();
    ASSERT_TRUE(press({{"background", "btn_background.png"}})) << ada.screen();
    ASSERT_TRUE(ada.waitForTop("KSViewController", 10s)) << ada.screen();
    ASSERT_TRUE(press({{"background", "button_exit_normal.png"}})) << ada.screen();
    ASSERT_TRUE(press({{"background", "delete_button_normal.png"}})) << ada.screen();
    ASSERT_TRUE(ada.still(10s));
    ASSERT_TRUE(tapRow(kFolder)) << ada.screen();
    ASSERT_TRUE(ada.waitFor([&](const json&) { return ada.shows({{"title", counted(1, 6)}}); }, 10s))
        << ada.screen();
    shot("delete-mode");
    ASSERT_TRUE(press({{"title", counted(1, 6)}})) << ada.screen();
    ASSERT_TRUE(ada.waitFor([&](const json&) { return ada.text("确定要删除这1项吗？").has_value(); },
                            10s))
        << ada.screen();
    shot("delete-asked");
    ASSERT_TRUE(ada.answer("确定要删除这1项吗？", "确定")) << ada.screen();
    ASSERT_TRUE(ada.waitFor([&](const json&) { return ada.text("删除成功").has_value(); }, 20s))
        << ada.screen();
    const json after = driveTree();
    EXPECT_FALSE(after.contains(std::string("/") + kFolder)) << after.dump();
    EXPECT_TRUE(keptFilesIn(kFolder).empty()) << after.dump();
    EXPECT_TRUE(after.contains(std::string("/") + kRoadBook)) << after.dump();
    ASSERT_TRUE(ada.answer("删除成功", "确定")) << ada.screen();
    ASSERT_TRUE(ada.waitFor(
        [&](const json&) { return ada.text(kRoadBook) && !ada.text(kFolder); }, 20s))
        << ada.screen();
    ASSERT_TRUE(ada.still(10s));
    shot("folder-deleted");
    EXPECT_EQ(ada.log().find(kPassword), std::string::npos) << "the password reached the log";
}

}  // namespace
}  // namespace driveroad
