/*
 * Tests the album screens by tapping them in a window and reading what they show, post and hand
 * on. Plain lists take their groups straight from groupsOf, and the tile and cover tests build a
 * single view with no screen around it. The send picker is followed from end to end: it is opened
 * from a conversation, tiles are chosen, the copies are made under a cover, and the files go on to
 * a conversation or the device list. Delays and animations are stepped with kit::advance, while
 * reads, copies and thumbnails are waited for with pumpUntil.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "platform/FileUtil.h"
#include "support/OwnNetwork.h"
#include "ui/album/AlbumFixture.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/album/ResourceShowBaseController.h"
#include "ui/album/SelectPhotoToSendController.h"
#include "ui/album/SendPickerFixture.h"
#include "ui/kit/Art.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/KsFileManager.h"
#include "ui/transfer/TransferDevInteractionViewController.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"

using namespace albumtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A plain album list of the given mode.
struct ListScreen : ResourceShowBaseController {
    explicit ListScreen(int mode) { mMode = mode; }
};

// Builds one group for each name and count. The ids run on across groups, so {"A", 9}, {"B", 2}
// gives B the ids 10 and 11 and no two photos share a URL. Each item carries a ready thumbnail, so
// a tile has something to show at once.
ImageGroupList groupsOf(const std::vector<std::pair<std::string, int>>& counts) {
    ImageGroupList groups;
    int n = 0;
    for (const auto& [name, count] : counts) {
        auto group = std::make_shared<ImageGroupItem>();
        group->mGroupName = name;
        group->mGroupNumber = count;
        for (int i = 0; i < count; ++i) {
            auto item = std::make_shared<FileItem>();
            item->mUrl = "assets-library://asset/asset.JPG?id=" + std::to_string(++n);
            item->mThumbnailImage = QImage(8, 8, QImage::Format_RGB32);
            group->mIamgeList.push_back(item);
        }
        groups.push_back(group);
    }
    return groups;
}

struct ListFixture : AlbumFixture {
    std::shared_ptr<ListScreen> open(int mode, const ImageGroupList& groups) {
        screen = std::make_shared<ListScreen>(mode);
        window->addSubview(screen->view());
        // Calls the reader's callback directly, so the list fills without an album read.
        screen->arrayOfAllFile(groups);
        kit::settle();
        return screen;
    }
    // Null when the table has no such row or its cell is of another type, so assert on it where
    // the row is in doubt.
    LocalBackupCell* row(int section, int r) {
        return dynamic_cast<LocalBackupCell*>(screen->mTableView->cellForRow({section, r}));
    }
    ~ListFixture() {
        // Runs before the AlbumFixture destructor, so the screen is gone by the time the album
        // managers are reset and the library is taken away.
        screen.reset();
        kit::settle();
    }
    std::shared_ptr<ListScreen> screen;
};

TEST(AlbumList, RowsOfFourWithTheCameraTileInFrontInMode1) {
    struct Case {
        int photos;
        int mode;
        int rows;
    };
    // Rows are the tiles divided by four, rounded up, and mode 1 counts one tile more for the
    // camera: 3 photos make 4 tiles and 1 row, 4 make 5 tiles and 2 rows, 8 make 9 tiles and 3
    // rows. An empty group has no row even in mode 1, so the camera tile does not stand alone.
    const Case cases[] = {{9, 0, 3}, {9, 1, 3}, {0, 1, 0}, {0, 0, 0}, {3, 1, 1},
                          {4, 1, 2}, {7, 1, 2}, {8, 0, 2}, {8, 1, 3}, {1, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.photos) + " photos, mode " + std::to_string(c.mode));
        ListFixture f;
        auto screen = f.open(c.mode, groupsOf({{"A", c.photos}}));
        EXPECT_EQ(screen->getRowCountWithSection(0), c.rows);
        EXPECT_EQ(screen->mTableView->numberOfRows(0), c.rows);
        // The list has one group, so section 1 lies past its end and must answer 0 instead of
        // reading beyond the groups.
        EXPECT_EQ(screen->getRowCountWithSection(1), 0);
    }
}

TEST(AlbumList, TilesStandAtTheirPlacesAndTheCameraTileLeadsTheFirstSection) {
    ListFixture f;
    // With the camera tile, A fills 10 places in rows of 4, 4 and 2. Tile k of row r therefore
    // shows photo r * 4 + k - 1: row 1 starts with photo 3 and row 2 with photo 7. B has no camera
    // tile, so nothing is taken off there.
    auto groups = groupsOf({{"A", 9}, {"B", 2}});
    auto screen = f.open(1, groups);
    auto* first = f.row(0, 0);
    ASSERT_TRUE(first);
    // Each tile is 76 wide and the next starts 77 further on. The last one ends at 313.5, which
    // leaves the same 6.5 at the right of a 320 wide row as at the left.
    const double xs[] = {6.5, 83.5, 160.5, 237.5};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(first->tile(k)->frame(), QRectF(xs[k], 0, 76, 76));
        EXPECT_EQ(first->tile(k)->mImageView->frame(), QRectF(3, 3, 70, 70));
    }
    EXPECT_EQ(first->tile(0)->mImageView->tag(), UIImageViewAdditions::kCameraTag);
    EXPECT_EQ(first->tile(0)->mImageView->imageName(), "takepic_tosend.png");
    EXPECT_FALSE(first->tile(0)->fileInfo());
    // Gives the photo behind a tile, or null for a tile without an entry, such as the unused
    // places at the end of a last row. Comparing pointers shows that the tile holds the very item
    // of the group and not an equal copy.
    auto photo = [&](int section, int r, int k) {
        auto info = f.row(section, r)->tile(k)->fileInfo();
        return info ? info->mFileItem.get() : nullptr;
    };
    EXPECT_EQ(photo(0, 0, 1), groups[0]->mIamgeList[0].get());
    EXPECT_EQ(photo(0, 1, 0), groups[0]->mIamgeList[3].get());
    EXPECT_EQ(photo(0, 2, 0), groups[0]->mIamgeList[7].get());
    EXPECT_EQ(photo(0, 2, 1), groups[0]->mIamgeList[8].get());
    EXPECT_EQ(photo(0, 2, 2), nullptr);
    // The second section has no camera tile.
    EXPECT_EQ(photo(1, 0, 0), groups[1]->mIamgeList[0].get());
    EXPECT_NE(f.row(1, 0)->tile(0)->mImageView->tag(), UIImageViewAdditions::kCameraTag);
    // A ready thumbnail is shown without asking the library.
    EXPECT_FALSE(f.row(0, 0)->tile(1)->mImageView->image().isNull());
    EXPECT_EQ(f.library->listCount(), 0);
}

TEST(AlbumList, AHeaderTapFoldsItsSectionAndKeepsTheCount) {
    ListFixture f;
    auto screen = f.open(0, groupsOf({{"Holiday", 9}, {"Empty", 0}}));
    auto* header =
        dynamic_cast<TabelViewSectionHeaderView*>(screen->viewForHeader(*screen->mTableView, 0));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->mLabel->text(), "Holiday (9)");
    uitest::tap(*f.window, header->frameInWindow().center());
    // Folding takes the rows away, yet the label below still says 9, so the title must not be
    // taken from the number of rows shown.
    EXPECT_EQ(screen->mTableView->numberOfRows(0), 0);
    EXPECT_EQ(screen->filtItemListCount(), 0);
    // The header is asked for again after the tap, so that the checks and the next tap use the one
    // that belongs to the folded section.
    header =
        dynamic_cast<TabelViewSectionHeaderView*>(screen->viewForHeader(*screen->mTableView, 0));
    EXPECT_EQ(header->mLabel->text(), "Holiday (9)");
    EXPECT_TRUE(header->isTableViewNeedRetractSection);
    EXPECT_FALSE(header->mSeparateLine->isHidden());
    uitest::tap(*f.window, header->frameInWindow().center());
    EXPECT_EQ(screen->mTableView->numberOfRows(0), 3);
    auto* empty =
        dynamic_cast<TabelViewSectionHeaderView*>(screen->viewForHeader(*screen->mTableView, 1));
    EXPECT_EQ(empty->mLabel->text(), "Empty (0)");
    EXPECT_EQ(screen->mTableView->numberOfRows(1), 0);
}

TEST(AlbumList, ANewGroupListDropsEveryChoice) {
    ListFixture f;
    auto groups = groupsOf({{"A", 5}});
    auto screen = f.open(0, groups);
    // The choice is set on the list's entry, not on the photo. The same groups are then handed in
    // again, so only the renewed list, and no change in its content, can clear the choice.
    screen->mFiltItemList[0]->mSectionList[2]->mFileStatus = 1;
    screen->arrayOfAllFile(groups);
    for (const auto& entry : screen->mFiltItemList[0]->mSectionList) {
        EXPECT_EQ(entry->mFileStatus, 0);
    }
}

TEST(AlbumTile, TapsByModeAndUploadState) {
    struct Case {
        const char* what;
        int mode;
        // The upload state, kept in the photo's mStatus. The selection below is separate and lives
        // in the entry's mFileStatus; a tap may change the selection but not the upload state.
        int status;
        int selection;
        int posted;  // -1 none, else k_Selected
        bool marks;
        bool failedBadge;
        int selectionAfter;
    };
    // In mode 0 the upload state decides: 3 and 4 swallow the tap, 2 only brings the marks back,
    // and 1 lets the tap toggle. The failed case starts selected, so its tap takes the selection
    // from 1 to 0, posts 0 and uncovers the badge. Mode 1 selects in spite of state 3, and mode 2
    // selects but draws no mark.
    const Case cases[] = {
        {"plain photo selects", 0, 0, 0, 1, true, false, 1},
        {"uploading ignores", 0, 3, 0, -1, false, false, 0},
        {"uploaded ignores", 0, 4, 0, -1, false, false, 0},
        {"waiting shows marks again", 0, 2, 0, -1, true, false, 0},
        {"failed unselected shows its badge", 0, 1, 1, 0, false, true, 0},
        {"mode 2 selects without a mark", 2, 0, 0, 1, false, false, 1},
        {"mode 1 ignores upload state", 1, 3, 0, 1, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AlbumFixture f;
        auto entry = std::make_shared<EdeitFileItem>();
        entry->mFileItem = std::make_shared<FileItem>();
        entry->mFileItem->mStatus = c.status;
        entry->mFileStatus = c.selection;
        auto* tile = new UIImageViewAdditions(QRectF(10, 10, 76, 76), entry, c.mode);
        f.window->addSubview(tile);
        std::vector<nlohmann::json> posts;
        auto id = platform::NotificationCenter::defaultCenter().addObserver(
            kImageViewTapedNotification, nullptr,
            [&](const platform::Notification& n) { posts.push_back(n.userInfo); });
        // The middle of the tile: it starts at 10 and is 76 wide and high, so its centre is 10 +
        // 38 = 48.
        uitest::tap(*f.window, QPointF(48, 48));
        // The observer writes to posts by reference, so it has to be removed before posts goes out
        // of scope at the end of this round.
        platform::NotificationCenter::defaultCenter().removeObserver(id);
        if (c.posted < 0) {
            EXPECT_TRUE(posts.empty());
        } else {
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0]["k_Selected"], c.posted);
            EXPECT_EQ(posts[0]["k_Model"], c.mode);
        }
        EXPECT_EQ(tile->isSelectedShown(), c.marks);
        // The badge view may not exist in the cases without a badge, so the pointer is tested
        // before its state is read.
        EXPECT_EQ(tile->mIndicateImageView && !tile->mIndicateImageView->isHidden() &&
                      tile->mIndicateImageView->imageName() == "syn_failed.png",
                  c.failedBadge);
        EXPECT_EQ(entry->mFileStatus, c.selectionAfter);
    }
}

TEST(AlbumTile, UploadProgressMovesTheBarAndEndsInTheBadge) {
    AlbumFixture f;
    auto entry = std::make_shared<EdeitFileItem>();
    entry->mFileItem = std::make_shared<FileItem>();
    auto* tile = new UIImageViewAdditions(QRectF(0, 0, 76, 76), entry, 0);
    f.window->addSubview(tile);
    // The photo passes its upload reports to its delegate, which is how the calls below reach the
    // tile.
    entry->mFileItem->delegate = tile;
    entry->mFileItem->uploadProgressWithProgress(50, 1);
    ASSERT_TRUE(tile->mProgressView);
    // Reports come in percent and the bar takes a fraction, so 50 becomes 0.5.
    EXPECT_DOUBLE_EQ(tile->mProgressView->progress(), 0.5);
    // The bar keeps 8 from both sides and from the foot of the 76 tile: 8 + 60 = 68 and 58 + 10 =
    // 68.
    EXPECT_EQ(tile->mProgressView->frame(), QRectF(8, 58, 60, 10));
    // The second argument is the upload state. With 4, uploaded, the bar is removed altogether and
    // the badge takes its place.
    entry->mFileItem->uploadProgressWithProgress(100, 4);
    EXPECT_FALSE(tile->mProgressView);
    EXPECT_EQ(tile->mIndicateImageView->imageName(), "syn_finished.png");
}

TEST(AlbumTile, AnUndecodablePictureShowsThePlaceholderWithoutANewReading) {
    AlbumFixture f;
    f.library->addGroup("A");
    f.library->addPhoto("A", "not a picture");
    auto recorder = f.readWith();
    auto entry = std::make_shared<EdeitFileItem>();
    entry->mFileItem = recorder->groups.at(0)[0]->mIamgeList[0];
    auto* tile = new UIImageViewAdditions(QRectF(0, 0, 76, 76), entry, 1);
    f.window->addSubview(tile);
    tile->getThumail();
    // The placeholder comes only after decoding has failed, so it has to be waited for.
    ASSERT_TRUE(pumpUntil([&] { return tile->isPlaceholderShown(); }));
    EXPECT_EQ(tile->mImageView->imageName(), UIImageViewAdditions::kUndecodableImage);
    // The one read is that of readWith. A tile that answered a failed thumbnail by reading the
    // album again would raise this to 2.
    EXPECT_EQ(LocalAlbumManager::instance()->readCount(), 1);
}

TEST(AlbumTile, AThumbnailForAnEarlierEntryDoesNotReplaceTheNewOne) {
    AlbumFixture f;
    f.library->addGroup("A");
    f.library->addPhoto("A", jpeg(40, 40));
    auto recorder = f.readWith();
    auto slow = std::make_shared<EdeitFileItem>();
    slow->mFileItem = recorder->groups.at(0)[0]->mIamgeList[0];
    auto ready = std::make_shared<EdeitFileItem>();
    ready->mFileItem = std::make_shared<FileItem>();
    // The size of 3 by 3 tells this picture from a thumbnail of the 40 by 40 photo in the last
    // check.
    ready->mFileItem->mThumbnailImage = QImage(3, 3, QImage::Format_RGB32);
    auto* tile = new UIImageViewAdditions(QRectF(0, 0, 76, 76), slow, 1);
    f.window->addSubview(tile);
    // Starts the slow thumbnail, then gives the tile another entry before the result can be
    // delivered. The late result belongs to the first entry and must be dropped.
    tile->getThumail();
    tile->setFileInfo(ready);
    tile->getThumail();
    AlbumThumbnails::shared().waitIdle();
    // The condition never holds, so this pumps for the full 50 ms and gives a late thumbnail the
    // chance to arrive. Without it the check below could pass merely because nothing had been
    // delivered yet.
    pumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(tile->mImageView->image().size(), QSize(3, 3));
}

TEST(AlbumCover, CountsWhatIsPrepared) {
    struct Case {
        int videos;
        std::vector<std::pair<int, int>> reports;
        std::vector<QString> labels;
    };
    // Videos need no copy and count as done from the start. A report {i, n} with v videos reads (i
    // + 1 + v)/(n + v): {0, 3} with 2 videos gives 3/5 and {2, 3} gives 5/5.
    const Case cases[] = {
        {0, {{0, 3}, {2, 3}}, {"1/3", "3/3"}},
        {2, {{0, 3}, {1, 3}, {2, 3}}, {"3/5", "4/5", "5/5"}},
        {1, {{0, 2}, {1, 2}}, {"2/3", "3/3"}},
    };
    for (const auto& c : cases) {
        AlbumFixture f;
        struct Delegate : AlbumBackupCoverViewDelegate {
            void onWriteFileFinish() override { ++finished; }
            int finished = 0;
        } delegate;
        auto* cover = new AlbumBackupCoverViewLiar(QRectF(0, 0, 320, 460));
        cover->setLiarNumber(c.videos);
        cover->mDelegate = &delegate;
        f.window->addSubview(cover);
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            cover->currentFileIndex(c.reports[i].first, c.reports[i].second);
            EXPECT_EQ(cover->mLabel->text(), c.labels[i]);
        }
        // A full label such as 3/3 means that the last file is being worked on. The cover finishes
        // only when the index reaches the total, as in {3, 3}.
        EXPECT_EQ(delegate.finished, 0);
        const int total = c.reports.back().second;
        cover->currentFileIndex(total, total);
        EXPECT_EQ(delegate.finished, 1);
        EXPECT_FALSE(cover->superview());
        // The cover has taken itself out of the window, so no parent holds it and the test deletes
        // it.
        delete cover;
    }
}

TEST(AlbumCover, OnlyVideosShowTheirCountForAMoment) {
    AlbumFixture f;
    struct Delegate : AlbumBackupCoverViewDelegate {
        void onWriteFileFinish() override { ++finished; }
        int finished = 0;
    } delegate;
    auto* cover = new AlbumBackupCoverViewLiar(QRectF(0, 0, 320, 460));
    cover->setLiarNumber(2);
    cover->mDelegate = &delegate;
    f.window->addSubview(cover);
    // Without photos there is no copy to report progress, so this call shows the full count and
    // ends the cover by a delay. The two steps below place that end after 150 ms and no later than
    // 250 ms.
    cover->Lying();
    EXPECT_EQ(cover->mLabel->text(), "2/2");
    kit::advance(150ms);
    EXPECT_EQ(delegate.finished, 0);
    kit::advance(100ms);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_FALSE(cover->superview());
    delete cover;
}

// The send picker, opened from the conversation with a device.
struct PickerFixture : SendPickerFixture<SelectPhotoToSendController> {
    // Three photos and the camera tile fill the first row exactly. Tile (0, k) is then photo k,
    // and whatever is added after them, a video or a fourth photo, starts at tile (1, 0).
    PickerFixture() : SendPickerFixture("Lena's phone", TpProductAndroid) {
        library->addPhoto("Camera", jpeg(64, 48, 10));
        library->addPhoto("Camera", jpeg(64, 48, 90));
        library->addPhoto("Camera", jpeg(64, 48, 170));
    }
    // Puts a file into the engine's folder for type 1 and returns its path. The content is a JPEG
    // whatever the name says, which is enough for a first frame to be made from it. Call it before
    // open, so that the file is there when the picker builds its list.
    std::string addVideo(const std::string& name) {
        auto folder = *TpFileManager::manager()->getReraveHomePathForType(1);
        fs::create_directories(folder);
        auto path = fs::path(folder) / name;
        std::ofstream(path, std::ios::binary) << jpeg(360, 480);
        return path.string();
    }
    // Goes the way a user does, from the conversation to the picker, and returns once the list is
    // filled. An ASSERT that fails in here leaves only this method and not the calling test, which
    // then goes on with a picker that may be null or empty.
    void open() {
        conversation = std::make_shared<TransferDevInteractionViewController>(peer, rerave);
        navigation = std::make_shared<kit::NavigationController>(conversation);
        navigation->setNavigationBarHidden(true);
        window->addSubview(navigation->view());
        kit::settle();
        conversation->sendFileAction();
        kit::advance(500ms);
        picker = std::dynamic_pointer_cast<SelectPhotoToSendController>(
            navigation->viewControllers().back());
        ASSERT_TRUE(picker);
        ASSERT_TRUE(pumpUntil([&] {
            // The wait also steps the kit's clock, so that work due after a delay can run while
            // the album is being read.
            kit::advance(20ms);
            return !picker->mFiltItemList.empty();
        }));
    }
};

TEST(SendPicker, ShowsPhotosThenTheEnginesVideosBehindTheCameraTile) {
    // Stands before the fixture, so that a skipped test builds no peer and no window.
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    const auto video = f.addVideo("clip.mp4");
    f.addVideo("empty.mp4");
    // An empty file must be left out of the list: the 4 entries expected below are 3 photos and
    // clip.mp4.
    fs::resize_file(fs::path(video).parent_path() / "empty.mp4", 0);
    f.open();
    const auto& list = f.picker->mFiltItemList.at(0)->mSectionList;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3]->mFileItem->mLocalPath, video);
    // Four entries and the camera tile make 5 tiles, hence 2 rows.
    EXPECT_EQ(f.picker->mTableView->numberOfRows(0), 2);
    EXPECT_EQ(f.picker->mTableView->frame().height(), f.picker->contentLayerViewSize.height() - 47);
    EXPECT_EQ(f.tile(0, 0)->mImageView->tag(), UIImageViewAdditions::kCameraTag);
    // The video's tile waits for its first frame, then shows it with the
    // play mark once the row is drawn again.
    EXPECT_EQ(f.tile(1, 0)->mImageView->imageName(), "icon_video.png");
    auto thumb = *TpFileManager::manager()->getThumbPathForFullPath(video);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(thumb); }));
    f.picker->mTableView->reloadData();
    EXPECT_FALSE(f.tile(1, 0)->mImageView->image().isNull());
}

TEST(SendPicker, SelectAllTwiceLeavesNothingChosen) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    f.open();
    auto* select = f.picker->_selectBtn;
    uitest::tap(*f.window, select->frameInWindow().center());
    EXPECT_EQ(select->tag(), SelectPhotoToSendController::kUnselectAllTag);
    EXPECT_EQ(select->backgroundImage(), "local_all_unselect_normal");
    // The title is the count with spaces behind it, and a single space when nothing is chosen, so
    // both are compared to the character.
    EXPECT_EQ(f.picker->_sentBtn->title(), "3      ");
    EXPECT_FALSE(f.tile(0, 0)->isSelectedShown());
    EXPECT_TRUE(f.tile(0, 1)->isSelectedShown());
    // A single tap changes the count but not the button.
    f.tapTile(0, 2);
    EXPECT_EQ(f.picker->_sentBtn->title(), "2      ");
    EXPECT_EQ(select->tag(), SelectPhotoToSendController::kUnselectAllTag);
    // The button still offers to unselect although only 2 of 3 are chosen, so this tap clears the
    // choice instead of adding the missing photo.
    uitest::tap(*f.window, select->frameInWindow().center());
    EXPECT_EQ(f.picker->_sentBtn->title(), " ");
    EXPECT_EQ(select->tag(), SelectPhotoToSendController::kSelectAllTag);
    EXPECT_FALSE(f.tile(0, 1)->isSelectedShown());
}

TEST(SendPicker, SendingNothingAsksForAChoice) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    f.open();
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("您还没有选择文件"));
    EXPECT_EQ(shown[0]->mCancelTitle, QString::fromUtf8("知道了"));
}

TEST(SendPicker, TwoPhotosAndAVideoAreCopiedCountedAndHandedBackToTheConversation) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    const auto video = f.addVideo("clip.mp4");
    f.open();
    // Photos 1 and 3 and, at the head of the second row, the video.
    f.tapTile(0, 1);
    f.tapTile(0, 3);
    f.tapTile(1, 0);
    EXPECT_EQ(f.picker->_sentBtn->title(), "3      ");
    std::vector<QString> counts;
    // Read anew at each use, because the picker's pointer becomes null when the cover is done, and
    // that is also what ends the wait below.
    auto cover = [&] { return f.picker->mAlbumBackupCoverView.data(); };
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    ASSERT_TRUE(cover());
    ASSERT_TRUE(pumpUntil([&] {
        if (cover() && !cover()->mLabel->text().isEmpty() &&
            (counts.empty() || counts.back() != cover()->mLabel->text())) {
            counts.push_back(cover()->mLabel->text());
        }
        return !cover();
    }));
    // The video counts from the start, so two photos can only show 2/3 and 3/3. The labels are
    // sampled while pumping and a quick copy may slip between two looks, so neither is required to
    // have been seen.
    for (const auto& c : counts) {
        EXPECT_TRUE(c == "2/3" || c == "3/3") << c.toStdString();
    }
    EXPECT_EQ(f.picker->mAnimationRuning, 1);
    // Back taps are ignored while the letter flies.
    uitest::tap(*f.window, f.picker->_listBtn->frameInWindow().center());
    EXPECT_EQ(f.navigation->topViewController(), f.picker.get());
    // The letter names the device and counts the files.
    ASSERT_TRUE(f.picker->mletter);
    EXPECT_EQ(f.picker->mletter->mDeviceName, "Lena's phone的");
    EXPECT_EQ(f.picker->mletter->mDeviceType, "Android");
    EXPECT_EQ(f.picker->mletter->mFileCount, 3);
    // Looks in twice: after 2 seconds the letter must still be on its way and the picker on top,
    // after 3 the conversation must be back.
    kit::advance(2000ms);
    EXPECT_EQ(f.picker->mAnimationRuning, 1);
    EXPECT_EQ(f.navigation->topViewController(), f.picker.get());
    kit::advance(1000ms);
    EXPECT_EQ(f.picker->mAnimationRuning, 0);
    EXPECT_EQ(f.navigation->topViewController(), f.conversation.get());
    EXPECT_EQ(f.navigation->viewControllers().size(), 1u);
    // Nothing of the picker or the letter is left over the conversation.
    kit::settle();
    for (auto* sibling : f.conversation->view()->superview()->subviews()) {
        EXPECT_TRUE(sibling == f.conversation->view() || sibling->isHidden() ||
                    !sibling->frameInWindow().intersects(f.conversation->view()->frameInWindow()))
            << typeid(*sibling).name();
    }
    ASSERT_EQ(f.picker->localPathArray.size(), 3u);
    // Copied photos come first in the list and videos after them. A video is sent from its own
    // path, while the photos below are files in the album cache.
    EXPECT_EQ(f.picker->localPathArray[2], video);
    for (int i = 0; i < 2; ++i) {
        const auto& p = f.picker->localPathArray[i];
        EXPECT_TRUE(
            fs::equivalent(fs::path(p).parent_path(), LocalAlbumManager::instance()->cachePath()));
        EXPECT_TRUE(platform::Image::decodeFile(p, {}));
    }
    // The picker must have withdrawn as an observer of the album reader once the copy was over.
    EXPECT_EQ(LocalAlbumManager::instance()->observerCount(), 0u);
}

TEST(SendPicker, OnlyVideosSkipTheCopy) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    f.addVideo("a.mp4");
    f.addVideo("b.mp4");
    f.open();
    f.tapTile(1, 0);
    f.tapTile(1, 1);
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    ASSERT_TRUE(f.picker->mAlbumBackupCoverView);
    // The count is full at once, since no photo has to be copied.
    EXPECT_EQ(f.picker->mAlbumBackupCoverView->mLabel->text(), "2/2");
    // The cover lies over the whole screen, to its foot.
    EXPECT_EQ(f.picker->mAlbumBackupCoverView->frameInWindow(), f.picker->view()->frameInWindow());
    // Long enough for the cover's short delay to pass, after which the letter starts.
    kit::advance(250ms);
    EXPECT_FALSE(f.picker->mAlbumBackupCoverView);
    EXPECT_EQ(f.picker->mAnimationRuning, 1);
    EXPECT_EQ(f.picker->mletter->mFileCount, 2);
    kit::advance(3000ms);
    EXPECT_EQ(f.picker->mAnimationRuning, 0);
}

TEST(SendPicker, WhenNothingCouldBePreparedTheScreenStaysUsable) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    f.library->addPhoto("Camera", "broken");
    f.open();
    // The broken photo is the fourth, so it stands first in the second row.
    f.tapTile(1, 0);
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    ASSERT_TRUE(pumpUntil([&] { return !f.picker->mAlbumBackupCoverView; }));
    // With no file ready there is no letter. This must be 0, because back taps are ignored while
    // it is 1 and the user could not leave the screen.
    EXPECT_EQ(f.picker->mAnimationRuning, 0);
    EXPECT_EQ(KSAlertView::showing().size(), 1u);
    // The alert is put away first, so that the next tap is meant for the list button alone.
    KSAlertView::showing()[0]->hidden();
    uitest::tap(*f.window, f.picker->_listBtn->frameInWindow().center());
    kit::advance(500ms);
    EXPECT_EQ(f.navigation->topViewController(), f.conversation.get());
}

TEST(SendPicker, WithoutACameraTheCameraTileSaysSo) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    // A camera with an empty path stands for a device without one.
    platform::Camera::install(std::make_shared<platform::Camera>(""));
    f.open();
    f.tapTile(0, 0);
    // Taken out before the checks, so that a failed ASSERT below does not leave this camera to the
    // tests that follow.
    platform::Camera::install(nullptr);
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("该设备不能拍照"));
    EXPECT_EQ(shown[0]->mCancelTitle, QString::fromUtf8("取消"));
    EXPECT_FALSE(f.picker->presentedViewController());
}

// The camera's screen, presented over the picker by a tap on the camera
// tile.
CameraPickerController* cameraScreen(const PickerFixture& f) {
    // Null when nothing is presented or the screen is of another kind, so assert on the result
    // before using it.
    return dynamic_cast<CameraPickerController*>(f.picker->presentedViewController());
}

TEST(SendPicker, ACameraMovieIsSentAtOnceAndTheListRebuiltWithoutChoices) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    testing_support::TempDir shots;
    std::ofstream(shots / "shot.mov", std::ios::binary) << jpeg(320, 240);
    platform::Camera::install(std::make_shared<platform::Camera>(shots.path()));
    f.open();
    // A photo is chosen before the camera opens; otherwise the check that no choice is left
    // afterwards would prove nothing.
    f.tapTile(0, 1);
    f.tapTile(0, 0);
    kit::advance(500ms);
    auto* camera = cameraScreen(f);
    ASSERT_TRUE(camera);
    uitest::tap(*f.window, camera->shutterButton()->frameInWindow().center());
    platform::Camera::install(nullptr);
    kit::advance(500ms);
    EXPECT_FALSE(f.picker->presentedViewController());
    // No letter: the conversation comes at once, over the picker.
    EXPECT_FALSE(f.picker->mletter);
    auto* top =
        dynamic_cast<TransferDevInteractionViewController*>(f.navigation->topViewController());
    ASSERT_TRUE(top);
    // A conversation of its own is pushed for the movie; it is not the one the picker was opened
    // from.
    EXPECT_NE(top, f.conversation.get());
    EXPECT_EQ(f.picker->chosenCount(), 0);
    const auto& list = f.picker->mFiltItemList.at(0)->mSectionList;
    ASSERT_EQ(list.size(), 4u);
    // The movie joins the videos behind the three photos, so it is the last entry. It is kept as a
    // copy with the extension .MOV and with its bytes unchanged.
    const auto kept = fs::path(*list[3]->mFileItem->mLocalPath);
    EXPECT_EQ(kept.extension(), ".MOV");
    EXPECT_EQ(platform::readFile(kept), platform::readFile(shots / "shot.mov"));
}

TEST(SendPicker, ACameraPhotoGoesIntoTheLibraryAndAsAJpegToTheDevice) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    testing_support::TempDir shots;
    platform::Image picture(40, 30, 3);
    // The shot is a PNG, so the JPEG found in the cache later must have been encoded on the way
    // and cannot be the file itself.
    ASSERT_TRUE(platform::writeFileAtomically(shots / "shot.png", *picture.encodePng()));
    platform::Camera::install(std::make_shared<platform::Camera>(shots.path()));
    f.open();
    const auto before = f.library->list().groups.at(0).assets.size();
    f.tapTile(0, 0);
    kit::advance(500ms);
    ASSERT_TRUE(cameraScreen(f));
    uitest::tap(*f.window, cameraScreen(f)->shutterButton()->frameInWindow().center());
    platform::Camera::install(nullptr);
    kit::advance(500ms);
    EXPECT_EQ(f.library->list().groups.at(0).assets.size(), before + 1);
    auto* top =
        dynamic_cast<TransferDevInteractionViewController*>(f.navigation->topViewController());
    ASSERT_TRUE(top);
    EXPECT_NE(top, f.conversation.get());
    const auto cache = fs::path(KsFileManager::getCloudAlbumBackupPath());
    std::vector<fs::path> jpegs;
    for (const auto& e : fs::directory_iterator(cache)) {
        jpegs.push_back(e.path());
    }
    ASSERT_EQ(jpegs.size(), 1u);
    EXPECT_EQ(jpegs[0].extension(), ".jpg");
    auto bytes = platform::readFile(jpegs[0]);
    ASSERT_TRUE(bytes);
    // Every JPEG starts with the bytes FF D8, so this checks the content and not just the
    // extension.
    EXPECT_EQ(bytes->substr(0, 2), "\xff\xd8");
    auto decoded = platform::Image::decode(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 40);
}

TEST(SendPicker, CancellingTheCameraSendsNothing) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    testing_support::TempDir shots;
    std::ofstream(shots / "shot.mov", std::ios::binary) << "movie";
    platform::Camera::install(std::make_shared<platform::Camera>(shots.path()));
    f.open();
    f.tapTile(0, 0);
    kit::advance(500ms);
    ASSERT_TRUE(cameraScreen(f));
    uitest::tap(*f.window, cameraScreen(f)->cancelButton()->frameInWindow().center());
    platform::Camera::install(nullptr);
    kit::advance(500ms);
    EXPECT_FALSE(f.picker->presentedViewController());
    // A cancelled camera leads back to the picker, though a shot was ready to be taken.
    EXPECT_EQ(f.navigation->topViewController(), f.picker.get());
}

TEST(SendPicker, WithoutADeviceTheCopiesGoToTheDeviceList) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    // The fixture's open would start from a conversation with a device, so the navigation is built
    // by hand here and the picker gets no peer.
    f.navigation =
        std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
    f.navigation->setNavigationBarHidden(true);
    f.window->addSubview(f.navigation->view());
    f.picker = std::make_shared<SelectPhotoToSendController>(f.rerave);
    f.picker->setNPageType(0);
    f.navigation->pushViewController(f.picker, false);
    ASSERT_TRUE(pumpUntil([&] {
        kit::advance(20ms);
        return !f.picker->mFiltItemList.empty();
    }));
    f.tapTile(0, 1);
    f.tapTile(0, 2);
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    ASSERT_TRUE(pumpUntil([&] { return !f.picker->mAlbumBackupCoverView; }));
    kit::advance(500ms);
    auto* list =
        dynamic_cast<TransferSendListDevViewPlugController*>(f.navigation->topViewController());
    ASSERT_TRUE(list);
    EXPECT_FALSE(f.picker->mletter);
    // The device list must receive the very paths the picker prepared, in the same order.
    EXPECT_EQ(list->toSendFileList.mSendFileList, f.picker->localPathArray);
    EXPECT_EQ(list->calcFilesCount(), 2);
    EXPECT_EQ(list->mFileCountLabel->text(), "2");
}

// Every picture the album screens ask for has art of its own.
TEST(SendPicker, EveryPictureItShowsHasArt) {
    SKIP_WITHOUT_OWN_NETWORK();
    PickerFixture f;
    const auto video = f.addVideo("clip.mp4");
    f.open();
    auto thumb = *TpFileManager::manager()->getThumbPathForFullPath(video);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(thumb); }));
    f.picker->mTableView->reloadData();
    uitest::tap(*f.window, f.picker->_selectBtn->frameInWindow().center());
    // Puts one tile into each upload state, so that a single drawing asks for the finished, the
    // failed and the progress pictures.
    f.tile(0, 1)->showSyncImage();
    f.tile(0, 2)->showFailedView();
    f.tile(0, 3)->showProgressView();
    // Drawing the window makes its views ask for their pictures. It is repeated below for the
    // cover and for the letter, as each shows art of its own.
    f.window->grab(1);
    uitest::tap(*f.window, f.picker->_sentBtn->frameInWindow().center());
    f.window->grab(1);
    pumpUntil([&] { return !f.picker->mAlbumBackupCoverView; });
    f.window->grab(1);
    kit::advance(3000ms);
    ListFixture list;
    list.open(0, groupsOf({{"A", 2}}));
    list.window->grab(1);
    // The name of a missing picture is read only when the check fails. The set then has at least
    // one entry, so begin() can be dereferenced.
    EXPECT_TRUE(kit::Art::missing().empty()) << *kit::Art::missing().begin();
}

}  // namespace
