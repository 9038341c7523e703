#include "ui/timeline/TimeLineViewController.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <typeinfo>

#include "app/AppScreenOpener.h"
#include "cloud/file/BpCachedCopy.h"
#include "common/BpFileManager.h"
#include "peer/PeerNotifications.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/task/TpTaskInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Services.h"
#include "services/ServiceNotifications.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"
#include "ui/DeviceListTesting.h"
#include "ui/timeline/FileListViewController.h"
#include "ui/timeline/MemoCell.h"
#include "ui/timeline/RegularFileCell.h"
#include "ui/timeline/SingleImageCell.h"
#include "ui/timeline/TimelineFixture.h"
#include "ui/timeline/TimelineTestRecords.h"
#include "ui/timeline/UploadFileCell.h"
#include "ui/timeline/WebFavoCell.h"

using namespace timeline_testing;

namespace {

// The class of the row the page hands out for each shown record (the rows
// are made outside the table and freed here).
std::vector<std::string> timelineRowKinds(TimeLineViewController& page) {
    std::vector<std::string> kinds;
    for (int i = 0; i < static_cast<int>(page.mSortedArray.size()); ++i) {
        kit::TableViewCell* cell = page.cellForRow(*page.mTableView, {0, i});
        kinds.push_back(cell->reuseIdentifier());
        delete cell;
    }
    return kinds;
}

// A page of the timeline as the service lists it.
std::string timelineReply(int num, const std::string& batches) {
    return "<Response num_batch=\"" + std::to_string(num) + "\">\n" + batches + "</Response>\n";
}

std::string netdiskBatch(const std::string& id, long time, int count, const std::string& path,
                         const std::string& gcid = "G0", bool mixed = false) {
    return "<batch class=\"netdisk\" batch_id=\"" + id + "\" batch_time=\"" + std::to_string(time) +
           "\" num_file=\"" + std::to_string(count) +
           "\" netdisk_num_file=\"1\" is_mix_subclass=\"" + (mixed ? "true" : "false") +
           "\"><file action_type=\"add_file\" path=\"" + path + "\" gcid=\"" + gcid +
           "\" size=\"2048\" share_url=\"http://127.0.0.1:1/s/" + id +
           "\" has_thumbnail=\"true\" thumbnail_url=\"http://127.0.0.1:1/t/" + id +
           "\"/></batch>\n";
}

// The application's opener, with the send list recorded rather than opened.
class RecordingOpener : public AppScreenOpener {
public:
    void openSendListWithDictionary(kit::NavigationController&, std::shared_ptr<TpRerave>,
                                    const SendDictionary& files) override {
        sent.push_back(files);
    }
    std::vector<SendDictionary> sent;
};

// A receive that ends while the home page shows, failed or whole, is on the
// page as it ends: the engine says so from its own thread, and the person
// need not pull to see it.
TEST_F(TimelinePageFixture, AReceiveThatEndsIsShownAsItEndsFailedOrWhole) {
    testing_support::TempDir dir;
    auto& page = open();
    ASSERT_TRUE(page.mSortedArray.empty());
    const struct {
        const char* token;
        const char* name;
        std::uint32_t status;
        const char* notification;
        std::vector<QString> shown;
    } cases[] = {
        {"t-cut", "cut.bin", TpFileStatusFailed, kFileTransferFinishNotification,
         {"cut.bin", QString::fromUtf8("接收失败")}},
        {"t-late", "late.bin", TpFileStatusFailed, kFileTransferOutTimeNotification,
         {"late.bin", QString::fromUtf8("接收失败")}},
        {"t-whole", "whole.bin", TpFileStatusDone, kFileTransferFinishNotification, {"whole.bin"}},
    };
    std::size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::ofstream(path) << "bytes";
        storeTask(c.token, TpTaskTypeReceive, 100 + static_cast<int>(rows), {{c.name, path}},
                  "0a1b2c3d4e5f", {c.status});
        auto task = std::make_shared<TpTaskInfo>();
        std::thread engine(
            [&] { platform::NotificationCenter::defaultCenter().post(c.notification, task); });
        engine.join();
        pass();
        ++rows;
        ASSERT_EQ(page.mSortedArray.size(), rows);
        std::vector<QString> texts =
            ui_testing::shownLabelTexts(page.mTableView->cellForRow({0, 0}));
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, c.shown);
    }
}

}  // namespace

TEST_F(TimelinePageFixture, SignedOutShowsGuideRowsThenTasksNewestFirst) {
    auto& page = open();
    EXPECT_EQ(page.titleLayerTitleLabel->text(), QString::fromUtf8("未登录"));
    EXPECT_TRUE(page.mDataOver);
    ASSERT_EQ(page.numberOfRows(*page.mTableView, 0), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(page.heightForRow(*page.mTableView, {0, i}), 243);
    }
    storeTask("t-old", 1, 1000, {{"a.txt", "/nowhere/a.txt"}});
    storeTask("t-new", 2, 2000, {{"b.png", "/nowhere/b.png"}, {"c.mp4", "/nowhere/c.mp4"}});
    page.refreshData();
    ASSERT_EQ(page.mSortedArray.size(), 2u);
    EXPECT_EQ(page.mSortedArray[0].rerave->mTime, 2000);
    EXPECT_EQ(page.mSortedArray[1].rerave->mTime, 1000);
    EXPECT_EQ(page.numberOfRows(*page.mTableView, 0), 3);
    EXPECT_EQ(timelineRowKinds(page),
              (std::vector<std::string>{"ReraveUploadFileCell", "ReraveRegularFileCell"}));
    EXPECT_EQ(page.heightForRow(*page.mTableView, {0, 1}), 82);
    EXPECT_EQ(page.heightForRow(*page.mTableView, {0, 2}), 50);
    // The load-more row, drawn signed out, says there is no more.
    kit::TableViewCell* more = page.cellForRow(*page.mTableView, {0, 2});
    EXPECT_EQ(page.mMoreInfoCell, more);
    EXPECT_EQ(page.mMoreInfoCell->mLabel->text(), QString::fromUtf8("没有更多可加载了"));
}

TEST_F(TimelinePageFixture, TheCloudTimelineMergesWithTasksAndEveryKindGetsItsRow) {
    useCloud();
    storeTask("t1", 1, 1500, {{"notes.txt", "/nowhere/notes.txt"}});
    storeTask("t2", 2, 500, {{"p.png", "/nowhere/p.png"}});
    canned("list_batch_req", 200,
           timelineReply(
               6,
               "<batch class=\"memo\" batch_id=\"m1\" batch_time=\"3000\" memo_content=\"hi\"/>\n"
               "<batch class=\"audio\" batch_id=\"a1\" batch_time=\"2000\" path=\"/录音/r.aac\"/>\n"
               "<batch class=\"webfavo\" batch_id=\"w1\" batch_time=\"1000\" url=\"javascript:x\" "
               "title=\"t\"/>\n"
               "<batch class=\"hologram\" batch_id=\"h1\" batch_time=\"900\"/>\n" +
                   netdiskBatch("n1", 800, 1, "/docs/plan.doc") +
                   netdiskBatch("n2", 700, 1, "/pics/one.jpg", "GCID-ONE") +
                   netdiskBatch("n3", 600, 12, "/pics/many.jpg", "GCID-MANY")));
    post("/_relay/image_size", R"({"GCID-ONE": [548, 400], "GCID-MANY": [276, 180]})");
    auto& page = open();
    EXPECT_EQ(page.titleLayerTitleLabel->text(), QString::fromUtf8("TavrelZandrovek"));
    ASSERT_EQ(page.mCurrentPage, 1);
    EXPECT_EQ(page.mImageInfoArray.size(), 2u);
    EXPECT_EQ(timelineRowKinds(page),
              (std::vector<std::string>{"MemoCell", "RecordCell", "ReraveRegularFileCell",
                                        "WebFavoCell", "RegularFileCell", "SingleImageCell",
                                        "UploadFileCell", "ReraveSingleImageCell"}));
    std::vector<double> heights;
    for (int i = 0; i < 8; ++i) {
        heights.push_back(page.heightForRow(*page.mTableView, {0, i}));
    }
    // 548 x 400 fits 274 wide at 200 (200 + 56); 180 high stays under 181.
    EXPECT_EQ(heights, (std::vector<double>{158, 82, 82, 280, 75, 256, 261.5, 252}));
}

TEST_F(TimelinePageFixture, PagesAppendUntilAnEmptyPageAndFailuresAskTheSamePageAgain) {
    useCloud();
    std::string first;
    for (int i = 0; i < 50; ++i) {
        first += "<batch class=\"memo\" batch_id=\"m" + std::to_string(i) + "\" batch_time=\"" +
                 std::to_string(10000 - i) + "\" memo_content=\"x\"/>\n";
    }
    canned("list_batch_req", 200, timelineReply(50, first));
    auto& page = open();
    ASSERT_EQ(page.mSortedArray.size(), 50u);
    EXPECT_FALSE(page.mDataOver);
    // A failed page leaves everything and the counter as it was.
    canned("list_batch_req", 500, "");
    page.getNextPageData();
    ASSERT_TRUE(waitIdle(page));
    EXPECT_EQ(page.mCurrentPage, 1);
    EXPECT_EQ(page.mSortedArray.size(), 50u);
    canned("list_batch_req", 200,
           timelineReply(1, "<batch class=\"memo\" batch_id=\"late\" batch_time=\"1\"/>\n"));
    page.getNextPageData();
    ASSERT_TRUE(waitIdle(page));
    EXPECT_EQ(page.mCurrentPage, 2);
    EXPECT_EQ(page.mTimeline->mBatchNum, 51);
    EXPECT_EQ(page.mSortedArray.back().batch->mBatchId, "late");
    canned("list_batch_req", 200, timelineReply(0, ""));
    page.getNextPageData();
    ASSERT_TRUE(waitIdle(page));
    EXPECT_TRUE(page.mDataOver);
    // A restart shows the kept batches until page 1 comes, then replaces them.
    canned("list_batch_req", 200,
           timelineReply(1, "<batch class=\"memo\" batch_id=\"only\" batch_time=\"5\"/>\n"));
    page.refreshData();
    EXPECT_EQ(page.mSortedArray.size(), 51u);
    ASSERT_TRUE(waitIdle(page));
    ASSERT_EQ(page.mSortedArray.size(), 1u);
    EXPECT_EQ(page.mSortedArray[0].batch->mBatchId, "only");
}

TEST_F(TimelinePageFixture, AHundredThousandEntryReplyIsShownWithoutTrouble) {
    auto& page = open();
    auto timeline = std::make_shared<TimeLine>();
    timeline->mBatchNum = 100000;
    for (int i = 0; i < 100000; ++i) {
        auto memo = std::make_shared<MemoBatchRecord>();
        memo->mBatchId = std::to_string(i);
        memo->mBatchTime = (i % 3 == 0) ? -1 : i;
        timeline->mBatchArray.push_back(memo);
    }
    page.getRecordListRet(timeline, 0);
    EXPECT_EQ(page.mSortedArray.size(), 100000u);
    EXPECT_EQ(page.numberOfRows(*page.mTableView, 0), 100001);
}

TEST_F(TimelinePageFixture, SignOutLeavesOnlyTheTasks) {
    useCloud();
    storeTask("t1", 1, 10, {{"a.txt", "/nowhere/a.txt"}});
    canned("list_batch_req", 200,
           timelineReply(1, "<batch class=\"memo\" batch_id=\"m\" batch_time=\"99\"/>\n"));
    auto& page = open();
    ASSERT_EQ(page.mSortedArray.size(), 2u);
    signOut();
    platform::NotificationCenter::defaultCenter().post(kUserLogoutNotification);
    EXPECT_EQ(page.titleLayerTitleLabel->text(), QString::fromUtf8("未登录"));
    EXPECT_EQ(page.mTimeline, nullptr);
    EXPECT_TRUE(page.mDataOver);
    ASSERT_EQ(page.mSortedArray.size(), 1u);
    EXPECT_TRUE(page.mSortedArray[0].rerave);
    // A pull now only re-reads the tasks.
    page.refreshViewDidCallBack();
    EXPECT_FALSE(page.mIsGettingData);
    EXPECT_EQ(page.mSortedArray.size(), 1u);
}

TEST_F(TimelinePageFixture, APageOnItsWayAtSignOutNeverShowsAgain) {
    useCloud();
    // Each member's timeline holds one memo of their own.
    struct Committed : TimeLineListener {
        int code = -1;
        void commitRecordRet(const BatchRecordList&, int errCode, const std::any&,
                             std::uint32_t) override {
            code = errCode;
        }
    };
    auto commitMemo = [&](const std::string& text) {
        auto heard = std::make_shared<Committed>();
        BpFeedBox::instance().commitMemoRecord(text, "batch-" + text, {}, heard);
        EXPECT_TRUE(waitFor([&] { return heard->code != -1; }));
        EXPECT_EQ(heard->code, 0);
    };
    auto second = std::make_shared<User>();
    second->mUserId = "20481";
    second->mSessionId = "member-session-second";
    auto secondPondrel = std::make_shared<Pondrel>();
    secondPondrel->setMSessionID("cloud-session-second");
    secondPondrel->setMXDriveID("drive-second");
    sStandIn->addMemberSession("member-session-second", "20481", "cloud-session-second");
    auto first = BPSystem::getUser();
    auto firstPondrel = BpFeedBox::instance().getPondrel();
    commitMemo("first-member");
    BpFeedBox::instance().setUser(second);
    BpFeedBox::instance().setPondrel(secondPondrel);
    commitMemo("second-member");
    BpFeedBox::instance().setUser(first);
    BpFeedBox::instance().setPondrel(firstPondrel);

    auto& page = open();
    auto memos = [&page] {
        std::vector<std::string> out;
        for (const auto& entry : page.mSortedArray) {
            if (auto memo = std::dynamic_pointer_cast<MemoBatchRecord>(entry.batch)) {
                out.push_back(memo->mContent.value_or(""));
            }
        }
        return out;
    };
    ASSERT_EQ(memos(), std::vector<std::string>{"first-member"});
    // A pull asks page 1 again; its answer is held until after the sign-out.
    sStandIn->fault({{"match", "/portal"}, {"times", 1}, {"hold", "late"}});
    page.refreshViewDidCallBack();
    ASSERT_TRUE(page.mIsGettingData);
    signOut();
    platform::NotificationCenter::defaultCenter().post(kUserLogoutNotification);
    EXPECT_FALSE(page.mIsGettingData);
    EXPECT_FALSE(page.mRefreshView->isLoading);
    sStandIn->control("release", {{"hold", "late"}});
    // The next member signs in: the page shows their timeline only.
    BPSystem::setUser(second);
    BpFeedBox::instance().setUser(second);
    BpFeedBox::instance().setPondrel(secondPondrel);
    platform::NotificationCenter::defaultCenter().post(kLoginSucceedMessage);
    ASSERT_TRUE(waitIdle(page));
    EXPECT_EQ(memos(), std::vector<std::string>{"second-member"});
}

TEST_F(TimelinePageFixture, SendOffersFirstFilesWithShareLinksAndTaskPaths) {
    useCloud();
    storeTask("t1", 1, 10, {{"a.txt", "/nowhere/a.txt"}, {"b.txt", "/nowhere/b.txt"}});
    canned("list_batch_req", 200,
           timelineReply(3, "<batch class=\"memo\" batch_id=\"m\" batch_time=\"99\"/>\n" +
                                netdiskBatch("n1", 50, 7, "/docs/plan.doc") +
                                "<batch class=\"audio\" batch_id=\"a\" batch_time=\"40\" "
                                "path=\"/录音/r.aac\" size=\"0\" share_url=\"http://x/s\"/>\n"));
    auto& page = open();
    auto opener = std::make_shared<RecordingOpener>();
    ScreenOpener::install(opener);
    page.onSendBtnClick();  // not in a mode: nothing chosen
    page.onSendMenuBtnClick();
    EXPECT_TRUE(page.mIsEditMode);
    EXPECT_EQ(page.titleLayerTitleLabel->text(), QString::fromUtf8("请选择要发送的项目"));
    page.onSendBtnClick();
    EXPECT_EQ(alertMessages().back(), QString::fromUtf8("您还没有选择任何文件！"));
    EXPECT_TRUE(opener->sent.empty());
    for (const auto& entry : page.mSortedArray) {
        page.onCellTapNotification(entry);
    }
    // The memo cannot be chosen; tapping a chosen record again drops it.
    ASSERT_EQ(page.mSelectedArray.size(), 3u);
    page.onCellTapNotification(page.mSelectedArray.back());
    page.onCellTapNotification(page.mSortedArray.back());
    EXPECT_EQ(page.mSendNumLabel->text(), "3");
    page.onSendBtnClick();
    ASSERT_EQ(opener->sent.size(), 1u);
    const auto& files = opener->sent[0];
    auto local = files.localFileList;
    std::sort(local.begin(), local.end());
    EXPECT_EQ(local, (std::vector<std::string>{"/nowhere/a.txt", "/nowhere/b.txt"}));
    // The recording of size 0 is left out; the batch offers its first file.
    ASSERT_EQ(files.boxFileList.size(), 1u);
    EXPECT_EQ(files.boxFileList[0]->mCategoryName(), "plan.doc");
    EXPECT_EQ(files.boxFileList[0]->mFileSize(), 2048u);
    EXPECT_FALSE(page.mIsEditMode);
    EXPECT_TRUE(page.mSelectedArray.empty());
    AppScreenOpener::installShared();
}

TEST_F(TimelinePageFixture, DeleteRemovesTasksAtOnceAndBatchesAfterTheServiceAgrees) {
    useCloud();
    storeTask("t1", 1, 10, {{"a.txt", "/nowhere/a.txt"}});
    // Two batches of files of the account, committed through the service.
    auto& page = open();
    struct Listener : TimeLineListener {};
    auto listener = std::make_shared<Listener>();
    BpFeedBox::instance().commitAddFileRecord("/docs/keep.txt", "b-keep", {}, listener);
    BpFeedBox::instance().commitAddFileRecord("/docs/drop.txt", "b-drop", {}, listener);
    ASSERT_TRUE(waitFor([] { return relayState()["timeline"][kTimelineUserId].size() == 2; }))
        << relayState().dump();
    page.refreshData();
    ASSERT_TRUE(waitIdle(page));
    ASSERT_EQ(page.mSortedArray.size(), 3u);
    page.onDeleteMenuBtnClick();
    for (const auto& entry : page.mSortedArray) {
        if (entry.rerave || entry.batch->mBatchId == "b-drop") {
            page.onCellTapNotification(entry);
        }
    }
    // A refused delete keeps the mode and the choice; the task is gone.
    ASSERT_EQ(page.mSelectedArray.size(), 2u);
    canned("commit_batch_req", 500, "");
    page.onDeleteBtnClick();
    ASSERT_TRUE(waitFor([&] { return !alertMessages().empty(); }))
        << page.mIsEditMode << " " << page.mSelectedArray.size();
    EXPECT_EQ(alertMessages().back(), QString::fromUtf8("删除失败，请重试！"));
    EXPECT_TRUE(page.mIsEditMode);
    EXPECT_EQ(page.mSelectedArray.size(), 2u);
    EXPECT_TRUE(rerave->getTaskList().empty());
    page.onDeleteBtnClick();
    ASSERT_TRUE(waitFor([&] { return !page.mIsEditMode; }));
    ASSERT_EQ(page.mSortedArray.size(), 1u);
    EXPECT_EQ(page.mSortedArray[0].batch->mBatchId, "b-keep");
    EXPECT_EQ(relayState()["timeline"][kTimelineUserId].size(), 1u);
    // A merge before the next restart does not bring the deleted back.
    page.refreshTableView();
    EXPECT_EQ(page.mSortedArray.size(), 1u);
}

TEST_F(TimelinePageFixture, PositionStatesSlideToThePanelAndToTheMenu) {
    auto& page = open();
    const auto tick = std::chrono::milliseconds(300);
    struct Step {
        const char* what;
        std::function<void()> act;
        int state;
        double x;
        bool menu;
    } steps[] = {
        {"swipe left", [&] { page.onSwip(true); }, 2, -270, false},
        {"menu button in state 2", [&] { page.onMenuBtnClick(); }, 2, -270, false},
        {"swipe on the table in state 2", [&] { page.onSwip(false); }, 2, -270, false},
        {"tap on the cover", [&] { page.onSideViewTap(); }, 1, 0, false},
        {"person button", [&] { page.onTransferBtnClick(); }, 2, -270, false},
        {"person button again", [&] { page.onTransferBtnClick(); }, 1, 0, false},
        {"swipe right", [&] { page.onSwip(false); }, 0, 0, true},
        {"cover swipe left", [&] { page.onSideViewSwipe(true); }, 1, 0, false},
        {"menu button", [&] { page.onMenuBtnClick(); }, 0, 0, true},
        {"menu button again", [&] { page.onMenuBtnClick(); }, 1, 0, false},
        {"panel asks to close",
         [&] {
             page.onSwip(true);
             kit::advance(tick);
             page.TransferSendDevListViewPlugPop();
         },
         1, 0, false},
    };
    for (const auto& step : steps) {
        step.act();
        kit::advance(tick);
        kit::settle();
        EXPECT_EQ(page.mTimelineStatus, step.state) << step.what;
        EXPECT_EQ(page.view()->frame().x(), step.x) << step.what;
        EXPECT_EQ(root->mTabbarShowing, step.menu) << step.what;
        EXPECT_EQ(page.mSideSwapView != nullptr, step.state != 1) << step.what;
    }
    // The root puts the page back to normal when it selects it.
    page.setMTimelineStatus(2);
    root->onHomePageStatus = [&page](int s) { page.setMTimelineStatus(s); };
    root->setViewControllerIndex(1, false);
    EXPECT_EQ(page.mTimelineStatus, 1);
}

TEST_F(TimelinePageFixture, AModeHidesTheFanAndThePersonButtonLeavesIt) {
    auto& page = open();
    page.onShowBtnClick();
    kit::advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(page.mIsTabLayerShow);
    EXPECT_EQ(page.mWriteMemoBtn->frame().topLeft(), QPointF(59.5, 45));
    EXPECT_EQ(page.mAudioRecordBtn->frame().topLeft(), QPointF(136.5, 55));
    page.onDeleteMenuBtnClick();
    kit::advance(std::chrono::milliseconds(300));
    EXPECT_FALSE(page.mIsTabLayerShow);
    EXPECT_TRUE(page.mShowTabLayerBtn->isHidden());
    EXPECT_EQ(page.mRightUpBtn->image(), "jv_exit_normal.png");
    EXPECT_EQ(page.mDeleteNumLabel->text(), "0");
    // The panel does not open in a mode; the person button ends the mode.
    page.swipeToRight();
    EXPECT_EQ(page.view()->frame().x(), 0);
    page.onTransferBtnClick();
    EXPECT_FALSE(page.mIsEditMode);
    EXPECT_FALSE(page.mShowTabLayerBtn->isHidden());
    EXPECT_EQ(page.titleLayerTitleLabel->text(), QString::fromUtf8("未登录"));
}

TEST_F(TimelinePageFixture, ATapOnTheWordsNotSignedInSignsInAndTheLogosTabOpensTheFan) {
    auto& page = open();
    ASSERT_EQ(page.titleLayerTitleLabel->text(), QString::fromUtf8("未登录"));
    const QPointF words = page.titleLayerTitleLabel->frameInWindow().center();
    const QRectF logo = page.mShowTabLayerBtn->frameInWindow();
    ASSERT_TRUE(logo.contains(words));  // the Part's frames: the logo lies over the words
    uitest::tap(*shell->window, words);
    pass();
    EXPECT_FALSE(page.mIsTabLayerShow);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_NE(nav->topViewController(), root.get());
    nav->popViewController(false);
    pass();
    // The logo's tab below the words opens the fan.
    uitest::tap(*shell->window, QPointF(logo.center().x(), logo.bottom() - 6));
    pass();
    EXPECT_TRUE(page.mIsTabLayerShow);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    page.hideTabLayer();
    // In a mode the title names it, and a tap on it does nothing.
    page.onDeleteMenuBtnClick();
    pass();
    uitest::tap(*shell->window, words);
    pass();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(TimelinePageFixture, TheFanOpensWhatTheApplicationGaveIt) {
    auto& page = open();
    int memos = 0;
    int recorders = 0;
    TimeLineViewController::memoEditorFactory() = [&] {
        ++memos;
        return std::make_shared<kit::ViewController>();
    };
    TimeLineViewController::recorderFactory() = [&] {
        ++recorders;
        return std::make_shared<kit::ViewController>();
    };
    page.onNoteBtnClick();
    pass();
    nav->popViewController(false);
    page.onRecordBtnClick();
    pass();
    nav->popViewController(false);
    page.onRecordBtnClick();
    pass();
    EXPECT_EQ(memos, 1);
    // The recorder screen is made once and kept.
    EXPECT_EQ(recorders, 1);
    EXPECT_EQ(nav->topViewController(), page.mAudioRecorder.get());
    TimeLineViewController::memoEditorFactory() = nullptr;
    TimeLineViewController::recorderFactory() = nullptr;
    // Without a camera the photo button says so.
    platform::Camera::install(std::make_shared<platform::Camera>(std::filesystem::path()));
    page.onTakePhotoBtnClick();
    EXPECT_EQ(alertMessages().back(), QString::fromUtf8("该设备不能拍照！"));
    platform::Camera::install(nullptr);
}

TEST_F(TimelinePageFixture, RealTapsChooseRowsAndARealSwipeShowsThePanel) {
    storeTask("t1", 1, 20, {{"a.txt", "/nowhere/a.txt"}});
    storeTask("t2", 1, 10, {{"b.txt", "/nowhere/b.txt"}});
    auto& page = open();
    ASSERT_EQ(page.mSortedArray.size(), 2u);
    page.onDeleteMenuBtnClick();
    pass();
    // The first row's card, in the window.
    QRectF row = page.mTableView->rectForRow({0, 0});
    QPointF inWindow = page.mTableView->frameInWindow().topLeft() + row.center();
    uitest::tap(*shell->window, inWindow);
    ASSERT_EQ(page.mSelectedArray.size(), 1u);
    EXPECT_EQ(page.mSelectedArray[0], page.mSortedArray[0]);
    EXPECT_EQ(page.mDeleteNumLabel->text(), "1");
    page.onTransferBtnClick();  // leaves the mode
    pass();
    EXPECT_FALSE(page.mIsEditMode);
    uitest::drag(*shell->window, QPointF(280, 300), QPointF(60, 300));
    pass();
    EXPECT_EQ(page.mTimelineStatus, 2);
    EXPECT_EQ(page.view()->frame().x(), TimeLineViewController::kPanelShift);
}

TEST_F(TimelinePageFixture, ACloudFileOpensInItsViewerItsCopyOrTheDownloadPanel) {
    useCloud();
    canned("list_batch_req", 200, timelineReply(0, ""));
    open();
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    // A recording: the viewer of sounds, without looking at the cache.
    RecordCell record;
    record.resetUI();
    record.launchWithBatchRecord(audio(1, "/录音/r.aac", "http://127.0.0.1:1/r.aac"));
    record.onTap();
    pass();
    ASSERT_NE(nav->topViewController(), root.get());
    EXPECT_NE(std::string(typeid(*nav->topViewController()).name()).find("MusicConsumer"),
              std::string::npos);
    nav->popViewController(false);
    pass();
    // A document with a copy downloaded for its entry goes to another
    // application.
    const std::string copy = *BpFileManager().getUserFilePath(kTimelineUserId, "/docs/plan.doc");
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    std::ofstream(copy) << "plan";
    auto plan = fileRecord("/docs/plan.doc", "G-PLAN");
    ASSERT_TRUE(BpCachedCopy::remember(BpCachedCopy::Listing::of(*plan), kTimelineUserId,
                                       "/docs/plan.doc"));
    RegularFileCell file;
    file.resetUI();
    file.launchWithBatchRecord(netdisk(1, "1", plan, "d1"));
    EXPECT_EQ(file.mTypeLabel->text(), "plan.doc");
    file.onTap();
    EXPECT_EQ(apps->opened, (std::vector<std::string>{copy}));
    // Without one, or with the copy of another version of its path, the
    // download panel comes over the top screen.
    for (const auto& entry : {fileRecord("/docs/new.doc"), fileRecord("/docs/plan.doc", "G-NEW")}) {
        SCOPED_TRACE(*entry->mPath);
        RegularFileCell other;
        other.resetUI();
        other.launchWithBatchRecord(netdisk(1, "1", entry, "d2"));
        other.onTap();
        ASSERT_TRUE(other.mDownloadPanel);
        EXPECT_TRUE(other.mDownloadPanel->isDescendantOf(nav->topViewController()->view()));
        other.mDownloadPanel->cancel();
        pass();
    }
    EXPECT_EQ(apps->opened.size(), 1u);
    platform::OtherApplications::install(nullptr);
}

TEST_F(TimelinePageFixture, CloudPictureBatchesOpenTheScreenOfTheirKind) {
    useCloud();
    canned("list_batch_req", 200, timelineReply(0, ""));
    open();
    struct Case {
        bool multi;
        const char* path;
        bool mixed;
        const char* screen;
    } cases[] = {
        {false, "/p/one.jpg", false, "PhotoFileViewer"},
        // The one-picture row does not look at the mix of kinds.
        {false, "/p/one.jpg", true, "PhotoFileViewer"},
        {false, "/v/clip.mp4", false, "MovieListViewController"},
        {false, "/d/plan.doc", false, "FileListViewController"},
        {true, "/p/many.jpg", false, "PhotoFileViewer"},
        {true, "/p/many.jpg", true, "FileListViewController"},
        {true, "/v/clip.mp4", false, "MovieListViewController"},
        {true, "/v/clip.mp4", true, "FileListViewController"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.multi ? " in many" : " alone") +
                     (c.mixed ? ", mixed" : ""));
        auto batch = netdisk(1, c.multi ? "3" : "1", fileRecord(c.path), "o1");
        batch->mIsMixSubClass = c.mixed;
        std::unique_ptr<TimeLineViewCell> row;
        if (c.multi) {
            row = std::make_unique<UploadFileCell>();
        } else {
            row = std::make_unique<SingleImageCell>();
        }
        row->resetUI();
        row->launchWithBatchRecord(batch);
        row->onTap();
        pass();
        ASSERT_NE(nav->topViewController(), root.get());
        const std::string shown = typeid(*nav->topViewController()).name();
        EXPECT_NE(shown.find(c.screen), std::string::npos) << shown;
        nav->popViewController(false);
        pass();
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
    }
}

TEST_F(TimelinePageFixture, TransferRowsOpenTheirFirstFile) {
    open();
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    // A kind no viewer takes goes to another application.
    ReraveRegularFileCell file;
    file.resetUI();
    file.launchWithReraveRecord(
        timeline_testing::rerave(1, {{"plan.doc", "/docs/plan.doc"}, {"b.doc", "/b.doc"}}));
    file.onTap();
    pass();
    EXPECT_EQ(apps->opened, (std::vector<std::string>{"/docs/plan.doc"}));
    EXPECT_EQ(nav->topViewController(), root.get());
    // A picture opens in its viewer.
    ReraveSingleImageCell picture;
    picture.resetUI();
    picture.launchWithReraveRecord(timeline_testing::rerave(1, {{"photo.jpg", "/p/photo.jpg"}}));
    picture.onTap();
    pass();
    ASSERT_NE(nav->topViewController(), root.get());
    const std::string shown = typeid(*nav->topViewController()).name();
    EXPECT_NE(shown.find("PhotoConsumer"), std::string::npos) << shown;
    nav->popViewController(false);
    pass();
    // A task without files opens nothing.
    for (auto* row : std::initializer_list<TimeLineViewCell*>{&file, &picture}) {
        row->resetUI();
    }
    file.launchWithReraveRecord(timeline_testing::rerave(1, {}));
    picture.launchWithReraveRecord(timeline_testing::rerave(1, {}));
    file.onTap();
    picture.onTap();
    pass();
    EXPECT_EQ(apps->opened.size(), 1u);
    EXPECT_EQ(nav->topViewController(), root.get());
    platform::OtherApplications::install(nullptr);
}

// A file whose receive failed (cut short: the conversation says 接收失败)
// is shown failed on the home page and in its entry's list, and opens
// nothing there, not even the older whole file of its name that stands at
// its path; nor is it sent. Files of the same task that arrived open.
TEST_F(TimelinePageFixture, AFileThatFailedToArriveIsShownFailedAndOpensNothing) {
    testing_support::TempDir dir;
    auto whole = [&](const std::string& name) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << "an older whole file of this name";
        return path;
    };
    const std::string report = whole("report.doc");
    const std::string notes = whole("notes.doc");
    const std::string arrived = whole("arrived.doc");
    storeTask("t-one", TpTaskTypeReceive, 30, {{"report.doc", report}}, "0a1b2c3d4e5f",
              {TpFileStatusFailed});
    storeTask("t-two", TpTaskTypeReceive, 20, {{"arrived.doc", arrived}, {"notes.doc", notes}},
              "0a1b2c3d4e5f", {TpFileStatusDone, TpFileStatusFailed});
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    auto& page = open();
    ASSERT_EQ(page.mSortedArray.size(), 2u);
    using Texts = std::vector<QString>;
    // The home page's rows.
    EXPECT_EQ(rowTexts(page.mTableView->cellForRow({0, 0})),
              (Texts{"report.doc", QString::fromUtf8("接收失败")}));
    EXPECT_EQ(rowTexts(page.mTableView->cellForRow({0, 1})),
              (Texts{QString::fromUtf8("1个文件接收失败"), QString::fromUtf8("2个文件")}));
    tapRow(*page.mTableView, 0);
    EXPECT_EQ(apps->opened, std::vector<std::string>{});
    EXPECT_EQ(nav->topViewController(), root.get());
    // The entry's list: the file that arrived opens, the other does not.
    tapRow(*page.mTableView, 1);
    auto* list = dynamic_cast<FileListViewController*>(nav->topViewController());
    ASSERT_NE(list, nullptr);
    kit::settle();
    // The list's rows in the order the history keeps the files.
    const int failedRow =
        rowTexts(list->mTableView->cellForRow({0, 0})).front() == "notes.doc" ? 0 : 1;
    EXPECT_EQ(rowTexts(list->mTableView->cellForRow({0, 1 - failedRow})), (Texts{"arrived.doc"}));
    EXPECT_EQ(rowTexts(list->mTableView->cellForRow({0, failedRow})),
              (Texts{"notes.doc", QString::fromUtf8("接收失败")}));
    tapRow(*list->mTableView, failedRow);
    EXPECT_EQ(apps->opened, std::vector<std::string>{});
    tapRow(*list->mTableView, 1 - failedRow);
    EXPECT_EQ(apps->opened, std::vector<std::string>{arrived});
    nav->popViewController(false);
    pass();
    // Sent: only what arrived.
    auto opener = std::make_shared<RecordingOpener>();
    ScreenOpener::install(opener);
    page.onSendMenuBtnClick();
    for (const auto& entry : page.mSortedArray) {
        page.onCellTapNotification(entry);
    }
    page.onSendBtnClick();
    ASSERT_EQ(opener->sent.size(), 1u);
    EXPECT_EQ(opener->sent[0].localFileList, std::vector<std::string>{arrived});
    AppScreenOpener::installShared();
    platform::OtherApplications::install(nullptr);
}

// Sends that failed, each as the engine failed it in this run: a file that
// is not there and a FIFO (never offered), and a photo to a receiver
// discovery does not list. Each card says 发送失败 and, below, why; a tap opens
// nothing. A task of two files that failed for different reasons says
// only that they failed; its list says each file's reason.
TEST_F(TimelinePageFixture, AFailedSendIsShownFailedWithItsReasonAndOpensNothing) {
    testing_support::TempDir dir;
    const std::string missing = (dir / "missing.txt").string();
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string photo = (dir / "photo.jpg").string();
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(photo), "JPEG"));
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    auto& page = open();
    // Discovery does not list the peer: nothing is offered to it.
    auto peer = ui_testing::wifiPeer("0a1b2c3d4e5f", "Lena's phone");
    rerave->sendFiles({missing}, peer);
    rerave->sendFiles({fifo}, peer);
    rerave->sendFiles({photo}, peer);
    rerave->sendFiles({missing, fifo}, peer);
    auto rowOf = [&](const std::string& name) -> kit::TableViewCell* {
        for (int row = 0; row < static_cast<int>(page.mSortedArray.size()); ++row) {
            page.mTableView->setContentOffset(
                QPointF(0, std::min(page.mTableView->rectForRow({0, row}).top(),
                                    page.mTableView->maximumOffset().y())));
            kit::settle();
            auto* cell = page.mTableView->cellForRow({0, row});
            const auto texts = rowTexts(cell);
            if (std::find(texts.begin(), texts.end(), QString::fromStdString(name)) !=
                texts.end()) {
                return cell;
            }
        }
        return nullptr;
    };
    const std::string failed = "发送失败";
    using Texts = std::vector<std::string>;
    // A row's texts, sorted, in UTF-8.
    auto textsOf = [](kit::View* cell) {
        Texts out;
        for (const QString& text : rowTexts(cell)) {
            out.push_back(text.toStdString());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](Texts texts) {
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    // The page has read every task as it ended: each file failed.
    ASSERT_TRUE(waitFor([&] {
        return page.mSortedArray.size() == 4 &&
               std::all_of(page.mSortedArray.begin(), page.mSortedArray.end(), [](auto& entry) {
                   auto list = entry.rerave ? entry.rerave->mTaskInfo->mFileInfoList() : nullptr;
                   const auto files = list ? list->snapshot() : decltype(list->snapshot()){};
                   return !files.empty() && std::all_of(files.begin(), files.end(), [](auto& f) {
                       return f->mStatus() == TpFileStatusFailed;
                   });
               });
    })) << page.mSortedArray.size();
    const struct {
        const char* name;
        const char* reason;
    } cards[] = {
        {"missing.txt", "No such file or directory"},
        {"pipe", "it is a FIFO (a named pipe)"},
        {"photo.jpg", "the receiver is not nearby"},
    };
    for (const auto& card : cards) {
        SCOPED_TRACE(card.name);
        auto* cell = rowOf(card.name);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(textsOf(cell), sorted({card.name, failed, card.reason}));
        // The words and the reason stand inside the card, the reason below
        // the words, and neither over the name.
        auto* row = dynamic_cast<TimeLineViewCell*>(cell);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->mFailureReason, nullptr);
        const QRectF words = row->mFailureMark->frameInWindow();
        const QRectF reason = row->mFailureReason->frameInWindow();
        EXPECT_GE(reason.top(), words.bottom() - 0.5);
        EXPECT_TRUE(row->mBackgroudView->frameInWindow().contains(reason));
        if (row->mTypeLabel != nullptr && !row->mTypeLabel->isHidden()) {
            EXPECT_FALSE(row->mTypeLabel->frameInWindow().intersects(words));
            EXPECT_FALSE(row->mTypeLabel->frameInWindow().intersects(reason));
        }
        const std::string top = typeid(*nav->topViewController()).name();
        const QRectF shown = cell->frameInWindow().intersected(page.mTableView->frameInWindow());
        uitest::tap(*shell->window, shown.center());
        pass();
        EXPECT_EQ(apps->opened, std::vector<std::string>{});
        EXPECT_EQ(nav->topViewController(), root.get());
        EXPECT_TRUE(KSAlertView::showing().empty());
    }
    // The task of both: its card says they failed, its list why each did.
    auto* both = rowOf("2个文件");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(textsOf(both), sorted({"2个文件", failed}));
    uitest::tap(*shell->window,
                both->frameInWindow().intersected(page.mTableView->frameInWindow()).center());
    pass();
    auto* list = dynamic_cast<FileListViewController*>(nav->topViewController());
    ASSERT_NE(list, nullptr);
    kit::settle();
    std::vector<Texts> listed;
    for (int row = 0; row < 2; ++row) {
        listed.push_back(textsOf(list->mTableView->cellForRow({0, row})));
        tapRow(*list->mTableView, row);
        EXPECT_EQ(apps->opened, std::vector<std::string>{});
    }
    std::sort(listed.begin(), listed.end());
    std::vector<Texts> expected = {sorted({"missing.txt", "No such file or directory", failed}),
                                   sorted({"pipe", "it is a FIFO (a named pipe)", failed})};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    nav->popViewController(false);
    pass();
    // Sent from the page: nothing, for nothing went.
    auto opener = std::make_shared<RecordingOpener>();
    ScreenOpener::install(opener);
    page.onSendMenuBtnClick();
    for (const auto& entry : page.mSortedArray) {
        page.onCellTapNotification(entry);
    }
    page.onSendBtnClick();
    ASSERT_EQ(opener->sent.size(), 1u);
    EXPECT_EQ(opener->sent[0].localFileList, std::vector<std::string>{});
    AppScreenOpener::installShared();
    platform::OtherApplications::install(nullptr);
}

// A send the receiver refuses (its answer to the offer is 400) is shown
// failed on the home page as it is refused, without a pull: the engine
// tells a refusal by its own notice. The card gives the receiver's answer,
// as the conversation does.
TEST_F(TimelinePageFixture, ARefusedSendIsShownAsItIsRefused) {
    testing_support::TempDir dir;
    const std::string notes = (dir / "notes.txt").string();
    std::ofstream(notes) << "refused";
    testing_support::ScriptedHttpServer receiver(
        [](testing_support::ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            exchange.respond(400, "");
        });
    auto& page = open();
    auto peer = ui_testing::wifiPeer("0a1b2c3d4e5f", "Lena's phone");
    peer->setMPort(std::to_string(receiver.port()));
    // A send goes only to a peer discovery lists.
    rerave->onMeetDevice(peer);
    rerave->sendFiles({notes}, peer);
    ASSERT_TRUE(waitFor([&] { return receiver.finishedCount() >= 1; }));
    ASSERT_TRUE(waitFor([&] {
        if (page.mSortedArray.size() != 1) {
            return false;
        }
        const auto texts = rowTexts(page.mTableView->cellForRow({0, 0}));
        return std::find(texts.begin(), texts.end(), QString::fromUtf8("发送失败(拒绝接收)")) !=
               texts.end();
    })) << page.mSortedArray.size();
    EXPECT_EQ(rowTexts(page.mTableView->cellForRow({0, 0})),
              (std::vector<QString>{"notes.txt", QString::fromUtf8("发送失败(拒绝接收)")}));
}

// A received file no longer at its path (its sender's corrected copy took
// its place, or it was deleted) says so on the home page and in its entry's
// list, and a tap says so again and opens nothing, not the copy; nor is it
// sent. The copy's own entry opens it.
TEST_F(TimelinePageFixture, AReceivedFileNoLongerAtItsPathSaysSoAndOpensNothing) {
    testing_support::TempDir dir;
    const std::string report = (dir / "report.doc").string();
    const std::string arrived = (dir / "arrived.doc").string();
    const std::string deleted = (dir / "notes.doc").string();
    std::ofstream(report) << "the corrected report";
    std::ofstream(arrived) << "arrived";
    storeTask("t-first", TpTaskTypeReceive, 10, {{"report.doc", report}});
    storeTask("t-corrected", TpTaskTypeReceive, 30, {{"report.doc", report}});
    storeTask("t-two", TpTaskTypeReceive, 20, {{"arrived.doc", arrived}, {"notes.doc", deleted}});
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    auto& page = open();
    ASSERT_EQ(page.mSortedArray.size(), 3u);
    using Texts = std::vector<QString>;
    const QString gone = QString::fromUtf8("文件已不存在");
    // Newest first: the corrected copy, the two files, the first report.
    EXPECT_EQ(rowTexts(page.mTableView->cellForRow({0, 0})), (Texts{"report.doc"}));
    EXPECT_EQ(rowTexts(page.mTableView->cellForRow({0, 1})),
              (Texts{QString::fromUtf8("1个文件已不存在"), QString::fromUtf8("2个文件")}));
    EXPECT_EQ(rowTexts(page.mTableView->cellForRow({0, 2})), (Texts{"report.doc", gone}));
    tapRow(*page.mTableView, 2);
    EXPECT_EQ(apps->opened, std::vector<std::string>{});
    EXPECT_EQ(alertMessages(), std::vector<QString>{QString::fromUtf8("该文件不存在")});
    for (auto& alert : KSAlertView::showing()) {
        alert->hidden();
    }
    tapRow(*page.mTableView, 0);
    EXPECT_EQ(apps->opened, std::vector<std::string>{report});
    // The entry's list: the file that arrived opens, the deleted one says
    // it is gone.
    tapRow(*page.mTableView, 1);
    auto* list = dynamic_cast<FileListViewController*>(nav->topViewController());
    ASSERT_NE(list, nullptr);
    kit::settle();
    const int goneRow =
        rowTexts(list->mTableView->cellForRow({0, 0})).front() == "notes.doc" ? 0 : 1;
    EXPECT_EQ(rowTexts(list->mTableView->cellForRow({0, goneRow})), (Texts{"notes.doc", gone}));
    tapRow(*list->mTableView, goneRow);
    EXPECT_EQ(apps->opened, std::vector<std::string>{report});
    EXPECT_EQ(alertMessages(), std::vector<QString>{QString::fromUtf8("该文件不存在")});
    for (auto& alert : KSAlertView::showing()) {
        alert->hidden();
    }
    tapRow(*list->mTableView, 1 - goneRow);
    EXPECT_EQ(apps->opened, (std::vector<std::string>{report, arrived}));
    nav->popViewController(false);
    pass();
    // Sent: only the files that are still at their paths.
    auto opener = std::make_shared<RecordingOpener>();
    ScreenOpener::install(opener);
    page.onSendMenuBtnClick();
    for (const auto& entry : page.mSortedArray) {
        page.onCellTapNotification(entry);
    }
    page.onSendBtnClick();
    ASSERT_EQ(opener->sent.size(), 1u);
    EXPECT_EQ(opener->sent[0].localFileList, (std::vector<std::string>{report, arrived}));
    AppScreenOpener::installShared();
    platform::OtherApplications::install(nullptr);
}

// A file that failed and whose path holds nothing never arrived whole: its
// rows say it failed, not that it is no longer there, and a tap says
// nothing. Of a task whose other file arrived and was deleted since, the
// card says the failure and the list each file's own.
TEST_F(TimelinePageFixture, AFailedFileNoLongerAtItsPathIsSaidFailed) {
    testing_support::TempDir dir;
    const std::string nowhere = (dir / "nowhere").string();
    storeTask("t-sent", TpTaskTypeSend, 30, {{"sent.doc", nowhere + "/sent.doc"}}, "0a1b2c3d4e5f",
              {TpFileStatusFailed});
    storeTask("t-two", TpTaskTypeReceive, 20,
              {{"cut.doc", nowhere + "/cut.doc"}, {"deleted.doc", nowhere + "/deleted.doc"}},
              "0a1b2c3d4e5f", {TpFileStatusFailed, TpFileStatusDone});
    auto& page = open();
    ASSERT_EQ(page.mSortedArray.size(), 2u);
    using Texts = std::vector<QString>;
    EXPECT_EQ(rowTexts(page.mTableView->cellForRow({0, 0})),
              (Texts{"sent.doc", QString::fromUtf8("发送失败")}));
    EXPECT_EQ(rowTexts(page.mTableView->cellForRow({0, 1})),
              (Texts{QString::fromUtf8("1个文件接收失败"), QString::fromUtf8("2个文件")}));
    tapRow(*page.mTableView, 0);
    EXPECT_EQ(alertMessages(), Texts{});
    tapRow(*page.mTableView, 1);
    auto* list = dynamic_cast<FileListViewController*>(nav->topViewController());
    ASSERT_NE(list, nullptr);
    kit::settle();
    std::vector<Texts> listed;
    for (int row = 0; row < 2; ++row) {
        listed.push_back(rowTexts(list->mTableView->cellForRow({0, row})));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<Texts>{{"cut.doc", QString::fromUtf8("接收失败")},
                                          {"deleted.doc", QString::fromUtf8("文件已不存在")}}));
    nav->popViewController(false);
    pass();
}
