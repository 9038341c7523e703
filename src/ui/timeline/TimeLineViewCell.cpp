/*
 * Holds what the home page's rows have in common: building picture and file cards, showing
 * thumbnails and portraits, marking failed or vanished transfers, selecting, and opening entries.
 * Subclasses build their views with the make methods, then fill them from mBatchRecord or a
 * ReraveRecord. Cells are reused while thumbnails are still being made, so an answer is checked
 * against the record now shown before its picture is used. A tap is announced, then either flips
 * the selection or opens the entry through openEntry, which ends in a pushed screen, another
 * application or a download panel.
 */
#include "ui/timeline/TimeLineViewCell.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "cloud/file/BpCachedCopy.h"
#include "cloud/transfer/BpThumbManager.h"
#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpTaskInfo.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Services.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "ui/kit/Art.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/timeline/FileListViewController.h"
#include "ui/timeline/TimeLineData.h"
#include "ui/timeline/TimeLineViewController.h"
#include "ui/timeline/TimelineNotifications.h"

namespace {

// 180 / 30 = 6 degrees, written in radians.
constexpr double kTimeLineCellPortraitTurn = -M_PI / 30;

// Trailing slashes are not trimmed: "a/b" gives "b", but "a/b/" gives an empty name.
std::string timeLineCellLastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void TimeLineIconListener::onThumbCompleted(const std::shared_ptr<BpToken>& token,
                                            std::int32_t errCode) {
    // The listener is shared and can outlive its cell. The cell's destructor clears mCell, and
    // answers after that are dropped.
    if (mCell != nullptr) {
        mCell->onThumbCompleted(token, errCode);
    }
}

// One value for every cell, and not constant, so it can be changed at run time.
std::chrono::milliseconds TimeLineViewCell::thumbnailRetryDelay{1000};

// Made on first use and shared by the cells, so it outlives them: a cell that is a delegate of its
// operations has to leave the queue when destroyed.
VideoThumbnailQueue& TimeLineViewCell::videoThumbnailQueue() {
    static VideoThumbnailQueue queue;
    return queue;
}

// Pictures and videos have separate thumbnail paths, so the flag must be the same when a thumbnail
// is made and when it is looked up. Empty when there is no path.
std::string TimeLineViewCell::localThumbnailPath(const std::string& localPath, bool video) {
    auto files = TpFileManager::manager();
    Text path = video ? files->vieoThumbnailPath(localPath, 0)
                      : files->getThumbPathForFullPath(localPath, 0);
    return path.value_or("");
}

QColor TimeLineViewCell::textGrey() {
    return QColor(76, 76, 76);
}

QColor TimeLineViewCell::failureRed() {
    return QColor(126, 3, 3);
}

TimeLineViewCell::TimeLineViewCell(const std::string& reuseIdentifier)
    : kit::TableViewCell(reuseIdentifier) {
    setSelectionStyle(kit::SelectionStyle::None);
    // The row's own tap and the card's swipes take the touches.
    contentView()->setUserInteractionEnabled(true);
}

// The listener and the download panel can both live on after the cell, and each points back to it;
// without this a late answer would reach a destroyed object.
TimeLineViewCell::~TimeLineViewCell() {
    if (mIconListener) {
        mIconListener->mCell = nullptr;
    }
    if (mDownloadPanel) {
        mDownloadPanel->setMDelegate(nullptr);
    }
}

void TimeLineViewCell::launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) {
    mBatchRecord = record;
}

QMarginsF TimeLineViewCell::halfCaps(const std::string& name) {
    // Half of each side, leaving the middle point that is stretched.
    QSizeF size = kit::Art::size(name);
    // A width of 21 gives caps of 10 and 10 with 1 point between them; a width of 20 gives 9 and 9
    // with 2 between.
    double x = std::floor((size.width() - 1) / 2);
    double y = std::floor((size.height() - 1) / 2);
    return QMarginsF(x, y, x, y);
}

kit::ImageView* TimeLineViewCell::resizableImage(const std::string& name,
                                                 const QMarginsF& capInsets, const QRectF& frame) {
    return ImageUtility::ResizableImage(name, capInsets, frame);
}

// One listener serves all requests of the cell, so clearing its single pointer is enough to cut
// them off.
std::shared_ptr<TimeLineIconListener> TimeLineViewCell::iconListener() {
    if (!mIconListener) {
        mIconListener = std::make_shared<TimeLineIconListener>(this);
    }
    return mIconListener;
}

// Meant to run once per cell: a second run would add another tap recognizer to the content view,
// and one tap would then be handled twice.
void TimeLineViewCell::makeCard(kit::ImageView* card, const QPointF& tagOrigin,
                                const QPointF& pinOrigin) {
    mBackgroudView = card;
    mBackgroudView->setUserInteractionEnabled(true);
    contentView()->addSubview(mBackgroudView);
    for (bool left : {true, false}) {
        auto swipe = std::make_shared<kit::SwipeGestureRecognizer>(
            left ? kit::SwipeDirection::Left : kit::SwipeDirection::Right,
            [this, left](kit::GestureRecognizer&) { onSwip(left); });
        // Along with the table's scrolling, which would take sideways moves.
        swipe->setRecognizesSimultaneously(true);
        mBackgroudView->addGestureRecognizer(swipe);
    }
    // Set on the content view rather than the card, so that the margins around the card answer to
    // a tap too.
    contentView()->addGestureRecognizer(
        std::make_shared<kit::TapGestureRecognizer>([this](kit::GestureRecognizer&) { onTap(); }));
    mTagView = new kit::ImageView(QRectF(tagOrigin, QSizeF(53, 54)), "photo_bg.png");
    mPhotoView = new kit::ImageView(QRectF(8, 8, 37, 37));
    mPhotoView->setRotation(kTimeLineCellPortraitTurn);
    mTagView->addSubview(mPhotoView);
    mBackgroudView->addSubview(mTagView);
    mPinView = new kit::ImageView(QRectF(pinOrigin, QSizeF(15, 25)), "pin.png");
    mBackgroudView->addSubview(mPinView);
}

// height is that of the card alone: the header reaches 8 points above it and the footer 19 below.
// Subclasses resize the card later and then have to move the footer to the new bottom edge.
kit::ImageView* TimeLineViewCell::makePictureCard(const QMarginsF& capInsets, double height) {
    auto* card = resizableImage("jv_single_image_bg.png", capInsets, QRectF(13, 12, 294, height));
    makeCard(card, QPointF(-3, -12), QPointF(12, -19));
    mHeader = new kit::ImageView(QRectF(0, -8, 294, 8), "jv_single_image_up.png");
    mFooter = new kit::ImageView(QRectF(0, height, 294, 19), "jv_single_image_down.png");
    // The two edges go in at the bottom of the stack, beneath the portrait that makeCard has
    // already added.
    card->insertSubview(mHeader, 0);
    card->insertSubview(mFooter, 1);
    mFileImageView = resizableImage("jv_file_image_bg.png", halfCaps("jv_file_image_bg.png"),
                                    QRectF(10, 0, 274, 187));
    mFileImageView->setClipsToBounds(true);
    card->addSubview(mFileImageView);
    // Needs mFileImageView, to which the glyph is added.
    makePlaceholderGlyph();
    // The picture area was added after the portrait and the pin and would cover them where they
    // overlap.
    card->bringSubviewToFront(mTagView);
    card->bringSubviewToFront(mPinView);
    return card;
}

QMarginsF TimeLineViewCell::pictureCardCaps() {
    // The side caps take up the full width of the art, while above and below 30 points are kept
    // and the part between them stretches with the card's height.
    double half = kit::Art::size("jv_single_image_bg.png").width() / 2;
    return QMarginsF(half, 30, half, 30);
}

void TimeLineViewCell::makeFileCard(const std::string& background, const std::string& icon) {
    makeCard(new kit::ImageView(QRectF(18, 12, 284, 63), background), QPointF(-3, -4),
             QPointF(12, -11));
    mTypeLabel = makeFileNameLabel();
    mBackgroudView->addSubview(mTypeLabel);
    // This icon is 29 wide against 274 for a picture area; placeFailureMark and placeFileCardName
    // tell the two kinds of card apart by that width.
    mFileImageView = new kit::ImageView(QRectF(245, 19, 29, 25), icon);
    mBackgroudView->addSubview(mFileImageView);
    makeSelectedTag(mBackgroudView);
    // Once is enough here, because nothing in this class resizes a file card; picture cards centre
    // the tag again after each layout.
    centreSelectedTag(mBackgroudView);
}

kit::Label* TimeLineViewCell::makeFileNameLabel() {
    auto* label = new kit::Label(kFileNameFrame);
    label->setFont(kit::Fonts::system(12));
    label->setTextColor(textGrey());
    label->setTextAlignment(kit::TextAlignment::Right);
    label->setLineBreakMode(kit::LineBreak::TruncateMiddle);
    return label;
}

// Starts hidden and without a picture; showSelectedTag supplies both according to the mode.
void TimeLineViewCell::makeSelectedTag(kit::View* parent) {
    mSelectedTagView = new kit::ImageView(QRectF(0, 0, 55, 55));
    mSelectedTagView->setHidden(true);
    parent->addSubview(mSelectedTagView);
}

void TimeLineViewCell::makePlaceholderGlyph() {
    auto* glyph = new kit::ImageView(QRectF(0, 0, kPlaceholderGlyphSize, kPlaceholderGlyphSize));
    glyph->setTag(kPlaceholderGlyphTag);
    glyph->setCenter(mFileImageView->bounds().center());
    // At the bottom of the area, so that marks added to it later lie over the glyph.
    mFileImageView->insertSubview(glyph, 0);
}

kit::ImageView* TimeLineViewCell::placeholderGlyph() const {
    if (mFileImageView == nullptr) {
        return nullptr;
    }
    return dynamic_cast<kit::ImageView*>(mFileImageView->viewWithTag(kPlaceholderGlyphTag));
}

void TimeLineViewCell::showPlaceholderGlyph(const std::string& glyph) {
    if (auto* view = placeholderGlyph()) {
        view->setImageName(glyph);
        // The area may have been resized since the glyph was made, so it is centred again.
        view->setCenter(mFileImageView->bounds().center());
    }
}

std::string TimeLineViewCell::placeholderGlyphFor(const std::string& fileName) {
    // The first kind that matches wins, and a name that matches none, gets the plain file glyph.
    if (KSFileUtility::isImageFile(fileName)) {
        return "jv_glyph_picture.png";
    }
    if (KSFileUtility::isVedioFile(fileName)) {
        return "jv_glyph_video.png";
    }
    if (KSFileUtility::isAudioFile(fileName)) {
        return "jv_glyph_music.png";
    }
    if (KSFileUtility::isDocumentFile(fileName)) {
        return "jv_glyph_document.png";
    }
    if (KSFileUtility::isArchiveFile(fileName)) {
        return "jv_glyph_archive.png";
    }
    return "jv_glyph_file.png";
}

void TimeLineViewCell::centreSelectedTag(kit::View* over) {
    // A resized picture area moves the middle for its glyph as well, even when the cell has no
    // selection tag.
    if (over != nullptr && over == mFileImageView) {
        if (auto* glyph = placeholderGlyph()) {
            glyph->setCenter(over->bounds().center());
        }
    }
    if (mSelectedTagView == nullptr || over == nullptr) {
        return;
    }
    QRectF frame = over->frame();
    // A child is placed in the area's own coordinates, a sibling in those of the parent. For an
    // area at (10, 0) of 274 x 187 the centre is (137, 93.5) for a child and (147, 93.5) for a
    // sibling.
    if (mSelectedTagView->superview() == over) {
        frame.moveTo(0, 0);
    }
    mSelectedTagView->setCenter(frame.center());
}

void TimeLineViewCell::showSelectedTag() {
    if (mSelectedTagView == nullptr) {
        return;
    }
    // The picture is set even while the tag is hidden, so it is already right when editing begins
    // and the tag is shown again.
    mSelectedTagView->setHidden(!mIsEditMode);
    mSelectedTagView->setImageName(mIsSelected ? "jv_selected.png" : "jv_not_selected.png");
}

void TimeLineViewCell::flipSelection() {
    mIsSelected = !mIsSelected;
    showSelectedTag();
}

void TimeLineViewCell::showPortraitOfSignedInUser() {
    if (mPhotoView == nullptr) {
        return;
    }
    // The user data marks the request as one for the portrait; onThumbCompleted knows the answer
    // by it.
    Text path = BpThumbManager::defaultManager()->portraitImageWithUserName(
        BPSystem::getUserName(), std::string(kPortraitUserData), iconListener());
    // Covers both no path yet and a file that cannot be shown. The default stays until an answer
    // brings a picture.
    if (!path || !showImageFile(mPhotoView, *path)) {
        clearImage(mPhotoView);
        mPhotoView->setImageName("default_user_patrait.png");
    }
}

void TimeLineViewCell::showPeerAvatar(const std::optional<std::string>& peerId) {
    if (mPhotoView == nullptr) {
        return;
    }
    Text avatar = TpFileManager::manager()->getAvatarPath(peerId);
    std::error_code ec;
    if (avatar && std::filesystem::is_regular_file(*avatar, ec)) {
        QImageReader reader(QString::fromStdString(*avatar));
        QSize size = reader.size();
        // The size is read before decoding, and an image over the limit is not decoded. The
        // product is taken in 64 bits: 50000 x 50000 is 2,500,000,000, more than a 32-bit int
        // holds.
        if (size.isValid() && std::uint64_t(size.width()) * std::uint64_t(size.height()) <=
                                  platform::settings()->codec.imageMaxPixels) {
            QImage image = reader.read();
            if (!image.isNull()) {
                mPhotoView->setImage(image);
                return;
            }
        }
    }
    // showPeerAvatar sets the image on mPhotoView itself and not as a tagged child, so clearImage
    // would not remove it; the empty image clears the previous peer's avatar from a reused cell.
    mPhotoView->setImage(QImage());
    mPhotoView->setImageName("default_user_patrait.png");
}

// Needs mTransferTagView, which the local cells build in resetUI. A missing record, task or token
// is allowed and leads to the default portrait and, unless the type alone decides, no icon.
void TimeLineViewCell::showTransferMarks(const std::shared_ptr<ReraveRecord>& record) {
    auto token = record && record->mTaskInfo ? record->mTaskInfo->mToken() : nullptr;
    auto peerId = token ? token->mPeerId() : std::nullopt;
    showPeerAvatar(peerId);
    showSelectedTag();
    int type = record && record->mTaskInfo ? record->mTaskInfo->mType() : 0;
    // Set before the marks are placed, because their placement asks whether an icon is shown and
    // keeps clear of it.
    mTransferTagView->setImageName(transferIconName(type, productTypeOfPeer(peerId)));
    const auto list = record && record->mTaskInfo ? record->mTaskInfo->mFileInfoList() : nullptr;
    const int all = list ? static_cast<int>(list->count()) : 0;
    if (!record) {
        // Hides a mark left over from the record the cell showed before.
        showFailureMark(0, 0, {}, {});
        return;
    }
    // A failure, when there is one, is what the row says: a file that
    // failed never arrived whole.
    const int failed = TimeLineData::failedFiles(*record);
    if (failed > 0) {
        showFailureMark(failed, all, TimeLineData::failureWords(*record),
                        TimeLineData::failureReason(*record));
        return;
    }
    showGoneMark(*record, all);
}

void TimeLineViewCell::showGoneMark(const ReraveRecord& record, int all) {
    const int gone = TimeLineData::goneReceives(record);
    const QString text = QString::fromUtf8(KSViewController::kFileGoneText);
    // Passes 1 of 1, so that showFailureMark takes the words as they are and adds no count of
    // failed files. The count is put in here: 2 of 5 gone gives "2个" and the text, 5 of 5 the text
    // alone.
    showFailureMark(gone > 0 ? 1 : 0, 1,
                    gone == all ? text : QString::fromUtf8("%1个%2").arg(gone).arg(text), {});
}

void TimeLineViewCell::showFailureMark(int failed, int all, const QString& words,
                                       const QString& reason) {
    if (failed <= 0) {
        if (mFailureMark != nullptr) {
            mFailureMark->setHidden(true);
        }
        // Also puts the name of a file card back in its usual place, which a reason shown earlier
        // may have changed.
        showFailureReason({});
        return;
    }
    // Made at the first failure and without a parent; placeFailureMark adds it to the right view.
    if (mFailureMark == nullptr) {
        mFailureMark = new kit::Label();
        mFailureMark->setFont(kit::Fonts::bold(12));
        mFailureMark->setTextColor(failureRed());
        mFailureMark->setUserInteractionEnabled(false);
    }
    mFailureMark->setHidden(false);
    // 2 failed of 5 gives "2个文件" followed by the words; 5 of 5 gives the words alone.
    mFailureMark->setText(failed == all ? words
                                        : QString::fromUtf8("%1个文件%2").arg(failed).arg(words));
    // Comes last, because it also places the mark, and does so only if the mark is no longer
    // hidden.
    showFailureReason(reason);
}

void TimeLineViewCell::showFailureReason(const QString& reason) {
    // An empty reason does not create the label, but it does clear and hide one made before.
    if (!reason.isEmpty() && mFailureReason == nullptr) {
        mFailureReason = new kit::Label();
        mFailureReason->setFont(kit::Fonts::system(11));
        mFailureReason->setTextColor(failureRed());
        mFailureReason->setAdjustsFontSizeToFitWidth(true, 9);
        mFailureReason->setUserInteractionEnabled(false);
    }
    if (mFailureReason != nullptr) {
        mFailureReason->setText(reason);
        mFailureReason->setHidden(reason.isEmpty());
    }
    // Placed each time: a picture card's area changes its height with the
    // row, and a file card makes room for the reason.
    if (mFailureMark != nullptr && !mFailureMark->isHidden()) {
        placeFailureMark(*mFailureMark);
    } else {
        placeFileCardName(false);
    }
}

void TimeLineViewCell::placeFailureMark(kit::Label& mark) {
    const bool withReason = mFailureReason != nullptr && !mFailureReason->isHidden();
    const QRectF area = mFileImageView != nullptr ? mFileImageView->bounds() : QRectF();
    kit::View* holder = mBackgroudView;
    QRectF reasonFrame;
    bool besideIcon = false;
    // A picture area is 274 wide and a file card's icon 29, so 100 separates them.
    if (mFileImageView != nullptr && area.width() > 100) {
        // A picture card: under the glyph in the middle of the picture area,
        // the reason below it in up to two lines.
        holder = mFileImageView;
        mark.setFrame(QRectF(0, area.center().y() + kPlaceholderGlyphSize / 2 + 4, area.width(),
                             18));
        mark.setTextAlignment(kit::TextAlignment::Center);
        reasonFrame = QRectF(12, mark.frame().bottom(), area.width() - 24, 30);
    } else {
        // A file card: under the name, right-aligned as it is; the name and
        // the words move up to leave a line for the reason.
        placeFileCardName(withReason);
        // With a reason three lines are stacked: the name from 4 to 26, the words from 26 to 42
        // and the reason from 42 to 57. Without one the words run from 40 to 57. The card is 63
        // high, so a change to one line has to be matched in the others.
        mark.setFrame(withReason ? QRectF(60, 26, 182, 16) : QRectF(60, 40, 182, 17));
        mark.setTextAlignment(kit::TextAlignment::Right);
        // Beside a transfer icon, whose art runs to its frame's edge, the
        // reason keeps right of it: a long one is cut at its end (the
        // entry's list says it whole), never drawn over the icon.
        double left = kFileNameFrame.left();
        besideIcon = showsTransferIconIn(holder);
        if (besideIcon) {
            left = std::max(left, mTransferTagView->frame().right());
        }
        reasonFrame = QRectF(left, 42, kFileNameFrame.right() - left, 15);
    }
    // New labels have no parent yet. Testing first avoids adding a label again each time the row
    // is shown.
    if (mark.superview() != holder) {
        holder->addSubview(&mark);
    }
    if (!withReason) {
        return;
    }
    // Under a picture there is room for two wrapped lines. On a file card the reason has one line,
    // cut at its end beside an icon and in its middle otherwise.
    const bool picture = holder == mFileImageView;
    mFailureReason->setFrame(reasonFrame);
    mFailureReason->setTextAlignment(picture ? kit::TextAlignment::Center
                                             : kit::TextAlignment::Right);
    mFailureReason->setNumberOfLines(picture ? 2 : 1);
    mFailureReason->setLineBreakMode(picture      ? kit::LineBreak::WordWrap
                                     : besideIcon ? kit::LineBreak::TruncateTail
                                                  : kit::LineBreak::TruncateMiddle);
    if (mFailureReason->superview() != holder) {
        holder->addSubview(mFailureReason);
    }
}

void TimeLineViewCell::placeFileCardName(bool withReason) {
    const QRectF area = mFileImageView != nullptr ? mFileImageView->bounds() : QRectF();
    kit::Label* name = fileCardNameLabel();
    // Picture cards are left alone, since their layout places the text below the picture.
    if (name == nullptr || (mFileImageView != nullptr && area.width() > 100)) {
        return;
    }
    QRectF frame = withReason ? QRectF(60, 4, 182, 22) : kFileNameFrame;
    // The name keeps right of the transfer icon as the reason does: right
    // aligned, a short one stands where it did, a long one is cut in its
    // middle short of the icon, never drawn over it.
    if (showsTransferIconIn(name->superview())) {
        // Moves the left edge alone, so the right edge stays put: with a reason it remains at 60 +
        // 182 = 242, and an icon ending at 125 would leave the name 117 points.
        frame.setLeft(std::max(frame.left(), mTransferTagView->frame().right()));
    }
    name->setFrame(frame);
}

bool TimeLineViewCell::showsTransferIconIn(const kit::View* holder) const {
    // The icon's frame can be compared with a label's only inside the same parent, and an icon
    // view without an image takes no room.
    return mTransferTagView != nullptr && mTransferTagView->superview() == holder &&
           mTransferTagView->hasImage();
}

kit::ImageView* TimeLineViewCell::shownImage(kit::View* area) {
    if (area == nullptr) {
        return nullptr;
    }
    // Finds the picture by the tag showImageFile gives it, so marks and glyph in the same area are
    // not mistaken for it.
    return dynamic_cast<kit::ImageView*>(area->viewWithTag(kShownImageTag));
}

void TimeLineViewCell::clearImage(kit::View* area) {
    if (auto* shown = shownImage(area)) {
        // Taken out at once, so that a lookup by tag no longer finds it, while Qt destroys it
        // later from the event loop.
        shown->removeFromSuperview();
        shown->deleteLater();
    }
    if (kit::View* glyph = area != nullptr ? area->viewWithTag(kPlaceholderGlyphTag) : nullptr) {
        glyph->setHidden(false);
    }
}

// True means that the file's picture is now in the area. On false the area is untouched, with
// whatever picture or glyph it had.
bool TimeLineViewCell::showImageFile(kit::View* area, const std::string& path) {
    if (area == nullptr || path.empty()) {
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    QImageReader reader(QString::fromStdString(path));
    // Applies the orientation stored in the file when it is read, so image below may have width
    // and height exchanged against size.
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // A thumbnail comes from the service: one that claims more pixels than
    // a picture may have is not decoded at all.
    if (!size.isValid() || std::uint64_t(size.width()) * std::uint64_t(size.height()) >
                               platform::settings()->codec.imageMaxPixels) {
        return false;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return false;
    }
    // The old picture goes only once the new one is decoded, so a bad file does not leave the area
    // blank.
    clearImage(area);
    QRectF bounds = area->bounds();
    // One pixel a point: the 320-pixel thumbnails overflow the area a little
    // and are clipped by it.
    QSizeF points(image.width(), image.height());
    // A 320 x 213 thumbnail in an area of 274 x 187 starts at 137 - 160 = -23 and 93.5 - 106.5 =
    // -13, so the overflow is cut evenly on opposite sides.
    auto* view = new kit::ImageView(QRectF(QPointF(bounds.center().x() - points.width() / 2,
                                                   bounds.center().y() - points.height() / 2),
                                           points));
    view->setTag(kShownImageTag);
    view->setImage(image);
    area->setClipsToBounds(true);
    area->addSubview(view);
    if (kit::View* glyph = area->viewWithTag(kPlaceholderGlyphTag)) {
        glyph->setHidden(true);
    }
    if (area->subviews().size() > 1) {
        // Marks drawn over the picture stay over it.
        area->sendSubviewToBack(view);
    }
    return true;
}

void TimeLineViewCell::showCloudThumbnail(kit::View* area, const std::string& url) {
    if (url.empty()) {
        return;
    }
    BpFileManager files;
    // A thumbnail file that exists settles it: no request is made, even if the file cannot be
    // shown.
    if (files.isThumbFileExist(url, kThumbType)) {
        if (Text path = files.getThumbFilePath(url, kThumbType)) {
            showImageFile(area, *path);
        }
        return;
    }
    // The URL is passed a second time as user data, by which onFirstFileThumbCompleted matches the
    // answer to the record shown.
    BpThumbManager::defaultManager()->loadIcon(url, kThumbType, url, iconListener());
}

// Needs mTypeLabel and mPlayTagView, which the subclass builds. The label is the name for a single
// file and otherwise the count text as it came, so "12" gives "12个文件".
void TimeLineViewCell::showFirstCloudFile() {
    auto batch = std::dynamic_pointer_cast<NetdiskBatchRecord>(mBatchRecord);
    std::string name = TimeLineData::firstFileName({mBatchRecord, nullptr});
    if (batch && TimeLineData::intValue(batch->mNumFile) == 1) {
        mTypeLabel->setText(kit::shownName(name));
    } else {
        mTypeLabel->setText(
            QString::fromUtf8("%1个文件")
                .arg(QString::fromStdString(batch ? batch->mNumFile.value_or("") : "")));
    }
    mPlayTagView->setHidden(!KSFileUtility::isVedioFile(name));
    showPlaceholderGlyph(placeholderGlyphFor(name));
    auto file = mBatchRecord ? TimeLineData::firstFileRecord(*mBatchRecord) : nullptr;
    if (file && file->mHasThumbnail) {
        showCloudThumbnail(mFileImageView, file->mThumbnailUrl.value_or(""));
    }
    showPortraitOfSignedInUser();
    showSelectedTag();
}

void TimeLineViewCell::onFirstFileThumbCompleted(const std::shared_ptr<BpToken>& token,
                                                 std::int32_t errCode) {
    if (errCode != 0 || !token) {
        return;
    }
    auto file = mBatchRecord ? TimeLineData::firstFileRecord(*mBatchRecord) : nullptr;
    auto* data = std::any_cast<std::string>(&token->getUserData());
    // The cell may show another record by now; an answer for the former one has a different URL
    // and is not drawn.
    if (data != nullptr && file && file->mThumbnailUrl && *data == *file->mThumbnailUrl &&
        token->getPath()) {
        showImageFile(mFileImageView, *token->getPath());
        return;
    }
    // The base method is named outright: a subclass override such as SingleImageCell's calls this
    // method, and a virtual call would go round without end. The base handles the portrait.
    TimeLineViewCell::onThumbCompleted(token, errCode);
}

// The first file's name picks the screen for the batch. With mixedOpensList, a batch flagged
// mIsMixSubClass opens as a list whatever its first file is.
void TimeLineViewCell::openCloudBatch(bool mixedOpensList) {
    auto batch = std::dynamic_pointer_cast<NetdiskBatchRecord>(mBatchRecord);
    if (!batch) {
        return;
    }
    std::string name = TimeLineData::firstFileName({batch, nullptr});
    const bool listOnly = mixedOpensList && batch->mIsMixSubClass;
    std::shared_ptr<kit::ViewController> screen;
    if (KSFileUtility::isImageFile(name) && !listOnly) {
        if (auto* opener = ScreenOpener::current()) {
            // Without an opener the screen stays null, and push then does nothing.
            screen = opener->batchPhotoViewer(batch);
        }
    } else if (KSFileUtility::isVedioFile(name) && !listOnly) {
        screen = std::make_shared<MovieListViewController>(batch);
    } else {
        screen = std::make_shared<FileListViewController>(batch);
    }
    push(screen);
}

bool TimeLineViewCell::isFile(const std::string& path) {
    std::error_code ec;
    // The error_code form reports an unreadable path as not a file instead of throwing.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// True means that a thumbnail was asked for and the caller should look again later. False means it
// is already shown, or that there is no path to put one at.
bool TimeLineViewCell::showOrMakeImageThumbnail(const std::string& localPath) {
    std::string thumb = localThumbnailPath(localPath, false);
    // A thumbnail that exists but cannot be shown is asked for again, as a missing one is.
    if ((isFile(thumb) && showImageFile(mFileImageView, thumb)) || thumb.empty()) {
        return false;
    }
    ThumbnailGetter::defaultGetterWithThread(nullptr).thumbnailWithLocalPath(localPath, thumb, 0);
    return true;
}

void TimeLineViewCell::showOrMakeVideoThumbnail(const std::string& videoPath,
                                                GetVideoThumbnailOperationDelegate* delegate) {
    std::string thumb = localThumbnailPath(videoPath, true);
    // Unlike for pictures, an existing file is not made again when it cannot be shown. A new one
    // is announced to the delegate, so no delayed look is needed.
    if (isFile(thumb)) {
        showImageFile(mFileImageView, thumb);
    } else if (!thumb.empty()) {
        auto operation = std::make_shared<GetVideoThumbnailOperation>(videoPath, thumb, 0);
        operation->setMTaskId(0);
        operation->setMDelegate(delegate);
        // The operation is given the delegate's bare address, so a delegate has to be taken off
        // the queue before it is destroyed.
        videoThumbnailQueue().addOperation(operation);
    }
}

void TimeLineViewCell::lookAgainForImageThumbnail(const std::shared_ptr<ReraveRecord>& record) {
    if (!record) {
        return;
    }
    // Asked anew: the file may have failed or vanished since the launch, and then no picture is
    // put in.
    auto local = TimeLineData::firstLocalPath(*record);
    if (local && KSFileUtility::isImageFile(TimeLineData::firstFileName({nullptr, record}))) {
        showOrMakeImageThumbnail(*local);
    }
}

// shownPath is the path of the file shown now, not at the time of the request; an answer for
// another video is ignored.
void TimeLineViewCell::showVideoThumbnailAnswer(const std::optional<std::string>& shownPath,
                                                const std::string& videoPath) {
    if (shownPath && *shownPath == videoPath) {
        showImageFile(mFileImageView, localThumbnailPath(videoPath, true));
    }
}

void TimeLineViewCell::onThumbCompleted(const std::shared_ptr<BpToken>& token,
                                        std::int32_t errCode) {
    if (errCode != 0 || !token) {
        return;
    }
    auto* data = std::any_cast<std::string>(&token->getUserData());
    // Handles the portrait alone. Thumbnails have their URL as user data and are dealt with in
    // onFirstFileThumbCompleted.
    if (data != nullptr && *data == kPortraitUserData && token->getPath() && mPhotoView) {
        showImageFile(mPhotoView, *token->getPath());
    }
}

std::any TimeLineViewCell::tapObject() const {
    // Observers get the shared pointer inside the any, so any_cast has to name that exact pointer
    // type; the local cells hand out a ReraveRecord pointer instead.
    return mBatchRecord;
}

const void* TimeLineViewCell::tapSender() const {
    return mBatchRecord.get();
}

void TimeLineViewCell::onSwip(bool toLeft) {
    if (auto page = TimeLineViewController::getTimeline()) {
        page->onSwip(toLeft);
    }
}

void TimeLineViewCell::onTap() {
    // Posted in both modes, before the selection or the screen changes.
    platform::NotificationCenter::defaultCenter().post(kTimelineCellTapNotification, tapObject(),
                                                       tapSender());
    if (mIsEditMode) {
        // In edit mode a tap on a row that cannot be selected does nothing further, and does not
        // open it either.
        if (canBeSelected()) {
            flipSelection();
        }
        return;
    }
    openEntry();
}

std::string TimeLineViewCell::transferIconName(int taskType, int productType) {
    // Types 2 and 4 pick the "from" icons and the others the "to" icons, so type 2 with product 25
    // gives transfer_from_iphone.png. Types 6 and 5 settle the icon without regard to the product.
    bool received = taskType == 2 || taskType == 4;
    if (taskType == 6) {
        return "transfer_from_netbox.png";
    }
    if (taskType == 5) {
        return "transfer_to_netbox.png";
    }
    switch (productType) {
        case 24:
            return received ? "transfer_from_pc.png" : "transfer_to_pc.png";
        case 25:
            return received ? "transfer_from_iphone.png" : "transfer_to_iphone.png";
        case 26:
            return received ? "transfer_from_android.png" : "transfer_to_android.png";
        case 28:
            return "transfer_to_netbox.png";
        default:
            // An empty name leaves the icon without an image, and showsTransferIconIn then
            // reserves no room for it.
            return {};
    }
}

// -1 stands for no peer or no row in the table, and transferIconName has no product icon for it.
// The table is queried on each call.
int TimeLineViewCell::productTypeOfPeer(const std::optional<std::string>& peerId) {
    if (!peerId) {
        return -1;
    }
    DeviceInfoTable table;
    auto rows = table.selectItemWherePeerId(peerId);
    if (!rows || rows->empty() || !rows->front()) {
        return -1;
    }
    return rows->front()->getProductType();
}

// Null is allowed, so callers can pass on what an opener returned without testing it.
void TimeLineViewCell::push(const std::shared_ptr<kit::ViewController>& screen) {
    if (!screen) {
        return;
    }
    auto page = TimeLineViewController::getTimeline();
    kit::NavigationController* nav = page ? page->mainNavigation() : nullptr;
    if (nav == nullptr) {
        platform::logf("timeline: no navigation stack to open a screen on");
        return;
    }
    nav->pushViewController(screen, true);
}

void TimeLineViewCell::openLocalFileWithOtherApp(const std::string& path) {
    if (path.empty()) {
        return;
    }
    if (!platform::OtherApplications::shared()->open(path)) {
        KSViewController::showNoApplicationNotice();
    }
}

// Tries three ways in turn: a viewer of the app, the user's local copy in another application, and
// a download whose end comes back in DownloadCallBackWithStatus.
void TimeLineViewCell::openCloudFile(const std::string& cloudPath,
                                     const std::optional<std::string>& url) {
    std::shared_ptr<kit::ViewController> viewer;
    if (auto* opener = ScreenOpener::current()) {
        viewer = opener->cloudFileViewer(cloudPath, url.value_or(""));
    }
    if (viewer) {
        push(viewer);
        return;
    }
    BpFileManager files;
    auto userId = BPSystem::getUserId();
    if (files.isUserFilePathExist(userId, cloudPath)) {
        if (Text local = files.getUserFilePath(userId, cloudPath)) {
            openLocalFileWithOtherApp(*local);
            return;
        }
    }
    auto page = TimeLineViewController::getTimeline();
    kit::NavigationController* nav = page ? page->mainNavigation() : nullptr;
    kit::ViewController* top = nav ? nav->topViewController() : nullptr;
    if (top == nullptr) {
        return;
    }
    // The earlier panel is cut off first. Its late answer would otherwise set mDownloadPanel to
    // null while it points to the new panel.
    if (mDownloadPanel) {
        mDownloadPanel->setMDelegate(nullptr);
    }
    mDownloadPanel = new DownloadView(url.value_or(""), cloudPath);
    mDownloadPanel->setMDelegate(this);
    top->view()->addSubview(mDownloadPanel);
}

void TimeLineViewCell::openCloudFile(const FileRecord& file) {
    if (!file.mPath) {
        return;
    }
    // Has to come before the lookup in the other overload, which goes by user and path alone and
    // cannot tell which listing a local copy belongs to.
    BpCachedCopy::dropOther(BpCachedCopy::Listing::of(file), BPSystem::getUserId(), *file.mPath);
    openCloudFile(*file.mPath, file.mURL);
}

void TimeLineViewCell::openLocalFile(const std::string& name, const std::string& path,
                                     const std::vector<std::string>& pathList) {
    std::shared_ptr<kit::ViewController> viewer;
    if (auto* opener = ScreenOpener::current()) {
        // An empty name is replaced by the last part of the path, so the viewer still gets a
        // title.
        viewer = opener->fileViewer(name.empty() ? timeLineCellLastComponent(path) : name, path,
                                    pathList);
    }
    if (viewer) {
        push(viewer);
    } else {
        openLocalFileWithOtherApp(path);
    }
}

// A first file that failed leads to neither branch: it has no local path and does not count as
// gone, so the tap has no effect.
void TimeLineViewCell::openFirstLocalFile(const std::shared_ptr<ReraveRecord>& record) {
    auto local = record ? TimeLineData::firstLocalPath(*record) : std::nullopt;
    if (local) {
        openLocalFile(TimeLineData::firstFileName({nullptr, record}), *local, {});
    } else if (auto first = firstGoneFile(record)) {
        KSViewController::showFileGoneNotice(first->mLocalPath().value_or(""));
    }
}

// Looks at the first file alone, the one the row stands for; later files that are gone are not
// reported here.
std::shared_ptr<TpFileInfo> TimeLineViewCell::firstGoneFile(
    const std::shared_ptr<ReraveRecord>& record) {
    auto list = record && record->mTaskInfo ? record->mTaskInfo->mFileInfoList() : nullptr;
    auto files = list ? list->snapshot() : std::vector<std::shared_ptr<TpFileInfo>>{};
    const int type = record && record->mTaskInfo ? record->mTaskInfo->mType() : 0;
    return !files.empty() && files.front() && TimeLineData::receivedFileGone(*files.front(), type)
               ? files.front()
               : nullptr;
}

void TimeLineViewCell::DownloadCallBackWithStatus(bool ok, const std::string& localPath) {
    // Forgotten first, as the panel has finished; the destructor and the next download then have
    // no old delegate to clear.
    mDownloadPanel = nullptr;
    if (ok && !localPath.empty()) {
        openLocalFileWithOtherApp(localPath);
        return;
    }
    // An ok without a path counts as a failure too. The alert is kept in a member so that it
    // outlives this call.
    mAlert = std::make_shared<KSAlertView>("", QString::fromUtf8("下载失败,请重试"), nullptr,
                                           QString::fromUtf8("确定"), "");
    mAlert->show();
}
