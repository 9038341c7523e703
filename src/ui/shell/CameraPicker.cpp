/*
 * Shows a black camera screen with a cancel and a shutter button, and asks the shared platform
 * camera for a shot at each press. The result leaves through onFinishPicking or onCancel, and
 * neither closes the picker here: whoever set the callbacks does that.
 */
#include "ui/shell/CameraPicker.h"

#include "platform/Log.h"
#include "ui/kit/Fonts.h"

bool CameraPickerController::isCameraAvailable() {
    return platform::Camera::shared()->isAvailable();
}

std::vector<platform::MediaKind> CameraPickerController::availableMediaTypes() {
    return platform::Camera::shared()->mediaTypes();
}

bool CameraPickerController::isFrontCameraAvailable() {
    return platform::Camera::shared()->hasFrontCamera();
}

void CameraPickerController::loadView() {
    kit::Window* w = window();
    // Without a window yet, a 320 x 568 screen is assumed.
    QSizeF size = w ? w->size() : QSizeF(320, 568);
    auto* root = new kit::View(QRectF(QPointF(0, 0), size));
    root->setBackgroundColor(Qt::black);
    auto* bar = new kit::View(QRectF(0, size.height() - 96, size.width(), 96));
    bar->setBackgroundColor(QColor(30, 30, 30));
    root->addSubview(bar);
    mCancel = new kit::Button(QRectF(10, 30, 60, 36));
    mCancel->setTitle(QString::fromUtf8("取消"));
    mCancel->setTitleColor(Qt::white);
    mCancel->setTitleFont(kit::Fonts::system(17));
    mCancel->addTarget([this](kit::Button&) {
        if (onCancel) {
            onCancel(*this);
        }
    });
    bar->addSubview(mCancel);
    // Centred in the bar both ways: at a width of 320, x runs from 127 to 193, and 15 points stay
    // free above and below in the 96-point bar.
    mShutter = new kit::Button(QRectF(size.width() / 2 - 33, 15, 66, 66));
    mShutter->setTitle(QString::fromUtf8("拍照"));
    mShutter->setTitleColor(Qt::black);
    mShutter->setBackgroundColor(Qt::white);
    mShutter->addTarget([this](kit::Button&) { takePicture(); });
    bar->addSubview(mShutter);
    setView(root);
}

// Reads mediaTypes at each press, so a change applies from the next shot. Either callback may be
// unset, and the result is then dropped.
void CameraPickerController::takePicture() {
    auto shot = platform::Camera::shared()->takeShot(mediaTypes);
    if (!shot) {
        // Nothing the camera can give in the kinds asked for: as a cancel.
        platform::logf("camera: no shot of the kinds asked for");
        if (onCancel) {
            onCancel(*this);
        }
        return;
    }
    if (onFinishPicking) {
        onFinishPicking(*this, *shot);
    }
}
