/*
 * Draws one upload record as a table row and keeps it current while the upload runs. showRecord()
 * ties the row to a record as its observer, makeUIWithUploadInfo() lays it out for normal or edit
 * mode, and later progress arrives through uploadProgressWithProgress(). The mode is not stored in
 * a flag: it is read back from the position of the name block, so layout has to come before any
 * progress drawing. Thumbnails load separately, with a delayed retry that runs until the file can
 * be shown.
 */
#include "ui/drive/UploadListCell.h"

#include <QImageReader>

#include <cmath>
#include <filesystem>

#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "peer/task/ThumbnailGetter.h"
#include "platform/Settings.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/FileIcons.h"

namespace {

const QColor kUploadListCellNameColor(57, 79, 120);
const QColor kUploadListCellInfoColor(111, 143, 202);
// A thumbnail is 80 x 60: a file much larger is not one of ours.
constexpr int kUploadListCellThumbLimit = 1024;

QString uploadListCellSize(std::uint64_t bytes) {
    // A size that cannot be formatted becomes empty text.
    return QString::fromStdString(ks_common::formatFileSizeToString(bytes).value_or(""));
}

}  // namespace

UploadListCell::UploadListCell(const std::string& reuseIdentifier,
                               UploadListSelectDelegate* delegate)
    : kit::TableViewCell(reuseIdentifier), selectDelegate(delegate) {
    setSelectionStyle(kit::SelectionStyle::None);
    setBackgroundColor(Qt::transparent);
    loadCellView();
}

UploadListCell::~UploadListCell() {
    // The thumbnail retry captures this row, so a pending one must not fire after it is gone.
    kit::cancelDelayed(this);
    // The record may already report to another row, so the link is cleared only while it still
    // points here. Without this the record would keep a dangling pointer.
    if (mUploadInfo && mUploadInfo->uploadListObserver == this) {
        mUploadInfo->uploadListObserver = nullptr;
    }
}

void UploadListCell::loadCellView() {
    kit::View* content = contentView();
    mSelectBackgroundView = new kit::View(QRectF(6, 0, 308, kHeight));
    mSelectBackgroundView->setBackgroundColor(Qt::white);
    content->addSubview(mSelectBackgroundView);
    // Centred on x 29 and on half the row height: it spans 15.5 to 42.5, which fits left of kEditX
    // (46) once the name block has moved aside.
    mSelectBtn = new kit::Button(QRectF(29 - 13.5, 33 - 13.5, 27, 27));
    mSelectBtn->setImage("edit_button_normal.png");
    mSelectBtn->setImage("edit_button_select.png", kit::ControlState::Selected);
    // The row's tap chooses it, on the mark too.
    mSelectBtn->setUserInteractionEnabled(false);
    mSelectBtn->setHidden(true);
    content->addSubview(mSelectBtn);
    // Holds the thumbnail and both labels, so edit mode can shift them together by moving one
    // frame.
    mNameView = new kit::View(QRectF(0, 0, 200, kHeight));
    mNameView->setBackgroundColor(Qt::transparent);
    content->addSubview(mNameView);
    mFileImage = new kit::ImageView(QRectF(9, 3, 80, 60), "upload_default_pic.png");
    mFileImage->setClipsToBounds(true);
    mNameView->addSubview(mFileImage);
    mFileNameLabel = new kit::Label(QRectF(95, 7, 138, 25));
    mFileNameLabel->setFont(kit::Fonts::system(14));
    mFileNameLabel->setTextColor(kUploadListCellNameColor);
    mFileNameLabel->setLineBreakMode(kit::LineBreak::TruncateMiddle);
    mNameView->addSubview(mFileNameLabel);
    mSizeLabel = new kit::Label(QRectF(95, 32, 145, 25));
    mSizeLabel->setFont(kit::Fonts::system(12));
    mSizeLabel->setTextColor(kUploadListCellInfoColor);
    mNameView->addSubview(mSizeLabel);
    mWaitView = new kit::Label(QRectF(220, 0, 100, kHeight));
    mWaitView->setFont(kit::Fonts::system(12));
    mWaitView->setTextColor(kUploadListCellInfoColor);
    mWaitView->setTextAlignment(kit::TextAlignment::Center);
    content->addSubview(mWaitView);
    // Takes the same place as mWaitView; progress drawing shows one and hides the other, and edit
    // mode hides both.
    mStatusView = new kit::View(QRectF(220, 0, 100, kHeight));
    mStatusView->setHidden(true);
    content->addSubview(mStatusView);
    mProgressView = new kit::ProgressView(QRectF(10, 15, 80, 10));
    mStatusView->addSubview(mProgressView);
    mTimeLabel = new kit::Label(QRectF(10, 30, 80, 20));
    mTimeLabel->setFont(kit::Fonts::system(12));
    mTimeLabel->setTextColor(kUploadListCellInfoColor);
    mTimeLabel->setTextAlignment(kit::TextAlignment::Center);
    mStatusView->addSubview(mTimeLabel);
    mLineView = new DottedLine(QRectF(6, 65.5, 308, 1));
    mLineView->setBackgroundColor(Qt::transparent);
    content->addSubview(mLineView);
    // Lies just below the row's own height and starts hidden.
    mShadowView = new kit::ImageView(QRectF(8, kHeight, 304, 9.5), "local_content_shadow.png");
    mShadowView->setHidden(true);
    content->addSubview(mShadowView);
}

bool UploadListCell::isEditMode() const {
    // Exact comparison of doubles works here because edit layout sets x from this same constant
    // and normal layout sets it to 0.
    return mNameView->frame().x() == kEditX;
}

void UploadListCell::showRecord(const std::shared_ptr<UploadInfo>& info) {
    // Leaves the old record first, but not if another row has taken it over since; clearing it
    // then would cut off that row's progress. A null info just detaches this row.
    if (mUploadInfo && mUploadInfo->uploadListObserver == this) {
        mUploadInfo->uploadListObserver = nullptr;
    }
    mUploadInfo = info;
    if (mUploadInfo) {
        mUploadInfo->uploadListObserver = this;
    }
}

void UploadListCell::makeUIWithUploadInfo(const std::shared_ptr<UploadInfo>& info, bool editMode,
                                          bool selected, bool animated) {
    // info must not be null here; it is read without a check, unlike mUploadInfo elsewhere.
    mFileNameLabel->setText(
        kit::shownName(std::filesystem::path(info->mLocalPath).filename().string()));
    isSelected = selected;
    if (editMode) {
        mSelectBtn->setHidden(false);
        mSelectBtn->setSelected(selected);
        mStatusView->setHidden(true);
        mWaitView->setHidden(true);
        // Edit mode shows the total alone, since progress is not drawn while the row is being
        // chosen.
        mSizeLabel->setText(uploadListCellSize(info->mFileSize));
        auto layout = [this] {
            mNameView->setFrame(QRectF(kEditX, 0, 194, kHeight));
            mFileNameLabel->setFrame(QRectF(95, 7, 180, 25));
        };
        if (animated) {
            kit::View::animate(kModeDuration, layout);
        } else {
            layout();
        }
        return;
    }
    mSelectBtn->setHidden(true);
    mSizeLabel->setHidden(false);
    auto layout = [this] {
        mNameView->setFrame(QRectF(0, 0, 200, 40));
        mFileNameLabel->setFrame(QRectF(95, 7, 138, 25));
    };
    if (animated) {
        kit::View::animate(kModeDuration, layout);
    } else {
        layout();
    }
    mStatusView->setHidden(false);
    mWaitView->setHidden(true);
    // Comes after the layout: with the name block still at kEditX, isEditMode() would be true and
    // the call would return without drawing. The speed of -1 says that no rate is known, so a
    // running upload gets plain words instead of a time.
    uploadProgressWithProgress(info->mProgress, -1, info->mFileSize, info->mUploadStatus);
}

QString UploadListCell::sizeText(float percent, std::uint64_t fileSize, int status) {
    std::uint64_t done = fileSize;
    if (status != UploadStatusDone) {
        // Cut toward zero; nothing is done below 0 % nor beyond the size.
        double part = static_cast<double>(fileSize) * static_cast<double>(percent) / 100.0;
        // Written as a negation so that NaN also counts as nothing done. Together with the upper
        // check it keeps the conversion to an unsigned integer in range. For 1001 bytes at 25 %,
        // part is 250.25 and done is 250; at 100 % or more, done stays the full size.
        if (!(part > 0)) {
            done = 0;
        } else if (part < static_cast<double>(fileSize)) {
            done = static_cast<std::uint64_t>(part);
        }
    }
    return uploadListCellSize(done) + QStringLiteral("/") + uploadListCellSize(fileSize);
}

QString UploadListCell::timeLeftText(float percent, int speed, std::uint64_t fileSize) {
    // These defaults give the 00:10 shown when the speed is below 1.
    long long minutes = 0;
    long long seconds = 10;
    if (speed >= 1) {
        // Bytes left divided by bytes per second, with the percent's factor of 100 moved into the
        // divisor. 1,000,000 bytes at 50 % and 1000 bytes a second leave 500 seconds, shown as
        // 08:20.
        double left = (100.0 - static_cast<double>(percent)) * static_cast<double>(fileSize) /
                      (static_cast<double>(speed) * 100.0);
        // Whole hours drop out; what is left is below an hour.
        double within = left > 0 ? std::fmod(std::floor(left), 3600.0) : 0;
        auto total = static_cast<long long>(within);
        minutes = total / 60;
        seconds = total % 60;
    }
    QString text = minutes > 9 ? QString::asprintf("剩余 %2lld:", minutes)
                               : QString::asprintf("剩余 0%lld:", minutes);
    text += seconds > 9 ? QString::asprintf("%2lld", seconds) : QString::asprintf("0%lld", seconds);
    return text;
}

QString UploadListCell::failureText(int code) {
    switch (code) {
        case kUploadNoSpaceCode:
            return QString::fromUtf8("空间不足");
        case kUploadNoTrafficCode:
            return QString::fromUtf8("流量不足");
        default:
            return QString::fromUtf8("上传失败");
    }
}

void UploadListCell::uploadProgressWithProgress(float percent, int speed, std::uint64_t fileSize,
                                                int status) {
    // Records keep reporting while the list is being edited; drawing then would bring the state
    // views back over the edit layout.
    if (isEditMode()) {
        return;
    }
    mSizeLabel->setHidden(false);
    mSizeLabel->setText(sizeText(percent, fileSize, status));
    auto showStatus = [this](const QString& text) {
        mStatusView->setHidden(false);
        mWaitView->setHidden(true);
        mTimeLabel->setText(text);
    };
    double bar = static_cast<double>(percent) / 100.0;
    switch (status) {
        case UploadStatusWriting:
        case UploadStatusWaiting:
            mWaitView->setHidden(false);
            mStatusView->setHidden(true);
            mWaitView->setText(QString::fromUtf8("准备上传"));
            if (status == UploadStatusWriting) {
                // A waiting upload keeps the bar at its percent, while one still being written
                // starts from 0. The bar is hidden in both states.
                bar = 0;
            }
            break;
        case UploadStatusUploading:
            if (percent == 100.0f) {
                showStatus(QString::fromUtf8("即将完成"));
            } else if (speed < 0) {
                // A speed of 0 does not come here: it goes on to timeLeftText(), which answers
                // with its fixed 00:10.
                showStatus(QString::fromUtf8("正在上传"));
            } else {
                showStatus(timeLeftText(percent, speed, fileSize));
            }
            break;
        case UploadStatusFailed:
            // The reason comes from the observed record, not from the arguments, so showRecord()
            // must have been called for a specific text; without a record the code is 0.
            showStatus(failureText(mUploadInfo ? mUploadInfo->mfailedReason : 0));
            bar = 0;
            break;
        case UploadStatusDone:
            showStatus(QString::fromUtf8("上传成功"));
            bar = 1;
            break;
        default:
            break;
    }
    mProgressView->setProgress(bar);
}

void UploadListCell::clickTap() {
    if (!isEditMode()) {
        return;
    }
    // The state changes before the delegate is called, so didSelectCell() reads the new choice
    // from the cell.
    isSelected = !isSelected;
    mSelectBtn->setSelected(isSelected);
    if (selectDelegate != nullptr) {
        selectDelegate->didSelectCell(*this);
    }
}

bool UploadListCell::showThumbnailFile() {
    if (!mUploadInfo) {
        return false;
    }
    auto thumb = TpFileManager::manager()->getThumbPathForFullPath(mUploadInfo->mLocalPath);
    if (!thumb) {
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*thumb, ec)) {
        return false;
    }
    QImageReader reader(QString::fromStdString(*thumb));
    // The size is asked for before the image is decoded, so an oversized file is refused without
    // loading its pixels. A file whose size cannot be told is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kUploadListCellThumbLimit ||
        size.height() > kUploadListCellThumbLimit) {
        return false;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return false;
    }
    mFileImage->setImage(image);
    return true;
}

void UploadListCell::updateThumbnail() {
    // A row reused for another record may still have a retry waiting; dropping it keeps two retry
    // chains from running side by side.
    kit::cancelDelayed(this);
    if (showThumbnailFile()) {
        return;
    }
    // Replaces the previous record's picture at once, while the new thumbnail is still missing.
    mFileImage->setImageName(getDefaultImageName());
    reloadThumbnail();
}

void UploadListCell::reloadThumbnail() {
    if (!mUploadInfo) {
        return;
    }
    // Checked again on every retry, because the file may have appeared since the last request. The
    // chain ends when the thumbnail loads, when there is no record, or when cancelDelayed() drops
    // it.
    if (showThumbnailFile()) {
        return;
    }
    if (auto thumb = TpFileManager::manager()->getThumbPathForFullPath(mUploadInfo->mLocalPath)) {
        ThumbnailGetter::defaultGetterWithThread(nullptr).thumbnailWithLocalPath(
            mUploadInfo->mLocalPath, *thumb);
    }
    // Passing this as the owner lets cancelDelayed(this) find the call.
    kit::performAfter(
        std::chrono::milliseconds(platform::settings()->upload.listThumbnailRetryMs),
        [this] { reloadThumbnail(); }, this);
}

std::string UploadListCell::getDefaultImageName() const {
    // Chosen from the record's local path; a row without a record passes an empty Text.
    return fileKindIconName(mUploadInfo ? Text(mUploadInfo->mLocalPath) : Text());
}
