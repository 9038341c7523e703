/*
 * Shows one of three pages above a bottom bar with a tab for each: the device panel, the local
 * files and the device history. viewDidLoad builds the bar and the pages, gives them access to
 * this page's navigation stack and opens the device panel. Every tab goes through switchTo, which
 * swaps the page views and tells the panel when it appears or disappears. The pages share one
 * TpRerave, the given one or the default.
 */
#include "ui/transfer/TransferController.h"

#include "peer/TpRerave.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/TwoLayerViewController.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferSendDevListViewPlugController.h"

TransferController::TransferController(std::shared_ptr<TpRerave> rerave)
    : mRerave(rerave ? std::move(rerave) : TpRerave::defaultRerave()) {}

TransferController::~TransferController() {
    // Removing the page's views does not by itself notify the panel, so it is told here that it is
    // going away. The pointer is null if viewDidLoad never ran.
    if (_transferSendDevListViewController) {
        _transferSendDevListViewController->OutsideviewWillDisappear();
    }
}

void TransferController::loadView() {
    const double h = TwoLayerViewController::isTallScreen() ? 548 : 460;
    auto* root = new kit::View(QRectF(0, 0, 320, h));
    // The device panel is narrower than the page: the rest of the page
    // shows the panel's own ground.
    root->setBackgroundPattern("tabbar_background.png");
    setView(root);
}

void TransferController::viewDidLoad() {
    const double h = view()->bounds().height();
    _bottomSwitchView = new kit::View(QRectF(0, h - kBottomBarHeight, 320, kBottomBarHeight));
    _bottomSwitchView->setBackgroundColor(Qt::transparent);
    view()->addSubview(_bottomSwitchView);
    // Builds a tab in the bar, so the bar must exist first. Pressed and selected use the same
    // picture. The three frames join without gaps: 5 + 102 = 107, 107 + 107 = 214, and 214 + 101 =
    // 315, leaving 5 at each side of the 320 width.
    auto tab = [this](const QRectF& frame, const std::string& normal, const std::string& hover) {
        auto* button = new kit::Button(frame);
        button->setBackgroundImage(normal);
        button->setBackgroundImage(hover, kit::ControlState::Highlighted);
        button->setBackgroundImage(hover, kit::ControlState::Selected);
        _bottomSwitchView->addSubview(button);
        return button;
    };
    _transferSendDevListBtn =
        tab(QRectF(5, 0, 102, 41), "tr2_relation_normal.png", "tr2_relation_hover.png");
    _transferSendDevListBtn->addTarget([this](kit::Button&) { switchToTransferSendDevList(); });
    _localFileBtn = tab(QRectF(107, 0, 107, 41), "tr2_fold_normal.png", "tr2_fold_hover.png");
    _localFileBtn->addTarget([this](kit::Button&) { switchToLocalFileExplorer(); });
    _deviceHistoryRecordBtn =
        tab(QRectF(214, 0, 101, 41), "tr2_talk_normal.png", "tr2_talk_hover.png");
    _deviceHistoryRecordBtn->addTarget([this](kit::Button&) { switchToDeviceHistoryRecordView(); });

    // The pages are not on a stack of their own: what they open goes on
    // the stack this page stands on.
    auto stack = [this] { return navigationController(); };
    _transferSendDevListViewController =
        std::make_shared<TransferSendDevListViewPlugController>(mRerave);
    _transferSendDevListViewController->mainNavigation = stack;
    _transferSendDevListViewController->barRoom = kBottomBarHeight;
    // Without an opener the file page stays null; its tab can still be chosen and then shows only
    // the background.
    if (auto* opener = ScreenOpener::current()) {
        _localFileExplorer = opener->inboxAboveBar(mRerave, kBottomBarHeight, stack);
    }
    _deviceHistoryRecordViewController =
        std::make_shared<DeviceHistoryRecordViewController>(mRerave);
    _deviceHistoryRecordViewController->mainNavigation = stack;
    _deviceHistoryRecordViewController->barRoom = kBottomBarHeight;
    _deviceHistoryRecordViewController->openConversation = [this](std::shared_ptr<TpPeer> peer) {
        auto* opener = ScreenOpener::current();
        auto* nav = navigationController();
        if (opener && nav) {
            nav->pushViewController(opener->conversation(std::move(peer), mRerave), true);
        }
    };
    // Must come last, since switchTo uses the three buttons and the panel created above.
    switchToTransferSendDevList();
}

// Takes the other pages off first, then puts the chosen one in, so the panel hears that it
// disappears only after its view has left. Tapping the tab of the page already shown changes no
// views and sends no notice; it only sets the selection again. A null chosen page still removes
// the others.
void TransferController::switchTo(kit::ViewController* chosen, kit::Button* tab) {
    auto* panel = _transferSendDevListViewController.get();
    for (kit::ViewController* page :
         {static_cast<kit::ViewController*>(panel), _localFileExplorer.get(),
          static_cast<kit::ViewController*>(_deviceHistoryRecordViewController.get())}) {
        // The loaded check comes before view() is asked for, so a page that was never opened is
        // passed over without touching its view. Pages that are not on screen are skipped too,
        // which keeps the panel from a second disappear notice.
        if (page == nullptr || page == chosen || !page->isViewLoaded() ||
            page->view()->superview() == nullptr) {
            continue;
        }
        page->view()->removeFromSuperview();
        if (page == panel) {
            panel->OutsideviewWillDisappear();
        }
    }
    if (chosen != nullptr && chosen->view()->superview() != view()) {
        // Placed below the bar so that the tabs stay visible and can be tapped even where the page
        // reaches under them.
        view()->insertSubviewBelow(chosen->view(), _bottomSwitchView);
        // The panel searches and counts only while it shows.
        if (chosen == panel) {
            panel->OutsideviewWillAppear();
        }
    }
    // Exactly the button passed as tab ends up selected, even when its page is null.
    for (auto* button : {_transferSendDevListBtn, _localFileBtn, _deviceHistoryRecordBtn}) {
        button->setSelected(button == tab);
    }
}

void TransferController::switchToTransferSendDevList() {
    switchTo(_transferSendDevListViewController.get(), _transferSendDevListBtn);
}

void TransferController::switchToLocalFileExplorer() {
    switchTo(_localFileExplorer.get(), _localFileBtn);
}

void TransferController::switchToDeviceHistoryRecordView() {
    switchTo(_deviceHistoryRecordViewController.get(), _deviceHistoryRecordBtn);
}
