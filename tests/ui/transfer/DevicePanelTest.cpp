#include <gtest/gtest.h>

#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpTaskManager.h"
#include "ui/ShellFixture.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/transfer/TransferSendDevListViewPlugController.h"

using namespace std::chrono_literals;

namespace {

struct PanelFixture : ShellFixture {
    PanelFixture() {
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
        SMPDbUtil::releaseDefault();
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
    PanelFixture f;
    EXPECT_EQ(f.panel->view()->frame(), QRectF(0, 0, 270, 548));
    EXPECT_EQ(f.panel->mTableView->frame(), QRectF(0, 0, 270, 501));
    EXPECT_EQ(f.panel->mInboxBtn->frame(), QRectF(4, 509, 129, 39));
    EXPECT_EQ(f.panel->mHistoryBtn->frame(), QRectF(137, 509, 129, 39));
    EXPECT_EQ(f.panel->mTableView->numberOfRows(1), 1);
}

TEST(DevicePanel, ARightSwipeAsksToCloseALeftOneDoesNothing) {
    PanelFixture f;
    // Over the bar, where the list does not take the drag for scrolling.
    uitest::drag(*f.window, QPointF(200, 504), QPointF(60, 505));
    EXPECT_EQ(f.delegate.pops, 0);
    uitest::drag(*f.window, QPointF(60, 504), QPointF(200, 505));
    EXPECT_EQ(f.delegate.pops, 1);
}

TEST(DevicePanel, SlidingInTwiceKeepsOneTimerAndSearchesEachTime) {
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
    PanelFixture f;
    uitest::tap(*f.window, f.panel->mHistoryBtn->frameInWindow().center());
    kit::advance(500ms);
    auto* top = f.stack->topViewController();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->view()->tag(), 24);
}

TEST(DevicePanel, TheHomePageSlidesToThePanelAndBack) {
    ShellFixture f;
    SMPDbUtil::releaseDefault();
    SMPDbUtil::setDatabaseFolder({});
    SMPDbUtil::defaultSMPDb()->createDatabase();
    KSViewController::homePageFactory = [](KSViewController* root, const QString& title) {
        return std::make_shared<TransferHomePage>(
            root, title, std::make_shared<TpRerave>(std::make_shared<TpTaskManager>()));
    };
    {
        auto root = std::make_shared<KSViewController>();
        auto stack = std::make_shared<kit::NavigationController>(root);
        stack->setNavigationBarHidden(true);
        f.window->addSubview(stack->view());
        kit::settle();
        auto* home = dynamic_cast<TransferHomePage*>(root->mViewControllers.at(1).get());
        ASSERT_TRUE(home);
        EXPECT_EQ(home->view()->frame().width(), 640);
        EXPECT_EQ(home->mDevListController->view()->frame().x(), 320);
        uitest::tap(*f.window, home->mTransferBtn->frameInWindow().center());
        kit::advance(300ms);
        EXPECT_EQ(home->view()->frame().x(), TransferHomePage::kPanelShift);
        EXPECT_EQ(home->mPositionState, 2);
        EXPECT_TRUE(home->mDevListController->isRunning());
        home->TransferSendDevListViewPlugPop();
        kit::advance(300ms);
        EXPECT_EQ(home->view()->frame().x(), 0);
        EXPECT_FALSE(home->mDevListController->isRunning());
        stack.reset();
        root.reset();
        kit::settle();
    }
    KSViewController::homePageFactory = nullptr;
    SMPDbUtil::releaseDefault();
    LocalAlbumManager::resetInstance();
    SystemAlbumManager::resetInstance();
}

}  // namespace
