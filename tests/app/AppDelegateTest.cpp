#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGraphicsView>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>

#include "app/AppDelegate.h"
#include "cloud/StandInControl.h"
#include "cloud/User.h"
#include "cloud/box/BpFeedBox.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/PhotoLibrary.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/UploadManager.h"
#include "support/CloudStandIn.h"
#include "support/OwnNetwork.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/account/NetBoxLoginViewController.h"
#include "ui/drive/UploadStatusBar.h"
#include "ui/kit/KitNotifications.h"
#include "ui/shell/KSAlertView.h"

using namespace std::chrono_literals;

namespace {

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::app();
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        engine.restartDiscover = [this] { calls.push_back("restart"); };
        engine.startDiscover = [this] { calls.push_back("start"); };
        engine.enterBackground = [this] { calls.push_back("background"); };
        engine.enterForeground = [this] { calls.push_back("foreground"); };
        engine.terminate = [this] { calls.push_back("terminate"); };
    }
    void TearDown() override {
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        delegate.reset();
        AppDelegate::getGlobalUploadManager()->deleteUploadList();
        BPSystem::setUser(nullptr);
        kit::settle();
        platform::Clock::installReal();
    }
    void launch() {
        delegate = std::make_unique<AppDelegate>(engine);
        delegate->didFinishLaunching();
        kit::settle();
    }
    std::vector<std::string> alertsShown() {
        std::vector<std::string> out;
        for (auto& a : KSAlertView::showing()) {
            out.push_back(a->mMsg.toStdString());
        }
        return out;
    }
    testing_support::TempHome home;
    testing_support::ScopedSettings quiet{[](platform::Settings& s) {
        // The launch's own network check stays out of these tests.
        s.ui.checkNetworkDelayMs = 3600 * 1000;
    }};
    std::shared_ptr<platform::ManualClock> clock;
    AppEngine engine;
    std::vector<std::string> calls;
    std::unique_ptr<AppDelegate> delegate;
};

// The texts of the labels below a view, hidden or not.
std::vector<std::string> labelsBelow(kit::View* view) {
    std::vector<std::string> out;
    if (auto* label = dynamic_cast<kit::Label*>(view)) {
        out.push_back(label->text().toStdString());
    }
    for (auto* child : view->subviews()) {
        auto below = labelsBelow(child);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

bool holds(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

const std::string kNoNetwork = "网络错误，请检查网络";
const std::string kCellular = "正在使用非wifi网络，流量费用由运营商收取";

TEST_F(AppTest, SessionIsRestoredOnlyWithBothRecords) {
    struct Case {
        bool user, pondrel;
    };
    for (const Case c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        testing_support::TempHome fresh;
        BPSystem::setUser(nullptr);
        BpFeedBox::instance().setUser(nullptr);
        BpFeedBox::instance().setPondrel(nullptr);
        // The session as another program would leave it in the home.
        auto& defaults = platform::UserDefaults::standard();
        if (c.user) {
            for (auto [key, value] : {std::pair{"mUserId", "1001"},
                                      {"mUserName", "name"},
                                      {"mNickName", "nick"},
                                      {"mJumpKey", "jump"},
                                      {"mSessionId", "sid"},
                                      {"mCurLoginStatus", "1"},
                                      {"mSex", ""}}) {
                defaults.setString(std::string("writeUserToPlist_") + key, value);
            }
        }
        if (c.pondrel) {
            for (auto [key, value] : {std::pair{"mXDriveID", "drive"},
                                      {"mSessionID", "dsid"},
                                      {"mUsedSize", "1"},
                                      {"mAllSize", "5368709120"},
                                      {"mUsedBandwidth", "3"},
                                      {"mTotalBandwidth", "4"}}) {
                defaults.setString(std::string("writePondrelToPlist_") + key, value);
            }
        }
        bool both = c.user && c.pondrel;
        EXPECT_EQ(AppDelegate::loadUserLoginInfo(), both);
        EXPECT_EQ(BPSystem::isLoged(), both);
        auto& box = BpFeedBox::instance();
        EXPECT_EQ(box.getUserId(), both ? std::optional<std::string>("1001") : std::nullopt);
        EXPECT_EQ(box.getSessionId(), both ? std::optional<std::string>("sid") : std::nullopt);
        EXPECT_EQ(box.getPondrelSessionId(),
                  both ? std::optional<std::string>("dsid") : std::nullopt);
        EXPECT_EQ(box.getAllSpace(), both ? 5368709120u : 0u);
    }
    BpFeedBox::instance().setUser(nullptr);
    BpFeedBox::instance().setPondrel(nullptr);
}

TEST_F(AppTest, WindowHoldsTheStatusStripAndTheNavigationStack) {
    SKIP_WITHOUT_OWN_NETWORK();
    launch();
    EXPECT_EQ(delegate->window()->size(), QSizeF(320, 568));
    EXPECT_EQ(delegate->navigationController()->view()->frame(), QRectF(0, 20, 320, 548));
    EXPECT_TRUE(delegate->navigationController()->isNavigationBarHidden());
    EXPECT_EQ(delegate->navigationController()->topViewController(), delegate->viewController());
    EXPECT_EQ(BFUIManager::rootController(), delegate->viewController());
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "restart"}));
}

// The photo library reader is the real folder-tree reader: the launch says
// which folder it reads, and calls nothing a stand-in.
TEST_F(AppTest, TheLaunchNamesThePhotoLibraryFolderItReads) {
    SKIP_WITHOUT_OWN_NETWORK();
    std::vector<std::string> lines;
    platform::setLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
    launch();
    platform::setLogSink({});
    const std::string expected =
        "photo library reader launched on " + platform::PhotoLibrary::defaultFolder().string();
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    for (const auto& line : lines) {
        if (line.find("photo library") != std::string::npos) {
            EXPECT_EQ(line.find("stand-in"), std::string::npos) << line;
        }
    }
}

TEST_F(AppTest, ShortScreenGivesTheShortNavigationView) {
    SKIP_WITHOUT_OWN_NETWORK();
    testing_support::ScopedSettings shortScreen([](platform::Settings& s) {
        s.ui.screenHeight = 480;
        s.ui.checkNetworkDelayMs = 3600 * 1000;
    });
    launch();
    EXPECT_EQ(delegate->navigationController()->view()->frame(), QRectF(0, 20, 320, 460));
}

// A screen that turns every way, pushed over the root screen.
class TurningScreen : public kit::ViewController {
public:
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation) override { return true; }
};

TEST_F(AppTest, TheWindowTurnsWhenTheScreenOnTopAgrees) {
    SKIP_WITHOUT_OWN_NETWORK();
    using O = kit::InterfaceOrientation;
    testing_support::ScopedSettings held([](platform::Settings& s) {
        s.ui.orientation = 3;
        s.ui.checkNetworkDelayMs = 3600 * 1000;
    });
    launch();
    // Held sideways at launch: the upright root screen keeps portrait.
    auto* window = delegate->window();
    EXPECT_EQ(window->deviceOrientation(), O::LandscapeRight);
    EXPECT_EQ(window->interfaceOrientation(), O::Portrait);
    EXPECT_EQ(window->size(), QSizeF(320, 568));
    // A screen that turns comes on top: the window swaps its sides, the
    // status strip and the stack follow.
    delegate->navigationController()->pushViewController(std::make_shared<TurningScreen>(), false);
    window->attemptRotationToDeviceOrientation();
    kit::advance(std::chrono::milliseconds(500));
    EXPECT_EQ(window->interfaceOrientation(), O::LandscapeRight);
    EXPECT_EQ(window->size(), QSizeF(568, 320));
    EXPECT_EQ(delegate->navigationController()->view()->frame(), QRectF(0, 20, 568, 300));
    EXPECT_EQ(window->rootView()->subviews().front()->frame(), QRectF(0, 0, 568, 20));
    // Ctrl+R turns the device on a quarter to the left: upside down.
    QTest::keyClick(window->graphicsView(), Qt::Key_R, Qt::ControlModifier);
    kit::advance(std::chrono::milliseconds(500));
    EXPECT_EQ(window->interfaceOrientation(), O::PortraitUpsideDown);
    EXPECT_EQ(delegate->navigationController()->view()->frame(), QRectF(0, 20, 320, 548));
}

TEST_F(AppTest, NetworkAlertsPassTheGateAtMostOncePerFiveSeconds) {
    SKIP_WITHOUT_OWN_NETWORK();
    launch();
    calls.clear();
    delegate->updateWithStatus(0);
    EXPECT_EQ(alertsShown(), std::vector<std::string>{kNoNetwork});
    // While it is up, a change to cellular shows nothing but is recorded.
    delegate->updateWithStatus(2);
    EXPECT_EQ(alertsShown().size(), 1u);
    EXPECT_EQ(delegate->getCurNetStatus(), 2);
    EXPECT_EQ(delegate->getPrevNetStatus(), 0);
    // Closed at once, yet less than 5 s since it appeared: still nothing.
    uitest::tap(*delegate->window(), {18.5 + 76.75 + 60, 150 + 75 + 18});
    kit::advance(600ms);
    EXPECT_TRUE(alertsShown().empty());
    delegate->updateWithStatus(0);
    EXPECT_TRUE(alertsShown().empty());
    kit::advance(4500ms);
    delegate->updateWithStatus(3);
    EXPECT_EQ(alertsShown(), std::vector<std::string>{kCellular});
    EXPECT_EQ(KSAlertView::showing()[0]->tag(), 0);
    // Every evaluation restarts discovery, even an unchanged status.
    delegate->updateWithStatus(3);
    EXPECT_EQ(calls.size(), 5u);
}

TEST_F(AppTest, WifiNeverAlertsAndNoNetworkTwiceAlertsAgainOnceTheGateOpens) {
    SKIP_WITHOUT_OWN_NETWORK();
    launch();
    delegate->updateWithStatus(1);
    EXPECT_TRUE(alertsShown().empty());
    delegate->updateWithStatus(0);
    uitest::tap(*delegate->window(), {18.5 + 76.75 + 60, 150 + 75 + 18});
    kit::advance(5100ms);
    EXPECT_TRUE(alertsShown().empty());
    delegate->updateWithStatus(0);  // unchanged, but 0 always passes
    EXPECT_EQ(alertsShown(), std::vector<std::string>{kNoNetwork});
    EXPECT_EQ(KSAlertView::showing()[0]->tag(), 1);
}

// The engine is asked to bind the ports it could not have at the launch and
// at each start of its service (a network evaluation, the window back in
// front). Each port it cannot have is said once on standard error and in an
// alert, with the setting that moves it; said again only when its failure
// changes, and a port had again is said on standard error alone.
TEST_F(AppTest, PortsTheEngineCannotHaveAreSaidOnceWithTheSettingThatMovesThem) {
    SKIP_WITHOUT_OWN_NETWORK();
    const TakenPort server{TakenPort::Role::PeerServer, "port 2146: Address already in use"};
    const TakenPort discovery{TakenPort::Role::Discovery, "port 2012: Address already in use"};
    const TakenPort refused{TakenPort::Role::Discovery, "port 2012: Permission denied"};
    std::vector<TakenPort> taken = {server, discovery};
    engine.bindPorts = [&] {
        calls.push_back("bind");
        return taken;
    };
    const std::string serverLine =
        "kestrova: other devices cannot send to this one: the peer server cannot listen on port "
        "2146: Address already in use (the setting http.ports moves it)\n";
    const std::string discoveryLine =
        "kestrova: other devices cannot find this one: discovery cannot listen on port 2012: "
        "Address already in use (the setting discovery.port moves it)\n";
    const std::string both = "附近设备无法发现本机，也无法发来文件。可修改设置 http.ports、discovery.port";
    struct Step {
        const char* name;
        std::function<void()> start;
        std::vector<TakenPort> taken;
        std::string said;
        std::vector<std::string> alerts;
    } steps[] = {
        {"launch", [&] { launch(); }, {server, discovery}, serverLine + discoveryLine, {both}},
        {"again", [&] { delegate->updateWithStatus(0); }, {server, discovery}, "", {}},
        {"discovery had again",
         [&] { delegate->updateWithStatus(0); },
         {server},
         "kestrova: discovery listens on port 2012 now\n",
         {}},
        {"discovery refused",
         [&] {
             delegate->window()->graphicsView()->hide();
             kit::settle();
             delegate->window()->graphicsView()->show();
         },
         {server, refused},
         "kestrova: other devices cannot find this one: discovery cannot listen on port 2012: "
         "Permission denied (the setting discovery.port moves it)\n",
         {"附近设备无法发现本机。可修改设置 discovery.port 换用其他端口"}},
        {"both had", [&] { delegate->updateWithStatus(0); }, {},
         "kestrova: the peer server listens on port 2146 now\n"
         "kestrova: discovery listens on port 2012 now\n",
         {}},
    };
    // The log's lines stay apart from what is said on standard error.
    platform::setLogSink([](std::string_view) {});
    for (Step& step : steps) {
        SCOPED_TRACE(step.name);
        taken = step.taken;
        calls.clear();
        testing::internal::CaptureStderr();
        step.start();
        kit::settle();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.said);
        EXPECT_NE(std::find(calls.begin(), calls.end(), "bind"), calls.end());
        std::vector<std::string> alerts;
        for (const std::string& message : alertsShown()) {
            if (message != kNoNetwork) {
                alerts.push_back(message);
            }
        }
        EXPECT_EQ(alerts, step.alerts);
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
    }
    platform::setLogSink(nullptr);
}

// Where the lines of an alert stand in its box (points): the title's foot,
// the message's head and foot (its lines' ascent and descent from their
// baselines), and the buttons' top.
struct AlertInk {
    double titleFoot = -1;
    double messageHead = -1;
    double messageFoot = -1;
    double buttonTop = -1;
};

AlertInk inkOf(KSAlertView& alert) {
    AlertInk ink;
    for (auto* view : alert.promptImageView->subviews()) {
        if (auto* button = dynamic_cast<kit::Button*>(view)) {
            ink.buttonTop = button->frame().top();
        }
        auto* label = dynamic_cast<kit::Label*>(view);
        if (label == nullptr || label->baselines().empty()) {
            continue;
        }
        QFont font = label->font();
        font.setPixelSize(static_cast<int>(label->drawnFontSize()));
        const QFontMetricsF metrics(font);
        const double top = label->frame().top();
        if (label->text() == alert.mTitle) {
            ink.titleFoot = top + label->baselines().back() + metrics.descent();
        } else if (label->text() == alert.mMsg) {
            ink.messageHead = top + label->baselines().front() - metrics.ascent();
            ink.messageFoot = top + label->baselines().back() + metrics.descent();
        }
    }
    return ink;
}

// The alerts of a data folder without room and of taken ports say two lines
// under their title: on both screens the lines stand as far from the title
// and from the buttons as a one-line message under a title does.
TEST_F(AppTest, TwoLineAlertsStandAsFarFromTheirButtonsAsTheOthers) {
    SKIP_WITHOUT_OWN_NETWORK();
    const TakenPort server{TakenPort::Role::PeerServer, "port 2146: Address already in use"};
    const TakenPort discovery{TakenPort::Role::Discovery, "port 2012: Address already in use"};
    struct Case {
        const char* name;
        std::function<void(AppDelegate&)> say;
    } cases[] = {
        {"no room", [](AppDelegate& d) { d.sayNoRoom("/media/full/kestrova", ENOSPC); }},
        {"both ports", [&](AppDelegate& d) { d.sayTakenPorts({server, discovery}); }},
        {"server port", [&](AppDelegate& d) { d.sayTakenPorts({server}); }},
        {"discovery port", [&](AppDelegate& d) { d.sayTakenPorts({discovery}); }},
    };
    // Standard error is the application's, not the test's.
    testing::internal::CaptureStderr();
    for (int height : {568, 480}) {
        SCOPED_TRACE(height);
        testing_support::ScopedSettings screen(
            [height](platform::Settings& s) { s.ui.screenHeight = height; });
        delegate.reset();
        kit::settle();
        launch();
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        auto oneLine = std::make_shared<KSAlertView>(QString::fromUtf8("删除提示"),
                                                     QString::fromUtf8("确定要删除这3项吗？"),
                                                     nullptr, QString::fromUtf8("取消"),
                                                     QString::fromUtf8("确定"));
        oneLine->show();
        const AlertInk reference = inkOf(*oneLine);
        ASSERT_GT(reference.messageHead, 0);
        ASSERT_GT(reference.titleFoot, 0);
        oneLine->hidden();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A launch of its own: taken ports are said once a launch.
            delegate.reset();
            kit::settle();
            launch();
            for (auto& alert : KSAlertView::showing()) {
                alert->hidden();
            }
            c.say(*delegate);
            kit::settle();
            ASSERT_EQ(KSAlertView::showing().size(), 1u);
            auto alert = KSAlertView::showing().front();
            const AlertInk ink = inkOf(*alert);
            EXPECT_NEAR(ink.buttonTop - ink.messageFoot, reference.buttonTop - reference.messageFoot,
                        0.5);
            EXPECT_NEAR(ink.messageHead - ink.titleFoot, reference.messageHead - reference.titleFoot,
                        0.5);
            // The box holds its buttons with the room below them it had.
            EXPECT_EQ(alert->promptImageView->bounds().height() - ink.buttonTop,
                      KSAlertView::kBoxHeight - KSAlertView::kButtonTop);
            alert->hidden();
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(AppTest, HidingOrMinimisingTheWindowSendsTheApplicationToTheBackground) {
    SKIP_WITHOUT_OWN_NETWORK();
    launch();
    calls.clear();
    // Nobody is signed in: the record waits.
    auto waiting = std::make_shared<UploadInfo>();
    waiting->mLocalPath = "/nowhere/a.jpg";
    AppDelegate::getGlobalUploadManager()->uploadFileWithInfo({waiting});
    ASSERT_EQ(waiting->mUploadStatus, UploadStatusWaiting);
    // The screens hear it too.
    int told = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kApplicationDidEnterBackgroundNotification, nullptr, [&](const auto&) { ++told; });
    auto* view = delegate->window()->graphicsView();
    view->hide();
    kit::settle();
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(calls, std::vector<std::string>{"background"});
    EXPECT_EQ(told, 1);
    // Leaving stops the upload queue: what waited is failed.
    EXPECT_EQ(waiting->mUploadStatus, UploadStatusFailed);
    view->show();
    kit::settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"background", "foreground"}));
    view->showMinimized();
    kit::settle();
    view->showNormal();
    kit::settle();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"background", "foreground", "background", "foreground"}));
    delegate->applicationWillTerminate();
    EXPECT_EQ(calls.back(), "terminate");
    EXPECT_EQ(delegate->getCurNetStatus(), 0);
}

}  // namespace

namespace {

// The upload status bar follows the queue's notifications over the status
// strip: upload mode with the queue's percentage, the Wi-Fi hint for a
// refused start, away when the queue finishes.
TEST_F(AppTest, TheUploadStatusBarFollowsTheQueue) {
    SKIP_WITHOUT_OWN_NETWORK();
    launch();
    auto* bar = delegate->uploadStatusBar();
    ASSERT_TRUE(bar);
    auto* strip = delegate->window()->rootView()->subviews().front();
    auto queue = AppDelegate::getGlobalUploadManager();
    auto& center = platform::NotificationCenter::defaultCenter();
    EXPECT_EQ(bar->superview(), nullptr);
    center.post(kUploadBeginNotification, std::any(true));
    EXPECT_EQ(bar->superview(), delegate->window()->rootView());
    EXPECT_TRUE(strip->isHidden());
    EXPECT_EQ(queue->totalProgressDelegate(), bar);
    EXPECT_EQ(bar->hintLabel()->text(), QString::fromUtf8(" 传输中请勿退出"));
    bar->uploadProgressWithTotalProgress(50.0f);
    EXPECT_EQ(bar->progressLabel()->text(), QString::fromUtf8("正在上传50% "));
    center.post(kUploadFinishNotification);
    EXPECT_EQ(bar->superview(), nullptr);
    EXPECT_FALSE(strip->isHidden());
    // A start refused for the network: the hint, and no percentage listener.
    center.post(kUploadBeginNotification, std::any(false));
    EXPECT_EQ(bar->superview(), delegate->window()->rootView());
    EXPECT_EQ(queue->totalProgressDelegate(), nullptr);
    EXPECT_EQ(bar->hintLabel()->text(), QString::fromUtf8("非WiFi网络，切换到WiFi后上传"));
    kit::advance(3100ms);
    EXPECT_EQ(bar->superview(), nullptr);
    EXPECT_FALSE(strip->isHidden());
}

TEST_F(AppTest, UploadsRefusedForTheNetworkStartOnceItAllowsThem) {
    SKIP_WITHOUT_OWN_NETWORK();
    // Whatever the queue starts meets a closed port on this machine.
    testing_support::ScopedSettings closed{
        [](platform::Settings& s) { s.cloud.portalHost = "http://127.0.0.1:9/portal"; }};
    struct Case {
        const char* what;
        int before;
        std::function<void(AppDelegate&)> change;
    };
    const Case cases[] = {
        {"Wi-Fi comes after no network", 0, [](AppDelegate& d) { d.updateWithStatus(1); }},
        {"every network allowed on cellular", 2, [](AppDelegate&) { BPSystem::setCurNetType(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempHome fresh;
        launch();
        auto user = std::make_shared<User>();
        user->mUserId = "5150";
        BPSystem::setUser(user);
        BPSystem::setCurNetType(0);
        delegate->updateWithStatus(c.before);
        auto queue = AppDelegate::getGlobalUploadManager();
        auto info = std::make_shared<UploadInfo>();
        info->mLocalPath = (fresh.root() / "photo.jpg").string();
        std::ofstream(info->mLocalPath) << "not much of a photo";
        info->mCloudPath = "/手机相册/photo.jpg";
        info->mUserID = "5150";
        queue->uploadFileWithInfo({info});
        EXPECT_EQ(info->mUploadStatus, UploadStatusWaiting);
        // A change that still does not allow it leaves it waiting.
        delegate->updateWithStatus(c.before);
        EXPECT_EQ(info->mUploadStatus, UploadStatusWaiting);
        c.change(*delegate);
        EXPECT_NE(info->mUploadStatus, UploadStatusWaiting) << "the queue did not start it";
        queue->stopAllUpload();
        queue->deleteUploadList();
        BPSystem::setCurNetType(0);
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        delegate.reset();
        kit::settle();
    }
}

// Uploads left waiting when the session ended go when their member signs
// in again, whichever way the sign-in page was opened; another member's
// sign-in fails them without starting them.
TEST_F(AppTest, UploadsThatWaitedForASignInGoWhenTheirMemberSignsIn) {
    SKIP_WITHOUT_OWN_NETWORK();
    // Whatever the queue starts meets a closed port on this machine.
    testing_support::ScopedSettings closed{
        [](platform::Settings& s) { s.cloud.portalHost = "http://127.0.0.1:9/portal"; }};
    const struct {
        const char* notification;
        const char* member;
        bool started;
    } cases[] = {
        {kLoginSucceedMessage, "5150", true},
        {kSessionExpireReloginSucceedMessage, "5150", true},
        {kLoginSucceedMessage, "6160", false},
        {kSessionExpireReloginSucceedMessage, "6160", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.notification) + " " + c.member);
        testing_support::TempHome fresh;
        launch();
        delegate->updateWithStatus(1);
        auto queue = AppDelegate::getGlobalUploadManager();
        // Queued by member 5150, whose session has ended since.
        BPSystem::setUser(nullptr);
        auto info = std::make_shared<UploadInfo>();
        info->mLocalPath = (fresh.root() / "photo.jpg").string();
        std::ofstream(info->mLocalPath) << "not much of a photo";
        info->mCloudPath = "/手机相册/photo.jpg";
        info->mUserID = "5150";
        queue->uploadFileWithInfo({info});
        ASSERT_EQ(info->mUploadStatus, UploadStatusWaiting);
        auto user = std::make_shared<User>();
        user->mUserId = c.member;
        BPSystem::setUser(user);
        platform::NotificationCenter::defaultCenter().post(c.notification);
        if (c.started) {
            EXPECT_NE(info->mTaskID, 0) << "the queue did not start it";
        } else {
            EXPECT_EQ(info->mUploadStatus, UploadStatusFailed);
            EXPECT_EQ(info->mTaskID, 0);
        }
        queue->stopAllUpload();
        queue->deleteUploadList();
        BPSystem::setUser(nullptr);
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        delegate.reset();
        kit::settle();
    }
}

// The service expires the session while the drive page shows, on a device
// that remembers the member's name and password: the alert's 登录 shows the
// sign-in page with them filled in, and it stays until the person signs in
// or leaves it (it signed in by itself within a moment, and left the home
// page reading 未登录 over a member signed in again). Every page shows the
// account as the expiry left it, and as the sign-in left it after.
TEST_F(AppTest, SigningInAgainAfterAnExpiredSessionWaitsForThePerson) {
    SKIP_WITHOUT_OWN_NETWORK();
    testing_support::CloudStandIn service;
    testing_support::ScopedSettings cloud([&](platform::Settings& s) { service.applyTo(s); });
    // The remembered password's keychain, in the test's home.
    struct OwnKeychain {
        OwnKeychain() {
            platform::Keychain::install(std::make_shared<platform::FileKeychain>(
                platform::Paths::config() / "keychain.json"));
        }
        ~OwnKeychain() { platform::Keychain::install(nullptr); }
    } keychain;
    cloud_testing::standInPost(
        service, "/_account/add",
        {{"name", "mira"}, {"password", "pw-mira"}, {"userid", "1001"}, {"nick", "旧的昵称"}});
    launch();
    delegate->updateWithStatus(1);
    for (auto& alert : KSAlertView::showing()) {
        alert->hidden();
    }
    ASSERT_EQ(BPSystem::writeAccountInfoToPlist("mira", "pw-mira"), 0);
    auto user = std::make_shared<User>();
    user->mUserId = "1001";
    user->mNickName = "旧的昵称";
    BPSystem::setUser(user);
    KSViewController* root = delegate->viewController();
    kit::NavigationController* nav = delegate->navigationController();
    constexpr unsigned kHome = 1, kDrive = 3, kSettings = 4;
    root->setViewControllerIndex(kSettings, false);
    kit::settle();
    kit::View* settings = root->mViewControllers[kSettings]->view();
    ASSERT_TRUE(holds(labelsBelow(settings), "旧的昵称"));
    root->setViewControllerIndex(kDrive, false);
    kit::settle();
    for (auto& alert : KSAlertView::showing()) {
        alert->hidden();
    }
    const std::size_t asked = service.requests().size();
    platform::NotificationCenter::defaultCenter().post("app_session_expire");
    kit::settle();
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    auto expired = KSAlertView::showing().front();
    ASSERT_EQ(expired->mMsg, QString::fromUtf8("长时间未登录，需要重新登录"));
    auto* signIn = dynamic_cast<kit::Button*>(
        expired->promptImageView->viewWithTag(KSAlertView::kConfirmIndex));
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(signIn->title(), QString::fromUtf8("登录"));
    signIn->sendActions();
    kit::advance(1000ms);
    auto* page = dynamic_cast<NetBoxLoginViewController*>(nav->topViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->mNameTextField->text(), "mira");
    EXPECT_EQ(page->mPasswordTextField->text(), "pw-mira");
    // Nothing was asked of the service: the page waits for the person.
    EXPECT_EQ(page->isVerifyCodeReady, NetBoxLoginViewController::kNothingKnown);
    EXPECT_EQ(page->mRequestId, 0u);
    EXPECT_EQ(service.requests().size(), asked);
    kit::advance(5000ms);
    EXPECT_EQ(nav->topViewController(), page);
    EXPECT_FALSE(BPSystem::isLoged());
    EXPECT_FALSE(holds(labelsBelow(settings), "旧的昵称"));
    EXPECT_TRUE(holds(labelsBelow(settings), "登录"));
    EXPECT_TRUE(holds(labelsBelow(root->mViewControllers[kHome]->view()), "未登录"));

    // The person signs in: the page leaves, and every page shows the
    // member again.
    page->mLoginBtn->sendActions();
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
            kit::settle();
            return nav->topViewController() == root;
        },
        20s));
    kit::advance(1000ms);
    EXPECT_TRUE(BPSystem::isLoged());
    EXPECT_TRUE(holds(labelsBelow(settings), "旧的昵称"));
    EXPECT_FALSE(holds(labelsBelow(root->mViewControllers[kHome]->view()), "未登录"));
}

}  // namespace
