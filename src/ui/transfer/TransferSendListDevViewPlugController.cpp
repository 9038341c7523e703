#include "ui/transfer/TransferSendListDevViewPlugController.h"

#include <QPointer>

#include <algorithm>
#include <cctype>

#include "cloud/box/BpFeedBox.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpProxyDevice.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/BPSystem.h"
#include "ui/shell/TwoLayerViewController.h"
#include "ui/transfer/MiddleTransferManager.h"
#include "ui/transfer/TransferHotspotGuideView.h"

using namespace kit;

namespace {

constexpr const char* kWillLogout = "USER_WILL_LOGOUT_NOTIFICATION";
const QColor kLightGrey(200, 200, 200);

double screenH() {
    return TwoLayerViewController::isTallScreen() ? 548 : 460;
}

NavigationController* navigation(ViewController* self) {
    if (self->navigationController() != nullptr) {
        return self->navigationController();
    }
    return nullptr;
}

// A label at the origin, as wide as its text but within the box.
Label* fittedLabel(const QPointF& origin, const QSizeF& box, const QString& text,
                   const QFont& font) {
    auto* label = new Label(QRectF(origin, box));
    label->setFont(font);
    label->setText(text);
    label->setNumberOfLines(1);
    label->sizeToFit();
    QRectF f = label->frame();
    f.setWidth(std::min(f.width(), box.width()));
    f.setHeight(std::min(f.height(), box.height()));
    label->setFrame(f);
    return label;
}

// One row: two separator lines at the bottom.
class DeviceRowCell : public TableViewCell {
public:
    DeviceRowCell() : TableViewCell("dev") {
        setBackgroundColor(Qt::transparent);
        auto* dark = new View(QRectF(0, 43, 275, 1));
        dark->setBackgroundColor(QColor(40, 40, 40));
        addSubview(dark);
        auto* light = new View(QRectF(0, 44, 275, 1));
        light->setBackgroundColor(QColor(90, 90, 90));
        addSubview(light);
    }
};

}  // namespace

// Hears the device registry's answers while the list lives; the commands
// keep it, so the list detaches it when it goes.
class TransferSendListDevViewPlugController::PipeAnswers : public IBpSameUserPipeListener {
public:
    explicit PipeAnswers(TransferSendListDevViewPlugController* list) : mList(list) {}
    void onLoginSupRet(int, const std::any&, std::uint32_t) override {}
    void onLogoutSupRet(int, const std::any&, std::uint32_t) override {}
    void onGetSupPeerListRet(int result,
                             const std::vector<std::shared_ptr<BpSupLiveUserPeer>>& peers,
                             const std::any&, std::uint32_t) override {
        if (mList != nullptr) {
            mList->onGetSupPeerListRet(result, peers);
        }
    }
    void onAddSupFileRet(int, const std::any&, std::uint32_t) override {}
    void onGetSupFileListRet(int, const std::vector<std::shared_ptr<BpSupFile>>&, const std::any&,
                             std::uint32_t, int) override {}
    TransferSendListDevViewPlugController* mList;
};

TransferSendListDevViewPlugController::SupPipe TransferSendListDevViewPlugController::cloudPipe() {
    SupPipe pipe;
    pipe.loginSup = [](std::shared_ptr<IBpSameUserPipeListener> listener) {
        return BpFeedBox::instance().loginSupWithObserver(std::move(listener), {});
    };
    pipe.getSupPeerList = [](std::shared_ptr<IBpSameUserPipeListener> listener) {
        return BpFeedBox::instance().getSupPeerListWithObserver(std::move(listener), {});
    };
    pipe.cancel = [](std::uint32_t taskId) { BpFeedBox::instance().cancel(taskId); };
    return pipe;
}

TransferSendListDevViewPlugController::SupPipe& TransferSendListDevViewPlugController::supPipe() {
    static SupPipe current = cloudPipe();
    return current;
}

TransferSendListDevViewPlugController::TransferSendListDevViewPlugController(
    std::shared_ptr<TpRerave> rerave)
    : mRerave(rerave ? std::move(rerave) : TpRerave::defaultRerave()) {
    sendRequestPacket = [] { QzSsdpInterface::instance()->sendRequsetPacket(); };
}

TransferSendListDevViewPlugController::~TransferSendListDevViewPlugController() {
    mTimer.invalidate();
    cancelDelayed(this);
    if (mPipeAnswers) {
        mPipeAnswers->mList = nullptr;
    }
    for (auto task : mPipeTasks) {
        if (supPipe().cancel) {
            supPipe().cancel(task);
        }
    }
    if (mLogoutObserver != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(mLogoutObserver);
    }
    if (mletter) {
        mletter->setMDelegate(nullptr);
    }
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
    if (BPSystem::isLoged()) {
        mPipeAnswers = std::make_shared<PipeAnswers>(this);
        mPipeTasks.push_back(supPipe().loginSup(mPipeAnswers));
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
    if (mfilesDict) {
        mFileCountLabel->setText(QString::number(calcFilesCount()));
    }

    mTableView = new TableView(QRectF(kStripWidth, 0, 275, h));
    mTableView->setAutoresizingMask(FlexibleHeight);
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    view()->addSubview(mTableView);
    mTableView->reloadData();

    mLogoutObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kWillLogout, nullptr, [this](const platform::Notification&) { mpeerList.reset(); }, this);
}

void TransferSendListDevViewPlugController::viewWillAppear(bool animated) {
    (void)animated;
    mTimer.start(kTickInterval, true, [this] { handleTimer(); });
    if (sendRequestPacket) {
        sendRequestPacket();
        sendRequestPacket();
    }
}

void TransferSendListDevViewPlugController::viewWillDisappear(bool animated) {
    (void)animated;
    mTimer.invalidate();
}

void TransferSendListDevViewPlugController::startPushView(const SendDictionary& files) {
    mfilesDict = files;
    if (mFileCountLabel) {
        mFileCountLabel->setText(QString::number(calcFilesCount()));
    }
}

int TransferSendListDevViewPlugController::calcFilesCount() const {
    if (!mfilesDict) {
        return 0;
    }
    return static_cast<int>(mfilesDict->localFileList.size() + mfilesDict->boxFileList.size());
}

void TransferSendListDevViewPlugController::requestPeerList() {
    if (!mPipeAnswers) {
        mPipeAnswers = std::make_shared<PipeAnswers>(this);
    }
    mPipeTasks.push_back(supPipe().getSupPeerList(mPipeAnswers));
}

void TransferSendListDevViewPlugController::handleTimer() {
    if (++mNetLocalRefresh >= kPeerListEveryTicks) {
        if (BPSystem::isLoged()) {
            requestPeerList();
        }
        mNetLocalRefresh = 0;
    }
    if (mTableView) {
        mTableView->reloadData();
    }
}

void TransferSendListDevViewPlugController::DeviceeSearchFailViewRunTimer() {
    mTimer.start(std::chrono::milliseconds(1500), true, [this] { handleTimer(); });
}

void TransferSendListDevViewPlugController::onGetSupPeerListRet(int result,
                                                                const SupPeerList& peers) {
    if (result == 0 || result == 200) {
        mpeerList = peers;
    } else {
        mpeerList.reset();
    }
}

QString TransferSendListDevViewPlugController::networkHeader(const std::string& ssid) {
    return QString::fromUtf8("当前网络( %1 )")
        .arg(ssid.empty() ? QString::fromUtf8("无") : QString::fromStdString(ssid));
}

QString TransferSendListDevViewPlugController::typeText(int productType) {
    switch (productType) {
        case TpProductAndroid:
            return "Android";
        case TpProductIPhone:
            return "iPhone";
        case TpProductDesktop:
            return "PC";
        default:
            return "Unknown";
    }
}

std::string TransferSendListDevViewPlugController::fileTo16HwAddress(const std::string& address) {
    std::string upper = address;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper + "000V";
}

int TransferSendListDevViewPlugController::numberOfRows(TableView&, int section) {
    switch (section) {
        case 0:
            return mpeerList ? static_cast<int>(mpeerList->size()) : 0;
        case 1:
            return 1;
        default:
            devicesArray = mRerave->getDeviceList();
            return static_cast<int>(devicesArray.size());
    }
}

View* TransferSendListDevViewPlugController::viewForHeader(TableView&, int section) {
    auto* header = new ImageView(QRectF(0, 0, 275, 24), "tr2_table_separate.png");
    QString text;
    if (section == 0) {
        text = QString::fromUtf8("我的设备");
    } else if (section == 1) {
        text = QString::fromUtf8("Zandrovek热点");
    } else {
        text = networkHeader(platform::settings()->ui.wifiNetworkName);
    }
    auto* label = new Label(QRectF(10, 0, 255, 22), text);
    label->setFont(Fonts::system(14));
    label->setTextColor(kLightGrey);
    header->addSubview(label);
    auto* dark = new View(QRectF(0, 22, 275, 1));
    dark->setBackgroundColor(QColor(40, 40, 40));
    header->addSubview(dark);
    auto* light = new View(QRectF(0, 23, 275, 1));
    light->setBackgroundColor(QColor(90, 90, 90));
    header->addSubview(light);
    return header;
}

TableViewCell* TransferSendListDevViewPlugController::cellForRow(TableView&,
                                                                 const IndexPath& path) {
    auto* cell = new DeviceRowCell();
    View* content = cell->contentView();
    const QFont font = Fonts::font("HelveticaNeue", 15);
    if (path.section == 1) {
        content->addSubview(new ImageView(QRectF(10, 15, 29, 21), "tr2_hotpot.png"));
        auto* title = new Label(QRectF(60, 4, 150, 24), QString::fromUtf8("建立热点"));
        title->setFont(font);
        title->setTextColor(kLightGrey);
        content->addSubview(title);
        auto* hint =
            new Label(QRectF(60, 26, 180, 20), QString::fromUtf8("你可以建立热点让朋友连接传输"));
        hint->setFont(Fonts::font("HelveticaNeue", 12));
        hint->setTextColor(Qt::gray);
        content->addSubview(hint);
        return cell;
    }
    QString name;
    std::string avatar = "default_user_patrait.png";
    QImage avatarImage;
    if (path.section == 0) {
        if (!mpeerList || path.row >= static_cast<int>(mpeerList->size())) {
            return cell;
        }
        const auto& entry = (*mpeerList)[path.row];
        if (entry && entry->mSupUserPeer) {
            name = QString::fromStdString(entry->mSupUserPeer->mDeviceName.value_or(""));
        }
    } else {
        if (path.row >= static_cast<int>(devicesArray.size())) {
            return cell;
        }
        const auto& device = devicesArray[path.row];
        name = QString::fromStdString(device->getDeviceName().value_or(""));
        auto files = TpFileManager::manager();
        auto peerId = device->getPeerId();
        if (files && files->isAvatarExist(peerId)) {
            avatarImage = QImage(QString::fromStdString(files->getAvatarPath(peerId).value_or("")));
        }
    }
    auto* icon = new ImageView(QRectF(10, 4.5, 36, 36), avatar);
    if (!avatarImage.isNull()) {
        icon->setImage(avatarImage);
    }
    content->addSubview(icon);
    auto* label =
        fittedLabel(QPointF(60, 14), QSizeF(path.section == 0 ? 180 : 150, 26), name, font);
    label->setTextColor(kLightGrey);
    content->addSubview(label);
    content->addSubview(new ImageView(QRectF(245, 17, 9, 13), "tr2_arrow.png"));
    return cell;
}

void TransferSendListDevViewPlugController::didSelectRow(TableView&, const IndexPath& path) {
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
    if (!mpeerList || path.row >= static_cast<int>(mpeerList->size())) {
        return;
    }
    const auto& entry = (*mpeerList)[path.row];
    const std::string peerId =
        entry && entry->mSupUserPeer ? entry->mSupUserPeer->mPeerId.value_or("") : std::string();
    for (std::size_t i = 0; i < devicesArray.size(); ++i) {
        if (devicesArray[i]->getPeerId().value_or("") == peerId && !peerId.empty()) {
            beginAnimation(static_cast<int>(i), 2);
            return;
        }
    }
    beginAnimation(path.row, 0);
}

bool TransferSendListDevViewPlugController::beginAnimation(int index, int section) {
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
    if (section == 0) {
        showAlert(QString::fromUtf8("当前网络下无法链接您的设备，将通过服务器中转"));
    }
    if (mletter) {
        mletter->setMDelegate(nullptr);
    }
    mletter = std::make_shared<SendLetterAnimationsViewController>(
        "", name.toStdString(), type.toStdString(), calcFilesCount(), view());
    mletter->setMDelegate(this);
    mletter->makeUI();
    // Busy before the letter starts: it may be done at once.
    mAnimationRuning = 1;
    mletter->starAnimation();
    return true;
}

void TransferSendListDevViewPlugController::showAlert(const QString& message) {
    if (mNotice) {
        mNotice->hidden();
    }
    mNotice = std::make_shared<KSAlertView>(QString::fromUtf8("提示"), message, this, QString(),
                                            QString());
    mNotice->show();
    std::weak_ptr<KSAlertView> shown = mNotice;
    performAfter(
        kNoticeTime,
        [this, shown] {
            auto alert = shown.lock();
            if (alert) {
                alert->hidden();
            }
            if (alert && alert == mNotice) {
                mNotice.reset();
            }
        },
        this);
}

void TransferSendListDevViewPlugController::sendAnimationsDidStop() {
    if (mSelectedSection == 2) {
        sendLocalFile(mSelectedIndex);
    } else if (mSelectedSection == 0) {
        sendLocalboxFile(mSelectedIndex);
    }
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
    if (!BPSystem::isLoged()) {
        return;
    }
    const auto entry = (*mpeerList)[index];
    if (!entry || !entry->mSupUserPeer) {
        return;
    }
    std::vector<std::string> paths =
        mfilesDict ? mfilesDict->localFileList : std::vector<std::string>{};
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
    conversation->sendFileWithDictionary(&relayed);
}

void TransferSendListDevViewPlugController::onMenuBtnClick() {
    if (mAnimationRuning != 0) {
        return;
    }
    if (auto* nav = navigation(this)) {
        nav->popViewController(true);
    }
}
