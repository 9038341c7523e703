#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/relay/BpSupRecords.h"
#include "platform/NotificationCenter.h"
#include "services/GetVideoThumbnailOperation.h"
#include "ui/album/ResourceShowBaseController.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/SendLetterAnimationsViewController.h"

class TpDevice;
class TpRerave;

// The album picker that hands photos of the library and the engine's
// videos to one device: chosen photos are copied into the photo cache under
// a counting cover, the letter flies, and the conversation screen with the
// device sends the local paths.
class SelectPhotoToSendController : public ResourceShowBaseController,
                                    public GetVideoThumbnailOperationDelegate,
                                    public SendLetterAnimationsDelegate {
public:
    static constexpr int kSelectAllTag = 1001;
    static constexpr int kUnselectAllTag = 1000;
    static constexpr double kBottomBarHeight = 47;

    // The engine defaults to the process's own.
    explicit SelectPhotoToSendController(std::shared_ptr<TpRerave> rerave = nullptr);
    ~SelectPhotoToSendController() override;

    void setCurdev(std::shared_ptr<TpDevice> device) { curdev = std::move(device); }
    void setBpeer(std::shared_ptr<BpSupLiveUserPeer> peer) { Bpeer = std::move(peer); }
    void setNPageType(int type) { nPageType = type; }
    // The conversation the picker was opened for (not owned): with page
    // type 0 the chosen files go back to it while it stands below the
    // picker, instead of to the send-to-device list.
    void setInteractionView(ConversationScreen* conversation) { interactionView = conversation; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void configTitleLayer() override;
    virtual void configureBottomView();

    void arrayOfAllFile(const ImageGroupList& groups) override;
    virtual void getArrayOfAllFile(const ImageGroupList& groups);
    void currentFileIndex(int, int) override {}

    double heightForHeader(kit::TableView&, int) override { return 0; }
    kit::View* viewForHeader(kit::TableView&, int) override { return nullptr; }
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;

    QImage getVideoThumbWithLocalPath(const std::string& path, unsigned index);
    static std::string getDefaultImageWithLocalPath(const std::string& path);
    void getVideoThumbnailOperationCompleted(int, const std::string&) override {}

    void imageSelected() { updateButtonState(); }
    void updateButtonState();
    void selectButtonClick();
    void setAllImageSelected(bool selected);
    void sentSelectedFile() { sendBtnTap(); }
    void sendBtnTap();
    void showCoverView() override;
    void onWriteFileFinish() override;
    void send();
    void sendAnimationsDidStop() override;
    void foldAnimationsDidStop() override {}
    virtual void sendType1();
    virtual void sendType2();
    void takePhoto();
    void imagePickerControllerDidFinishPickingMedia(CameraPickerController& picker,
                                                    const platform::CameraShot& shot);
    void imagePickerControllerDidCancel(CameraPickerController& picker);
    virtual void sendFileWithLocalPath(const std::vector<std::string>& paths);
    virtual void backBtnTap();

    // The type text the letter shows for the target.
    std::string deviceTypeText() const;
    int chosenCount() const;

    int nPageType = 0;
    std::shared_ptr<TpDevice> curdev;
    std::shared_ptr<BpSupLiveUserPeer> Bpeer;
    ConversationScreen* interactionView = nullptr;
    std::vector<std::string> localPathArray;
    std::shared_ptr<SendLetterAnimationsViewController> mletter;
    int mAnimationRuning = 0;
    std::shared_ptr<ImageGroupItem> _imageGroupItem;
    std::unique_ptr<VideoThumbnailQueue> _operationQueue;
    kit::Button* _listBtn = nullptr;
    kit::Button* _selectBtn = nullptr;
    kit::Button* _sentBtn = nullptr;
    kit::View* _bottomView = nullptr;

protected:
    // Registers with the album reader that fills the grid.
    virtual void registerWithReader();
    AlbumBackupCoverView* makeCoverView() override;
    // Leaves the album readers' lists (every way out of the screen).
    virtual void leaveReaders();
    void observeTiles();
    // Pops back to the conversation in interactionView and sends the paths
    // there; false when there is none or it is no longer on the stack.
    bool handToInteractionView(const std::vector<std::string>& paths);
    void showAlert(const QString& message, const QString& button);
    std::shared_ptr<TpRerave> rerave() const;
    // The engine's videos with something in them, as entries.
    std::vector<std::shared_ptr<FileItem>> engineVideos() const;

    std::shared_ptr<TpRerave> mRerave;
    std::vector<platform::NotificationCenter::Id> mObservers;
    std::vector<std::shared_ptr<KSAlertView>> mAlerts;
};
