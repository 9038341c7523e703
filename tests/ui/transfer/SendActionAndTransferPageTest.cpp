/*
 * Taps its way through the conversation's send bar and the three-tab transfer page in a test
 * window, then checks frames, the navigation stack and object lifetimes. A base fixture swaps the
 * shared photo library and history database before it builds the engine, and puts them back after
 * the screens are gone; the page's fixture adds the page and helpers that read its state. Screens
 * animate on a clock the tests advance by hand, so a check on the stack follows a settle or an
 * advance. The screens are owned by shared pointers in the fixture and the stack, and the order of
 * release matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/NSDateUtilities.h"
#include "peer/TpPeer.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/task/TpTaskManager.h"
#include "platform/PhotoLibrary.h"
#include "support/OwnNetwork.h"
#include "ui/ShellFixture.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SelectPhotoToSendController.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/device/TransferVideoSelectViewCtroller.h"
#include "ui/inbox/LocalFileViewExplorer.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferController.h"
#include "ui/transfer/TransferDevInteractionViewController.h"
#include "ui/transfer/TransferSendActionView.h"
#include "ui/transfer/TransferSendDevListViewPlugController.h"

using namespace std::chrono_literals;

namespace {

// Ties the fixture's peer to the history rows: the same id goes into the peer, the task's token
// and the task id, and the history test expects it back from the conversation it opens.
const std::string kSendActionPeer = "0c0c0c0c0c0c";

// A window with a stack on the manual clock, the engine on a fresh history
// and the album reading an empty scripted library.
struct SendActionFixture : ShellFixture {
    // The shared library and database are replaced before any screen exists, since the screens
    // reach them through globals. The engine is made here too, because both the conversation and
    // the page take it in their constructors.
    explicit SendActionFixture(double height = 568) : ShellFixture(height) {
        platform::PhotoLibrary::setShared(std::make_shared<platform::ScriptedPhotoLibrary>());
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and so
        // cannot stand in a constructor. A failure here is recorded and the test goes on.
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
        peer = std::make_shared<TpPeer>();
        peer->setMPeerId(kSendActionPeer);
        peer->setMDeviceName("Mira");
    }
    // Screens go first and the globals they use afterwards; releasing the database or the albums
    // earlier would pull them from under a screen still shutting down.
    ~SendActionFixture() {
        // The stack is null when a derived fixture has already let it go, and then there is
        // nothing to pop. Otherwise pushed screens leave without animation, while the root below
        // them still lives.
        if (stack) {
            stack->popToRootViewController(false);
        }
        // Dropping this reference before the stack leaves the stack to release the conversation.
        // The settle that follows lets work queued by the teardown run while the database is still
        // there.
        conversation.reset();
        stack.reset();
        kit::settle();
        SMPDbUtil::releaseDefault();
        LocalAlbumManager::resetInstance();
        SystemAlbumManager::resetInstance();
        kit::settle();
        platform::PhotoLibrary::setShared(nullptr);
    }
    // The conversation is the root of its stack, which is why the tests count one controller after
    // the bar is dismissed and two once a picker is open.
    void openConversation() {
        conversation = std::make_shared<TransferDevInteractionViewController>(peer, rerave);
        stack = std::make_shared<kit::NavigationController>(conversation);
        stack->setNavigationBarHidden(true);
        window->addSubview(stack->view());
        kit::settle();
    }
    // The tap goes to a point of the window and not to the view itself, so a view lying over the
    // centre would take it. That makes each tap a check that its target can be reached.
    void tapView(kit::View* view) { uitest::tap(*window, view->frameInWindow().center()); }
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<TpPeer> peer;
    std::shared_ptr<TransferDevInteractionViewController> conversation;
    std::shared_ptr<kit::NavigationController> stack;
};

// Looks at direct children and no deeper. The tests pass the content layer, where the bar is laid,
// and a count of 2 would betray a bar laid twice.
int sendActionBarsIn(kit::View* view) {
    int bars = 0;
    for (auto* child : view->subviews()) {
        bars += dynamic_cast<TransferSendActionView*>(child) != nullptr ? 1 : 0;
    }
    return bars;
}

TEST(SendActionBar, LiesOverTheListsFootWithTheDismissButtonOverTheTop) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        SendActionFixture f(height);
        f.openConversation();
        auto* c = f.conversation.get();
        EXPECT_TRUE(c->bigBtn->isHidden());
        c->addFileSendView();
        c->addFileSendView();  // a second call lays no second bar
        ASSERT_TRUE(c->mFileSendView);
        EXPECT_EQ(sendActionBarsIn(c->contentLayerView), 1);
        const double h = c->contentLayerViewSize.height();
        // The bar's bottom edge is h - 136.5 + 88.5 = h - 48, so it stops 48 points above the foot
        // of the content layer on both screen heights.
        EXPECT_EQ(c->mFileSendView->frame(), QRectF(0, h - 136.5, 320, 88.5));
        EXPECT_EQ(c->mFileSendView->interactionView(), c);
        // The buttons mirror each other: 13 points at the left, 139.5 of picture, a gap of 15,
        // 139.5 again to x = 307, and 13 at the right of 320. Vertically 10.75 + 67 + 10.75 makes
        // the bar's 88.5.
        EXPECT_EQ(c->mFileSendView->imgBtn->frame(), QRectF(13, 10.75, 139.5, 67));
        EXPECT_EQ(c->mFileSendView->videoBtn->frame(), QRectF(167.5, 10.75, 139.5, 67));
        EXPECT_EQ(c->mFileSendView->imgBtn->image(kit::ControlState::Highlighted),
                  "send_img_hover.png");
        EXPECT_EQ(c->mFileSendView->videoBtn->image(), "send_video.png");
        EXPECT_FALSE(c->bigBtn->isHidden());
        // The same frame is expected on both screen heights, while the bar moves with the content
        // layer. The short screen is therefore the tight case for the overlap check below, which
        // compares window frames because the two views have different parents.
        EXPECT_EQ(c->bigBtn->frame(), QRectF(0, 0, 320, 287));
        EXPECT_EQ(c->bigBtn->superview(), c->view());
        // The dismiss button never covers the bar, which stays tappable.
        EXPECT_FALSE(c->bigBtn->frameInWindow().intersects(c->mFileSendView->frameInWindow()));
        // A tap on the dismiss button takes the bar away.
        f.tapView(c->bigBtn);
        kit::settle();
        EXPECT_FALSE(c->mFileSendView);
        EXPECT_EQ(sendActionBarsIn(c->contentLayerView), 0);
        EXPECT_TRUE(c->bigBtn->isHidden());
        // Dismissing the bar must not touch navigation: the conversation is still the one
        // controller on the stack.
        EXPECT_EQ(f.stack->viewControllers().size(), 1u);
    }
}

// Each button opens its picker for this conversation on the conversation's
// stack; the bar goes and the dismiss button hides either way.
TEST(SendActionBar, EachButtonHandsTheConversationToItsPicker) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (bool videos : {false, true}) {
        // A new fixture for each button, because the first tap takes the bar away and leaves a
        // picker on the stack.
        SendActionFixture f;
        f.openConversation();
        auto* c = f.conversation.get();
        c->addFileSendView();
        f.tapView(videos ? c->mFileSendView->videoBtn : c->mFileSendView->imgBtn);
        // Time for the push to finish, so that the picker is in place before the stack is read.
        kit::advance(600ms);
        EXPECT_FALSE(c->mFileSendView) << videos;
        EXPECT_EQ(sendActionBarsIn(c->contentLayerView), 0) << videos;
        EXPECT_TRUE(c->bigBtn->isHidden()) << videos;
        // Fatal on purpose: with one controller the top would be the conversation itself, and the
        // casts below would fail for a misleading reason.
        ASSERT_EQ(f.stack->viewControllers().size(), 2u) << videos;
        auto* top = f.stack->topViewController();
        if (videos) {
            auto* picker = dynamic_cast<TransferVideoSelectViewCtroller*>(top);
            ASSERT_NE(picker, nullptr);
            // The cast gives both sides the same pointer type, so that the picker's pointer is
            // compared with the conversation's base part, whose address may differ from the
            // object's own.
            EXPECT_EQ(picker->interactionView, static_cast<ConversationScreen*>(c));
        } else {
            auto* picker = dynamic_cast<SelectPhotoToSendController*>(top);
            ASSERT_NE(picker, nullptr);
            EXPECT_EQ(picker->nPageType, 0);
            EXPECT_EQ(picker->interactionView, static_cast<ConversationScreen*>(c));
        }
        // The picker goes while the conversation it points to is still alive.
        f.stack->popViewController(false);
        kit::settle();
    }
}

// The album picker the bar opens sends what is chosen back to the
// conversation below it, popping back to it.
TEST(SendActionBar, ThePicturesChosenGoBackToTheConversation) {
    SKIP_WITHOUT_OWN_NETWORK();
    SendActionFixture f;
    // Stands in for a conversation and keeps just the paths handed to it; the other two calls do
    // nothing. A second send would replace the list, not add to it.
    struct Conversation : kit::ViewController, ConversationScreen {
        void updataViewByDevice(std::shared_ptr<TpDevice>) override {}
        void sendFileWithPaths(const std::vector<std::string>& paths) override { sent = paths; }
        void sendFileWithDictionary(const SendDictionary*) override {}
        std::vector<std::string> sent;
    };
    auto conversation = std::make_shared<Conversation>();
    f.stack = std::make_shared<kit::NavigationController>(conversation);
    f.stack->setNavigationBarHidden(true);
    f.window->addSubview(f.stack->view());
    auto screen = ScreenOpener::current()->conversationPhotoPicker(f.rerave, conversation.get());
    auto* picker = dynamic_cast<SelectPhotoToSendController*>(screen.get());
    ASSERT_NE(picker, nullptr);
    // The picker has to be on the same stack as its conversation for the files to go there; the
    // next test shows the other way.
    f.stack->pushViewController(screen, true);
    kit::advance(600ms);
    const std::string picture = (f.home.root() / "shot.jpg").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the picker is given its path.
    std::ofstream(picture) << "jpeg";
    picker->sendFileWithLocalPath({picture});
    kit::advance(600ms);
    EXPECT_EQ(f.stack->topViewController(), conversation.get());
    EXPECT_EQ(conversation->sent, std::vector<std::string>{picture});
    // The picker lets go of the conversation once it has sent, so the pointer cannot outlive its
    // use.
    EXPECT_EQ(picker->interactionView, nullptr);
}

// A picker whose conversation is no longer on its stack never speaks to
// it: the files go the way of a picker opened without one.
TEST(SendActionBar, APickerWhoseConversationIsGoneFallsBackToTheDevicePanel) {
    SKIP_WITHOUT_OWN_NETWORK();
    SendActionFixture f;
    f.stack = std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
    f.stack->setNavigationBarHidden(true);
    f.window->addSubview(f.stack->view());
    auto picker = std::make_shared<SelectPhotoToSendController>(f.rerave);
    picker->setNPageType(0);
    {
        // This block holds the test's one reference to the conversation. After the closing brace
        // the picker has a non-null pointer to a destroyed object, so checking for null would not
        // be enough, and calling through it would be undefined behaviour.
        auto gone = std::make_shared<TransferDevInteractionViewController>(f.peer, f.rerave);
        picker->setInteractionView(gone.get());
    }
    f.stack->pushViewController(picker, false);
    kit::settle();
    picker->sendFileWithLocalPath({"/nowhere/shot.jpg"});
    kit::advance(600ms);
    auto* panel =
        dynamic_cast<TransferSendDevListViewPlugController*>(f.stack->topViewController());
    ASSERT_NE(panel, nullptr);
    // The path names no real file and still arrives unchanged, so the list is handed on as given
    // on this route.
    EXPECT_EQ(panel->toSendFileList.mSendFileList, std::vector<std::string>{"/nowhere/shot.jpg"});
    EXPECT_EQ(picker->interactionView, nullptr);
}

// Puts the page at the root of the stack in place of a conversation, which stays null here. The
// base constructor has run by then, so the engine, window and peer are ready.
struct TransferPageFixture : SendActionFixture {
    explicit TransferPageFixture(double height = 568) : SendActionFixture(height) {
        page = std::make_shared<TransferController>(rerave);
        stack = std::make_shared<kit::NavigationController>(page);
        stack->setNavigationBarHidden(true);
        window->addSubview(stack->view());
        kit::settle();
    }
    // Runs before the base destructor, which then finds a null stack and skips its pop.
    ~TransferPageFixture() {
        // The stack is the page's last owner, so that the page and its
        // tabs go before the views they stand in.
        page.reset();
        stack.reset();
        kit::settle();
    }
    // The order here and in the list of tabs must stay the same, since the tests use one index for
    // both: 0 the device panel, 1 the inbox, 2 the history.
    std::vector<kit::ViewController*> pages() const {
        return {page->_transferSendDevListViewController.get(), page->_localFileExplorer.get(),
                page->_deviceHistoryRecordViewController.get()};
    }
    std::vector<kit::Button*> tabs() const {
        return {page->_transferSendDevListBtn, page->_localFileBtn, page->_deviceHistoryRecordBtn};
    }
    // The pages whose view stands in the page, each checked to lie below
    // the bar.
    std::vector<int> shownPages() const {
        std::vector<int> shown;
        const auto children = page->view()->subviews();
        // Subviews run from back to front, so a page found at a lower position than the bar is
        // drawn beneath it and cannot cover the tabs.
        const auto bar = std::find(children.begin(), children.end(), page->_bottomSwitchView);
        for (int i = 0; i < 3; ++i) {
            auto* p = pages()[i];
            // Whether the view is loaded is asked first, so that a page not opened yet is passed
            // over without touching its view.
            if (!p->isViewLoaded() || p->view()->superview() == nullptr) {
                continue;
            }
            EXPECT_EQ(p->view()->superview(), page->view());
            EXPECT_LT(std::find(children.begin(), children.end(), p->view()), bar);
            shown.push_back(i);
        }
        return shown;
    }
    // Returns a list and not one index, so that two selected tabs, such as {0, 2}, or none at all
    // fail the comparison with {0}.
    std::vector<int> selectedTabs() const {
        std::vector<int> selected;
        for (int i = 0; i < 3; ++i) {
            if (tabs()[i]->isSelected()) {
                selected.push_back(i);
            }
        }
        return selected;
    }
    std::shared_ptr<TransferController> page;
};

TEST(TransferPage, TheBarAndItsTabsStandAtTheFootAndTheDevicePanelShowsFirst) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        TransferPageFixture f(height);
        // The page is 20 points shorter than the window: 548 on the tall screen, with the bar at
        // 507, and 460 on the short one, with the bar at 419.
        const double h = height - 20;
        EXPECT_EQ(f.page->view()->frame().size(), QSizeF(320, h));
        EXPECT_EQ(f.page->_bottomSwitchView->frame(), QRectF(0, h - 41, 320, 41));
        // The tabs meet without gaps: 5 + 102 = 107, 107 + 107 = 214 and 214 + 101 = 315, which
        // leaves 5 points at the right as at the left.
        EXPECT_EQ(f.page->_transferSendDevListBtn->frame(), QRectF(5, 0, 102, 41));
        EXPECT_EQ(f.page->_localFileBtn->frame(), QRectF(107, 0, 107, 41));
        EXPECT_EQ(f.page->_deviceHistoryRecordBtn->frame(), QRectF(214, 0, 101, 41));
        EXPECT_EQ(f.page->_localFileBtn->backgroundImage(kit::ControlState::Selected),
                  "tr2_fold_hover.png");
        EXPECT_EQ(f.page->_deviceHistoryRecordBtn->backgroundImage(), "tr2_talk_normal.png");
        EXPECT_EQ(f.shownPages(), std::vector<int>{0});
        EXPECT_EQ(f.selectedTabs(), std::vector<int>{0});
        // The inbox leaves the bar's height under its lists.
        auto* inbox = dynamic_cast<LocalFileViewExplorer*>(f.page->_localFileExplorer.get());
        ASSERT_NE(inbox, nullptr);
        // The 41 is the height of the tab bar. Without it the inbox's lists would run on beneath
        // the tabs.
        EXPECT_EQ(inbox->_viewFrame.height(), inbox->contentLayerViewSize.height() - 29 - 41);
        EXPECT_FALSE(f.page->shouldAutorotateToInterfaceOrientation(
            kit::InterfaceOrientation::LandscapeLeft));
        EXPECT_FALSE(f.page->shouldAutorotateToInterfaceOrientation(
            kit::InterfaceOrientation::PortraitUpsideDown));
    }
}

// Tabs tapped in any order, the shown one again too: one page under the
// bar and one tab selected, the chosen ones.
TEST(TransferPage, SwitchingTabsInAnyOrderShowsOnePageAndOneSelectedTab) {
    SKIP_WITHOUT_OWN_NETWORK();
    const std::vector<std::vector<int>> orders = {
        {1, 2, 0}, {2, 1, 1, 0}, {0, 0, 2}, {2, 0, 1, 2, 1}, {1, 1, 1},
    };
    // One fixture serves all the orders, so each starts on the tab the last one ended on. The
    // third order ends on 2 and the fourth begins with 2, which makes one more tap on a tab
    // already shown.
    TransferPageFixture f;
    for (const auto& order : orders) {
        for (int chosen : order) {
            // The rearmost view, noted before the tap. If it belongs to the chosen page, that page
            // was already showing, and it must still be rearmost afterwards.
            kit::View* before = f.page->view()->subviews().front();
            f.tapView(f.tabs()[chosen]);
            kit::settle();
            EXPECT_EQ(f.shownPages(), std::vector<int>{chosen});
            EXPECT_EQ(f.selectedTabs(), std::vector<int>{chosen});
            if (before == f.pages()[chosen]->view()) {
                EXPECT_EQ(f.page->view()->subviews().front(), before);
            }
        }
    }
}

// The device panel searches only while its tab shows; the history's rows
// open the conversation on the page's stack.
TEST(TransferPage, ThePanelRunsOnlyOnItsTabAndTheHistoryOpensConversations) {
    SKIP_WITHOUT_OWN_NETWORK();
    TransferPageFixture f;
    // A copy of the fixture's peer with a product and device type set. The device, its task and
    // the task's file are all stored before the history tab is first tapped.
    auto device = std::make_shared<TpPeer>(*f.peer);
    device->setMProductType(TpProductAndroid);
    device->setMDeviceType(1);
    ASSERT_EQ(DeviceInfoTable().insertItem(device), 0);
    auto task = std::make_shared<TpTaskInfo>();
    task->setMType(TpTaskTypeSend);
    task->setMToken(std::make_shared<TpToken>(kSendActionPeer, kSendActionPeer + "_1"));
    task->setMDate(NSDateUtilities::dateWithMinutesBeforeNow(1));
    ASSERT_EQ(TaskInfoTable().insertItem(task), 0);
    auto file = std::make_shared<TpFileInfo>();
    // The same string as in the task's token above, which is what joins this file to that task.
    file->setMTaskId(kSendActionPeer + "_1");
    file->setMName("/f/one.txt");
    file->setMStatus(TpFileStatusDone);
    file->setMType(TpTaskTypeSend);
    ASSERT_EQ(FileInfoTable().insertItem(file), 0);
    auto* panel = f.page->_transferSendDevListViewController.get();
    EXPECT_TRUE(panel->isRunning());
    f.tapView(f.page->_deviceHistoryRecordBtn);
    // Read straight after the tap with no settle between, so the panel has to stop within the
    // tap's own handling and not at some later turn of the loop.
    EXPECT_FALSE(panel->isRunning());
    f.tapView(f.page->_transferSendDevListBtn);
    EXPECT_TRUE(panel->isRunning());
    f.tapView(f.page->_deviceHistoryRecordBtn);
    auto* history = f.page->_deviceHistoryRecordViewController.get();
    kit::settle();
    ASSERT_EQ(history->mTableView->numberOfRows(0), 1);
    auto* row = history->mTableView->cellForRow({0, 0});
    ASSERT_NE(row, nullptr);
    f.tapView(row);
    kit::advance(600ms);
    auto* opened =
        dynamic_cast<TransferDevInteractionViewController*>(f.stack->topViewController());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->device->getPeerId(), kSendActionPeer);
}

// The inbox and the history the page holds: the bar at each one's foot
// stands above the tabs (where the inbox's lists end and where their action
// bars lie in edit mode), and a tap on its close button leaves the page for
// the screen below.
TEST(TransferPage, TheCloseBarsOfItsTabsStandAboveTheTabsAndLeaveThePage) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        for (int tab : {1, 2}) {
            SendActionFixture f(height);
            auto below = std::make_shared<kit::ViewController>();
            f.stack = std::make_shared<kit::NavigationController>(below);
            f.stack->setNavigationBarHidden(true);
            f.window->addSubview(f.stack->view());
            // Watches the page without keeping it alive. Once the inner block ends the stack owns
            // the page, so an expired pointer at the end shows that closing really released it.
            std::weak_ptr<TransferController> held;
            {
                auto page = std::make_shared<TransferController>(f.rerave);
                held = page;
                f.stack->pushViewController(page, false);
            }
            kit::settle();
            // The locked pointer is a temporary and is gone after this line; the bare one stays
            // good for as long as the stack holds the page, which is until the close button is
            // tapped.
            auto* page = held.lock().get();
            ASSERT_NE(page, nullptr);
            f.tapView(tab == 1 ? page->_localFileBtn : page->_deviceHistoryRecordBtn);
            kit::settle();
            auto* inbox = dynamic_cast<LocalFileViewExplorer*>(page->_localFileExplorer.get());
            auto* history = page->_deviceHistoryRecordViewController.get();
            ASSERT_NE(inbox, nullptr);
            kit::View* bar = tab == 1 ? inbox->_bottomView : history->bottomBar;
            kit::Button* close = tab == 1 ? inbox->_closeBtn : history->closeBtn;
            // Window coordinates, because the tabs and the close bar lie in different parents.
            // With floating-point rectangles the bottom is y plus height, so touching edges
            // compare equal.
            const QRectF tabs = page->_bottomSwitchView->frameInWindow();
            const QRectF closeBar = bar->frameInWindow();
            EXPECT_EQ(closeBar.bottom(), tabs.top()) << height << " " << tab;
            EXPECT_EQ(closeBar.height(), 47) << height << " " << tab;
            if (tab == 1) {
                auto* all = inbox->lists().front();
                // The list must end exactly where the close bar begins, whereas the history's
                // table below may also end higher.
                EXPECT_EQ(all->view()->frameInWindow().bottom(), closeBar.top()) << height;
                // Edit mode: the list's own bar lies over the close bar.
                inbox->editModeButtonClick();
                kit::settle();
                ASSERT_NE(all->bottomView, nullptr);
                EXPECT_EQ(all->bottomView->frameInWindow(), closeBar) << height;
                // Back to normal mode before the tap below, or the list's own bar would lie over
                // the close button and take it.
                inbox->normalModeButtonClick();
                kit::settle();
            } else {
                EXPECT_LE(history->mTableView->frameInWindow().bottom(), closeBar.top())
                    << height;
            }
            // A tap on the close button, which nothing covers.
            f.tapView(close);
            kit::advance(100ms);
            // After 100 ms the stack has already dropped the page. Its release is checked later,
            // at 500 ms in all, when the transition has had time to finish and let go of it.
            EXPECT_EQ(f.stack->viewControllers().size(), 1u) << height << " " << tab;
            EXPECT_EQ(f.stack->topViewController(), below.get()) << height << " " << tab;
            kit::advance(400ms);
            kit::settle();
            EXPECT_TRUE(held.expired()) << height << " " << tab;
        }
    }
}

}  // namespace

namespace {

// The device panel the page holds on its first tab: its own bar, with the
// inbox and history buttons, stands above the tabs, where a tap reaches it.
TEST(TransferPage, ThePanelsOwnBarStandsAboveTheTabs) {
    SKIP_WITHOUT_OWN_NETWORK();
    for (double height : {568.0, 480.0}) {
        SendActionFixture f(height);
        f.stack =
            std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        f.stack->setNavigationBarHidden(true);
        f.window->addSubview(f.stack->view());
        auto page = std::make_shared<TransferController>(f.rerave);
        f.stack->pushViewController(page, false);
        kit::settle();
        auto* panel = page->_transferSendDevListViewController.get();
        const QRectF tabs = page->_bottomSwitchView->frameInWindow();
        // Both buttons must end at or above the top of the tabs; lower down, the tab bar in front
        // of them would take their taps.
        for (kit::Button* button : {panel->mInboxBtn, panel->mHistoryBtn}) {
            EXPECT_LE(button->frameInWindow().bottom(), tabs.top()) << height;
        }
        EXPECT_LE(panel->mTableView->frameInWindow().bottom(),
                  panel->mInboxBtn->frameInWindow().top())
            << height;
        // This button pushes a history screen of its own onto the stack, unlike the history tab,
        // which swaps the view inside the page and leaves the stack alone.
        f.tapView(panel->mHistoryBtn);
        kit::advance(500ms);
        EXPECT_TRUE(dynamic_cast<DeviceHistoryRecordViewController*>(f.stack->topViewController()))
            << height;
    }
}

}  // namespace
