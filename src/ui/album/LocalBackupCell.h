#pragma once

#include <memory>

#include "ui/album/AlbumRecords.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

class DottedLine;

// One square tile of an album row: the photo's thumbnail with the
// selection marks and upload-state overlays, and the tap that selects.
class UIImageViewAdditions : public kit::View, public UPloadProgressDelegate {
public:
    static constexpr int kCameraTag = 100;
    // A photo whose picture cannot be decoded shows this instead.
    static constexpr const char* kUndecodableImage = "icon_picture.png";

    UIImageViewAdditions(const QRectF& frame, std::shared_ptr<EdeitFileItem> info, int model);
    ~UIImageViewAdditions() override;

    void setFileInfo(std::shared_ptr<EdeitFileItem> info);
    const std::shared_ptr<EdeitFileItem>& fileInfo() const { return mFileInfo; }
    void getThumail();
    // Shows an image with a bitmap; without one the library is read again.
    void setUimage(const QImage& image);
    void clearImage();
    void showSelectedImage();
    void hideSelectedImage();
    void showSyncImage();
    void hideSyncImage();
    void showFailedView();
    void hideFailedView();
    void showProgressView();
    void hideProgressView();
    void setProgress(double progress);
    void OnImageViewTaped();
    void uploadProgressWithProgress(float progress, int uploadStatus) override;

    bool isSelectedShown() const;
    bool isPlaceholderShown() const { return mPlaceholder; }

    kit::ImageView* mImageView = nullptr;
    kit::ImageView* mIndicateImageView = nullptr;
    kit::ImageView* mSelestedImageView = nullptr;
    kit::ImageView* mSelestedIconImageView = nullptr;
    kit::ProgressView* mProgressView = nullptr;
    int mModel = 0;

private:
    void makeSelectedViews();
    void makeIndicator();
    void post(bool selected);

    std::shared_ptr<EdeitFileItem> mFileInfo;
    // Answers of earlier thumbnail requests are recognised by this count.
    int mRequest = 0;
    // Held while the tile still wants the thumbnail it asked for.
    std::shared_ptr<int> mWanted;
    bool mPlaceholder = false;
};

// One row of four tiles, 77 points high.
class LocalBackupCell : public kit::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "KimageTableCellIdentifier";
    static constexpr double kRowHeight = 77;
    static constexpr double kTileSide = 76;
    static constexpr double kTileX[4] = {6.5, 83.5, 160.5, 237.5};

    LocalBackupCell();
    ~LocalBackupCell() override;

    void setMViewControlerModel(int model) { mViewControlerModel = model; }
    int mViewControlerModel = 0;
    void makeUI();
    void updateCellInfo();
    void cellSetnil();
    // The tile at place 0 to 3.
    UIImageViewAdditions* tile(int place) const { return mTiles[place]; }
    std::shared_ptr<EdeitFileItem>& info(int place) { return mInfos[place]; }
    void setEntry(int place, std::shared_ptr<EdeitFileItem> info);

    UIImageViewAdditions* mTiles[4] = {};
    std::shared_ptr<EdeitFileItem> mInfos[4];
    DottedLine* mDottedLine = nullptr;
};
