#pragma once

#include <functional>

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

class DottedLine;

// A square tile of an album grid: the picture inset 3 points and the marks
// over it (the selected frame and tick, one badge for uploaded or failed,
// the upload bar), each made on first use; a tap calls OnImageViewTaped.
// It holds the rules every album tile follows for a tap and for upload
// progress, on the upload states of FileItem (a cloud entry numbers them
// alike) and the selection 0 or 1.
class PhotoTile : public kit::View {
public:
    static constexpr int kCameraTag = 100;

    PhotoTile(const QRectF& frame, int model);

    void showSelectedImage();
    void hideSelectedImage();
    void showSyncImage();
    void hideSyncImage();
    void showFailedView();
    void hideFailedView();
    void showProgressView();
    void hideProgressView();
    void setProgress(double progress);
    virtual void OnImageViewTaped() = 0;

    bool isSelectedShown() const;

    kit::ImageView* mImageView = nullptr;
    kit::ImageView* mIndicateImageView = nullptr;
    kit::ImageView* mSelestedImageView = nullptr;
    kit::ImageView* mSelestedIconImageView = nullptr;
    kit::ProgressView* mProgressView = nullptr;
    int mModel = 0;

protected:
    // A tap that selects: in mode 0 an entry waiting, uploading or uploaded
    // keeps its selection (a waiting one shows its marks again); otherwise
    // the selection turns over and postSelection tells the screens.
    void tapSelection(int status, int& fileStatus);
    // The entry's upload state moved (mode 0 only); progress in percent.
    void followUpload(int status, int& fileStatus, float progress, int uploadStatus);
    virtual void postSelection(bool selected) = 0;

private:
    void makeSelectedViews();
    void makeIndicator();
    void showBadge(const char* image);
};

// One row of four tiles, 77 points high, on a white strip with dashed lines
// between and under the tiles.
class PhotoTileRow : public kit::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "KimageTableCellIdentifier";
    static constexpr double kRowHeight = 77;
    static constexpr double kTileSide = 76;
    static constexpr double kTileX[4] = {6.5, 83.5, 160.5, 237.5};

    PhotoTileRow();

    DottedLine* mDottedLine = nullptr;

protected:
    // Builds the row with the tile that makeTile gives for each place.
    void layOut(const std::function<PhotoTile*(int place, const QRectF& frame)>& makeTile);
};
