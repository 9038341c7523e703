#pragma once

#include <memory>

#include "platform/Services.h"
#include "ui/kit/Controller.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/KSAlertView.h"

// The camera page of the timeline and the cloud album: it opens the camera
// at once and queues the photo or movie taken for the cloud drive's fixed
// folders ("/手机相册/", "/电影/"), then leaves. Pushed; it pops itself on
// every answer of its camera but the sign-in alert.
class TakePhotoUpload : public kit::ViewController {
public:
    TakePhotoUpload() = default;
    ~TakePhotoUpload() override;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation orientation) override {
        return orientation == kit::InterfaceOrientation::Portrait;
    }
    void didReceiveMemoryWarning() {}

    void disappearDlg();
    // Pushes the page on the main navigation stack.
    void showDlg();
    void didTakePicture();
    void cancelTakePicture() {}

    void imagePickerControllerDidFinishPickingMedia(CameraPickerController& picker,
                                                    const platform::CameraShot& shot);
    void imagePickerControllerDidCancel(CameraPickerController& picker);

    const std::shared_ptr<CameraPickerController>& mImgPicker() const { return _mImgPicker; }
    void setMImgPicker(std::shared_ptr<CameraPickerController> picker) {
        _mImgPicker = std::move(picker);
    }

private:
    // Queues the shot; false when nothing could be queued.
    bool queuePhoto(const platform::CameraShot& shot, const std::string& batchId);
    bool queueMovie(const platform::CameraShot& shot, const std::string& batchId);

    std::shared_ptr<CameraPickerController> _mImgPicker;
    std::shared_ptr<KSAlertView> mAlert;
};
