#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "platform/FileUtil.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "support/OwnNetwork.h"
#include "ui/album/AlbumFixture.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/album/SelectPhotoToSendController2.h"
#include "ui/RelayService.h"
#include "ui/album/SendPickerFixture.h"
#include "ui/shell/CameraPicker.h"
#include "ui/transfer/TransferDevInteractionViewController.h"

using namespace albumtest;
using namespace std::chrono_literals;

namespace {

struct Picker2Fixture : SendPickerFixture<SelectPhotoToSendController2> {
    Picker2Fixture() : SendPickerFixture("Desk", TpProductDesktop) {}
    void open(int pageType, bool withConversation) {
        conversation = std::make_shared<TransferDevInteractionViewController>(peer, rerave);
        auto root = withConversation ? std::static_pointer_cast<kit::ViewController>(conversation)
                                     : std::make_shared<kit::ViewController>();
        navigation = std::make_shared<kit::NavigationController>(root);
        navigation->setNavigationBarHidden(true);
        window->addSubview(navigation->view());
        picker = std::make_shared<SelectPhotoToSendController2>(rerave);
        picker->setCurdev(peer);
        picker->setNPageType(pageType);
        navigation->pushViewController(picker, false);
        ASSERT_TRUE(pumpUntil([&] { return SystemAlbumManager::instance()->isReady(); }));
        kit::settle();
    }
};

TEST(SendPicker2, AnEmptyAlbumShowsNoRowAndSaysSo) {
    SKIP_WITHOUT_OWN_NETWORK();
    Picker2Fixture f;
    f.open(1, true);
    EXPECT_EQ(f.picker->mTableView->numberOfRows(0), 0);
    ASSERT_TRUE(f.picker->mProgressLabel);
    EXPECT_EQ(f.picker->mProgressLabel->text(), QString::fromUtf8("您的系统相册中没有照片"));
    EXPECT_EQ(f.picker->mFiltItemList.at(0)->mSectionName, "我的相册");
}

TEST(SendPicker2, NineEntriesFillThreeRowsBehindTheCameraSlot) {
    SKIP_WITHOUT_OWN_NETWORK();
    Picker2Fixture f;
    for (int i = 0; i < 9; ++i) {
        f.library->addPhoto("Camera", jpeg(20, 20, i * 20));
    }
    f.open(1, true);
    EXPECT_FALSE(f.picker->mProgressLabel);
    EXPECT_EQ(f.picker->mTableView->numberOfRows(0), 3);
    EXPECT_EQ(f.tile(0, 0)->mImageView->tag(), UIImageViewAdditions::kCameraTag);
    const auto& list = f.picker->mFiltItemList[0]->mSectionList;
    EXPECT_EQ(f.tile(1, 0)->fileInfo(), list[3]);
    EXPECT_EQ(f.tile(2, 1)->fileInfo(), list[8]);
    EXPECT_FALSE(f.tile(2, 2)->fileInfo());
    // The thumbnails come with the reader's report.
    EXPECT_FALSE(f.tile(0, 1)->mImageView->image().isNull());
}

// Where the send button draws the white of its plane and of its count,
// each as the box around it, in pixels of a shot at twice the points.
struct ButtonMarks {
    QRect plane;
    QRect count;
};

ButtonMarks marksOf(kit::Window& window, kit::Button& button) {
    const QString title = button.title();
    const QRect r = QRectF(button.frameInWindow().topLeft() * 2, button.frameInWindow().size() * 2)
                        .toAlignedRect();
    button.setTitle(QString());
    const QImage bare = window.grab(2).copy(r);
    button.setTitle(title);
    const QImage titled = window.grab(2).copy(r);
    ButtonMarks marks;
    // The border and the rounded corners are left out.
    for (int y = 6; y < bare.height() - 6; ++y) {
        for (int x = 12; x < bare.width() - 12; ++x) {
            if (qGray(bare.pixel(x, y)) > 200) {
                marks.plane |= QRect(x, y, 1, 1);
            }
            if (titled.pixel(x, y) != bare.pixel(x, y)) {
                marks.count |= QRect(x, y, 1, 1);
            }
        }
    }
    return marks;
}

TEST(SendPicker2, TheSendButtonsCountStandsBesideItsPlane) {
    SKIP_WITHOUT_OWN_NETWORK();
    Picker2Fixture f;
    for (int i = 0; i < 12; ++i) {
        f.library->addPhoto("Camera", jpeg(20, 20, i * 20));
    }
    f.open(1, true);
    f.tapTile(0, 1);
    ASSERT_EQ(f.picker->_sentBtn->title(), "1      ");
    auto one = marksOf(*f.window, *f.picker->_sentBtn);
    uitest::tap(*f.window, f.picker->_selectBtn->frameInWindow().center());
    ASSERT_EQ(f.picker->_sentBtn->title(), "12      ");
    auto twelve = marksOf(*f.window, *f.picker->_sentBtn);
    // A large library: four digits still clear the plane.
    f.picker->_sentBtn->setTitle("1234      ");
    auto many = marksOf(*f.window, *f.picker->_sentBtn);
    for (const auto* marks : {&one, &twelve, &many}) {
        ASSERT_FALSE(marks->plane.isEmpty());
        ASSERT_FALSE(marks->count.isEmpty());
        EXPECT_FALSE(marks->plane.intersects(marks->count))
            << "plane " << marks->plane.left() << ".." << marks->plane.right() << ", count "
            << marks->count.left() << ".." << marks->count.right();
        // The count reads first, a little apart from the plane.
        EXPECT_GE(marks->plane.left() - marks->count.right(), 4);
    }
    EXPECT_EQ(one.plane, many.plane);
}

TEST(SendPicker2, AnAlbumChangeWhileChoosingClearsEveryChoice) {
    SKIP_WITHOUT_OWN_NETWORK();
    Picker2Fixture f;
    f.library->addPhoto("Camera", jpeg(20, 20));
    f.library->addPhoto("Camera", jpeg(20, 20, 90));
    f.open(1, true);
    f.tapTile(0, 1);
    EXPECT_EQ(f.picker->chosenCount(), 1);
    f.library->addPhoto("Camera", jpeg(20, 20, 200));
    f.library->notifyChanged();
    ASSERT_TRUE(pumpUntil([&] { return f.picker->mFiltItemList[0]->mSectionList.size() == 3; }));
    EXPECT_EQ(f.picker->chosenCount(), 0);
    EXPECT_EQ(f.picker->_sentBtn->title(), " ");
}

TEST(SendPicker2, PhotosGoBackToTheConversationUnderneath) {
    SKIP_WITHOUT_OWN_NETWORK();
    Picker2Fixture f;
    f.library->addPhoto("Camera", jpeg(20, 20));
    f.library->addPhoto("Camera", jpeg(20, 20, 90));
    f.open(1, true);
    f.tapTile(0, 1);
    f.tapTile(0, 2);
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    ASSERT_TRUE(pumpUntil([&] { return f.picker->mAnimationRuning == 1; }));
    EXPECT_EQ(f.picker->localPathArray.size(), 2u);
    uitest::tap(*f.window, f.picker->_exitBtn->frameInWindow().center());
    EXPECT_EQ(f.navigation->topViewController(), f.picker.get());
    kit::advance(3000ms);
    EXPECT_EQ(f.navigation->topViewController(), f.conversation.get());
}

TEST(SendPicker2, ThroughTheRelayNothingHappensWhileSignedOut) {
    SKIP_WITHOUT_OWN_NETWORK();
    Picker2Fixture f;
    f.peer->setMProductType(TpProductRelay);
    f.peer->setMOsVersion("STUDY-PC");
    f.library->addPhoto("Camera", jpeg(20, 20));
    f.open(2, false);
    EXPECT_EQ(f.picker->deviceTypeText(), "STUDY-PC");
    f.tapTile(0, 1);
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    ASSERT_TRUE(pumpUntil([&] { return f.picker->mAnimationRuning == 1; }));
    EXPECT_EQ(f.picker->mletter->mDeviceType, "STUDY-PC");
    kit::advance(3000ms);
    EXPECT_EQ(f.picker->mAnimationRuning, 0);
    EXPECT_EQ(f.navigation->topViewController(), f.picker.get());
}

// An own device elsewhere, as the device panel opens the picker for it.
struct RelayFixture : Picker2Fixture {
    RelayFixture() {
        peer->setMProductType(TpProductRelay);
        peer->setMOsVersion("STUDY-PC");
        entry = std::make_shared<BpSupLiveUserPeer>();
        entry->mSupUserPeer = std::make_shared<BpSupUserPeer>(
            BpSupUserPeer{"1001", "0a1b2c3d4e5f", "Desk", "STUDY-PC"});
        auto user = std::make_shared<User>();
        user->mUserId = "1001";
        BPSystem::setUser(user);
        UploadManager::getUPloadList().clear();
    }
    ~RelayFixture() {
        UploadManager::globalManager()->stopAllUpload();
        UploadManager::getUPloadList().clear();
        BPSystem::setUser(nullptr);
    }
    void openRelay() {
        navigation =
            std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        navigation->setNavigationBarHidden(true);
        window->addSubview(navigation->view());
        picker = std::make_shared<SelectPhotoToSendController2>(rerave);
        picker->setCurdev(peer);
        picker->setBpeer(entry);
        picker->setNPageType(2);
        navigation->pushViewController(picker, false);
        ASSERT_TRUE(pumpUntil([&] { return SystemAlbumManager::instance()->isReady(); }));
        kit::settle();
    }
    std::shared_ptr<BpSupLiveUserPeer> entry;
};

TEST(SendPicker2, ThroughTheRelayTheCopiesGoToTheRelayAndTheConversation) {
    SKIP_WITHOUT_OWN_NETWORK();
    RelayFixture f;
    ui_testing::RelayService service("1001");
    f.library->addPhoto("Camera", jpeg(20, 20));
    f.openRelay();
    f.tapTile(0, 1);
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    ASSERT_TRUE(pumpUntil([&] { return f.picker->mAnimationRuning == 1; }));
    kit::advance(3000ms);
    ASSERT_EQ(f.picker->localPathArray.size(), 1u);
    const auto& path = f.picker->localPathArray[0];
    // Queued for the drive's transport folder with its notice for the device.
    const auto& queued = UploadManager::getUPloadList();
    ASSERT_TRUE(pumpUntil([&] { return queued.size() == 1u; }));
    EXPECT_EQ(queued[0]->mLocalPath, path);
    EXPECT_EQ(queued[0]->mCloudPath,
              "/.transport/" + std::filesystem::path(path).filename().string());
    const auto* notice = std::any_cast<std::shared_ptr<BpSupFile>>(&queued[0]->mParam);
    ASSERT_TRUE(notice && *notice);
    EXPECT_EQ((*notice)->mDestUser->mPeerId, "0a1b2c3d4e5f");
    EXPECT_EQ((*notice)->mSourUser->mPeerId, f.rerave->getMyDevice()->getPeerId());
    auto* conversation =
        dynamic_cast<TransferDevInteractionViewController*>(f.navigation->topViewController());
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->device, f.peer);
    // The picker stays below it.
    EXPECT_EQ(f.navigation->viewControllers().size(), 3u);
}

TEST(SendPicker2, AMovieRecordedForTheRelayIsKeptAndListedButNotSent) {
    SKIP_WITHOUT_OWN_NETWORK();
    RelayFixture f;
    testing_support::TempDir shots;
    std::ofstream(shots / "take.mov", std::ios::binary) << "a short movie";
    platform::Camera::install(std::make_shared<platform::Camera>(shots.path()));
    f.library->addPhoto("Camera", jpeg(20, 20));
    f.openRelay();
    f.tapTile(0, 0);
    kit::advance(500ms);
    auto* camera = dynamic_cast<CameraPickerController*>(f.picker->presentedViewController());
    ASSERT_TRUE(camera);
    uitest::tap(*f.window, camera->shutterButton()->frameInWindow().center());
    platform::Camera::install(nullptr);
    kit::advance(500ms);
    EXPECT_EQ(f.navigation->topViewController(), f.picker.get());
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
    // Until the reader reports again the grid holds the recorded movie only.
    const auto& list = f.picker->mFiltItemList.at(0)->mSectionList;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(platform::readFile(*list[0]->mFileItem->mLocalPath), "a short movie");
}

}  // namespace
