/*
 * Shows this device and the devices nearby in a two-section table, and hands the prepared files to
 * the tapped device or opens a picker for it. While the timer runs, each tick reloads the table. A
 * reload copies the engine's device list in numberOfRows, and the cells and the tap handler index
 * that copy. The same timer counts ticks without a device; after enough of them it stops and the
 * no-device panel covers the page, until the panel's delegate call starts it again. The caller
 * sets nPageType and toSendFileList before a device is tapped.
 */
#include "ui/device/TransferSendDevListViewController.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/relay/IBpSameUserPipeListener.h"
#include "common/ks_common.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/Settings.h"
#include "platform/WifiNetwork.h"
#include "services/BPSystem.h"
#include "ui/device/AnimatedImageView.h"
#include "ui/device/DeviceAvatar.h"
#include "ui/device/DeviceRowText.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/ScreenOpener.h"

using namespace kit;

namespace {

// The account's devices are asked for at load; nothing is done with the
// answers.
class DevListIgnoredAnswers : public IBpSameUserPipeListener {
public:
    void onLoginSupRet(int, const std::any&, std::uint32_t) override {}
    void onLogoutSupRet(int, const std::any&, std::uint32_t) override {}
    void onGetSupPeerListRet(int, const std::vector<std::shared_ptr<BpSupLiveUserPeer>>&,
                             const std::any&, std::uint32_t) override {}
    void onAddSupFileRet(int, const std::any&, std::uint32_t) override {}
    void onGetSupFileListRet(int, const std::vector<std::shared_ptr<BpSupFile>>&, const std::any&,
                             std::uint32_t, int) override {}
};

constexpr const char* kDevListOwnRow = "devlist.own";
constexpr const char* kDevListDeviceRow = "devlist.device";
constexpr const char* kDevListSearchingRow = "devlist.searching";

// A row from the table's spare cells, emptied.
TableViewCell* devListRow(TableView& table, const char* identifier) {
    auto* cell = table.dequeueReusableCell(identifier);
    if (!cell) {
        cell = new TableViewCell(identifier);
    }
    // The callers add a full set of labels and pictures each time, so whatever a reused cell still
    // holds from its last row must go first, or old and new content would lie on top of each
    // other.
    for (auto* v : cell->contentView()->subviews()) {
        delete v;
    }
    cell->setSelectionStyle(SelectionStyle::None);
    cell->setBackgroundColor(Qt::transparent);
    cell->contentView()->setBackgroundColor(Qt::transparent);
    return cell;
}

// Falls back to the stock head picture when there is no avatar for the peer id. The caller adds
// the view to a row, and devListRow deletes it when that row's cell is used again.
ImageView* devListAvatar(const Text& peerId) {
    auto* avatar = new ImageView(QRectF(10, 12, 36, 36));
    QImage picture = DeviceAvatar::forPeer(peerId);
    if (!picture.isNull()) {
        avatar->setImage(picture);
    } else {
        avatar->setImageName("head_default.png");
    }
    return avatar;
}

}  // namespace

TransferSendDevListViewController::TransferSendDevListViewController(
    std::shared_ptr<TpRerave> rerave)
    : mRerave(std::move(rerave)) {
    sendRequsetPacket = [] { QzSsdpInterface::instance()->sendRequsetPacket(); };
    wifiName = [] { return platform::WifiNetwork::currentName(); };
    // The task ids are kept so that the destructor can cancel both requests. One observer object
    // serves the two of them.
    askOwnDevices = [this] {
        auto answers = std::make_shared<DevListIgnoredAnswers>();
        mCloudTasks.push_back(BpFeedBox::instance().loginSupWithObserver(answers, {}));
        mCloudTasks.push_back(BpFeedBox::instance().getSupPeerListWithObserver(answers, {}));
    };
}

TransferSendDevListViewController::~TransferSendDevListViewController() {
    // The timer's callback holds a bare pointer to this page, so it has to be stopped before the
    // members go.
    mTimer.invalidate();
    for (auto id : mCloudTasks) {
        BpFeedBox::instance().cancel(id);
    }
}

// The engine given to the constructor, else the process's own, looked up afresh on each call. The
// panel and the screens opened from here get mRerave itself, which may be null.
std::shared_ptr<TpRerave> TransferSendDevListViewController::rerave() const {
    return mRerave ? mRerave : TpRerave::defaultRerave();
}

void TransferSendDevListViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle("TavrelZandrovek");
    mMenuButton = new Button(QRectF(12, 3, 38, 38));
    mMenuButton->setBackgroundImage("main_menu_normal");
    mMenuButton->setBackgroundImage("main_menu_hover", ControlState::Highlighted);
    mMenuButton->addTarget([this](Button&) { onMenuBtnClick(); });
    titleLayerView->addSubview(mMenuButton);
    mRefreshButton = new Button(QRectF(270, 3, 38, 38));
    mRefreshButton->setBackgroundImage("tr2_bt_refresh_normal.png");
    mRefreshButton->setBackgroundImage("tr2_bt_refresh_hover.png", ControlState::Highlighted);
    mRefreshButton->addTarget([this](Button&) { stfpbtnPress(); });
    titleLayerView->addSubview(mRefreshButton);
    // The list reaches down the whole content layer on either screen.
    mTableView = new TableView(QRectF(0, 0, 320, contentLayerViewSize.height()));
    mTableView->setBackgroundColor(Qt::transparent);
    mTableView->setAutoresizingMask(FlexibleHeight);
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    contentLayerView->addSubview(mTableView);
    if (BPSystem::isLoged() && askOwnDevices) {
        askOwnDevices();
    }
    mTableView->reloadData();
}

void TransferSendDevListViewController::startTicking() {
    // The period is read from the settings at every start, so a changed value counts from the next
    // appearance or the next restart by the panel.
    mTimer.start(std::chrono::milliseconds(platform::settings()->devicePages.searchTickMs), true,
                 [this] { handleTimer(); });
}

void TransferSendDevListViewController::viewWillAppear(bool animated) {
    TwoLayerViewController::viewWillAppear(animated);
    // mSearch is not reset here: empty ticks counted before the page was last left still count
    // towards the limit.
    startTicking();
    if (sendRequsetPacket) {
        sendRequsetPacket();
    }
}

void TransferSendDevListViewController::viewWillDisappear(bool animated) {
    TwoLayerViewController::viewWillDisappear(animated);
    mTimer.invalidate();
}

// Counts consecutive ticks without a device. With searchFailTicks at 5, the fifth empty tick in a
// row opens the panel, while a single tick that finds a device puts the count back to 0.
void TransferSendDevListViewController::handleTimer() {
    if (rerave()->getDeviceList().empty()) {
        ++mSearch;
    } else {
        mSearch = 0;
    }
    if (mSearch >= platform::settings()->devicePages.searchFailTicks) {
        // Ticking stops while the panel is up, so that no second panel is stacked on it by later
        // ticks. The count is cleared below, which gives the search after a restart its full
        // number of ticks.
        mTimer.invalidate();
        auto* panel = new DeviceSearchFailView(mRerave);
        panel->setMDelegate(this);
        view()->addSubview(panel);
        // A QPointer, so it turns null by itself once the panel is deleted.
        mSearchFailView = panel;
        mSearch = 0;
    }
    if (mTableView) {
        mTableView->reloadData();
    }
}

void TransferSendDevListViewController::DeviceeSearchFailViewRunTimer() {
    startTicking();
}

// Goes back one page, although the button carries the menu picture.
void TransferSendDevListViewController::onMenuBtnClick() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

// Shows the engine's present list at once instead of at the next tick. It sends no new discovery
// request; that happens when the page appears.
void TransferSendDevListViewController::stfpbtnPress() {
    if (mTableView) {
        mTableView->reloadData();
    }
}

int TransferSendDevListViewController::numberOfRows(TableView&, int section) {
    if (section == 0) {
        return 1;
    }
    // The one place in this class that fills devicesArray, so the row count and the rows built
    // from it agree. The extra row is the searching row: three devices give four rows, and row 3
    // is the searching one.
    devicesArray = rerave()->getDeviceList();
    return static_cast<int>(devicesArray.size()) + 1;
}

View* TransferSendDevListViewController::viewForHeader(TableView&, int section) {
    auto* header = new ImageView(QRectF(6, 0, 300, kHeaderHeight), "transfer_table_head.png");
    QString text = QString::fromUtf8("我的设备");
    if (section == 1) {
        // The second section is headed by the Wi-Fi network's name. A missing name and an empty
        // one are treated alike and give the fixed fallback.
        auto name = wifiName ? wifiName() : std::nullopt;
        text = name && !name->empty() ? DeviceRowText::shownName(*name) : kNoNetworkName;
    }
    auto* label = new Label(QRectF(8, 0, 292, kHeaderHeight), text);
    label->setFont(Fonts::system(16));
    label->setTextColor(QColor(57, 79, 121));
    label->setBackgroundColor(Qt::transparent);
    label->setLineBreakMode(LineBreak::TruncateTail);
    header->addSubview(label);
    return header;
}

TableViewCell* TransferSendDevListViewController::getMyInfoTableView(TableViewCell* cell,
                                                                     const IndexPath&) {
    auto* content = cell->contentView();
    content->addSubview(new ImageView(QRectF(6, 0, 307, 60), "tr2_device_background.png"));
    // This device as the menu shows it: its peer id and its nickname, else
    // the system's name for it.
    content->addSubview(devListAvatar(ks_common::getPeerId()));
    auto* label =
        new Label(QRectF(60, 12, 150, 36), DeviceRowText::shownName(ks_common::announcedName()));
    label->setTextColor(QColor(76, 76, 76));
    label->setFont(Fonts::system(18));
    label->setBackgroundColor(Qt::transparent);
    label->setLineBreakMode(LineBreak::TruncateTail);
    content->addSubview(label);
    return cell;
}

TableViewCell* TransferSendDevListViewController::cellForRow(TableView& table,
                                                             const IndexPath& path) {
    if (path.section == 0) {
        return getMyInfoTableView(devListRow(table, kDevListOwnRow), path);
    }
    // The row after the last device is the searching row. Testing with >= also keeps an index past
    // the end of the copied list from reaching devicesArray below.
    if (path.row >= static_cast<int>(devicesArray.size())) {
        auto* cell = devListRow(table, kDevListSearchingRow);
        auto* bottom = new ImageView(QRectF(6, 0, 307, 85), "tr2_refresh_bottom.png");
        std::vector<std::string> frames;
        for (int i = 1; i <= 12; ++i) {
            // The number is padded to two digits: 1 gives tr2refresh-01.png and 12 gives
            // tr2refresh-12.png.
            frames.push_back(QString("tr2refresh-%1.png").arg(i, 2, 10, QChar('0')).toStdString());
        }
        auto* spinner = new AnimatedImageView(QRectF(80, 30, 16, 16), frames, kSearchingCycle);
        spinner->startAnimating();
        bottom->addSubview(spinner);
        cell->contentView()->addSubview(bottom);
        return cell;
    }
    const auto& device = devicesArray[path.row];
    auto* cell = devListRow(table, kDevListDeviceRow);
    auto* content = cell->contentView();
    content->addSubview(new ImageView(QRectF(6, 0, 307, 60), "tr2_device_background.png"));
    content->addSubview(devListAvatar(device->getPeerId()));
    content->addSubview(new ImageView(QRectF(290, 22, 9, 13), "tr2_arrow.png"));
    auto* name = new Label(QRectF(60, 22, 150, 36),
                           DeviceRowText::shownName(device->getDeviceName().value_or("")));
    name->setFont(Fonts::font("HelveticaNeue", 18));
    name->setTextColor(QColor(76, 76, 76));
    name->setBackgroundColor(Qt::transparent);
    name->setLineBreakMode(LineBreak::TruncateTail);
    // The name's label shrinks to its text so that the product kind can follow it directly. A
    // fitted width of 90 makes the name end at 150 and the kind start at 156, a gap of six; a long
    // name is cut at 150 wide, which puts the kind at 216.
    const QSizeF fitted = name->sizeThatFits(QSizeF(150, 36));
    const QSizeF size(std::min(150.0, fitted.width()), std::min(36.0, fitted.height()));
    name->setFrame(QRectF(QPointF(60, 22), size));
    content->addSubview(name);
    auto* kind = new Label(QRectF(size.width() + 66, 22, 80, size.height()),
                           DeviceRowText::kindText(device->getProductType()));
    kind->setFont(Fonts::font("HelveticaNeue-Bold", 18));
    kind->setTextColor(QColor(154, 153, 153));
    kind->setBackgroundColor(Qt::transparent);
    content->addSubview(kind);
    return cell;
}

void TransferSendDevListViewController::didSelectRow(TableView&, const IndexPath& path) {
    // This device's own row and the searching row do not react to a tap.
    if (path.section != 1 || path.row >= static_cast<int>(devicesArray.size())) {
        return;
    }
    // A share of its own keeps the device alive if a reload replaces devicesArray during the calls
    // below.
    auto device = devicesArray[path.row];
    auto* nav = navigationController();
    auto* opener = ScreenOpener::current();
    if (!nav || !opener) {
        return;
    }
    // Mode 0 opens the conversation and sends the prepared list at once. If the pushed controller
    // is not a conversation screen, the page stays open and nothing is sent.
    if (nPageType == 0) {
        auto conversation = opener->conversation(device, mRerave);
        nav->pushViewController(conversation, true);
        if (auto* screen = ConversationScreen::of(conversation.get())) {
            // File type 0 means plain paths; any other type sends the box files instead. The
            // dictionary is a local passed by address, so it is valid just for the length of that
            // call.
            if (toSendFileList.mFileType == 0) {
                screen->sendFileWithPaths(toSendFileList.mSendFileList);
            } else {
                SendDictionary files;
                files.boxFileList = toSendFileList.mSendBoxFileList;
                screen->sendFileWithDictionary(&files);
            }
        }
    } else if (nPageType == 1) {
        // Mode 1 ignores toSendFileList, since the files are chosen in the picker. When no picker
        // is returned the tap has no effect, and neither has a tap in any other mode.
        if (auto picker = opener->sendPicker(mRerave, device, 1, nullptr, false)) {
            nav->pushViewController(picker, true);
        }
    }
}
