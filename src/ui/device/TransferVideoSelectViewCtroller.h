#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "services/GetVideoThumbnailOperation.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/TwoLayerViewController.h"

class TpRerave;

// A row of the video picker: the video's thumbnail and its name.
class TransferVideoSelectViewTableViewCell : public kit::TableViewCell {
public:
    static constexpr const char* kIdentifier = "KVideoSelectedListCellIdentifier";
    TransferVideoSelectViewTableViewCell();
    // The thumbnail in the frame its shape asks for, or the video icon.
    void showThumbnail(const QImage& thumbnail);
    kit::Label* mVideoNameLabel = nullptr;
    kit::ImageView* mVideoThumbnailView = nullptr;
};

// The videos the engine keeps, or one recorded with the camera, handed on
// for sending: to the conversation it was opened from, else to the
// send-to-device list. Nothing in the application opens it.
class TransferVideoSelectViewCtroller : public TwoLayerViewController,
                                        public kit::TableViewDataSource,
                                        public kit::TableViewDelegate,
                                        public GetVideoThumbnailOperationDelegate {
public:
    static constexpr double kRowHeight = 56;
    static constexpr double kHeaderHeight = 40;

    explicit TransferVideoSelectViewCtroller(std::shared_ptr<TpRerave> rerave = nullptr);
    ~TransferVideoSelectViewCtroller() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void updateVideoList();
    void OnTakePicClicked();
    void imagePickerControllerDidFinishPickingMedia(CameraPickerController& picker,
                                                    const platform::CameraShot& shot);
    void imagePickerControllerDidCancel(CameraPickerController& picker);
    // Hands one file on (a conversation, else the send-to-device list).
    void sendPath(const std::string& path);
    void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) override;

    int numberOfRows(kit::TableView&, int) override { return static_cast<int>(mVieoList.size()); }
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return kRowHeight; }
    double heightForHeader(kit::TableView&, int) override { return kHeaderHeight; }
    kit::View* viewForHeader(kit::TableView&, int section) override;
    void didSelectRow(kit::TableView&, const kit::IndexPath& path) override;

    ConversationScreen* interactionView = nullptr;
    std::shared_ptr<CameraPickerController> mImgPicker;
    QPointer<kit::TableView> mTableView;
    std::vector<std::string> mVieoList;
    std::unique_ptr<VideoThumbnailQueue> mOperationQueue;
    kit::Label* mEmptyLabel = nullptr;
    kit::Button* mBackButton = nullptr;
    kit::Button* mRecordButton = nullptr;

private:
    QImage thumbnailFor(const std::string& path) const;
    std::shared_ptr<TpRerave> rerave() const;
    std::shared_ptr<TpRerave> mRerave;
    std::vector<std::shared_ptr<KSAlertView>> mAlerts;
};
