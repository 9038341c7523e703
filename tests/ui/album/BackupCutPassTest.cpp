// A backup pass cut by killing the process: the test binary runs itself as
// a child that backs the library up, and is killed while it uploads; the
// next pass, in this process, over the same home and account, must leave
// every photo in the cloud album exactly once.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "platform/Paths.h"
#include "ui/album/BackupFixture.h"

extern char** environ;

namespace backuptest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupChildEnv = "KESTROVA_BACKUP_CHILD";

// A noisy picture, so that its JPEG is large enough for an upload to take
// a moment.
std::string noisyJpeg(int width, int height, unsigned seed) {
    platform::Image image(width, height, 3);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = image.row(y);
        for (int x = 0; x < width * 3; ++x) {
            row[x] = static_cast<std::uint8_t>(random());
        }
    }
    return *image.encodeJpeg(95);
}

class BackupCutPassTest : public BackupFixture {};

TEST_F(BackupCutPassTest, APassKilledWhileUploadingLosesNoPhotoAndUploadsNoneTwice) {
    // The library is a folder, so that the child reads the same photos under
    // the same URLs.
    const fs::path pictures = album.home.root() / "Pictures" / "Camera";
    fs::create_directories(pictures);
    constexpr int kPhotos = 10;
    for (int i = 0; i < kPhotos; ++i) {
        std::ofstream(pictures / ("p" + std::to_string(i) + ".jpg"), std::ios::binary)
            << noisyJpeg(400, 300, 100 + i);
    }
    auto library = std::make_shared<platform::FolderPhotoLibrary>(pictures.parent_path());
    // Each upload's body waits a little at the service.
    sStandIn->fault({{"match", "/upload"}, {"times", 1000}, {"delay", 0.3}});

    const auto& cloud = platform::settings()->cloud;
    nlohmann::json settings = {{"cloud",
                                {{"memberHost", cloud.memberHost},
                                 {"verifyHost", cloud.verifyHost},
                                 {"registerHost", cloud.registerHost},
                                 {"userInfoHost", cloud.userInfoHost},
                                 {"portalHost", cloud.portalHost},
                                 {"feedbackHost", cloud.feedbackHost},
                                 {"avatarHost", cloud.avatarHost},
                                 {"referer", cloud.referer},
                                 {"uploadQueryIntervalMs", 50}}},
                               {"upload", {{"progressTickMs", 50}}},
                               {"photos", {{"backupCopyPauseMs", 0}}}};
    const fs::path job = album.home.root() / "backup-child.json";
    std::ofstream(job) << nlohmann::json{{"home", album.home.root().string()},
                                         {"library", pictures.parent_path().string()},
                                         {"settings", settings},
                                         {"user", userId},
                                         {"session", "backup-session-" + userId}}
                              .dump();
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=BackupCutPassChild.DISABLED_BacksTheLibraryUp";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv = {self.data(), filter.data(), disabled.data(), nullptr};
    std::string env = std::string(kBackupChildEnv) + "=" + job.string();
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        envp.push_back(*e);
    }
    envp.push_back(env.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    // Killed once some photos are in the album and others are on their way.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::size_t before = 0;
    while (std::chrono::steady_clock::now() < end) {
        before = albumFiles().size();
        if (before >= 2) {
            break;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child ended by itself";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GE(before, 2u);
    before = albumFiles().size();
    ASSERT_LT(before, static_cast<std::size_t>(kPhotos)) << "the pass was not cut";
    sStandIn->control("clear", nlohmann::json::object());

    // The next pass, here.
    controller = std::make_shared<CloudAlbumAutoSyncController>(library, queue);
    controller->setDelegate(&ends);
    pass();
    EXPECT_EQ(ends.count, 1);

    auto stored = rows();
    auto cids = albumCids();
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kPhotos));
    std::set<std::string> rowCids;
    for (const auto& [url, cid] : stored) {
        rowCids.insert(cid);
        EXPECT_EQ(cids[cid], 1) << url;
    }
    EXPECT_EQ(rowCids.size(), static_cast<std::size_t>(kPhotos));
    EXPECT_EQ(cids.size(), static_cast<std::size_t>(kPhotos));
    // Only what the child had not finished went up again.
    EXPECT_EQ(UploadManager::getUPloadList().size(), kPhotos - before);
}

// The child's side: signed in to the parent's account in the parent's home,
// it backs the library up and serves its loop until it is killed.
TEST(BackupCutPassChild, DISABLED_BacksTheLibraryUp) {
    const char* jobPath = std::getenv(kBackupChildEnv);
    ASSERT_NE(jobPath, nullptr);
    nlohmann::json job = nlohmann::json::parse(std::ifstream(jobPath));
    uitest::app();
    platform::Paths::setRoot(job["home"].get<std::string>());
    ASSERT_TRUE(platform::Settings::apply(job["settings"]));
    const std::string userId = job["user"].get<std::string>();
    const std::string session = job["session"].get<std::string>();
    testing_support::signInMember(userId, session, "cloud-" + session, "drive-" + userId);
    AppNetwork::reader() = [] { return 1; };
    auto library =
        std::make_shared<platform::FolderPhotoLibrary>(job["library"].get<std::string>());
    auto queue = std::make_shared<UploadManager>();
    auto controller = std::make_shared<CloudAlbumAutoSyncController>(library, queue);
    controller->beginBackup();
    platform::RunLoop::main().runUntil([] { return false; }, std::chrono::seconds(120));
}

}  // namespace
}  // namespace backuptest
