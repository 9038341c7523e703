#include <filesystem>
#include <fstream>

#include "platform/Services.h"
#include "services/ServiceNotifications.h"
#include "services/ServicesTest.h"
#include "services/UploadManager.h"
#include "support/OwnNetwork.h"
#include "support/TempDir.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/CloudAlbumFixture.h"
#include "ui/kit/Switch.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/ShellNotifications.h"

using namespace std::chrono_literals;
using cloudalbum_testing::CloudAlbumFixture;
using MoreCell = NetBoxFileListTableViewMoreInfoCell;

namespace {

// Three padded digits make name order the same as number order, which the expected lists rely on:
// 3 gives p003.jpg, and 10 sorts after it as p010.jpg.
std::string cloudAlbumImageName(int i) {
    char text[24];
    std::snprintf(text, sizeof text, "p%03d.jpg", i);
    return text;
}

}  // namespace

class CloudAlbumScreenTest : public CloudAlbumFixture {
protected:
    void SetUp() override {
        CloudAlbumFixture::SetUp();
        // An album opened with the backup off shows a bar above the table and a prompt; switching
        // it on keeps both out of the grid tests.
        setBackup(true);
    }
    // Without a load-more cell the text is empty, so a comparison fails instead of reading through
    // a null pointer.
    QString moreText() const {
        return album->mMoreInfoCell ? album->mMoreInfoCell->mLabel->text() : QString();
    }
    // Several alerts can show at once, so a prompt is picked by its tag and not by its place; the
    // result is null when none carries the tag.
    static std::shared_ptr<KSAlertView> alertWithTag(int tag) {
        for (auto& alert : KSAlertView::showing()) {
            if (alert->tag() == tag) {
                return alert;
            }
        }
        return nullptr;
    }
};

TEST_F(CloudAlbumScreenTest, RowsHoldTheCameraTileAndFourImagesEach) {
    // The cases sit on both sides of a full row: 3 images and the camera tile fill one row of four
    // and 4 images open a second, just as 7 fill two rows and 8 open a third.
    struct Case {
        int images;
        int tileRows;
    };
    // n images give ceil((n + 1) / 4) tile rows, then the load-more row.
    const Case cases[] = {{0, 1}, {3, 1}, {4, 2}, {5, 2}, {7, 2}, {8, 3}};
    openAlbum();
    // Images add up over the cases, and each case puts only what is missing, so the cases have to
    // be in rising order.
    int put = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.images);
        for (; put < c.images; ++put) {
            putImage(cloudAlbumImageName(put));
        }
        album->refreshData();
        ASSERT_TRUE(albumIdle());
        ASSERT_EQ(static_cast<int>(album->mCloudAlbumImageArray.size()), c.images);
        // The extra row is the load-more row below the tiles.
        EXPECT_EQ(album->mTableView->numberOfRows(0), c.tileRows + 1);
        EXPECT_EQ(moreText(), QString::fromUtf8(MoreCell::kNomoreText));
        auto* first = albumRow(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->tile(0)->mImageView->tag(), UIImageAdditionCloud::kCameraTag);
        EXPECT_EQ(first->tile(0)->mImageView->imageName(), UIImageAdditionCloud::kCameraImage);
        EXPECT_EQ(first->entry(0), nullptr);
        // Row r starts with image 4r - 1; the shadow lies under the last
        // tile row only.
        for (int r = 0; r < c.tileRows; ++r) {
            auto* row = albumRow(r);
            ASSERT_NE(row, nullptr);
            for (int k = (r == 0 ? 1 : 0); k < 4; ++k) {
                // The camera tile moves the images along by one: row 0, tile 1 is image 0, and row
                // 1, tile 0 is image 3. In row 0 the loop therefore starts at tile 1.
                const int index = 4 * r - 1 + k;
                if (index < c.images) {
                    ASSERT_NE(row->entry(k), nullptr);
                    EXPECT_EQ(row->entry(k)->mFile->mFileName, cloudAlbumImageName(index));
                } else {
                    // Slots after the last image hold no entry: with 4 images, row 1 shows image 3
                    // in tile 0 and nothing in tiles 1 to 3.
                    EXPECT_EQ(row->entry(k), nullptr);
                }
            }
            EXPECT_EQ(row->contentView()->viewWithTag(CloudAblumCell::kShadowTag) != nullptr,
                      r == c.tileRows - 1);
        }
    }
}

TEST_F(CloudAlbumScreenTest, PagesOfSixteenSkipFoldersAndFilesThatAreNoImages) {
    // Folders list first: the first page holds 14 folders and two texts, no
    // image; the images come on the second page.
    for (int i = 0; i < 14; ++i) {
        // Type 2 makes a folder, where putImage() passes 1 for a file.
        put(std::string(kAlbum) + "dir" + std::to_string(10 + i), 2);
    }
    // putImage() only sets the folder and the type, so it puts texts, songs and films as well.
    putImage("a-note.txt");
    putImage("b-song.mp3");
    for (int i = 0; i < 5; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    putImage("c-movie.mov");
    putImage("c-picture.PNG");
    const auto before = listRequests().size();
    openAlbum();
    ASSERT_TRUE(albumIdle());
    // The 23 entries take two requests, 16 at offset 0 and 7 at offset 16. A first page without a
    // single image must not stop the load-more row from asking on.
    EXPECT_EQ(listRequests().size(), before + 2);
    EXPECT_EQ(lastListOffset(), 16);
    EXPECT_EQ(album->mPage, 2);
    EXPECT_TRUE(album->mDataEnd);
    // The ending is matched whatever its case, so c-picture.PNG stays while c-movie.mov is
    // dropped.
    EXPECT_EQ(shownImages(),
              (std::vector<std::string>{"c-picture.PNG", cloudAlbumImageName(0),
                                        cloudAlbumImageName(1), cloudAlbumImageName(2),
                                        cloudAlbumImageName(3), cloudAlbumImageName(4)}));
    ASSERT_EQ(album->mCloudAlbumImageArrayOrig.size(), 6u);
    // The unwrapped list holds the same file objects as the shown items, in the same order.
    EXPECT_EQ(album->mCloudAlbumImageArrayOrig[0], album->mCloudAlbumImageArray[0]->mFile);
    // Six images and the camera tile need two tile rows, and the load-more row makes three.
    EXPECT_EQ(album->mTableView->numberOfRows(0), 3);
    EXPECT_EQ(moreText(), QString::fromUtf8(MoreCell::kNomoreText));
}

TEST_F(CloudAlbumScreenTest, AFailedPageKeepsTheGridAndTheRowAsksAgain) {
    for (int i = 0; i < 20; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    // Opening the page already lists, so the fault has to be set before it.
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"status", 500}});
    openAlbum();
    ASSERT_TRUE(albumIdle());
    EXPECT_EQ(moreText(), QString::fromUtf8(MoreCell::kBadText));
    // A failed page is not counted, so the next request starts from the same place.
    EXPECT_EQ(album->mPage, 0);
    EXPECT_TRUE(album->mCloudAlbumImageArray.empty());
    EXPECT_EQ(album->mTableView->numberOfRows(0), 2);
    // Drawing the row again asks once more, and then for the next page.
    album->mTableView->reloadData();
    // The fault is used up, so the redrawn row gets the first 16 images and then the remaining 4.
    ASSERT_TRUE(albumIdle());
    EXPECT_EQ(album->mPage, 2);
    EXPECT_EQ(album->mCloudAlbumImageArray.size(), 20u);
    EXPECT_TRUE(album->mDataEnd);
    EXPECT_EQ(moreText(), QString::fromUtf8(MoreCell::kNomoreText));
}

TEST_F(CloudAlbumScreenTest, APullDuringANextPageLoadIsIgnored) {
    for (int i = 0; i < 20; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    // Both pages come a second late.
    sStandIn->fault({{"match", "/portal"}, {"times", 2}, {"delay", 1}});
    openAlbum();
    // Page 1 is in and the second is on its way; this is the moment at which a pull must do
    // nothing.
    ASSERT_TRUE(waitFor([this] { return album->mPage == 1 && album->isLoading; }));
    const auto asked = listRequests().size();
    album->refreshViewDidCallBack();
    EXPECT_EQ(album->mPage, 1);
    ASSERT_TRUE(albumIdle());
    // The one request still to be counted is the second page's own; a pull that listed would add
    // another.
    EXPECT_EQ(listRequests().size(), asked + 1);
    EXPECT_EQ(album->mCloudAlbumImageArray.size(), 20u);
}

TEST_F(CloudAlbumScreenTest, SignedOutNothingIsListedUntilASignIn) {
    putImage(cloudAlbumImageName(0));
    auto user = BPSystem::getUser();
    BPSystem::setUser(nullptr);
    const auto before = listRequests().size();
    openAlbum();
    kit::advance(100ms);
    EXPECT_EQ(listRequests().size(), before);
    // The page counts as loading although no request went out, and stays so until the sign-in.
    EXPECT_TRUE(album->isLoading);
    // The member is put back before the notice is posted, because the page lists nothing without
    // one.
    BPSystem::setUser(user);
    platform::NotificationCenter::defaultCenter().post(kLoginSucceedMessage);
    ASSERT_TRUE(albumIdle());
    EXPECT_EQ(shownImages(), std::vector<std::string>{cloudAlbumImageName(0)});
}

TEST_F(CloudAlbumScreenTest, ASignInReadsTheAlbumFromItsFirstPage) {
    for (int i = 0; i < 3; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    openAlbum();
    ASSERT_TRUE(albumIdle());
    ASSERT_EQ(album->mPage, 1);
    putImage(cloudAlbumImageName(3));
    platform::NotificationCenter::defaultCenter().post(kLoginSucceedMessage);
    ASSERT_TRUE(albumIdle());
    // Offset 0 shows that the page starts over and does not ask for what follows the three images
    // it has.
    EXPECT_EQ(lastListOffset(), 0);
    EXPECT_EQ(shownImages().size(), 4u);
    // Four images and the camera tile make five slots: two tile rows and the load-more row.
    EXPECT_EQ(album->mTableView->numberOfRows(0), 3);
}

TEST_F(CloudAlbumScreenTest, ASignOutTakesTheMembersPicturesOffTheScreen) {
    for (int i = 0; i < 3; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    openAlbum();
    ASSERT_TRUE(albumIdle());
    ASSERT_EQ(shownImages().size(), 3u);
    // A pull asks again; its answer is held until after the sign-out.
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"hold", "late"}});
    album->refreshViewDidCallBack();
    // A task id of 0 or more means that a listing is on its way, so the sign-out below really
    // interrupts one.
    ASSERT_GE(album->nTaskID, 0);
    auto user = BPSystem::getUser();
    BPSystem::setUser(nullptr);
    platform::NotificationCenter::defaultCenter().post(kUserLogoutNotification);
    EXPECT_TRUE(shownImages().empty());
    EXPECT_TRUE(album->mCloudAlbumImageArrayOrig.empty());
    EXPECT_EQ(album->mTableView->numberOfRows(0), 2);  // the camera tile and the load-more row
    // The sign-out also lets go of the listing whose answer is still held.
    EXPECT_LT(album->nTaskID, 0);
    // The held answer is released only after the sign-out, as a late reply would come; the
    // signed-out member's pictures must not return with it.
    sStandIn->control("release", {{"hold", "late"}});
    // Signed in again, the album is read from its first page, once.
    const auto asked = listRequests().size();
    BPSystem::setUser(user);
    platform::NotificationCenter::defaultCenter().post(kLoginSucceedMessage);
    ASSERT_TRUE(albumIdle());
    // A single new request: the dropped listing is not asked again beside the one that the sign-in
    // starts.
    EXPECT_EQ(listRequests().size(), asked + 1);
    EXPECT_EQ(lastListOffset(), 0);
    EXPECT_EQ(shownImages().size(), 3u);
}

TEST_F(CloudAlbumScreenTest, SelectingEveryImageSwapsTheSelectAllButton) {
    for (int i = 0; i < 3; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    openAlbum();
    ASSERT_TRUE(albumIdle());
    tapView(album->mEnterEditBtn);
    ASSERT_NE(album->mExitBtn, nullptr);
    EXPECT_TRUE(album->mIsEdit);
    // Delete and send share one action button; this flag and the button's picture tell which of
    // the two it does.
    EXPECT_FALSE(album->mIsSendBtn);
    EXPECT_TRUE(album->mEnterEditBtn->isHidden());
    EXPECT_FALSE(album->mExitBtn->isHidden());
    EXPECT_FALSE(album->mContainerImage->isHidden());
    EXPECT_EQ(album->mDeleteBtn->backgroundImage(kit::ControlState::Normal),
              "local_delete_normal.png");
    // Each step taps one tile and gives the count and the select-none state expected after that
    // tap.
    struct Step {
        int tile;
        int count;
        bool selectNoneShown;
    };
    // Select one by one, then take them back: the select-none button stays
    // until the selection is empty.
    const Step steps[] = {{0, 1, false}, {1, 2, false}, {2, 3, true},
                          {1, 2, true},  {0, 1, true},  {2, 0, false}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.tile);
        // The tile is looked up again in each step, because tileOf() scrolls the table and a cell
        // kept from before may no longer show this entry.
        auto* tile = tileOf(s.tile);
        ASSERT_NE(tile, nullptr);
        tapView(tile);
        EXPECT_EQ(album->mDelCount, s.count);
        EXPECT_EQ(album->mCountLabel->text(), QString::number(s.count));
        EXPECT_EQ(tile->isSelectedShown(), tile->cloudInfo()->mFileStatus == 1);
        // The select-none button may not exist before the selection is first full, so a null
        // pointer counts as not shown.
        const bool noneShown = album->mUnSelectBtn && !album->mUnSelectBtn->isHidden();
        // The third tap makes 3 of 3 and swaps the buttons; they stay swapped at 2 and 1 and swap
        // back at 0.
        EXPECT_EQ(noneShown, s.selectNoneShown);
        EXPECT_EQ(album->mSelectBtn->isHidden(), s.selectNoneShown);
    }
    // In edit mode a tap never opens the image.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(CloudAlbumScreenTest, SelectAllAndLeavingEditModeClearTheSelection) {
    for (int i = 0; i < 9; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    openAlbum();
    ASSERT_TRUE(albumIdle());
    // Entering by the transfer button gives the same edit mode, with the action button set to
    // send.
    tapView(album->mEnterTransferBtn);
    EXPECT_TRUE(album->mIsSendBtn);
    EXPECT_EQ(album->mDeleteBtn->backgroundImage(kit::ControlState::Normal),
              "local_transfer_normal.png");
    // One tile is chosen before select-all, so a count of 9 and not 10 shows that it is not added
    // twice.
    tapView(tileOf(4));
    tapView(album->mSelectBtn);
    EXPECT_EQ(album->mDelCount, 9);
    EXPECT_EQ(album->mTmpArray.size(), 9u);
    for (const auto& item : album->mCloudAlbumImageArray) {
        EXPECT_EQ(item->mFileStatus, 1);
    }
    // Tile 8 lies in the third row and tile 0 in the first, so the marks are checked on cells that
    // come up by scrolling.
    EXPECT_TRUE(tileOf(8)->isSelectedShown());
    EXPECT_TRUE(tileOf(0)->isSelectedShown());
    tapView(album->mUnSelectBtn);
    EXPECT_EQ(album->mDelCount, 0);
    EXPECT_FALSE(tileOf(0)->isSelectedShown());
    tapView(tileOf(2));
    EXPECT_EQ(album->mDelCount, 1);
    // Leaving: the selection goes, the entry buttons come back.
    tapView(album->mExitBtn);
    EXPECT_FALSE(album->mIsEdit);
    EXPECT_FALSE(album->mIsSendBtn);
    EXPECT_EQ(album->mDelCount, 0);
    // The list of chosen items is emptied along with the count; one left over would slip into the
    // next action.
    EXPECT_TRUE(album->mTmpArray.empty());
    EXPECT_FALSE(tileOf(2)->isSelectedShown());
    EXPECT_FALSE(album->mEnterEditBtn->isHidden());
    EXPECT_FALSE(album->mEnterTransferBtn->isHidden());
    EXPECT_TRUE(album->mContainerImage->isHidden());
    // Back into edit mode by the delete button: the action deletes.
    tapView(album->mEnterEditBtn);
    EXPECT_FALSE(album->mIsSendBtn);
    EXPECT_EQ(album->mDeleteBtn->backgroundImage(kit::ControlState::Normal),
              "local_delete_normal.png");
}

TEST_F(CloudAlbumScreenTest, DeleteRemovesTheChosenImagesFromTheCloudAndTheGrid) {
    for (int i = 0; i < 5; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    openAlbum();
    ASSERT_TRUE(albumIdle());
    tapView(album->mEnterEditBtn);
    // Nothing chosen: a note, no command.
    tapView(album->mDeleteBtn);
    auto alert = lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("请先选择您要删除的对象"));
    // The note is cleared away so that it does not lie over the tiles tapped next.
    dismissAlerts();
    tapView(tileOf(1));
    tapView(tileOf(3));
    tapView(album->mDeleteBtn);
    alert = alertWithTag(Page::kDeleteAlertTag);
    ASSERT_NE(alert, nullptr);
    // The prompt names how many items are chosen, here two.
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("确定要删除这2项吗？"));
    pressAlert(alert, KSAlertView::kConfirmIndex);
    // The service answers the delete later, and the images leave the grid only then.
    ASSERT_TRUE(waitFor([this] { return album->mCloudAlbumImageArray.size() == 3; }));
    EXPECT_EQ(shownImages(),
              (std::vector<std::string>{cloudAlbumImageName(0), cloudAlbumImageName(2),
                                        cloudAlbumImageName(4)}));
    EXPECT_EQ(album->mCloudAlbumImageArrayOrig.size(), 3u);
    EXPECT_EQ(album->mDelCount, 0);
    // Edit mode stays on after a delete, with an empty selection.
    EXPECT_TRUE(album->mIsEdit);
    // Three images and the camera tile fill one row exactly, and the load-more row is the second.
    EXPECT_EQ(album->mTableView->numberOfRows(0), 2);
    alert = lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("删除成功"));
    // The service's own tree is read too, since a grid that merely hid the images would pass the
    // checks above.
    auto nodes = tree().dump();
    EXPECT_EQ(nodes.find(cloudAlbumImageName(1)), std::string::npos);
    EXPECT_EQ(nodes.find(cloudAlbumImageName(3)), std::string::npos);
    EXPECT_NE(nodes.find(cloudAlbumImageName(4)), std::string::npos);
}

TEST_F(CloudAlbumScreenTest, AFailedDeleteKeepsTheImages) {
    for (int i = 0; i < 2; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    openAlbum();
    ASSERT_TRUE(albumIdle());
    tapView(album->mEnterEditBtn);
    tapView(tileOf(0));
    tapView(album->mDeleteBtn);
    // The fault is set after the album was listed and just before the confirmation, so it meets
    // the delete and not a listing.
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"status", 500}});
    pressAlert(alertWithTag(Page::kDeleteAlertTag), KSAlertView::kConfirmIndex);
    ASSERT_TRUE(waitFor([] {
        auto a = lastAlert();
        return a && a->mMsg == QString::fromUtf8("删除失败");
    }));
    EXPECT_EQ(album->mCloudAlbumImageArray.size(), 2u);
    // The image stays chosen after the failure, so the user can confirm again without a new
    // selection.
    EXPECT_EQ(album->mDelCount, 1);
}

TEST_F(CloudAlbumScreenTest, SendHandsTheChosenImagesToTheDeviceList) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (int i = 0; i < 3; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    openAlbum();
    ASSERT_TRUE(albumIdle());
    tapView(album->mEnterTransferBtn);
    // In send mode the same button asks for files to send, with a title and text other than those
    // of delete.
    tapView(album->mDeleteBtn);
    auto alert = lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->mTitle, QString::fromUtf8("发送提示"));
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("请先选择需要发送的文件"));
    dismissAlerts();
    tapView(tileOf(2));
    tapView(album->mDeleteBtn);
    // The manual clock moves on so that the push of the device list is over before the pages are
    // counted.
    kit::advance(600ms);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // The selection stays.
    EXPECT_EQ(album->mDelCount, 1);
}

TEST_F(CloudAlbumScreenTest, ATapOutsideEditModeOpensThePhotoViewer) {
    for (int i = 0; i < 2; ++i) {
        putImage(cloudAlbumImageName(i));
    }
    openAlbum();
    ASSERT_TRUE(albumIdle());
    auto* tile = tileOf(1);
    ASSERT_NE(tile, nullptr);
    // Status 0 is an image that is not chosen; edit mode sets it to 1.
    EXPECT_EQ(tile->cloudInfo()->mFileStatus, 0);
    tapView(tile);
    kit::advance(600ms);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // Outside edit mode the tap only opens the viewer and leaves the selection alone.
    EXPECT_EQ(album->mDelCount, 0);
}

TEST_F(CloudAlbumScreenTest, TilesShowTheirCloudThumbnails) {
    putImage(cloudAlbumImageName(0));
    openAlbum();
    ASSERT_TRUE(albumIdle());
    auto* tile = tileOf(0);
    ASSERT_NE(tile, nullptr);
    // The thumbnail is fetched after the tile is drawn, so the test serves the loop until a
    // picture is there.
    ASSERT_TRUE(waitFor([tile] { return !tile->mImageView->image().isNull(); }));
    // The fetched picture takes the place of a named one, so the name is empty again.
    EXPECT_TRUE(tile->mImageView->imageName().empty());
}

TEST_F(CloudAlbumScreenTest, TheCameraTileTakesAPhotoIntoTheAlbum) {
    openAlbum();
    ASSERT_TRUE(albumIdle());
    // No camera: a note.
    platform::Camera::install(nullptr);
    tapView(albumRow(0)->tile(0));
    auto alert = lastAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("该设备不能拍照"));
    dismissAlerts();
    // Another album screen's camera tile is not this page's.
    platform::NotificationCenter::defaultCenter().post(kImageViewTapedTakephotoNotification);
    EXPECT_TRUE(KSAlertView::showing().empty());

    testing_support::TempDir shots;
    { std::ofstream(shots / "shot.jpg", std::ios::binary) << servicestest::jpeg(64, 48); }
    // The block above has closed the file, so the camera finds all of its bytes.
    platform::Camera::install(std::make_shared<platform::Camera>(shots.path()));
    // The upload list is static; emptied here, it can only hold what this photo adds.
    UploadManager::getUPloadList().clear();
    // Edit mode too: the camera tile still takes photos.
    tapView(album->mEnterEditBtn);
    tapView(albumRow(0)->tile(0));
    kit::advance(600ms);
    ASSERT_NE(album->mImagePicker, nullptr);
    ASSERT_EQ(album->presentedViewController(), album->mImagePicker.get());
    // The picker offers photos only, no videos.
    EXPECT_EQ(album->mImagePicker->mediaTypes,
              std::vector<platform::MediaKind>{platform::MediaKind::Photo});
    uitest::tap(*f.window, album->mImagePicker->shutterButton()->frameInWindow().center());
    kit::advance(600ms);
    EXPECT_EQ(album->presentedViewController(), nullptr);
    auto& list = UploadManager::getUPloadList();
    // The picker closes before the photo is sure to be queued, so the list is waited for.
    ASSERT_TRUE(waitFor([&list] { return !list.empty(); }));
    ASSERT_EQ(list.size(), 1u);
    const std::string cloud = list.front()->mCloudPath;
    // The name is chosen while the photo is taken, so only the album folder and the ending are
    // checked.
    EXPECT_EQ(cloud.rfind(kAlbum, 0), 0u) << cloud;
    EXPECT_EQ(cloud.substr(cloud.size() - 4), ".jpg");
    // The camera, the global upload manager and its list outlive the page, so they are put back
    // for the tests that follow; uploads are stopped before their list is emptied.
    platform::Camera::install(nullptr);
    UploadManager::globalManager()->stopAllUpload();
    UploadManager::getUPloadList().clear();
}

// The backup bar and its switch, with the root controller that keeps the
// switch's state.
class CloudAlbumBackupTest : public CloudAlbumScreenTest {
protected:
    void SetUp() override {
        CloudAlbumScreenTest::SetUp();
        // The page gets this controller as a plain pointer through openAlbum(); the fixture's
        // TearDown() therefore drops the album before the root.
        root = std::make_shared<KSViewController>();
    }
    std::optional<std::string> stored() const {
        return BPSystem::getValueWithKey(KSViewController::kAlbumAutoSyncKey);
    }
};

TEST_F(CloudAlbumBackupTest, OffTheBarShowsAndTheAnswerSwitchesTheBackup) {
    struct Case {
        // The button pressed in the prompt, the value that must then be stored, and whether the
        // bar is still there.
        int button;
        const char* stored;
        bool barShown;
    };
    const Case cases[] = {{KSAlertView::kConfirmIndex, "OPEN", false},
                          {KSAlertView::kCancelIndex, "CLOSE", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Written again for each case, because the first one leaves the stored value at OPEN.
        setBackup(false);
        openAlbum(root.get());
        ASSERT_TRUE(albumIdle());
        const double tableTop = album->mTableView->frame().top();
        // While the bar shows, the table starts right below it.
        EXPECT_EQ(tableTop, Page::kBackupBarHeight);
        EXPECT_TRUE(album->isBackupBarShown());
        EXPECT_FALSE(album->mSwitch->isOn());
        std::vector<std::string> modes;
        // The observer is added before the prompt is answered, so it catches the notice which that
        // answer posts.
        auto id = platform::NotificationCenter::defaultCenter().addObserver(
            kCloudAlbumSynIsAutoNotification, nullptr,
            [&](const platform::Notification& n) { modes.push_back(n.userInfo["Mode"]); });
        auto prompt = alertWithTag(Page::kBackupAlertTag);
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->mTitle, QString::fromUtf8("是否开启相册自动同步"));
        pressAlert(prompt, c.button);
        // The observer writes to a vector local to this round, so it must be gone before the round
        // ends.
        platform::NotificationCenter::defaultCenter().removeObserver(id);
        // A refusal is an answer as well: CLOSE is written and one OFF is posted.
        EXPECT_EQ(stored(), std::optional<std::string>(c.stored));
        EXPECT_EQ(modes, std::vector<std::string>{c.barShown ? "OFF" : "ON"});
        EXPECT_EQ(album->isBackupBarShown(), c.barShown);
        EXPECT_EQ(album->mSwitch->isOn(), !c.barShown);
        // The frame takes its final value at once, even while the move is still being drawn, so
        // the clock need not advance here.
        EXPECT_EQ(album->mTableView->frame().top(), c.barShown ? Page::kBackupBarHeight : 0.0);
        dismissAlerts();
        // The window, the navigation stack and the test let go of the page in turn, so the second
        // case opens a new one with its own prompt.
        f.window->setRootViewController(nullptr);
        nav.reset();
        album.reset();
        kit::settle();
    }
}

TEST_F(CloudAlbumBackupTest, TheSwitchFadesTheBarAndShiftsTheTable) {
    setBackup(false);
    openAlbum(root.get());
    ASSERT_TRUE(albumIdle());
    dismissAlerts();
    // Taken while the bar shows; the table is taller by the bar's height once the bar is gone.
    const double height = album->mTableView->frame().height();
    // The settings page switches the backup on: the table takes the bar's
    // place in 0.5 s.
    platform::NotificationCenter::defaultCenter().post(kCloudAlbumSynIsAutoNotification, {},
                                                       nullptr, nlohmann::json{{"Mode", "ON"}});
    EXPECT_TRUE(album->mSwitch->isOn());
    EXPECT_FALSE(album->isBackupBarShown());
    kit::advance(250ms);
    // presentationFrame() is what is drawn during the animation. At 250 of 500 ms it must lie
    // strictly between the two ends, which holds without knowing the exact curve.
    const double halfway = album->mTableView->presentationFrame().top();
    EXPECT_GT(halfway, 0.0);
    EXPECT_LT(halfway, Page::kBackupBarHeight);
    // 250 and 300 ms make 550, just past the end of the half second.
    kit::advance(300ms);
    EXPECT_EQ(album->mTableView->presentationFrame().top(), 0.0);
    // The top moves up by the bar's height and the table grows by as much, so its bottom edge
    // stays in place.
    EXPECT_EQ(album->mTableView->frame().height(), height + Page::kBackupBarHeight);
    // The same state again changes nothing.
    platform::NotificationCenter::defaultCenter().post(kCloudAlbumSynIsAutoNotification, {},
                                                       nullptr, nlohmann::json{{"Mode", "ON"}});
    // A second shift would move the top away from 0; the wait lets any animation run out before
    // the check.
    kit::advance(600ms);
    EXPECT_EQ(album->mTableView->frame().top(), 0.0);
    // The switch off by hand: the bar fades back in and the backup stops.
    album->mSwitch->setOn(false);
    // The handler is called directly, in place of a finger on the switch.
    album->onSwitchChange(false);
    EXPECT_EQ(stored(), std::optional<std::string>("CLOSE"));
    EXPECT_TRUE(album->isBackupBarShown());
    kit::advance(250ms);
    // A quarter second into the fade the bar is partly visible: already well above 0, not yet at
    // 1.
    EXPECT_GT(album->mSyCloudAblumControlImage->presentationAlpha(), 0.1);
    EXPECT_LT(album->mSyCloudAblumControlImage->presentationAlpha(), 1.0);
    kit::advance(300ms);
    EXPECT_DOUBLE_EQ(album->mSyCloudAblumControlImage->alpha(), 1.0);
    EXPECT_EQ(album->mTableView->frame().top(), Page::kBackupBarHeight);
    // The table is back at its first height, so switching on and off again adds up no error.
    EXPECT_EQ(album->mTableView->frame().height(), height);
}
