/*
 * Uploads chosen album photos, or a fresh camera shot, to one cloud folder. Tapping tiles marks
 * the shared records and updates the number on the button. The button collects the marked records,
 * covers the page and has the album reader copy them to local files; onWriteFileFinish then
 * uncovers the page and queues the uploads. mUploadArray carries the choice between those two
 * halves. A camera shot bypasses the reader and is queued as a batch of its own.
 */
#include "ui/album/NetBoxUploadViewController.h"

#include <filesystem>

#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "peer/TpFileManager.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PhotoLibrary.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/FileItem.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/NavigationTransition.h"

namespace fs = std::filesystem;

namespace {

// A cloud path: the folder with the name appended as one path component.
std::string netBoxUploadCloudPath(const std::string& folder, const std::string& name) {
    // "/photos" and "/photos/" with "a.jpg" both give "/photos/a.jpg"; an empty folder gives
    // "/a.jpg".
    if (folder.empty() || folder.back() != '/') {
        return folder + "/" + name;
    }
    return folder + name;
}

// Either source will do: a camera without a library still counts.
bool netBoxUploadAlbumAvailable() {
    return CameraPickerController::isCameraAvailable() || platform::PhotoLibrary::shared();
}

}  // namespace

NetBoxUploadViewController::NetBoxUploadViewController(std::string folderPath)
    : mFolderPath(std::move(folderPath)) {}

namespace {

// The status label leaves the page while the album shows and comes back
// when there is something to say: while it is out, the page owns it.
void releaseDetachedLabel(kit::Label*& label) {
    // A label still on the page is left to its parent view. The pointer is cleared in both cases,
    // so viewDidUnload and the destructor can both call this without a second delete.
    if (label && label->superview() == nullptr) {
        delete label;
    }
    label = nullptr;
}

}  // namespace

// The tile handlers and the album reader must both let go of the page before it disappears.
// existing() avoids making a reader just for this.
NetBoxUploadViewController::~NetBoxUploadViewController() {
    releaseDetachedLabel(mProgressLabel);
    stopObserving();
    if (auto manager = LocalAlbumManager::existing()) {
        manager->removeObserver(albumObserver().get());
    }
}

void NetBoxUploadViewController::viewDidLoad() {
    ResourceShowBaseController::viewDidLoad();
    configProgressView();
    // onImageCellTap compares each tap's k_Model with this value.
    mMode = 1;
    setTitleLayerTitle(QString::fromUtf8("选择你要上传的文件"));
    const double h = contentLayerViewSize.height();
    mTableView->setFrame(QRectF(0, 0, 320, h - kUploadBarHeight));
    // The button ends 2 above the bottom edge: with h = 400 it covers 354 to 398. The table is
    // shortened by the bar's height to leave room for it.
    mUploadBtn = new kit::Button(QRectF(6, h - 46, 308, 44));
    mUploadBtn->setBackgroundImage("2_upload.png");
    mUploadBtn->setBackgroundImage("2_upload_h.png", kit::ControlState::Highlighted);
    mUploadBtn->setTitleFont(kit::Fonts::system(14));
    mUploadBtn->setTitleColor(Qt::white);
    mUploadBtn->setTitle(QString::fromUtf8("上传"));
    mUploadBtn->addTarget([this](kit::Button&) { uploadBtnTap(); });
    contentLayerView->addSubview(mUploadBtn);
    observeTiles();
    if (netBoxUploadAlbumAvailable()) {
        // Asked for last, once the label and button exist, since the reader's answers update the
        // label.
        LocalAlbumManager::instance()->getDataWithObserver(albumObserver());
    }
}

void NetBoxUploadViewController::viewDidUnload() {
    stopObserving();
    // A label that is off the page would not go with the view tree, so it is released before the
    // base class unloads.
    releaseDetachedLabel(mProgressLabel);
    mUploadBtn = nullptr;
    ResourceShowBaseController::viewDidUnload();
}

void NetBoxUploadViewController::configTitleLayer() {
    const double h = titleLayerViewSize.height();
    auto* exitBtn = new kit::Button(QRectF(262, (h - 42) / 2, 56, 42));
    exitBtn->setImage("button_exit_normal.png");
    exitBtn->setImage("button_exit_hover.png", kit::ControlState::Highlighted);
    exitBtn->addTarget([this](kit::Button&) { exit(); });
    titleLayerView->addSubview(exitBtn);
}

void NetBoxUploadViewController::configProgressView() {
    mProgressLabel = new kit::Label(QRectF(0, 0, 200, 30));
    mProgressLabel->setCenter(QRectF(QPointF(0, 0), contentLayerViewSize).center());
    mProgressLabel->setFont(kit::Fonts::system(12));
    mProgressLabel->setTextColor(QColor(87, 88, 88));
    mProgressLabel->setTextAlignment(kit::TextAlignment::Center);
    mProgressLabel->setBackgroundColor(Qt::transparent);
    mProgressLabel->setText(netBoxUploadAlbumAvailable()
                                ? QString::fromUtf8("系统相册初始化中...")
                                : QString::fromUtf8("您的系统相册库中没有图片"));
    contentLayerView->addSubview(mProgressLabel);
}

void NetBoxUploadViewController::observeTiles() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The camera tile posts its own notification, without a record, so it has a separate handler.
    mObservers.push_back(center.addObserver(
        kImageViewTapedTakephotoNotification, nullptr, [this](const auto&) { takePhoto(); }, this));
    mObservers.push_back(center.addObserver(
        kImageViewTapedNotification, nullptr,
        [this](const platform::Notification& note) { onImageCellTap(note); }, this));
}

void NetBoxUploadViewController::stopObserving() {
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    // With the ids forgotten, a second call, as from the destructor after viewDidUnload, removes
    // nothing.
    mObservers.clear();
}

// Puts the label back on the page if an earlier report took it off. Without a label it does
// nothing.
void NetBoxUploadViewController::showStatus(const QString& text) {
    if (!mProgressLabel) {
        return;
    }
    mProgressLabel->setText(text);
    if (mProgressLabel->superview() == nullptr && contentLayerView) {
        contentLayerView->addSubview(mProgressLabel);
    }
}

void NetBoxUploadViewController::arrayOfAllFile(const ImageGroupList& groups) {
    // Either the new groups or entries already in the page's sections are enough to take the label
    // away. This is decided before the base class receives the groups.
    bool any = !groups.empty();
    for (const auto& section : mFiltItemList) {
        any = any || !section->mSectionList.empty();
    }
    if (mProgressLabel) {
        if (any) {
            mProgressLabel->removeFromSuperview();
        } else {
            showStatus(QString::fromUtf8("您的系统相册中没有照片"));
        }
    }
    ResourceShowBaseController::arrayOfAllFile(groups);
}

// An mFileStatus of 1 marks a chosen entry. The count covers all sections.
int NetBoxUploadViewController::chosenCount() const {
    int count = 0;
    for (const auto& section : mFiltItemList) {
        for (const auto& entry : section->mSectionList) {
            count += entry->mFileStatus == 1 ? 1 : 0;
        }
    }
    return count;
}

void NetBoxUploadViewController::onImageCellTap(const platform::Notification& note) {
    // The payload is tested step by step, since reading a missing or non-integer k_Model as an int
    // would throw. Taps from tiles of another model are ignored.
    if (!note.userInfo.is_object() || !note.userInfo.contains("k_Model") ||
        !note.userInfo["k_Model"].is_number_integer() ||
        note.userInfo["k_Model"].get<int>() != mMode) {
        return;
    }
    // Counted afresh from the records rather than stepped up or down by k_Selected. Three marked
    // entries give "上传(3)", none the plain title.
    const int count = chosenCount();
    if (mUploadBtn) {
        mUploadBtn->setTitle(count == 0 ? QString::fromUtf8("上传")
                                        : QString::asprintf("上传(%i)", count));
    }
}

void NetBoxUploadViewController::uploadBtnTap() {
    mUploadArray.clear();
    std::vector<std::shared_ptr<FileItem>> records;
    for (const auto& section : mFiltItemList) {
        for (const auto& entry : section->mSectionList) {
            if (entry->mFileStatus != 1) {
                continue;
            }
            mUploadArray.push_back(entry);
            if (entry->mFileItem) {
                records.push_back(entry->mFileItem);
            }
        }
    }
    // Leaves before the cover goes up, because with nothing to copy the page would wait behind it.
    if (mUploadArray.empty()) {
        return;
    }
    showCoverView();
    // The flag asks the reader to write the database rows for the copies too.
    LocalAlbumManager::instance()->getFileImageWithArray(records, true);
}

void NetBoxUploadViewController::currentFileIndex(int index, int total) {
    showStatus(QString::asprintf("%d/%d", index, total));
    // showStatus may just have put the label back, so the final report, such as 5/5, takes it off
    // again.
    if (index == total && mProgressLabel) {
        mProgressLabel->removeFromSuperview();
    }
}

// Second half of uploadBtnTap, run when the copies are on disk: their names, paths and sizes can
// now be read from the records.
void NetBoxUploadViewController::onWriteFileFinish() {
    hideCoverView();
    upload();
}

void NetBoxUploadViewController::upload() {
    // One id for the whole selection, so its uploads belong to the same batch.
    const std::string batchId = UploadManager::makeBatchId();
    UploadManager::List infos;
    for (const auto& entry : mUploadArray) {
        auto info = std::make_shared<UploadInfo>();
        const auto& record = entry->mFileItem;
        // A record with a file name supplies path, content id and size. One without goes into the
        // list as "unknownfilename.jpg" with size 0 and no local path set.
        if (record && record->mFileName && !record->mFileName->empty()) {
            info->mCloudPath = netBoxUploadCloudPath(mFolderPath, *record->mFileName);
            info->mLocalPath = record->mLocalPath.value_or("");
            info->mUserID = BPSystem::getUserId();
            info->mCid = record->mCID;
            info->mFileSize = record->mFileSize;
        } else {
            info->mCloudPath = netBoxUploadCloudPath(mFolderPath, "unknownfilename.jpg");
            info->mFileSize = 0;
        }
        info->mBatchID = batchId;
        // Clears the choice as each entry is queued; the button title and the table are refreshed
        // below to match.
        entry->mFileStatus = 0;
        infos.push_back(info);
    }
    if (!infos.empty()) {
        UploadManager::globalManager()->uploadFileWithInfo(infos);
    }
    if (mUploadBtn) {
        mUploadBtn->setTitle(QString::fromUtf8("上传"));
    }
    if (mTableView) {
        mTableView->reloadData();
    }
}

void NetBoxUploadViewController::takePhoto() {
    if (!CameraPickerController::isCameraAvailable()) {
        // Held in a member so that the alert lives on after this method returns.
        mAlert = std::make_shared<KSAlertView>(QString(), QString::fromUtf8("该设备不能拍照"),
                                               nullptr, QString::fromUtf8("取消"), QString());
        mAlert->show();
        return;
    }
    auto picker = std::make_shared<CameraPickerController>();
    picker->mediaTypes = {platform::MediaKind::Photo};
    std::weak_ptr<kit::ViewController> weak = weak_from_this();
    // The picker can outlast the page, so both callbacks hold it weakly and dismiss the picker
    // themselves when it is gone.
    picker->onFinishPicking = [weak](CameraPickerController& p, const platform::CameraShot& shot) {
        if (auto self = std::dynamic_pointer_cast<NetBoxUploadViewController>(weak.lock())) {
            self->imagePickerControllerDidFinishPickingMedia(p, shot);
        } else {
            dismissImagePickerControllerAnimated(p, true);
        }
    };
    picker->onCancel = [weak](CameraPickerController& p) {
        if (auto self = std::dynamic_pointer_cast<NetBoxUploadViewController>(weak.lock())) {
            self->imagePickerControllerDidCancel(p);
        } else {
            dismissImagePickerControllerAnimated(p, true);
        }
    };
    presentImagePickerController(*this, picker, true);
}

void NetBoxUploadViewController::imagePickerControllerDidCancel(CameraPickerController& picker) {
    dismissImagePickerControllerAnimated(picker, true);
}

void NetBoxUploadViewController::imagePickerControllerDidFinishPickingMedia(
    CameraPickerController& picker, const platform::CameraShot& shot) {
    // Holds the page until the method ends, whatever the dismissal releases.
    auto keep = shared_from_this();
    dismissImagePickerControllerAnimated(picker, true);
    std::error_code ec;
    // Anything but a still photo is discarded together with its temporary file.
    if (shot.kind != platform::MediaKind::Photo) {
        fs::remove(shot.file, ec);
        return;
    }
    auto image = platform::Image::decodeFile(shot.file, {});
    // The picture is in memory by now, so the file is removed here and the early return below
    // leaves none behind.
    fs::remove(shot.file, ec);
    auto folder = TpFileManager::manager()->getReraveHomePathForType(2);
    // Stays empty when there is no folder or no name could be made, and the shot is then given up
    // with a log line.
    auto local = folder ? KSFileUtility::createRandomFileName(folder, std::string("jpg")) : Text();
    if (!local) {
        platform::logf("no place for the camera's photo");
        return;
    }
    auto info = std::make_shared<UploadInfo>();
    info->mUserID = BPSystem::getUserId();
    // The cloud name repeats the random local file name, so both copies can be matched.
    info->mCloudPath = netBoxUploadCloudPath(mFolderPath, fs::path(*local).filename().string());
    info->mLocalPath = *local;
    info->mFileSize = 0;
    info->mBatchID = UploadManager::makeBatchId();
    BpFileManager::createFile(*local);
    // The picture itself is handed over, unlike in upload(), where the local file already holds
    // it. A shot that could not be decoded is passed as an empty image.
    UploadManager::globalManager()->uploadFileWithImage(image.value_or(platform::Image()), info);
}

void NetBoxUploadViewController::exit() {
    if (auto manager = LocalAlbumManager::existing()) {
        // Stops album reports before the page starts to leave.
        manager->removeObserver(albumObserver().get());
    }
    auto* nav = navigationController();
    if (!nav) {
        return;
    }
    // Popping can release the navigation controller's hold on this page while exit() is still
    // running.
    auto keep = shared_from_this();
    // The pop itself is not animated, because the surrounding transition supplies the movement.
    navigationPushTransition(*nav, kPushTransition, TransitionSide::FromBottom,
                             [nav] { nav->popViewController(false); });
}
