/*
 * Shows the user's own card, a send button, a Bluetooth switch and a four-column grid of nearby
 * devices. While the page is on screen a timer calls refreshDevicesView, which compares the
 * engine's list with what the tiles show and rebuilds them when needed; layoutTopScrollImages then
 * places them. A rebuild sets devicesArray, curdevcount and mTileLooks together, and a tile
 * button's tag leads back to its entry in devicesArray. The refresh spinner's state is shared by
 * all pages of this kind, while its steps run on the page that started it.
 */
#include "ui/device/DeviceTransferPageViewController.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/ks_common.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "platform/Settings.h"
#include "services/AppNetwork.h"
#include "ui/device/DeviceAvatar.h"
#include "ui/device/DeviceBackButton.h"
#include "ui/device/DeviceRowText.h"
#include "ui/device/KsTransferEditPhotoVIewController.h"
#include "ui/device/TransferGuideView.h"
#include "ui/device/TransferVideoSelectViewCtroller.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ScreenOpener.h"

using namespace kit;

namespace {

// The spinner's state, shared by every device-grid page.
struct DeviceGridSpinner {
    // Tells the steps to go on; the next step that finds it false ends the chain.
    bool running = false;
    // Set while a spin has been started and not yet hidden, so that a second start adds no second
    // chain of steps.
    bool waiting = false;
    // Kept from one spin to the next, so the picture goes on from where it stopped.
    double angle = 0;
};

DeviceGridSpinner& deviceGridSpinner() {
    static DeviceGridSpinner spinner;
    return spinner;
}

const QColor kDeviceGridDarkBlue(56, 79, 120);
const QColor kDeviceGridLightBlue(111, 143, 202);

// A clear area that answers a tap (it draws nothing: the art is beneath).
View* deviceGridTapArea(const QRectF& frame, std::function<void()> action) {
    auto* area = new View(frame);
    area->setBackgroundColor(Qt::transparent);
    area->addGestureRecognizer(
        std::make_shared<TapGestureRecognizer>([action](auto&) { action(); }));
    return area;
}

Label* deviceGridLabel(const QRectF& frame, const QString& text, const QColor& color, double size) {
    auto* label = new Label(frame, text);
    label->setTextColor(color);
    label->setFont(Fonts::system(size));
    label->setBackgroundColor(Qt::transparent);
    return label;
}

}  // namespace

DeviceTransferPageViewController::DeviceTransferPageViewController(bool isBackMenu,
                                                                   KSViewController* root,
                                                                   std::shared_ptr<TpRerave> rerave)
    : _isBackMenu(isBackMenu), mRoot(root), mRerave(std::move(rerave)) {
    // The constructor's parameter hides the method of the same name and has already been moved
    // from, hence the explicit this. The engine is looked up when discovery starts, not here.
    startDiscover = [this] { this->rerave()->startDiscover(); };
}

DeviceTransferPageViewController::~DeviceTransferPageViewController() {
    // The timer and the delayed calls capture this page, so both are stopped before its members
    // go.
    timer.invalidate();
    kit::cancelDelayed(this);
    if (mRunsSpinner) {
        // Its steps stop with it: the next page starts the spinner afresh.
        deviceGridSpinner().waiting = false;
        deviceGridSpinner().running = false;
    }
    // The alert is shared and may outlive the page, so it must not call back into it.
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
}

std::shared_ptr<TpRerave> DeviceTransferPageViewController::rerave() const {
    // The default engine is asked for at each call and never stored, so mRerave stays null when
    // none was given.
    return mRerave ? mRerave : TpRerave::defaultRerave();
}

bool DeviceTransferPageViewController::spinnerRunning() {
    return deviceGridSpinner().running;
}

double DeviceTransferPageViewController::spinnerAngle() {
    return deviceGridSpinner().angle;
}

void DeviceTransferPageViewController::viewDidLoad() {
    // The base class goes first, because the rest of the method adds to its title and content
    // layers.
    TwoLayerViewController::viewDidLoad();
    curdevcount = 0;
    mBackButton = makeDeviceBackButton("menu", [this] { backbtnPress(); });
    titleLayerView->addSubview(mBackButton);
    setTitleLayerTitle(QString::fromUtf8("文件传输"));
    mHistoryButton = new Button(QRectF(253, (44 - 31) / 2.0, 61, 31));
    mHistoryButton->setBackgroundImage("head_history_btn");
    mHistoryButton->setBackgroundImage("head_history_btn_press", ControlState::Selected);
    mHistoryButton->setBackgroundImage("head_history_btn_press", ControlState::Highlighted);
    mHistoryButton->addTarget([this](Button&) { historybtnPress(); });
    titleLayerView->addSubview(mHistoryButton);

    auto* scroll = new ScrollView(QRectF(0, 0, 320, contentLayerViewSize.height()));
    scroll->setClipsToBounds(true);
    scroll->setPagingEnabled(false);
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setShowsVerticalScrollIndicator(true);
    scroll->setBackgroundColor(Qt::white);
    // Set before the first refresh: the methods that handle tiles return at once while this is
    // null.
    scrollview = scroll;
    scroll->addSubview(new ImageView(QRectF(0, 0, 320, 86), "tr_middle_backgroud1"));
    scroll->addSubview(new ImageView(QRectF(287, 29, 21, 21), "tr_middle_edit"));
    // The clear area is wider than the 21 by 21 picture it covers, which makes the small pencil
    // easier to hit.
    scroll->addSubview(deviceGridTapArea(QRectF(278, 19, 40, 41), [this] { editbtnPress(); }));
    if (startDiscover) {
        startDiscover();
    }
    imgview = new ImageView(QRectF(6, 11, 63, 63));
    QImage own = DeviceAvatar::forPeer(ks_common::getPeerId());
    if (!own.isNull()) {
        imgview->setImage(own);
    } else {
        imgview->setImageName("tr_middle_head_press");
    }
    scroll->addSubview(imgview);
    // Views added later lie on top: first the avatar, then its frame, then the clear area that
    // takes the tap.
    scroll->addSubview(new ImageView(QRectF(6, 11, 63, 63), "tr_middle_head_z"));
    scroll->addSubview(deviceGridTapArea(QRectF(6, 11, 63, 63), [this] { editbtnPress(); }));
    mNicknameLabel = deviceGridLabel(
        QRectF(75, 20, 160, 40), DeviceRowText::shownName(ks_common::nickNameInUse().value_or("")),
        kDeviceGridDarkBlue, 18);
    mNicknameLabel->setTag(kNicknameTag);
    mNicknameLabel->setLineBreakMode(LineBreak::TruncateTail);
    scroll->addSubview(mNicknameLabel);
    mSendButton = new Button(QRectF(90, 142, 140, 112));
    mSendButton->setBackgroundImage("tr_middle_pic");
    mSendButton->setBackgroundImage("tr_middle_pic_press", ControlState::Selected);
    mSendButton->setBackgroundImage("tr_middle_pic_press", ControlState::Highlighted);
    mSendButton->addTarget([this](Button&) { picbtnPress(); });
    scroll->addSubview(mSendButton);
    scroll->addSubview(deviceGridLabel(QRectF(10, 96, 80, 40), QString::fromUtf8("发送"),
                                       kDeviceGridDarkBlue, 20));
    mBluetoothButton = new Button(QRectF(244, 100, 64, 28));
    mBluetoothButton->setTag(kBluetoothTag);
    mBluetoothButton->setBackgroundImage("tr_middle_connect");
    mBluetoothButton->setBackgroundImage("tr_middle_connect_press", ControlState::Selected);
    mBluetoothButton->setBackgroundImage("tr_middle_connect_press", ControlState::Highlighted);
    mBluetoothButton->addTarget([this](Button&) { connectbtnPress(); });
    // The text names what a press will do, not the present state: with type 2 already chosen it
    // offers to switch off. connectbtnPress and the alert's answer find this label by its tag to
    // change it.
    auto* switchLabel =
        deviceGridLabel(QRectF(8, 2, 56, 24),
                        rerave()->getDiscoverDeviceType() == 2 ? QString::fromUtf8("关闭蓝牙")
                                                               : QString::fromUtf8("连接蓝牙"),
                        kDeviceGridLightBlue, 12);
    switchLabel->setTag(kBluetoothLabelTag);
    mBluetoothButton->addSubview(switchLabel);
    scroll->addSubview(mBluetoothButton);
    scroll->addSubview(new ImageView(QRectF(8, 270, 303, 2), "tr_middle_split"));
    scroll->addSubview(deviceGridLabel(QRectF(10, 280, 120, 40), QString::fromUtf8("附近的人"),
                                       kDeviceGridDarkBlue, 20));
    myAnimatedView = new ImageView(QRectF(280, 284, 28, 28), "trans_dev_search1.png");
    scroll->addSubview(myAnimatedView);
    scroll->addSubview(
        deviceGridTapArea(QRectF(270, 274, 50, 48), [this] { clickRefreshDevicesView(); }));
    mCountLabel = deviceGridLabel(QRectF(95, 277, 100, 40), "", QColor(139, 200, 6), 17);
    mCountLabel->setTag(kCountTag);
    scroll->addSubview(mCountLabel);
    contentLayerView->addSubview(scroll);
    // There are no tiles yet, so this only sets the content size.
    layoutTopScrollImages();
    // curdevcount is 0 here, so this first call never takes the early return and puts up either
    // devices or the guide tile.
    refreshDevicesView();
    if (AppNetwork::getCurNetStatus() == 0) {
        // Over the whole page until its close button is tapped: the notice
        // hangs under the title, over the header, and nothing of the page
        // under the cover takes a touch meanwhile (on a taller screen the
        // cover reaches down to the window's foot as well).
        auto* cover = new View(QRectF(0, 0, 320, std::max(460.0, view()->bounds().height())));
        cover->setTag(kNoNetworkTag);
        cover->setBackgroundColor(Qt::transparent);
        cover->addSubview(new ImageView(QRectF(0, 40, 320, 155), "download_bg"));
        cover->addSubview(new ImageView(QRectF(82, 40, 155, 101), "tanrs_no_wifi"));
        cover->addSubview(new ImageView(QRectF(283, 150, 37, 36), "close_mode_view"));
        cover->addSubview(deviceGridTapArea(QRectF(270, 140, 50, 50), [this] { closeModView(); }));
        view()->addSubview(cover);
    }
}

void DeviceTransferPageViewController::viewWillAppear(bool animated) {
    TwoLayerViewController::viewWillAppear(animated);
    // The first timed refresh comes one interval later; until then the tiles from the last refresh
    // stay.
    startRefresh();
}

void DeviceTransferPageViewController::viewWillDisappear(bool animated) {
    TwoLayerViewController::viewWillDisappear(animated);
    // A page that is covered or left no longer polls the engine; viewWillAppear starts the timer
    // again.
    timer.invalidate();
}

void DeviceTransferPageViewController::startRefresh() {
    timer.start(std::chrono::milliseconds(platform::settings()->devicePages.gridRefreshMs), true,
                [this] { refreshDevicesView(); });
}

void DeviceTransferPageViewController::removeTiles() {
    if (!scrollview) {
        return;
    }
    for (auto* v : scrollview->contentView()->subviews()) {
        // Tiles are known by their tag alone. The tags of the nickname label, the count label and
        // the Bluetooth button must stay at 598 or below, or those views would be deleted here as
        // well.
        if (v->tag() > 598) {
            delete v;
        }
    }
}

ImageView* DeviceTransferPageViewController::makeTile(int tag) {
    // The position is a placeholder; layoutTopScrollImages gives the tile its cell. It must be an
    // ImageView, because the layout skips other kinds.
    auto* tile = new ImageView(QRectF(0, 0, 80, 100));
    tile->setTag(tag);
    // Switched on for the sake of the button the tile carries.
    tile->setUserInteractionEnabled(true);
    scrollview->addSubview(tile);
    return tile;
}

void DeviceTransferPageViewController::refreshDevicesView() {
    if (!scrollview) {
        return;
    }
    auto list = rerave()->getDeviceList();
    const int n = static_cast<int>(list.size());
    // What each tile would show now: a device that renamed itself or sent
    // a new avatar shows so at the next refresh, although the number of
    // devices stays.
    std::vector<TileLook> looks;
    looks.reserve(list.size());
    for (const auto& device : list) {
        // The avatar is compared by its QImage cache key. DeviceAvatar returns the same cached
        // image while the file is unchanged, so the key holds steady between refreshes; a null
        // image has key 0.
        looks.push_back({device->getPeerId().value_or(""), device->getDeviceName().value_or(""),
                         DeviceAvatar::forPeer(device->getPeerId()).cacheKey()});
    }
    // Leaving the tiles alone when nothing changed avoids deleting a button the user may be
    // pressing. An empty list always goes on, so the guide tile is made anew each time.
    if (n > 0 && n == curdevcount && !sameDevicesLookOtherwise(looks)) {
        return;
    }
    removeTiles();
    mTileLooks.clear();
    if (n > 0) {
        // Replaced in the same pass as the tiles, because each button's tag is an index into this
        // list.
        devicesArray = list;
        curdevcount = n;
        mTileLooks = looks;
        mCountLabel->setText(QString("(%1)").arg(n));
        for (int i = 0; i < n; ++i) {
            const auto& device = devicesArray[i];
            auto* tile = makeTile(kTileTag + i);
            auto* button = new Button(QRectF(8, 1, 63, 63));
            // The third device's button gets kTileButtonTag + 2, and usrDevBtnAction takes the
            // base off again to reach devicesArray[2].
            button->setTag(kTileButtonTag + i);
            button->setBackgroundImage("tr_middle_head");
            button->setBackgroundImage("tr_middle_head_hover", ControlState::Highlighted);
            button->addTarget([this](Button& b) { usrDevBtnAction(b); });
            tile->addSubview(button);
            QImage avatar = DeviceAvatar::forPeer(device->getPeerId());
            if (!avatar.isNull()) {
                auto* picture = new ImageView(QRectF(8, 1, 63, 63));
                picture->setImage(avatar);
                // The avatar and the frame lie over the button, so they let touches through to it.
                picture->setUserInteractionEnabled(false);
                tile->addSubview(picture);
            }
            auto* frame = new ImageView(QRectF(8, 1, 63, 63), "tr_middle_head_z");
            frame->setUserInteractionEnabled(false);
            tile->addSubview(frame);
            const int product = device->getProductType();
            // Other product types get no small device picture beside the name.
            if (product == 25 || product == 26 || product == 24) {
                tile->addSubview(new ImageView(QRectF(10, 69, 14, 12),
                                               product == 24 ? "tr_bottom_pc" : "tr_bottom_phone"));
            }
            auto* name =
                deviceGridLabel(QRectF(24, 55, 60, 40),
                                DeviceRowText::shownName(device->getDeviceName().value_or("")),
                                kDeviceGridLightBlue, 11);
            name->setLineBreakMode(LineBreak::TruncateTail);
            tile->addSubview(name);
        }
    } else {
        mCountLabel->setText("");
        curdevcount = 0;
        devicesArray.clear();
        // With no devices, a single tile that opens the guide takes the first cell; its button
        // shares the device buttons' handler and is told apart by its tag.
        auto* tile = makeTile(kGuideTileTag);
        auto* button = new Button(QRectF(10, 1, 58, 59));
        button->setTag(kGuideButtonTag);
        button->setBackgroundImage("how_to_trans");
        button->addTarget([this](Button& b) { usrDevBtnAction(b); });
        tile->addSubview(button);
        tile->addSubview(deviceGridLabel(QRectF(18, 55, 50, 40), QString::fromUtf8("如何传输"),
                                         kDeviceGridLightBlue, 11));
    }
    // New tiles all lie at the origin until this call spreads them out.
    layoutTopScrollImages();
}

bool DeviceTransferPageViewController::sameDevicesLookOtherwise(
    const std::vector<TileLook>& looks) const {
    // A different number is not judged here: refreshDevicesView rebuilds for that by itself.
    if (looks.size() != mTileLooks.size()) {
        return false;
    }
    // The answer waits for the end of the loop, because a different peer further on overrules a
    // new name found earlier. Peers A and B coming back as B and A give false.
    bool otherwise = false;
    for (std::size_t i = 0; i < looks.size(); ++i) {
        // Other devices in the tiles' places wait for a change of number
        // or the refresh button.
        if (looks[i].peerId != mTileLooks[i].peerId) {
            return false;
        }
        otherwise = otherwise || looks[i].name != mTileLooks[i].name ||
                    looks[i].avatar != mTileLooks[i].avatar;
    }
    return otherwise;
}

void DeviceTransferPageViewController::layoutTopScrollImages() {
    if (!scrollview) {
        return;
    }
    int t = 0;
    for (auto* v : scrollview->contentView()->subviews()) {
        if (v->tag() > 598 && dynamic_cast<ImageView*>(v)) {
            // Cells are 80 by 100 and start at 320, below the header. The sixth tile has t = 5, so
            // it goes to column 1 of row 1, at x 80 and y 420.
            v->setFrame(QRectF((t % 4) * 80.0, 320 + 100.0 * (t / 4), 80, 100));
            ++t;
        }
    }
    // The division is between integers and 1.5 leaves half a row free at the foot: five tiles give
    // 4 / 4 + 1.5 = 2.5 rows and a height of 570. No tiles gives 1.5 rows, the same as one to
    // four.
    const double rows = (t - 1) / 4 + 1.5;
    scrollview->setContentSize(QSizeF(scrollview->frame().width(), rows * 100 + 320));
}

void DeviceTransferPageViewController::clickRefreshDevicesView() {
    // A count of 0 matches no list with devices in it, so the next refresh must rebuild even if
    // the devices are the same.
    curdevcount = 0;
    showActivity();
    mCountLabel->setText("");
    removeTiles();
    layoutTopScrollImages();
    // The grid stays empty until the next refresh. The repeating timer may get there before this
    // call, which then finds nothing to rebuild but still stops the spinner.
    kit::performAfter(
        std::chrono::milliseconds(platform::settings()->devicePages.gridButtonRefreshMs),
        [this] { buttonRefreshDevicesView(); }, this);
}

void DeviceTransferPageViewController::buttonRefreshDevicesView() {
    refreshDevicesView();
    hideActivity();
}

void DeviceTransferPageViewController::showActivity() {
    auto& spinner = deviceGridSpinner();
    spinner.running = true;
    if (!spinner.waiting) {
        spinner.waiting = true;
        // Marks this page as the one whose steps turn the spinner, so that its destructor resets
        // the shared state and other pages' destructors leave it alone.
        mRunsSpinner = true;
        run();
    }
}

void DeviceTransferPageViewController::hideActivity() {
    // The step already queued still fires; it sees this flag down and schedules no other, and the
    // picture stays at its last angle.
    deviceGridSpinner().running = false;
    deviceGridSpinner().waiting = false;
}

void DeviceTransferPageViewController::run() {
    auto& spinner = deviceGridSpinner();
    if (!spinner.running) {
        mRunsSpinner = false;
        return;
    }
    // Checked before the angle is used, so the picture is never given more than a full turn.
    if (spinner.angle > 2 * std::numbers::pi) {
        spinner.angle = 0;
    }
    if (myAnimatedView) {
        myAnimatedView->setRotation(spinner.angle);
    }
    spinner.angle += kSpinnerStep;
    // Each step queues the next under this page's name, so cancelDelayed in the destructor breaks
    // the chain.
    kit::performAfter(
        std::chrono::milliseconds(platform::settings()->devicePages.spinnerStepMs),
        [this] { run(); }, this);
}

void DeviceTransferPageViewController::closeModView() {
    if (auto* cover = view()->viewWithTag(kNoNetworkTag)) {
        cover->removeFromSuperview();
        // The tap that led here is still being handled by a child of the cover, so the cover
        // leaves the page now and is deleted on a later turn of the main loop.
        kit::performAfter(
            std::chrono::milliseconds(0), [cover] { delete cover; }, this);
    }
}

void DeviceTransferPageViewController::backbtnPress() {
    // A page opened from the menu never pops itself: it asks the root for the menu, and without a
    // root the press does nothing.
    if (_isBackMenu) {
        if (mRoot) {
            mRoot->menuAction(true);
        }
        return;
    }
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

void DeviceTransferPageViewController::pushScreen(std::shared_ptr<kit::ViewController> screen) {
    // The root's navigation controller comes first and the page's own serves when there is no
    // root. A null screen, or no controller at all, is ignored.
    auto* nav = mRoot ? mRoot->navigationController() : navigationController();
    if (nav && screen) {
        nav->pushViewController(std::move(screen), true);
    }
}

void DeviceTransferPageViewController::historybtnPress() {
    if (auto* opener = ScreenOpener::current()) {
        // Passes mRerave as it was given, null included, rather than the default engine that
        // rerave() would find.
        pushScreen(opener->transferHistory(mRerave));
    }
}

void DeviceTransferPageViewController::editbtnPress() {
    auto card = std::make_shared<KsTransferEditPhotoVIewController>(nullptr, mRerave);
    // The card is handed the header's own nickname label, not a copy of its text.
    card->setLable(mNicknameLabel);
    pushScreen(card);
}

void DeviceTransferPageViewController::picbtnPress() {
    if (auto* opener = ScreenOpener::current()) {
        pushScreen(opener->sendPicker(mRerave, nullptr, 0, nullptr, false));
    }
}

void DeviceTransferPageViewController::movbtnPress() {
    pushScreen(std::make_shared<TransferVideoSelectViewCtroller>(mRerave));
}

void DeviceTransferPageViewController::usrDevBtnAction(Button& button) {
    if (button.tag() == kGuideButtonTag) {
        pushScreen(std::make_shared<TransferGuideView>());
        return;
    }
    const int i = button.tag() - kTileButtonTag;
    // The tag is turned into an index without knowing how long the list is now, so one outside it
    // is dropped.
    if (i < 0 || i >= static_cast<int>(devicesArray.size())) {
        return;
    }
    if (auto* opener = ScreenOpener::current()) {
        pushScreen(opener->conversation(devicesArray[i], mRerave));
    }
}

void DeviceTransferPageViewController::connectbtnPress() {
    auto* label = dynamic_cast<Label*>(mBluetoothButton->viewWithTag(kBluetoothLabelTag));
    if (rerave()->getDiscoverDeviceType() == 2) {
        // Switching Bluetooth off selects no other discovery: the label
        // turns back and the engine keeps its type.
        if (label) {
            label->setText(QString::fromUtf8("连接蓝牙"));
        }
        rerave()->setDiscoverDeviceType(2);
        return;
    }
    // An alert still open from an earlier press is cut off, so that just the newest one can
    // answer.
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
    mAlert = std::make_shared<KSAlertView>(
        QString::fromUtf8("提示"), QString::fromUtf8("请当前用户确认在系统设置已经打开蓝牙设备"),
        this, QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    // Nothing is switched yet: the type and the label change in KSAlertViewClickedButtonAtIndex,
    // once the user confirms.
    mAlert->setTag(kConfirmTag);
    mAlert->show();
}

void DeviceTransferPageViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert,
                                                                       int index) {
    // Cancelling leaves the engine and the label as they were.
    if (alert.tag() != kConfirmTag || index != KSAlertView::kConfirmIndex) {
        return;
    }
    // The type may have become 2 while the alert was open; then there is nothing left to switch.
    if (rerave()->getDiscoverDeviceType() != 2) {
        if (auto* label = dynamic_cast<Label*>(mBluetoothButton->viewWithTag(kBluetoothLabelTag))) {
            label->setText(QString::fromUtf8("关闭蓝牙"));
        }
        rerave()->setDiscoverDeviceType(2);
    }
}
