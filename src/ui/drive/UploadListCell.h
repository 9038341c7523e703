#pragma once

#include <memory>

#include <QString>

#include "services/UploadInfo.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/DrawingHelpers.h"

class UploadListCell;

class UploadListSelectDelegate {
public:
    virtual ~UploadListSelectDelegate() = default;
    virtual void didSelectCell(UploadListCell& cell) = 0;
};

// One record of the upload queue: thumbnail, file name, the sizes done and
// total, and on the right its state in words or a progress bar with the
// time left. The row hears its record's progress as its list observer; in
// edit mode it shows a selection mark instead of the state.
class UploadListCell : public kit::TableViewCell, public UPloadProgressForUploadListDelegate {
public:
    static constexpr const char* kReuseIdentifier = "UploadListCell_Identifier";
    static constexpr double kHeight = 66;
    static constexpr double kEditX = 46;
    static constexpr double kModeDuration = 0.2;

    UploadListCell(const std::string& reuseIdentifier, UploadListSelectDelegate* delegate);
    ~UploadListCell() override;

    void makeUIWithUploadInfo(const std::shared_ptr<UploadInfo>& info, bool editMode, bool selected,
                              bool animated);
    void uploadProgressWithProgress(float percent, int speed, std::uint64_t fileSize,
                                    int status) override;
    // Shows the record's thumbnail, or its type icon while one is made.
    void updateThumbnail();
    void reloadThumbnail();
    std::string getDefaultImageName() const;
    void clickTap();
    // Becomes the record's list observer (and leaves the one shown before).
    void showRecord(const std::shared_ptr<UploadInfo>& info);

    // The time label's text for a running upload: minutes and seconds of
    // the time left, whole hours dropped; 00:10 below 1 byte a second.
    static QString timeLeftText(float percent, int speed, std::uint64_t fileSize);
    // "done/total" as the size label shows it.
    static QString sizeText(float percent, std::uint64_t fileSize, int status);
    // The words of a failed upload by its code.
    static QString failureText(int code);
    bool isEditMode() const;

    kit::View* mStatusView = nullptr;
    kit::View* mNameView = nullptr;
    kit::Label* mFileNameLabel = nullptr;
    kit::Label* mSizeLabel = nullptr;
    kit::ImageView* mFileImage = nullptr;
    kit::Label* mTimeLabel = nullptr;
    kit::Label* mWaitView = nullptr;
    kit::Button* mSelectBtn = nullptr;
    int indexNum = -1;
    std::shared_ptr<UploadInfo> mUploadInfo;
    kit::ProgressView* mProgressView = nullptr;
    UploadListSelectDelegate* selectDelegate = nullptr;
    DottedLine* mLineView = nullptr;
    kit::ImageView* mShadowView = nullptr;
    bool isSelected = false;
    kit::View* mSelectBackgroundView = nullptr;

private:
    void loadCellView();
    // Shows the thumbnail file when it loads; false when there is none.
    bool showThumbnailFile();
};
