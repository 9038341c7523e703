/*
 * Runs the received-and-downloaded file list against real files on disk: selection, edit and
 * transfer modes, deleting, sending, reloading and the upload records made from paths. ListFixture
 * shows five files and keeps their paths in row order, so paths[i] is the file in row i. Tests
 * select rows, call the controller's handlers directly, then read back selectedArray, the button
 * titles and localFileItemArray. Deleting takes two steps, an alert and then its confirmation.
 * SKIP_WITHOUT_OWN_NETWORK stands before the fixture so that a skipped test sets nothing up.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "peer/db/FileInfoTable.h"
#include "peer/task/TpFileInfo.h"
#include "services/UploadInfo.h"
#include "support/OwnNetwork.h"
#include "ui/inbox/InboxFixture.h"
#include "ui/inbox/LocalFileTableViewController.h"
#include "ui/shell/ShellNotifications.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"

using namespace inboxtest;
namespace fs = std::filesystem;

namespace {

// A shown list over five known files. The destructor lets go of the list while the InboxFixture
// base it was shown through still exists.
struct ListFixture : InboxFixture {
    // Received a.txt, b.txt, c.txt and downloaded d.txt, e.txt: the all
    // list shows them in that order.
    ListFixture() {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            paths.push_back(received(3, name));
        }
        // Pushed after the received names because paths must match the rows: index 3 is d.txt and
        // index 4 is e.txt in the tests below.
        for (const char* name : {"/docs/d.txt", "/docs/e.txt"}) {
            paths.push_back(downloaded(name));
        }
        list = show(std::make_shared<LocalFileTableViewController>(listFrame(), 0, rerave));
    }
    ~ListFixture() { list.reset(); }
    // Adds rows to the selection one call at a time, in the order given; rows already selected
    // stay so.
    void select(std::initializer_list<int> rows) {
        for (int row : rows) {
            list->updateIsSelected(true, row);
        }
    }
    std::vector<std::string> paths;
    std::shared_ptr<LocalFileTableViewController> list;
};

std::vector<bool> all(std::size_t n, bool value) {
    return std::vector<bool>(n, value);
}

}  // namespace

TEST(InboxListBase, SelectAllTwiceSelectsThenClears) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    // The row numbers in the other tests rest on this equality of list and paths.
    ASSERT_EQ(f.list->localFileItemArray, f.paths);
    f.list->switchToEditMode();
    f.list->selectButtonClick();
    EXPECT_EQ(f.list->selectedArray, all(5, true));
    EXPECT_EQ(f.list->selectBtn->backgroundImage(), "local_all_unselect_normal");
    // Tag and image change together: 1 means everything is selected and the next click clears, 0
    // means the next click selects.
    EXPECT_EQ(f.list->selectBtn->tag(), 1);
    // The title is compared with its padding: six spaces after the count here, five on the send
    // button.
    EXPECT_EQ(f.list->delBtn->title(), QStringLiteral("5      "));
    f.list->selectButtonClick();
    EXPECT_EQ(f.list->selectedArray, all(5, false));
    EXPECT_EQ(f.list->selectBtn->backgroundImage(), "local_all_select_normal");
    EXPECT_EQ(f.list->selectBtn->tag(), 0);
}

TEST(InboxListBase, LeavingAModeWithEverythingSelectedClearsIt) {
    SKIP_WITHOUT_OWN_NETWORK();
    // A new fixture for each mode, so nothing selected in the first pass can reach the second.
    for (bool edit : {true, false}) {
        SCOPED_TRACE(edit ? "edit" : "transfer");
        ListFixture f;
        // Both modes share the bottom bar and the select button; they differ in which of delBtn
        // and sentBtn is visible.
        edit ? f.list->switchToEditMode() : f.list->switchToTransferMode();
        EXPECT_EQ(f.list->view()->frame(), InboxFixture::listFrame());
        EXPECT_FALSE(f.list->bottomView->isHidden());
        EXPECT_EQ(f.list->delBtn->isHidden(), !edit);
        EXPECT_EQ(f.list->sentBtn->isHidden(), edit);
        // Everything is selected first so that leaving has flags, image and tag to reset. A tag
        // left at 1 would make the next select-all click clear instead of select.
        f.list->selectButtonClick();
        f.list->switchToNormalMode();
        EXPECT_EQ(f.list->selectedArray, all(5, false));
        EXPECT_EQ(f.list->selectBtn->backgroundImage(), "local_all_select_normal");
        EXPECT_EQ(f.list->selectBtn->tag(), 0);
        EXPECT_FALSE(f.list->isEditMode || f.list->isTransMode);
        // The bar lies below the view again.
        EXPECT_EQ(f.list->view()->frame().height(), InboxFixture::listFrame().height() - 47);
    }
}

TEST(InboxListBase, TheButtonsCountTheSelection) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.list->switchToEditMode();
    // Rows with gaps between them, so getSelectedList has to leave out rows 1 and 3 as well as
    // keep the order.
    f.select({0, 2, 4});
    EXPECT_EQ(f.list->getSelectCount(), 3);
    EXPECT_EQ(f.list->delBtn->title(), QStringLiteral("3      "));
    EXPECT_EQ(f.list->sentBtn->title(), QStringLiteral("3     "));
    EXPECT_EQ(f.list->getSelectedList(),
              (std::vector<std::string>{f.paths[0], f.paths[2], f.paths[4]}));
    // An index outside the list changes nothing.
    f.list->updateIsSelected(true, 5);
    // With five rows the valid indexes are 0 to 4, so 5 is the first one past the end and -1 the
    // first one before the start.
    f.list->updateIsSelected(true, -1);
    EXPECT_EQ(f.list->getSelectCount(), 3);
}

// Three neighbouring rows are removed at once. Erasing row 1 moves the old row 2 into its place,
// so a loop that erased and then stepped on would miss it; only a.txt and e.txt may remain.
TEST(InboxListBase, DeletingAdjacentFilesRemovesBothFromDiskAndList) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.list->switchToEditMode();
    // b.txt and c.txt (engine files), d.txt (a downloaded one).
    f.select({1, 2, 3});
    // The button only asks. Nothing is removed until the alert's answer arrives with
    // kConfirmIndex.
    f.list->deleteBtnClick();
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mTitle, QString::fromUtf8("删除提示"));
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("确定要删除这3项吗？"));
    EXPECT_EQ(shown[0]->tag(), LocalFileBaseViewController::kDeleteAlertTag);
    // The answer is handed to the controller directly instead of by a tap, so the alert is still
    // up and has to be taken down by hand afterwards.
    f.list->KSAlertViewClickedButtonAtIndex(*shown[0], KSAlertView::kConfirmIndex);
    shown[0]->hidden();
    EXPECT_EQ(f.list->localFileItemArray, (std::vector<std::string>{f.paths[0], f.paths[4]}));
    EXPECT_EQ(f.list->selectedArray, all(2, false));
    for (int i : {1, 2, 3}) {
        EXPECT_FALSE(fs::exists(f.paths[static_cast<std::size_t>(i)])) << f.paths[i];
    }
    EXPECT_TRUE(fs::exists(f.paths[0]));
    EXPECT_TRUE(f.list->isEditMode);
    // One row more than the two files that are left; an empty list has no rows at all, as the next
    // test shows.
    EXPECT_EQ(f.list->tableView->numberOfRows(0), 3);
}

TEST(InboxListBase, DeletingEveryFileDisablesSelectAll) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.list->switchToEditMode();
    f.list->selectButtonClick();
    // Called without the alert, since the question itself is covered above.
    f.list->didDeleteSelectedFiles();
    EXPECT_TRUE(f.list->localFileItemArray.empty());
    // With no rows left there is nothing to select, yet the list stays in edit mode with its
    // delete button visible.
    EXPECT_FALSE(f.list->selectBtn->isEnabled());
    EXPECT_TRUE(f.list->isEditMode);
    EXPECT_FALSE(f.list->delBtn->isHidden());
    EXPECT_EQ(f.list->tableView->numberOfRows(0), 0);
}

TEST(InboxListBase, AFileThatCannotBeRemovedStaysSelected) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.list->switchToEditMode();
    // A downloaded file removed behind the list's back: the file manager
    // cannot remove it, so it stays.
    fs::remove(f.paths[3]);
    // One file that fails and one that can go: the failure must not keep e.txt from being removed.
    // d.txt keeps its flag at index 3 of the four flags left.
    f.select({3, 4});
    f.list->didDeleteSelectedFiles();
    EXPECT_EQ(f.list->localFileItemArray,
              (std::vector<std::string>{f.paths[0], f.paths[1], f.paths[2], f.paths[3]}));
    EXPECT_EQ(f.list->selectedArray, (std::vector<bool>{false, false, false, true}));
}

TEST(InboxListBase, NothingSelectedSaysSoAndChangesNothing) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.list->switchToTransferMode();
    // Both handlers have the same signature, so one loop can run them as member pointers, the
    // delete handler too although the list is in transfer mode.
    for (auto action : {&LocalFileBaseViewController::sentSelectedFile,
                        &LocalFileBaseViewController::deleteBtnClick}) {
        (f.list.get()->*action)();
        auto shown = KSAlertView::showing();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("您还没选择文件"));
        EXPECT_EQ(shown[0]->mCancelTitle, QString::fromUtf8("知道了"));
        // Taken down before the next pass, which again expects exactly one alert showing.
        shown[0]->hidden();
    }
    // A single controller on the stack means no send list was pushed.
    EXPECT_EQ(f.stack->viewControllers().size(), 1u);
    EXPECT_EQ(f.list->localFileItemArray.size(), 5u);
}

TEST(InboxListBase, SendingHandsTheSelectedPathsInListOrder) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.list->switchToTransferMode();
    // Selected from the bottom up, so the expected order of b.txt then e.txt can only come from
    // the list and not from the order of selection.
    f.select({4, 1});
    f.list->sentSelectedFile();
    kit::settle();
    auto* sendList =
        dynamic_cast<TransferSendListDevViewPlugController*>(f.stack->topViewController());
    ASSERT_TRUE(sendList);
    ASSERT_TRUE(sendList->mfilesDict);
    EXPECT_EQ(sendList->mfilesDict->localFileList,
              (std::vector<std::string>{f.paths[1], f.paths[4]}));
    EXPECT_TRUE(sendList->mfilesDict->boxFileList.empty());
    // Sending uses up the selection but does not leave transfer mode, so the button counts 0
    // again.
    EXPECT_EQ(f.list->getSelectCount(), 0);
    EXPECT_TRUE(f.list->isTransMode);
    EXPECT_EQ(f.list->sentBtn->title(), QStringLiteral("0     "));
}

TEST(InboxListBase, AModeSetBeforeTheViewExistsShowsWithIt) {
    SKIP_WITHOUT_OWN_NETWORK();
    InboxFixture f;
    f.received(3, "a.txt");
    auto list =
        std::make_shared<LocalFileTableViewController>(InboxFixture::listFrame(), 0, f.rerave);
    // The mode is set on a controller without a view. It has to be remembered, not applied,
    // because the call must not load the view; show() then brings up the bar and the frame of edit
    // mode.
    list->switchToEditMode();
    EXPECT_FALSE(list->isViewLoaded());
    list = f.show(list);
    EXPECT_TRUE(list->isEditMode);
    EXPECT_FALSE(list->delBtn->isHidden());
    EXPECT_EQ(list->view()->frame(), InboxFixture::listFrame());
    EXPECT_TRUE(list->selectBtn->isEnabled());
}

TEST(InboxListBase, ADeletedPictureNoticeDuringALoadStartsNoSecondOne) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    // Starts a load and returns while it still runs, which leaves time to post the notice before
    // loaded() waits for the end.
    f.list->getFileList();
    ASSERT_TRUE(f.list->threadRunning);
    ASSERT_TRUE(f.list->loadingView->superview());
    // The notice while the load runs does not start another.
    platform::NotificationCenter::defaultCenter().post(kDeleteLocalImageNotification);
    ASSERT_TRUE(loaded(*f.list));
    EXPECT_FALSE(f.list->loadingView->superview());
    // Once idle the notice reads the list again.
    const auto late = f.received(3, "f.txt");
    platform::NotificationCenter::defaultCenter().post(kDeleteLocalImageNotification);
    EXPECT_TRUE(f.list->threadRunning);
    ASSERT_TRUE(loaded(*f.list));
    EXPECT_EQ(f.list->localFileItemArray.size(), 6u);
}

// Builds records for four paths at once: they share one batch id and user, while cloud folder,
// size and content id are worked out per file.
TEST(InboxListBase, UploadRecordsShareABatchAndGoByType) {
    SKIP_WITHOUT_OWN_NETWORK();
    InboxFixture f;
    const auto doc = f.received(3, "report.doc", "words");
    const auto mov = f.received(1, "clip.mov", "frames");
    const auto png = f.received(2, "shot.png", "pixels");
    const auto gone = f.received(3, "gone.txt");
    // Removed after its path was taken, so the record has to be made for a path with nothing
    // behind it.
    fs::remove(gone);
    auto infos =
        LocalFileBaseViewController::uploadInfoListWithLocalPathList({doc, mov, png, gone});
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos[0]->mCloudPath, "/音乐/report.doc");
    EXPECT_EQ(infos[1]->mCloudPath, "/电影/clip.mov");
    EXPECT_EQ(infos[2]->mCloudPath, "/手机相册/shot.png");
    for (const auto& info : infos) {
        EXPECT_EQ(info->mBatchID, infos[0]->mBatchID);
        EXPECT_EQ(info->mUserID, std::optional<std::string>("1001"));
        EXPECT_FALSE(info->isRecordFile);
    }
    // The device's peer id and the local time as yyyyMMddHHmmss.
    const auto& batch = infos[0]->mBatchID;
    // More than 14 characters means something stands before the time stamp. It also guards the
    // next line, where size() - 14 would wrap round for a shorter id and substr would throw.
    ASSERT_GT(batch.size(), 14u);
    EXPECT_EQ(batch.substr(batch.size() - 14).find_first_not_of("0123456789"), std::string::npos);
    // The five bytes of "words".
    EXPECT_EQ(infos[0]->mFileSize, 5u);
    ASSERT_TRUE(infos[0]->mCid);
    EXPECT_EQ(infos[0]->mCid->size(), 40u);
    // A file that cannot be read: size 0, no content id, queued all the same.
    EXPECT_EQ(infos[3]->mFileSize, 0u);
    EXPECT_FALSE(infos[3]->mCid);
}
