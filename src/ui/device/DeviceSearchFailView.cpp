/*
 * Builds the panel shown when no device was found and carries out its buttons. Retry and cancel go
 * straight to finish, which tells the delegate, takes the panel out of its parent and deletes it
 * later. The Bluetooth button asks for confirmation in an alert first when the discovery type is a
 * different one, and the alert's answer then ends in finish. The panel deletes itself, so it must
 * be made with new.
 */
#include "ui/device/DeviceSearchFailView.h"

#include "peer/TpRerave.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"

using namespace kit;

DeviceSearchFailView::DeviceSearchFailView(std::shared_ptr<TpRerave> rerave)
    : View(QRectF(30, 70, 260, 340)), mRerave(std::move(rerave)) {
    makeUI();
}

DeviceSearchFailView::~DeviceSearchFailView() {
    // Drops the deletion finish may have queued, in case the owner deletes the panel first. The
    // alert is shared and may live on, so its pointer back is cleared too.
    kit::cancelDelayed(this);
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
}

void DeviceSearchFailView::makeUI() {
    setFrame(QRectF(30, 70, 260, 340));
    setBackgroundColor(Qt::transparent);
    addSubview(new ImageView(bounds(), "search_fail_bg"));
    addSubview(new ImageView(QRectF(60, 40, 140, 64), "search_title"));
    auto* text = new Label(QRectF(50, 104, 160, 30), QString::fromUtf8("找不到可连接设备"));
    text->setTextColor(Qt::white);
    text->setFont(Fonts::system(20));
    text->setTextAlignment(TextAlignment::Center);
    text->setBackgroundColor(Qt::transparent);
    text->setAdjustsFontSizeToFitWidth(true, 12);
    addSubview(text);
    auto button = [this](double y, const char* title, const char* normal, const char* pressed) {
        auto* b = new Button(QRectF(40, y, 180, 50));
        b->setTitle(QString::fromUtf8(title));
        b->setTitleFont(Fonts::system(20));
        b->setTitleColor(Qt::black);
        b->setTitleColor(Qt::white, ControlState::Highlighted);
        b->setBackgroundImage(normal);
        // The Bluetooth button passes null here and so gets no picture of its own for the pressed
        // state.
        if (pressed) {
            b->setBackgroundImage(pressed, ControlState::Highlighted);
        }
        addSubview(b);
        return b;
    };
    mBluetoothButton = button(145, "开启蓝牙传输", "search_bluetooch", nullptr);
    mBluetoothButton->addTarget([this](Button&) { bluetoochbtnPress(); });
    mTryAgainButton = button(200, "重试", "search_tryagain", "search_tryagain_press");
    mTryAgainButton->addTarget([this](Button&) { tryagainbtnPress(); });
    mCancelButton = button(255, "取消", "search_cancel", "search_cancel_press");
    mCancelButton->addTarget([this](Button&) { cancelbtnPress(); });
}

void DeviceSearchFailView::finish() {
    // The delegate is called while the panel is still in its parent, and it must not delete the
    // panel, since the lines below still use it.
    if (mDelegate) {
        mDelegate->DeviceeSearchFailViewRunTimer();
    }
    removeFromSuperview();
    kit::performAfter(
        std::chrono::milliseconds(0), [this] { delete this; }, this);
}

void DeviceSearchFailView::tryagainbtnPress() {
    finish();
}

void DeviceSearchFailView::cancelbtnPress() {
    finish();
}

void DeviceSearchFailView::bluetoochbtnPress() {
    auto rerave = mRerave ? mRerave : TpRerave::defaultRerave();
    if (rerave->getDiscoverDeviceType() == kDiscoverType) {
        rerave->setDiscoverDeviceType(kDiscoverType);
        return;
    }
    // An alert left from an earlier press must no longer answer to this panel, or its late click
    // would finish it.
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
    mAlert = std::make_shared<KSAlertView>(
        QString::fromUtf8("提示"), QString::fromUtf8("请当前用户确认在系统设置已经打开蓝牙设备"),
        this, QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    mAlert->setTag(kConfirmTag);
    mAlert->show();
}

void DeviceSearchFailView::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    if (alert.tag() == kConfirmTag && index == KSAlertView::kConfirmIndex) {
        auto rerave = mRerave ? mRerave : TpRerave::defaultRerave();
        // Asked again because the type may have changed while the alert was open. Cancelling skips
        // the switch but still reaches finish below.
        if (rerave->getDiscoverDeviceType() != kDiscoverType) {
            rerave->setDiscoverDeviceType(kDiscoverType);
        }
    }
    finish();
}
