/*
 * Runs a side panel that lists the account's own devices, a hotspot row and the devices nearby,
 * and opens a picker for the tapped one. The panel's holder calls OutsideviewWillAppear and
 * OutsideviewWillDisappear to start and stop a repeating timer; its ticks, peer list answers and a
 * logout bring the table up to date. A reload refills devicesArray through numberOfRows, and taps
 * index into that same array and mpeerList. Screens are pushed on the stack returned by
 * mainNavigation, and without one a tap opens no screen.
 */
#include "ui/transfer/TransferSendDevListViewPlugController.h"

#include "peer/TpPeer.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/Clock.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/NavigationTransition.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/TwoLayerViewController.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferHotspotGuideView.h"

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(platform::Clock::current()->now().time_since_epoch())
        .count();
}

}  // namespace

// Logout empties the own-device section at once, while login only asks for a new list, whose
// answer fills the section. Both observers capture this, so their ids are kept for the destructor.
TransferSendDevListViewPlugController::TransferSendDevListViewPlugController(
    std::shared_ptr<TpRerave> rerave)
    : mRerave(std::move(rerave)) {
    auto& center = platform::NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver(
        kUserWillLogoutNotification, nullptr,
        [this](const platform::Notification&) { showPeerList(std::nullopt); }, this));
    mObservers.push_back(center.addObserver(
        kLoginSucceedMessage, nullptr,
        [this](const platform::Notification&) {
            if (BPSystem::isLoged()) {
                requestPeerList();
            }
        },
        this));
}

// The timer, the observers and the table can call back into this object, so they are cut off
// before its members go. mTableView is a QPointer and reads null if the view tree was deleted
// first.
TransferSendDevListViewPlugController::~TransferSendDevListViewPlugController() {
    mTimer.invalidate();
    kit::cancelDelayed(this);
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    if (mNotice) {
        mNotice->hidden();
    }
    mDelegate = nullptr;
    if (mTableView) {
        mTableView->setDataSource(nullptr);
        mTableView->setTableDelegate(nullptr);
    }
}

std::shared_ptr<TpRerave> TransferSendDevListViewPlugController::rerave() const {
    return mRerave ? mRerave : TpRerave::defaultRerave();
}

kit::NavigationController* TransferSendDevListViewPlugController::navigation() const {
    return mainNavigation ? mainNavigation() : nullptr;
}

void TransferSendDevListViewPlugController::loadView() {
    const double h = TwoLayerViewController::isTallScreen() ? 548 : 460;
    auto* root = new kit::View(QRectF(0, 0, kWidth, h));
    root->setBackgroundPattern("tabbar_background.png");
    setView(root);
    // Held above the bar of another page, the table and the bar at the
    // foot stand that much higher, clear of it.
    const double foot = h - barRoom;
    // With h 460 and barRoom 0, foot is 460: the table is 413 high, the bar fills 413 to 460 and
    // the buttons 421 to 460. A barRoom of 50 moves the bar's top to 363 and the buttons' to 371.
    mTableView = new kit::TableView(QRectF(0, 0, kWidth, foot - 47));
    mTableView->setBackgroundColor(Qt::transparent);
    mTableView->setAutoresizingMask(kit::FlexibleHeight);
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    root->addSubview(mTableView);
    auto* bar = new kit::ImageView(QRectF(0, foot - 47, kWidth, 47), "tr2_bottom_background.png");
    bar->setUserInteractionEnabled(true);
    root->addSubview(bar);
    // The buttons are siblings of the bar and lie within its frame, so they are added after it to
    // end up on top.
    mInboxBtn = new kit::Button(QRectF(4, foot - 39, 129, 39));
    mInboxBtn->setBackgroundImage("tr2_bottom_fold_normal");
    mInboxBtn->setBackgroundImage("tr2_bottom_fold_hover", kit::ControlState::Highlighted);
    mInboxBtn->addTarget([this](kit::Button&) { onMenuBtnClick(); });
    root->addSubview(mInboxBtn);
    mHistoryBtn = new kit::Button(QRectF(137, foot - 39, 129, 39));
    mHistoryBtn->setBackgroundImage("tr2_bottom_talk_normal.png");
    mHistoryBtn->setBackgroundImage("tr2_bottom_talk_hover.png", kit::ControlState::Highlighted);
    mHistoryBtn->addTarget([this](kit::Button&) { stfpbtnPress(); });
    root->addSubview(mHistoryBtn);
    root->addGestureRecognizer(std::make_shared<kit::SwipeGestureRecognizer>(
        kit::SwipeDirection::Right, [this](kit::GestureRecognizer&) {
            if (mDelegate) {
                mDelegate->TransferSendDevListViewPlugPop();
            }
        }));
    mTableView->reloadData();
}

// The class has no matching viewWillDisappear: the timer runs on until OutsideviewWillDisappear is
// called or the panel is destroyed.
void TransferSendDevListViewPlugController::viewWillAppear(bool) {
    OutsideviewWillAppear();
}

void TransferSendDevListViewPlugController::OutsideviewWillAppear() {
    // SSDP travels over UDP, where a datagram can get lost, so a second request gives nearby
    // devices another chance to answer. The count rises even when there is no SSDP instance to
    // send through.
    for (int i = 0; i < 2; ++i) {
        ++searchRequests;
        if (auto ssdp = QzSsdpInterface::instance()) {
            ssdp->sendRequsetPacket();
        }
    }
    // A repeated call while the timer runs only searches again; it neither starts the timer anew
    // nor repeats the login and the list request.
    if (mTimer.isValid()) {
        return;
    }
    mTimer.start(std::chrono::milliseconds(1000), true, [this] { handleTimer(); });
    if (BPSystem::isLoged()) {
        mSupRequests.loginSup();
        requestPeerList();
    }
    if (mTableView) {
        mTableView->reloadData();
    }
}

void TransferSendDevListViewPlugController::OutsideviewWillDisappear() {
    mTimer.invalidate();
}

// The same tick at a slower pace: kPeerListEveryTicks counts ticks, so 60 of them take 90 s here
// against 60 s at the usual 1000 ms.
void TransferSendDevListViewPlugController::DeviceeSearchFailViewRunTimer() {
    mTimer.start(std::chrono::milliseconds(1500), true, [this] { handleTimer(); });
}

void TransferSendDevListViewPlugController::requestPeerList() {
    mSupRequests.getSupPeerList();
}

void TransferSendDevListViewPlugController::onGetSupPeerListRet(int result,
                                                                const SupPeerList& peers) {
    showPeerList(DeviceListRows::keptPeerList(result, peers));
}

void TransferSendDevListViewPlugController::showPeerList(std::optional<SupPeerList> peers) {
    // The rows are drawn again with the list in the same step: a tap acts
    // on the row the person sees, never on what a new list holds there.
    mpeerList = std::move(peers);
    if (mTableView) {
        mTableView->reloadData();
    }
}

void TransferSendDevListViewPlugController::handleTimer() {
    DeviceListRows::refreshTick(mNetLocalRefresh, kPeerListEveryTicks, mSupRequests, mTableView);
}

int TransferSendDevListViewPlugController::numberOfRows(kit::TableView&, int section) {
    switch (section) {
        case 0:
            return mpeerList ? static_cast<int>(mpeerList->size()) : 0;
        case 1:
            return 1;
        default:
            // Asking for the row count also takes the snapshot that cellForRow and the tap
            // handlers index. Reading the live list there instead could pair a row with another
            // device.
            devicesArray = rerave()->getDeviceList();
            return static_cast<int>(devicesArray.size());
    }
}

kit::TableViewCell* TransferSendDevListViewPlugController::cellForRow(kit::TableView& table,
                                                                      const kit::IndexPath& path) {
    return DeviceListRows::cellForRow(table, path, mpeerList, devicesArray, kWidth);
}

kit::View* TransferSendDevListViewPlugController::viewForHeader(kit::TableView&, int section) {
    return DeviceListRows::header(section, kWidth);
}

void TransferSendDevListViewPlugController::didSelectRow(kit::TableView& table,
                                                         const kit::IndexPath& path) {
    table.deselectRow(path, true);
    if (path.section == 1) {
        if (auto* nav = navigation()) {
            nav->pushViewController(std::make_shared<TransferHotspotGuideView>(), true);
        }
        return;
    }
    if (path.section == 2) {
        sendLocalFile(path.row);
        return;
    }
    // An own device that is also nearby comes back as section 2 with its row in devicesArray and
    // is sent to directly; otherwise the relay is used. Without a target the tap is dropped.
    if (auto target = DeviceListRows::ownDeviceTarget(path.row, mpeerList, devicesArray)) {
        if (target->section == 2) {
            sendLocalFile(target->row);
        } else {
            sendLocalboxFile(target->row);
        }
    }
}

void TransferSendDevListViewPlugController::pushPicker(
    const std::shared_ptr<kit::ViewController>& picker) {
    if (auto* nav = navigation()) {
        nav->pushViewController(picker, true);
    }
}

void TransferSendDevListViewPlugController::sendLocalFile(int index) {
    if (index < 0 || index >= static_cast<int>(devicesArray.size())) {
        return;
    }
    if (auto* opener = ScreenOpener::current()) {
        pushPicker(opener->sendPicker(mRerave, devicesArray[index], 1, nullptr, true));
    }
}

void TransferSendDevListViewPlugController::sendLocalboxFile(int index) {
    if (!mpeerList || index < 0 || index >= static_cast<int>(mpeerList->size())) {
        return;
    }
    if (!BPSystem::isLoged()) {
        return;
    }
    // A copy, not a reference into mpeerList, so replacing the list leaves it intact while the
    // notice and the picker are set up.
    const auto entry = (*mpeerList)[index];
    if (!entry || !entry->mSupUserPeer) {
        return;
    }
    showAlert(QString::fromUtf8("当前网络下无法链接您的设备，将通过服务器中转"));
    // The relay path has no devicesArray object to pass on, so a peer is built from the account
    // entry and marked with TpProductRelay. Its OS version field carries mComputerName.
    auto target = std::make_shared<TpPeer>();
    target->setMDeviceName(entry->mSupUserPeer->mDeviceName);
    target->setMPeerId(entry->mSupUserPeer->mPeerId);
    target->setMOsVersion(entry->mSupUserPeer->mComputerName);
    target->setMProductType(TpProductRelay);
    if (auto* opener = ScreenOpener::current()) {
        pushPicker(opener->sendPicker(mRerave, target, 2, entry, true));
    }
}

void TransferSendDevListViewPlugController::showAlert(const QString& message) {
    DeviceListRows::showNotice(mNotice, message, nullptr, kNoticeTime, this);
}

// Limits how fast the inbox can be reopened. Taps at 100, 101 and 102 s open it, the last two
// raising quickClickCount to 2; at 103 s it reaches 3, so the alert shows and the count becomes
// -1. A tap at 104 s is refused, while at 106 s, no longer under 103 + 3, the count restarts at 0
// and the inbox opens.
void TransferSendDevListViewPlugController::onMenuBtnClick() {
    const double t = nowSeconds();
    const bool quick = t < timeInterval + kQuickTapSeconds;
    // A negative value means no tap so far; after that timeInterval holds a point in time, not a
    // length.
    if (timeInterval < 0) {
        timeInterval = t;
        showLocalFileExplorer();
        return;
    }
    auto tooOften = [this] {
        auto alert = std::make_shared<KSAlertView>(QString::fromUtf8("您的操作太频繁了"),
                                                   QString::fromUtf8("请稍后再试"), nullptr,
                                                   QString::fromUtf8("知道了"), "");
        alert->show();
        mAlerts.push_back(alert);
    };
    // Refused taps return before timeInterval is updated, so tapping on does not prolong the
    // block: it ends 3 s after the tap that set it.
    if (quickClickCount == -1) {
        if (quick) {
            tooOften();
            return;
        }
        quickClickCount = 0;
    }
    if (quick) {
        ++quickClickCount;
    }
    timeInterval = t;
    if (quickClickCount >= 3) {
        tooOften();
        quickClickCount = -1;
        return;
    }
    showLocalFileExplorer();
}

void TransferSendDevListViewPlugController::showLocalFileExplorer() {
    auto* nav = navigation();
    auto* opener = ScreenOpener::current();
    if (!nav || !opener) {
        return;
    }
    // The push is not animated because navigationPushTransition supplies the slide. The lambda
    // holds its own reference to the inbox, so the screen lives until the push has run.
    auto inbox = opener->inbox(rerave());
    // The inbox comes down from the top.
    navigationPushTransition(*nav, kInboxTransition, TransitionSide::FromTop,
                             [nav, inbox] { nav->pushViewController(inbox, false); });
}

void TransferSendDevListViewPlugController::stfpbtnPress() {
    if (auto* nav = navigation()) {
        auto history = std::make_shared<DeviceHistoryRecordViewController>(mRerave);
        navigationPushTransition(*nav, DeviceHistoryRecordViewController::kPanelTransition,
                                 TransitionSide::FromTop,
                                 [nav, history] { nav->pushViewController(history, false); });
        history->view()->setTag(DeviceHistoryRecordViewController::kOpenedFromPanelTag);
    }
}
