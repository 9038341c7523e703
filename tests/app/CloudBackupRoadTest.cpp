// The album backup road of one application: in a network namespace of its
// own, linked to a third that runs the stand-in cloud service, with its
// photo library a folder of the test's. A person signs in, switches the
// backup on, and the library's photos reach the account's cloud album once
// each; later passes upload only what is new; the cloud album screen shows
// what is there. A pass cut by killing the application loses nothing and
// uploads nothing twice once the application runs again. Driven only
// through the test control channel; KESTROVA_ROAD_SCREENS=DIR keeps a
// screenshot of each step there.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "app/CloudRoadFixture.h"
#include "support/SqliteShell.h"

using namespace appdriver;
using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace backuproad {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "20463";
constexpr const char* kName = "album@example.org";
constexpr const char* kPassword = "Album-pass-1";
constexpr const char* kNick = "Shutterbug";
constexpr const char* kSwitch = "N3kit6SwitchE";
// The account's cloud album folder, as the service names its nodes.
constexpr const char* kAlbum = "/手机相册/";
constexpr const char* kAskAgain = "已经检查更新过相册,是否重新检查更新";
constexpr const char* kNothingToDo = "all photo has backup, no need";
constexpr const char* kCheckLine = "album backup check: ";
// The settings page's switch of the automatic backup.
constexpr int kAlbumSwitchTag = 1;

// A noisy picture as a camera writes it: large enough (some 100 KB) for
// its upload to take a moment.
std::string noisyJpeg(int width, int height, unsigned seed) {
    QImage picture(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.setPixel(x, y, random() | 0xff000000u);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 95);
    return bytes.toStdString();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// One row of the photo-backup table.
struct BackupRow {
    std::string url;
    std::string cid;
    std::string localPath;
};

struct CloudBackupRoad : CloudRoadFixture {
    CloudBackupRoad() : CloudRoadFixture("cloud-backup-") { logTail = 12000; }
    void SetUp() override {
        CloudRoadFixture::SetUp();
        if (!ready()) {
            return;
        }
        addAccount(kName, kPassword, kUser, kNick);
        // Files and thumbnails are handed out at the address the device
        // reaches the service on.
        cloud->request("/_control/files", json{{"origin", cloud->base(1, "")}});
        fs::create_directories(library());
        app = std::make_unique<AppDriver>(net.device(1), dir / "app");
    }

    fs::path library() const { return dir / "library"; }
    // A photo of the library, in the group (folder) given.
    void addPhoto(const std::string& group, const std::string& name, unsigned seed, int width = 160,
                  int height = 120) {
        fs::create_directories(library() / group);
        // Written beside and moved in, as a camera finishes a file.
        fs::path partial = library() / ("." + name + ".part");
        std::ofstream(partial, std::ios::binary) << noisyJpeg(width, height, seed);
        fs::rename(partial, library() / group / name);
    }
    std::size_t libraryPhotos() const {
        std::size_t n = 0;
        for (const auto& entry : fs::recursive_directory_iterator(library())) {
            n += entry.is_regular_file() && entry.path().extension() == ".jpg";
        }
        return n;
    }

    // Starts the application with its library; the backup's start-up and
    // sign-in checks come after checkDelayMs.
    void startApp(int checkDelayMs, std::chrono::milliseconds connectBound = 30s) {
        json settings = deviceSettings(*cloud, 1,
                                       {{"ui", {{"albumCheckDelayMs", checkDelayMs}}},
                                        {"photos", {{"libraryFolder", library().string()}}},
                                        {"upload", {{"progressTickMs", 200}}}});
        app->start("Albums", settings, "XDG_PICTURES_DIR=" + library().string(), connectBound);
        // What became of the program, when its control channel never came.
        ASSERT_TRUE(app->ok()) << app->log() << "\n"
                               << runCommand("ps -eo pid,stat,etime,wchan:24,args | grep " +
                                             quoted("[k]estrova --home " + app->home().string()));
    }

    // --- the screens -------------------------------------------------------

    void openMenuPage(const std::string& page) {
        ASSERT_TRUE(app->openMenuPage(page)) << app->screen();
    }
    bool still() { return app->still(10s); }
    // The label shows and nothing on screen moves any more.
    bool settled(const std::string& text) { return app->settled(text, 20s); }
    // From the signed-out home page, on screen; back on the home page signed in.
    void signIn() { ASSERT_TRUE(app->signIn(kName, kPassword)) << app->screen(); }
    // The settings page's account row asks, and "注销" signs out.
    void signOut() {
        openMenuPage("设置");
        ASSERT_TRUE(settled("传输开关")) << app->screen();
        ASSERT_TRUE(app->tap({{"text", kNick}}, 10s)) << app->screen();
        ASSERT_TRUE(
            app->waitFor([&](const json&) { return app->text("是否注销？").has_value(); }, 10s))
            << app->screen();
        ASSERT_TRUE(app->tap({{"title", "注销"}}, 10s)) << app->screen();
        ASSERT_TRUE(app->waitFor([&](const json&) { return !app->text("是否注销？"); }, 10s));
        openMenuPage("首页");
    }
    // The settings page's backup switch, tapped once it stands still; the
    // state it then shows.
    std::optional<bool> tapAlbumSwitch() {
        if (!app->reach({{"class", kSwitch}, {"tag", kAlbumSwitchTag}}, 10s)) {
            return std::nullopt;
        }
        still();
        auto shown = app->find([](const json& v) {
            return v.value("class", "") == kSwitch && v.value("tag", -1) == kAlbumSwitchTag;
        });
        return shown ? std::optional<bool>(shown->value("on", false)) : std::nullopt;
    }
    // The tiles of the cloud album screen that stand for cloud files.
    std::vector<json> cloudTiles() {
        std::vector<json> tiles;
        for (const auto& v : app->tree().value("views", json::array())) {
            if (v.value("visible", false) && v.value("class", "") == "UIImageAdditionCloud" &&
                v.contains("cid")) {
                tiles.push_back(v);
            }
        }
        return tiles;
    }
    // The cloud album screen pulled down and let go, as a person reloads
    // it, until its tiles are the album's files with their thumbnails.
    bool cloudAlbumShows(const std::map<std::string, json>& files) {
        std::set<std::string> wanted;
        for (const auto& [path, node] : files) {
            wanted.insert(node.value("cid", ""));
        }
        auto shown = [&] {
            std::set<std::string> cids;
            for (const auto& tile : cloudTiles()) {
                if (!tile.value("thumbnail", false)) {
                    return false;
                }
                cids.insert(tile.value("cid", ""));
            }
            return cids == wanted;
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            still();
            app->call({{"cmd", "swipe"}, {"x1", 160}, {"y1", 160}, {"x2", 160}, {"y2", 420}});
            if (waitUntil(shown, 20s)) {
                return true;
            }
        }
        return false;
    }
    // --- what the service and the application keep -------------------------

    // The files of the account's cloud album, by path. An upload the
    // service keeps unsettled (status 3: one cut short) is no file of it.
    std::map<std::string, json> albumFiles() const {
        std::map<std::string, json> out;
        json tree = cloud->get(std::string("/_drive/tree?userid=") + kUser);
        if (!tree.is_object()) {
            return out;
        }
        for (const auto& [path, node] : tree.items()) {
            if (path.rfind(kAlbum, 0) == 0 && node.value("type", 0) == 1 &&
                node.value("status", 0) != 3) {
                out[path] = node;
            }
        }
        return out;
    }
    // Every upload the service was asked for (each commit), and those that
    // finished.
    json uploads() const {
        json list = cloud->get("/_transfer/uploads");
        return list.is_array() ? list : json::array();
    }
    std::size_t finishedUploads() const {
        std::size_t n = 0;
        for (const auto& up : uploads()) {
            n += up.value("finished", false);
        }
        return n;
    }
    // The photo-backup table, read by the sqlite3 shell.
    std::vector<BackupRow> backupRows() const {
        std::vector<BackupRow> rows;
        std::optional<fs::path> db;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(app->home(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                break;
            }
            if (it->path().filename() == "old.db") {
                db = it->path();
            }
        }
        if (!db) {
            return rows;
        }
        std::istringstream lines(
            sqliteShell(*db, "SELECT mUrl, mCID, mLocalPath FROM FileTable ORDER BY ID;"));
        for (std::string line; std::getline(lines, line);) {
            auto first = line.find('|');
            auto second = line.find('|', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                continue;
            }
            rows.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                            line.substr(second + 1)});
        }
        return rows;
    }
    // Every photo of the library has one backup row, and the cloud album
    // holds each row's copy exactly once, under the row's content id and
    // with the copy's very bytes; nothing else is there.
    void expectBackedUpOnce() {
        auto rows = backupRows();
        auto files = albumFiles();
        const std::size_t photos = libraryPhotos();
        EXPECT_EQ(rows.size(), photos);
        EXPECT_EQ(files.size(), photos) << json(files).dump();
        std::set<std::string> urls;
        std::set<std::string> rowCids;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.url);
            urls.insert(row.url);
            rowCids.insert(row.cid);
            ASSERT_FALSE(row.cid.empty());
            ASSERT_TRUE(fs::is_regular_file(row.localPath)) << row.localPath;
            std::vector<json> holding;
            for (const auto& [path, node] : files) {
                if (node.value("cid", "") == row.cid) {
                    holding.push_back(node);
                }
            }
            ASSERT_EQ(holding.size(), 1u) << json(files).dump();
            EXPECT_EQ(holding[0].value("blob", ""), sha256(row.localPath));
            EXPECT_EQ(holding[0].value("size", 0), fs::file_size(row.localPath));
        }
        EXPECT_EQ(urls.size(), rows.size()) << "a photo has two rows";
        EXPECT_EQ(rowCids.size(), rows.size()) << "two photos share a content id";
        // Each photo of the library is one of the rows' URLs.
        for (const auto& entry : fs::recursive_directory_iterator(library())) {
            if (entry.is_regular_file() && entry.path().extension() == ".jpg") {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(std::any_of(
                    rows.begin(), rows.end(),
                    [&](const BackupRow& r) { return r.url.find(name) != std::string::npos; }))
                    << name << " has no backup row";
            }
        }
    }
    // Until the album holds every photo of the library and no upload is
    // under way at the service.
    bool albumComplete(std::chrono::milliseconds bound) {
        return waitUntil(
            [&] {
                return albumFiles().size() == libraryPhotos() &&
                       backupRows().size() == libraryPhotos();
            },
            bound);
    }
};

TEST_F(CloudBackupRoad, SwitchedOnTheLibraryReachesTheCloudAlbumOnceAndNewPhotosFollow) {
    // Two album groups, four photos.
    addPhoto("Camera", "IMG_0001.jpg", 1);
    addPhoto("Camera", "IMG_0002.jpg", 2);
    addPhoto("Camera", "IMG_0003.jpg", 3);
    addPhoto("Trips", "coast.jpg", 4);
    ASSERT_NO_FATAL_FAILURE(startApp(1500));
    ASSERT_TRUE(app->waitFor([](const json& t) { return t.value("network", 0) == 1; }, 30s))
        << "the application never saw its Wi-Fi";
    ASSERT_NO_FATAL_FAILURE(signIn());
    shot("1-signed-in");
    // The start-up check and the one after the sign-in have passed by with
    // the backup off: nothing went up.
    ASSERT_TRUE(waitUntil([&] { return count(app->log(), kCheckLine) >= 2; }, 30s));
    EXPECT_EQ(count(app->log(), "album backup check: switch off, signed in"), 1u);
    EXPECT_TRUE(uploads().empty());

    // The cloud album page, with the backup off, asks to switch it on.
    ASSERT_NO_FATAL_FAILURE(openMenuPage("云相册"));
    ASSERT_TRUE(app->waitFor(
        [&](const json&) { return app->text("是否开启相册自动同步").has_value(); }, 20s))
        << app->screen();
    shot("2-switch-on-asked");
    ASSERT_TRUE(app->tap({{"title", "开启"}}, 10s)) << app->screen();

    // The first pass: every photo reaches the cloud album with its content
    // id, once.
    ASSERT_TRUE(albumComplete(120s)) << json(albumFiles()).dump() << app->screen();
    ASSERT_TRUE(waitUntil([&] { return finishedUploads() == 4; }, 60s)) << uploads().dump();
    expectBackedUpOnce();
    EXPECT_EQ(uploads().size(), 4u) << uploads().dump();
    // The page shows them once pulled down.
    ASSERT_TRUE(cloudAlbumShows(albumFiles())) << app->screen();
    shot("3-cloud-album");

    // Signed out and in again: the check after the sign-in asks before a
    // second pass, and that pass uploads nothing.
    ASSERT_NO_FATAL_FAILURE(signOut());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text(kAskAgain).has_value(); }, 30s))
        << app->screen();
    shot("4-asked-again");
    ASSERT_TRUE(app->tap({{"title", "确定"}}, 10s)) << app->screen();
    ASSERT_TRUE(waitUntil([&] { return count(app->log(), kNothingToDo) == 1; }, 60s))
        << app->screen();
    EXPECT_EQ(uploads().size(), 4u) << uploads().dump();
    expectBackedUpOnce();

    // A photo taken meanwhile; the settings page's switch, off and on,
    // asks again, and the next pass uploads that photo alone.
    addPhoto("Camera", "IMG_0004.jpg", 5);
    ASSERT_NO_FATAL_FAILURE(openMenuPage("设置"));
    ASSERT_TRUE(settled("相册自动上传")) << app->screen();
    EXPECT_EQ(tapAlbumSwitch(), std::optional<bool>(false)) << app->screen();
    EXPECT_EQ(tapAlbumSwitch(), std::optional<bool>(true)) << app->screen();
    ASSERT_TRUE(app->waitFor([&](const json&) { return app->text(kAskAgain).has_value(); }, 20s))
        << app->screen();
    shot("5-switched-on-again");
    ASSERT_TRUE(app->tap({{"title", "确定"}}, 10s)) << app->screen();
    ASSERT_TRUE(albumComplete(120s)) << json(albumFiles()).dump() << app->screen();
    ASSERT_TRUE(waitUntil([&] { return finishedUploads() == 5; }, 60s)) << uploads().dump();
    EXPECT_EQ(uploads().size(), 5u) << uploads().dump();
    expectBackedUpOnce();

    // The cloud album screen shows all five.
    ASSERT_NO_FATAL_FAILURE(openMenuPage("云相册"));
    ASSERT_TRUE(cloudAlbumShows(albumFiles())) << app->screen();
    shot("6-cloud-album-five");
    EXPECT_EQ(app->log().find(kPassword), std::string::npos) << "the password reached the log";
}

TEST_F(CloudBackupRoad, APassKilledMidwayLosesNoPhotoAndUploadsNoneTwiceAfterTheRestart) {
    // Ten photos large enough that a pass takes a while, a member signed
    // in and the backup switched on before the application starts.
    constexpr int kPhotos = 10;
    for (int i = 0; i < kPhotos; ++i) {
        addPhoto(i < 6 ? "Camera" : "Screenshots", "P" + std::to_string(100 + i) + ".jpg", 100 + i,
                 400, 300);
    }
    const std::string member = "member-albums";
    const std::string session = "cloud-albums";
    signInBeforeStart(*cloud, *app, kUser, member, session, {{"CloudAlbumAutoSync", "OPEN"}});
    // Two photos' bodies are read at once; the next waits at the service
    // until the application has been killed, however long the picture of
    // the pass under way takes to come to rest.
    cloud->request("/_control/fault", json{{"match", "/upload"}, {"times", 2}});
    cloud->request("/_control/fault", json{{"match", "/upload"}, {"times", 1000}, {"hold", "cut"}});

    // The start-up check begins a pass; killed once some photos are in the
    // album and others still on their way.
    ASSERT_NO_FATAL_FAILURE(startApp(300));
    std::size_t before = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            before = albumFiles().size();
            return before >= 2;
        },
        180s))
        << uploads().dump();
    shot("7-pass-under-way");
    ASSERT_TRUE(app->kill()) << "the killed application did not go";
    cloud->request("/_control/release", json{{"hold", "cut"}});
    before = albumFiles().size();
    ASSERT_LT(before, static_cast<std::size_t>(kPhotos)) << "the pass was not cut";
    const std::size_t askedBefore = uploads().size();

    // Run again: its start-up check begins the next pass, which finishes
    // the album without a second copy of anything. On an X server whose
    // last client was killed, and beside other tests, the program has been
    // seen to sit silent for half a minute before its window comes.
    ASSERT_NO_FATAL_FAILURE(startApp(300, 120s));
    ASSERT_TRUE(albumComplete(180s)) << json(albumFiles()).dump();
    ASSERT_TRUE(waitUntil([&] { return finishedUploads() == kPhotos; }, 60s)) << uploads().dump();
    expectBackedUpOnce();
    // The second run asked only for the photos the album lacked.
    EXPECT_EQ(uploads().size() - askedBefore, kPhotos - before) << uploads().dump();
    EXPECT_EQ(finishedUploads(), static_cast<std::size_t>(kPhotos));
    EXPECT_EQ(count(app->log(), "album backup check: switch on, signed in"), 2u);
    ASSERT_NO_FATAL_FAILURE(openMenuPage("云相册"));
    ASSERT_TRUE(cloudAlbumShows(albumFiles())) << app->screen();
    shot("8-cloud-album-after-restart");
}

}  // namespace
}  // namespace backuproad
