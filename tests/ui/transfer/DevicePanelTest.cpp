#include <gtest/gtest.h>

#include "cloud/StandInControl.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "platform/PhotoLibrary.h"
#include "platform/RunLoop.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "services/ServicesTest.h"
#include "services/UploadManager.h"
#include "support/OwnNetwork.h"
#include "ui/DeviceListTesting.h"
#include "ui/RelayService.h"
#include "ui/ShellFixture.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SelectPhotoToSendController2.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/inbox/LocalFileViewExplorer.h"
#include "ui/shell/KSViewController.h"
#include "ui/timeline/TimeLineViewController.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/ScriptedSupPipe.h"
#include "ui/transfer/TransferHotspotGuideView.h"
#include "ui/transfer/TransferSendDevListViewPlugController.h"

using namespace std::chrono_literals;

namespace {

std::shared_ptr<BpSupLiveUserPeer> own(const std::string& id, const std::string& name,
                                       const std::string& computer) {
    auto entry = std::make_shared<BpSupLiveUserPeer>();
    entry->mSupUserPeer =
        std::make_shared<BpSupUserPeer>(BpSupUserPeer{"1001", id, name, computer});
    return entry;
}

void signIn(bool in) {
    if (in) {
        auto user = std::make_shared<User>();
        user->mUserId = "1001";
        BPSystem::setUser(user);
    } else {
        BPSystem::setUser(nullptr);
    }
}

struct PanelFixture : ShellFixture {
    explicit PanelFixture(bool signedIn = false) {
        ScriptedSupPipe::instance().reset();
        signIn(signedIn);
        // The pickers the panel opens read this library, never the home's.
        platform::PhotoLibrary::setShared(std::make_shared<platform::ScriptedPhotoLibrary>());
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        panel = std::make_shared<TransferSendDevListViewPlugController>(rerave);
        stack =
            std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        stack->setNavigationBarHidden(true);
        window->addSubview(stack->view());
        panel->mainNavigation = [this] { return stack.get(); };
        panel->setDelegate(&delegate);
        window->addSubview(panel->view());
        kit::settle();
    }
    ~PanelFixture() {
        panel.reset();
        stack.reset();
        kit::settle();
        signIn(false);
        ScriptedSupPipe::instance().mCalls.clear();
        ScriptedSupPipe::uninstall();
        SMPDbUtil::releaseDefault();
        LocalAlbumManager::resetInstance();
        SystemAlbumManager::resetInstance();
        kit::settle();
        platform::PhotoLibrary::setShared(nullptr);
    }
    long peerListRequests() const {
        const auto& c = ScriptedSupPipe::instance().calls();
        return std::count(c.begin(), c.end(), "getSupPeerList");
    }
    void tapRow(int section, int row) {
        auto* cell = panel->mTableView->cellForRow({section, row});
        ASSERT_NE(cell, nullptr);
        uitest::tap(*window, cell->frameInWindow().center());
    }
    // The visible label texts of one row.
    std::vector<QString> rowTexts(int section, int row) {
        return ui_testing::shownLabelTexts(panel->mTableView->cellForRow({section, row}));
    }
    SelectPhotoToSendController2* picker() {
        return dynamic_cast<SelectPhotoToSendController2*>(stack->topViewController());
    }
    struct Delegate : TransferSendDevListViewPlugDelegate {
        void TransferSendDevListViewPlugPop() override { ++pops; }
        int pops = 0;
    } delegate;
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<TransferSendDevListViewPlugController> panel;
    std::shared_ptr<kit::NavigationController> stack;
};

TEST(DevicePanel, LayoutOfTheListAndTheBar) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f;
    EXPECT_EQ(f.panel->view()->frame(), QRectF(0, 0, 270, 548));
    EXPECT_EQ(f.panel->mTableView->frame(), QRectF(0, 0, 270, 501));
    EXPECT_EQ(f.panel->mInboxBtn->frame(), QRectF(4, 509, 129, 39));
    EXPECT_EQ(f.panel->mHistoryBtn->frame(), QRectF(137, 509, 129, 39));
    EXPECT_EQ(f.panel->mTableView->numberOfRows(1), 1);
    EXPECT_EQ(f.panel->mTableView->rectForRow({1, 0}).height(), 45);
    EXPECT_EQ(f.rowTexts(1, 0),
              (std::vector<QString>{QString::fromUtf8("建立热点"),
                                    QString::fromUtf8("你可以建立热点让朋友连接传输")}));
}

TEST(DevicePanel, SignedOutItAsksNothingAndShowsNoOwnDevice) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f;
    ScriptedSupPipe::instance().peerListAnswer =
        ScriptedSupPipe::Answer{200, {own("0d0d0d0d0d0d", "Home PC", "DESKTOP-1")}};
    f.panel->OutsideviewWillAppear();
    kit::advance(2000ms);
    EXPECT_TRUE(ScriptedSupPipe::instance().calls().empty());
    EXPECT_EQ(f.panel->mTableView->numberOfRows(0), 0);
}

TEST(DevicePanel, TheAccountsDevicesFillTheFirstSectionAndAreAskedEverySixtiethTick) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f(true);
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{
        0, {own("0d0d0d0d0d0d", "Home PC", "DESKTOP-1"), own("0e0e0e0e0e0e", "Tablet", "")}};
    f.panel->OutsideviewWillAppear();
    EXPECT_EQ(ScriptedSupPipe::instance().calls(),
              (std::vector<std::string>{"loginSup", "getSupPeerList"}));
    kit::advance(1000ms);
    EXPECT_EQ(f.panel->mTableView->numberOfRows(0), 2);
    EXPECT_EQ(f.rowTexts(0, 0), std::vector<QString>{"Home PC"});
    // Sliding in again while running asks nothing more.
    f.panel->OutsideviewWillAppear();
    EXPECT_EQ(f.peerListRequests(), 1);
    kit::advance(58000ms);
    EXPECT_EQ(f.peerListRequests(), 1);
    // A failed answer empties the section until the next request.
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{500, {}};
    kit::advance(1000ms);
    EXPECT_EQ(f.peerListRequests(), 2);
    kit::advance(1000ms);
    EXPECT_EQ(f.panel->mTableView->numberOfRows(0), 0);
}

TEST(DevicePanel, SigningInFillsTheSectionAtOnceAndSigningOutEmptiesIt) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f;
    f.panel->OutsideviewWillAppear();
    ScriptedSupPipe::instance().peerListAnswer =
        ScriptedSupPipe::Answer{200, {own("0d0d0d0d0d0d", "Home PC", "DESKTOP-1")}};
    signIn(true);
    platform::NotificationCenter::defaultCenter().post("LOGIN_SUCCEED_MESSAGE");
    kit::advance(1000ms);
    EXPECT_EQ(f.panel->mTableView->numberOfRows(0), 1);
    platform::NotificationCenter::defaultCenter().post("USER_WILL_LOGOUT_NOTIFICATION");
    kit::advance(1000ms);
    EXPECT_EQ(f.panel->mTableView->numberOfRows(0), 0);
}

TEST(DevicePanel, AnOwnDeviceNearbyOpensTheDirectPickerWithoutTheRelayNotice) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f(true);
    ScriptedSupPipe::instance().peerListAnswer =
        ScriptedSupPipe::Answer{200, {own("020000000002", "Bea at home", "BEA-PC")}};
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000001", "Alf"));
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000002", "Bea"));
    f.panel->OutsideviewWillAppear();
    kit::advance(1000ms);
    ASSERT_EQ(f.panel->mTableView->numberOfRows(2), 2);
    f.tapRow(0, 0);
    kit::advance(500ms);
    ASSERT_TRUE(f.picker());
    EXPECT_EQ(f.picker()->nPageType, 1);
    EXPECT_EQ(f.picker()->curdev->getDeviceName(), "Bea");
    EXPECT_FALSE(f.picker()->Bpeer);
    EXPECT_TRUE(KSAlertView::showing().empty());
}

TEST(DevicePanel, AnOwnDeviceElsewhereOpensTheRelayPickerAfterTheNotice) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f(true);
    auto entry = own("0d0d0d0d0d0d", "Home PC", "DESKTOP-1");
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{200, {entry}};
    f.panel->OutsideviewWillAppear();
    kit::advance(1000ms);
    f.tapRow(0, 0);
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    EXPECT_EQ(KSAlertView::showing()[0]->mTitle, QString::fromUtf8("提示"));
    EXPECT_EQ(KSAlertView::showing()[0]->mMsg,
              QString::fromUtf8("当前网络下无法链接您的设备，将通过服务器中转"));
    kit::advance(500ms);
    ASSERT_TRUE(f.picker());
    EXPECT_EQ(f.picker()->nPageType, 2);
    EXPECT_EQ(f.picker()->Bpeer, entry);
    EXPECT_EQ(f.picker()->curdev->getProductType(), TpProductRelay);
    EXPECT_EQ(f.picker()->curdev->getPeerId(), "0d0d0d0d0d0d");
    EXPECT_EQ(f.picker()->curdev->getOsVersion(), "DESKTOP-1");
    EXPECT_EQ(f.picker()->deviceTypeText(), "DESKTOP-1");
    kit::advance(1500ms);
    EXPECT_TRUE(KSAlertView::showing().empty());
}

// Opening the panel signs this device in to the registry again, and a
// registry that sorts by the time of signing in answers with the list in
// another order: the rows show it as it comes, and a tap sends to the
// device of the row the person tapped, never to the one the new list holds
// at that place before the next tick.
TEST(DevicePanel, ATapActsOnTheDeviceTheRowShowsWhenANewListComesBetween) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f(true);
    auto home = own("0d0d0d0d0d0d", "Home PC", "DESKTOP-1");
    auto office = own("0e0e0e0e0e0e", "Office PC", "DESKTOP-2");
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{200, {home, office}};
    f.panel->OutsideviewWillAppear();
    kit::advance(1000ms);
    ASSERT_EQ(f.rowTexts(0, 0), std::vector<QString>{"Home PC"});
    // Slid away and in again: the list comes in the other order, before
    // the panel's next tick.
    f.panel->OutsideviewWillDisappear();
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{200, {office, home}};
    f.panel->OutsideviewWillAppear();
    kit::settle();
    EXPECT_EQ(f.peerListRequests(), 2);
    const std::vector<QString> seen = f.rowTexts(0, 0);
    f.tapRow(0, 0);
    kit::advance(500ms);
    ASSERT_TRUE(f.picker());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(QString::fromStdString(f.picker()->curdev->getDeviceName().value_or("")), seen[0]);
    EXPECT_EQ(f.picker()->Bpeer, office);
    // A sign-out empties the section at once: no row is left to tap.
    platform::NotificationCenter::defaultCenter().post("USER_WILL_LOGOUT_NOTIFICATION");
    EXPECT_EQ(f.panel->mTableView->numberOfRows(0), 0);
}

TEST(DevicePanel, TheHotspotRowOpensTheGuide) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f;
    f.tapRow(1, 0);
    kit::advance(500ms);
    EXPECT_TRUE(dynamic_cast<TransferHotspotGuideView*>(f.stack->topViewController()));
}

TEST(DevicePanel, ARightSwipeAsksToCloseALeftOneDoesNothing) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f;
    // Over the bar, where the list does not take the drag for scrolling.
    uitest::drag(*f.window, QPointF(200, 504), QPointF(60, 505));
    EXPECT_EQ(f.delegate.pops, 0);
    uitest::drag(*f.window, QPointF(60, 504), QPointF(200, 505));
    EXPECT_EQ(f.delegate.pops, 1);
}

TEST(DevicePanel, SlidingInTwiceKeepsOneTimerAndSearchesEachTime) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f;
    const int before = f.panel->searchRequests;
    f.panel->OutsideviewWillAppear();
    f.panel->OutsideviewWillAppear();
    EXPECT_EQ(f.panel->searchRequests - before, 4);
    EXPECT_TRUE(f.panel->isRunning());
    const int ticks = f.panel->mNetLocalRefresh;
    kit::advance(3000ms);
    EXPECT_EQ(f.panel->mNetLocalRefresh - ticks, 3);
    f.panel->OutsideviewWillDisappear();
    EXPECT_FALSE(f.panel->isRunning());
}

TEST(DevicePanel, RapidInboxTapsAreHeldBack) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f;
    // Seconds before each tap, and whether it opens the inbox.
    struct Tap {
        double wait;
        bool opens;
    };
    const Tap taps[] = {{0, true},  {1, true},  {1, true},   {1, false},
                        {1, false}, {1, false}, {2.5, true}, {1, true}};
    std::size_t pages = f.stack->viewControllers().size();
    int alerts = 0;
    for (std::size_t i = 0; i < std::size(taps); ++i) {
        SCOPED_TRACE(i);
        kit::advance(std::chrono::milliseconds(static_cast<int>(taps[i].wait * 1000)));
        f.panel->onMenuBtnClick();
        const bool opened = f.stack->viewControllers().size() > pages;
        EXPECT_EQ(opened, taps[i].opens);
        if (opened) {
            EXPECT_TRUE(dynamic_cast<LocalFileViewExplorer*>(f.stack->topViewController()));
            f.stack->popViewController(false);
        }
        const auto shown = KSAlertView::showing();
        EXPECT_EQ(!shown.empty(), !taps[i].opens);
        if (!shown.empty()) {
            ++alerts;
            EXPECT_EQ(shown[0]->mTitle, QString::fromUtf8("您的操作太频繁了"));
            shown[0]->hidden();
        }
    }
    EXPECT_EQ(alerts, 3);
}

TEST(DevicePanel, TheHistoryButtonOpensTheHistory) {
    SKIP_WITHOUT_OWN_NETWORK();
    PanelFixture f;
    uitest::tap(*f.window, f.panel->mHistoryBtn->frameInWindow().center());
    kit::advance(500ms);
    auto* top = f.stack->topViewController();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->view()->tag(), 24);
}

// The picture of the navigation area that a transition slides away, while
// it shows.
kit::ImageView* leavingPicture(kit::NavigationController& stack) {
    for (auto* v : stack.view()->subviews()) {
        if (auto* image = dynamic_cast<kit::ImageView*>(v); image && !image->image().isNull()) {
            return image;
        }
    }
    return nullptr;
}

// The history comes down from the top in 0.4 s and goes back up the same
// way; the inbox does the same in 0.3 s. Half way through, the new page is
// half way down and the former picture half way out below it.
TEST(DevicePanel, HistoryAndInboxSlideDownFromTheTopAndBackUp) {
    SKIP_WITHOUT_OWN_NETWORK();
    struct Case {
        const char* page;
        std::function<void(TransferSendDevListViewPlugController&)> open;
        double seconds;
    };
    const Case cases[] = {
        {"history", [](auto& p) { p.stfpbtnPress(); }, 0.4},
        {"inbox", [](auto& p) { p.showLocalFileExplorer(); }, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        PanelFixture f;
        const double h = f.stack->view()->bounds().height();
        const auto half = std::chrono::milliseconds(int(c.seconds * 500));
        c.open(*f.panel);
        auto* page = f.stack->topViewController();
        ASSERT_EQ(f.stack->viewControllers().size(), 2u);
        kit::advance(half);
        EXPECT_NEAR(page->view()->presentationFrame().y(), -h / 2, 1);
        ASSERT_NE(leavingPicture(*f.stack), nullptr);
        EXPECT_NEAR(leavingPicture(*f.stack)->presentationFrame().y(), h / 2, 1);
        kit::advance(half + 20ms);
        EXPECT_EQ(page->view()->presentationFrame().y(), 0);
        EXPECT_EQ(leavingPicture(*f.stack), nullptr);
        // Closing: the page's picture goes up, the one below comes up.
        if (auto* history = dynamic_cast<DeviceHistoryRecordViewController*>(page)) {
            history->closeButtonClick();
        } else {
            auto* inbox = dynamic_cast<LocalFileViewExplorer*>(page);
            ASSERT_NE(inbox, nullptr);
            inbox->_closeBtn->sendActions();
        }
        ASSERT_EQ(f.stack->viewControllers().size(), 1u);
        kit::advance(half);
        ASSERT_NE(leavingPicture(*f.stack), nullptr);
        EXPECT_NEAR(leavingPicture(*f.stack)->presentationFrame().y(), -h / 2, 1);
        EXPECT_NEAR(f.stack->topViewController()->view()->presentationFrame().y(), h / 2, 1);
        kit::advance(half + 20ms);
        EXPECT_EQ(leavingPicture(*f.stack), nullptr);
        EXPECT_EQ(f.stack->topViewController()->view()->presentationFrame().y(), 0);
    }
}

// The panel's list of the devices nearby as it shows now (it is read again
// at each tick while the panel runs).
int shownNearby(kit::View* panel) {
    std::function<kit::TableView*(kit::View*)> table = [&](kit::View* v) -> kit::TableView* {
        if (auto* t = dynamic_cast<kit::TableView*>(v)) {
            return t;
        }
        for (auto* c : v->subviews()) {
            if (auto* t = table(c)) {
                return t;
            }
        }
        return nullptr;
    };
    auto* list = table(panel);
    return list != nullptr ? list->numberOfRows(2) : -1;
}

// The home page is twice the screen's width with the panel in its right
// half: the person button slides it to the panel, which runs; the panel's
// right swipe slides it back and stops the panel.
TEST(DevicePanel, TheHomePageSlidesToThePanelAndBackWithThePanelRunningBetween) {
    SKIP_WITHOUT_OWN_NETWORK();
    ShellFixture f;
    SMPDbUtil::releaseDefault();
    SMPDbUtil::setDatabaseFolder({});
    SMPDbUtil::defaultSMPDb()->createDatabase();
    auto rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    KSViewController::homePageFactory = [rerave](KSViewController* root, const QString& title) {
        return std::make_shared<TimeLineViewController>(root, title, rerave);
    };
    {
        auto root = std::make_shared<KSViewController>();
        auto stack = std::make_shared<kit::NavigationController>(root);
        stack->setNavigationBarHidden(true);
        f.window->addSubview(stack->view());
        kit::settle();
        auto* home = dynamic_cast<TimeLineViewController*>(root->mViewControllers.at(1).get());
        ASSERT_TRUE(home);
        ASSERT_TRUE(home->mDevListController);
        kit::View* panel = home->mDevListController->panelView();
        EXPECT_EQ(home->view()->frame().width(), 640);
        EXPECT_EQ(panel->frame().x(), 320);
        uitest::tap(*f.window, home->mRightUpBtn->frameInWindow().center());
        kit::advance(300ms);
        EXPECT_EQ(home->view()->frame().x(), TimeLineViewController::kPanelShift);
        EXPECT_EQ(home->mTimelineStatus, 2);
        // Running, the panel shows a device met within its next tick.
        rerave->onMeetDevice(ui_testing::wifiPeer("020000000001", "Alf"));
        kit::advance(1000ms);
        EXPECT_EQ(shownNearby(panel), 1);
        // Over the panel's bar, where its list does not take the drag.
        const QRectF bar = panel->frameInWindow();
        uitest::drag(*f.window, QPointF(bar.left() + 20, bar.bottom() - 20),
                     QPointF(bar.left() + 160, bar.bottom() - 19));
        kit::advance(300ms);
        EXPECT_EQ(home->view()->frame().x(), 0);
        EXPECT_EQ(home->mTimelineStatus, 1);
        // Stopped, it shows no device met since.
        rerave->onMeetDevice(ui_testing::wifiPeer("020000000002", "Bea"));
        kit::advance(2000ms);
        EXPECT_EQ(shownNearby(panel), 1);
        stack.reset();
        root.reset();
        kit::settle();
    }
    KSViewController::homePageFactory = nullptr;
    SMPDbUtil::releaseDefault();
    LocalAlbumManager::resetInstance();
    SystemAlbumManager::resetInstance();
}

// The panel over the stand-in registry and relay, as the application runs
// it: the person opens the panel, taps one of the account's devices, picks
// a photo and sends it, and the service's registry reorders its list in
// between (this device signs in again on each opening).
struct RelayPanelFixture : PanelFixture {
    RelayPanelFixture() : PanelFixture(true), service("1001") {
        ScriptedSupPipe::uninstall();
        AppNetwork::reader() = [] { return 1; };
        UploadManager::getUPloadList().clear();
        library = std::make_shared<platform::ScriptedPhotoLibrary>();
        library->addGroup("Camera");
        library->addPhoto("Camera", servicestest::jpeg(20, 20));
        platform::PhotoLibrary::setShared(library);
    }
    ~RelayPanelFixture() {
        UploadManager::globalManager()->stopAllUpload();
        UploadManager::getUPloadList().clear();
        AppNetwork::reader() = nullptr;
    }
    std::string post(const std::string& path, const nlohmann::json& body) {
        const std::string text = body.dump();
        return cloud_testing::standInRequest(service.service, path, &text);
    }
    nlohmann::json relayState() {
        return nlohmann::json::parse(cloud_testing::standInRequest(service.service, "/_relay/state"));
    }
    // The registry forgets every device and takes these, in this order.
    void registerDevices(const std::vector<int>& order) {
        post("/_relay/reset", nlohmann::json::object());
        for (int n : order) {
            post("/_relay/device", {{"userid", "1001"},
                                    {"peerid", "aaaaaaaaaaa" + std::to_string(n)},
                                    {"device", "N-" + std::to_string(n)},
                                    {"computer_name", "C-" + std::to_string(n)}});
        }
    }
    static bool waitFor(const std::function<bool()>& done) {
        bool ok = platform::RunLoop::main().runUntil(
            [&] {
                kit::settle();
                return done();
            },
            std::chrono::seconds(20));
        kit::settle();
        return ok;
    }
    // The name each own-device row shows.
    std::vector<QString> ownRows() {
        std::vector<QString> out;
        for (int row = 0; row < panel->mTableView->numberOfRows(0); ++row) {
            const auto texts = rowTexts(0, row);
            out.push_back(texts.empty() ? QString() : texts[0]);
        }
        return out;
    }
    long listAnswers() const {
        long n = 0;
        for (const auto& r : service.service.requests()) {
            n += r.dump().find("list_login_dev_req") != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Taps the first own-device row, picks the photo in the picker it
    // opens (once the held list, if any, was let go) and sends; the peer
    // id the relay's notice is addressed to.
    std::string sendFromFirstRow(const std::function<void()>& afterTheTap) {
        tapRow(0, 0);
        // Past the relay notice, which covers the window while it shows.
        kit::advance(1500ms);
        auto* chooser = picker();
        if (chooser == nullptr) {
            ADD_FAILURE() << "no picker";
            return {};
        }
        // The picker covers the page that holds the panel.
        panel->view()->setHidden(true);
        afterTheTap();
        EXPECT_TRUE(waitFor([] { return SystemAlbumManager::instance()->isReady(); }));
        auto* cell = dynamic_cast<LocalBackupCell*>(chooser->mTableView->cellForRow({0, 0}));
        if (cell == nullptr || cell->tile(1) == nullptr) {
            ADD_FAILURE() << "no photo to pick";
            return {};
        }
        uitest::tap(*window, cell->tile(1)->frameInWindow().center());
        uitest::tap(*window, chooser->_sentBtn->frameInWindow().center());
        if (!waitFor([chooser] { return chooser->mAnimationRuning == 1; })) {
            ADD_FAILURE() << "the letter did not play";
            return {};
        }
        kit::advance(3000ms);
        // The photo is queued for the drive's transport folder with the
        // notice the relay leaves for the device.
        const auto& queued = UploadManager::getUPloadList();
        if (!waitFor([&] { return queued.size() == 1u; })) {
            ADD_FAILURE() << "nothing queued for the relay";
            return {};
        }
        const auto* notice = std::any_cast<std::shared_ptr<BpSupFile>>(&queued[0]->mParam);
        if (notice == nullptr || !*notice || !(*notice)->mDestUser) {
            ADD_FAILURE() << "no notice";
            return {};
        }
        return (*notice)->mDestUser->mPeerId.value_or("");
    }
    ui_testing::RelayService service;
    std::shared_ptr<platform::ScriptedPhotoLibrary> library;
};

TEST(DevicePanel, APhotoGoesToTheDeviceTheTappedRowShowedWhileTheNewListWasHeld) {
    SKIP_WITHOUT_OWN_NETWORK();
    RelayPanelFixture f;
    f.registerDevices({1, 2});
    f.panel->OutsideviewWillAppear();
    ASSERT_TRUE(f.waitFor([&] { return f.panel->mTableView->numberOfRows(0) >= 2; }));
    ASSERT_EQ(f.ownRows()[0], "N-1");
    f.panel->OutsideviewWillDisappear();
    // The registry in the other order, its list held on the way back.
    f.registerDevices({2, 1});
    f.service.service.fault({{"match", "/portal"},
                             {"command", "list_login_dev_req"},
                             {"times", 1},
                             {"hold", "list"}});
    f.panel->OutsideviewWillAppear();
    kit::settle();
    const std::vector<QString> seen = f.ownRows();
    ASSERT_FALSE(seen.empty());
    const std::string peer = f.sendFromFirstRow([&] {
        f.service.service.control("release", {{"hold", "list"}});
        // The new list is shown before the photo is picked.
        ASSERT_TRUE(f.waitFor([&] { return f.ownRows() != seen; }));
        EXPECT_EQ(f.ownRows()[0], "N-2");
    });
    EXPECT_EQ(seen[0], "N-1");
    EXPECT_EQ(peer, "aaaaaaaaaaa1");
}

// Slid in again while its timer still runs, the panel asks nothing and
// shows the list it had: a tap acts on that list, the one shown.
TEST(DevicePanel, ReopenedWhileItsTimerRunsATapSendsToTheDeviceItsRowShows) {
    SKIP_WITHOUT_OWN_NETWORK();
    RelayPanelFixture f;
    f.registerDevices({1, 2});
    f.panel->OutsideviewWillAppear();
    ASSERT_TRUE(f.waitFor([&] { return f.panel->mTableView->numberOfRows(0) >= 2; }));
    f.registerDevices({2, 1});
    const long asked = f.listAnswers();
    f.panel->OutsideviewWillAppear();
    kit::advance(1000ms);
    EXPECT_EQ(f.listAnswers(), asked);
    const std::vector<QString> seen = f.ownRows();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "N-1");
    const std::string peer = f.sendFromFirstRow([] {});
    EXPECT_EQ(peer, "aaaaaaaaaaa1");
}

}  // namespace
