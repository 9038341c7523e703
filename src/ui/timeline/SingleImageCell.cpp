/*
 * Fills a card with one picture or video, from the cloud or from a local transfer. A cell goes
 * through resetUI, which builds the views once and empties them on later calls, then through a
 * launch method, which lays the card out by mThumbHeight and shows the record. Thumbnails that are
 * not ready come later, through a callback or one delayed look. The local variant shares the views
 * and the layout, and adds a transfer icon.
 */
#include "ui/timeline/SingleImageCell.h"

#include "common/KSFileUtility.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"
#include "ui/timeline/TimeLineData.h"

QMarginsF SingleImageCell::cardCaps() const {
    return pictureCardCaps();
}

void SingleImageCell::buildViews() {
    auto* card = makePictureCard(cardCaps(), 204);
    // layout does not move this tag: its bottom is at 177, inside even the lowest picture area
    // allowed, 181.
    mPlayTagView = new kit::ImageView(QRectF(248, 161, 16, 16), "local_video_play.png");
    mPlayTagView->setHidden(true);
    mFileImageView->addSubview(mPlayTagView);
    mTypeLabel = new kit::Label(QRectF(10, 187, 274, 25));
    mTypeLabel->setFont(kit::Fonts::system(14));
    mTypeLabel->setTextColor(textGrey());
    mTypeLabel->setTextAlignment(kit::TextAlignment::Right);
    card->addSubview(mTypeLabel);
    makeSelectedTag(mFileImageView);
}

void SingleImageCell::resetUI() {
    // The height has to be given after this call and before the launch, where layout reads it.
    mThumbHeight = -1;
    if (mBackgroudView == nullptr) {
        buildViews();
        return;
    }
    mTypeLabel->setText("");
    clearImage(mPhotoView);
    mPhotoView->setImageName("");
    clearImage(mFileImageView);
    mPlayTagView->setHidden(true);
    if (mTransferTagView != nullptr) {
        mTransferTagView->setImageName("");
    }
}

void SingleImageCell::layout() {
    double h = mThumbHeight;
    // With h = 200 the card is 217 high, the label starts at 200 and the footer hangs at 217. With
    // h = 150, or -1, the default area of 187 and card of 204 apply, the same 17 apart.
    if (h != -1 && h >= TimeLineData::kPicThreshold) {
        mBackgroudView->setFrame(QRectF(13, 12, 294, h + 17));
        mFileImageView->setFrame(QRectF(10, 0, 274, h));
        mTypeLabel->setFrame(QRectF(10, h, 274, 25));
    } else {
        mBackgroudView->setFrame(QRectF(13, 12, 294, 204));
        mFileImageView->setFrame(QRectF(10, 0, 274, 187));
        mTypeLabel->setFrame(QRectF(10, 187, 274, 25));
    }
    mFooter->setFrame(QRectF(0, mBackgroudView->frame().height(), 294, 19));
    centreSelectedTag(mFileImageView);
}

void SingleImageCell::launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) {
    mBatchRecord = record;
    // The area takes its size first, since a picture is centred in the bounds it finds.
    layout();
    showFirstCloudFile();
}

void SingleImageCell::onThumbCompleted(const std::shared_ptr<BpToken>& token,
                                       std::int32_t errCode) {
    onFirstFileThumbCompleted(token, errCode);
}

void SingleImageCell::openEntry() {
    openCloudBatch(false);
}

ReraveSingleImageCell::~ReraveSingleImageCell() {
    // The delayed look and the queued video operations were given this cell's bare address, so
    // both are called off here.
    kit::cancelDelayed(this);
    videoThumbnailQueue().forgetDelegate(this);
}

void ReraveSingleImageCell::resetUI() {
    if (mBackgroudView == nullptr) {
        buildViews();
        mTransferTagView = new kit::ImageView(QRectF(37, 4, 88, 47));
        mBackgroudView->addSubview(mTransferTagView);
        return;
    }
    SingleImageCell::resetUI();
}

void ReraveSingleImageCell::launchWithReraveRecord(const std::shared_ptr<ReraveRecord>& record) {
    mReraveRecord = record;
    // A reused cell may still have a look pending for its previous record.
    kit::cancelDelayed(this);
    layout();
    auto local = record ? TimeLineData::firstLocalPath(*record) : std::nullopt;
    std::string name = TimeLineData::firstFileName({nullptr, record});
    showPlaceholderGlyph(placeholderGlyphFor(name));
    // A file that failed, or is no longer at its path, is named, with no
    // picture: what stands at its path, if anything, is not one that went.
    if (local || (record && (TimeLineData::failedFiles(*record) > 0 ||
                             TimeLineData::goneReceives(*record) > 0))) {
        mTypeLabel->setText(kit::shownName(name));
    }
    if (local) {
        bool video = KSFileUtility::isVedioFile(name);
        mPlayTagView->setHidden(!video);
        if (video) {
            showOrMakeVideoThumbnail(*local, this);
        } else if (showOrMakeImageThumbnail(*local)) {
            // One look only: updateThumbnail asks again if need be but sets no further delay.
            kit::performAfter(
                thumbnailRetryDelay, [this] { updateThumbnail(); }, this);
        }
    }
    showTransferMarks(record);
}

void ReraveSingleImageCell::updateThumbnail() {
    lookAgainForImageThumbnail(mReraveRecord);
}

// The path is worked out anew, so an answer for a record the cell has since left does not match.
void ReraveSingleImageCell::getVideoThumbnailOperationCompleted(int /*taskId*/,
                                                                const std::string& videoPath) {
    showVideoThumbnailAnswer(
        mReraveRecord ? TimeLineData::firstLocalPath(*mReraveRecord) : std::nullopt, videoPath);
}

void ReraveSingleImageCell::openEntry() {
    openFirstLocalFile(mReraveRecord);
}
