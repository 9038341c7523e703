#include <gtest/gtest.h>

#include <net/if.h>

#include "peer/TpPeer.h"
#include "peer/TpProxyDevice.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/task/TpTaskManager.h"
#include "platform/InterfaceAddresses.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "support/OwnNetwork.h"
#include "ui/ArtWords.h"
#include "ui/DeviceListTesting.h"
#include "ui/RelayService.h"
#include "ui/ShellFixture.h"
#include "ui/shell/KSViewController.h"
#include "ui/transfer/ScriptedSupPipe.h"
#include "ui/transfer/TransferDevInteractionViewController.h"
#include "ui/transfer/TransferHotspotGuideView.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"

using namespace std::chrono_literals;

namespace {

std::shared_ptr<BpSupLiveUserPeer> own(const std::string& id, const std::string& name,
                                       const std::string& computer) {
    auto entry = std::make_shared<BpSupLiveUserPeer>();
    entry->mSupUserPeer = std::make_shared<BpSupUserPeer>(
        std::string("1001"), id, name,
        computer.empty() ? std::nullopt : std::optional<std::string>(computer));
    return entry;
}

struct ListFixture : ShellFixture {
    explicit ListFixture(bool signedIn = false, double height = 568) : ShellFixture(height) {
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        ScriptedSupPipe::instance().reset();
        if (signedIn) {
            auto user = std::make_shared<User>();
            user->mUserId = "1001";
            BPSystem::setUser(user);
        } else {
            BPSystem::setUser(nullptr);
        }
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        root = std::make_shared<kit::ViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, height - 20));
        window->addSubview(nav->view());
    }
    ~ListFixture() {
        nav.reset();
        root.reset();
        kit::settle();
        BPSystem::setUser(nullptr);
        ScriptedSupPipe::instance().mCalls.clear();
        ScriptedSupPipe::uninstall();
        SMPDbUtil::releaseDefault();
    }
    void open(SendDictionary files) {
        list = std::make_shared<TransferSendListDevViewPlugController>(rerave);
        list->sendRequestPacket = [this] { ++searches; };
        nav->pushViewController(list, false);
        list->startPushView(files);
        kit::settle();
    }
    // The visible labels' texts of the list's table.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        std::function<void(kit::View*)> walk = [&](kit::View* v) {
            if (v->isHidden()) {
                return;
            }
            if (auto* l = dynamic_cast<kit::Label*>(v)) {
                out.push_back(l->text().toStdString());
            }
            for (auto* c : v->subviews()) {
                walk(c);
            }
        };
        walk(list->mTableView);
        return out;
    }
    bool shows(const std::string& text) {
        auto t = texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    void tapRow(int section, int row) {
        auto* cell = list->mTableView->cellForRow({section, row});
        ASSERT_NE(cell, nullptr);
        uitest::tap(*window, cell->frameInWindow().center());
    }
    kit::ViewController* top() { return nav->topViewController(); }
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<kit::ViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<TransferSendListDevViewPlugController> list;
    int searches = 0;
};

SendDictionary threeFiles() {
    SendDictionary d;
    d.localFileList = {"/p/a.jpg", "/p/b.txt"};
    d.boxFileList = {std::make_shared<TpShakeFile>()};
    return d;
}

TEST(SendList, TheNearbyHeaderNamesTheWifiNetworkTheDeviceIsOn) {
    SKIP_WITHOUT_OWN_NETWORK();
    // No wireless link here: the Wi-Fi service falls back to its setting.
    auto wired = std::make_shared<platform::FixedInterfaceSource>();
    platform::LinkInfo link;
    link.name = "veth-a";
    link.flags = IFF_UP;
    wired->linkTable = {link};
    platform::InterfaceSource::install(wired);
    {
        ListFixture f;
        platform::Settings::update([](auto& s) { s.services.wifiName = "Kestrova-Lab"; });
        f.open(threeFiles());
        EXPECT_TRUE(f.shows("当前网络( Kestrova-Lab )"));
        platform::Settings::update([](auto& s) { s.services.wifiName = ""; });
        kit::advance(std::chrono::milliseconds(1000));
        EXPECT_TRUE(f.shows("当前网络( 无 )"));
    }
    platform::InterfaceSource::install(nullptr);
}

TEST(SendList, LayoutCountsFilesAndShowsTheThreeSections) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        ListFixture f(false, height);
        platform::Settings::update([](auto& s) { s.services.wifiName = ""; });
        SendDictionary d = threeFiles();
        d.localBoxList = {"/never/counted"};
        f.open(d);
        EXPECT_EQ(f.list->view()->frame().height(), height - 20);
        EXPECT_EQ(f.list->mFileCountLabel->text(), "3");
        EXPECT_EQ(f.list->mTableView->frame(), QRectF(45, 0, 275, height - 20));
        EXPECT_EQ(f.list->mTableView->numberOfRows(0), 0);
        EXPECT_EQ(f.list->mTableView->numberOfRows(1), 1);
        EXPECT_EQ(f.list->mTableView->numberOfRows(2), 0);
        EXPECT_TRUE(f.shows("我的设备"));
        EXPECT_TRUE(f.shows("建立热点"));
        EXPECT_TRUE(f.shows("当前网络( 无 )"));
        EXPECT_EQ(f.searches, 2);
        EXPECT_TRUE(ScriptedSupPipe::instance().calls().empty());
    }
    EXPECT_EQ(TransferSendListDevViewPlugController::networkHeader("HomeNet"),
              "当前网络( HomeNet )");
    EXPECT_EQ(TransferSendListDevViewPlugController::fileTo16HwAddress("0a1b2c3d4e5f"),
              "0A1B2C3D4E5F000V");
}

TEST(SendList, NearbyDevicesAppearAtTheNextTickAndATapSendsAfterTheLetter) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.open(threeFiles());
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000002", "Bea", TpProductAndroid));
    EXPECT_FALSE(f.shows("Bea"));
    kit::advance(1000ms);
    ASSERT_TRUE(f.shows("Bea"));
    f.tapRow(2, 0);
    ASSERT_TRUE(f.list->mletter);
    EXPECT_EQ(f.list->mletter->mDeviceName, "Bea的");
    EXPECT_EQ(f.list->mletter->mDeviceType, "Android");
    EXPECT_EQ(f.list->mletter->mFileCount, 3);
    if (f.list->mAnimationRuning == 1) {
        // Busy while the letter plays: a second tap and the back strip do
        // nothing.
        auto letter = f.list->mletter;
        f.list->didSelectRow(*f.list->mTableView, {2, 0});
        f.list->onMenuBtnClick();
        EXPECT_EQ(f.list->mletter, letter);
        EXPECT_EQ(f.top(), f.list.get());
    }
    kit::advance(3000ms);
    auto* conversation = dynamic_cast<TransferDevInteractionViewController*>(f.top());
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->device->getPeerId(), "020000000002");
    EXPECT_EQ(f.list->mAnimationRuning, 0);
    EXPECT_FALSE(f.list->isTicking());
    // Back again: a new timer and two new searches.
    f.nav->popViewController(false);
    kit::settle();
    EXPECT_TRUE(f.list->isTicking());
    EXPECT_EQ(f.searches, 4);
}

// Discovery re-reads its table while the letter plays (a network check
// restarts it and the table starts empty): the files still go to the
// device that was tapped.
TEST(SendList, TheTappedDeviceGetsTheFilesWhenTheTableIsReReadDuringTheLetter) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.open(threeFiles());
    auto bea = ui_testing::wifiPeer("020000000002", "Bea", TpProductAndroid);
    f.rerave->onMeetDevice(bea);
    kit::advance(1000ms);
    f.tapRow(2, 0);
    ASSERT_EQ(f.list->mAnimationRuning, 1);
    f.rerave->onMissDevice(bea);
    kit::advance(1000ms);
    EXPECT_FALSE(f.shows("Bea"));
    kit::advance(2000ms);
    auto* conversation = dynamic_cast<TransferDevInteractionViewController*>(f.top());
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->device->getPeerId(), "020000000002");
    EXPECT_EQ(f.list->mAnimationRuning, 0);
}

TEST(SendList, AVanishedRowOrNoFilesLeavesTheListIdle) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.open(SendDictionary{});
    EXPECT_EQ(f.list->mFileCountLabel->text(), "0");
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000002", "Bea", TpProductDesktop));
    kit::advance(1000ms);
    f.tapRow(2, 0);
    EXPECT_EQ(f.list->mAnimationRuning, 0);
    EXPECT_FALSE(f.list->mletter);
    // The back strip works while idle.
    uitest::tap(*f.window, f.list->mStrip->frameInWindow().center());
    kit::advance(500ms);
    EXPECT_EQ(f.top(), f.root.get());
}

TEST(SendList, OwnDevicesRelayUnlessNearby) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f(true);
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{
        200, {own("020000000002", "Office PC", "WORKSTATION"), own("0c0c0c0c0c0c", "Tablet", "")}};
    f.open(threeFiles());
    EXPECT_EQ(ScriptedSupPipe::instance().calls(),
              (std::vector<std::string>{"loginSup", "getSupPeerList"}));
    f.rerave->onMeetDevice(ui_testing::wifiPeer("020000000002", "Nearby name", TpProductIPhone));
    kit::advance(1000ms);
    EXPECT_TRUE(f.shows("Office PC"));
    EXPECT_TRUE(f.shows("Tablet"));
    // Also nearby: sent directly, named and typed as the nearby device.
    f.tapRow(0, 0);
    ASSERT_TRUE(f.list->mletter);
    EXPECT_EQ(f.list->mletter->mDeviceName, "Nearby name的");
    EXPECT_EQ(f.list->mletter->mDeviceType, "iPhone");
    EXPECT_TRUE(KSAlertView::showing().empty());
    kit::advance(3000ms);
    auto* direct = dynamic_cast<TransferDevInteractionViewController*>(f.top());
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->device->getProductType(), TpProductIPhone);
    f.nav->popViewController(false);
    kit::settle();
    // An own device with no computer name plays no letter and stays idle.
    f.tapRow(0, 1);
    EXPECT_EQ(f.list->mAnimationRuning, 0);
}

// The registry's answer to the list's sixtieth tick comes in another order
// (it sorts by the time of signing in): the rows show it as it comes, and
// a tap sends to the device of the row the person tapped, never to the one
// the new list holds at that place before the next tick.
TEST(SendList, ATapActsOnTheDeviceTheRowShowsWhenANewListComesBetween) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f(true);
    ui_testing::RelayService service("1001");
    auto home = own("0d0d0d0d0d0d", "Home PC", "DESKTOP-1");
    auto office = own("0e0e0e0e0e0e", "Office PC", "DESKTOP-2");
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{200, {home, office}};
    f.open(threeFiles());
    kit::advance(1000ms);
    ASSERT_TRUE(f.shows("Home PC"));
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{200, {office, home}};
    // Up to the sixtieth tick, which asks again, and its answer.
    kit::advance(59000ms);
    kit::settle();
    ASSERT_EQ(std::count(ScriptedSupPipe::instance().calls().begin(),
                         ScriptedSupPipe::instance().calls().end(), "getSupPeerList"),
              2);
    const std::vector<QString> seen =
        ui_testing::shownLabelTexts(f.list->mTableView->cellForRow({0, 0}));
    ASSERT_EQ(seen.size(), 1u);
    f.tapRow(0, 0);
    ASSERT_TRUE(f.list->mletter);
    EXPECT_EQ(QString::fromStdString(f.list->mletter->mDeviceName), seen[0] + "的");
    kit::advance(3000ms);
    auto* relay = dynamic_cast<TransferDevInteractionViewController*>(f.top());
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(QString::fromStdString(relay->device->getDeviceName().value_or("")), seen[0]);
    auto& queued = UploadManager::getUPloadList();
    ASSERT_TRUE(uitest::pumpUntil([&] { return queued.size() == 2u; }));
    auto notice = std::any_cast<std::shared_ptr<BpSupFile>>(queued[0]->mParam);
    EXPECT_EQ(notice->mDestUser, office->mSupUserPeer);
    UploadManager::globalManager()->deleteUploadList();
}

TEST(SendList, RelayShowsTheNoticeAndHandsOnlyLocalPaths) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f(true);
    ui_testing::RelayService service("1001");
    ScriptedSupPipe::instance().peerListAnswer =
        ScriptedSupPipe::Answer{0, {own("0d0d0d0d0d0d", "Home PC", "DESKTOP-1")}};
    f.open(threeFiles());
    kit::advance(1000ms);
    f.tapRow(0, 0);
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    EXPECT_EQ(KSAlertView::showing()[0]->mMsg, "当前网络下无法链接您的设备，将通过服务器中转");
    EXPECT_EQ(f.list->mletter->mDeviceType, "DESKTOP-1");
    kit::advance(1500ms);
    EXPECT_TRUE(KSAlertView::showing().empty());
    kit::advance(1500ms);
    auto* relay = dynamic_cast<TransferDevInteractionViewController*>(f.top());
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->device->getProductType(), TpProductRelay);
    EXPECT_EQ(relay->device->getDeviceName(), "Home PC");
    // The local files are queued for the transport folder, each with its
    // notice for the device, once the service said the names are free (the
    // network gate holds the uploads here).
    auto& queued = UploadManager::getUPloadList();
    ASSERT_TRUE(uitest::pumpUntil([&] { return queued.size() == 2u; }));
    EXPECT_EQ(queued[0]->mCloudPath, "/.transport/a.jpg");
    EXPECT_EQ(queued[1]->mCloudPath, "/.transport/b.txt");
    EXPECT_EQ(queued[0]->mBatchID, queued[1]->mBatchID);
    auto notice = std::any_cast<std::shared_ptr<BpSupFile>>(queued[1]->mParam);
    EXPECT_EQ(notice->mFilePath, "/.transport/b.txt");
    EXPECT_EQ(notice->mDestUser->mPeerId, "0d0d0d0d0d0d");
    EXPECT_EQ(notice->mSourUser->mUserId, "1001");
    EXPECT_EQ(notice->mSourUser->mComputerName, "iPhone");
    UploadManager::globalManager()->deleteUploadList();
    // The conversation recorded the relay send in the history.
    auto tasks = TaskInfoTable().selectItemWherePeerId(std::string("0d0d0d0d0d0d"));
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ((*tasks)[0]->mType(), TpTaskTypeRelaySent);
}

TEST(SendList, PeerListFailureAndSignOutEmptyTheOwnSectionAndItIsAskedEverySixtiethTick) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f(true);
    ScriptedSupPipe::instance().peerListAnswer =
        ScriptedSupPipe::Answer{200, {own("0d0d0d0d0d0d", "Home PC", "PC")}};
    f.open(threeFiles());
    kit::advance(1000ms);
    EXPECT_EQ(f.list->mTableView->numberOfRows(0), 1);
    platform::NotificationCenter::defaultCenter().post("USER_WILL_LOGOUT_NOTIFICATION");
    kit::advance(1000ms);
    EXPECT_EQ(f.list->mTableView->numberOfRows(0), 0);
    ScriptedSupPipe::instance().peerListAnswer = ScriptedSupPipe::Answer{500, {}};
    auto requests = [] {
        const auto& c = ScriptedSupPipe::instance().calls();
        return std::count(c.begin(), c.end(), "getSupPeerList");
    };
    EXPECT_EQ(requests(), 1);
    kit::advance(57000ms);
    EXPECT_EQ(requests(), 1);
    kit::advance(1000ms);
    EXPECT_EQ(requests(), 2);
    kit::advance(1000ms);
    EXPECT_EQ(f.list->mTableView->numberOfRows(0), 0);
}

TEST(SendList, HotspotRowOpensTheGuide) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.open(threeFiles());
    f.tapRow(1, 0);
    kit::advance(500ms);
    EXPECT_NE(dynamic_cast<TransferHotspotGuideView*>(f.top()), nullptr);
}

TEST(SendList, APressedRowShowsTheBluePatternAndTheTapFadesIt) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    f.open(threeFiles());
    // The rows are built anew at every tick, from reused cells.
    kit::advance(3000ms);
    auto* cell = f.list->mTableView->cellForRow({1, 0});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->contentView()->subviews().size(), 3u);
    EXPECT_FALSE(cell->showsSelection());
    const QPointF at = cell->frameInWindow().center();
    uitest::press(*f.window, at);
    kit::settle();
    EXPECT_TRUE(cell->showsSelection());
    ASSERT_NE(cell->selectedBackgroundView(), nullptr);
    EXPECT_EQ(cell->selectedBackgroundView()->backgroundPatternName(), "tr2_blue");
    EXPECT_EQ(cell->selectedBackgroundView()->frame(), QRectF(0, 0, 275, 45));
    uitest::release(*f.window, at);
    kit::settle();
    // Deselected at once, with the fade.
    EXPECT_FALSE(f.list->mTableView->indexPathForSelectedRow());
    kit::advance(500ms);
    EXPECT_FALSE(cell->showsSelection());
}

TEST(HotspotGuide, TabsUnderlineAndDrags) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    auto guide = std::make_shared<TransferHotspotGuideView>();
    f.nav->pushViewController(guide, false);
    kit::settle();
    EXPECT_TRUE(guide->setupBtn->isSelected());
    EXPECT_EQ(guide->whiteLine->frame(), TransferHotspotGuideView::kSetupLine);
    EXPECT_EQ(guide->okBtn->frame(), QRectF(28, 411, 264, 39));
    // The selected tab again: nothing.
    uitest::tap(*f.window, guide->setupBtn->frameInWindow().center());
    EXPECT_EQ(guide->scrollView->contentOffset(), QPointF(0, 0));
    uitest::tap(*f.window, guide->addBtn->frameInWindow().center());
    kit::advance(500ms);
    EXPECT_TRUE(guide->addBtn->isSelected());
    EXPECT_FALSE(guide->setupBtn->isSelected());
    EXPECT_EQ(guide->whiteLine->frame(), TransferHotspotGuideView::kAddLine);
    EXPECT_EQ(guide->scrollView->contentOffset(), QPointF(320, 0));
    // A short drag back pages but leaves the tab.
    uitest::drag(*f.window, QPointF(200, 300), QPointF(60, 300));
    kit::advance(1000ms);
    EXPECT_TRUE(guide->addBtn->isSelected());
    // A long one switches it.
    uitest::drag(*f.window, QPointF(20, 300), QPointF(300, 300));
    kit::advance(1000ms);
    EXPECT_TRUE(guide->setupBtn->isSelected());
    EXPECT_EQ(guide->scrollView->contentOffset(), QPointF(0, 0));
    uitest::tap(*f.window, guide->okBtn->frameInWindow().center());
    kit::advance(500ms);
    EXPECT_EQ(f.top(), f.root.get());
}

}  // namespace

namespace {

// The rows' light text is drawn for the dark pattern: the table is clear
// over it, on both screens.
TEST(SendList, TheTableIsClearOverTheDarkPattern) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        ListFixture f(false, height);
        f.open(threeFiles());
        EXPECT_EQ(f.list->mTableView->backgroundColor().alpha(), 0);
        // Below the last row the pattern shows through.
        const QImage shot = f.window->grab(2);
        const QPointF blank(f.list->mTableView->frameInWindow().center().x(), height - 10);
        const QColor seen = shot.pixelColor((blank * 2).toPoint());
        EXPECT_LT(seen.lightness(), 80) << height << " " << seen.name().toStdString();
    }
}

std::shared_ptr<TpPeer> lena() {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId("0a1b2c3d4e5f");
    peer->setMDeviceName("Lena");
    return peer;
}

// Back from a conversation goes to the send-to-device list that led to it,
// not to the picker before it nor to the root; without such a list, back to
// the root controller.
TEST(SendList, BackFromItsConversationReturnsToTheList) {
    SKIP_WITHOUT_OWN_NETWORK();
    ListFixture f;
    auto root = std::make_shared<KSViewController>();
    auto nav = std::make_shared<kit::NavigationController>(root);
    nav->setNavigationBarHidden(true);
    nav->view()->setFrame(QRectF(0, 20, 320, 548));
    f.window->addSubview(nav->view());
    auto picker = std::make_shared<kit::ViewController>();
    nav->pushViewController(picker, false);
    auto list = std::make_shared<TransferSendListDevViewPlugController>(f.rerave);
    nav->pushViewController(list, false);
    list->startPushView(threeFiles());
    auto conversation = std::make_shared<TransferDevInteractionViewController>(lena(), f.rerave);
    nav->pushViewController(conversation, true);
    kit::advance(500ms);
    uitest::tap(*f.window, conversation->backBtn->frameInWindow().center());
    kit::advance(500ms);
    EXPECT_EQ(nav->topViewController(), list.get());
    EXPECT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_EQ(list->view()->frameInWindow().topLeft(), QPointF(0, 20));

    // Opened from the picker itself: back to the root controller.
    nav->popViewController(false);
    auto again = std::make_shared<TransferDevInteractionViewController>(lena(), f.rerave);
    nav->pushViewController(again, false);
    again->backAction();
    kit::advance(500ms);
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    nav->view()->removeFromSuperview();
}

// The tabs name the two ways in a word each that fits the 49 x 14 tab, the
// same word in both states; each page says in one or two lines what to
// do, and nothing of the words runs out of its picture.
TEST(HotspotGuide, ItsTabsAndPagesSayInWordsWhatToDo) {
    // The pictures' words are drawn in the application's fonts: no other case
    // need have made the application first.
    uitest::app();
    const auto setup = ui_testing::artWords("trans_guide_btn_setup_normal");
    const auto add = ui_testing::artWords("trans_guide_btn_add_normal");
    ASSERT_EQ(setup.size(), 1);
    ASSERT_EQ(add.size(), 1);
    EXPECT_NE(setup, add);
    EXPECT_EQ(ui_testing::artWords("trans_guide_btn_setup_hover"), setup);
    EXPECT_EQ(ui_testing::artWords("trans_guide_btn_add_hover"), add);
    for (const auto& word : {setup.front(), add.front()}) {
        EXPECT_GE(word.size(), 2);
        EXPECT_LE(word.size(), 4) << word.toStdString();
    }
    for (const char* page : {"trans_guide_setup", "trans_guide_add"}) {
        const auto lines = ui_testing::artWords(page);
        EXPECT_GE(lines.size(), 1) << page;
        EXPECT_LE(lines.size(), 2) << page;
        for (const auto& line : lines) {
            EXPECT_FALSE(line.isEmpty()) << page;
            EXPECT_LE(line.size(), 18) << page << ": " << line.toStdString();
        }
    }
    for (const char* name : {"trans_guide_btn_setup_normal", "trans_guide_btn_setup_hover",
                             "trans_guide_btn_add_normal", "trans_guide_btn_add_hover",
                             "trans_guide_setup", "trans_guide_add"}) {
        EXPECT_TRUE(ui_testing::artStaysInside(name)) << name;
    }
}

// The guide keeps its 460 points; on the tall screen its pictures' own
// ground goes on below it, one plain colour (no band of another pattern or
// its stripes) down to the window's foot, and the short screen needs nothing.
TEST(HotspotGuide, ItsOwnGroundFillsTheTallScreenBelowThePage) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        ListFixture f(false, height);
        auto guide = std::make_shared<TransferHotspotGuideView>();
        f.nav->pushViewController(guide, false);
        kit::settle();
        EXPECT_EQ(guide->view()->frame().height(), 460);
        const QImage shot = f.window->grab(2);
        // The picture's ground at the page's foot, beside the OK button.
        const QColor ground = shot.pixelColor(QPoint(10, int((20 + 455) * 2)));
        EXPECT_EQ(ground, TransferHotspotGuideView::kGuideGround) << ground.name().toStdString();
        EXPECT_EQ(guide->view()->frameInWindow().bottom() == height, height == 480);
        for (int y = (20 + 460) * 2; y < int(height) * 2; ++y) {
            for (int x : {0, 10, 160, 319}) {
                const QColor seen = shot.pixelColor(QPoint(x * 2, y));
                EXPECT_EQ(seen, ground) << height << " at (" << x << ", " << y / 2.0
                                        << "): " << seen.name().toStdString();
            }
        }
        EXPECT_EQ(guide->backgroundBelow == nullptr, height == 480);
    }
}

}  // namespace
