#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "peer/task/TpFileInfo.h"
#include "peer/task/TpToken.h"
#include "services/GetVideoThumbnailOperation.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

// The row model of the conversation: one file of a task and its check state.
struct TranserFile {
    std::shared_ptr<TpFileInfo> file;
    bool isSelected = false;
};

// The small progress bar of a waiting or running file: a background with a
// left cap, a middle piece that grows and a right cap at the full mark.
class TranserProgressView : public kit::View {
public:
    explicit TranserProgressView(const QRectF& frame);
    void setProgress(float progress);
    float progress() const { return mProgress; }

    kit::ImageView* leftProgressView;
    kit::ImageView* midProgressView;
    kit::ImageView* rightProgressView;

private:
    float mProgress = 0;
};

class TransferInteractionCell;

class TransferInteractionCellDelegate {
public:
    virtual ~TransferInteractionCellDelegate() = default;
    // Asked before the check changes; false keeps it.
    virtual bool transferInteractionCellWillChangeSelectionStatus(TransferInteractionCell& cell,
                                                                  bool selected) {
        (void)cell;
        (void)selected;
        return true;
    }
};

// The screen that sends a failed file again.
class TransferRetryTarget {
public:
    virtual ~TransferRetryTarget() = default;
    virtual void sendRetryFileWithPaths(const std::vector<std::string>& paths,
                                        TransferInteractionCell* cell) = 0;
};

// Where a row stands inside its task, so that the rows of one task make one
// bubble.
enum TransferRowPosition { kRowFirst = 0, kRowMiddle = 1, kRowLast = 2, kRowSingle = 3 };

// One row of a conversation: a chat bubble for one file of a task.
class TransferInteractionCell : public kit::TableViewCell,
                                public GetVideoThumbnailOperationDelegate {
public:
    static constexpr double kRowHeight = 58;
    // Where the file-type icons draw their tile inside the icon view
    // (58 x 47): a thumbnail is drawn in the same box.
    static constexpr QRectF kIconBox{13, 3, 32, 41};
    // A thumbnail as the icon view shows it: cropped into the icons' box
    // with their rounded corners, a video's with the play mark on it.
    static QImage thumbnailTile(const QImage& thumbnail, bool video);
    static constexpr double kEditShift = 60;
    // The name and status labels, and the line below them that says why a
    // file failed when that is known: below the retry button, out to the
    // bubble's right side, so that the start of a long reason (the peer id
    // of the device that answered) is read whole.
    static constexpr QRectF kNameFrame{80, 0, 150, 32};
    static constexpr QRectF kStatusFrame{80, 32, 160, 26};
    static constexpr QRectF kReasonFrame{80, 38.5, 206, 13.5};

    static constexpr const char* kReuseIdentifier = "task_info_identifier";

    TransferInteractionCell();
    ~TransferInteractionCell() override;

    void refresh(bool sent, int position);
    void bubbleView(int direction, int position);
    void enterEditingWithAnimation(bool animated);
    void exitEditingWithAnimation(bool animated);
    void setIsSelected(bool selected);
    bool getIsSelected() const;
    void makeUserHoverStatus();
    void addRetryBtn();
    void removeRetryBtn();
    void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) override;

    std::shared_ptr<TranserFile> mFile;
    std::shared_ptr<TpToken> token;
    // (section, row); the conversation leaves it unset.
    std::pair<int, int> indexPath{0, 0};
    TransferInteractionCellDelegate* delegate = nullptr;
    TransferRetryTarget* interactionView = nullptr;
    bool isInEdit = false;

    // The status texts and colours of a file, as the row shows them.
    static const QColor kFailedColor;
    static const QColor kNormalColor;

    // The moving layer of the row (the check button stays on the row).
    kit::View* contentView;
    kit::ImageView* leftbubble;
    kit::ImageView* rightbubble;
    kit::ImageView* topbubble;
    kit::ImageView* bootombubble;
    kit::View* fill;
    kit::View* backimg;
    kit::ImageView* iconImageView;
    kit::Label* mNameLabel;
    kit::Label* mStatusLabe;
    TranserProgressView* progressView;
    kit::Button* retryBtn = nullptr;
    kit::Button* selectBtn;
    // Made for the first failure with a reason.
    kit::Label* mReasonLabel = nullptr;
    // How many video thumbnails the row has asked for.
    int videoThumbnailRequests() const { return mVideoRequests; }
    // The queue every row's video thumbnails are made on, one at a time.
    static VideoThumbnailQueue& videoThumbnailQueue();

private:
    void showIcon(const TpFileInfo& file);
    void showFailureReason(const QString& reason);
    // A received file no longer at its path (TpTaskManager::receivedFileGone)
    // says so; its kind's icon stands for it, never the thumbnail of what
    // its path holds now.
    void showFileGone();
    void retryAction();
    void selectAction();

    // The video whose thumbnail the row last asked for: a refresh that
    // still finds no thumbnail does not ask again.
    std::string mVideoAsked;
    int mVideoRequests = 0;
    // Whether the file was found gone at the last refresh.
    bool mFileGone = false;
};
