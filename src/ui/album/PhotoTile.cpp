/*
 * Draws the marks of an album tile and applies the shared rules for taps and upload progress.
 * Subclasses pass in their entry's state; tapSelection and followUpload change the caller's
 * selection through a reference and show or hide the marks to match. Marks are created when first
 * needed, so the hide methods accept a mark that was never made. PhotoTileRow places four tiles
 * and the dotted lines in a table cell.
 */
#include "ui/album/PhotoTile.h"

#include "ui/album/FileItem.h"
#include "ui/kit/Gesture.h"
#include "ui/shell/DrawingHelpers.h"

// In a 76 point tile the picture is 70 by 70. It takes no touches itself, so a tap on it reaches
// the recognizer of the tile.
PhotoTile::PhotoTile(const QRectF& frame, int model) : kit::View(frame), mModel(model) {
    mImageView = new kit::ImageView(QRectF(3, 3, frame.width() - 6, frame.height() - 6));
    mImageView->setBackgroundColor(Qt::transparent);
    mImageView->setUserInteractionEnabled(false);
    addSubview(mImageView);
    setUserInteractionEnabled(true);
    addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>(
        [this](kit::GestureRecognizer&) { OnImageViewTaped(); }));
}

// Frame and tick are made together, so a non-null frame stands for both; hideSelectedImage relies
// on this when it uses the tick unchecked.
void PhotoTile::makeSelectedViews() {
    if (mSelestedImageView) {
        return;
    }
    mSelestedImageView = new kit::ImageView(QRectF(-0.5, -0.5, 77, 77), "local_image_select.png");
    mSelestedImageView->setUserInteractionEnabled(false);
    // The frame goes in at the back, so the picture covers its middle and the rim shows in the 3
    // point inset.
    insertSubview(mSelestedImageView, 0);
    mSelestedIconImageView = new kit::ImageView(QRectF(49, 49, 25, 25), "local_picture_tick.png");
    mSelestedIconImageView->setUserInteractionEnabled(false);
    addSubview(mSelestedIconImageView);
}

void PhotoTile::makeIndicator() {
    if (!mIndicateImageView) {
        mIndicateImageView = new kit::ImageView(QRectF(49, 49, 24, 24));
        mIndicateImageView->setUserInteractionEnabled(false);
        addSubview(mIndicateImageView);
    }
}

bool PhotoTile::isSelectedShown() const {
    return mSelestedImageView && !mSelestedImageView->isHidden();
}

void PhotoTile::showSelectedImage() {
    makeSelectedViews();
    mSelestedImageView->setHidden(false);
    mSelestedIconImageView->setHidden(false);
    bringSubviewToFront(mSelestedIconImageView);
}

void PhotoTile::hideSelectedImage() {
    if (mSelestedImageView) {
        mSelestedImageView->setHidden(true);
        mSelestedIconImageView->setHidden(true);
    }
}

// One image view serves both badges, so showing one replaces the other, and hideFailedView can
// simply hide through hideSyncImage.
void PhotoTile::showBadge(const char* image) {
    makeIndicator();
    mIndicateImageView->setImageName(image);
    mIndicateImageView->setHidden(false);
    bringSubviewToFront(mIndicateImageView);
}

void PhotoTile::showSyncImage() {
    showBadge("syn_finished.png");
}

void PhotoTile::hideSyncImage() {
    if (mIndicateImageView) {
        mIndicateImageView->setHidden(true);
    }
}

void PhotoTile::showFailedView() {
    showBadge("syn_failed.png");
}

void PhotoTile::hideFailedView() {
    hideSyncImage();
}

// Calling this with a bar already up sets it back to 0.
void PhotoTile::showProgressView() {
    if (!mProgressView) {
        mProgressView =
            new kit::ProgressView(QRectF(8, frame().height() - 18, frame().width() - 16, 10));
        addSubview(mProgressView);
    }
    mProgressView->setProgress(0);
}

// The bar is removed rather than hidden: a null mProgressView means that no upload is shown, and
// setProgress then does nothing.
void PhotoTile::hideProgressView() {
    if (mProgressView) {
        mProgressView->removeFromSuperview();
        mProgressView->deleteLater();
        mProgressView = nullptr;
    }
}

void PhotoTile::setProgress(double progress) {
    if (mProgressView) {
        mProgressView->setProgress(progress);
    }
}

// A fileStatus other than 0 or 1 is left alone. In mode 0 a failed entry can still be selected,
// which allows another try.
void PhotoTile::tapSelection(int status, int& fileStatus) {
    if (mModel == 0 && (status == FileItem::Uploaded || status == FileItem::Uploading ||
                        status == FileItem::Waiting)) {
        if (status == FileItem::Waiting) {
            showSelectedImage();
        }
        return;
    }
    if (fileStatus == 1) {
        // The selection changes before postSelection runs, so code that reads it during the call
        // sees the new value.
        fileStatus = 0;
        postSelection(false);
        hideSelectedImage();
        // The tick and the badge share the same corner, so the failed badge is put back on top
        // once the tick is gone.
        if (mModel == 0 && status == FileItem::Failed) {
            showFailedView();
        }
    } else if (fileStatus == 0) {
        fileStatus = 1;
        postSelection(true);
        // In mode 2 the selection is recorded and announced, but the tile shows no marks.
        if (mModel != 2) {
            showSelectedImage();
        }
    }
}

void PhotoTile::followUpload(int status, int& fileStatus, float progress, int uploadStatus) {
    if (mModel != 0) {
        return;
    }
    // Waiting, uploaded and failed entries are settled here and return, so uploadStatus counts
    // only for the remaining states.
    switch (status) {
        case FileItem::Waiting:
            showSelectedImage();
            return;
        case FileItem::Uploaded:
            hideProgressView();
            showSyncImage();
            return;
        case FileItem::Failed:
            fileStatus = 0;
            hideProgressView();
            showFailedView();
            return;
        default:
            break;
    }
    if (uploadStatus == 5) {
        hideProgressView();
        hideSelectedImage();
        fileStatus = 0;
    } else if (status == FileItem::Uploading) {
        fileStatus = 0;
        hideSelectedImage();
        // The bar is made only when missing, since showProgressView would throw an existing one
        // back to 0 at each report. Progress 45 is then drawn as 0.45.
        if (!mProgressView) {
            showProgressView();
        }
        setProgress(progress / 100.0);
    }
}

PhotoTileRow::PhotoTileRow() : kit::TableViewCell(kReuseIdentifier) {
    setSelectionStyle(kit::SelectionStyle::None);
}

void PhotoTileRow::layOut(
    const std::function<PhotoTile*(int place, const QRectF& frame)>& makeTile) {
    auto* content = contentView();
    // The tiles take their own taps.
    content->setUserInteractionEnabled(true);
    content->setBackgroundColor(Qt::transparent);
    // The strip is added first so that it lies behind the tiles.
    auto* strip = new kit::View(QRectF(6, 0, 308, kRowHeight));
    strip->setBackgroundColor(Qt::white);
    strip->setUserInteractionEnabled(false);
    content->addSubview(strip);
    for (int i = 0; i < 4; ++i) {
        content->addSubview(makeTile(i, QRectF(kTileX[i], 0, kTileSide, kTileSide)));
    }
    // Tiles are 76 wide at a pitch of 77: the first ends at 82.5 and the second starts at 83.5, so
    // the line at 83 begins in the gap.
    for (double x : {83.0, 160.0, 237.0}) {
        auto* line = new DottedLine(QRectF(x, 3, 1, 73), 1);
        line->setBackgroundColor(Qt::transparent);
        line->setUserInteractionEnabled(false);
        content->addSubview(line);
    }
    mDottedLine = new DottedLine(QRectF(6, 75.5, 308, 1), 0);
    mDottedLine->setBackgroundColor(Qt::transparent);
    mDottedLine->setUserInteractionEnabled(false);
    content->addSubview(mDottedLine);
}
