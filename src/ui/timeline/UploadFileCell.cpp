/*
 * Draws a timeline row for a batch of files as a card with its first file's picture, taken from a
 * cloud record or from a local transfer task. resetUI() has to run before a launch call: the first
 * time it builds the views, later it clears what the previous record left. The launch call then
 * stores the record, sizes the card through layout() and fills it. In the task cell a missing
 * thumbnail may turn up after the launch, so the late handlers work from the record held at that
 * moment.
 */
#include "ui/timeline/UploadFileCell.h"

#include <QString>

#include "common/KSFileUtility.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpTaskInfo.h"
#include "ui/kit/Art.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/timeline/FileListViewController.h"
#include "ui/timeline/TimeLineData.h"

QMarginsF UploadFileCell::cardCaps() const {
    return halfCaps("jv_multi_image_bg.png");
}

QMarginsF ReraveUploadFileCell::cardCaps() const {
    double half = kit::Art::size("jv_multi_image_bg.png").width() / 2;
    return QMarginsF(half, 113, half, 117.5);
}

void UploadFileCell::buildViews() {
    // This view is only the strip between header and footer, and its children are placed relative
    // to it. The header at -109.5 therefore starts at 121.5 - 109.5 = 12 in the strip's parent,
    // and the footer at 5 begins where the strip ends.
    auto* card = resizableImage("jv_multi_image_bg.png", cardCaps(), QRectF(7, 121.5, 306, 5));
    makeCard(card, QPointF(-3, -109.5), QPointF(12, -116.5));
    mHeader = new kit::ImageView(QRectF(0, -109.5, 306, 109.5), "jv_multi_image_up.png");
    mFooter = new kit::ImageView(QRectF(0, 5, 306, 122), "jv_multi_image_down.png");
    card->insertSubview(mHeader, 0);
    card->insertSubview(mFooter, 1);
    mFileImageView = resizableImage("jv_file_image_bg.png", QMarginsF(16, 16, 16, 16),
                                    QRectF(15, -91.5, 276, 181));
    mFileImageView->setClipsToBounds(true);
    card->addSubview(mFileImageView);
    makePlaceholderGlyph();
    mPlayTagView = new kit::ImageView(QRectF(250, 155, 16, 16), "local_video_play.png");
    mPlayTagView->setHidden(true);
    mFileImageView->addSubview(mPlayTagView);
    // The portrait frame and pin stand over the top piece.
    card->bringSubviewToFront(mTagView);
    card->bringSubviewToFront(mPinView);
    mTypeLabel = new kit::Label(QRectF(15, 0, 276, 25));
    mTypeLabel->setTextAlignment(kit::TextAlignment::Right);
    mTypeLabel->setFont(kit::Fonts::system(14));
    mTypeLabel->setTextColor(textGrey());
    card->addSubview(mTypeLabel);
    makeSelectedTag(mFileImageView);
}

void UploadFileCell::resetUI() {
    // The views are made once per cell; new ones hold nothing to clear, hence the early return.
    if (mBackgroudView == nullptr) {
        buildViews();
        return;
    }
    clearImage(mFileImageView);
    clearImage(mPhotoView);
    mPhotoView->setImageName("");
    mTypeLabel->setText("");
    mPlayTagView->setHidden(true);
    // buildViews() makes no transfer tag; ReraveUploadFileCell adds one after it, so the pointer
    // can be null here.
    if (mTransferTagView != nullptr) {
        mTransferTagView->setImageName("");
    }
}

void UploadFileCell::layout() {
    double t = mThumbHeight;
    QRectF card = mBackgroudView->frame();
    QRectF thumb = mFileImageView->frame();
    if (t != -1 && t >= TimeLineData::kPicThreshold) {
        // Header (109.5), strip and footer (122) together come to t + cardExtra(). For t = 300 the
        // strip is 68.5 + cardExtra() high.
        card.setHeight(t - 109.5 + cardExtra() - 122);
        thumb.setHeight(t);
    } else {
        // With no height (-1) or one under kPicThreshold, the sizes from buildViews() are put
        // back, since a reused cell may still be stretched for its last record.
        card.setHeight(5);
        thumb.setHeight(181);
    }
    mBackgroudView->setFrame(card);
    mFileImageView->setFrame(thumb);
    // The footer follows the strip's new height and has to move before the label, which is placed
    // 40 above the footer's bottom edge: at a strip height of 5 that is 127 - 40 = 87.
    mFooter->setFrame(QRectF(0, card.height(), 306, 122));
    mTypeLabel->setFrame(QRectF(15, mFooter->frame().bottom() - 40, 276, 25));
    centreSelectedTag(mFileImageView);
}

void UploadFileCell::launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) {
    mBatchRecord = record;
    layout();
    showFirstCloudFile();
}

void UploadFileCell::onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) {
    onFirstFileThumbCompleted(token, errCode);
}

void UploadFileCell::openEntry() {
    openCloudBatch(true);
}

ReraveUploadFileCell::~ReraveUploadFileCell() {
    // The delayed second look captures this, and the video queue may hold the cell as its
    // delegate; both are dropped so that neither calls into a destroyed cell.
    kit::cancelDelayed(this);
    videoThumbnailQueue().forgetDelegate(this);
}

void ReraveUploadFileCell::resetUI() {
    if (mBackgroudView == nullptr) {
        buildViews();
        mTransferTagView = new kit::ImageView(QRectF(37, -97.5, 88, 47));
        mBackgroudView->addSubview(mTransferTagView);
        return;
    }
    UploadFileCell::resetUI();
}

void ReraveUploadFileCell::launchWithReraveRecord(const std::shared_ptr<ReraveRecord>& record) {
    mReraveRecord = record;
    // Drops a second look still pending for the record this cell showed before.
    kit::cancelDelayed(this);
    layout();
    // A missing record, task or list gives an empty vector, so the label reads 0 and no file is
    // touched.
    auto files = record && record->mTaskInfo && record->mTaskInfo->mFileInfoList()
                     ? record->mTaskInfo->mFileInfoList()->snapshot()
                     : std::vector<std::shared_ptr<TpFileInfo>>{};
    mTypeLabel->setText(QString::fromUtf8("%1个文件").arg(files.size()));
    showPlaceholderGlyph(placeholderGlyphFor(
        !files.empty() && files.front() ? files.front()->mName().value_or("") : ""));
    // The first file's picture, unless it failed to arrive.
    const auto firstLocal = record ? TimeLineData::firstLocalPath(*record) : std::nullopt;
    if (!files.empty() && files.front() && firstLocal) {
        std::string name = files.front()->mName().value_or("");
        std::string local = *firstLocal;
        bool video = KSFileUtility::isVedioFile(name);
        if (KSFileUtility::isImageFile(name)) {
            // Only a missing thumbnail is asked for here; one that is there
            // and does not load is left as it is.
            std::string thumb = localThumbnailPath(local, false);
            if (isFile(thumb)) {
                showImageFile(mFileImageView, thumb);
            } else if (!thumb.empty()) {
                ThumbnailGetter::defaultGetterWithThread(nullptr).thumbnailWithLocalPath(local,
                                                                                         thumb, 0);
                // The getter is given no delegate here, so the cell looks again by itself after
                // the delay. Passing this as the last argument ties the call to the cell, which
                // lets cancelDelayed(this) stop it.
                kit::performAfter(
                    thumbnailRetryDelay, [this] { updateThumbnail(); }, this);
            }
        } else if (video) {
            showOrMakeVideoThumbnail(local, this);
        }
        // Reached only when the first file has a local path; otherwise the tag stays hidden as
        // resetUI() left it.
        mPlayTagView->setHidden(!video);
    }
    showTransferMarks(record);
}

void ReraveUploadFileCell::updateThumbnail() {
    lookAgainForImageThumbnail(mReraveRecord);
}

void ReraveUploadFileCell::getVideoThumbnailOperationCompleted(int /*taskId*/,
                                                               const std::string& videoPath) {
    // The cell may have been given another record while the queue worked, so the path it shows now
    // is passed along with the path the answer is for.
    showVideoThumbnailAnswer(
        mReraveRecord ? TimeLineData::firstLocalPath(*mReraveRecord) : std::nullopt, videoPath);
}

void ReraveUploadFileCell::openEntry() {
    if (!mReraveRecord || !mReraveRecord->mTaskInfo) {
        return;
    }
    auto list = mReraveRecord->mTaskInfo->mFileInfoList();
    // The vector is this method's own copy, and its shared pointers keep the files alive through
    // the loop.
    auto files = list ? list->snapshot() : std::vector<std::shared_ptr<TpFileInfo>>{};
    if (files.empty()) {
        // A task without files has nothing to show.
        return;
    }
    std::vector<std::string> paths;
    bool allImages = true;
    bool allVideos = true;
    const int type = mReraveRecord->mTaskInfo->mType();
    for (const auto& f : files) {
        std::string name = f ? f->mName().value_or("") : "";
        // A picture that failed, or is no longer at its path, is not
        // shown: what stands at its path, if anything, is not one that went.
        if (f && !TimeLineData::fileFailed(*f) && !TimeLineData::receivedFileGone(*f, type)) {
            paths.push_back(f->mLocalPath().value_or(""));
        }
        // The kind is judged over all files, including those left out of paths. Three pictures of
        // which one failed still open the photo viewer, with two paths; one picture and one video
        // clear both flags and lead to the file list.
        allImages = allImages && KSFileUtility::isImageFile(name);
        allVideos = allVideos && KSFileUtility::isVedioFile(name);
    }
    std::shared_ptr<kit::ViewController> screen;
    if (allImages) {
        if (paths.empty()) {
            // Every picture was left out. The notice names the first one that is gone; if there is
            // none, the tap ends without a screen.
            if (auto first = firstGoneFile(mReraveRecord)) {
                KSViewController::showFileGoneNotice(first->mLocalPath().value_or(""));
            }
            return;
        }
        if (auto* opener = ScreenOpener::current()) {
            screen = opener->localPhotoViewer(paths, paths.front());
        }
    } else if (allVideos) {
        // This screen and the file list take the whole record rather than paths, so the filtering
        // above affects only the photo viewer.
        screen = std::make_shared<MovieListViewController>(mReraveRecord);
    } else {
        screen = std::make_shared<FileListViewController>(mReraveRecord);
    }
    push(screen);
}
