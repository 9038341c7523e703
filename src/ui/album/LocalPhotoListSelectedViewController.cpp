/*
 * Lets the user choose one picture, from the album or the camera, and opens the avatar editor on
 * it. A tap arrives as a notification, raises hadPushed and the loading panel, and leads through
 * getImage either straight to openEditor or first to a copy made on a separate thread. A camera
 * shot skips that path and is written to a fixed scratch file. Screens and album records are
 * touched on the main thread; the copying thread hands its results back there. The two static
 * flags keep a second pick, or a copy that ends late, from pushing another editor.
 */
#include "ui/album/LocalPhotoListSelectedViewController.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PhotoLibrary.h"
#include "platform/RunLoop.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KsFileManager.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/WQPlaySound.h"

namespace fs = std::filesystem;

// True from an accepted tap or shot until the editor reports its pop back or a chooser loads its
// view. Taps and shots arriving in between are dropped.
bool LocalPhotoListSelectedViewController::hadPushed = false;
// True from the back button until the next viewDidLoad; openEditor does nothing while it is set.
bool LocalPhotoListSelectedViewController::hasPoped = false;

LocalPhotoListSelectedViewController::LocalPhotoListSelectedViewController(
    std::shared_ptr<TpRerave> rerave)
    : mRerave(std::move(rerave)) {}

// The delayed getImage and the notification handler both hold a plain this, so both are withdrawn
// here. The album reader is looked up with existing(), which does not create one just to leave it.
LocalPhotoListSelectedViewController::~LocalPhotoListSelectedViewController() {
    kit::cancelDelayed(this);
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    if (auto manager = LocalAlbumManager::existing()) {
        manager->removeObserver(albumObserver().get());
    }
}

void LocalPhotoListSelectedViewController::loadView() {
    ResourceShowBaseController::loadView();
    // The same number as the k_Model that onImageCellTap accepts.
    mMode = 2;
}

void LocalPhotoListSelectedViewController::configTitleLayer() {
    setTitleLayerTitle(QString::fromUtf8("选择相片"));
    // Both buttons are centred vertically from the bar's height: in a bar 44 high the back button,
    // 37 high, starts at 3.5 and the camera button, 40 high, at 2.
    const double h = titleLayerViewSize.height();
    mBackButton = new kit::Button(QRectF(6, (h - 37) / 2, 50, 37));
    mBackButton->setBackgroundImage("setting_back_normal.png");
    mBackButton->setBackgroundImage("setting_back_hover.png", kit::ControlState::Highlighted);
    mBackButton->addTarget([this](kit::Button&) { OnBackClicked(); });
    titleLayerView->addSubview(mBackButton);
    mCameraButton = new kit::Button(QRectF(252, (h - 40) / 2, 56, 40));
    mCameraButton->setImage("local_camera_normal.png");
    mCameraButton->setImage("local_camera__hover.png", kit::ControlState::Highlighted);
    mCameraButton->setImage("local_camera__disable.png", kit::ControlState::Disabled);
    mCameraButton->setTitle(QString::fromUtf8("拍照"));
    mCameraButton->setTitleFont(kit::Fonts::system(14));
    mCameraButton->addTarget([this](kit::Button&) { OnTakePicClicked(); });
    titleLayerView->addSubview(mCameraButton);
}

void LocalPhotoListSelectedViewController::viewDidLoad() {
    // The flags are shared by all choosers, so values left by an earlier one would block this
    // one's taps or its editor.
    hadPushed = false;
    hasPoped = false;
    ResourceShowBaseController::viewDidLoad();
    auto library = platform::PhotoLibrary::shared();
    // With neither camera nor library there is no label, which is why the album callbacks test
    // mProgressLabel first.
    if (CameraPickerController::isCameraAvailable() || library) {
        mProgressLabel =
            new kit::Label(QRectF(0, 0, 200, 30), QString::fromUtf8("系统相册初始化中..."));
        mProgressLabel->setFont(kit::Fonts::system(12));
        mProgressLabel->setTextColor(QColor(87, 88, 88));
        mProgressLabel->setTextAlignment(kit::TextAlignment::Center);
        const QSizeF size = contentLayerView->bounds().size();
        mProgressLabel->setCenter(QPointF(size.width() / 2, size.height() / 2 - 48));
        contentLayerView->addSubview(mProgressLabel);
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver(
        kImageViewTapedNotification, nullptr,
        [this](const platform::Notification& note) { onImageCellTap(note); }, this));
    // Comes after the label and the tap observer are in place, because the reader's reports write
    // to that label.
    LocalAlbumManager::instance()->getDataWithObserver(albumObserver());
}

// Drops the pointers into the view tree before the base class unloads it, so later album reports
// find no label and leave it alone.
void LocalPhotoListSelectedViewController::viewDidUnload() {
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    mObservers.clear();
    mProgressLabel = nullptr;
    mWaittingView = nullptr;
    ResourceShowBaseController::viewDidUnload();
}

void LocalPhotoListSelectedViewController::viewWillAppear(bool animated) {
    ResourceShowBaseController::viewWillAppear(animated);
    // The loading panel stays up while the editor is pushed. Taking it down when the page shows
    // again also resets isLoading, without which further taps would be refused.
    hideLoading();
}

void LocalPhotoListSelectedViewController::arrayOfAllFile(const ImageGroupList& groups) {
    if (mProgressLabel) {
        // A group with an empty image list does not count as photos: two empty groups still give
        // the "no photos" text, unless the filtered list already has entries.
        bool listed = false;
        for (const auto& group : groups) {
            listed = listed || (group && !group->mIamgeList.empty());
        }
        if (filtItemListCount() > 0 || listed) {
            mProgressLabel->setHidden(true);
        } else {
            mProgressLabel->setText(QString::fromUtf8("您的系统相册中没有照片"));
        }
    }
    ResourceShowBaseController::arrayOfAllFile(groups);
}

// Copy progress as a count: 3 of 12 reads "3/12", and 12 of 12 hides the label.
void LocalPhotoListSelectedViewController::currentFileIndex(int index, int total) {
    if (!mProgressLabel) {
        return;
    }
    if (index == total) {
        mProgressLabel->setHidden(true);
        return;
    }
    mProgressLabel->setText(QString("%1/%2").arg(index).arg(total));
    mProgressLabel->setHidden(false);
}

// Other pages' tiles post the same notification, so model 2 is required, as is a selecting tap (1)
// that carries a record. Missing values read as -1 and fail these tests.
void LocalPhotoListSelectedViewController::onImageCellTap(const platform::Notification& note) {
    auto entry = note.objectAs<EdeitFileItem>();
    const int model = note.userInfo.value("k_Model", -1);
    const int selected = note.userInfo.value("k_Selected", -1);
    if (hadPushed || isLoading || model != 2 || selected != 1 || !entry) {
        return;
    }
    hadPushed = true;
    mFileInfo = entry;
    // One tap is the whole choice here, so the record is not left marked as selected for the
    // return from the editor.
    mFileInfo->mFileStatus = 0;
    showLoading();
    // Runs getImage after this handler has returned. Passing this as the owner lets the destructor
    // cancel it.
    kit::performAfter(
        std::chrono::milliseconds(10), [this] { getImage(); }, this);
}

// Settles where the editor's picture comes from: an empty path without a file item, the item's
// local path when the photo is already in the cache, else a copy from the library.
void LocalPhotoListSelectedViewController::getImage() {
    auto item = mFileInfo ? mFileInfo->mFileItem : nullptr;
    if (!item) {
        imageLocalPath.clear();
        openEditor();
        return;
    }
    if (LocalAlbumManager::instance()->isImageExistedWith(item)) {
        imageLocalPath = item->mLocalPath.value_or("");
        openEditor();
        return;
    }
    copyFromLibrary(item);
}

// Everything the thread needs is fetched beforehand and captured by value. The chooser is held
// weakly, so it can close while the copy runs, whereas manager and item are held until the result
// is recorded.
void LocalPhotoListSelectedViewController::copyFromLibrary(const std::shared_ptr<FileItem>& item) {
    auto library = LocalAlbumManager::instance()->library();
    auto manager = LocalAlbumManager::instance();
    std::weak_ptr<kit::ViewController> weak = weak_from_this();
    const std::string folder = KsFileManager::getCloudAlbumBackupPath();
    const std::string url = item->mUrl.value_or("");
    std::thread([weak, library, manager, item, folder, url] {
        std::optional<std::string> jpeg;
        if (library && !url.empty()) {
            // The thumbnail is tried when the library returns no full picture. A full picture that
            // fails to encode does not fall back to it.
            if (auto full = library->fullImage(url)) {
                jpeg = full->encodeJpeg(100);
            } else if (auto thumb = library->thumbnail(url)) {
                jpeg = thumb->encodeJpeg(100);
            }
        }
        std::string written;
        std::uint64_t size = 0;
        std::optional<std::string> cid;
        if (!jpeg) {
            platform::logf("Failed to create the image");
        } else {
            BpFileManager::mkDir(folder);
            auto path = KSFileUtility::createRandomFileName(folder, std::string("jpg"));
            if (path && platform::writeFileAtomically(*path, *jpeg, 0644)) {
                // Set after a successful write only, so an empty string tells the main thread that
                // the copy failed.
                written = *path;
                std::error_code ec;
                size = fs::file_size(*path, ec);
                cid = ks_common::getCidWithFilePath(*path);
            } else {
                platform::logf("write to file failed");
            }
        }
        // The thread writes the file only: the album's item is read by the
        // screens on the main thread, so what the thread learnt is set on
        // it there.
        platform::RunLoop::main().post([weak, manager, item, written, size, cid] {
            // A finished copy is recorded even if the chooser has gone. The item's fields are
            // filled in before it is handed to writeToDbWithFileItem. After a failure the item
            // stays as it was.
            if (!written.empty()) {
                item->mLocalPath = written;
                item->mFileSize = size;
                item->mCID = cid;
                item->mFileName = fs::path(written).filename().string();
                manager->writeToDbWithFileItem(item);
            }
            auto self =
                std::dynamic_pointer_cast<LocalPhotoListSelectedViewController>(weak.lock());
            if (!self) {
                return;
            }
            // Empty after a failed copy. openEditor is called either way and prefers the item's
            // own local path.
            self->imageLocalPath = written;
            self->openEditor();
        });
    }).detach();
}

// The last step of each pick, reached directly, from the copying thread's post or from the camera.
// It pushes nothing once the user has gone back, or without an opener or navigation controller.
void LocalPhotoListSelectedViewController::openEditor() {
    if (hasPoped) {
        return;
    }
    auto* opener = ScreenOpener::current();
    auto* nav = navigationController();
    if (!opener || !nav) {
        return;
    }
    // The record's local path wins over imageLocalPath, which is why the camera path resets
    // mFileInfo first.
    const std::string path = mFileInfo && mFileInfo->mFileItem && mFileInfo->mFileItem->mLocalPath
                                 ? *mFileInfo->mFileItem->mLocalPath
                                 : imageLocalPath;
    if (auto editor = opener->avatarEditor(path, imgview, this)) {
        nav->pushViewController(editor, true);
    }
}

// The editor was given this page as its delegate; its return makes the chooser accept the next
// pick.
void LocalPhotoListSelectedViewController::OnKsMoveAndMergePicViewControllerPopBack() {
    hadPushed = false;
}

void LocalPhotoListSelectedViewController::OnBackClicked() {
    // Set before the pop, so a copy that ends during the animation cannot push the editor onto a
    // page being left.
    hasPoped = true;
    if (auto manager = LocalAlbumManager::existing()) {
        manager->removeObserver(albumObserver().get());
    }
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

void LocalPhotoListSelectedViewController::showAlert(const QString& message,
                                                     const QString& button) {
    auto alert = std::make_shared<KSAlertView>("", message, nullptr, button, "");
    alert->show();
    // The list holds the alert beyond this call, until the chooser itself goes.
    mAlerts.push_back(alert);
}

void LocalPhotoListSelectedViewController::OnTakePicClicked() {
    const auto kinds = CameraPickerController::availableMediaTypes();
    // A camera alone is not enough: it must also offer still photos, or the alert is shown.
    const bool photos =
        std::find(kinds.begin(), kinds.end(), platform::MediaKind::Photo) != kinds.end();
    if (!CameraPickerController::isCameraAvailable() || !photos) {
        showAlert(QString::fromUtf8("该设备不能拍照"), QString::fromUtf8("取消"));
        return;
    }
    auto picker = std::make_shared<CameraPickerController>();
    picker->mediaTypes = {platform::MediaKind::Photo};
    picker->frontCamera = CameraPickerController::isFrontCameraAvailable();
    std::weak_ptr<kit::ViewController> weak = weak_from_this();
    // The picker may finish after the chooser has gone, so it holds the chooser weakly and in that
    // case just dismisses itself.
    picker->onFinishPicking = [weak](CameraPickerController& p, const platform::CameraShot& shot) {
        if (auto self =
                std::dynamic_pointer_cast<LocalPhotoListSelectedViewController>(weak.lock())) {
            self->imagePickerControllerDidFinishPickingMedia(p, shot);
        } else {
            dismissImagePickerControllerAnimated(p, true);
        }
    };
    picker->onCancel = [](CameraPickerController& p) {
        dismissImagePickerControllerAnimated(p, true);
    };
    presentImagePickerController(*this, picker, true);
}

void LocalPhotoListSelectedViewController::imagePickerControllerDidFinishPickingMedia(
    CameraPickerController& picker, const platform::CameraShot& shot) {
    // Keeps the page alive to the end of the method, whatever the dismissal releases.
    auto keep = shared_from_this();
    dismissImagePickerControllerAnimated(picker, true);
    std::error_code ec;
    // Another pick is already on its way to the editor, so this shot is dropped along with its
    // file.
    if (hadPushed) {
        fs::remove(shot.file, ec);
        return;
    }
    hadPushed = true;
    const std::string folder = TpFileManager::manager()->getAvatarTempPath();
    // The name is fixed, so each shot replaces the previous one.
    const std::string path = (fs::path(folder) / kCameraShotName).string();
    BpFileManager::createFile(path);
    auto image = platform::Image::decodeFile(shot.file, {});
    auto jpeg = image ? image->encodeJpeg(100) : std::nullopt;
    // The shot's own file can go once it has been decoded; removing it earlier would leave nothing
    // to read.
    fs::remove(shot.file, ec);
    if (!jpeg || !platform::writeFileAtomically(path, *jpeg, 0644)) {
        platform::logf("write to file failed");
    }
    // Otherwise openEditor would take the local path of a previously tapped photo instead of this
    // shot.
    mFileInfo.reset();
    imageLocalPath = path;
    openEditor();
}

void LocalPhotoListSelectedViewController::showLoading() {
    // Removes a panel still showing, so two are never stacked and the old pointer is not lost.
    hideLoading();
    mWaittingView = new kit::View(QRectF(0, 0, 160, 100));
    mWaittingView->setBackgroundColor(Qt::black);
    mWaittingView->setCornerRadius(8);
    mWaittingView->setCenter(view()->bounds().center());
    mActivityIndicator = new kit::ActivityIndicator(kit::ActivityIndicator::Style::White);
    // Centred across the 160-wide panel: (160 - 24) / 2 = 68.
    mActivityIndicator->setFrame(QRectF(68, 23, 24, 24));
    mWaittingView->addSubview(mActivityIndicator);
    mActivityIndicator->startAnimating();
    auto* text = new kit::Label(QRectF(0, 60, 160, 20), "loading...");
    text->setTextColor(Qt::white);
    text->setTextAlignment(kit::TextAlignment::Center);
    mWaittingView->addSubview(text);
    view()->addSubview(mWaittingView);
    isLoading = true;
}

void LocalPhotoListSelectedViewController::hideLoading() {
    // The indicator is a subview of the panel and goes with it, so it is stopped before the delete
    // and its pointer is cleared afterwards.
    if (mActivityIndicator) {
        mActivityIndicator->stopAnimating();
    }
    if (mWaittingView) {
        mWaittingView->removeFromSuperview();
        delete mWaittingView;
        mWaittingView = nullptr;
        mActivityIndicator = nullptr;
    }
    isLoading = false;
}
