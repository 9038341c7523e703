/*
 * Takes a shot with a fake camera and follows it to the upload queue: which folder it is stored
 * in, what record is queued and which page is left on the stack. openWithShot puts one file where
 * the camera finds it and opens the page, then shoot or a tap on cancel drives it. The global
 * UploadManager and its list are shared by the process, so SetUp empties the list before a test
 * queues anything. The counter updated shows how often a change of the list was announced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "platform/Services.h"
#include "services/UploadFixture.h"
#include "ui/UiTest.h"
#include "ui/drive/TakePhotoUpload.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ShellNotifications.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The camera page over a stack, with the application's own queue, a
// signed-in member on Wi-Fi and the stand-in cloud service behind it.
class UploadCameraTest : public upload_testing::UploadQueueTest {
protected:
    // The base fixture is set up first here and torn down last in TearDown, so what it provides
    // outlives the window and pages.
    void SetUp() override {
        UploadQueueTest::SetUp();
        uitest::app();
        UploadManager::getUPloadList().clear();
        window = std::make_unique<kit::Window>(320, 568);
        kit::Window::setMain(window.get());
        root = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        window->addSubview(nav->view());
        window->setRootViewController(nav);
        // The callback holds this, so TearDown removes it before the fixture goes.
        updates = platform::NotificationCenter::defaultCenter().addObserver(
            kUploadTaskViewUpdateNotification, nullptr, [this](const auto&) { ++updated; });
        kit::settle();
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(updates);
        platform::Camera::install(nullptr);
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        // The window lets go of the stack before both are destroyed.
        window->setRootViewController(nullptr);
        nav.reset();
        root.reset();
        window.reset();
        kit::settle();
        UploadQueueTest::TearDown();
    }
    // The page adds its shot to the global queue, so the base fixture has to run that one and not
    // a queue of its own.
    std::shared_ptr<UploadManager> makeQueue() override { return UploadManager::globalManager(); }

    // Opens the camera page through the screen opener, with a camera whose
    // one shot is the given file.
    void openWithShot(const std::string& name, const std::string& bytes) {
        std::ofstream(shots / name, std::ios::binary) << bytes;
        platform::Camera::install(std::make_shared<platform::Camera>(shots.path()));
        ScreenOpener::current()->openTakePhotoUpload(*nav);
        kit::advance(600ms);
        // A plain pointer into the stack: it is good only while the page stays there, so tests
        // that see the page leave do not use it again.
        page = dynamic_cast<TakePhotoUpload*>(nav->topViewController());
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->mImgPicker());
        ASSERT_EQ(page->presentedViewController(), page->mImgPicker().get());
    }
    void shoot() {
        uitest::tap(*window, page->mImgPicker()->shutterButton()->frameInWindow().center());
        kit::advance(600ms);
    }

    testing_support::TempDir shots;
    std::unique_ptr<kit::Window> window;
    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    TakePhotoUpload* page = nullptr;
    platform::NotificationCenter::Id updates{};
    int updated = 0;
};

TEST_F(UploadCameraTest, APhotoGoesToThePhoneAlbumFolderAndIsUploaded) {
    platform::Image picture(40, 30, 3);
    openWithShot("shot.png", *picture.encodePng());
    shoot();
    // The camera and the page are gone; the shot is queued.
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_EQ(updated, 1);
    const auto& list = UploadManager::getUPloadList();
    ASSERT_EQ(list.size(), 1u);
    auto info = list[0];
    const auto local = fs::path(info->mLocalPath);
    EXPECT_EQ(local.extension(), ".jpg");
    // equivalent compares the folders on disk, so two spellings of one path still match.
    EXPECT_TRUE(fs::equivalent(local.parent_path(),
                               *TpFileManager::manager()->getReraveHomePathForType(2)));
    EXPECT_EQ(info->mCloudPath, "/手机相册/" + local.filename().string());
    EXPECT_EQ(info->mUserID, upload_testing::kUserId);
    EXPECT_FALSE(info->mBatchID.empty());
    ASSERT_TRUE(runUntil([&] { return info->mUploadStatus == UploadStatusDone; }));
    auto bytes = platform::readFile(local);
    ASSERT_TRUE(bytes);
    // FF D8 starts a JPEG. The shot was a PNG, so the page has to encode it anew and not just
    // rename it.
    EXPECT_EQ(bytes->substr(0, 2), "\xff\xd8");
    bool uploaded = false;
    // The stored name is chosen by the page, so it is read from the record and looked up in the
    // text of the uploads.
    for (const auto& u : uploads()) {
        uploaded = uploaded || u.dump().find(local.filename().string()) != std::string::npos;
    }
    EXPECT_TRUE(uploaded) << uploads().dump();
}

TEST_F(UploadCameraTest, AMovieGoesToTheMovieFolderWithItsSizeAndContentId) {
    const std::string movie = upload_testing::downloadPattern(5000);
    openWithShot("shot.mov", movie);
    // Hold the queue so the record is seen as it was queued.
    netStatus = 2;
    shoot();
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_EQ(updated, 1);
    const auto& list = UploadManager::getUPloadList();
    ASSERT_EQ(list.size(), 1u);
    auto info = list[0];
    const auto local = fs::path(info->mLocalPath);
    EXPECT_EQ(local.extension(), ".MOV");
    EXPECT_TRUE(fs::equivalent(local.parent_path(),
                               *TpFileManager::manager()->getReraveHomePathForType(1)));
    EXPECT_EQ(info->mCloudPath, "/电影/" + local.filename().string());
    EXPECT_EQ(info->mFileSize, 5000u);
    // Worked out again from the stored copy, which the next check holds to the shot byte for byte.
    EXPECT_EQ(info->mCid, ks_common::getCidWithFilePath(local.string()));
    EXPECT_EQ(platform::readFile(local), movie);
    EXPECT_EQ(info->mUploadStatus, UploadStatusWaiting);
    EXPECT_EQ(begins.back(), false);
}

TEST_F(UploadCameraTest, SignedOutTheShotIsDroppedAndTheCameraStays) {
    platform::Image picture(40, 30, 3);
    openWithShot("shot.png", *picture.encodePng());
    // Signing out comes after the page is open, so it is the shot itself that has to check for a
    // user.
    BPSystem::setUser(nullptr);
    shoot();
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("您还没有登录，不能上传照片"));
    EXPECT_EQ(shown[0]->mCancelTitle, QString::fromUtf8("确定"));
    EXPECT_TRUE(shown[0]->mTitle.isEmpty());
    EXPECT_EQ(nav->topViewController(), page);
    EXPECT_EQ(page->presentedViewController(), page->mImgPicker().get());
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
    EXPECT_EQ(updated, 0);
}

TEST_F(UploadCameraTest, CancellingTheCameraLeavesThePage) {
    platform::Image picture(40, 30, 3);
    openWithShot("shot.png", *picture.encodePng());
    uitest::tap(*window, page->mImgPicker()->cancelButton()->frameInWindow().center());
    kit::advance(600ms);
    // A cancel must close both the camera and the page under it; the waiting shot is not queued.
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
    EXPECT_EQ(updated, 0);
}

}  // namespace
