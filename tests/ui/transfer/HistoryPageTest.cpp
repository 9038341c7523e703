/*
 * Checks the page listing past transfers, from its stored rows to its labels, taps and deletion. A
 * fixture fills a newly created database through the table classes, then builds the page over it
 * and puts it in a window, so rows are normally inserted before the page opens. One test inserts a
 * task later, while another page covers this one, to see the rows read again. The two sentence
 * tests need neither window nor database: they build a task in memory and pass it to the page's
 * static text function.
 */
#include <gtest/gtest.h>

#include "common/NSDateUtilities.h"
#include "peer/TpPeer.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/task/TpTaskManager.h"
#include "support/OwnNetwork.h"
#include "ui/ShellFixture.h"
#include "ui/kit/ControlMarks.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"

using namespace std::chrono_literals;

namespace {

// Holds the database, the page and the peers whose conversations were asked for during one test. A
// failed ASSERT inside its helpers leaves only that helper: the failure is recorded, but the
// calling test runs on.
struct HistoryFixture : ShellFixture {
    HistoryFixture() {
        // The order matters: the shared database is released first, then its folder is set, and
        // only then does defaultSMPDb() get used to create the tables that the helpers insert
        // into.
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    }
    ~HistoryFixture() {
        // Members are destroyed only after this body has run, so without the explicit reset the
        // fixture would still hold the page while the database it reads is released.
        page.reset();
        SMPDbUtil::releaseDefault();
    }
    void device(const std::string& peerId, const std::string& name, int product) {
        auto d = std::make_shared<TpPeer>();
        d->setMPeerId(peerId);
        d->setMDeviceName(name);
        d->setMProductType(product);
        d->setMDeviceType(1);
        ASSERT_EQ(DeviceInfoTable().insertItem(d), 0);
    }
    // The task's first `failed` files failed, the others arrived.
    void task(const std::string& peerId, const std::string& id, int type, int files,
              std::chrono::seconds age, int failed = 0) {
        auto t = std::make_shared<TpTaskInfo>();
        t->setMType(type);
        // The task's id joins peer and number, so task "1" of "aaaaaaaaaaaa" becomes
        // "aaaaaaaaaaaa_1". Each file row below must carry the very same string, as that is what
        // ties it to its task.
        t->setMToken(std::make_shared<TpToken>(peerId, peerId + "_" + id));
        // A larger age means an older task: 300s puts it five minutes before now. Tests give each
        // task its own age to fix the order of the rows.
        t->setMDate(NSDateUtilities::dateWithMinutesBeforeNow(0) - age);
        ASSERT_EQ(TaskInfoTable().insertItem(t), 0);
        for (int i = 0; i < files; ++i) {
            auto f = std::make_shared<TpFileInfo>();
            f->setMTaskId(peerId + "_" + id);
            f->setMName("/f/" + id + "_" + std::to_string(i) + ".txt");
            // With files = 3 and failed = 1, file 0 is stored as failed and files 1 and 2 as done.
            // The default of 0 stores every file as done.
            f->setMStatus(i < failed ? TpFileStatusFailed : TpFileStatusDone);
            f->setMType(type);
            ASSERT_EQ(FileInfoTable().insertItem(f), 0);
        }
    }
    void open() {
        // Tasks meant to show at once have to be in the database before this call.
        page = std::make_shared<DeviceHistoryRecordViewController>(rerave);
        // Stands in for opening a conversation: the peer is only recorded, so a test can check who
        // was asked for without another page appearing.
        page->openConversation = [this](std::shared_ptr<TpPeer> p) { opened.push_back(p); };
        window->addSubview(page->view());
        kit::settle();
    }
    // Gives null when there is no cell at that row or it is of another type, so tests that loop
    // over rows assert the pointer first.
    DeviceHistoryCell* row(int i) {
        return dynamic_cast<DeviceHistoryCell*>(page->mTableView->cellForRow({0, i}));
    }
    // Taps the window at the view's centre instead of calling a handler, so the view must already
    // be laid out where a person could hit it.
    void tapView(kit::View* v) { uitest::tap(*window, v->frameInWindow().center()); }
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<DeviceHistoryRecordViewController> page;
    std::vector<std::shared_ptr<TpPeer>> opened;
};

TEST(HistoryPage, RowsNewestFirstWithNameKindAndSentence) {
    SKIP_WITHOUT_OWN_NETWORK();
    HistoryFixture f;
    f.device("aaaaaaaaaaaa", "Lena", TpProductAndroid);
    f.device("bbbbbbbbbbbb", "小明", TpProductDesktop);
    f.task("aaaaaaaaaaaa", "1", TpTaskTypeSend, 2, 300s);
    f.task("bbbbbbbbbbbb", "2", TpTaskTypeReceive, 1, 200s);
    f.task("aaaaaaaaaaaa", "3", TpTaskTypeRelayReceived, 3, 100s);
    f.open();
    EXPECT_EQ(f.page->titleLayerTitleLabel->text(), "对话");
    ASSERT_EQ(f.page->mTableView->numberOfRows(0), 3);
    struct Case {
        const char *name, *kind, *message;
    };
    // In the order expected on screen, not the order of insertion: task 3 is 100 s old, task 2 is
    // 200 s and task 1 is 300 s. The name's possessive ending also varies, "'s" after Lena and 的
    // after 小明.
    const Case cases[] = {
        {"Lena's", "Android", "他的网盘中转了3个文件"},
        {"小明的", "PC", "他向您发送了1个文件"},
        {"Lena's", "Android", "您向他发送了2个文件"},
    };
    for (int i = 0; i < 3; ++i) {
        auto* r = f.row(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->name->text(), QString::fromUtf8(cases[i].name)) << i;
        EXPECT_EQ(r->product->text(), cases[i].kind) << i;
        EXPECT_EQ(r->message->text(), QString::fromUtf8(cases[i].message)) << i;
        // The kind label follows the name's width, starting 3 to the right of its edge, so a
        // longer name moves it along.
        EXPECT_EQ(r->product->frame().x(), r->name->frame().right() + 3) << i;
        EXPECT_EQ(r->imagehead->imageName(), "default_user_patrait.png");
        // Of the three rows only the last one, index 2, carries the shadow view.
        EXPECT_EQ(r->viewWithTag(DeviceHistoryCell::kShadowTag) != nullptr, i == 2) << i;
    }
    // A tap opens the conversation with that peer.
    f.tapView(f.row(1)->message);
    // Row 1 is the task aged 200 s, so the peer handed over must be the second device, complete
    // with its stored name.
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0]->getPeerId(), "bbbbbbbbbbbb");
    EXPECT_EQ(f.opened[0]->getDeviceName(), "小明");
}

TEST(HistoryPage, SentencesByTaskType) {
    // Types 5 and 6 share one sentence, and a type outside the known ones, here 9, gives an empty
    // text.
    const std::pair<int, const char*> cases[] = {
        {1, "您向他发送了4个文件"},
        {2, "他向您发送了4个文件"},
        {3, "他的网盘分享了4个文件"},
        {4, "您的网盘分享了4个文件"},
        {5, "他的网盘中转了4个文件"},
        {6, "他的网盘中转了4个文件"},
        {9, ""},
    };
    for (const auto& [type, text] : cases) {
        TpTaskInfo t;
        t.setMType(type);
        auto list = std::make_shared<TpFileInfoList>();
        for (int i = 0; i < 4; ++i) {
            // No status is set on these files, and they must not count as failed: the expected
            // sentences have no failure part.
            list->files().push_back(std::make_shared<TpFileInfo>());
        }
        t.setMFileInfoList(list);
        EXPECT_EQ(DeviceHistoryRecordViewController::messageFor(t), QString::fromUtf8(text))
            << type;
    }
}

// A row never says its files went when some of them failed: the sentence
// stands while every file went, is followed by how many failed, in the
// words the other pages say a failed file with, while some went, and gives
// way to those words when none went. Files still on their way are not
// failed.
TEST(HistoryPage, SentenceSaysHowManyFilesFailed) {
    struct Case {
        int type;
        std::vector<std::uint32_t> files;
        const char* text;
    };
    const auto done = TpFileStatusDone;
    const auto failed = TpFileStatusFailed;
    // The failure part depends on the task type even where the main sentence is the same: both
    // relay types begin alike, but one ends in 发送失败 and the other in 接收失败. The empty list is the
    // edge case: 0 failed of 0 files must still give the plain sentence, not "all failed". Type 9
    // stays empty even with a failed file.
    const Case cases[] = {
        {TpTaskTypeSend, {done, done}, "您向他发送了2个文件"},
        {TpTaskTypeSend, {done, failed}, "您向他发送了2个文件，1个发送失败"},
        {TpTaskTypeSend, {failed, failed}, "2个文件发送失败"},
        {TpTaskTypeSend, {failed}, "1个文件发送失败"},
        {TpTaskTypeSend, {failed, TpFileStatusRunning}, "您向他发送了2个文件，1个发送失败"},
        {TpTaskTypeReceive, {done, done, done}, "他向您发送了3个文件"},
        {TpTaskTypeReceive, {failed, done, failed}, "他向您发送了3个文件，2个接收失败"},
        {TpTaskTypeReceive, {failed, failed, failed}, "3个文件接收失败"},
        {TpTaskTypeRelaySent, {failed, done}, "他的网盘中转了2个文件，1个发送失败"},
        {TpTaskTypeRelaySent, {failed}, "1个文件发送失败"},
        {TpTaskTypeRelayReceived, {done, failed}, "他的网盘中转了2个文件，1个接收失败"},
        {TpTaskTypeRelayReceived, {failed, failed}, "2个文件接收失败"},
        {TpTaskTypeShare, {done, failed}, "他的网盘分享了2个文件，1个分享失败"},
        {TpTaskTypeReceiveShare, {failed}, "1个文件分享失败"},
        {TpTaskTypeSend, {}, "您向他发送了0个文件"},
        {9, {failed}, ""},
    };
    for (const auto& c : cases) {
        TpTaskInfo t;
        t.setMType(c.type);
        auto list = std::make_shared<TpFileInfoList>();
        for (auto status : c.files) {
            auto file = std::make_shared<TpFileInfo>();
            file->setMType(c.type);
            file->setMStatus(status);
            list->add(file);
        }
        t.setMFileInfoList(list);
        EXPECT_EQ(DeviceHistoryRecordViewController::messageFor(t).toStdString(), c.text);
    }
}

// The history's own file rows say which files failed; the longest sentence
// with a failure still shows whole in the row's message label.
TEST(HistoryPage, RowsSayFailedFilesFromTheHistoryAndShowThemWhole) {
    SKIP_WITHOUT_OWN_NETWORK();
    HistoryFixture f;
    f.device("aaaaaaaaaaaa", "Lena", TpProductAndroid);
    f.task("aaaaaaaaaaaa", "1", TpTaskTypeSend, 2, 400s, 2);
    f.task("aaaaaaaaaaaa", "2", TpTaskTypeReceive, 3, 300s, 1);
    // One file of the 120 arrived, so the row needs both the sentence and the failure part, with
    // three-digit numbers in each. That makes it the widest text here.
    f.task("aaaaaaaaaaaa", "3", TpTaskTypeRelayReceived, 120, 200s, 119);
    f.task("aaaaaaaaaaaa", "4", TpTaskTypeSend, 1, 100s);
    f.open();
    ASSERT_EQ(f.page->mTableView->numberOfRows(0), 4);
    const char* texts[] = {"您向他发送了1个文件", "他的网盘中转了120个文件，119个接收失败",
                           "他向您发送了3个文件，1个接收失败", "2个文件发送失败"};
    for (int i = 0; i < 4; ++i) {
        auto* r = f.row(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->message->text().toStdString(), texts[i]) << i;
        EXPECT_EQ(r->message->frame(), QRectF(55, 30, 200, 30)) << i;
        QFont drawn = r->message->font();
        // Measures at the size the label really drew with, not the font's nominal one, because a
        // long text is shrunk to fit. It may take at most 200, the label's width, and the size may
        // not fall below 10.
        drawn.setPixelSize(int(r->message->drawnFontSize()));
        EXPECT_LE(kit::ControlMarks::advance(drawn, r->message->text()), 200) << i;
        EXPECT_GE(r->message->drawnFontSize(), 10) << i;
    }
    // A sentence that fits keeps the row's font.
    EXPECT_EQ(f.row(0)->message->drawnFontSize(), 14);
}

// A page left under another (the send list, a conversation) shows the
// history as it is when it comes back, not as it was when it was made.
TEST(HistoryPage, ThePageReadsItsRowsAgainWhenItComesBack) {
    SKIP_WITHOUT_OWN_NETWORK();
    HistoryFixture f;
    f.device("aaaaaaaaaaaa", "Lena", TpProductAndroid);
    // Built here instead of through open(), since the page has to be the root of a navigation
    // controller for another page to cover it and go away again.
    f.page = std::make_shared<DeviceHistoryRecordViewController>(f.rerave);
    auto nav = std::make_shared<kit::NavigationController>(f.page);
    nav->setNavigationBarHidden(true);
    f.window->addSubview(nav->view());
    kit::settle();
    // A known device without any task gives no row.
    ASSERT_EQ(f.page->mTableView->numberOfRows(0), 0);

    auto list = std::make_shared<TransferSendListDevViewPlugController>(f.rerave);
    // Replaced by an empty function, so the list's request goes nowhere; the task inserted further
    // down plays the part of the send.
    list->sendRequestPacket = [] {};
    nav->pushViewController(list, false);
    SendDictionary files;
    files.localFileList = {"/f/a.txt"};
    list->startPushView(files);
    kit::settle();
    // What a send made meanwhile.
    f.task("aaaaaaaaaaaa", "1", TpTaskTypeSend, 1, 10s);
    // Tapping the strip closes the list, and the second that follows gives the transition time to
    // end before the top page is checked.
    f.tapView(list->mStrip);
    kit::advance(1s);
    kit::settle();
    ASSERT_EQ(nav->topViewController(), f.page.get());
    ASSERT_EQ(f.page->mTableView->numberOfRows(0), 1);
    ASSERT_NE(f.row(0), nullptr);
    EXPECT_EQ(f.row(0)->message->text().toStdString(), "您向他发送了1个文件");
    // The list and the controller go while the fixture's window and database still exist, and the
    // settle lets pending work finish before those are torn down.
    list.reset();
    nav.reset();
    kit::settle();
}

TEST(HistoryPage, MarkingSelectAllAndDeleteInEditMode) {
    SKIP_WITHOUT_OWN_NETWORK();
    HistoryFixture f;
    f.device("aaaaaaaaaaaa", "Lena", TpProductIPhone);
    f.task("aaaaaaaaaaaa", "1", TpTaskTypeSend, 1, 300s);
    f.task("aaaaaaaaaaaa", "2", TpTaskTypeSend, 1, 200s);
    f.open();
    auto* p = f.page.get();
    f.tapView(p->editBtn);
    kit::advance(300ms);
    EXPECT_TRUE(p->isEditMode);
    EXPECT_FALSE(p->exitBtn->isHidden());
    EXPECT_TRUE(p->closeBtn->isHidden());
    // In edit mode the row's content moves right to x = 60; the 300 ms above let that movement
    // finish.
    EXPECT_EQ(f.row(0)->contentView->frame().x(), 60);
    // Marking every row one by one switches to the unselect pair; unmarking
    // one keeps it until the count is back at 0.
    f.tapView(f.row(0)->message);
    // While editing, a tap on the row's text and a tap on its select button both toggle the mark.
    // The count runs 2, 1, 0 through the taps that follow.
    f.tapView(f.row(1)->selectBtn);
    EXPECT_EQ(p->countLabel->text(), "2");
    EXPECT_EQ(p->selectBtn->image(), "local_all_unselect_normal");
    f.tapView(f.row(0)->message);
    EXPECT_EQ(p->countLabel->text(), "1");
    EXPECT_EQ(p->selectBtn->image(), "local_all_unselect_normal");
    f.tapView(f.row(1)->selectBtn);
    EXPECT_EQ(p->countLabel->text(), "0");
    EXPECT_EQ(p->selectBtn->image(), "local_all_select_normal.png");
    // Nothing marked: a notice, nothing deleted.
    f.tapView(p->deleteBtn);
    auto alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->mMsg, "您还没选择文件");
    EXPECT_EQ(alerts[0]->mCancelTitle, "知道了");
    // Hidden before going on, as the next check expects exactly one alert to be showing.
    alerts[0]->hidden();
    // Select all and delete both tasks.
    f.tapView(p->selectBtn);
    EXPECT_EQ(p->countLabel->text(), "2");
    // The delete button's "0" title never stands over its picture or over
    // the count beside it.
    EXPECT_EQ(p->deleteBtn->title(), QStringLiteral("0      "));
    EXPECT_FALSE(p->deleteBtn->titleRect().intersects(p->deleteBtn->imageRect()));
    EXPECT_FALSE(p->deleteBtn->titleRect().intersects(p->countLabel->frame()));
    f.tapView(p->deleteBtn);
    alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->mMsg, "确定要删除这2项吗？");
    EXPECT_EQ(alerts[0]->tag(), DeviceHistoryRecordViewController::kDeleteTag);
    // The confirmation is handed to the page directly instead of being tapped, so the test hides
    // the alert itself afterwards.
    p->KSAlertViewClickedButtonAtIndex(*alerts[0], KSAlertView::kConfirmIndex);
    alerts[0]->hidden();
    EXPECT_EQ(p->mTableView->numberOfRows(0), 0);
    EXPECT_EQ(p->countLabel->text(), "0");
    // Reads the table again, which shows that the tasks left the database and not just the list on
    // screen.
    EXPECT_TRUE(TaskInfoTable().selectItemWherePeerId(std::string("aaaaaaaaaaaa"))->empty());
    // Leaving and entering again starts from nothing marked.
    f.tapView(p->exitBtn);
    f.tapView(p->editBtn);
    EXPECT_EQ(p->countLabel->text(), "0");
    f.tapView(p->selectBtn);  // an empty list keeps the select pair
    EXPECT_EQ(p->selectBtn->image(), "local_all_select_normal.png");
    EXPECT_EQ(p->countLabel->text(), "0");
}

}  // namespace
