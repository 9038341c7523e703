/*
 * Checks cloud album tiles through real rows: which overlay a tile shows, what a tap does, and how
 * notifications and upload progress reach it. A test builds an entry, puts it in the first tile,
 * refreshes the row and then reads the tile's views or the entry's fields. Entry and test share
 * one object, so a selection made through the tile is visible in the entry the test still holds.
 * Each test deletes its own row.
 */
#include <gtest/gtest.h>

#include "cloud/BpFile.h"
#include "ui/ShellFixture.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/CloudAblumCell.h"
#include "ui/kit/Runtime.h"

namespace {

// The thumbnail URL stays unset unless one is passed, and the placeholder test relies on that
// default.
std::shared_ptr<CloudFileItem> cloudTileEntry(int status, int fileStatus,
                                              std::optional<std::string> thumb = {}) {
    auto item = std::make_shared<CloudFileItem>();
    item->mFile = std::make_shared<BpFile>();
    item->mFile->mFileName = "p.jpg";
    item->mFile->mThumbUrl = std::move(thumb);
    item->mStatus = status;
    item->mFileStatus = fileStatus;
    return item;
}

}  // namespace

class CloudAlbumTilesTest : public ::testing::Test {
protected:
    // A row of the given mode with one entry in its first tile.
    CloudAblumCell* rowWith(int mode, std::shared_ptr<CloudFileItem> entry) {
        // The caller must delete the returned cell, although it is also added to the fixture's
        // window.
        auto* cell = new CloudAblumCell();
        cell->setMViewControlerModel(mode);
        cell->makeUI();
        f.window->addSubview(cell);
        // The tile gets its entry before updateCellInfo(), and callers read the overlays as soon
        // as this returns.
        cell->setEntry(0, std::move(entry));
        cell->updateCellInfo();
        return cell;
    }
    ShellFixture f;
};

TEST_F(CloudAlbumTilesTest, OverlaysFollowTheStatusAndTheMode) {
    enum Shown { Nothing, Selected, Progress, Synced, FailedMark };
    struct Case {
        int mode;
        int status;
        int fileStatus;
        Shown shown;
    };
    // In mode 0 both fields count: status 1 gives the selection frame when the flag is 1 but the
    // failed mark when it is 0, while status 3 gives the progress bar either way. In modes 1 and 2
    // the flag alone decides, so status 4 with flag 0 shows nothing.
    const Case cases[] = {
        {0, 3, 0, Progress}, {0, 3, 1, Progress}, {0, 4, 1, Synced},     {0, 2, 0, Selected},
        {0, 0, 1, Selected}, {0, 1, 1, Selected}, {0, 1, 0, FailedMark}, {0, 0, 0, Nothing},
        {1, 4, 0, Nothing},  {1, 3, 1, Selected}, {1, 1, 0, Nothing},    {2, 0, 1, Selected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " status " << c.status << " chosen " << c.fileStatus);
        auto entry = cloudTileEntry(c.status, c.fileStatus);
        auto* cell = rowWith(c.mode, entry);
        auto* tile = cell->tile(0);
        EXPECT_EQ(entry->delegate, tile);
        // Comparing every overlay with the one expected value also catches a second overlay drawn
        // beside the right one.
        EXPECT_EQ(tile->isSelectedShown(), c.shown == Selected);
        EXPECT_EQ(tile->mProgressView != nullptr, c.shown == Progress);
        EXPECT_EQ(tile->isMarkShown(), c.shown == Synced || c.shown == FailedMark);
        if (tile->isMarkShown()) {
            EXPECT_EQ(tile->mIndicateImageView->imageName(),
                      c.shown == Synced ? "syn_finished.png" : "syn_failed.png");
        }
        delete cell;
        // The entry outlives its tile, so the tile has to clear this back pointer or it would
        // dangle.
        EXPECT_EQ(entry->delegate, nullptr);
    }
}

TEST_F(CloudAlbumTilesTest, TapsInStatusModeSelectOnlyWhatIsNotUnderWay) {
    struct Case {
        int status;
        int fileStatusAfter;
        bool posted;
        bool selectedShown;
    };
    // Backed up and uploading cannot be chosen; waiting only shows its frame.
    const Case cases[] = {
        {4, 0, false, false}, {3, 0, false, false}, {2, 0, false, true},
        {1, 1, true, true},   {0, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto entry = cloudTileEntry(c.status, 0);
        auto* cell = rowWith(0, entry);
        auto* tile = cell->tile(0);
        tile->setIsEdit(true);
        int posted = 0;
        // The lambda counts into this iteration's local variable, so the observer must be removed
        // before the iteration ends.
        auto id = platform::NotificationCenter::defaultCenter().addObserver(
            kImageViewTapedCloudNotification, nullptr, [&](const auto&) { ++posted; });
        tile->OnImageViewTaped();
        platform::NotificationCenter::defaultCenter().removeObserver(id);
        EXPECT_EQ(entry->mFileStatus, c.fileStatusAfter);
        EXPECT_EQ(posted > 0, c.posted);
        EXPECT_EQ(tile->isSelectedShown(), c.selectedShown);
        delete cell;
    }
}

TEST_F(CloudAlbumTilesTest, EditModeAndSelectAllReachEveryTileTheyConcern) {
    auto chosen = cloudTileEntry(0, 1);
    auto free = cloudTileEntry(0, 0);
    auto* cell = rowWith(1, chosen);
    cell->setEntry(1, free);
    cell->updateCellInfo();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The edit flag travels as the string YES or NO, not as a JSON boolean.
    center.post(kEditModeChangeNotification, {}, nullptr, nlohmann::json{{"isEdit", "YES"}});
    EXPECT_TRUE(cell->tile(0)->editing());
    EXPECT_TRUE(cell->tile(0)->isSelectedShown());
    EXPECT_FALSE(cell->tile(1)->isSelectedShown());
    // Any other value changes nothing.
    center.post(kEditModeChangeNotification, {}, nullptr, nlohmann::json{{"isEdit", "maybe"}});
    EXPECT_TRUE(cell->tile(1)->editing());
    center.post(kImageAllSelectNotification);
    EXPECT_EQ(free->mFileStatus, 1);
    EXPECT_TRUE(cell->tile(1)->isSelectedShown());
    // The empty tiles and the camera tile have nothing to choose.
    EXPECT_EQ(cell->tile(2)->cloudInfo(), nullptr);
    center.post(kImageAllUnSelectNotification);
    EXPECT_EQ(chosen->mFileStatus, 0);
    EXPECT_EQ(free->mFileStatus, 0);
    EXPECT_FALSE(cell->tile(0)->isSelectedShown());
    center.post(kEditModeChangeNotification, {}, nullptr, nlohmann::json{{"isEdit", "NO"}});
    EXPECT_FALSE(cell->tile(0)->editing());
    delete cell;
    // A tile that is gone hears nothing more.
    center.post(kImageAllSelectNotification);
    // The flag was cleared above, so a tile still listening after the delete would have set it
    // back to 1.
    EXPECT_EQ(chosen->mFileStatus, 0);
}

TEST_F(CloudAlbumTilesTest, ATileWithoutAThumbnailKeepsThePlaceholder) {
    auto* cell = rowWith(1, cloudTileEntry(0, 0));
    cell->tile(0)->getThumail();
    EXPECT_EQ(cell->tile(0)->mImageView->imageName(), UIImageAdditionCloud::kPlaceholderImage);
    // An answer for another picture than the one shown changes nothing.
    cell->tile(0)->onThumbCompleted(nullptr, 0);
    EXPECT_EQ(cell->tile(0)->mImageView->imageName(), UIImageAdditionCloud::kPlaceholderImage);
    delete cell;
}

TEST_F(CloudAlbumTilesTest, UploadProgressMovesTheBarOfStatusTilesOnly) {
    auto entry = cloudTileEntry(3, 0);
    auto* cell = rowWith(0, entry);
    auto* tile = cell->tile(0);
    // Progress arrives as a percentage and the bar holds a fraction: 40 becomes 0.4.
    tile->uploadProgressWithProgress(40, 1);
    ASSERT_NE(tile->mProgressView, nullptr);
    EXPECT_DOUBLE_EQ(tile->mProgressView->progress(), 0.4);
    // The tile is called directly, not through the entry, so the test moves the entry to its new
    // status itself.
    entry->mStatus = 4;
    tile->uploadProgressWithProgress(100, 4);
    kit::settle();
    EXPECT_EQ(tile->mProgressView, nullptr);
    EXPECT_EQ(tile->mIndicateImageView->imageName(), "syn_finished.png");
    delete cell;
    auto other = cloudTileEntry(3, 0);
    auto* albumRow = rowWith(1, other);
    albumRow->tile(0)->uploadProgressWithProgress(40, 1);
    EXPECT_EQ(albumRow->tile(0)->mProgressView, nullptr);
    delete albumRow;
}
