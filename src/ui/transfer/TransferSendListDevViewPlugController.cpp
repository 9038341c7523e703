/*
 * Sends files that were chosen beforehand to the device tapped in a list. startPushView stores the
 * files, and a tap goes through didSelectRow to beginAnimation, which saves both device lists and
 * starts a flying letter. When the letter ends, sendAnimationsDidStop puts the saved list back and
 * calls sendLocalFile for a nearby device or sendLocalboxFile for the relay, which open a
 * conversation and hand it the files. mAnimationRuning is 1 from the start of the letter until
 * that send is done and blocks further taps meanwhile. Between viewWillAppear and
 * viewWillDisappear a timer refreshes the rows.
 */
#include "ui/transfer/TransferSendListDevViewPlugController.h"

#include <QPointer>

#include <algorithm>
#include <cctype>

#include "peer/TpPeer.h"
#include "peer/TpProxyDevice.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "platform/WifiNetwork.h"
#include "services/BPSystem.h"
#include "services/MiddleTransferManager.h"
#include "services/ServiceNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/DeviceKind.h"
#include "ui/shell/TwoLayerViewController.h"
#include "ui/transfer/DeviceListRows.h"
#include "ui/transfer/TransferHotspotGuideView.h"

using namespace kit;

namespace {

double screenH() {
    return TwoLayerViewController::isTallScreen() ? 548 : 460;
}

NavigationController* navigation(ViewController* self) {
    if (self->navigationController() != nullptr) {
        return self->navigationController();
    }
    return nullptr;
}

}  // namespace

// A null rerave is replaced once here, so the other methods use mRerave directly. The SSDP
// instance is fetched when a packet is sent, not at construction.
TransferSendListDevViewPlugController::TransferSendListDevViewPlugController(
    std::shared_ptr<TpRerave> rerave)
    : mRerave(rerave ? std::move(rerave) : TpRerave::defaultRerave()) {
    sendRequestPacket = [] { QzSsdpInterface::instance()->sendRequsetPacket(); };
}

TransferSendListDevViewPlugController::~TransferSendListDevViewPlugController() {
    mTimer.invalidate();
    cancelDelayed(this);
    if (mLogoutObserver != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(mLogoutObserver);
    }
    // The letter is held by a shared pointer and may outlive this object, so it must not keep a
    // pointer back to it.
    if (mletter) {
        mletter->setMDelegate(nullptr);
    }
    // The delegate is cleared before hidden(), so hiding the notice cannot call back into an
    // object that is being destroyed.
    if (mNotice) {
        mNotice->mDelegate = nullptr;
        mNotice->hidden();
    }
    if (isViewLoaded() && mTableView) {
        mTableView->setDataSource(nullptr);
        mTableView->setTableDelegate(nullptr);
    }
    mAnimationRuning = 0;
}

void TransferSendListDevViewPlugController::loadView() {
    auto* root = new View(QRectF(0, 0, 320, screenH()));
    setView(root);
}

void TransferSendListDevViewPlugController::viewDidLoad() {
    // An answer that arrives before the table exists is only stored by showPeerList, and the
    // reload further down then draws it.
    if (BPSystem::isLoged()) {
        mSupRequests.loginSup();
        requestPeerList();
    }
    const double h = screenH();
    view()->setBackgroundPattern("tabbar_background.png");
    mStrip = new Button(QRectF(0, 0, kStripWidth, h));
    mStrip->setBackgroundImage("btn_background.png", ControlState::Normal);
    mStrip->setBackgroundImage("btn_background.png", ControlState::Highlighted);
    mStrip->addTarget([this](Button&) { onMenuBtnClick(); });
    view()->addSubview(mStrip);
    mStrip->addSubview(new ImageView(QRectF(5, 195, 10, 13), "tr2_right_arrow"));
    mStrip->addSubview(new ImageView(QRectF(20, 205, 14, 16), "tr2_doc_icon"));
    mFileCountLabel = new Label(QRectF(15, 175, 25, 30));
    mFileCountLabel->setFont(Fonts::font("HelveticaNeue-Bold", 16));
    mFileCountLabel->setTextColor(Qt::white);
    mFileCountLabel->setTextAlignment(TextAlignment::Center);
    mStrip->addSubview(mFileCountLabel);
    // startPushView may have run before the view was loaded, when there was no label to write to.
    if (mfilesDict) {
        mFileCountLabel->setText(QString::number(calcFilesCount()));
    }

    mTableView = new TableView(QRectF(kStripWidth, 0, kTableWidth, h));
    // Clear: the rows' light text is drawn for the dark pattern under it.
    mTableView->setBackgroundColor(Qt::transparent);
    mTableView->setAutoresizingMask(FlexibleHeight);
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    view()->addSubview(mTableView);
    mTableView->reloadData();

    mLogoutObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kUserWillLogoutNotification, nullptr,
        [this](const platform::Notification&) { showPeerList(std::nullopt); }, this);
}

void TransferSendListDevViewPlugController::viewWillAppear(bool animated) {
    (void)animated;
    // Stopped again in viewWillDisappear, so the ticks do not go on under a pushed screen.
    mTimer.start(kTickInterval, true, [this] { handleTimer(); });
    // Two packets, because SSDP runs over UDP and one may be lost.
    if (sendRequestPacket) {
        sendRequestPacket();
        sendRequestPacket();
    }
}

void TransferSendListDevViewPlugController::viewWillDisappear(bool animated) {
    (void)animated;
    mTimer.invalidate();
}

// Keeps its own copy of the files, so the caller's dictionary may go away. Has to run before a tap
// can send, since beginAnimation refuses a count of 0.
void TransferSendListDevViewPlugController::startPushView(const SendDictionary& files) {
    mfilesDict = files;
    if (mFileCountLabel) {
        mFileCountLabel->setText(QString::number(calcFilesCount()));
    }
}

// Three local files and two box files give 5. Paths in localBoxList, the field sendLocalboxFile
// fills for the conversation, are not counted.
int TransferSendListDevViewPlugController::calcFilesCount() const {
    if (!mfilesDict) {
        return 0;
    }
    return static_cast<int>(mfilesDict->localFileList.size() + mfilesDict->boxFileList.size());
}

void TransferSendListDevViewPlugController::requestPeerList() {
    mSupRequests.getSupPeerList();
}

void TransferSendListDevViewPlugController::handleTimer() {
    DeviceListRows::refreshTick(mNetLocalRefresh, kPeerListEveryTicks, mSupRequests, mTableView);
}

void TransferSendListDevViewPlugController::DeviceeSearchFailViewRunTimer() {
    mTimer.start(std::chrono::milliseconds(1500), true, [this] { handleTimer(); });
}

void TransferSendListDevViewPlugController::onGetSupPeerListRet(int result,
                                                                const SupPeerList& peers) {
    showPeerList(DeviceListRows::keptPeerList(result, peers));
}

void TransferSendListDevViewPlugController::showPeerList(std::optional<SupPeerList> peers) {
    // The rows are drawn again with the list in the same step: a tap acts
    // on the row the person sees, never on what a new list holds there.
    mpeerList = std::move(peers);
    if (isViewLoaded() && mTableView) {
        mTableView->reloadData();
    }
}

QString TransferSendListDevViewPlugController::networkHeader(const std::string& ssid) {
    return DeviceListRows::networkHeader(ssid);
}

QString TransferSendListDevViewPlugController::typeText(int productType) {
    return deviceKindText(productType);
}

// Uppercases the text and appends four characters: "ab12cd" becomes "AB12CD000V", and a
// 12-character address ends up 16 long. The input length is not checked.
std::string TransferSendListDevViewPlugController::fileTo16HwAddress(const std::string& address) {
    return platform::toUpper(address) + "000V";
}

int TransferSendListDevViewPlugController::numberOfRows(TableView&, int section) {
    switch (section) {
        case 0:
            return mpeerList ? static_cast<int>(mpeerList->size()) : 0;
        case 1:
            return 1;
        default:
            // The count and the snapshot are taken together, since drawing and taps use row
            // numbers as indices into devicesArray.
            devicesArray = mRerave->getDeviceList();
            return static_cast<int>(devicesArray.size());
    }
}

View* TransferSendListDevViewPlugController::viewForHeader(TableView&, int section) {
    return DeviceListRows::header(section, kTableWidth);
}

TableViewCell* TransferSendListDevViewPlugController::cellForRow(TableView& table,
                                                                 const IndexPath& path) {
    return DeviceListRows::cellForRow(table, path, mpeerList, devicesArray, kTableWidth);
}

void TransferSendListDevViewPlugController::didSelectRow(TableView& table, const IndexPath& path) {
    table.deselectRow(path, true);
    if (path.section == 1) {
        if (auto* nav = navigation(this)) {
            nav->pushViewController(std::make_shared<TransferHotspotGuideView>(), true);
        }
        return;
    }
    if (path.section == 2) {
        beginAnimation(path.row, 2);
        return;
    }
    // An account device that is found nearby as well yields section 2 and its index in
    // devicesArray, so the files go straight to it; section 0 means the relay. Without a target
    // nothing happens.
    if (auto target = DeviceListRows::ownDeviceTarget(path.row, mpeerList, devicesArray)) {
        beginAnimation(target->row, target->section);
    }
}

// Returns true only once the letter has been started. A false return leaves the busy flag as it
// was, so a refused tap does not lock the list.
bool TransferSendListDevViewPlugController::beginAnimation(int index, int section) {
    // Has to come before the selection is stored: a second tap would otherwise redirect the letter
    // already in flight to another device.
    if (mAnimationRuning != 0) {
        return false;
    }
    mSelectedIndex = index;
    mSelectedSection = section;
    QString name;
    QString type;
    if (section == 2) {
        if (devicesArray.empty() || index < 0 || index >= static_cast<int>(devicesArray.size())) {
            return false;
        }
        const auto& device = devicesArray[index];
        type = typeText(device->getProductType());
        name = QString::fromStdString(device->getDeviceName().value_or(""));
    } else {
        if (!mpeerList || mpeerList->empty() || index < 0 ||
            index >= static_cast<int>(mpeerList->size())) {
            return false;
        }
        const auto& entry = (*mpeerList)[index];
        if (!entry || !entry->mSupUserPeer) {
            return false;
        }
        name = QString::fromStdString(entry->mSupUserPeer->mDeviceName.value_or(""));
        type = QString::fromStdString(entry->mSupUserPeer->mComputerName.value_or(""));
    }
    // The letter plays nothing without a type text or files: stay idle
    // rather than wait for a letter that never flies.
    if (type.isEmpty() || calcFilesCount() < 1) {
        return false;
    }
    // Shown only after the checks above, so the relay notice does not appear for a tap that sends
    // nothing.
    if (section == 0) {
        showAlert(QString::fromUtf8("当前网络下无法链接您的设备，将通过服务器中转"));
    }
    // An earlier letter loses its delegate first, so a late end of it cannot trigger a second
    // send.
    if (mletter) {
        mletter->setMDelegate(nullptr);
    }
    mletter = std::make_shared<SendLetterAnimationsViewController>(
        "", name.toStdString(), type.toStdString(), calcFilesCount(), view());
    mletter->setMDelegate(this);
    // The selected index is valid only for these lists, and ticks can refill them during the
    // flight. With row 2 of three devices tapped and one device left at the end, index 2 would be
    // out of range; with the rows reordered it would name another device.
    mLetterDevices = devicesArray;
    mLetterPeers = mpeerList;
    mletter->makeUI();
    // Busy before the letter starts: it may be done at once.
    mAnimationRuning = 1;
    mletter->starAnimation();
    return true;
}

void TransferSendListDevViewPlugController::showAlert(const QString& message) {
    DeviceListRows::showNotice(mNotice, message, this, kNoticeTime, this);
}

void TransferSendListDevViewPlugController::sendAnimationsDidStop() {
    // A network check restarts discovery and empties the table; the next
    // tick re-reads it, but the tapped device is the one the files go to.
    devicesArray = std::move(mLetterDevices);
    mLetterDevices.clear();
    if (mSelectedSection == 0) {
        mpeerList = std::move(mLetterPeers);
    }
    mLetterPeers.reset();
    if (mSelectedSection == 2) {
        sendLocalFile(mSelectedIndex);
    } else if (mSelectedSection == 0) {
        sendLocalboxFile(mSelectedIndex);
    }
    // Cleared after the send, so taps and the strip button stay ignored while the conversation is
    // being opened.
    mAnimationRuning = 0;
}

void TransferSendListDevViewPlugController::sendLocalFile(int index) {
    if (devicesArray.empty() || index < 0 || index >= static_cast<int>(devicesArray.size())) {
        return;
    }
    auto conversation =
        std::make_shared<TransferDevInteractionViewController>(devicesArray[index], mRerave);
    if (auto* nav = navigation(this)) {
        nav->pushViewController(conversation, false);
    }
    if (mfilesDict) {
        conversation->sendFileWithDictionary(&*mfilesDict);
    }
}

void TransferSendListDevViewPlugController::sendLocalboxFile(int index) {
    if (!mpeerList || mpeerList->empty() || index < 0 ||
        index >= static_cast<int>(mpeerList->size())) {
        return;
    }
    // The user may have signed out while the letter was flying.
    if (!BPSystem::isLoged()) {
        return;
    }
    const auto entry = (*mpeerList)[index];
    if (!entry || !entry->mSupUserPeer) {
        return;
    }
    std::vector<std::string> paths =
        mfilesDict ? mfilesDict->localFileList : std::vector<std::string>{};
    // Only localFileList goes to the relay. With no such paths the upload is skipped, while the
    // conversation is still opened.
    if (!paths.empty()) {
        auto me = mRerave->getMyDevice();
        BpSupFile record;
        record.mDestUser = entry->mSupUserPeer;
        record.mSourUser = std::make_shared<BpSupUserPeer>(
            BPSystem::getUserId(), me ? me->getPeerId() : std::nullopt,
            me ? me->getDeviceName() : std::nullopt, std::string("iPhone"));
        if (BPSystem::isLoged()) {
            MiddleTransferManager::instance().sendMiddleFiles(paths, record);
        }
    }
    // The conversation gets the paths under localBoxList, not the localFileList they came from;
    // the upload itself is started above through MiddleTransferManager.
    SendDictionary relayed;
    relayed.localBoxList = paths;
    auto target = std::make_shared<TpPeer>();
    target->setMDeviceName(entry->mSupUserPeer->mDeviceName);
    target->setMPeerId(entry->mSupUserPeer->mPeerId);
    target->setMProductType(TpProductRelay);
    auto conversation = std::make_shared<TransferDevInteractionViewController>(target, mRerave);
    if (auto* nav = navigation(this)) {
        nav->pushViewController(conversation, false);
    }
    // relayed is a local, so the pointer is valid only until this method returns; the conversation
    // must copy what it needs later.
    conversation->sendFileWithDictionary(&relayed);
}

void TransferSendListDevViewPlugController::onMenuBtnClick() {
    // Popping now could destroy this controller, whose destructor detaches the letter, and the
    // files would not be sent.
    if (mAnimationRuning != 0) {
        return;
    }
    if (auto* nav = navigation(this)) {
        nav->popViewController(true);
    }
}
