#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/Services.h"
#include "ui/kit/Controls.h"
#include "ui/shell/WQPlaySound.h"

// The image picker with the camera as its source: a full-window screen with
// a shutter ("拍照") and "取消". Each shutter press takes the camera's next
// shot of an allowed kind and hands it to the delegate; the delegate
// dismisses the picker (dismissImagePickerControllerAnimated).
class CameraPickerController : public ImagePickerController {
public:
    // Whether the device has a camera, and the kinds of shot it takes.
    static bool isCameraAvailable();
    static std::vector<platform::MediaKind> availableMediaTypes();
    static bool isFrontCameraAvailable();

    // What the picker may take (all the camera offers by default).
    std::vector<platform::MediaKind> mediaTypes = {platform::MediaKind::Photo,
                                                   platform::MediaKind::Movie};
    bool frontCamera = false;

    std::function<void(CameraPickerController&, const platform::CameraShot&)> onFinishPicking;
    std::function<void(CameraPickerController&)> onCancel;

    void loadView() override;
    void takePicture();
    kit::Button* shutterButton() const { return mShutter; }
    kit::Button* cancelButton() const { return mCancel; }

private:
    kit::Button* mShutter = nullptr;
    kit::Button* mCancel = nullptr;
};
