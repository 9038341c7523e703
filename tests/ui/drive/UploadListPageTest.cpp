/*
 * Checks the rows of the upload list first alone and then inside their page. A row shows a record
 * through showRecord and makeUIWithUploadInfo, becomes the record's uploadListObserver, and from
 * then on takes progress through uploadProgressWithProgress. The page reads the process's queue
 * list when it opens and again on kUploadTaskViewUpdateNotification, and keeps the choice made in
 * edit mode in isSelectedInEditMode. Records are made by hand and nothing is uploaded, so the
 * tests play the part of the queue by sending progress themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/NotificationCenter.h"
#include "services/UploadManager.h"
#include "ui/ShellFixture.h"
#include "ui/drive/UploadListCell.h"
#include "ui/drive/UploadTaskView.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/ShellNotifications.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Progress is in percent, from 0 to 100. The paths need not exist, since names and type icons come
// from the text of the path.
std::shared_ptr<UploadInfo> uploadListRecord(const std::string& path, int status,
                                             std::uint64_t size, float progress = 0,
                                             int reason = 0) {
    auto info = std::make_shared<UploadInfo>();
    info->mLocalPath = path;
    info->mCloudPath = "/up/" + fs::path(path).filename().string();
    info->mUploadStatus = status;
    info->mFileSize = size;
    info->mProgress = progress;
    info->mfailedReason = reason;
    return info;
}

TEST(UploadListCell, EveryStateShowsItsWordsBarAndSizes) {
    ShellFixture f;
    // percent and speed go in as the queue would report them, speed in bytes a second. A speed of
    // -1 gives plain words in place of a time left.
    struct Case {
        int status;
        float percent;
        int speed;
        std::uint64_t size;
        int reason;
        const char* words;  // the time label, or the wait label when waiting
        bool waiting;
        double bar;
        const char* sizes;
    };
    // The time left is (100 - percent) x size / (100 x speed): 67 x 1000 / 100 is 670 s, shown as
    // 11:10. Sizes are cut to one decimal too: 1000000 / 1024 is 976.56 and shows as 976.5.
    const Case cases[] = {
        {-1, 0, 0, 0, 0, "准备上传", true, 0, "0B/0B"},
        {0, 0, -1, 600, 0, "准备上传", true, 0, "0B/600B"},
        {1, 100, 5, 600, 0, "即将完成", false, 1, "600B/600B"},
        {1, 20, -1, 600, 0, "正在上传", false, 0.2, "120B/600B"},
        // (100 - 50) x 600 / (3 x 100) = 100 s.
        {1, 50, 3, 600, 0, "剩余 01:40", false, 0.5, "300B/600B"},
        // Below one byte a second: ten seconds.
        {1, 50, 0, 600, 0, "剩余 00:10", false, 0.5, "300B/600B"},
        // 16 minutes 40 seconds; an hour and 125 s shows only the 125 s.
        {1, 0, 1000, 1000000, 0, "剩余 16:40", false, 0, "0B/976.5KB"},
        {1, 0, 1, 3725, 0, "剩余 02:05", false, 0, "0B/3.6KB"},
        // The bytes done are cut, not rounded.
        {1, 33, 1, 1000, 0, "剩余 11:10", false, 0.33, "330B/1000B"},
        {3, 0, 0, 600, 507, "空间不足", false, 0, "0B/600B"},
        {3, 0, 0, 600, 509, "流量不足", false, 0, "0B/600B"},
        {3, 0, 0, 600, 500, "上传失败", false, 0, "0B/600B"},
        // Done: the whole size on both sides and a full bar.
        {4, 0, 0, 600, 0, "上传成功", false, 1, "600B/600B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.words) + " status " + std::to_string(c.status));
        auto cell = std::make_unique<UploadListCell>(UploadListCell::kReuseIdentifier, nullptr);
        auto info = uploadListRecord("/nowhere/a.jpg", c.status, c.size, c.percent, c.reason);
        cell->showRecord(info);
        // The three flags are edit mode, selected and animated.
        cell->makeUIWithUploadInfo(info, false, false, false);
        cell->uploadProgressWithProgress(c.percent, c.speed, c.size, c.status);
        // Exactly one of the two views is on show: the wait view before the upload runs, the
        // status view from then on.
        EXPECT_EQ(cell->mWaitView->isHidden(), !c.waiting);
        EXPECT_EQ(cell->mStatusView->isHidden(), c.waiting);
        if (c.waiting) {
            EXPECT_EQ(cell->mWaitView->text(), QString::fromUtf8(c.words));
        } else {
            EXPECT_EQ(cell->mTimeLabel->text(), QString::fromUtf8(c.words));
        }
        EXPECT_NEAR(cell->mProgressView->progress(), c.bar, 1e-6);
        EXPECT_EQ(cell->mSizeLabel->text(), QString::fromUtf8(c.sizes));
        EXPECT_FALSE(cell->mSizeLabel->isHidden());
        EXPECT_EQ(cell->mFileNameLabel->text(), "a.jpg");
        EXPECT_EQ(info->uploadListObserver, cell.get());
        // The record points back at its row without owning it, so a pointer left behind would have
        // the next report call into freed memory.
        cell.reset();
        // A row that goes leaves its record without an observer.
        EXPECT_EQ(info->uploadListObserver, nullptr);
    }
}

TEST(UploadListCell, APausedReportKeepsTheStateAndEditModeIgnoresReports) {
    ShellFixture f;
    UploadListCell cell(UploadListCell::kReuseIdentifier, nullptr);
    auto info = uploadListRecord("/nowhere/b.mov", 1, 600, 50);
    cell.showRecord(info);
    cell.makeUIWithUploadInfo(info, false, false, false);
    cell.uploadProgressWithProgress(50, 3, 600, 1);
    cell.uploadProgressWithProgress(60, 3, 600, 2);
    // Status 2 must not redraw the time: 60 percent at this speed would read 01:20, but the value
    // from the 50 percent report stays.
    EXPECT_EQ(cell.mTimeLabel->text(), QString::fromUtf8("剩余 01:40"));
    cell.makeUIWithUploadInfo(info, true, true, false);
    EXPECT_EQ(cell.mNameView->frame(), QRectF(46, 0, 194, 66));
    EXPECT_EQ(cell.mFileNameLabel->frame(), QRectF(95, 7, 180, 25));
    EXPECT_TRUE(cell.mStatusView->isHidden());
    EXPECT_TRUE(cell.mWaitView->isHidden());
    EXPECT_FALSE(cell.mSelectBtn->isHidden());
    EXPECT_TRUE(cell.mSelectBtn->isSelected());
    EXPECT_EQ(cell.mSizeLabel->text(), "600B");
    // The upload goes on while the row is in edit mode: nothing changes.
    cell.uploadProgressWithProgress(90, 3, 600, 1);
    EXPECT_EQ(cell.mSizeLabel->text(), "600B");
    EXPECT_TRUE(cell.mStatusView->isHidden());
    // Back in normal mode, animated: the record's state is shown again.
    cell.makeUIWithUploadInfo(info, false, false, true);
    kit::advance(300ms);
    EXPECT_EQ(cell.mNameView->frame(), QRectF(0, 0, 200, 40));
    // The state comes from the record, which the test left at 50 percent, and not from the ignored
    // 90 percent report: 50 percent of 600 is 300B. The redraw has no speed to go by, so plain
    // words stand where a time was.
    EXPECT_EQ(cell.mTimeLabel->text(), QString::fromUtf8("正在上传"));
    EXPECT_EQ(cell.mSizeLabel->text(), "300B/600B");
}

TEST(UploadListCell, TypeIconUntilTheThumbnailExists) {
    ShellFixture f;
    struct Case {
        const char* name;
        const char* icon;
    };
    const Case cases[] = {{"a.JPG", "icon_picture.png"}, {"b.mp4", "icon_video.png"},
                          {"c.mp3", "icon_music.png"},   {"d.pdf", "icon_document.png"},
                          {"e.zip", "icon_rar.png"},     {"f.xyz", "icon_unknow.png"}};
    for (const auto& c : cases) {
        UploadListCell cell(UploadListCell::kReuseIdentifier, nullptr);
        // The folder none is not made by the test, so there is no file to draw a thumbnail from
        // and the ending alone picks the icon.
        cell.showRecord(uploadListRecord((f.home.root() / "none" / c.name).string(), 0, 1));
        cell.updateThumbnail();
        EXPECT_EQ(cell.mFileImage->imageName(), c.icon) << c.name;
    }
}

// The upload list page on a navigation stack, over the process's queue
// list filled by the test (nothing is started).
struct UploadListFixture : ShellFixture {
    // The queue list belongs to the process, so it is emptied before and after; a record left
    // behind would turn up as a row in the next test.
    UploadListFixture() {
        UploadManager::getUPloadList().clear();
        root = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        window->addSubview(nav->view());
        kit::settle();
    }
    // Page and stack are let go first, while the window of the base fixture still exists; the list
    // is emptied only after that.
    ~UploadListFixture() {
        page.reset();
        nav.reset();
        root.reset();
        kit::settle();
        UploadManager::getUPloadList().clear();
    }
    // Adds to the list without posting anything, so a page that is already open has to be told by
    // the notification.
    void fill(const std::vector<std::shared_ptr<UploadInfo>>& records) {
        for (const auto& r : records) {
            UploadManager::getUPloadList().push_back(r);
        }
    }
    void open() {
        page = std::make_shared<UploadTaskView>();
        page->startPresentation();
        nav->pushViewController(page, false);
        kit::settle();
    }
    // Null when the table gives no upload row for this index. Ask again after a reload, as the
    // table may use another cell.
    UploadListCell* row(int i) {
        return dynamic_cast<UploadListCell*>(page->tableView->cellForRow({0, i}));
    }
    // Goes through the window at the view's real place, so a view that is out of position is not
    // hit.
    void tap(kit::View* view) { uitest::tap(*window, view->frameInWindow().center()); }

    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<UploadTaskView> page;
};

TEST(UploadListPage, AnEmptyQueueShowsTheTip) {
    UploadListFixture f;
    f.open();
    EXPECT_EQ(f.page->tableView->numberOfRows(0), 0);
    EXPECT_FALSE(f.page->mNoTaskTipLabel->isHidden());
    EXPECT_EQ(f.page->mNoTaskTipLabel->text(), QString::fromUtf8("暂无上传任务"));
    EXPECT_EQ(f.page->titleLayerTitleText, QString::fromUtf8("上传列表"));
}

TEST(UploadListPage, RowsFollowTheQueueAndItsNotification) {
    UploadListFixture f;
    auto a = uploadListRecord("/x/a.jpg", UploadStatusUploading, 600, 50);
    auto b = uploadListRecord("/x/b.jpg", UploadStatusWaiting, 800);
    auto c = uploadListRecord("/x/c.jpg", UploadStatusDone, 900);
    f.fill({a, b, c});
    f.open();
    ASSERT_EQ(f.page->tableView->numberOfRows(0), 3);
    EXPECT_TRUE(f.page->mNoTaskTipLabel->isHidden());
    // Each row is its record's list observer; a running one shows
    // "正在上传" until the first tick brings a speed.
    ASSERT_TRUE(f.row(0));
    EXPECT_EQ(a->uploadListObserver, f.row(0));
    EXPECT_EQ(f.row(0)->mTimeLabel->text(), QString::fromUtf8("正在上传"));
    EXPECT_EQ(f.row(1)->mWaitView->text(), QString::fromUtf8("准备上传"));
    EXPECT_EQ(f.row(2)->mTimeLabel->text(), QString::fromUtf8("上传成功"));
    // The shadow under the last row only.
    EXPECT_TRUE(f.row(0)->mShadowView->isHidden());
    EXPECT_FALSE(f.row(0)->mLineView->isHidden());
    EXPECT_FALSE(f.row(2)->mShadowView->isHidden());
    EXPECT_TRUE(f.row(2)->mLineView->isHidden());
    // The queue's tick reaches the row.
    a->uploadListObserver->uploadProgressWithProgress(50, 3, 600, UploadStatusUploading);
    // The tick went to the observer alone, and the page was not asked to reload: 50 x 600 / (100 x
    // 3) is 100 s.
    EXPECT_EQ(f.row(0)->mTimeLabel->text(), QString::fromUtf8("剩余 01:40"));
    // A camera shot queued elsewhere: the page reads the queue again.
    f.fill({uploadListRecord("/x/d.jpg", UploadStatusWriting, 0)});
    platform::NotificationCenter::defaultCenter().post(kUploadTaskViewUpdateNotification);
    kit::settle();
    EXPECT_EQ(f.page->tableView->numberOfRows(0), 4);
}

TEST(UploadListPage, EditModeSelectsEveryRowAndSelectAllToggles) {
    UploadListFixture f;
    f.fill({uploadListRecord("/x/a.jpg", 1, 600, 10), uploadListRecord("/x/b.jpg", 0, 800),
            uploadListRecord("/x/c.jpg", 3, 900, 0, 507)});
    f.open();
    // Taken before edit mode, which gives 47 of the height to the bottom bar and has to return it
    // on leaving.
    const double h = f.page->contentLayerViewSize.height();
    EXPECT_TRUE(f.page->mBottomView->isHidden());
    f.tap(f.page->mRightUpBtn);
    // The tag carries the mode: 1 while editing, 0 otherwise.
    EXPECT_EQ(f.page->mRightUpBtn->tag(), 1);
    EXPECT_EQ(f.page->mRightUpBtn->image(), "button_exit_normal.png");
    EXPECT_FALSE(f.page->mBottomView->isHidden());
    EXPECT_EQ(f.page->tableView->frame().height(), h - 47);
    EXPECT_EQ(f.page->isSelectedInEditMode.size(), 3u);
    EXPECT_EQ(f.page->mDelBtn->title(), "3      ");
    EXPECT_TRUE(f.page->mDelBtn->isEnabled());
    kit::advance(300ms);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(f.row(i)->isEditMode());
        EXPECT_TRUE(f.row(i)->mSelectBtn->isSelected());
    }
    // Select-all starts as "all chosen": the first tap chooses nothing.
    EXPECT_EQ(f.page->mSelectAllBtn->tag(), 100);
    // The button's tag decides what a tap does: at 100 it clears the choice, at 0 it chooses every
    // row, even when one is chosen already.
    f.tap(f.page->mSelectAllBtn);
    EXPECT_EQ(f.page->mSelectAllBtn->tag(), 0);
    EXPECT_EQ(f.page->mSelectAllBtn->backgroundImage(), "local_all_select_normal.png");
    EXPECT_TRUE(f.page->isSelectedInEditMode.empty());
    EXPECT_FALSE(f.page->mDelBtn->isEnabled());
    EXPECT_EQ(f.page->mDelBtn->title(), "");
    EXPECT_FALSE(f.row(1)->mSelectBtn->isSelected());
    // A row's tap chooses it.
    f.tap(f.row(1));
    EXPECT_TRUE(f.row(1)->mSelectBtn->isSelected());
    EXPECT_EQ(f.page->mDelBtn->title(), "1      ");
    f.tap(f.page->mSelectAllBtn);
    EXPECT_EQ(f.page->mSelectAllBtn->tag(), 100);
    EXPECT_EQ(f.page->isSelectedInEditMode.size(), 3u);
    // Leaving edit mode: the rows show their states again.
    f.tap(f.page->mRightUpBtn);
    EXPECT_EQ(f.page->mRightUpBtn->tag(), 0);
    EXPECT_TRUE(f.page->mBottomView->isHidden());
    EXPECT_EQ(f.page->tableView->frame().height(), h);
    kit::advance(300ms);
    EXPECT_EQ(f.row(2)->mTimeLabel->text(), QString::fromUtf8("空间不足"));
}

TEST(UploadListPage, DeletingTwoOfThreeLeavesOneRow) {
    UploadListFixture f;
    auto a = uploadListRecord("/x/a.jpg", 0, 600);
    auto b = uploadListRecord("/x/b.jpg", 4, 800);
    auto c = uploadListRecord("/x/c.jpg", 3, 900);
    f.fill({a, b, c});
    f.open();
    f.tap(f.page->mRightUpBtn);
    kit::advance(300ms);
    // Edit mode starts with everything chosen, so a tap takes a row out and two remain to delete.
    f.tap(f.row(1));  // b is chosen no more
    ASSERT_EQ(f.page->isSelectedInEditMode.size(), 2u);
    f.tap(f.page->mDelBtn);
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mTitle, QString::fromUtf8("删除提示"));
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("确定要删除这2项吗？"));
    EXPECT_EQ(shown[0]->mCancelTitle, QString::fromUtf8("取消"));
    EXPECT_EQ(shown[0]->mConfirmTitle, QString::fromUtf8("确定"));
    // Cancel keeps everything.
    f.page->KSAlertViewClickedButtonAtIndex(*shown[0], KSAlertView::kCancelIndex);
    EXPECT_EQ(UploadManager::getUPloadList().size(), 3u);
    // The answer is given to the page directly and not by a tap on the alert, so the test closes
    // the alert itself afterwards.
    f.page->KSAlertViewClickedButtonAtIndex(*shown[0], KSAlertView::kConfirmIndex);
    shown[0]->hidden();
    ASSERT_EQ(UploadManager::getUPloadList().size(), 1u);
    EXPECT_EQ(UploadManager::getUPloadList()[0], b);
    // A deleted record leaves the list but is marked as well, so whoever still holds it can tell.
    EXPECT_EQ(a->mUploadStatus, UploadStatusDeleted);
    EXPECT_EQ(f.page->tableView->numberOfRows(0), 1);
    EXPECT_TRUE(f.page->isSelectedInEditMode.empty());
    EXPECT_FALSE(f.page->mDelBtn->isEnabled());
}

TEST(UploadListPage, BackLeavesDownwardsInFourTenths) {
    UploadListFixture f;
    f.open();
    f.page->btnGoBack();
    EXPECT_EQ(f.nav->topViewController(), f.root.get());
    // The page is off the top at once while its move still runs; 450 ms outlasts the 400 ms it
    // takes.
    kit::advance(450ms);
    EXPECT_EQ(f.nav->viewControllers().size(), 1u);
}

}  // namespace
