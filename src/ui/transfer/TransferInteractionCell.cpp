/*
 * Draws one file of a conversation as a chat bubble row with icon or thumbnail, name, status,
 * progress, retry and check buttons. The owner sets mFile and calls refresh(), which derives the
 * row from the file's type and status, so a reused row needs a refresh after mFile changes. A
 * missing video thumbnail is requested on a queue shared by the rows; the answer comes back
 * through getVideoThumbnailOperationCompleted(), which ignores it if the row now shows another
 * file. Editing slides the content and the check button together, and a tap on that button updates
 * both the button and mFile.
 */
#include "ui/transfer/TransferInteractionCell.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "common/KSFileUtility.h"
#include "peer/TpFileManager.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpTaskManager.h"
#include "services/BPSystem.h"
#include "ui/kit/Art.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/TransferFailure.h"
#include "ui/transfer/EditingSlide.h"

using namespace std::chrono_literals;

const QColor TransferInteractionCell::kFailedColor(126, 3, 3);
const QColor TransferInteractionCell::kNormalColor(107, 143, 201);

namespace {

// Full width of the middle piece: it starts at 4, where the left cap ends, and reaches 61, where
// the right cap begins.
constexpr double kMidMax = 57;

// Trailing slashes go first, so "/a/b/" gives "b". A lone "/" is returned whole, since nothing
// follows its slash, and a missing path gives an empty string.
std::string lastPathComponent(const Text& path) {
    std::string p = path.value_or("");
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    auto slash = p.find_last_of('/');
    return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

QString formatted(std::uint64_t bytes) {
    return QString::fromStdString(BPSystem::formattedFileSize(bytes).value_or(""));
}

bool isShare(std::int32_t type) {
    return type == TpTaskTypeShare || type == TpTaskTypeReceiveShare;
}

}  // namespace

TranserProgressView::TranserProgressView(const QRectF& frame) : kit::View(frame) {
    addSubview(new kit::ImageView(bounds(), "transfer_progress_bg"));
    leftProgressView = new kit::ImageView(QRectF(1, 1, 3, 6), "transfer_progress_left");
    midProgressView = new kit::ImageView(QRectF(4, 1, 0, 6), "transfer_progress");
    rightProgressView = new kit::ImageView(QRectF(61, 1, 3, 6), "transfer_progress_right");
    addSubview(leftProgressView);
    addSubview(midProgressView);
    addSubview(rightProgressView);
    setProgress(0);
}

// Chooses the pieces by range. Within 0.001 of zero both caps are hidden; from 0.05 the middle
// grows in proportion, so 0.5 gives 57 * 0.5 = 28.5 points; from 1 the right cap joins a full
// middle. Between 0.001 and 0.05 the left cap stands alone.
void TranserProgressView::setProgress(float p) {
    mProgress = p;
    bool left = true;
    bool right = false;
    double width = 0;
    // NaN is what refresh() gets from 0 / 0. It needs its own test because comparisons with NaN
    // are false, which would leave just the left cap.
    if (std::isnan(p) || p >= 1) {
        // A file of size 0 counts as complete.
        right = true;
        width = kMidMax;
    } else if (p >= -0.001f && p <= 0.001f) {
        left = false;
    } else if (p >= 0.05f) {
        width = kMidMax * p;
    }
    leftProgressView->setHidden(!left);
    rightProgressView->setHidden(!right);
    QRectF mid = midProgressView->frame();
    mid.setWidth(width);
    midProgressView->setFrame(mid);
}

TransferInteractionCell::TransferInteractionCell() : kit::TableViewCell(kReuseIdentifier) {
    setBackgroundColor(Qt::transparent);
    const QRectF frame = this->frame();
    contentView = new kit::View(QRectF(0, 0, 320, kRowHeight));
    addSubview(contentView);
    // The bubble pieces tile the 320 x 58 row: sides of 16 points, a top strip from 0 to 6, the
    // fill from 6 to 52 and a bottom strip from 52 to 58.
    leftbubble = new kit::ImageView(QRectF(0, 0, 16, 58));
    rightbubble = new kit::ImageView(QRectF(304, 0, 16, 58));
    topbubble = new kit::ImageView(QRectF(16, 0, 288, 6));
    bootombubble = new kit::ImageView(QRectF(15, 52, 289, 6));
    fill = new kit::View(QRectF(16, 6, 288, 46));
    fill->setBackgroundColor(QColor(245, 245, 245));
    backimg = new kit::View(QRectF(16, 0, 288, 58));
    // backimg is added after the bubble pieces and before the icon and labels, so that its
    // highlight colour covers the bubble but not the content.
    for (auto* v : {static_cast<kit::View*>(leftbubble), static_cast<kit::View*>(rightbubble),
                    static_cast<kit::View*>(topbubble), static_cast<kit::View*>(bootombubble), fill,
                    backimg}) {
        contentView->addSubview(v);
    }
    iconImageView = new kit::ImageView(QRectF(20.75, 3, 58, 47));
    contentView->addSubview(iconImageView);
    mNameLabel = new kit::Label(kNameFrame);
    mNameLabel->setFont(kit::Fonts::system(14));
    mNameLabel->setTextColor(QColor(57, 79, 120));
    contentView->addSubview(mNameLabel);
    mStatusLabe = new kit::Label(kStatusFrame);
    mStatusLabe->setFont(kit::Fonts::system(13));
    mStatusLabe->setTextColor(QColor(111, 143, 202));
    contentView->addSubview(mStatusLabe);
    const QRectF name = mNameLabel->frame();
    // The bar starts at the name's right edge, 80 + 150 = 230. The retry button uses the same
    // place, so the two must not show together.
    progressView = new TranserProgressView(QRectF(name.right(), (frame.height() - 8) / 2, 65, 8));
    contentView->addSubview(progressView);
    // Waits transparent beyond the row's left edge; the edit shift of 60 brings it to 17.25.
    selectBtn = new kit::Button(QRectF(-42.75, 16.25, 25.5, 25.5));
    selectBtn->setImage("edit_button_normal.png");
    selectBtn->setImage("edit_button_select.png", kit::ControlState::Selected);
    selectBtn->setAlpha(0);
    selectBtn->addTarget([this](kit::Button&) { selectAction(); });
    addSubview(selectBtn);
}

TransferInteractionCell::~TransferInteractionCell() {
    // Requested operations were given this row as their delegate, and the static queue outlives
    // it. A row that never asked has nothing to withdraw.
    if (mVideoRequests > 0) {
        videoThumbnailQueue().forgetDelegate(this);
    }
    // The delayed end of the highlight captures this row, so it must not run after the row is
    // gone.
    kit::cancelDelayed(this);
}

void TransferInteractionCell::refresh(bool sent, int position) {
    if (!mFile || !mFile->file) {
        return;
    }
    TpFileInfo& f = *mFile->file;
    mNameLabel->setText(kit::shownName(lastPathComponent(f.mName())));
    if (f.mStatus() == TpFileStatusFailed) {
        const QString reason = transfer_failure::codeReason(f);
        switch (f.mType()) {
            case TpTaskTypeSend:
                mStatusLabe->setText(transfer_failure::words(f.mType()) + reason);
                addRetryBtn();
                // Hidden here as well, because addRetryBtn() returns early when the button already
                // exists.
                progressView->setHidden(true);
                break;
            case TpTaskTypeReceive:
                mStatusLabe->setText(transfer_failure::words(f.mType()) + reason);
                removeRetryBtn();
                // Must follow removeRetryBtn(), which shows the bar again whenever it takes a
                // button away.
                progressView->setHidden(true);
                break;
            case TpTaskTypeShare:
            case TpTaskTypeReceiveShare:
                mStatusLabe->setText(transfer_failure::words(f.mType()) + reason);
                removeRetryBtn();
                progressView->setHidden(true);
                break;
            default:
                if (!reason.isEmpty()) {
                    mStatusLabe->setText(reason);
                }
                break;
        }
        mStatusLabe->setTextColor(kFailedColor);
    } else {
        removeRetryBtn();
        progressView->setHidden(false);
        if (f.mStatus() == TpFileStatusDone) {
            progressView->setHidden(true);
            mStatusLabe->setText(formatted(f.mSize()));
        } else {
            // Dividing as floats keeps the fraction: 3 of 4 bytes gives 0.75, where integer
            // division would give 0.
            progressView->setProgress(float(f.mProgress()) / float(f.mSize()));
        }
        mStatusLabe->setTextColor(kNormalColor);
        if (f.mStatus() == TpFileStatusOffered) {
            mStatusLabe->setText(QStringLiteral("等待接收"));
            // This writes to the shared file object, so refreshing an offered file changes the
            // model as well as the row.
            f.setMProgress(0);
        } else if (f.mStatus() == TpFileStatusRunning || f.mStatus() == TpFileStatusWaiting) {
            mStatusLabe->setText(formatted(f.mProgress()) + "/" + formatted(f.mSize()));
        }
    }
    // Share tasks show no bar, whatever their status; this overrides the branch above that shows
    // it for files that have not failed.
    if (isShare(f.mType())) {
        progressView->setHidden(true);
        if (retryBtn != nullptr) {
            retryBtn->setHidden(true);
        }
    }
    // Called with an empty reason too, so that a row that showed a failure before gets its normal
    // layout back.
    showFailureReason(f.mStatus() == TpFileStatusFailed ? transfer_failure::reason(f) : QString());
    // Only a file that arrived whole can be gone: one that failed is said
    // failed above.
    mFileGone = TpTaskManager::receivedFileGone(f);
    // Comes after the status text is set, because it replaces the size shown for a finished file,
    // and before showIcon(), which reads mFileGone.
    if (mFileGone) {
        showFileGone();
    }
    showIcon(f);
    bubbleView(sent ? 1 : 0, position);
    // The model decides the check state here, so a reused row does not keep the check of its
    // former file.
    selectBtn->setSelected(mFile->isSelected);
}

// The label is created once and afterwards only refilled or hidden. With a reason, the name takes
// 2 to 21 and the status 20 to 37, which clears the reason line at 38.5; without one, both return
// to their usual frames.
void TransferInteractionCell::showFailureReason(const QString& reason) {
    if (!reason.isEmpty() && mReasonLabel == nullptr) {
        mReasonLabel = new kit::Label(kReasonFrame);
        mReasonLabel->setFont(kit::Fonts::system(11));
        mReasonLabel->setTextColor(kFailedColor);
        mReasonLabel->setAdjustsFontSizeToFitWidth(true, 9);
        mReasonLabel->setLineBreakMode(kit::LineBreak::TruncateTail);
        contentView->addSubview(mReasonLabel);
    }
    // The name and the status move up to leave a line for the reason.
    const bool shown = !reason.isEmpty();
    mNameLabel->setFrame(shown ? QRectF(80, 2, 150, 19) : kNameFrame);
    mStatusLabe->setFrame(shown ? QRectF(80, 20, 160, 17) : kStatusFrame);
    if (mReasonLabel != nullptr) {
        mReasonLabel->setText(reason);
        mReasonLabel->setHidden(!shown);
    }
}

// direction is 1 for sent and 0 for received; other values change nothing. The bottom corner piece
// goes on the left of a sent bubble and on the right of a received one, and only on the task's
// last row.
void TransferInteractionCell::bubbleView(int direction, int position) {
    if (direction != 0 && direction != 1) {
        return;
    }
    const bool sentSide = direction == 1;
    // A position outside the four known ones sets one side image and leaves the other pieces as
    // they were.
    if (position > 3 || position < 0) {
        if (sentSide) {
            rightbubble->setImageName("talk_right.png");
        } else {
            leftbubble->setImageName("talk_midle.png");
        }
        return;
    }
    // A single row is both first and last, so it gets the top and the bottom edge. A middle row
    // gets neither, and its lower strip is the separator.
    const bool last = position == kRowLast || position == kRowSingle;
    const bool first = position == kRowFirst || position == kRowSingle;
    leftbubble->setImageName(sentSide && last ? "talk_left_bottom.png" : "talk_midle.png");
    rightbubble->setImageName(!sentSide && last ? "talk_right_bottom.png" : "talk_right.png");
    topbubble->setImageName(first ? "talk_top.png" : "");
    bootombubble->setImageName(last ? "talk_bottom.png" : "talk_seporate.png");
}

QImage TransferInteractionCell::thumbnailTile(const QImage& thumbnail, bool video) {
    constexpr double kScale = 2;
    const QSizeF frame(58, 47);
    // The tile is 116 x 94 pixels for a 58 x 47 point view; the painter's scale lets the drawing
    // below use points.
    QImage tile((frame * kScale).toSize(), QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(kScale, kScale);
    QPainterPath box;
    box.addRoundedRect(kIconBox, 3, 3);
    painter.setClipPath(box);
    if (!thumbnail.isNull()) {
        // Filled, not stretched: the middle of the picture in the box's shape.
        QSizeF source = kIconBox.size().scaled(thumbnail.size(), Qt::KeepAspectRatio);
        // Centres the largest part of the picture that has the box's 32 : 41 shape. A 320 x 240
        // thumbnail gives about 187 x 240, taken from x = 66, so the sides are cut and the height
        // is kept.
        QRectF from(QPointF((thumbnail.width() - source.width()) / 2,
                            (thumbnail.height() - source.height()) / 2),
                    source);
        painter.drawImage(kIconBox, thumbnail, from);
    }
    if (video) {
        QRectF mark(0, 0, 18, 18);
        mark.moveCenter(kIconBox.center());
        kit::Art::draw(painter, "local_video_play", mark);
    }
    painter.end();
    // Set after the drawing, since a painter on an image with a ratio of 2 would apply it on top
    // of the scale already set.
    tile.setDevicePixelRatio(kScale);
    return tile;
}

void TransferInteractionCell::showFileGone() {
    mStatusLabe->setText(QString::fromUtf8(KSViewController::kFileGoneText));
}

// Chooses the icon by the file name's kind, not by its content. Pictures and videos use a
// thumbnail file if it loads; otherwise they show the kind's icon and ask for a thumbnail to be
// made.
void TransferInteractionCell::showIcon(const TpFileInfo& f) {
    const Text name = lastPathComponent(f.mName());
    auto thumbPath = [&] {
        return TpFileManager::manager()->getThumbPathForFullPath(f.mLocalPath()).value_or("");
    };
    // These two tests come before the thumbnail branches, so a file that is gone never reaches the
    // loading code.
    if (mFileGone && KSFileUtility::isVedioFile(name)) {
        iconImageView->setImageName("icon_video.png");
    } else if (mFileGone && KSFileUtility::isImageFile(name)) {
        iconImageView->setImageName("icon_picture.png");
    } else if (KSFileUtility::isAudioFile(name)) {
        iconImageView->setImageName("icon_music.png");
    } else if (KSFileUtility::isVedioFile(name)) {
        const std::string thumb = thumbPath();
        QImage image;
        if (!thumb.empty() && TpFileManager::isFileExist(thumb) &&
            image.load(QString::fromStdString(thumb))) {
            iconImageView->setImage(thumbnailTile(image, true));
            return;
        }
        iconImageView->setImageName("icon_video.png");
        const std::string video = f.mLocalPath().value_or("");
        // The icon set above stays while the request is pending. Only the last path asked for is
        // remembered, so a row that shows another video in between can ask again.
        if (video.empty() || video == mVideoAsked) {
            return;
        }
        mVideoAsked = video;
        ++mVideoRequests;
        auto op = std::make_shared<GetVideoThumbnailOperation>(video, thumb);
        op->setMDelegate(this);
        // Section and row are packed into one number: section 2, row 15 gives 20015. The
        // completion handler does not use it and matches by path instead.
        op->setMTaskId(10000 * indexPath.first + indexPath.second);
        videoThumbnailQueue().addOperation(op);
        return;
    } else if (KSFileUtility::isImageFile(name)) {
        const std::string thumb = thumbPath();
        QImage image;
        if (!thumb.empty() && image.load(QString::fromStdString(thumb))) {
            iconImageView->setImage(thumbnailTile(image, false));
            return;
        }
        iconImageView->setImageName("icon_picture.png");
        if (f.mLocalPath() && !thumb.empty()) {
            // Nothing waits for the result here; a later refresh that can load the thumbnail file
            // replaces the icon.
            ThumbnailGetter::defaultGetterWithThread(nullptr).thumbnailWithLocalPath(
                *f.mLocalPath(), thumb);
        }
        return;
    } else if (KSFileUtility::isDocumentFile(name)) {
        iconImageView->setImageName("icon_document.png");
    } else if (KSFileUtility::isArchiveFile(name)) {
        iconImageView->setImageName("icon_rar.png");
    } else {
        iconImageView->setImageName("icon_unknow.png");
    }
}

VideoThumbnailQueue& TransferInteractionCell::videoThumbnailQueue() {
    static VideoThumbnailQueue queue;
    return queue;
}

void TransferInteractionCell::getVideoThumbnailOperationCompleted(int taskId,
                                                                  const std::string& videoPath) {
    (void)taskId;
    // The row may have been reused for another file while the thumbnail
    // was made: it shows only its own file's.
    if (!mFile || !mFile->file || mFile->file->mLocalPath() != videoPath ||
        !KSFileUtility::isVedioFile(lastPathComponent(mFile->file->mName()))) {
        return;
    }
    const Text thumb = TpFileManager::manager()->getThumbPathForFullPath(videoPath);
    QImage image;
    // The picture is read from the thumbnail file, not passed in the call. If it is missing or
    // does not load, the icon chosen by showIcon() remains.
    if (thumb && TpFileManager::isFileExist(*thumb) && image.load(QString::fromStdString(*thumb))) {
        iconImageView->setImage(thumbnailTile(image, true));
    }
}

// Can be called on each refresh: an existing button is kept, so there is at most one.
void TransferInteractionCell::addRetryBtn() {
    if (retryBtn != nullptr) {
        return;
    }
    retryBtn = new kit::Button(QRectF(230, (frame().height() - 19) / 2, 56, 19));
    retryBtn->setImage("retry.png");
    retryBtn->setImage("retry_hover.png", kit::ControlState::Highlighted);
    retryBtn->addTarget([this](kit::Button&) { retryAction(); });
    contentView->addSubview(retryBtn);
    progressView->setHidden(true);
}

void TransferInteractionCell::removeRetryBtn() {
    if (retryBtn == nullptr) {
        return;
    }
    retryBtn->removeFromSuperview();
    // Deleted later because retryAction() gets here from the button's own click callback, which
    // must not lose its button while it runs.
    retryBtn->deleteLater();
    retryBtn = nullptr;
    progressView->setHidden(false);
}

void TransferInteractionCell::retryAction() {
    // The button goes before the retry is sent, so that a refresh made during that call can add a
    // new one without it being removed here. A file that is still failed gets its button back at
    // the next refresh.
    removeRetryBtn();
    if (interactionView != nullptr && mFile && mFile->file) {
        interactionView->sendRetryFileWithPaths({mFile->file->mLocalPath().value_or("")}, this);
    }
}

void TransferInteractionCell::enterEditingWithAnimation(bool animated) {
    // The shift is relative to the current frame, so a second entry without this check would move
    // the content to 120 instead of 60.
    if (isInEdit) {
        return;
    }
    slideEditing(animated, [this] {
        contentView->setFrame(contentView->frame().translated(kEditShift, 0));
        selectBtn->setFrame(selectBtn->frame().translated(kEditShift, 0));
        selectBtn->setAlpha(1);
    });
    isInEdit = true;
}

void TransferInteractionCell::exitEditingWithAnimation(bool animated) {
    if (!isInEdit) {
        return;
    }
    slideEditing(
        animated,
        [this] {
            // Undoes the entry shift exactly: the content returns from 60 to 0 and the check
            // button from 17.25 to -42.75.
            contentView->setFrame(contentView->frame().translated(-kEditShift, 0));
            selectBtn->setFrame(selectBtn->frame().translated(-kEditShift, 0));
            selectBtn->setAlpha(0);
        },
        selectBtn);
    isInEdit = false;
}

// Changes the button only. The next refresh takes the state from mFile->isSelected, so a caller
// that wants the change to last must set that as well.
void TransferInteractionCell::setIsSelected(bool selected) {
    selectBtn->setSelected(selected);
}

bool TransferInteractionCell::getIsSelected() const {
    return selectBtn->isSelected();
}

void TransferInteractionCell::selectAction() {
    const bool next = !selectBtn->isSelected();
    // The delegate is asked with the new state before anything changes; a refusal leaves both the
    // button and the model as they were. With no delegate the change goes ahead.
    if (delegate != nullptr &&
        !delegate->transferInteractionCellWillChangeSelectionStatus(*this, next)) {
        return;
    }
    selectBtn->setSelected(next);
    if (mFile) {
        mFile->isSelected = next;
    }
}

void TransferInteractionCell::makeUserHoverStatus() {
    backimg->setBackgroundColor(QColor(220, 70, 95));
    // Cancels the timer of an earlier call, which would otherwise end this highlight early: a
    // second call 150 ms after the first would last only 50 ms.
    kit::cancelDelayed(this);
    kit::performAfter(
        200ms, [this] { backimg->setBackgroundColor(Qt::transparent); }, this);
}
