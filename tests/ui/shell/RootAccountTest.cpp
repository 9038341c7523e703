/*
 * Checks how the root controller ties the member's account to the upload queue and the album
 * backup. The upload queue, the signed-in user and the stored switch are shared state, so the
 * fixture puts the first two back around each test. Backups go to RecordingBackupRunner, whose
 * list of calls shows what was started and in what order. Alerts are answered by real taps on
 * their buttons, and the kit clock is advanced to reach the delayed check that may start a backup
 * 15 seconds after loading or signing in.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/User.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "ui/RecordingBackupRunner.h"
#include "ui/ShellFixture.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/shell/KSViewController.h"

using namespace std::chrono_literals;

namespace {

// The application's upload queue holds one waiting upload, or nothing.
void setUploading(bool uploading) {
    // Taken by reference, so clearing and adding change the queue that the controller reads and
    // not a copy of it.
    auto& list = UploadManager::getUPloadList();
    list.clear();
    if (uploading) {
        auto info = std::make_shared<UploadInfo>();
        info->mLocalPath = "/nonexistent/a.jpg";
        info->mUploadStatus = UploadStatusWaiting;
        list.push_back(info);
    }
}

std::shared_ptr<User> member() {
    auto user = std::make_shared<User>();
    user->mUserId = "1001";
    user->mUserName = "mira";
    user->mNickName = "Mira";
    user->mJumpKey = "jump";
    user->mSessionId = "s1";
    return user;
}

// The root controller at the bottom of the navigation stack, the way the
// application shows it.
class RootAccountTest : public ::testing::Test {
protected:
    // The recording runner is installed before the root is built, so a runner the controller makes
    // is already the recording kind. The queue is emptied first because an upload left in it would
    // make logout() ask.
    RootAccountTest() {
        setUploading(false);
        RecordingBackupRunner::install();
        root = std::make_shared<KSViewController>();
        root->onOnlineReport = [] {};
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(nav->view());
        kit::settle();
    }
    // The controllers are released while the recording runner is still installed, so that anything
    // they do on their way out cannot reach another runner.
    ~RootAccountTest() override {
        nav.reset();
        root.reset();
        BPSystem::setUser(nullptr);
        setUploading(false);
        RecordingBackupRunner::uninstall();
    }
    // Gives null both for no alert and for more than one, so a caller that asserts on it also
    // catches an unexpected second alert.
    std::shared_ptr<KSAlertView> onlyAlert() {
        auto alerts = KSAlertView::showing();
        return alerts.size() == 1 ? alerts[0] : nullptr;
    }
    // Taps the alert's button of that index as a person would.
    void answer(const std::shared_ptr<KSAlertView>& alert, int index) {
        // A failed ASSERT leaves this helper but not the test that called it, which carries on
        // with the failure recorded.
        ASSERT_TRUE(alert);
        // The buttons carry their index as their tag, so kCancelIndex and kConfirmIndex find them
        // directly.
        kit::View* button = alert->promptImageView->viewWithTag(index);
        ASSERT_NE(button, nullptr);
        uitest::tap(*f.window, button->frameInWindow().center());
        // Gives the alert a second to leave, so that onlyAlert() does not count it along with the
        // next one.
        kit::advance(1000ms);
    }
    static bool called(const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::vector<std::string> runnerCalls() const { return RecordingBackupRunner::calls(); }

    ShellFixture f;
    std::shared_ptr<KSViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
};

TEST_F(RootAccountTest, EachAlertShowsTheTextsOfItsTag) {
    struct Case {
        int tag;
        const char* title;
        const char* message;
        const char* confirm;
        std::function<void(KSViewController&)> raise;
    };
    const Case cases[] = {
        {1, "提示", "注销将取消正在上传的任务,是否确定注销", "确定",
         [](KSViewController& r) {
             // With an upload waiting, logout() asks instead of signing out. The entry stays in
             // the queue for the later cases, and the size of 1 checked at the end shows that
             // cancelling left it there.
             setUploading(true);
             r.logout();
         }},
        {2, "", "长时间未登录，需要重新登录", "登录",
         [](KSViewController&) {
             // Only a signed-in member's session expires.
             BPSystem::setUser(std::make_shared<User>());
             platform::NotificationCenter::defaultCenter().post("app_session_expire");
         }},
        {3, "", "已经检查更新过相册,是否重新检查更新", "确定",
         [](KSViewController& r) {
             // Marks a pass as already completed, which makes beginBackup() ask before starting
             // another.
             r.hadAutoBackup = true;
             r.beginBackup();
         }},
    };
    for (const auto& c : cases) {
        c.raise(*root);
        kit::settle();
        auto alert = onlyAlert();
        ASSERT_TRUE(alert) << c.tag;
        EXPECT_EQ(alert->tag(), c.tag);
        EXPECT_EQ(alert->mTitle, QString::fromUtf8(c.title)) << c.tag;
        EXPECT_EQ(alert->mMsg, QString::fromUtf8(c.message)) << c.tag;
        EXPECT_EQ(alert->mCancelTitle, QString::fromUtf8("取消")) << c.tag;
        EXPECT_EQ(alert->mConfirmTitle, QString::fromUtf8(c.confirm)) << c.tag;
        answer(alert, KSAlertView::kCancelIndex);
        EXPECT_TRUE(KSAlertView::showing().empty()) << c.tag;
    }
    // No answer of "取消" stopped the queue or started a backup.
    EXPECT_EQ(UploadManager::getUPloadList().size(), 1u);
    EXPECT_FALSE(called(runnerCalls(), "beginBackup"));
}

TEST_F(RootAccountTest, SignOutWithNothingUploadingStopsTheQueueAndReturnsToTheRoot) {
    BPSystem::setUser(member());
    // Puts a page above the root, so that the check of the top controller shows the sign-out
    // really went back.
    nav->pushViewController(std::make_shared<kit::ViewController>(), false);
    // Drops any album reader left from before, so one found after the sign-out could only have
    // been made by it.
    LocalAlbumManager::resetInstance();
    root->logout();
    kit::advance(1000ms);
    EXPECT_TRUE(KSAlertView::showing().empty());
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
    EXPECT_FALSE(BPSystem::isLoged());
    EXPECT_EQ(nav->topViewController(), root.get());
    // No album reader was made to reset photos nobody had read: it would
    // have kept the library of the moment for the next screen.
    EXPECT_FALSE(LocalAlbumManager::existing());
}

TEST_F(RootAccountTest, SignOutWhileUploadingAsksFirst) {
    BPSystem::setUser(member());
    setUploading(true);
    // Holding the entry allows its status to be read after the sign-out has emptied the list.
    auto waiting = UploadManager::getUPloadList().front();
    root->logout();
    answer(onlyAlert(), KSAlertView::kCancelIndex);
    EXPECT_TRUE(BPSystem::isLoged());
    EXPECT_EQ(waiting->mUploadStatus, UploadStatusWaiting);

    root->logout();
    answer(onlyAlert(), KSAlertView::kConfirmIndex);
    EXPECT_FALSE(BPSystem::isLoged());
    // Confirming marks the waiting upload as failed as well as removing it, so other holders of
    // the entry can see that it will not go on.
    EXPECT_EQ(waiting->mUploadStatus, UploadStatusFailed);
    EXPECT_TRUE(UploadManager::getUPloadList().empty());
}

TEST_F(RootAccountTest, TheSwitchIsStoredAndAMissingOneReadsClosed) {
    EXPECT_FALSE(BPSystem::getValueWithKey("CloudAlbumAutoSync"));
    // Reading the missing switch also stores "CLOSE". The check that nothing is stored therefore
    // has to come before this call.
    EXPECT_FALSE(root->CloudAlbumAutoSyncOpenStatus());
    EXPECT_EQ(BPSystem::getValueWithKey("CloudAlbumAutoSync"), "CLOSE");
    root->CloudAlbumAutoSyncOpen();
    EXPECT_EQ(BPSystem::getValueWithKey("CloudAlbumAutoSync"), "OPEN");
    EXPECT_TRUE(root->CloudAlbumAutoSyncOpenStatus());
    root->CloudAlbumAutoSyncClose();
    EXPECT_EQ(BPSystem::getValueWithKey("CloudAlbumAutoSync"), "CLOSE");
    EXPECT_FALSE(root->CloudAlbumAutoSyncOpenStatus());
    // Closing makes a runner without a delegate to stop the backup.
    EXPECT_EQ(runnerCalls(), (std::vector<std::string>{"init", "endBackup"}));
}

TEST_F(RootAccountTest, OpeningWhileSignedOutStartsNothingUntilTheCheckAfterTheNextSignIn) {
    root->CloudAlbumAutoSyncOpen();
    EXPECT_EQ(BPSystem::getValueWithKey("CloudAlbumAutoSync"), "OPEN");
    // Twenty seconds is longer than the 15-second delay, so the lack of calls shows that opening
    // while signed out left no start pending.
    kit::advance(20000ms);
    EXPECT_TRUE(runnerCalls().empty());

    BPSystem::setUser(member());
    platform::NotificationCenter::defaultCenter().post("LOGIN_SUCCEED_MESSAGE");
    // The check is due 15 seconds after the sign-in message: at 14.9 nothing has been called, and
    // the next 100 ms complete the delay.
    kit::advance(14900ms);
    EXPECT_TRUE(runnerCalls().empty());
    kit::advance(100ms);
    EXPECT_EQ(runnerCalls(), (std::vector<std::string>{"init", "setDelegate", "beginBackup"}));
    ASSERT_TRUE(root->mCloudAlbumAutoSyncController);
    EXPECT_TRUE(root->mCloudAlbumAutoSyncController->isRunning());
}

TEST_F(RootAccountTest, AfterACompletedPassTheNextStartAsksFirst) {
    BPSystem::setUser(member());
    root->CloudAlbumAutoSyncOpen();
    ASSERT_TRUE(root->mCloudAlbumAutoSyncController);
    // The cast holds because the fixture installed the recording runner, so the controller's
    // runner is of that type.
    std::static_pointer_cast<RecordingBackupRunner>(root->mCloudAlbumAutoSyncController)
        ->finishPass();
    kit::settle();
    // Finishing a pass leaves two traces: the flag that makes the next start ask, and the release
    // of the runner.
    EXPECT_TRUE(root->hadAutoBackup);
    EXPECT_FALSE(root->mCloudAlbumAutoSyncController);

    // Cleared so that the list compared below holds what this tap caused and none of the first
    // pass.
    RecordingBackupRunner::calls().clear();
    root->photoAutoSyncBackupTap();
    auto alert = onlyAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("已经检查更新过相册,是否重新检查更新"));
    // The runner is made and given its delegate before the question is asked; beginBackup is
    // missing because it waits for the answer.
    EXPECT_EQ(runnerCalls(), (std::vector<std::string>{"init", "setDelegate"}));
    answer(alert, KSAlertView::kCancelIndex);
    EXPECT_TRUE(root->hadAutoBackup);
    EXPECT_FALSE(root->mCloudAlbumAutoSyncController->isRunning());

    root->photoAutoSyncBackupTap();
    answer(onlyAlert(), KSAlertView::kConfirmIndex);
    // Confirming clears the flag and starts the runner. Cancelling above left the flag set, which
    // is why this second tap asked again.
    EXPECT_FALSE(root->hadAutoBackup);
    EXPECT_TRUE(root->mCloudAlbumAutoSyncController->isRunning());
    EXPECT_EQ(runnerCalls().back(), "beginBackup");
}

TEST_F(RootAccountTest, TheCheckAfterTheRootLoadsStartsTheBackupWhenOpenAndSignedIn) {
    // A second root controller, loaded with the switch open and a member in.
    BPSystem::writeValue("OPEN", "CloudAlbumAutoSync");
    // The switch and the member are both in place before the second root loads, so no sign-in
    // message is needed for it to start.
    BPSystem::setUser(member());
    auto second = std::make_shared<KSViewController>();
    second->onOnlineReport = [] {};
    // Asking for the view loads it, and the 15-second delay counts from here: nothing after 14
    // seconds, a running backup one second later.
    second->view();
    kit::advance(14000ms);
    EXPECT_FALSE(second->mCloudAlbumAutoSyncController);
    kit::advance(1000ms);
    ASSERT_TRUE(second->mCloudAlbumAutoSyncController);
    EXPECT_TRUE(second->mCloudAlbumAutoSyncController->isRunning());
}

}  // namespace
