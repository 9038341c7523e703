/*
 * Builds a tip that drops down over the current screen and remembers, per user id, whether to show
 * it again. judgeWhetherToShowDlg() reads the stored flag and calls showDlg(), which attaches the
 * view to the top page and animates it. The check box changes nothing but its own state; the
 * choice is stored when the close button runs cancel(), which then removes and deletes the view.
 */
#include "ui/drive/UploadHintView.h"

#include "platform/UserDefaults.h"
#include "services/BPSystem.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Gesture.h"

UploadHintView::UploadHintView() : UploadHintView(QRectF(0, 0, 320, 460)) {
    loadHintView();
}

// Sets the frame alone; the subviews come from loadHintView(), which the default constructor
// calls.
UploadHintView::UploadHintView(const QRectF& frame) : kit::View(frame) {}

std::string UploadHintView::hintKey(const std::string& userId) {
    // User "42" gives "k_42_upload_should_hint"; without a user id the callers pass an empty
    // string, giving "k__upload_should_hint".
    return "k_" + userId + "_upload_should_hint";
}

void UploadHintView::loadHintView() {
    setUserInteractionEnabled(true);
    setSwallowsTouches(true);
    auto* backdrop = new kit::View(QRectF(0, 0, 320, 460));
    backdrop->setBackgroundColor(QColor(128, 128, 128, 128));
    addSubview(backdrop);
    mHintImgView = new kit::ImageView(QRectF(0, 0, 320, kTipHeight), "backup_tip.png");
    mHintImgView->setBackgroundColor(Qt::transparent);
    mHintImgView->setUserInteractionEnabled(true);
    // The image grows from zero height in showDlg(); clipping keeps the button, box and label
    // inside it from showing before it has opened.
    mHintImgView->setClipsToBounds(true);
    addSubview(mHintImgView);
    mBtnNoHint = new kit::Button(QRectF(7.5, 181.5, 22, 22));
    mBtnNoHint->setImage("backup_choose_bg.png");
    mBtnNoHint->setImage("backup_choose.png", kit::ControlState::Selected);
    mBtnNoHint->setSelected(false);
    mBtnNoHint->addTarget([this](kit::Button&) { onNeverHintAgain(); });
    mHintImgView->addSubview(mBtnNoHint);
    auto* label = new kit::Label(QRectF(30, 181.5, 100, 22), QString::fromUtf8("不再提示"));
    label->setTextColor(Qt::white);
    label->setBackgroundColor(Qt::transparent);
    mHintImgView->addSubview(label);
    auto* close = new kit::Button(QRectF(284.5, 174, 37, 35.5));
    close->setImage("backup_hide_normal.png");
    close->setImage("backup_hide.png", kit::ControlState::Highlighted);
    close->addTarget([this](kit::Button&) { cancel(); });
    mHintImgView->addSubview(close);
}

void UploadHintView::judgeWhetherToShowDlg() {
    auto& defaults = platform::UserDefaults::standard();
    const auto key = hintKey(BPSystem::getUserId().value_or(""));
    auto stored = defaults.objectForKey(key);
    // No stored value means this user has not been asked yet: true is stored and the tip is shown.
    // A stored value that is not a boolean shows nothing.
    if (stored.is_null()) {
        defaults.setObject(key, true);
        stored = true;
    }
    if (stored.is_boolean() && stored.get<bool>()) {
        showDlg();
    }
}

void UploadHintView::showDlg() {
    auto* window = kit::Window::main();
    auto* nav =
        window ? dynamic_cast<kit::NavigationController*>(window->rootViewController()) : nullptr;
    kit::View* host = nullptr;
    if (nav && nav->topViewController()) {
        host = nav->topViewController()->view();
    } else if (window) {
        host = window->rootView();
    }
    if (!host) {
        return;
    }
    host->addSubview(this);
    host->bringSubviewToFront(this);
    // Starts above the host's top edge with no height, then slides down and opens to kTipHeight
    // after the delay.
    mHintImgView->setFrame(QRectF(0, -kTipHeight, 320, 0));
    kit::View::animate(
        kGrowDuration, [this] { mHintImgView->setFrame(QRectF(0, 0, 320, kTipHeight)); }, {},
        kGrowDelay);
}

void UploadHintView::disappearDlg() {
    removeFromSuperview();
    // The close button that leads here is a child of this view and is still running its handler,
    // so deletion waits for the event loop.
    deleteLater();
}

void UploadHintView::cancel() {
    // The key means "should hint", so the box is stored inverted: ticked stores false, unticked
    // stores true.
    platform::UserDefaults::standard().setObject(hintKey(BPSystem::getUserId().value_or("")),
                                                 !mBtnNoHint->isSelected());
    disappearDlg();
}

void UploadHintView::onNeverHintAgain() {
    mBtnNoHint->setSelected(!mBtnNoHint->isSelected());
}
