/*
 * The tests drive one conversation screen, the list of files exchanged with a single peer, through
 * a real view tree, and check what it shows, opens, stores and reports. Most start with
 * ConversationFixture: storeTask() writes rows straight to the history tables, open() builds the
 * screen over them, then taps go through the window and kit::advance() moves time past the 2 s
 * refresh or a delay. Rows must be stored before open(), or else wait for a re-read, because a
 * write to the tables does not tell the screen. Process-wide state, such as the default database,
 * the download hooks, the network reader and the opener, is replaced for a test and put back
 * before its locals go.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/NSDateUtilities.h"
#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/task/TpTaskManager.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"
#include "services/AppNetwork.h"
#include "services/UsageReport.h"
#include "support/OwnNetwork.h"
#include "support/ScriptedHttpServer.h"
#include "ui/DeviceListTesting.h"
#include "ui/ShellFixture.h"
#include "ui/kit/Alert.h"
#include "ui/kit/Art.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/MoviePlayerController.h"
#include "ui/kit/Services.h"
#include "ui/transfer/TransferDevInteractionViewController.h"

using namespace std::chrono_literals;

namespace {

// Every stored task and its files are tied together by an id made from this one, for example
// "0a1b2c3d4e5f_1" for the suffix "1".
const std::string kPeer = "0a1b2c3d4e5f";

// Tests fill this by position, as in {here, TpFileStatusFailed, 2}, so the order of the fields
// matters. A file given by its path alone counts as a finished send.
struct StoredFile {
    std::string path;
    std::uint32_t status = TpFileStatusDone;
    std::int32_t type = TpTaskTypeSend;
};

// Owns the peer, the engine object and the screen of one test, with a fresh history database. Some
// tests put a screen of their own into the screen member instead of calling open(), so that cell()
// and the teardown work on it.
struct ConversationFixture : ShellFixture {
    explicit ConversationFixture(double height = 568) : ShellFixture(height) {
        // The default database outlives a fixture, so the old one is let go before the tables are
        // created. The exact section and row counts below hold only when no row of an earlier
        // fixture is left, also in tests that build one fixture per window height.
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        peer = std::make_shared<TpPeer>();
        peer->setMPeerId(kPeer);
        peer->setMDeviceName("Lena's phone");
    }
    ~ConversationFixture() {
        // Members are destroyed only after this body has run. The screen reads the history on a
        // timer, so it has to go before the database is released.
        screen.reset();
        SMPDbUtil::releaseDefault();
    }
    // A stored task of the peer, `age` before now.
    void storeTask(std::int32_t type, std::chrono::seconds age,
                   const std::vector<StoredFile>& files, const std::string& suffix) {
        // The token's second part and each file's mTaskId must be the same string, since that is
        // the key the file rows are found by. Dates are taken back from now, so a larger age means
        // an older task and a section further down the table. A failed ASSERT leaves only this
        // helper, not the calling test.
        auto task = std::make_shared<TpTaskInfo>();
        task->setMType(type);
        task->setMToken(std::make_shared<TpToken>(kPeer, kPeer + "_" + suffix));
        task->setMDate(NSDateUtilities::dateWithMinutesBeforeNow(0) - age);
        ASSERT_EQ(TaskInfoTable().insertItem(task), 0);
        for (const auto& f : files) {
            auto file = std::make_shared<TpFileInfo>();
            file->setMTaskId(kPeer + "_" + suffix);
            file->setMName(f.path);
            file->setMLocalPath(f.path);
            file->setMSize(100);
            // An unfinished file stands at 40 of its 100 bytes, so its progress never contradicts
            // its status.
            file->setMProgress(f.status == TpFileStatusDone ? 100 : 40);
            file->setMStatus(f.status);
            file->setMType(f.type);
            ASSERT_EQ(FileInfoTable().insertItem(file), 0);
        }
    }
    void open() {
        // The first read of the history belongs to building the screen, so rows stored before this
        // call show at once. The hook records the paths instead of starting another application;
        // it captures the fixture, which must outlive the screen.
        screen = std::make_shared<TransferDevInteractionViewController>(peer, rerave);
        screen->openWithOtherApp = [this](const std::string& p) { opened.push_back(p); };
        window->addSubview(screen->view());
        kit::settle();
    }
    // Gives null when the table has no such cell or it is of another class. Tests that go further
    // down the list scroll the row into view first.
    TransferInteractionCell* cell(int section, int row) {
        return dynamic_cast<TransferInteractionCell*>(
            screen->mTableView->cellForRow({section, row}));
    }
    // The tap goes to the window at the view's centre, not to the view itself, so a view lying on
    // top or a row underneath takes part as it would for a finger.
    void tapView(kit::View* view) { uitest::tap(*window, view->frameInWindow().center()); }
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<TpPeer> peer;
    std::shared_ptr<TransferDevInteractionViewController> screen;
    std::vector<std::string> opened;
};

// One section per task, newest first, so the 10 s old send is section 0 and the 40 day old receive
// is section 1. Both window heights must give the same bubbles and a layout that hangs from the
// bottom edge.
TEST(Conversation, SectionsPerTaskAndBubblePositions) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        ConversationFixture f(height);
        f.storeTask(TpTaskTypeReceive, std::chrono::hours(24 * 40),
                    {{"/r/a.txt", 1, 2}, {"/r/b.txt", 1, 2}, {"/r/c.txt", 1, 2}}, "1");
        f.storeTask(TpTaskTypeSend, 10s, {{"/s/one.txt"}}, "2");
        f.open();
        auto* table = f.screen->mTableView;
        ASSERT_EQ(table->numberOfRows(0), 1);  // newest first
        ASSERT_EQ(table->numberOfRows(1), 3);
        // The table leaves 48 points at the bottom for the buttons. The send button starts 43.5
        // points above the same edge, which puts it 4.5 points below the end of the table.
        EXPECT_EQ(table->frame(), QRectF(0, 0, 320, f.screen->contentLayerViewSize.height() - 48));
        // A single sent file is one whole bubble; three received files join.
        EXPECT_EQ(f.cell(0, 0)->leftbubble->imageName(), "talk_left_bottom.png");
        EXPECT_EQ(f.cell(0, 0)->topbubble->imageName(), "talk_top.png");
        EXPECT_EQ(f.cell(1, 0)->topbubble->imageName(), "talk_top.png");
        // In a joined bubble the first row has the top edge and a separator below it, a middle row
        // has no top picture, and only the last row closes the bubble with the rounded bottom.
        EXPECT_EQ(f.cell(1, 0)->bootombubble->imageName(), "talk_seporate.png");
        EXPECT_EQ(f.cell(1, 1)->topbubble->imageName(), "");
        EXPECT_EQ(f.cell(1, 2)->rightbubble->imageName(), "talk_right_bottom.png");
        EXPECT_EQ(f.cell(1, 2)->bootombubble->imageName(), "talk_bottom.png");
        EXPECT_EQ(f.cell(1, 1)->mNameLabel->text(), "b.txt");
        EXPECT_EQ(f.screen->titleLayerTitleLabel->text(), "Lena's phone");
        EXPECT_EQ(f.screen->sendBtn->frame().y(), f.screen->contentLayerViewSize.height() - 43.5);
    }
}

// The heading depends on the calendar day: today and yesterday get a word and the time with
// seconds, an older day gets the time followed by the date, and a missing date gives an empty
// heading.
TEST(Conversation, SectionTitlesByDay) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    const auto now = NSDateUtilities::dateWithMinutesBeforeNow(0);
    // Formats the same instant in local time independently of the screen's code. The Chinese
    // characters are no format letters to QDateTime, so they come out unchanged.
    const auto local = [](NSDateUtilities::Date d, const char* format) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch());
        return QDateTime::fromMSecsSinceEpoch(ms.count()).toString(QString::fromUtf8(format));
    };
    const auto yesterday = NSDateUtilities::dateYesterday();
    const auto old = NSDateUtilities::dateWithDaysBeforeNow(40);
    EXPECT_EQ(TransferDevInteractionViewController::sectionTitle(now), local(now, "今天 HH:mm:ss"));
    EXPECT_EQ(TransferDevInteractionViewController::sectionTitle(yesterday),
              local(yesterday, "昨天 HH:mm:ss"));
    EXPECT_EQ(TransferDevInteractionViewController::sectionTitle(old),
              local(old, "HH:mm    MM月dd日    yyyy年"));
    EXPECT_EQ(TransferDevInteractionViewController::sectionTitle(std::nullopt), "");
}

// New rows reach an open screen through the 2 s timer. Edit mode stops that timer, since a re-read
// would move rows under the user's selection.
TEST(Conversation, ReReadsEveryTwoSecondsButNotInEditMode) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    f.storeTask(TpTaskTypeSend, 60s, {{"/s/a.txt"}}, "1");
    f.open();
    // Asking for the rows of a section that does not exist gives 0 instead of failing, so this
    // also says that there is just one section.
    ASSERT_EQ(f.screen->mTableView->numberOfRows(1), 0);
    f.storeTask(TpTaskTypeSend, 5s, {{"/s/b.txt"}}, "2");
    // 1900 ms lies just short of the first refresh; the next 200 ms reach 2100 ms and pass it. The
    // new task then takes section 0 and pushes the old one to section 1.
    kit::advance(1900ms);
    EXPECT_EQ(f.screen->groupary.size(), 1u);
    kit::advance(200ms);
    EXPECT_EQ(f.screen->groupary.size(), 2u);
    EXPECT_EQ(f.screen->mTableView->numberOfRows(1), 1);
    f.tapView(f.screen->editBtn);
    EXPECT_FALSE(f.screen->isRefreshing());
    f.storeTask(TpTaskTypeSend, 1s, {{"/s/c.txt"}}, "3");
    // More than two refresh periods go by, so a timer that was still running would have shown the
    // third task.
    kit::advance(4100ms);
    EXPECT_EQ(f.screen->groupary.size(), 2u);
    f.tapView(f.screen->editBtn);  // leaving re-reads at once
    EXPECT_EQ(f.screen->groupary.size(), 3u);
    EXPECT_TRUE(f.screen->isRefreshing());
}

// The engine's finish notification re-reads the history ahead of the timer, but only when it
// carries a task object.
TEST(Conversation, FinishNotificationReReadsOnlyWithATask) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    f.open();
    f.storeTask(TpTaskTypeSend, 1s, {{"/s/a.txt"}}, "1");
    platform::NotificationCenter::defaultCenter().post("ks_transfer_finish_update_ui");
    kit::settle();
    EXPECT_TRUE(f.screen->groupary.empty());
    // The task posted is a blank one with no link to the stored row. Its presence is enough: the
    // section comes from the database, not from the notification.
    platform::NotificationCenter::defaultCenter().post("ks_transfer_finish_update_ui",
                                                       std::make_shared<TpTaskInfo>());
    kit::settle();
    EXPECT_EQ(f.screen->groupary.size(), 1u);
}

// Walks through edit mode in order: enter, check one row, select all, clear all, check two rows,
// delete. Each step relies on the selection left by the one before.
TEST(Conversation, EditModeSelectAllAndDelete) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    f.storeTask(TpTaskTypeReceive, 60s, {{"/r/a.txt", 1, 2}, {"/r/b.txt", 1, 2}}, "1");
    f.storeTask(TpTaskTypeSend, 5s, {{"/s/c.txt"}}, "2");
    f.open();
    f.tapView(f.screen->editBtn);
    // Gives the change to edit mode time to finish before the button frames are compared.
    kit::advance(300ms);
    auto* s = f.screen.get();
    EXPECT_TRUE(s->isEditing);
    EXPECT_TRUE(s->sendBtn->isHidden());
    EXPECT_EQ(s->editBtn->backgroundImage(), "jv_exit_normal.png");
    EXPECT_EQ(s->selectAllBtn->title(), "全选");
    EXPECT_EQ(s->deleteBtn->frame(), QRectF(4, s->contentLayerViewSize.height() - 45.5, 244, 39));
    // One check, then select all and clear all.
    f.tapView(f.cell(1, 1)->selectBtn);
    EXPECT_EQ(s->countLabel->text(), "1");
    EXPECT_EQ(s->editSelectList.size(), 1u);
    f.tapView(s->selectAllBtn);
    // One row was already checked, and three rows are stored in all. The count is 3 and not 4, so
    // selecting all does not add the checked row twice.
    EXPECT_EQ(s->countLabel->text(), "3");
    EXPECT_EQ(s->selectAllBtn->title(), "取消全选");
    EXPECT_EQ(s->selectAllBtn->image(), "local_all_unselect_normal.png");
    EXPECT_TRUE(f.cell(0, 0)->getIsSelected());
    // The title never stands over the check mark, nor over the count.
    EXPECT_FALSE(s->selectAllBtn->titleRect().intersects(s->selectAllBtn->imageRect()));
    EXPECT_FALSE(s->deleteBtn->titleRect().intersects(s->deleteBtn->imageRect()));
    EXPECT_FALSE(s->deleteBtn->titleRect().intersects(s->countLabel->frame()));
    f.tapView(s->selectAllBtn);
    EXPECT_TRUE(s->editSelectList.empty());
    // With nothing selected the count is blank rather than "0".
    EXPECT_EQ(s->countLabel->text(), "");
    EXPECT_EQ(s->selectAllBtn->image(), "local_all_select_normal.png");
    EXPECT_EQ(s->selectAllBtn->image(kit::ControlState::Highlighted), "local_all_select_hover.png");
    EXPECT_FALSE(f.cell(1, 0)->getIsSelected());
    // Deleting both files of the older task drops its section.
    f.tapView(f.cell(1, 0)->selectBtn);
    f.tapView(f.cell(1, 1)->selectBtn);
    f.tapView(s->deleteBtn);
    auto alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->mTitle, "删除提示");
    EXPECT_EQ(alerts[0]->mMsg, "确定要删除这2项吗？");
    EXPECT_EQ(alerts[0]->mCancelTitle, "取消");
    // The answer is handed to the screen directly, past the alert's own button, so the test has to
    // take the alert down itself on the next line.
    s->KSAlertViewClickedButtonAtIndex(*alerts[0], KSAlertView::kConfirmIndex);
    alerts[0]->hidden();
    EXPECT_EQ(s->groupary.size(), 1u);
    EXPECT_EQ(s->mTableView->numberOfRows(0), 1);
    // A delete does not end edit mode: the timer stays stopped and the selection starts again from
    // nothing.
    EXPECT_TRUE(s->isEditing);
    EXPECT_FALSE(s->isRefreshing());
    EXPECT_EQ(s->countLabel->text(), "");
    // The rows are gone from the database as well, so a later re-read cannot bring them back.
    EXPECT_EQ(FileInfoTable().selectItemWhereTaskId(kPeer + "_1")->size(), 0u);
}

// With no rows, the number selected and the number present are both 0, so the button reads as it
// does when everything is chosen. Pressing delete with an empty selection must not ask anything.
TEST(Conversation, AnEmptyConversationOffersToClearTheSelection) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    f.open();
    EXPECT_EQ(f.screen->mTableView->numberOfRows(0), 0);
    f.tapView(f.screen->editBtn);
    EXPECT_EQ(f.screen->selectAllBtn->title(), "取消全选");
    f.tapView(f.screen->deleteBtn);  // nothing chosen: no alert
    EXPECT_TRUE(KSAlertView::showing().empty());
}

// Whether a row opens depends on its kind and status. The tasks are stored oldest first, so "4" is
// section 0 and "1" is section 3.
TEST(Conversation, TappingARowOpensOnlyFilesThatCanBeOpened) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    const std::string here = (f.home.root() / "got.txt").string();
    std::ofstream(here) << "x";
    f.storeTask(TpTaskTypeRelayReceived, 300s, {{"/relay/missing.txt", 4, 6}}, "1");
    f.storeTask(TpTaskTypeReceive, 200s, {{here, TpFileStatusRunning, 2}}, "2");
    f.storeTask(TpTaskTypeReceive, 100s, {{here, TpFileStatusFailed, 2}}, "3");
    f.storeTask(TpTaskTypeReceive, 50s, {{here, TpFileStatusDone, 2}}, "4");
    f.open();
    struct Case {
        int section;
        std::vector<std::string> opened;
    };
    // From the top: a finished file opens, a failed one and a running one do not, although all
    // three point at the same file on disk. The relayed file opens even though nothing exists at
    // its path.
    const Case cases[] = {{0, {here}}, {1, {}}, {2, {}}, {3, {"/relay/missing.txt"}}};
    for (const auto& c : cases) {
        f.opened.clear();
        // Brings the row to 40 points below the top of the table, so that its label is on screen
        // and the tap lands on it.
        f.screen->mTableView->setContentOffset(
            {0, f.screen->mTableView->rectForRow({c.section, 0}).y() - 40});
        kit::settle();
        f.tapView(f.cell(c.section, 0)->mNameLabel);
        EXPECT_EQ(f.opened, c.opened) << c.section;
        kit::advance(300ms);
    }
    EXPECT_EQ(f.screen->selectedFilePath, "/relay/missing.txt");
}

// A received file no longer at its path says so in its row, and a tap says
// so again and opens nothing: one whose sender's corrected copy took its
// place (the copy is not its bytes, nor its picture), and one deleted while
// the conversation is open. The copy's own row shows and opens it.
TEST(Conversation, AReceivedFileNoLongerAtItsPathSaysSoAndOpensNothing) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        SCOPED_TRACE(height);
        ConversationFixture f(height);
        const std::string photo = (f.home.root() / "IMG_0001.jpg").string();
        const std::string notes = (f.home.root() / "notes.txt").string();
        std::ofstream(photo) << "the corrected photo";
        std::ofstream(notes) << "notes";
        // The thumbnail's place is derived from the file's path, so both photo rows lead to the
        // same picture. It is written up front, and the test can then tell whether the older row
        // wrongly borrows it.
        const std::string thumb = TpFileManager().getThumbPathForFullPath(photo).value();
        std::filesystem::create_directories(std::filesystem::path(thumb).parent_path());
        QImage picture(80, 60, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        ASSERT_TRUE(picture.save(QString::fromStdString(thumb), "JPG"));
        // Both tasks name the same path. The file there belongs to the newer one, 200 s old; the
        // 300 s old row has lost its file although something still exists at its path.
        f.storeTask(TpTaskTypeReceive, 300s, {{photo, TpFileStatusDone, 2}}, "1");
        f.storeTask(TpTaskTypeReceive, 200s, {{photo, TpFileStatusDone, 2}}, "2");
        f.storeTask(TpTaskTypeReceive, 100s, {{notes, TpFileStatusDone, 2}}, "3");
        f.open();
        const QString gone = QString::fromUtf8("文件已不存在");
        // Newest first: the notes, the corrected photo, the first photo.
        EXPECT_NE(f.cell(0, 0)->mStatusLabe->text(), gone);
        EXPECT_NE(f.cell(1, 0)->mStatusLabe->text(), gone);
        // An empty image name means that the row shows a picture that is no named artwork, here
        // the thumbnail. The replaced photo below falls back to the general picture icon.
        EXPECT_EQ(f.cell(1, 0)->iconImageView->imageName(), "");
        EXPECT_EQ(f.cell(2, 0)->mStatusLabe->text(), gone);
        EXPECT_EQ(f.cell(2, 0)->iconImageView->imageName(), "icon_picture.png");

        // Nothing announces the removal; the row learns of it at the next refresh, 2000 ms later.
        std::filesystem::remove(notes);
        kit::advance(2000ms);
        EXPECT_EQ(f.cell(0, 0)->mStatusLabe->text(), gone);

        struct Tap {
            int section;
            std::vector<std::string> opened;
        };
        for (const Tap& tap : {Tap{2, {}}, Tap{1, {photo}}, Tap{0, {}}}) {
            SCOPED_TRACE(tap.section);
            f.opened.clear();
            f.screen->mTableView->setContentOffset(
                {0, f.screen->mTableView->rectForRow({tap.section, 0}).y() - 40});
            kit::settle();
            f.tapView(f.cell(tap.section, 0)->mNameLabel);
            EXPECT_EQ(f.opened, tap.opened);
            auto alerts = KSAlertView::showing();
            // A tap either opens the file or raises exactly one notice, never both. The notice is
            // hidden and given 300 ms so that it does not count in the next pass.
            ASSERT_EQ(alerts.size(), tap.opened.empty() ? 1u : 0u);
            if (!alerts.empty()) {
                EXPECT_EQ(alerts[0]->mMsg, QString::fromUtf8("该文件不存在"));
                alerts[0]->hidden();
            }
            kit::advance(300ms);
        }
    }
}

// Sending to the device turns the transfer type from "1" back to "0" and tells the switch's
// observers, even when there is nothing to send.
TEST(Conversation, SendingSwitchesReceivingOnAndHandsTheRelayListOn) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    f.open();
    ks_common::setTransferType("1");
    int posted = 0;
    // The observer writes to a local counter by reference, so it is removed before the test ends.
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        "set_Message_Transfer_switch_change", nullptr,
        [&](const platform::Notification&) { ++posted; });
    SendDictionary send;
    send.localBoxList = {"/photos/x.jpg"};
    f.screen->sendFileWithDictionary(&send);
    f.screen->sendFileWithDictionary(nullptr);
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(ks_common::getTransferType(), "0");
    // One post for each call: the second passes null and finds the type at "0" already, yet it
    // still announces the change.
    EXPECT_EQ(posted, 2);
    // The relayed files are recorded as one relay send to the device.
    auto tasks = TaskInfoTable().selectItemWherePeerId(kPeer);
    ASSERT_TRUE(tasks);
    // The null call left no task behind, so the single row comes from the one path in
    // localBoxList.
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ((*tasks)[0]->mType(), TpTaskTypeRelaySent);
    EXPECT_TRUE(f.screen->isRefreshing());
}

}  // namespace

namespace {

// A shared file not yet on this device: the row opens the download panel,
// whose end either opens the fetched file or says the download failed.
TEST(Conversation, ASharedFileNotOnDiskIsFetchedByTheDownloadPanel) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    auto task = std::make_shared<TpTaskInfo>();
    task->setMType(TpTaskTypeShare);
    task->setMToken(std::make_shared<TpToken>(kPeer, kPeer + "_s"));
    task->setMDate(NSDateUtilities::dateWithMinutesBeforeNow(1));
    ASSERT_EQ(TaskInfoTable().insertItem(task), 0);
    auto file = std::make_shared<TpFileInfo>();
    file->setMTaskId(kPeer + "_s");
    file->setMName("report.pdf");
    file->setMLocalPath((f.home.root() / "report.pdf").string());
    file->setMUrl("http://127.0.0.1:9/report.pdf");
    file->setMSize(100);
    // The row has an address and a local path, but no file is created at that path, which is what
    // leads the tap to the download panel.
    file->setMStatus(TpFileStatusWaiting);
    file->setMType(TpTaskTypeShare);
    ASSERT_EQ(FileInfoTable().insertItem(file), 0);
    std::vector<std::string> started;
    // These hooks are shared by the whole process. They stand in for the real downloads, so the
    // address is never contacted, and they capture locals of this test, so the real set is
    // restored on the last line.
    auto& tasks = DownloadView::tasks();
    tasks.start = [&](const std::string& url, const std::string& path, const std::string&,
                      DownloadView*) {
        started.push_back(url + " " + path);
        return std::uint32_t(7);
    };
    // The path reported here differs from the row's own local path on purpose: it shows that the
    // screen opens what the download reports, not what the row names.
    tasks.info = [](std::uint32_t) -> std::optional<DownloadView::Progress> {
        return DownloadView::Progress{40, "/cache/report.pdf"};
    };
    tasks.stop = [](std::uint32_t) {};
    f.open();
    f.tapView(f.cell(0, 0)->mNameLabel);
    ASSERT_TRUE(f.screen->mDownloadPanel);
    EXPECT_EQ(f.screen->mDownloadPanel->superview(), f.screen->view());
    EXPECT_EQ(started, std::vector<std::string>{"http://127.0.0.1:9/report.pdf " +
                                                (f.home.root() / "report.pdf").string()});
    EXPECT_TRUE(f.opened.empty());
    // Fetched: the cached file opens and the panel goes.
    f.screen->mDownloadPanel->onDownloadCompleted(0);
    kit::settle();
    EXPECT_FALSE(f.screen->mDownloadPanel);
    EXPECT_EQ(f.opened, std::vector<std::string>{"/cache/report.pdf"});

    // Failed: the panel's own notice, then the screen's.
    kit::advance(300ms);
    f.tapView(f.cell(0, 0)->mNameLabel);
    ASSERT_TRUE(f.screen->mDownloadPanel);
    // A QPointer turns null when its object is destroyed, so the later check proves that the panel
    // is really gone and not just removed from the screen.
    QPointer<DownloadView> panel = f.screen->mDownloadPanel;
    tasks.info = [](std::uint32_t) -> std::optional<DownloadView::Progress> {
        return std::nullopt;
    };
    panel->onDownloadCompleted(5);
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    auto first = KSAlertView::showing()[0];
    // The panel's notice has to be answered before the screen puts up its own. Hiding the first
    // one leaves exactly one alert to examine, the one the screen marks with tag 3.
    panel->KSAlertViewClickedButtonAtIndex(*first, 0);
    first->hidden();
    kit::settle();
    EXPECT_FALSE(panel);
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    EXPECT_EQ(KSAlertView::showing()[0]->mMsg, QString::fromUtf8("下载失败,请重试"));
    EXPECT_EQ(KSAlertView::showing()[0]->tag(), 3);
    // The one path comes from the successful round; the failure added nothing.
    EXPECT_EQ(f.opened.size(), 1u);
    DownloadView::tasks() = DownloadView::cloudTasks();
}

// A received file that a viewer shows opens in that viewer on the stack;
// the others go to another application.
TEST(Conversation, AReceivedSongOpensInItsViewerAndADocumentElsewhere) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    const std::string song = (f.home.root() / "song.mp3").string();
    const std::string notes = (f.home.root() / "notes.txt").string();
    // The bytes are plain text, so the row's choice of viewer does not depend on what the file
    // contains.
    std::ofstream(song) << "not really a song";
    std::ofstream(notes) << "x";
    f.storeTask(TpTaskTypeReceive, 100s, {{song, TpFileStatusDone, 2}}, "1");
    f.storeTask(TpTaskTypeReceive, 50s, {{notes, TpFileStatusDone, 2}}, "2");
    // The screen is built here and not by open(), because a viewer is pushed onto a navigation
    // stack and the screen needs to be the root of one.
    f.screen = std::make_shared<TransferDevInteractionViewController>(f.peer, f.rerave);
    f.screen->openWithOtherApp = [&f](const std::string& p) { f.opened.push_back(p); };
    auto nav = std::make_shared<kit::NavigationController>(f.screen);
    nav->setNavigationBarHidden(true);
    f.window->addSubview(nav->view());
    kit::settle();
    f.tapView(f.cell(0, 0)->mNameLabel);
    kit::advance(1s);
    EXPECT_EQ(f.opened, std::vector<std::string>{notes});
    // The document left through the hook and the stack still holds the conversation alone. For the
    // song it is the other way round: the stack grows to 2 and the list of opened paths stays at
    // 1.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    f.screen->mTableView->setContentOffset({0, f.screen->mTableView->rectForRow({1, 0}).y() - 40});
    kit::settle();
    f.tapView(f.cell(1, 0)->mNameLabel);
    kit::advance(1s);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(f.opened.size(), 1u);
    // Takes the viewer off without animation, so none is left running when the fixture is torn
    // down.
    nav->popViewController(false);
    kit::settle();
}

// A finished file that no application on this machine opens: the notice
// comes up as an action sheet over the window.
TEST(Conversation, AFileNoApplicationOpensShowsTheNoticeSheet) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    const std::string here = (f.home.root() / "odd.xyz").string();
    std::ofstream(here) << "x";
    f.storeTask(TpTaskTypeReceive, 50s, {{here, TpFileStatusDone, 2}}, "1");
    auto opener = std::make_shared<platform::RecordedOtherApplications>();
    // The recorder notes the path and answers that no application took the file, which is the case
    // that brings up the sheet.
    opener->answer = false;
    platform::OtherApplications::install(opener);
    f.open();
    // open() installs the recording hook. It is cleared so that the request goes on to
    // platform::OtherApplications, where the recorder waits.
    f.screen->openWithOtherApp = nullptr;
    f.tapView(f.cell(0, 0)->mNameLabel);
    EXPECT_EQ(opener->opened, std::vector<std::string>{here});
    ASSERT_EQ(kit::ActionSheet::showing().size(), 1u);
    auto sheet = kit::ActionSheet::showing()[0];
    EXPECT_EQ(sheet->title(), QString::fromUtf8("没有程序可以打开此文件"));
    ASSERT_EQ(sheet->numberOfButtons(), 1);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), QString::fromUtf8("确定"));
    // The sheet and the opener are both shared beyond this test, so the one is closed and the
    // other uninstalled at the end.
    sheet->dismissWithClickedButtonIndex(0);
    platform::OtherApplications::install(nullptr);
}

// The conversation refreshes every 2 s: a video row asks for its
// thumbnail once, however many refreshes find none yet (the video is no
// video a thumbnail can be made of).
TEST(Conversation, AVideoRowAsksForOneThumbnailWhileTheScreenRefreshes) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    const std::string clip = (f.home.root() / "clip.mp4").string();
    std::ofstream(clip) << "not a video";
    f.storeTask(TpTaskTypeReceive, 50s, {{clip, TpFileStatusDone, 2}}, "1");
    f.open();
    ASSERT_NE(f.cell(0, 0), nullptr);
    // Five refreshes, 10 s in all. The row keeps the general video icon throughout, and the
    // request count must stay at 1 instead of growing with each pass.
    for (int i = 0; i < 5; ++i) {
        kit::advance(2000ms);
    }
    EXPECT_EQ(f.cell(0, 0)->iconImageView->imageName(), "icon_video.png");
    EXPECT_EQ(f.cell(0, 0)->videoThumbnailRequests(), 1);
}

}  // namespace

namespace {

// Fills in only the two values that the reports use, the path and the size.
std::shared_ptr<TpShakeFile> cloudFile(const std::string& path, std::uint64_t size) {
    auto file = std::make_shared<TpShakeFile>();
    file->setMFilePath(path);
    file->setMFileSize(size);
    return file;
}

// Cloud files shared with the device are first reported to the statistics
// endpoint, one report per named file, on Wi-Fi only.
TEST(Conversation, CloudSharesAreReportedFileByFileOnWifiOnly) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    testing_support::ScriptedHttpServer stats;
    // Points the statistics address at the local server for the length of this scope.
    testing_support::ScopedSettings endpoint(
        [&](platform::Settings& s) { s.ui.statisticsBaseUrl = stats.url("/"); });
    // The reader below returns this variable by reference, so assigning 1 later moves the running
    // screen from cellular to Wi-Fi. The reader is reset before the variable goes out of scope.
    int network = 2;
    AppNetwork::reader() = [&] { return network; };
    f.open();
    // Runs the main loop until the server has finished n requests, and gives false after 20 s.
    // Waiting between the two sends also fixes the order in which the requests are compared.
    const auto waitFor = [&](std::size_t n) {
        return platform::RunLoop::main().runUntil([&] { return stats.finishedCount() >= n; },
                                                  std::chrono::seconds(20));
    };
    // On the cellular network nothing is reported; the share itself goes.
    f.screen->sendFileWithBoxFileList({cloudFile("/手机相册/away.jpg", 7)});
    network = 1;
    // The size of the first file is above 4294967295, the largest 32-bit value, so it arrives
    // whole only if 64 bits are kept all the way. The file with an empty path gets no report,
    // which is why two requests are awaited for three files.
    f.screen->sendFileWithBoxFileList(
        {cloudFile("/文档/plan.tar.gz", 5000000000ull), cloudFile("", 1), cloudFile("/README", 3)});
    ASSERT_TRUE(waitFor(2));
    SendDictionary send;
    send.boxFileList = {cloudFile("/文档/notes.txt", 42)};
    f.screen->sendFileWithDictionary(&send);
    ASSERT_TRUE(waitFor(3));
    AppNetwork::reader() = nullptr;

    // The time is read after the sends and must match the one inside the reports, so the
    // comparison counts on platform::wallNow() still being in the same second.
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::wallNow().time_since_epoch())
            .count();
    const auto me = UsageReport::currentIdentity();
    const std::string head = "/?u=pgv_base_action_25_v&u1=" + me.peerId +
                             "000V&u2=25&u3=" + me.softwareVersion + "&u4=10011&u5=2&u6=0&u7=";
    const std::string batch =
        "&u9=" + std::to_string(now) + "&u10=" + kPeer + "_" + std::to_string(now);
    // u7 is what follows the last dot: "plan.tar.gz" gives "gz", while "/README" has no dot and is
    // sent whole. u11 is the length of the list that was shared, so it is 3 for the first two
    // although the unnamed file among the three was not reported.
    const std::string expected[] = {
        head + "gz&u8=5000000000" + batch + "&u11=3&rd=",
        head + "/README&u8=3" + batch + "&u11=3&rd=",
        head + "txt&u8=42" + batch + "&u11=1&rd=",
    };
    const auto requests = stats.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        // Only the beginning and the end are compared, since the value after "rd=" is not known to
        // the test. rfind(text, 0) gives 0 exactly when the target starts with the text.
        EXPECT_EQ(requests[i].target.rfind(expected[i], 0), 0u) << requests[i].target;
        EXPECT_EQ(requests[i].target.substr(requests[i].target.size() - 10), "&type=ipad");
    }
}

// A movie that failed to play offers to open the file elsewhere: one offer
// at a time however many conversations hear it, and confirming opens the
// file last opened from a row 0.3 s later. The web page of a file that
// could not be shown asks the same.
TEST(Conversation, APlaybackFailureOffersAnotherApplicationOnce) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    f.open();
    // A second conversation with its view loaded hears the same notifications, so each failure
    // below has two listeners.
    auto other = std::make_shared<TransferDevInteractionViewController>(f.peer, f.rerave);
    other->view();
    // Stands in for a tap on a row, which is what normally sets the path that is opened on
    // confirming.
    f.screen->selectedFilePath = "/r/clip.mp4";
    const auto finish = [](int reason) {
        platform::NotificationCenter::defaultCenter().post(
            kMoviePlayerPlaybackDidFinishNotification, {}, nullptr,
            {{kMoviePlayerPlaybackDidFinishReasonUserInfoKey, reason}});
    };
    // A movie that played to its end or was closed by the user is no failure, so neither brings up
    // the offer.
    finish(kit::MoviePlayerController::kFinishReasonPlaybackEnded);
    finish(kit::MoviePlayerController::kFinishReasonUserExited);
    EXPECT_TRUE(KSAlertView::showing().empty());
    // Two failures heard by two screens make four occasions to ask, and still only one alert may
    // appear.
    finish(kit::MoviePlayerController::kFinishReasonPlaybackError);
    finish(kit::MoviePlayerController::kFinishReasonPlaybackError);
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    auto offer = KSAlertView::showing()[0];
    EXPECT_EQ(offer->mTitle, "");
    EXPECT_EQ(offer->mMsg, QString::fromUtf8("打开文件失败,是否用第三方程序打开?"));
    EXPECT_EQ(offer->mCancelTitle, QString::fromUtf8("取消"));
    EXPECT_EQ(offer->mConfirmTitle, QString::fromUtf8("确定"));
    EXPECT_EQ(offer->tag(), 2);
    f.tapView(offer->promptImageView->viewWithTag(KSAlertView::kConfirmIndex));
    // The open waits 0.3 s after the answer: 250 ms is too early, and 350 ms in all is past it.
    kit::advance(250ms);
    EXPECT_TRUE(f.opened.empty());
    kit::advance(100ms);
    EXPECT_EQ(f.opened, std::vector<std::string>{"/r/clip.mp4"});
    // Answered: the next failure asks again; cancelling opens nothing.
    finish(kit::MoviePlayerController::kFinishReasonPlaybackError);
    ASSERT_EQ(KSAlertView::showing().size(), 2u);  // the first still fading
    // An alert stays in the list while it fades, so the new offer is at index 1. A second later
    // both have left.
    f.tapView(KSAlertView::showing()[1]->promptImageView->viewWithTag(KSAlertView::kCancelIndex));
    kit::advance(1s);
    EXPECT_TRUE(KSAlertView::showing().empty());
    EXPECT_EQ(f.opened.size(), 1u);
    // This call takes the same delayed path to the file, without the test answering a question
    // first: the list grows from 1 to 2 within 350 ms.
    f.screen->WebViewControllerCallBackToOpenFileWithOtherApp();
    kit::advance(350ms);
    EXPECT_EQ(f.opened.size(), 2u);
}

// The engine keeps the history itself; the screen still saves when the
// application goes to the background and after a delete, and lets the
// display lock by itself again when it goes.
TEST(Conversation, SavesOnBackgroundAndDeleteAndAllowsTheScreenLockWhenItGoes) {
    SKIP_WITHOUT_OWN_NETWORK();
    // Counts the saves in place of carrying them out, so the test sees how often the screen asks
    // for one. The screen is therefore built here, as open() would make the plain class.
    struct Counting : TransferDevInteractionViewController {
        using TransferDevInteractionViewController::TransferDevInteractionViewController;
        void saveTaskToDatabase() override { ++saves; }
        int saves = 0;
    };
    ConversationFixture f;
    f.storeTask(TpTaskTypeSend, 5s, {{"/s/c.txt"}}, "1");
    auto screen = std::make_shared<Counting>(f.peer, f.rerave);
    f.screen = screen;
    f.window->addSubview(screen->view());
    kit::settle();
    platform::NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(screen->saves, 1);
    // Enters edit mode by calling the action itself; the confirm button further down is tapped for
    // real, so the alert's own path to the screen is covered.
    screen->editAction();
    kit::advance(300ms);
    f.tapView(f.cell(0, 0)->selectBtn);
    screen->editDelete();
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    f.tapView(KSAlertView::showing()[0]->promptImageView->viewWithTag(KSAlertView::kConfirmIndex));
    EXPECT_EQ(screen->saves, 2);
    EXPECT_TRUE(screen->groupary.empty());
    // The lock is held off as if by a transfer. Both pointers to the screen have to be dropped, as
    // it lets go of the lock only when the last one does.
    kit::IdleTimer::setDisabled(true);
    screen.reset();
    f.screen.reset();
    EXPECT_FALSE(kit::IdleTimer::isDisabled());
}

// Session expiry pops every screen to the root: a conversation freed under
// its open delete question is not called when the question is answered.
TEST(Conversation, AConversationFreedUnderItsDeleteQuestionIsNotCalled) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    f.storeTask(TpTaskTypeSend, 5s, {{"/s/c.txt"}}, "1");
    // The conversation is pushed on top of a root of its own, since a pop to the root can only
    // free what lies above it.
    auto root = std::make_shared<TwoLayerViewController>();
    auto nav = std::make_shared<kit::NavigationController>(root);
    nav->setNavigationBarHidden(true);
    f.window->addSubview(nav->view());
    f.screen = std::make_shared<TransferDevInteractionViewController>(f.peer, f.rerave);
    nav->pushViewController(f.screen, false);
    kit::settle();
    f.screen->editAction();
    kit::advance(300ms);
    f.tapView(f.cell(0, 0)->selectBtn);
    f.screen->editDelete();
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    // Counted before the references are dropped: a third owner would keep the screen alive, and
    // the test would pass without ever trying a freed one.
    const long uses = f.screen.use_count();
    f.screen.reset();
    nav->popToRootViewController(false);
    kit::settle();
    ASSERT_EQ(uses, 2);  // the test's and the stack's: freed by the pop
    // The alert outlives the screen that asked. Confirming must still close it, and the task must
    // still be stored, because nobody is left to carry out the delete.
    f.tapView(KSAlertView::showing()[0]->promptImageView->viewWithTag(KSAlertView::kConfirmIndex));
    kit::advance(600ms);
    EXPECT_TRUE(KSAlertView::showing().empty());
    EXPECT_EQ(TaskInfoTable().selectItemWherePeerId(kPeer)->size(), 1u);
}

}  // namespace

namespace {

// The select-all button's picture carries its words, "全选" or "取消全选",
// and follows the rule its title follows, so that the words always say what
// a press does: after all were chosen and one was let go, it offers "全选".
TEST(Conversation, TheSelectAllPictureSaysWhatAPressDoes) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    f.storeTask(TpTaskTypeSend, 5s, {{"/s/a.txt"}, {"/s/b.txt"}}, "1");
    f.open();
    f.screen->editAction();
    kit::advance(300ms);
    // The button belongs to the screen, which the fixture keeps alive, so the plain pointer stays
    // valid for all steps.
    auto* button = f.screen->selectAllBtn;
    struct Step {
        std::function<void()> act;
        const char* picture;
        const char* title;
    };
    // With two rows the selection goes 0, 2, 1, 2, 0. The button offers to clear only at 2 of 2,
    // whether that was reached by the button or by checking the last row by hand. Each step starts
    // from the state the previous one left.
    const Step steps[] = {
        {[] {}, "local_all_select_normal.png", "全选"},
        {[&] { f.tapView(button); }, "local_all_unselect_normal.png", "取消全选"},
        {[&] { f.tapView(f.cell(0, 1)->selectBtn); }, "local_all_select_normal.png", "全选"},
        {[&] { f.tapView(f.cell(0, 1)->selectBtn); }, "local_all_unselect_normal.png", "取消全选"},
        {[&] { f.tapView(button); }, "local_all_select_normal.png", "全选"},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(button->image(), step.picture) << step.title;
        EXPECT_EQ(button->title(), QString::fromUtf8(step.title));
    }
    // The pictures' own words.
    std::map<std::string, std::string> files;
    // Each line of the list pairs an artwork name with its file. Lines that start with # and lines
    // with fewer than two words are passed over.
    std::ifstream names(kit::Art::resources() / "art" / "names.txt");
    for (std::string line; std::getline(names, line);) {
        std::istringstream fields(line);
        std::string name, file;
        if (line.rfind('#', 0) != 0 && fields >> name >> file) {
            files[name] = file;
        }
    }
    // The angle brackets tie the search to the whole text of an SVG element. Without them "全选"
    // would also be found inside "取消全选", and a swapped picture would go unnoticed.
    const std::pair<const char*, const char*> words[] = {
        {"local_all_select_normal", ">全选<"},
        {"local_all_select_hover", ">全选<"},
        {"local_all_unselect_normal", ">取消全选<"},
        {"local_all_unselect_hover", ">取消全选<"},
    };
    for (const auto& [name, text] : words) {
        std::ifstream svg(kit::Art::resources() / "art" / files[name]);
        const std::string picture((std::istreambuf_iterator<char>(svg)), {});
        EXPECT_NE(picture.find(text), std::string::npos) << name;
    }
}


// A tap on a failed send's retry button sends the file again and nothing
// else: the row under the button is not opened as well, tap after tap.
TEST(Conversation, TheRetryButtonRetriesWithoutOpeningTheRow) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    const std::string here = (f.home.root() / "again.txt").string();
    // The file is really there, so sending it again has something to read.
    std::ofstream(here) << "x";
    f.storeTask(TpTaskTypeSend, 100s, {{here, TpFileStatusFailed, TpTaskTypeSend}}, "1");
    f.storeTask(TpTaskTypeSend, 50s, {{here, TpFileStatusFailed, TpTaskTypeSend}}, "2");
    f.open();
    // Starts with the newer task, then does the same to the older one, to show that the first
    // retry leaves the second button working.
    for (const char* task : {"2", "1"}) {
        SCOPED_TRACE(task);
        // The newest failed row of the stored ones.
        TransferInteractionCell* row = nullptr;
        // The row is looked up by its task id and not by a fixed section, because a retry takes
        // the file out of its task and the sections can shift. Sections without a cell are passed
        // over, and the search stops at the first match.
        for (int section = 0; section < int(f.screen->groupary.size()) && !row; ++section) {
            auto* cell = f.cell(section, 0);
            if (cell != nullptr && cell->mFile && cell->mFile->file &&
                cell->mFile->file->mTaskId() == kPeer + "_" + task) {
                row = cell;
            }
        }
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->retryBtn, nullptr);
        f.tapView(row->retryBtn);
        kit::advance(300ms);
        // The tap landed inside the row as well, so an empty list shows that the button kept it to
        // itself.
        EXPECT_EQ(f.opened, std::vector<std::string>{});
        // Sent again: the failed file left its task.
        EXPECT_EQ(FileInfoTable().selectItemWhereTaskId(kPeer + "_" + task)->size(), 0u);
    }
}

// The engine's sends that failed in this run say why below their words:
// a file that is not there and a FIFO, neither ever offered. A failure
// the history brought back from an earlier run has no reason to say.
TEST(Conversation, AFailedSendSaysWhyWhereTheEngineKnows) {
    SKIP_WITHOUT_OWN_NETWORK();
    ConversationFixture f;
    const std::string missing = (f.home.root() / "missing.txt").string();
    const std::string fifo = (f.home.root() / "pipe").string();
    // A named pipe exists at its path but is no regular file, so it fails for another reason than
    // the missing one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    f.storeTask(TpTaskTypeSend, 600s, {{"/s/earlier.txt", TpFileStatusFailed}}, "old");
    // The engine is asked to send before the screen exists, so the reasons must be kept by the
    // engine and not by the screen. Both files go in one call and make one task, which with the
    // stored one gives two sections.
    f.rerave->sendFiles({missing, fifo}, ui_testing::wifiPeer(kPeer, "Lena's phone"));
    f.open();
    ASSERT_EQ(f.screen->groupary.size(), 2u);
    // Each row's texts after its name: its words, and why below them.
    std::map<std::string, std::vector<std::string>> said;
    for (int section = 0; section < 2; ++section) {
        for (int row = 0; row < f.screen->mTableView->numberOfRows(section); ++row) {
            auto* cell = f.cell(section, row);
            ASSERT_NE(cell, nullptr);
            std::vector<std::string> texts;
            for (const QString& text : ui_testing::shownLabelTexts(cell)) {
                // The name and empty labels are left out; what remains is in the order the cell
                // gives it, the status first and the reason after it.
                if (!text.isEmpty() && text != cell->mNameLabel->text()) {
                    texts.push_back(text.toStdString());
                }
            }
            said[cell->mNameLabel->text().toStdString()] = texts;
        }
    }
    using Said = std::map<std::string, std::vector<std::string>>;
    // The row from the history has the status alone, with no empty second line. The extra
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(said, (Said{
                        {"missing.txt", {"发送失败", "No such file or directory"}},
                        {"pipe", {"发送失败", "it is a FIFO (a named pipe)"}},
                        {"earlier.txt", {"发送失败"}},
                    }));
}

}  // namespace
