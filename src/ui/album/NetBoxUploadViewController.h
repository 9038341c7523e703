#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "ui/album/ResourceShowBaseController.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/KSAlertView.h"

// The cloud drive's upload page: photos of the album, chosen in the grid or
// taken with the camera tile, are copied into the photo cache and queued
// for upload into the folder the drive browser shows.
class NetBoxUploadViewController : public ResourceShowBaseController {
public:
    static constexpr double kUploadBarHeight = 50;
    static constexpr double kPushTransition = 0.4;

    NetBoxUploadViewController() = default;
    // The page for uploads into that cloud folder.
    explicit NetBoxUploadViewController(std::string folderPath);
    ~NetBoxUploadViewController() override;

    void setMFolderPath(const std::string& path) { mFolderPath = path; }
    const std::string& folderPath() const { return mFolderPath; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    void configTitleLayer() override;
    void configProgressView();

    // The album reader's answers.
    void arrayOfAllFile(const ImageGroupList& groups) override;
    void currentFileIndex(int index, int total) override;
    // The copy cover's answer: the photos are in the cache.
    void onWriteFileFinish() override;

    void exit();
    void uploadBtnTap();
    void upload();
    void takePhoto();
    void onImageCellTap(const platform::Notification& note);
    void imagePickerControllerDidFinishPickingMedia(CameraPickerController& picker,
                                                    const platform::CameraShot& shot);
    void imagePickerControllerDidCancel(CameraPickerController& picker);

    // The chosen entries, in section and grid order.
    int chosenCount() const;

    kit::Label* mProgressLabel = nullptr;
    std::string mFolderPath;
    std::vector<std::shared_ptr<EdeitFileItem>> mUploadArray;
    kit::Button* mUploadBtn = nullptr;

private:
    void observeTiles();
    void stopObserving();
    void showStatus(const QString& text);

    std::vector<platform::NotificationCenter::Id> mObservers;
    std::shared_ptr<KSAlertView> mAlert;
};
