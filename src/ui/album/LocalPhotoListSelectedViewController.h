#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "ui/album/ResourceShowBaseController.h"
#include "ui/shell/AvatarEditing.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/KSAlertView.h"

class TpRerave;

// The avatar chooser of the business card: one tap on a photo of the album
// (or a photo taken with the camera) opens the avatar editor on it; the
// photo is taken from the photo cache when it was copied before, else copied
// there on a thread of its own.
class LocalPhotoListSelectedViewController : public ResourceShowBaseController,
                                             public KsMoveAndMergePicViewControllerDelegate {
public:
    // The camera's shot, in the engine's avatar scratch folder.
    static constexpr const char* kCameraShotName = "selectedImageName_0_0.jpg";

    explicit LocalPhotoListSelectedViewController(std::shared_ptr<TpRerave> rerave = nullptr);
    ~LocalPhotoListSelectedViewController() override;

    void setImgview(kit::ImageView* view) { imgview = view; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void configTitleLayer() override;

    void arrayOfAllFile(const ImageGroupList& groups) override;
    void currentFileIndex(int index, int total) override;
    void onImageCellTap(const platform::Notification& note);
    void getImage();
    void openEditor();
    void OnBackClicked();
    void OnTakePicClicked();
    void imagePickerControllerDidFinishPickingMedia(CameraPickerController& picker,
                                                    const platform::CameraShot& shot);
    void OnKsMoveAndMergePicViewControllerPopBack() override;
    void showLoading();
    void hideLoading();

    // Shared by every chooser: a pick is under way; the chooser was left.
    static bool hadPushed;
    static bool hasPoped;

    std::string imageLocalPath;
    kit::Label* mProgressLabel = nullptr;
    QPointer<kit::ImageView> imgview;
    std::shared_ptr<EdeitFileItem> mFileInfo;
    kit::View* mWaittingView = nullptr;
    kit::Button* mBackButton = nullptr;
    kit::Button* mCameraButton = nullptr;

private:
    // The library's picture written into the photo cache, on a thread of
    // its own; the editor opens on the main thread afterwards.
    void copyFromLibrary(const std::shared_ptr<FileItem>& item);
    void showAlert(const QString& message, const QString& button);
    std::shared_ptr<TpRerave> mRerave;
    std::vector<platform::NotificationCenter::Id> mObservers;
    std::vector<std::shared_ptr<KSAlertView>> mAlerts;
};
