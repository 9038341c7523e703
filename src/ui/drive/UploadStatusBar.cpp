/*
 * Shows a strip in place of the system status bar, holding either the total upload progress or a
 * hint about waiting for WiFi. Callers set the kind with setIsUploadType() and then use appear()
 * and disappear(). Two flags decide what is on screen: _uploadingShow records that the strip is
 * wanted, and _takeingPhoto keeps it off while the camera is up. The camera's start and end arrive
 * as notifications, and the end restores the strip if it is still wanted.
 */
#include "ui/drive/UploadStatusBar.h"

#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/ShellNotifications.h"

namespace {

const QString kUploadStatusBarZero = QString::fromUtf8("正在上传0% ");

}  // namespace

UploadStatusBar::UploadStatusBar() : kit::View(QRectF(0, 0, 320, kHeight)) {
    initializeUI();
}

UploadStatusBar::~UploadStatusBar() {
    // The delayed hide and both observers capture this object, so they are dropped before it goes.
    kit::cancelDelayed(this);
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
}

void UploadStatusBar::initializeUI() {
    setBackgroundColor(QColor(59, 143, 207));
    const QColor text(206, 233, 245);
    _hintLabel = new kit::Label(QRectF(0, 0, 200, kHeight));
    _hintLabel->setBackgroundColor(Qt::transparent);
    _hintLabel->setFont(kit::Fonts::system(13));
    _hintLabel->setTextColor(text);
    _hintLabel->setTextAlignment(kit::TextAlignment::Left);
    addSubview(_hintLabel);
    _progressLabel = new kit::Label(QRectF(200, 0, 120, kHeight), kUploadStatusBarZero);
    _progressLabel->setBackgroundColor(Qt::transparent);
    _progressLabel->setFont(kit::Fonts::system(13));
    _progressLabel->setTextColor(text);
    _progressLabel->setTextAlignment(kit::TextAlignment::Right);
    addSubview(_progressLabel);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(
        kTakePhotoWillPresentNotification, nullptr, [this](const auto&) { beginTakePhoto(); },
        this);
    center.addObserver(
        kTakePhotoDidEndNotification, nullptr, [this](const auto&) { endTakePhoto(); }, this);
}

void UploadStatusBar::setIsUploadType(bool upload) {
    _progressLabel->setHidden(!upload);
    _hintLabel->setText(upload ? QString::fromUtf8(" 传输中请勿退出")
                               : QString::fromUtf8("非WiFi网络，切换到WiFi后上传"));
    // Read by showInWindow(), so the kind must be set before appear() for the hint to get its
    // timed hide.
    _isUploadType = upload;
}

void UploadStatusBar::setStatusBarHidden(bool hidden) {
    if (mSystemStatusBar) {
        mSystemStatusBar->setHidden(hidden);
    }
}

void UploadStatusBar::showInWindow() {
    setStatusBarHidden(true);
    if (auto* window = kit::Window::main()) {
        window->addSubview(this);
    }
    // The WiFi hint goes away by itself after the set time; upload progress stays until
    // disappear() is called.
    if (!_isUploadType) {
        kit::performAfter(
            std::chrono::milliseconds(platform::settings()->upload.statusBarHintMs),
            [this] { disappear(); }, this);
    }
}

void UploadStatusBar::removeFromWindow() {
    // A view added directly to the window may have a scene but no parent view, so both are
    // checked. The text goes back to 0% for the next showing.
    if (superview() != nullptr || scene() != nullptr) {
        _progressLabel->setText(kUploadStatusBarZero);
        removeFromSuperview();
    }
    setStatusBarHidden(false);
}

void UploadStatusBar::appear() {
    if (_uploadingShow) {
        return;
    }
    // While the camera is up the wish is just recorded; endTakePhoto() acts on it.
    if (!_takeingPhoto) {
        showInWindow();
    }
    _uploadingShow = true;
}

void UploadStatusBar::disappear() {
    if (!_takeingPhoto) {
        removeFromWindow();
    }
    _uploadingShow = false;
}

void UploadStatusBar::beginTakePhoto() {
    setStatusBarHidden(false);
    // Takes the view off directly and not through removeFromWindow(), which would reset the
    // percentage. _uploadingShow stays as it is, so the strip can return.
    if (superview() != nullptr || scene() != nullptr) {
        removeFromSuperview();
    }
    _takeingPhoto = true;
}

void UploadStatusBar::endTakePhoto() {
    if (_uploadingShow) {
        showInWindow();
    } else {
        // Covers a disappear() that came during the camera and could only clear the flag.
        removeFromWindow();
    }
    _takeingPhoto = false;
}

void UploadStatusBar::uploadProgressWithTotalProgress(float percent) {
    // Rounded to a whole number: 41.7 reads 42%, and 99.6 already reads 100%.
    _progressLabel->setText(QString::asprintf("正在上传%0.0f%% ", static_cast<double>(percent)));
}
