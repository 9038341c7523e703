/*
 * Plays the engine's part towards the root screen: offers and withdrawals go in through the
 * captured ITpServerMonitor, while transfer results and session expiries are posted to the
 * notification centre. The outcome is read from the recorded answers, the prompts and alerts on
 * screen, deviceDic and the navigation stack. Signed-in users, settings and the sound and
 * vibration counts are reached through static calls, so the fixture sets or clears several of them
 * and the counts are compared as differences. Reactions may need the run loop or the clock, so the
 * tests call kit::settle or kit::advance before they look.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud/Pondrel.h"
#include "cloud/User.h"
#include "cloud/box/BpFeedBox.h"
#include "common/ks_common.h"
#include "peer/PeerNotifications.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/processor/ITpServerMonitor.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpToken.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "services/UsageReport.h"
#include "support/LogCapture.h"
#include "support/OwnNetwork.h"
#include "ui/ShellFixture.h"
#include "ui/UiTest.h"
#include "ui/account/NetBoxLoginViewController.h"
#include "ui/shell/KSViewController.h"
#include "ui/transfer/TransferDevInteractionViewController.h"

using namespace std::chrono_literals;

namespace {

// Keeps the answers in the order they arrive, so a test can tell an offer left unanswered (empty)
// from a refused one ({false}), and would notice a second answer to the same offer.
struct RecordingSession : ITpServerMonitorSession {
    std::vector<bool> answers;
    bool responseWithChooise(bool accept) override {
        answers.push_back(accept);
        return true;
    }
};

// The default id is the one the deviceDic and conversation checks look for. A test that needs a
// second device passes another id, since the name and product type are the same for both.
std::shared_ptr<TpPeer> sender(const std::string& id = "0a0b0c0d0e0f") {
    auto p = std::make_shared<TpPeer>();
    p->setMPeerId(id);
    p->setMDeviceName("Mira");
    p->setMProductType(TpProductAndroid);
    return p;
}

// The files are left blank because the prompt and the alerts are checked for their number, not
// their names.
std::shared_ptr<TpShakeFileGroup> files(int n) {
    auto g = std::make_shared<TpShakeFileGroup>();
    for (int i = 0; i < n; ++i) {
        g->addFile(std::make_shared<TpShakeFile>());
    }
    return g;
}

// Holds a root screen inside a navigation controller in the fixture's window, with the monitor it
// registers and the session that records its answers.
class OfferTest : public ::testing::Test {
protected:
    // Set up in SetUp, not in the constructor: the root screen starts the
    // engine's server, which the skip must come before.
    void SetUp() override {
        SKIP_WITHOUT_OWN_NETWORK();
        // The starting point is receiving on, vibration off and finish sound off. A test that
        // needs another value sets it after this.
        ks_common::setTransferType("0");
        ks_common::setVibrateType("0");
        ks_common::setTransferFinishType("0");
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        // The database is created before the root screen and its task manager exist, so that they
        // start with one in place.
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        root = std::make_shared<KSViewController>();
        root->rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        // Both hooks are set before the root's view enters the window. The second keeps the
        // monitor that offer() calls through, so no offer can be made until the root has
        // registered one.
        root->onOnlineReport = [] {};
        root->onSetMonitor = [this](const std::shared_ptr<ITpServerMonitor>& m) { monitor = m; };
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(nav->view());
        kit::settle();
    }
    // GoogleTest runs TearDown after a skipped SetUp too, so these steps must also work while nav
    // and root are still null.
    void TearDown() override {
        for (auto* v : f.window->rootView()->subviews()) {
            if (auto* p = dynamic_cast<TransferAlertView*>(v)) {
                // Cancelling answers a prompt that a test left open, so that it does not stay on
                // screen with its time-out running while the controllers are released.
                p->cancelBtnAction();
            }
        }
        kit::advance(1000ms);
        nav.reset();
        root.reset();
        // The user is cleared in both BPSystem and BpFeedBox because tests fill them separately,
        // and one left behind would make the next test start signed in.
        BPSystem::setUser(nullptr);
        BpFeedBox::instance().setUser(nullptr);
        BpFeedBox::instance().setPondrel(nullptr);
        SMPDbUtil::releaseDefault();
    }
    // Delivers an offer as the engine would and lets 300 ms pass. That time counts towards the
    // prompt's time-out, and the shared session collects the answers of successive offers unless a
    // test replaces it.
    void offer(const std::shared_ptr<TpDevice>& from, int count) {
        monitor->onReceivedUploadFilesRequest(files(count), from, session);
        kit::advance(300ms);
    }
    ShellFixture f;
    std::shared_ptr<KSViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<ITpServerMonitor> monitor;
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
};

TEST_F(OfferTest, ReceivingOffRefusesAtOnceWithoutPromptOrVibration) {
    ASSERT_TRUE(monitor);
    ks_common::setTransferType("1");
    ks_common::setVibrateType("1");
    // The count runs on from earlier tests, so it is read before the offer and compared with
    // itself afterwards.
    int vibrations = WQPlaySound::vibrateCount();
    offer(sender(), 2);
    // The refusal is already recorded although nobody was asked, and the session gets exactly one
    // answer.
    EXPECT_EQ(session->answers, std::vector<bool>{false});
    EXPECT_FALSE(root->mPrompt);
    EXPECT_TRUE(root->deviceDic.empty());
    EXPECT_EQ(WQPlaySound::vibrateCount(), vibrations);
}

TEST_F(OfferTest, VibratesOnlyWhenTheSwitchIsOne) {
    struct Case {
        const char* vibrate;
        int more;
    };
    // The third case is an empty setting, which must act like "0": anything other than "1" tried
    // here leaves the count as it was.
    for (auto c : {Case{"1", 1}, Case{"0", 0}, Case{"", 0}}) {
        ks_common::setVibrateType(c.vibrate);
        int before = WQPlaySound::vibrateCount();
        offer(sender(), 1);
        EXPECT_EQ(WQPlaySound::vibrateCount(), before + c.more) << c.vibrate;
        ASSERT_TRUE(root->mPrompt);
        // Declining clears the way for the next case, so the prompt asserted there belongs to the
        // new offer and not to this one.
        root->mPrompt->cancelBtnAction();
        kit::advance(1000ms);
    }
}

TEST_F(OfferTest, PromptShowsTheSenderAndTimesOutAfter35Seconds) {
    offer(sender(), 3);
    ASSERT_TRUE(root->mPrompt);
    EXPECT_EQ(root->mPrompt->nameLabel->text(), "Mira的");
    EXPECT_EQ(root->mPrompt->countLabel->text(), "的3个文件");
    EXPECT_EQ(root->deviceDic.count("0a0b0c0d0e0f"), 1u);
    // offer() has already used 300 ms, so this reaches 34.3 seconds and the prompt must still be
    // waiting. The next second brings it to 35.3, past the limit of 35, and the refusal is
    // recorded.
    kit::advance(34000ms);
    EXPECT_TRUE(session->answers.empty());
    kit::advance(1000ms);
    EXPECT_EQ(session->answers, std::vector<bool>{false});
    EXPECT_TRUE(root->deviceDic.empty());
    EXPECT_EQ(nav->topViewController(), root.get());
}

// The engine withdraws an offer whose sender has gone: its prompt leaves the
// screen unanswered, and its time-out later answers nothing either. The
// withdrawal of another offer leaves the prompt where it is.
TEST_F(OfferTest, AnOfferWhoseSenderHasGoneTakesItsPromptAwayUnanswered) {
    // Searches the window's views instead of reading root->mPrompt, because the pointer could be
    // cleared while the view was still on screen.
    auto promptShown = [this] {
        for (auto* v : f.window->rootView()->subviews()) {
            if (dynamic_cast<TransferAlertView*>(v) != nullptr) {
                return true;
            }
        }
        return false;
    };
    offer(sender(), 2);
    ASSERT_TRUE(promptShown());
    // This session belongs to no offer on screen. The prompt is matched by the session object, so
    // withdrawing a stranger must leave it alone.
    monitor->onSessionOutTime(std::make_shared<RecordingSession>());
    kit::advance(1000ms);
    EXPECT_TRUE(promptShown());
    monitor->onSessionOutTime(session);
    kit::advance(1000ms);
    EXPECT_FALSE(promptShown());
    EXPECT_FALSE(root->mPrompt);
    EXPECT_TRUE(root->deviceDic.empty());
    // Forty seconds is well past the 35-second time-out, so a timer that outlived the prompt would
    // have recorded a refusal by now.
    kit::advance(40000ms);
    EXPECT_TRUE(session->answers.empty());
    EXPECT_EQ(nav->topViewController(), root.get());
}

// The engine has written the withdrawal on its log already: the prompt
// that leaves with it adds no second line of its own.
TEST_F(OfferTest, AWithdrawnOfferIsLoggedOnlyByTheEngine) {
    offer(sender(), 2);
    ASSERT_TRUE(root->mPrompt);
    testing_support::LogCapture log;
    // The monitor is called directly here, without the engine's own log line, so any "withdrawn"
    // line captured would have come from the screen. That is why the expected count is zero.
    monitor->onSessionOutTime(session);
    kit::advance(1000ms);
    EXPECT_FALSE(root->mPrompt);
    EXPECT_EQ(log.count("withdrawn"), 0u);
}

// A prompt the person saw never leaves without a word: one left unanswered
// until its time-out, or one whose sender went away, is followed by an alert
// that says once what became of the files, and stays until it is answered.
TEST_F(OfferTest, APromptThatLeavesUnansweredSaysWhatBecameOfTheFiles) {
    struct Case {
        const char* how;
        bool timesOut;
        const char* said;
    };
    for (auto c : {Case{"time-out", true, "未及时回答，已拒绝接收Mira的3个文件"},
                   Case{"sender gone", false, "Mira已离开，3个文件未接收"}}) {
        SCOPED_TRACE(c.how);
        // A new session for each case keeps the refusal recorded by the time-out case away from
        // the next one.
        session = std::make_shared<RecordingSession>();
        offer(sender(), 3);
        ASSERT_TRUE(root->mPrompt);
        EXPECT_TRUE(KSAlertView::showing().empty());
        if (c.timesOut) {
            // Together with the 300 ms spent in offer(), advancing by the full time-out takes the
            // prompt past its limit.
            kit::advance(TransferAlertView::timeout());
        } else {
            monitor->onSessionOutTime(session);
        }
        kit::advance(1000ms);
        EXPECT_FALSE(root->mPrompt);
        auto alerts = KSAlertView::showing();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->mTitle, "未接收文件");
        EXPECT_EQ(alerts[0]->mMsg, c.said);
        EXPECT_EQ(alerts[0]->mCancelTitle, "确定");
        // Waits longer than a prompt would live, to show that the alert has no such time-out and
        // that no second alert follows.
        kit::advance(40000ms);
        EXPECT_EQ(KSAlertView::showing().size(), 1u);
        // The alert must be closed before the next case, which begins by expecting none on screen.
        alerts[0]->hidden();
        kit::advance(1000ms);
        EXPECT_TRUE(KSAlertView::showing().empty());
    }
}

// A second prompt flies in over the first: a tap aimed at the first one's
// accept button while the new letter is still on its way lands on the new
// prompt's dimmed ground and declines nothing; once the letter is still,
// the ground declines as before.
TEST_F(OfferTest, ATapWhileANewPromptFliesInDeclinesNothing) {
    offer(sender(), 1);
    // Kept for comparing addresses below and not dereferenced, so it does not matter whether the
    // first prompt is still alive.
    TransferAlertView* first = root->mPrompt;
    ASSERT_TRUE(first);
    auto second = std::make_shared<RecordingSession>();
    // Calls the monitor directly because offer() would let 300 ms pass, and the first tap has to
    // land before the new letter has moved on.
    monitor->onReceivedUploadFilesRequest(files(2), sender("111111111111"), second);
    ASSERT_NE(root->mPrompt.data(), first);
    const QPointF ground(160, 540);
    uitest::tap(*f.window, ground);
    EXPECT_TRUE(second->answers.empty());
    kit::advance(1000ms);
    EXPECT_TRUE(second->answers.empty());
    // The same point is tapped again after a second. Now the ground declines, which shows that the
    // first tap was ignored because of its timing and not because it missed.
    uitest::tap(*f.window, ground);
    EXPECT_EQ(second->answers, std::vector<bool>{false});
    // The first offer stays unanswered throughout: both taps went to the prompt on top.
    EXPECT_TRUE(session->answers.empty());
}

TEST_F(OfferTest, AcceptOpensTheConversationOrReturnsToTheOneInTheStack) {
    offer(sender(), 1);
    root->mPrompt->okBtnAction();
    kit::advance(1000ms);
    EXPECT_EQ(session->answers, std::vector<bool>{true});
    auto* conversation =
        dynamic_cast<TransferDevInteractionViewController*>(nav->topViewController());
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->device->getPeerId(), "0a0b0c0d0e0f");
    // A page above the conversation: accepting pops back to it and
    // switches it to the new sender.
    nav->pushViewController(std::make_shared<TwoLayerViewController>(), false);
    // The second sender has another id, so the conversation's device shows whether it was really
    // switched or merely brought back to the front.
    offer(sender("111111111111"), 1);
    root->mPrompt->okBtnAction();
    kit::advance(1000ms);
    EXPECT_EQ(nav->topViewController(), conversation);
    // Two controllers remain, the root and the conversation. Three would mean that the page above
    // was kept or that a second conversation was pushed.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(conversation->device->getPeerId(), "111111111111");
}

// An offer without host-info cookies names no sender: the prompt asks all
// the same, and an acceptance opens the conversation with nobody named.
TEST_F(OfferTest, AnOfferWithoutASenderIsAskedAndAcceptingOpensTheConversation) {
    offer(nullptr, 2);
    ASSERT_TRUE(root->mPrompt);
    EXPECT_TRUE(session->answers.empty());
    EXPECT_EQ(root->mPrompt->nameLabel->text(), "的");
    EXPECT_EQ(root->mPrompt->countLabel->text(), "的2个文件");
    // Even without a sender the offer takes one pending entry. It has to be removed on both
    // accepting and declining, which is why the map is checked after each.
    EXPECT_EQ(root->deviceDic.size(), 1u);
    root->mPrompt->okBtnAction();
    // Long enough for the conversation to read its list again.
    kit::advance(3000ms);
    EXPECT_EQ(session->answers, std::vector<bool>{true});
    EXPECT_TRUE(root->deviceDic.empty());
    auto* conversation =
        dynamic_cast<TransferDevInteractionViewController*>(nav->topViewController());
    ASSERT_NE(conversation, nullptr);
    EXPECT_FALSE(conversation->device);
    // Declined, the pending entry goes too.
    offer(nullptr, 1);
    ASSERT_TRUE(root->mPrompt);
    root->mPrompt->cancelBtnAction();
    kit::advance(1000ms);
    // Both offers went through the same session, so the list holds the earlier acceptance followed
    // by this refusal.
    EXPECT_EQ(session->answers, (std::vector<bool>{true, false}));
    EXPECT_TRUE(root->deviceDic.empty());
}

TEST_F(OfferTest, FinishedTimedOutAndRefusedTransfersReportPerFileOnWifiAndPlayTheSound) {
    std::vector<std::string> sent;
    // The hook replaces the sending of reports and holds a reference to the local list, so it must
    // be taken out again before this test returns.
    UsageReport::sendReport() = [&](const std::string& url) { sent.push_back(url); };
    platform::Settings::update([](auto& s) { s.ui.statisticsBaseUrl = "http://127.0.0.1:9"; });
    auto task = std::make_shared<TpTaskInfo>();
    task->setMToken(std::make_shared<TpToken>("0a0b0c0d0e0f", "0a0b0c0d0e0f_77"));
    auto list = std::make_shared<TpFileInfoList>();
    // The three files differ in name alone. Two reports are expected from them, so the one with
    // the empty name is passed over.
    for (const char* name : {"/x/a.jpg", "", "/x/c.txt"}) {
        auto file = std::make_shared<TpFileInfo>();
        file->setMName(name);
        file->setMType(TpTaskTypeSend);
        file->setMErrCode(1);
        list->files().push_back(file);
    }
    task->setMFileInfoList(list);
    struct Case {
        const char* name;
        int net;
        const char* sound;
        std::size_t reports;
        int plays;
    };
    // Reports follow the network value and the sound follows the switch, independently of each
    // other. Network 2 with the switch on gives no report but one sound; a rejection on network 1
    // with the switch off gives two reports and no sound.
    const Case cases[] = {
        {kFileTransferFinishNotification, 1, "1", 2, 1},
        {kFileTransferOutTimeNotification, 2, "1", 0, 1},
        {kFileTransferRejectNotification, 1, "0", 2, 0},
        {kFileTransferRejectNotification, 0, "1", 0, 1},
    };
    for (const auto& c : cases) {
        sent.clear();
        root->currentNetStatus = [&] { return c.net; };
        ks_common::setTransferFinishType(c.sound);
        int plays = WQPlaySound::playCount();
        // A copy is posted for each case, so the observers are handed a separate object and the
        // original serves all four.
        platform::NotificationCenter::defaultCenter().post(c.name, task->copy());
        kit::settle();
        EXPECT_EQ(sent.size(), c.reports) << c.name << " " << c.net;
        EXPECT_EQ(WQPlaySound::playCount(), plays + c.plays) << c.name;
        for (const auto& url : sent) {
            EXPECT_NE(url.find("&u5=0&u6=1&"), std::string::npos) << url;
            EXPECT_NE(url.find("&u10=0a0b0c0d0e0f_77&u11=3&"), std::string::npos) << url;
        }
    }
    UsageReport::sendReport() = nullptr;
    platform::Settings::reset();
}

TEST_F(OfferTest, SessionExpiryDropsTheSessionEachTimeAndAsksOnce) {
    auto user = std::make_shared<User>();
    user->mUserId = "1001";
    BPSystem::setUser(user);
    int logouts = 0;
    // The observer counts into a local variable, so it is removed by its id before the test ends.
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        "USER_LOGOUT_NOTIFICATION", nullptr, [&](const auto&) { ++logouts; });
    // Starts from index 3 so that the later check for index 1 proves that confirming the alert
    // changed the selection.
    root->setViewControllerIndex(3, false);
    platform::NotificationCenter::defaultCenter().post("app_session_expire");
    // The first expiry signed the user out. Signing in again gives the second one a session to
    // drop, so two sign-outs are counted while the alert already raised serves for both.
    BPSystem::setUser(user);
    platform::NotificationCenter::defaultCenter().post("app_session_expire");
    kit::settle();
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_FALSE(BPSystem::isLoged());
    EXPECT_EQ(logouts, 2);
    auto alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->mMsg, "长时间未登录，需要重新登录");
    EXPECT_EQ(alerts[0]->mConfirmTitle, "登录");
    // Stands in for a tap on the confirm button: the delegate is told first, then the alert is
    // closed. The delegate call is what leads to the login page.
    alerts[0]->mDelegate->KSAlertViewClickedButtonAtIndex(*alerts[0], KSAlertView::kConfirmIndex);
    alerts[0]->hidden();
    kit::advance(1000ms);
    EXPECT_FALSE(KSViewController::isSessionExpireAlertShowing());
    EXPECT_EQ(root->mSelectedViewControllerIndex, 1);
    auto* page = dynamic_cast<NetBoxLoginViewController*>(nav->topViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->view()->tag(), 24);
}

}  // namespace

namespace {

// Nobody is signed in here, yet the cloud client may still hold a member's
// records (a sign-in that failed after the member step): an expiry forgets
// them all the same, tells the sign-out and offers to sign in.
TEST_F(OfferTest, AnExpiryWithNobodySignedInStillForgetsTheSessionAndAsks) {
    auto member = std::make_shared<User>();
    member->mUserId = "1003";
    member->mSessionId = "member-session-1003";
    // The member is put into BpFeedBox and not into BPSystem, so isLoged() is false although there
    // are records to forget.
    BpFeedBox::instance().setUser(member);
    BpFeedBox::instance().setPondrel(std::make_shared<Pondrel>());
    ASSERT_FALSE(BPSystem::isLoged());
    int logouts = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        "USER_LOGOUT_NOTIFICATION", nullptr, [&](const auto&) { ++logouts; });
    platform::NotificationCenter::defaultCenter().post("app_session_expire");
    kit::settle();
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_FALSE(BpFeedBox::instance().getUser());
    EXPECT_FALSE(BpFeedBox::instance().getPondrel());
    EXPECT_EQ(logouts, 1);
    auto alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->mMsg, "长时间未登录，需要重新登录");
    // Answered with cancel, so no login page is asked for, and the alert is gone before the
    // fixture is taken down.
    alerts[0]->mDelegate->KSAlertViewClickedButtonAtIndex(*alerts[0], KSAlertView::kCancelIndex);
    alerts[0]->hidden();
    kit::advance(1000ms);
}

// An expiry alert taken off the screen unanswered (the screens under it
// gone) asks nothing more: the next expiry asks again.
TEST_F(OfferTest, AnExpiryAlertGoneUnansweredDoesNotSilenceTheNext) {
    auto user = std::make_shared<User>();
    user->mUserId = "1004";
    BPSystem::setUser(user);
    platform::NotificationCenter::defaultCenter().post("app_session_expire");
    kit::settle();
    // Holding the first alert keeps it alive, so the second cannot be given the same address and
    // the comparison below is meaningful.
    auto first = KSAlertView::showing();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(KSViewController::isSessionExpireAlertShowing());
    // Closed without telling the delegate, which is how an unanswered alert disappears. The
    // showing state must fall at once, with no time advanced in between.
    first[0]->hidden();
    EXPECT_FALSE(KSViewController::isSessionExpireAlertShowing());
    // The first expiry dropped the user, so one is signed in again for the next expiry to act on.
    BPSystem::setUser(user);
    platform::NotificationCenter::defaultCenter().post("app_session_expire");
    kit::settle();
    auto second = KSAlertView::showing();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(second[0]->mMsg, "长时间未登录，需要重新登录");
    second[0]->mDelegate->KSAlertViewClickedButtonAtIndex(*second[0], KSAlertView::kCancelIndex);
    second[0]->hidden();
    kit::advance(1000ms);
    EXPECT_FALSE(KSViewController::isSessionExpireAlertShowing());
}

// An expiry heard on another thread: the session store and the screens
// change on the main thread, once it runs, and nowhere else.
TEST_F(OfferTest, AnExpiryHeardOffTheMainThreadIsHandledOnIt) {
    auto user = std::make_shared<User>();
    user->mUserId = "1002";
    BPSystem::setUser(user);
    // Atomic because the observer may run on either thread, and the counts tell which one it was.
    std::atomic<int> onMain{0}, elsewhere{0};
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        "USER_LOGOUT_NOTIFICATION", nullptr,
        [&](const auto&) { ++(platform::RunLoop::isMainThread() ? onMain : elsewhere); });
    // Joining makes sure the post has returned before anything is checked. The main run loop has
    // not run since, so the user must still be signed in and no alert may show.
    std::thread([] {
        platform::NotificationCenter::defaultCenter().post("app_session_expire");
    }).join();
    EXPECT_TRUE(BPSystem::isLoged());
    EXPECT_TRUE(KSAlertView::showing().empty());
    // Lets the main thread take up the work handed to it; the sign-out and the alert appear from
    // here on.
    kit::settle();
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_FALSE(BPSystem::isLoged());
    EXPECT_EQ(onMain.load(), 1);
    EXPECT_EQ(elsewhere.load(), 0);
    auto alerts = KSAlertView::showing();
    ASSERT_EQ(alerts.size(), 1u);
    alerts[0]->mDelegate->KSAlertViewClickedButtonAtIndex(*alerts[0], KSAlertView::kCancelIndex);
    alerts[0]->hidden();
    kit::advance(1000ms);
}

}  // namespace
