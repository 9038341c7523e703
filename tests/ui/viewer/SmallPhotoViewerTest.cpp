/*
 * Drives the thumbnail grid, SmallPhotoViewer, together with the PhotoViewer it opens from, over
 * real PNG files in a temporary folder. openGrid() pushes the viewer, taps its grid button and
 * keeps the grid that comes up; the tests then tap cells, switch between the normal, transfer and
 * delete modes, and answer alerts through answer(). Grid and viewer hold separate lists of the
 * same files, so the deletion tests compare both. Animations and delays pass only when a helper
 * advances the clock.
 */
#include "ui/viewer/SmallPhotoViewer.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>

#include "peer/TpRerave.h"
#include "peer/task/TpTaskManager.h"
#include "platform/NotificationCenter.h"
#include "services/ServiceNotifications.h"
#include "support/OwnNetwork.h"
#include "support/TempDir.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/viewer/PhotoViewer.h"
#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;
namespace fs = std::filesystem;

namespace {

// Keeps the files of a folder from being removed while it lives: the
// folder is made read-only, and where the test runs as root (whom modes do
// not stop) this thread gives up its rights over files meanwhile.
class UnremovableFolder {
public:
    explicit UnremovableFolder(const fs::path& folder) : mFolder(folder) {
        fs::permissions(folder, kReadOnly, fs::perm_options::replace);
        if (::geteuid() == 0) {
            ::setfsuid(65534);
        }
    }
    // Root's file rights come back first: as the other user this thread could not change the mode
    // of a folder that root owns.
    ~UnremovableFolder() {
        if (::geteuid() == 0) {
            ::setfsuid(0);
        }
        // Gives the owner write permission again (mode 0755), so that the folder can be emptied
        // afterwards.
        fs::permissions(folder(), fs::perms::owner_all | kReadOnly, fs::perm_options::replace);
    }
    const fs::path& folder() const { return mFolder; }

private:
    // Mode 0555. Removing a file needs write permission on its folder, not on the file, so this is
    // enough to make removal fail, while read and execute still let the files be listed and looked
    // up.
    static constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec;
    fs::path mFolder;
};

}  // namespace

class SmallPhotoViewerTest : public ViewerFixture {
protected:
    void SetUp() override {
        SKIP_WITHOUT_OWN_NETWORK();
        ViewerFixture::SetUp();
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    }
    void TearDown() override {
        // The test's own references go before the base class drops the navigation stack, and
        // settle() runs what is pending while the window still exists.
        grid.reset();
        viewer.reset();
        kit::settle();
        ViewerFixture::TearDown();
    }
    std::vector<std::string> pictures(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            auto path = dir / ("p" + std::to_string(i) + ".png");
            // Each picture is one pixel wider than the one before: p0.png is 20 by 20, p4.png is
            // 24 by 20.
            QImage image(20 + i, 20, QImage::Format_RGB32);
            image.fill(Qt::blue);
            image.save(QString::fromStdString(path.string()), "PNG");
            out.push_back(path.string());
        }
        return out;
    }
    // The viewer over the pictures, then its grid through the grid button.
    void openGrid(const std::vector<std::string>& paths) {
        viewer = PhotoViewer::photoViewerWithLocalPathList(paths, paths[0]);
        // Set before the push, so the viewer already has it when its view comes up.
        viewer->mRerave = rerave;
        push(viewer);
        kit::advance(std::chrono::milliseconds(50));
        ASSERT_NE(viewer->_smallPhotoBtn, nullptr);
        uitest::tap(*shell->window, viewer->_smallPhotoBtn->frameInWindow().center());
        kit::advance(std::chrono::milliseconds(500));
        // The viewer holds its grid only weakly. This reference keeps the grid alive after it
        // leaves the stack, so a test can still read it then.
        grid = viewer->mGrid.lock();
        ASSERT_TRUE(grid);
        ASSERT_EQ(nav->topViewController(), grid.get());
    }
    // Finds a cell by its index, not by its place in the array, and gives null when no visible
    // cell has that index. tapCell() uses the result unchecked, so it is only for cells on screen.
    SmallPhotoCell* cell(int index) {
        for (auto* c : grid->_visibleArray) {
            if (c->index() == index) {
                return c;
            }
        }
        return nullptr;
    }
    void tapCell(int index) {
        uitest::tap(*shell->window, cell(index)->frameInWindow().center());
        kit::advance(std::chrono::milliseconds(400));
    }
    // Calls the grid's alert handler directly instead of tapping a button, then hides the alert
    // and lets 500 ms pass for what follows. Exactly one alert must be showing.
    void answer(int button) {
        auto shown = KSAlertView::showing();
        ASSERT_EQ(shown.size(), 1u);
        grid->KSAlertViewClickedButtonAtIndex(*shown[0], button);
        shown[0]->hidden();
        kit::advance(std::chrono::milliseconds(500));
    }
    // The heights of the dotted lines between rows. Column lines are of the same class and are
    // told apart by their tag alone.
    std::vector<double> rowLines() {
        std::vector<double> ys;
        for (auto* child : grid->_scrollView->contentView()->subviews()) {
            if (auto* line = dynamic_cast<DottedLine*>(child);
                line && line->tag() != SmallPhotoViewer::kColumnLineTag) {
                ys.push_back(line->frame().y());
            }
        }
        return ys;
    }
    testing_support::TempDir dir;
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<PhotoViewer> viewer;
    std::shared_ptr<SmallPhotoViewer> grid;
};

TEST_F(SmallPhotoViewerTest, FourToARowWithALineUnderEveryRowButTheLast) {
    openGrid(pictures(5));
    ASSERT_EQ(grid->_visibleArray.size(), 5u);
    // Cells are 76 square, four to a row: index 4 starts the second row at (0, 76), and index 3
    // ends the first at x = 3 * 76 = 228.
    EXPECT_EQ(cell(4)->frame(), QRectF(0, 76, 76, 76));
    EXPECT_EQ(cell(3)->frame(), QRectF(228, 0, 76, 76));
    // Five pictures make two rows, so there is one line, half a point above the second row.
    EXPECT_EQ(rowLines(), std::vector<double>{75.5});
    for (auto* child : grid->_scrollView->contentView()->subviews()) {
        if (child->tag() == SmallPhotoViewer::kColumnLineTag) {
            EXPECT_EQ(child->frame().height(), 149);
        }
    }
    EXPECT_EQ(grid->_scrollView->frame().width(), 306);
}

TEST_F(SmallPhotoViewerTest, TapInNormalModeReturnsToThatPage) {
    openGrid(pictures(6));
    tapCell(4);
    EXPECT_EQ(nav->topViewController(), viewer.get());
    EXPECT_EQ(viewer->mImageAlbum->curIndex, 4);
    EXPECT_TRUE(viewer->m_titleView->isHidden());
    EXPECT_TRUE(viewer->mBottomView->isHidden());
    kit::advance(std::chrono::milliseconds(100));
    // Index 4 counts from zero, the title from one.
    EXPECT_EQ(viewer->m_titleLabel->text(), "5/6");
}

TEST_F(SmallPhotoViewerTest, ChosenCellsCountOnTheButtons) {
    openGrid(pictures(5));
    // Transfer mode shows the transfer and exit buttons and hides the delete and switch buttons.
    // The count is still written on both action buttons, the hidden one too.
    uitest::tap(*shell->window, grid->_tranModeBtn->frameInWindow().center());
    EXPECT_TRUE(grid->isEditMode());
    EXPECT_FALSE(grid->_tranferBtn->isHidden());
    EXPECT_TRUE(grid->_deleteBtn->isHidden());
    EXPECT_FALSE(grid->_exitBtn->isHidden());
    EXPECT_TRUE(grid->_switchBtn->isHidden());
    tapCell(1);
    tapCell(3);
    EXPECT_EQ(grid->getSelectedCount(), 2);
    // The trailing spaces are part of the titles, five here and six on the delete button.
    EXPECT_EQ(grid->_tranferBtn->title(), "2     ");
    EXPECT_EQ(grid->_deleteBtn->title(), "2      ");
    EXPECT_NE(cell(1)->_tipView, nullptr);
    tapCell(1);
    EXPECT_EQ(grid->getSelectedCount(), 1);
    EXPECT_EQ(cell(1)->_tipView, nullptr);
    uitest::tap(*shell->window, grid->_exitBtn->frameInWindow().center());
    EXPECT_FALSE(grid->isEditMode());
    EXPECT_EQ(grid->getSelectedCount(), 0);
}

TEST_F(SmallPhotoViewerTest, SelectAllTakesOnlyFilesOnThePhone) {
    auto paths = pictures(4);
    // Removed before the grid opens, so the path stays in the list without a file behind it.
    fs::remove(paths[2]);
    openGrid(paths);
    grid->delModeBtnClick();
    grid->selecAllBtnClick();
    EXPECT_EQ(grid->getSelectedPathList(),
              (std::vector<std::string>{paths[0], paths[1], paths[3]}));
    // Tag 1 means the next press clears the choice. It is set although only three of the four
    // entries could be chosen.
    EXPECT_EQ(grid->_selectAllBtn->tag(), 1);
    EXPECT_EQ(grid->_selectAllBtn->backgroundImage(), "local_all_unselect_normal");
    // A missing file cannot be chosen.
    tapCell(2);
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("文件不存在本地"));
    shown[0]->hidden();
    kit::settle();
    // Leaving the mode keeps the button's clear-all face.
    grid->normalModeButtonClick();
    EXPECT_EQ(grid->_selectAllBtn->tag(), 1);
}

TEST_F(SmallPhotoViewerTest, DeletingTwoOfFiveLeavesThree) {
    auto paths = pictures(5);
    openGrid(paths);
    grid->delModeBtnClick();
    tapCell(1);
    tapCell(3);
    uitest::tap(*shell->window, grid->_deleteBtn->frameInWindow().center());
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("确定要删除这2项吗？"));
    answer(KSAlertView::kConfirmIndex);
    EXPECT_FALSE(fs::exists(paths[1]));
    EXPECT_FALSE(fs::exists(paths[3]));
    // The remaining paths keep their order and close up, so cell 1 now stands for paths[2].
    EXPECT_EQ(grid->_pathList, (std::vector<std::string>{paths[0], paths[2], paths[4]}));
    EXPECT_EQ(grid->getSelectedCount(), 0);
    EXPECT_EQ(grid->_deleteBtn->title(), "0      ");
    EXPECT_EQ(grid->_tranferBtn->title(), "0     ");
    // The viewer's page count and its file list must shrink together with the grid's list.
    EXPECT_EQ(viewer->imageCount, 3);
    EXPECT_EQ(viewer->mConsumerFileInfo->totalCount(), 3);
    EXPECT_EQ(grid->_visibleArray.size(), 3u);
}

// A file whose removal fails still leaves both lists, the grid's and the
// viewer's, without a second try or an alert: every cell keeps its page,
// the last one too.
TEST_F(SmallPhotoViewerTest, AFileThatCannotBeRemovedLeavesBothListsAlike) {
    auto paths = pictures(5);
    openGrid(paths);
    grid->delModeBtnClick();
    tapCell(1);
    {
        // The guard must cover the answer, since the removal is tried only on confirming. It ends
        // before the checks, which gives the folder its rights back.
        UnremovableFolder keep(dir.path());
        grid->deleteBtnClick();
        answer(KSAlertView::kConfirmIndex);
    }
    EXPECT_TRUE(fs::exists(paths[1]));
    EXPECT_TRUE(alertMessages().empty());
    const std::vector<std::string> left{paths[0], paths[2], paths[3], paths[4]};
    EXPECT_EQ(grid->_pathList, left);
    EXPECT_EQ(viewer->imageCount, 4);
    ASSERT_EQ(viewer->mConsumerFileInfo->totalCount(), 4);
    grid->normalModeButtonClick();
    // With paths[1] gone from the lists, cell 3 stands for paths[4]. Were the viewer's list still
    // five long, page 3 would be paths[3] and the title would end in 5.
    tapCell(3);
    EXPECT_EQ(viewer->mImageAlbum->curIndex, 3);
    kit::advance(std::chrono::milliseconds(100));
    EXPECT_EQ(viewer->m_titleLabel->text(), "4/4");
    EXPECT_EQ(*viewer->imageLocalPathAtIndex(3), paths[4]);
}

TEST_F(SmallPhotoViewerTest, DeletingEverythingClosesGridAndViewer) {
    int refreshes = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kTimelineRefreshNotification, nullptr, [&](const platform::Notification&) { ++refreshes; });
    openGrid(pictures(2));
    grid->delModeBtnClick();
    grid->selecAllBtnClick();
    grid->deleteBtnClick();
    answer(KSAlertView::kConfirmIndex);
    // Only the root is left, so both the grid and the viewer have been popped.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_GE(refreshes, 1);
    // The observer refers to the local counter, so it must not outlast this test.
    platform::NotificationCenter::defaultCenter().removeObserver(id);
}

TEST_F(SmallPhotoViewerTest, NothingChosenSaysSo) {
    openGrid(pictures(2));
    grid->tranModeBtnClick();
    grid->transferBtnClick();
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("您还没选择任何文件"));
}

TEST_F(SmallPhotoViewerTest, NotYetDownloadedEntriesShowTheUnknownIcon) {
    auto paths = pictures(1);
    // Built without a viewer, straight from a path list whose second entry names no file.
    auto screen = std::make_shared<SmallPhotoViewer>(
        nullptr, std::vector<std::string>{paths[0], "download_later"});
    push(screen);
    grid = screen;
    ASSERT_NE(cell(1), nullptr);
    EXPECT_EQ(cell(1)->_imgView->imageName(), "icon_unknow.png");
    grid->tranModeBtnClick();
    // The refusal also raises an alert, which the next line hides.
    EXPECT_FALSE(grid->tryToSetSelect(true, 1));
    KSAlertView::showing()[0]->hidden();
}

// Deletes the view tree while grid, viewer and navigation controller are still referenced, then
// releases them one by one. There is nothing to compare: the test passes if no destructor touches
// a view that is already gone. TearDown() then finds these pointers empty.
TEST_F(SmallPhotoViewerTest, GridOutlivingItsViewTreeGoesQuietly) {
    openGrid(pictures(3));
    grid->tranModeBtnClick();
    grid->normalModeButtonClick();
    delete nav->view();
    kit::settle();
    grid.reset();
    viewer.reset();
    nav.reset();
    kit::settle();
}
