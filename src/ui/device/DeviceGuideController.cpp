/*
 * Builds the connection guide as one view and handles its three buttons. The back button leaves
 * the removal to the delegate, the check box stores its state through BPSystem, and the start
 * button makes the view remove and delete itself. The view must therefore be made with new, and
 * whoever holds a pointer to it must drop it after a start press.
 */
#include "ui/device/DeviceGuideController.h"

#include "services/BPSystem.h"
#include "ui/device/DeviceBackButton.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/TwoLayerViewController.h"

using namespace kit;

DeviceGuideController::DeviceGuideController()
    : View(QRectF(0, 0, 320, TwoLayerViewController::isTallScreen() ? 548 : 460)) {
    makeUI();
}

void DeviceGuideController::makeUI() {
    // On the taller screen the start button keeps its place at the foot and
    // the picture with its check box stands in the middle of the room left.
    const double extra = bounds().height() - 460;
    // With a height of 548, extra is 88 and middle 44: the picture moves from 60 to 104 and the
    // start button from 400 to 488. With 460 both are 0.
    const double middle = extra / 2;
    setBackgroundColor(Qt::white);
    addSubview(new ImageView(QRectF(0, 0, 320, 44), "title"));
    auto* title = new Label(QRectF(0, 0, 320, 44), QString::fromUtf8("设备连接"));
    title->setTextColor(Qt::white);
    title->setFont(Fonts::system(22));
    title->setTextAlignment(TextAlignment::Center);
    title->setBackgroundColor(Qt::transparent);
    addSubview(title);
    mBackButton = makeDeviceBackButton(QString::fromUtf8("返回"), [this] { backbtnPress(); });
    addSubview(mBackButton);
    addSubview(new ImageView(QRectF(10, 60 + middle, 300, 233), "device_guide"));
    mCheckBox = new Button(QRectF(200, 303 + middle, 30, 30));
    mCheckBox->setBackgroundImage("guide_check_bg");
    mCheckBox->setBackgroundImage("guide_check_withselcet", ControlState::Selected);
    mCheckBox->addTarget([this](Button&) { checkboxClick(); });
    addSubview(mCheckBox);
    auto* check = new Label(QRectF(230, 303 + middle, 100, 30), QString::fromUtf8("不再提示"));
    check->setTextColor(QColor(0, 0, 255));
    check->setFont(Fonts::system(18));
    check->setBackgroundColor(Qt::transparent);
    addSubview(check);
    mStartButton = new Button(QRectF(5, 400 + extra, 310, 50));
    mStartButton->setBackgroundImage("transfer_list_btn");
    mStartButton->addTarget([this](Button&) { sendbtnPress(); });
    addSubview(mStartButton);
    auto* start = new Label(QRectF(5, 400 + extra, 310, 50), QString::fromUtf8("开始发送"));
    start->setTextColor(Qt::white);
    start->setFont(Fonts::system(20));
    start->setTextAlignment(TextAlignment::Center);
    start->setBackgroundColor(Qt::transparent);
    addSubview(start);
}

void DeviceGuideController::backbtnPress() {
    if (mDelegate) {
        mDelegate->DeviceGuideControllerSuperViewExit();
    }
}

void DeviceGuideController::checkboxClick() {
    // Flipped first, because the value stored next is read from the new state.
    mCheckBox->setSelected(!mCheckBox->isSelected());
    BPSystem::writeValue(mCheckBox->isSelected() ? "notEntry" : "entry", kShowAgainKey);
}

void DeviceGuideController::sendbtnPress() {
    removeFromSuperview();
    // This runs inside the action of a button that belongs to the view, so the deletion waits for
    // a later turn of the main loop.
    kit::performAfter(
        std::chrono::milliseconds(0), [this] { delete this; }, this);
}
