#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "peer/TpFileManager.h"
#include "platform/FileUtil.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "ui/album/AlbumFixture.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/album/NetBoxUploadViewController.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/ScreenOpener.h"

using namespace albumtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The upload page for "/docs" on a stack, over a library of three photos.
// Nobody is signed in, so the queue keeps what it is given waiting.
struct UploadPageFixture : AlbumFixture {
    explicit UploadPageFixture(bool withPhotos = true) {
        UploadManager::getUPloadList().clear();
        if (withPhotos) {
            library->addGroup("Camera");
            for (int shade : {10, 90, 170}) {
                library->addPhoto("Camera", jpeg(64, 48, shade));
            }
        }
        root = std::make_shared<kit::ViewController>();
        navigation = std::make_shared<kit::NavigationController>(root);
        navigation->setNavigationBarHidden(true);
        window->addSubview(navigation->view());
        kit::settle();
    }
    ~UploadPageFixture() {
        page.reset();
        navigation.reset();
        root.reset();
        kit::settle();
        UploadManager::getUPloadList().clear();
    }
    void open(bool waitForPhotos = true) {
        auto made = ScreenOpener::current()->uploadPage("/docs");
        page = std::dynamic_pointer_cast<NetBoxUploadViewController>(made);
        ASSERT_TRUE(page);
        navigation->pushViewController(page, false);
        kit::settle();
        if (waitForPhotos) {
            ASSERT_TRUE(pumpUntil([&] { return !page->mFiltItemList.empty(); }));
        }
    }
    UIImageViewAdditions* tile(int r, int k) {
        auto* cell = dynamic_cast<LocalBackupCell*>(page->mTableView->cellForRow({0, r}));
        return cell ? cell->tile(k) : nullptr;
    }
    void tapTile(int r, int k) { uitest::tap(*window, tile(r, k)->frameInWindow().center()); }
    CameraPickerController* camera() const {
        return dynamic_cast<CameraPickerController*>(page->presentedViewController());
    }

    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> navigation;
    std::shared_ptr<NetBoxUploadViewController> page;
};

TEST(UploadPage, LaysOutItsButtonAndListsTheAlbumBehindTheCameraTile) {
    UploadPageFixture f;
    f.open();
    const double h = f.page->contentLayerViewSize.height();
    EXPECT_EQ(f.page->titleLayerTitleText, QString::fromUtf8("选择你要上传的文件"));
    EXPECT_EQ(f.page->mMode, 1);
    EXPECT_EQ(f.page->mTableView->frame(), QRectF(0, 0, 320, h - 50));
    EXPECT_EQ(f.page->mUploadBtn->frame(), QRectF(6, h - 46, 308, 44));
    EXPECT_EQ(f.page->mUploadBtn->title(), QString::fromUtf8("上传"));
    EXPECT_EQ(f.page->mUploadBtn->backgroundImage(), "2_upload.png");
    EXPECT_EQ(f.tile(0, 0)->mImageView->tag(), UIImageViewAdditions::kCameraTag);
    // The album answered: the status line is gone.
    EXPECT_EQ(f.page->mProgressLabel->superview(), nullptr);
}

TEST(UploadPage, ThreeChosenPhotosGoIntoTheFolderUnderOneBatch) {
    UploadPageFixture f;
    f.open();
    // Tapping upload with nothing chosen does nothing.
    uitest::tap(*f.window, f.page->mUploadBtn->frameInWindow().center());
    EXPECT_FALSE(f.page->mAlbumBackupCoverView);
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
    f.tapTile(0, 1);
    f.tapTile(0, 2);
    EXPECT_EQ(f.page->mUploadBtn->title(), QString::fromUtf8("上传(2)"));
    f.tapTile(0, 3);
    EXPECT_EQ(f.page->mUploadBtn->title(), QString::fromUtf8("上传(3)"));
    // A tap meant for another picker's mode is not counted here.
    platform::NotificationCenter::defaultCenter().post(kImageViewTapedNotification, {}, nullptr,
                                                       nlohmann::json{{"k_Model", 0}});
    EXPECT_EQ(f.page->mUploadBtn->title(), QString::fromUtf8("上传(3)"));
    uitest::tap(*f.window, f.page->mUploadBtn->frameInWindow().center());
    ASSERT_TRUE(f.page->mAlbumBackupCoverView);
    ASSERT_TRUE(pumpUntil([&] { return !f.page->mAlbumBackupCoverView; }));
    const auto& list = UploadManager::getUPloadList();
    ASSERT_EQ(list.size(), 3u);
    std::set<std::string> names;
    for (const auto& info : list) {
        EXPECT_EQ(info->mBatchID, list[0]->mBatchID);
        EXPECT_EQ(info->mUploadStatus, UploadStatusWaiting);
        ASSERT_FALSE(info->mLocalPath.empty());
        EXPECT_TRUE(fs::exists(info->mLocalPath));
        EXPECT_TRUE(fs::equivalent(fs::path(info->mLocalPath).parent_path(),
                                   LocalAlbumManager::instance()->cachePath()));
        const auto name = fs::path(info->mLocalPath).filename().string();
        EXPECT_EQ(info->mCloudPath, "/docs/" + name);
        EXPECT_EQ(info->mFileSize, fs::file_size(info->mLocalPath));
        EXPECT_TRUE(info->mCid && info->mCid->size() == 40);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_FALSE(list[0]->mBatchID.empty());
    EXPECT_EQ(f.page->mUploadBtn->title(), QString::fromUtf8("上传"));
    EXPECT_EQ(f.page->chosenCount(), 0);
}

TEST(UploadPage, AnEmptyAlbumSaysSo) {
    UploadPageFixture f(false);
    f.open(false);
    ASSERT_TRUE(pumpUntil([&] {
        return f.page->mProgressLabel->text() == QString::fromUtf8("您的系统相册中没有照片");
    }));
    EXPECT_EQ(f.page->mProgressLabel->superview(), f.page->contentLayerView);
}

TEST(UploadPage, TheCameraTileWithoutACameraSaysSo) {
    UploadPageFixture f;
    platform::Camera::install(std::make_shared<platform::Camera>(""));
    f.open();
    f.tapTile(0, 0);
    platform::Camera::install(nullptr);
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("该设备不能拍照"));
    EXPECT_EQ(shown[0]->mCancelTitle, QString::fromUtf8("取消"));
    EXPECT_TRUE(shown[0]->mTitle.isEmpty());
    EXPECT_FALSE(f.camera());
}

TEST(UploadPage, APhotoTakenGoesToTheFolderUnderARandomJpegName) {
    UploadPageFixture f;
    testing_support::TempDir shots;
    platform::Image picture(40, 30, 3);
    ASSERT_TRUE(platform::writeFileAtomically(shots / "shot.png", *picture.encodePng()));
    platform::Camera::install(std::make_shared<platform::Camera>(shots.path()));
    f.open();
    f.tapTile(0, 0);
    kit::advance(500ms);
    ASSERT_TRUE(f.camera());
    // Photos only.
    EXPECT_EQ(f.camera()->mediaTypes, std::vector<platform::MediaKind>{platform::MediaKind::Photo});
    uitest::tap(*f.window, f.camera()->shutterButton()->frameInWindow().center());
    platform::Camera::install(nullptr);
    kit::advance(500ms);
    EXPECT_FALSE(f.camera());
    EXPECT_EQ(f.navigation->topViewController(), f.page.get());
    const auto& list = UploadManager::getUPloadList();
    ASSERT_EQ(list.size(), 1u);
    auto info = list[0];
    const auto local = fs::path(info->mLocalPath);
    EXPECT_EQ(local.extension(), ".jpg");
    EXPECT_TRUE(fs::equivalent(local.parent_path(),
                               *TpFileManager::manager()->getReraveHomePathForType(2)));
    EXPECT_EQ(info->mCloudPath, "/docs/" + local.filename().string());
    // The queue writes the picture, then it waits for a signed-in member.
    ASSERT_TRUE(pumpUntil([&] { return info->mUploadStatus == UploadStatusWaiting; }));
    auto decoded = platform::Image::decodeFile(local, {});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 40);
    EXPECT_EQ(info->mFileSize, fs::file_size(local));
}

TEST(UploadPage, ExitLeavesDownwardsAndTheReaderForgetsThePage) {
    UploadPageFixture f;
    f.open();
    std::weak_ptr<NetBoxUploadViewController> weak = f.page;
    f.page->exit();
    kit::advance(450ms);
    EXPECT_EQ(f.navigation->topViewController(), f.root.get());
    f.page.reset();
    kit::settle();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
