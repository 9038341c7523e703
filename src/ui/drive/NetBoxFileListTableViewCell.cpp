/*
 * Builds the rows of the drive's listing and loads the pictures of the file rows. The base makeUI
 * creates the background, the selection mark and mFileView, and the folder and file rows then put
 * their own labels and picture into mFileView, which setState moves as one piece. A file row first
 * shows its type icon, then a cached thumbnail, or else asks the thumbnail manager, whose answer
 * comes back through IconListener to onThumbCompleted. mToken stands for the load that can still
 * be cancelled. makeUI has to run before downloadThumbImage or stateChange, which use the views
 * without testing them.
 */
#include "ui/drive/NetBoxFileListTableViewCell.h"

#include "cloud/BpFile.h"
#include "cloud/transfer/BpThumbManager.h"
#include "cloud/transfer/BpToken.h"
#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "ui/kit/Fonts.h"

using namespace kit;

namespace {

// Thumbnails come from the service; a picture beyond this is refused
// before it is decoded whole.
constexpr std::uint64_t kNetBoxRowThumbMaxPixels = 4u << 20;

}  // namespace

// Hears a thumbnail for its row while the row lives; the thumbnail manager
// keeps it, so the row detaches it when it goes.
class NetBoxFileListTableViewCell::IconListener : public IBpIconListenner {
public:
    explicit IconListener(NetBoxFileListTableViewCell* row) : mRow(row) {}
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) override {
        if (mRow != nullptr) {
            mRow->onThumbCompleted(token, errCode);
        }
    }
    NetBoxFileListTableViewCell* mRow;
};

NetBoxFileListTableViewCell::NetBoxFileListTableViewCell(const std::string& reuseIdentifier)
    : TableViewCell(reuseIdentifier), mIconListener(std::make_shared<IconListener>(this)) {
    setSelectionStyle(SelectionStyle::None);
}

NetBoxFileListTableViewCell::~NetBoxFileListTableViewCell() {
    // Cleared before the cancel, so that an answer arriving during or after it finds no row to
    // call. The listener is shared and may outlive this object.
    mIconListener->mRow = nullptr;
    cancelDownloadThumbImage();
}

void NetBoxFileListTableViewCell::makeUI() {
    contentView()->setBackgroundColor(Qt::transparent);
    setBackgroundColor(Qt::transparent);
    mSelectView = new View(QRectF(8, 0, 304, kRowHeight));
    mSelectView->setBackgroundColor(Qt::white);
    contentView()->addSubview(mSelectView);
    mSelectBtn = new Button(QRectF(0, 0, 27, 27));
    mSelectBtn->setCenter(QPointF(31, 33));
    mSelectBtn->setBackgroundColor(Qt::transparent);
    mSelectBtn->setImage("edit_button_normal.png", ControlState::Normal);
    mSelectBtn->setImage("edit_button_select.png", ControlState::Selected);
    // The whole row toggles the mark in a selection mode (the page passes
    // the row's tap on), so the mark itself takes no touch of its own: a
    // touch on it would otherwise toggle twice.
    mSelectBtn->setUserInteractionEnabled(false);
    mSelectBtn->addTarget([this](Button&) { stateChange(); });
    contentView()->addSubview(mSelectBtn);
    // Clear, so that the row's background (white, or the tap highlight)
    // shows through; the mark hides instead until a selection mode moves the
    // content aside.
    mSelectBtn->setHidden(true);
    mFileView = new View(QRectF(8, 0, 304, kRowHeight));
    mFileView->setBackgroundColor(Qt::transparent);
    contentView()->addSubview(mFileView);
    // The line's frame starts half a point above the bottom of the 66-point row.
    mSeparateLine = new DottedLine(QRectF(8, 65.5, 304, 1), 0);
    mSeparateLine->setBackgroundColor(Qt::transparent);
    contentView()->addSubview(mSeparateLine);
}

void NetBoxFileListTableViewCell::setState(bool editing, bool selected) {
    if (mFileView == nullptr) {
        return;
    }
    // The content gives up 38 points on its left for the mark while its right edge stays put: 8 +
    // 304 and 46 + 266 both make 312. The name label loses the same 38 points, from 217 to 179.
    // Change these numbers together.
    mFileView->setFrame(editing ? QRectF(46, 0, 266, kRowHeight) : QRectF(8, 0, 304, kRowHeight));
    mSelectBtn->setHidden(!editing);
    mSelectBtn->setSelected(selected);
    // The base makeUI creates no name label; the derived rows do.
    if (mNameLabel != nullptr) {
        mNameLabel->setFrame(nameFrame(editing ? 179 : 217));
    }
}

// The mode is not stored but read back from the width that setState gave mFileView, so 266 has to
// stay equal in both places.
bool NetBoxFileListTableViewCell::isEditingLayout() const {
    return mFileView != nullptr && mFileView->frame().width() == 266;
}

// Passes true for editing, so a call also brings the row into the selection layout if it was not
// in it. The delegate is told last, when the row already shows the new mark, and receives whatever
// file the row holds, which may be null.
void NetBoxFileListTableViewCell::stateChange() {
    bool selected = !mSelectBtn->isSelected();
    mSelectBtn->setSelected(selected);
    setState(true, selected);
    if (mTableViewCellSelectedStateChangeDelegate != nullptr) {
        mTableViewCellSelectedStateChangeDelegate->TableViewCellChangeSelectState(selected, mFile);
    }
}

// Only file rows override this; for the others the call just leaves a log line.
void NetBoxFileListTableViewCell::downloadThumbImage() {
    platform::logf("%s: no thumbnail for this kind of row", __func__);
}

void NetBoxFileListTableViewCell::onThumbCompleted(const std::shared_ptr<BpToken>&, int errCode) {
    platform::logf("%s: err=%d", __func__, errCode);
    mToken.reset();
}

// Dropping the token after the cancel makes a second call do nothing. The destructor and each new
// thumbnail request of a file row both rely on this.
void NetBoxFileListTableViewCell::cancelDownloadThumbImage() {
    if (mToken) {
        BpThumbManager::defaultManager()->cancelLoadIcon(mToken);
        mToken.reset();
    }
}

void NetBoxFileListTableViewFolderCell::makeUI() {
    // Has to come first, because it creates the mFileView that the picture and the name are added
    // to.
    NetBoxFileListTableViewCell::makeUI();
    mImageView = new ImageView(QRectF(3, 3, 80, 60));
    mImageView->setBackgroundColor(Qt::transparent);
    mImageView->setUserInteractionEnabled(false);
    mFileView->addSubview(mImageView);
    // 217 is the width setState uses outside a selection mode, so a new row matches that layout
    // without a call to it.
    mNameLabel = new Label(nameFrame(217));
    mNameLabel->setBackgroundColor(Qt::transparent);
    mNameLabel->setFont(Fonts::system(14));
    mNameLabel->setLineBreakMode(LineBreak::TruncateMiddle);
    mNameLabel->setTextColor(QColor(91, 91, 91));
    mFileView->addSubview(mNameLabel);
}

void NetBoxFileListTableViewFileCell::makeUI() {
    NetBoxFileListTableViewCell::makeUI();
    QColor grey(76, 76, 76);
    mNameLabel = new Label(nameFrame(217));
    mNameLabel->setBackgroundColor(Qt::transparent);
    mNameLabel->setFont(Fonts::system(14));
    mNameLabel->setLineBreakMode(LineBreak::TruncateMiddle);
    mNameLabel->setTextColor(grey);
    mFileView->addSubview(mNameLabel);
    mFilesizeLabel = new Label(QRectF(87, 30, 217, 25));
    mFilesizeLabel->setBackgroundColor(Qt::transparent);
    mFilesizeLabel->setFont(Fonts::system(12));
    mFilesizeLabel->setTextColor(grey);
    mFileView->addSubview(mFilesizeLabel);
    mImageView = new ImageView(QRectF(3, 3, 80, 60));
    mImageView->setBackgroundColor(Qt::transparent);
    mImageView->setUserInteractionEnabled(false);
    mFileView->addSubview(mImageView);
}

// The tests run in order and the first match decides, so a name that fits two kinds gets the icon
// of the earlier one.
const char* NetBoxFileListTableViewFileCell::iconNameForFile(const std::string& name) {
    if (KSFileUtility::isImageFile(name))
        return "icon_picture.png";
    if (KSFileUtility::isVedioFile(name))
        return "icon_video.png";
    if (KSFileUtility::isAudioFile(name))
        return "icon_music.png";
    if (KSFileUtility::isDocumentFile(name))
        return "icon_document.png";
    if (KSFileUtility::isArchiveFile(name))
        return "icon_rar.png";
    return "icon_unknow.png";
}

QImage NetBoxFileListTableViewFileCell::loadThumb(const std::string& path) {
    platform::Image::DecodeOptions options;
    // Twice the 80 by 60 points of the image view in each direction.
    options.coverWidth = 160;
    options.coverHeight = 120;
    options.maxPixels = kNetBoxRowThumbMaxPixels;
    auto image = platform::Image::decodeFile(path, options);
    // A file that cannot be decoded gives a null image, which both callers take as a reason to
    // leave the icon in place.
    if (!image || image->empty()) {
        return {};
    }
    // Four channels are read as RGBA; any other count is read as three bytes a pixel.
    QImage::Format format =
        image->channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    // This QImage constructor only refers to the decoder's pixels, which go away with the local
    // image on return, so copy() gives the result its own. The stride is passed because a row of
    // pixels may be padded.
    return QImage(image->data(), image->width(), image->height(),
                  static_cast<qsizetype>(image->stride()), format)
        .copy();
}

void NetBoxFileListTableViewFileCell::downloadThumbImage() {
    // A row reused for another entry gives up the picture of the one it
    // showed: a fast scroll would leave a load queued for every row passed.
    cancelDownloadThumbImage();
    // Set before any thumbnail is looked for, so a reused row loses the old picture at once and
    // still shows something if the entry has no thumbnail or the load fails.
    mImageView->setImageName(iconNameForFile(mFile && mFile->mFileName ? *mFile->mFileName : ""));
    if (!mFile || !mFile->mThumbUrl || mFile->mThumbUrl->empty()) {
        return;
    }
    const std::string& url = *mFile->mThumbUrl;
    auto files = BpFileManager::manager();
    if (files->isThumbFileExist(url, kThumbType)) {
        QImage cached = loadThumb(files->getThumbFilePath(url, kThumbType).value_or(""));
        // A cached file that does not decode falls through to a new request instead of ending
        // here.
        if (!cached.isNull()) {
            mImageView->setImage(cached);
            return;
        }
    }
    // The address travels with the request as user data, so that onThumbCompleted can tell which
    // entry the answer belongs to.
    mToken =
        BpThumbManager::defaultManager()->loadIcon(url, kThumbType, std::any(url), mIconListener);
}

// The row may have been given another file since the request. If it asked for address A and now
// holds a file with address B, the comparison fails and the picture of A is not shown. An error or
// an unreadable picture likewise leaves the type icon.
void NetBoxFileListTableViewFileCell::onThumbCompleted(const std::shared_ptr<BpToken>& token,
                                                       int errCode) {
    if (errCode == 0 && token && mFile && mFile->mThumbUrl) {
        // The pointer form of any_cast returns null when the user data is not a string, where the
        // other form would throw.
        const auto* asked = std::any_cast<std::string>(&token->getUserData());
        if (asked != nullptr && *asked == *mFile->mThumbUrl && token->getPath()) {
            QImage image = loadThumb(*token->getPath());
            if (!image.isNull()) {
                mImageView->setImage(image);
            }
        }
    }
    mToken.reset();
}

// Derives from the plain table cell, since this row has no file, selection mark or thumbnail.
NetBoxFileListTableViewBackCell::NetBoxFileListTableViewBackCell(const std::string& reuseIdentifier)
    : TableViewCell(reuseIdentifier) {
    setBackgroundColor(Qt::transparent);
    setSelectionStyle(SelectionStyle::None);
}

void NetBoxFileListTableViewBackCell::makeUI() {
    contentView()->setBackgroundColor(Qt::transparent);
    mBackgroundView = new View(QRectF(8, 0, 304, kRowHeight));
    mBackgroundView->setBackgroundColor(Qt::white);
    contentView()->addSubview(mBackgroundView);
    auto* arrow = new ImageView(QRectF(16, 17.5, 22.5, 15), "goback_left.png");
    // The arrow takes no touch of its own, so a tap on it counts for the row.
    arrow->setUserInteractionEnabled(false);
    contentView()->addSubview(arrow);
    auto* label = new Label(QRectF(46, 12, 120, 25), QString::fromUtf8(kText));
    label->setBackgroundColor(Qt::transparent);
    contentView()->addSubview(label);
    mSeparateLine = new DottedLine(QRectF(8, 49.5, 304, 1), 0);
    mSeparateLine->setBackgroundColor(Qt::transparent);
    contentView()->addSubview(mSeparateLine);
}
