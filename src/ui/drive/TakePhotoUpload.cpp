/*
 * Runs the camera as a page on the navigation stack and turns its answer into an upload record.
 * Loading the view creates the picker and presents it when a camera exists; the picker then
 * answers through two handlers, one for a shot and one for a cancel. An accepted shot closes the
 * picker and pops the page before the file is queued, so the object has to keep itself alive
 * through that work. Photos are decoded and handed over as an image, while movies are copied into
 * the app's folder and queued by path.
 */
#include "ui/drive/TakePhotoUpload.h"

#include <filesystem>

#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "ui/shell/ShellNotifications.h"

namespace fs = std::filesystem;

TakePhotoUpload::~TakePhotoUpload() {
    // The picker is shared and may outlive the page, so its handlers are cleared here.
    if (_mImgPicker) {
        _mImgPicker->onFinishPicking = nullptr;
        _mImgPicker->onCancel = nullptr;
    }
}

void TakePhotoUpload::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    auto picker = std::make_shared<CameraPickerController>();
    // The page owns the picker and the picker owns its handlers, so a strong capture would form a
    // cycle and neither would be freed. If the page is gone when an answer comes, the handler
    // still dismisses the picker.
    std::weak_ptr<kit::ViewController> weak = weak_from_this();
    picker->onFinishPicking = [weak](CameraPickerController& p, const platform::CameraShot& shot) {
        if (auto self = std::dynamic_pointer_cast<TakePhotoUpload>(weak.lock())) {
            self->imagePickerControllerDidFinishPickingMedia(p, shot);
        } else {
            dismissImagePickerControllerAnimated(p, true);
        }
    };
    picker->onCancel = [weak](CameraPickerController& p) {
        if (auto self = std::dynamic_pointer_cast<TakePhotoUpload>(weak.lock())) {
            self->imagePickerControllerDidCancel(p);
        } else {
            dismissImagePickerControllerAnimated(p, true);
        }
    };
    if (!CameraPickerController::isCameraAvailable()) {
        // Without a camera the picker would show the photo library; it is
        // never shown.
        _mImgPicker = picker;
        return;
    }
    picker->mediaTypes = CameraPickerController::availableMediaTypes();
    _mImgPicker = picker;
    presentImagePickerController(*this, picker, true);
}

void TakePhotoUpload::disappearDlg() {
    if (auto* nav = navigationController()) {
        // Popping can drop the navigation stack's reference, which may be the last one; this one
        // holds the page until the call returns.
        auto keep = shared_from_this();
        nav->popViewController(true);
    }
}

void TakePhotoUpload::showDlg() {
    auto* window = kit::Window::main();
    auto* nav =
        window ? dynamic_cast<kit::NavigationController*>(window->rootViewController()) : nullptr;
    // Nothing is pushed when there is no main window or its root is not a navigation controller.
    // The page must already be held by a shared_ptr, or shared_from_this() throws.
    if (nav) {
        nav->pushViewController(shared_from_this(), true);
    }
}

void TakePhotoUpload::didTakePicture() {
    if (_mImgPicker) {
        _mImgPicker->takePicture();
    }
}

void TakePhotoUpload::imagePickerControllerDidCancel(CameraPickerController& picker) {
    auto keep = shared_from_this();
    dismissImagePickerControllerAnimated(picker, true);
    disappearDlg();
}

void TakePhotoUpload::imagePickerControllerDidFinishPickingMedia(CameraPickerController& picker,
                                                                 const platform::CameraShot& shot) {
    // Signed out, the shot is deleted and nothing is queued. The return comes before the
    // dismissal, so picker and page stay where they are under the alert.
    if (!BPSystem::isLoged()) {
        mAlert = std::make_shared<KSAlertView>(QString(),
                                               QString::fromUtf8("您还没有登录，不能上传照片"),
                                               nullptr, QString::fromUtf8("确定"), QString());
        mAlert->show();
        std::error_code ec;
        fs::remove(shot.file, ec);
        return;
    }
    const std::string batchId = UploadManager::makeBatchId();
    // An answer from a picker that setMImgPicker() has since replaced is not queued.
    if (&picker != _mImgPicker.get()) {
        return;
    }
    // Needed beyond the one in disappearDlg(): the queue methods below still run on this object
    // after the pop.
    auto keep = shared_from_this();
    dismissImagePickerControllerAnimated(picker, true);
    disappearDlg();
    bool queued = false;
    if (shot.kind == platform::MediaKind::Photo) {
        queued = queuePhoto(shot, batchId);
    } else if (shot.kind == platform::MediaKind::Movie) {
        queued = queueMovie(shot, batchId);
    }
    std::error_code ec;
    // Has to follow the queueing, since queuePhoto() decodes this file and queueMovie() copies it.
    // The error code keeps a failed delete from throwing.
    fs::remove(shot.file, ec);
    if (queued) {
        platform::NotificationCenter::defaultCenter().post(kUploadTaskViewUpdateNotification);
    }
}

bool TakePhotoUpload::queuePhoto(const platform::CameraShot& shot, const std::string& batchId) {
    auto folder = TpFileManager::manager()->getReraveHomePathForType(2);
    auto local = folder ? KSFileUtility::createRandomFileName(folder, std::string("jpg")) : Text();
    if (!local) {
        platform::logf("no place for the camera's photo");
        return false;
    }
    auto info = std::make_shared<UploadInfo>();
    info->mUserID = BPSystem::getUserId();
    // The cloud name repeats the random local name. It is appended without a separator, so the
    // folder must end in a slash: "/手机相册/" and "ab.jpg" give "/手机相册/ab.jpg".
    info->mCloudPath =
        BpFileManager::manager()->getImageCloudPath() + fs::path(*local).filename().string();
    info->mLocalPath = *local;
    // The jpg has not been written yet, so there is no size to record, unlike in queueMovie().
    info->mFileSize = 0;
    info->mBatchID = batchId;
    BpFileManager::createFile(*local);
    // A shot that does not decode is written as nothing: the queue fails
    // its record.
    auto image = platform::Image::decodeFile(shot.file, {});
    UploadManager::globalManager()->uploadFileWithImage(image.value_or(platform::Image()), info);
    return true;
}

bool TakePhotoUpload::queueMovie(const platform::CameraShot& shot, const std::string& batchId) {
    auto folder = TpFileManager::manager()->getReraveHomePathForType(1);
    if (!folder) {
        return false;
    }
    if (!BpFileManager::isDirExist(folder)) {
        BpFileManager::mkDir(folder);
    }
    auto local = KSFileUtility::createRandomFileName(folder, std::string("MOV"));
    if (!local) {
        return false;
    }
    std::error_code ec;
    fs::copy_file(shot.file, *local, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // Logged before the remove, which reuses ec and would overwrite the reason. The remove
        // clears away a partly written copy.
        platform::logf("the camera's movie was not copied: %s", ec.message().c_str());
        fs::remove(*local, ec);
        return false;
    }
    auto info = std::make_shared<UploadInfo>();
    info->mLocalPath = *local;
    info->mCloudPath =
        BpFileManager::manager()->getVideoCloudPath() + fs::path(*local).filename().string();
    // Size and cid are read from the finished copy, the file that will be uploaded, because the
    // camera's own file is deleted once this returns.
    info->mFileSize = static_cast<std::uint64_t>(fs::file_size(*local, ec));
    info->mCid = ks_common::getCidWithFilePath(*local);
    info->mUserID = BPSystem::getUserId();
    info->mBatchID = batchId;
    UploadManager::globalManager()->uploadFileWithInfo({info});
    return true;
}
