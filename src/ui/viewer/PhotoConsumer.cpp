/*
 * Shows still pictures as the pages of a sliding album and downloads cloud pages as they come into
 * view. Each constructor boils its source down to one ConsumerFileInfo list, and viewDidLoad leads
 * through launchFile to the album, with this object as its delegate. The album asks
 * imageLocalPathAtIndex for files and reports slides; imageDidSlide then settles on a file on disk
 * or starts a download, and downloadFinished has the page redrawn. currentIndex is the page in
 * view, _loadedIndex the page last settled on, _downloadIndex the page being fetched. imageCount
 * is kept apart from the list's length, and a deletion must lower both.
 */
#include "ui/viewer/PhotoConsumer.h"

#include <filesystem>

#include "cloud/BpFile.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "common/KSFileUtility.h"
#include "peer/TpRerave.h"
#include "peer/task/TpFileInfo.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ShellNotifications.h"
#include "ui/viewer/ViewerFiles.h"

using namespace kit;
namespace fs = std::filesystem;

namespace {

using viewer_files::isRegularFile;

// Goes by the name alone and keeps GIFs out even where isImageFile accepts them.
bool isShownPicture(const std::string& name) {
    return KSFileUtility::isImageFile(name) &&
           KSFileUtility::detectFileType(name) != viewer_files::kGifFileType;
}

platform::NotificationCenter& notifications() {
    return platform::NotificationCenter::defaultCenter();
}

}  // namespace

// Indexes count the pictures kept, not the paths given: from a.jpg, b.gif and c.jpg with c.jpg as
// the current one, the list holds two entries and opens at 1.
PhotoConsumer::PhotoConsumer(const std::vector<std::string>& pathList,
                             const std::string& currentPath) {
    std::vector<ConsumerFileInfo::Item> items;
    currentIndex = -1;
    for (const auto& path : pathList) {
        if (isShownPicture(path)) {
            // The test for a negative index makes the first of several equal paths win.
            if (path == currentPath && currentIndex < 0) {
                currentIndex = int(items.size());
            }
            items.emplace_back(path);
            // Runs parallel to the item list, entry for entry; removeEntryAtIndex has to erase
            // from both.
            mLocalPaths.push_back(std::make_shared<const std::string>(path));
        }
    }
    mConsumerFileInfo =
        std::make_unique<ConsumerFileInfo>(std::move(items), ConsumerFileInfo::kLocalPath);
    imageCount = mConsumerFileInfo->totalCount();
    // A current path that was filtered out or isn't in the list opens the first page.
    currentIndex = std::max(currentIndex, 0);
}

PhotoConsumer::PhotoConsumer(const std::vector<std::shared_ptr<BpFile>>& fileList,
                             const std::shared_ptr<BpFile>& currentFile) {
    currentIndex = -1;
    // Leaves mConsumerFileInfo null, which is why later methods test it before use.
    if (!currentFile) {
        return;
    }
    std::vector<ConsumerFileInfo::Item> items;
    for (const auto& file : fileList) {
        if (file && file->mType == 1 && isShownPicture(file->mFileName.value_or(""))) {
            // Compares pointers, so currentFile must be the very object in the list; another
            // object for the same file isn't found and the first page opens.
            if (file == currentFile) {
                currentIndex = int(items.size());
            }
            items.emplace_back(file);
        }
    }
    mConsumerFileInfo =
        std::make_unique<ConsumerFileInfo>(std::move(items), ConsumerFileInfo::kBpFile);
    imageCount = mConsumerFileInfo->totalCount();
    currentIndex = std::max(currentIndex, 0);
}

PhotoConsumer::PhotoConsumer(const std::vector<std::shared_ptr<FileRecord>>& fileList,
                             const std::shared_ptr<FileRecord>& currentFile) {
    currentIndex = -1;
    if (!currentFile) {
        return;
    }
    std::vector<ConsumerFileInfo::Item> items;
    for (const auto& record : fileList) {
        // A record without a path is judged by an empty name.
        if (record && isShownPicture(record->mPath.value_or(""))) {
            if (record == currentFile) {
                currentIndex = int(items.size());
            }
            items.emplace_back(record);
        }
    }
    mConsumerFileInfo =
        std::make_unique<ConsumerFileInfo>(std::move(items), ConsumerFileInfo::kFileRecord);
    imageCount = mConsumerFileInfo->totalCount();
    currentIndex = std::max(currentIndex, 0);
}

// A list of one page, taken without the picture test the other constructors make.
PhotoConsumer::PhotoConsumer(const std::string& downloadUrl, const std::string& cloudPath) {
    std::vector<ConsumerFileInfo::Item> items;
    items.emplace_back(std::make_shared<DownloadInfo>(downloadUrl, cloudPath));
    mConsumerFileInfo =
        std::make_unique<ConsumerFileInfo>(std::move(items), ConsumerFileInfo::kDownloadInfo);
    imageCount = 1;
    currentIndex = 0;
}

PhotoConsumer::~PhotoConsumer() {
    // The label's address serves as the key under which downloadFinished sets its delayed call,
    // which would otherwise run on a destroyed screen.
    cancelDelayed(&_progressLabel);
    notifications().post(kTakePhotoDidEndNotification);
    if (mImageAlbum) {
        // The album is held by a shared pointer and may outlive this screen, while its delegate is
        // a plain pointer.
        mImageAlbum->delegate = nullptr;
    }
    // The spinner and its text stand in the view only while waiting.
    for (auto& part : {mActivityGuard, mLabelGuard}) {
        // Parts still in the view are left to the view; those taken out by stopWaiting have no
        // parent left to free them.
        if (part && part->superview() == nullptr) {
            delete part.data();
        }
    }
}

bool PhotoConsumer::isLocalList() const {
    return mConsumerFileInfo && mConsumerFileInfo->fileType == ConsumerFileInfo::kLocalPath;
}

void PhotoConsumer::viewDidLoad() {
    // The destructor posts the matching end notification.
    notifications().post(kTakePhotoWillPresentNotification);
    // The base builds the title bar and calls launchFile last; the parts of
    // this screen are made first so that launching can use them.
    _activity = new ActivityIndicator(ActivityIndicator::Style::White);
    _activity->setFrame(QRectF(0, 0, 25, 25));
    _progressLabel = new Label(QRectF(0, 0, 50, 45));
    _progressLabel->setTextAlignment(TextAlignment::Center);
    _progressLabel->setTextColor(Qt::white);
    _progressLabel->setFont(Fonts::system(14));
    mActivityGuard = _activity;
    mLabelGuard = _progressLabel;

    QSizeF size = view()->bounds().size();
    mBottomView = new ImageView(QRectF(0, size.height() - 47, 320, 47), "jv_bottom_bg.png");
    mBottomView->setUserInteractionEnabled(true);
    // Stops a touch between the buttons at the bar; if it went on to the album, tapImageAlbum
    // would hide both bars.
    mBottomView->setSwallowsTouches(true);
    _transferBtn = new Button(QRectF(65, 8.5, 30, 30));
    _transferBtn->setBackgroundImage("jv_bottom_transfer_btn.png", ControlState::Normal);
    _transferBtn->setBackgroundImage("jv_bottom_transfer_btn_hover.png", ControlState::Highlighted);
    _transferBtn->addTarget([this](Button&) { onSendButton(); });
    mBottomView->addSubview(_transferBtn);
    _delBtn = new Button(QRectF(225, 8.5, 30, 30));
    _delBtn->setBackgroundImage("jv_bottom_delete_btn.png", ControlState::Normal);
    _delBtn->setBackgroundImage("jv_bottom_delete_btn_hover.png", ControlState::Highlighted);
    _delBtn->addTarget([this](Button&) { onDeleteButton(); });
    mBottomView->addSubview(_delBtn);
    FileConsumer::viewDidLoad();
}

void PhotoConsumer::launchFile() {
    // A loading title, which stands until the album reports a page and the slide handlers put its
    // number here.
    setTitle(QString::fromUtf8("加载中"));
    view()->addSubview(mBottomView);
    view()->bringSubviewToFront(mBottomView);
    layoutForSize(view()->bounds().size());
    launchPhotoFile();
}

void PhotoConsumer::viewWillAppear(bool animated) {
    FileConsumer::viewWillAppear(animated);
    if (isViewLoaded()) {
        // Picks up a size that may have changed while another screen was in front.
        layoutForSize(view()->bounds().size());
    }
}

// The index, sizes and delegate are set before reloadImage, so the album has what it needs to ask
// for its first page.
void PhotoConsumer::buildAlbum() {
    QSizeF size = view()->bounds().size();
    mImageAlbum = std::make_shared<BFImageAlbum>(QRectF(QPointF(0, 0), size));
    mImageAlbum->curIndex = currentIndex;
    mImageAlbum->imageSize = size;
    mImageAlbum->delegate = this;
    mImageAlbum->slideOrientation = BFImageAlbum::kHorizontal;
    mImageAlbum->setBackgroundColor(Qt::black);
    view()->setBackgroundColor(Qt::black);
    mImageAlbum->view()->setAutoresizingMask(AutoresizeNone);
    // Going in below the title bar also puts the album behind the bottom bar and the spinner,
    // which joined the view after the title bar.
    view()->insertSubviewBelow(mImageAlbum->view(), m_titleView);
    m_titleView->setHidden(false);
    mImageAlbum->setAlbumSize(size);
    mImageAlbum->reloadImage();
    m_downloadTaskId = -1;
    _downloadIndex = -1;
    _loadedIndex = -1;
    _shouldRefreshTimeLine = false;
}

void PhotoConsumer::launchPhotoFile() {
    // Local lists open without a login. When a cloud list is refused here the album is never
    // built, so other methods have to allow for a null mImageAlbum.
    if (!BPSystem::isLoged() && !isLocalList()) {
        showNotLoggedInAlert();
        return;
    }
    beginWaiting();
    buildAlbum();
}

// An index outside the list gives null. For a local list the same pointer comes back on every
// call, and the range test relies on mLocalPaths being as long as the list.
AlbumPath PhotoConsumer::imageLocalPathAtIndex(int index) {
    if (!mConsumerFileInfo || index < 0 || index >= mConsumerFileInfo->totalCount()) {
        return nullptr;
    }
    if (isLocalList()) {
        return mLocalPaths[std::size_t(index)];
    }
    // A cloud page hands out a fresh path each time, so that a page shown
    // again after its download reloads.
    auto path = mConsumerFileInfo->getLocalPathAtIndex(index);
    return path.empty() ? nullptr : std::make_shared<const std::string>(path);
}

// Can be called again while already waiting: the superview tests keep the parts from being added
// twice.
void PhotoConsumer::beginWaiting() {
    if (_activity->superview() == nullptr) {
        view()->addSubview(_activity);
    }
    if (_progressLabel->superview() == nullptr) {
        view()->addSubview(_progressLabel);
    }
    layoutForSize(view()->bounds().size());
    pollDownloadProgress();
    _activity->startAnimating();
}

// The parts are taken out but not deleted, ready for the next beginWaiting. Clearing the text
// keeps an old percentage from showing then.
void PhotoConsumer::stopWaiting() {
    _activity->stopAnimating();
    _activity->removeFromSuperview();
    _progressLabel->setText({});
    _progressLabel->removeFromSuperview();
}

void PhotoConsumer::showDownloadProgress(const QString& text) {
    // A progress text that arrives after the wait has ended is dropped.
    if (_progressLabel->superview() != nullptr) {
        _progressLabel->setText(text);
    }
}

// Both bars take their state from the title bar, so they can't get out of step.
void PhotoConsumer::tapImageAlbum(BFImageAlbum&) {
    bool hide = !m_titleView->isHidden();
    m_titleView->setHidden(hide);
    mBottomView->setHidden(hide);
}

void PhotoConsumer::imageWillSlide(BFImageAlbum*, const AlbumPath&, unsigned index) {
    if (!mConsumerFileInfo || mConsumerFileInfo->totalCount() == 0) {
        return;
    }
    // The page already settled on needs no spinner.
    if (int(index) != _loadedIndex) {
        beginWaiting();
    }
    // Pages count from 0 and the title from 1: index 0 of 5 pictures reads "1/5".
    setTitle(QString::asprintf("%d/%d", int(index) + 1, imageCount));
}

void PhotoConsumer::imageDidSlide(BFImageAlbum&, const AlbumPath&, unsigned index) {
    int i = int(index);
    if (!mConsumerFileInfo || mConsumerFileInfo->totalCount() == 0) {
        return;
    }
    // While a deletion is under way the list is one entry shorter than imageCount, from
    // removeEntryAtIndex until the alert handler lowers the count. A slide to the old last page in
    // that gap is just noted, as there is no entry to look up.
    if (i >= mConsumerFileInfo->totalCount() && i < imageCount) {
        currentIndex = i;
        return;
    }
    setTitle(QString::asprintf("%d/%d", i + 1, imageCount));
    auto path = imageLocalPathAtIndex(i);
    if (path && isRegularFile(*path)) {
        currentIndex = _loadedIndex = i;
        stopWaiting();
        return;
    }
    // A repeated report for the same page must not restart its download.
    if (i == _loadedIndex) {
        return;
    }
    // Ends the fetch for the page just left before the new one begins. It also resets
    // _downloadIndex, which the test below reads.
    stopDownloadTask();
    currentIndex = _loadedIndex = i;
    if (i != _downloadIndex) {
        downloadFileAtIndex(i, false);
    }
}

void PhotoConsumer::showFileMissing(const QString& message, int tag) {
    auto alert =
        std::make_shared<KSAlertView>("", message, nullptr, QString::fromUtf8("知道了"), "");
    alert->setTag(tag);
    alert->show();
}

// Returns true when a download was started or the file is already cached, and false without a
// login, without an address, or when this index is already being fetched and canRepect is false.
// mConsumerFileInfo must not be null; imageDidSlide has tested it by then.
bool PhotoConsumer::downloadFileAtIndex(int index, bool canRepect) {
    if (!BPSystem::isLoged() && !isLocalList()) {
        showNotLoggedInAlert();
        return false;
    }
    if (!canRepect && index == _downloadIndex) {
        return false;
    }
    std::string url = mConsumerFileInfo->getDownloadUrlAtIndex(index);
    std::string cloudPath = mConsumerFileInfo->getCloudPathAtIndex(index);
    if (!url.empty() && !cloudPath.empty()) {
        if (!cachedCopy(cloudPath).empty()) {
            return true;
        }
        // Set before the download starts, because downloadFinished reads it to learn which page
        // has arrived.
        _downloadIndex = index;
        startDownload(url, cloudPath);
        beginWaiting();
        return true;
    }
    // An entry lacking either its URL or its cloud path can't be fetched, so the wait ends and the
    // message says the file doesn't exist.
    _downloadIndex = -1;
    m_downloadTaskId = -1;
    stopWaiting();
    showFileMissing(QString::fromUtf8("该文件不存在"), kFileMissingAlertTag);
    return false;
}

void PhotoConsumer::downloadFinished(int errCode) {
    m_downloading = false;
    if (errCode != 0) {
        auto alert =
            std::make_shared<KSAlertView>(QString::fromUtf8("下载失败"), downloadFailureReason(),
                                          nullptr, QString::fromUtf8("确定"), "");
        alert->setTag(kDownloadFailedAlertTag);
        alert->show();
        stopWaiting();
        return;
    }
    _progressLabel->setText(QStringLiteral("100%"));
    // Leaves "100%" in view for a tenth of a second before the spinner goes.
    performAfter(
        std::chrono::milliseconds(100), [this] { stopWaiting(); }, &_progressLabel);
    int index = _downloadIndex;
    // Goes by the file really being in the cache, not by the error code alone. The album is then
    // told to redraw, and the fresh pointer from imageLocalPathAtIndex makes it load the page.
    if (!cachedCopy(mConsumerFileInfo->getCloudPathAtIndex(index)).empty()) {
        if (mImageAlbum) {
            mImageAlbum->updateImageAtIndex(index);
        }
        _downloadIndex = -1;
        m_downloadTaskId = -1;
    }
}

void PhotoConsumer::stopDownloadTask() {
    // A positive id stands for a download to stop; without one, the spinner and the indexes are
    // left alone.
    if (m_downloadTaskId > 0) {
        stopDownload();
        stopWaiting();
        m_downloadTaskId = -1;
        _downloadIndex = -1;
    }
}

void PhotoConsumer::updateAlbumImageAtIndex(int index) {
    stopWaiting();
    if (!mImageAlbum) {
        return;
    }
    mImageAlbum->updateImageAtIndex(index);
    mImageAlbum->slideToIndex(index, false);
    // Called directly, so the title and the page indexes are settled without relying on the album
    // to report a slide made without animation.
    imageDidSlide(*mImageAlbum, imageLocalPathAtIndex(index), unsigned(index));
}

// Gives one entry per page so that positions match the album's. A cloud page not yet on disk is
// filled in with "download_later"; a local list returns its paths without checking the files.
std::vector<std::string> PhotoConsumer::getLocalPathList() const {
    std::vector<std::string> out;
    if (isLocalList()) {
        for (int i = 0; i < mConsumerFileInfo->totalCount(); ++i) {
            out.push_back(mConsumerFileInfo->getLocalPathAtIndex(i));
        }
        return out;
    }
    for (int i = 0; i < imageCount; ++i) {
        std::string path = mConsumerFileInfo ? mConsumerFileInfo->getLocalPathAtIndex(i) : "";
        out.push_back(isRegularFile(path) ? path : "download_later");
    }
    return out;
}

void PhotoConsumer::onSendButton() {
    std::string path =
        mConsumerFileInfo ? mConsumerFileInfo->getLocalPathAtIndex(currentIndex) : "";
    // A cloud page still being downloaded ends here too, as there is no file to send yet.
    if (!isRegularFile(path)) {
        showFileMissing(QString::fromUtf8("文件不存在"), 0);
        return;
    }
    auto* opener = ScreenOpener::current();
    if (opener == nullptr || navigationController() == nullptr) {
        platform::logf("no screen opener: the picture is not sent");
        return;
    }
    opener->openSendList(*navigationController(), mRerave ? mRerave : TpRerave::defaultRerave(),
                         {path});
}

void PhotoConsumer::onDeleteButton() {
    std::string path =
        mConsumerFileInfo ? mConsumerFileInfo->getLocalPathAtIndex(currentIndex) : "";
    if (!isRegularFile(path)) {
        showFileMissing(QString::fromUtf8("文件不存在"), 0);
        return;
    }
    // This only asks. The alert gets this object as its delegate and a tag, by which
    // KSAlertViewClickedButtonAtIndex recognises the answer and deletes.
    auto alert = std::make_shared<KSAlertView>(
        QString::fromUtf8("删除提示"), QString::fromUtf8("确定要删除这1项吗？"), this,
        QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    alert->setTag(kDeleteAlertTag);
    alert->show();
}

// A file already gone from disk still loses its page and counts as success. A bad index or a
// failed removal returns false and leaves the list as it was.
bool PhotoConsumer::deleteFileAtIndex(int index) {
    if (!mConsumerFileInfo || index < 0 || index >= mConsumerFileInfo->totalCount()) {
        return false;
    }
    std::string path = mConsumerFileInfo->getLocalPathAtIndex(index);
    if (isRegularFile(path)) {
        auto rerave = mRerave ? mRerave : TpRerave::defaultRerave();
        std::shared_ptr<TpFileInfo> received;
        // A picture that the rerave lists is removed through it rather than behind its back; other
        // files are removed directly.
        for (const auto& file : rerave->getFileListForType(viewer_files::kImageCategory)) {
            if (file && file->mLocalPath() == path) {
                received = file;
                break;
            }
        }
        if (received) {
            rerave->removeLocalFile(received);
        } else {
            // With an error code the removal doesn't throw, and a file that vanished in the
            // meantime isn't an error, so its page is still taken out.
            std::error_code ec;
            fs::remove(path, ec);
            if (ec) {
                auto alert = std::make_shared<KSAlertView>(
                    QString::fromUtf8("删除提示"), QString::fromUtf8("删除文件失败"), nullptr,
                    QString::fromUtf8("知道了"), "");
                alert->show();
                return false;
            }
        }
    }
    removeEntryAtIndex(index);
    return true;
}

void PhotoConsumer::removeEntryAtIndex(int index) {
    if (!mConsumerFileInfo || index < 0 || index >= mConsumerFileInfo->totalCount()) {
        return;
    }
    // Read before the entry is erased, since the notification at the end carries it.
    std::string path = mConsumerFileInfo->getLocalPathAtIndex(index);
    auto& list = mConsumerFileInfo->dataList;
    list.erase(list.begin() + index);
    if (isLocalList() && index < int(mLocalPaths.size())) {
        mLocalPaths.erase(mLocalPaths.begin() + index);
    }
    // The pages after the gap have moved up, so the old index no longer names the picture that was
    // settled on.
    _loadedIndex = -1;
    // Steps back to the previous page, which fits removing the page in view: deleting 3 of pages 0
    // to 4 leads to 2. At 0 the index stays and now names the next picture. imageCount is left to
    // the caller.
    if (currentIndex != 0) {
        --currentIndex;
    }
    // Makes fileConsumerWillExit ask for a timeline refresh once, however many pictures were
    // deleted.
    _shouldRefreshTimeLine = true;
    notifications().post(kDeleteLocalImageNotification, std::any(path));
}

void PhotoConsumer::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    // Other alerts go to the base class, and so does a cancelled deletion.
    if (alert.tag() == kDeleteAlertTag && index == KSAlertView::kConfirmIndex) {
        if (deleteFileAtIndex(currentIndex)) {
            // imageCount still has its value from before the deletion, so 1 means the last picture
            // has gone and the screen closes instead of showing an empty album.
            if (imageCount == 1) {
                onExitBtnClicked();
                return;
            }
            --imageCount;
            if (mImageAlbum) {
                mImageAlbum->curIndex = currentIndex;
                mImageAlbum->reloadImage();
            }
        }
        return;
    }
    FileConsumer::KSAlertViewClickedButtonAtIndex(alert, index);
}

void PhotoConsumer::fileConsumerWillExit() {
    stopDownloadTask();
    if (_shouldRefreshTimeLine) {
        notifications().post(kTimelineRefreshNotification);
    }
}

void PhotoConsumer::willAnimateRotationToInterfaceOrientation(InterfaceOrientation o, double) {
    rotateOrientation(o);
}

void PhotoConsumer::rotateOrientation(InterfaceOrientation o) {
    if (!isViewLoaded()) {
        return;
    }
    QSizeF size = view()->bounds().size();
    // The bars are laid out first, then the album gets both its sizes before reloading, so its
    // pages are drawn for the new shape.
    layoutForSize(size);
    if (mImageAlbum) {
        bool landscape = size.width() > size.height();
        mImageAlbum->setOrientationKeeper(int(o));
        mImageAlbum->imageSize = size;
        mImageAlbum->setAlbumSize(size);
        mImageAlbum->reloadImage();
        (void)landscape;
    }
}

// Portrait keeps the bars at their full size; landscape makes them lower
// and spreads the bottom buttons over the wider bar.
void PhotoConsumer::layoutForSize(const QSizeF& size) {
    // A square view counts as landscape.
    bool portrait = size.height() > size.width();
    double width = size.width();
    // The spinner and its label are made together, so one test covers both. The label's centre
    // lies 30 points below the spinner's.
    if (_activity != nullptr) {
        _activity->setCenter(QPointF(width / 2, size.height() / 2));
        _progressLabel->setCenter(_activity->center() + QPointF(0, 30));
    }
    // The title bar is made after the bottom bar and its buttons, so once it exists they do too.
    if (m_titleView == nullptr) {
        return;
    }
    if (portrait) {
        m_titleView->setFrame(QRectF(0, 0, width, 44));
        m_titleView->setClipsToBounds(true);
        // Centres the button in the bar: (44 - 37) / 2.0 = 3.5 points above and below, and 4.5 in
        // the lower landscape bar. The floating divisor keeps the half point.
        m_backbtn->setFrame(QRectF(6, (44 - 37) / 2.0, 50, 37));
        m_titleLabel->setFont(Fonts::system(20));
        mBottomView->setFrame(QRectF(0, size.height() - 47, width, 47));
        // Fixed places that are symmetrical on a 320 point screen: 65 points to the left of this
        // button and 320 - 255 = 65 to the right of the other.
        _transferBtn->setFrame(QRectF(65, 8.5, 30, 30));
        _delBtn->setFrame(QRectF(225, 8.5, 30, 30));
    } else {
        m_titleView->setFrame(QRectF(0, 0, width, 31));
        m_titleView->setClipsToBounds(false);
        m_backbtn->setFrame(QRectF(6, (31 - 22) / 2.0, 40, 22));
        m_titleLabel->setFont(Fonts::system(16));
        mBottomView->setFrame(QRectF(0, size.height() - 39, width, 39));
        _transferBtn->setFrame(QRectF(108, 7, 25, 25));
        // Measured from the right edge so that it moves with the width. At 480 points the button
        // runs from 348 to 373 and leaves 107 beside it, close to the 108 left of the send button.
        _delBtn->setFrame(QRectF(width - 132, 7, 25, 25));
    }
    // Comes last because it uses the bar height just set: the title's centre is at 22 in portrait
    // and 15.5 in landscape.
    m_titleLabel->setCenter(QPointF(width / 2, m_titleView->frame().height() / 2));
}
