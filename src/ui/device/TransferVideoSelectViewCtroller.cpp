/*
 * Lists the stored videos and passes on the path of the one the user taps or records. A row
 * without a thumbnail shows an icon and queues an operation to make one; its completion comes back
 * with the row number and refreshes that cell. Tapped and recorded videos both end in sendPath,
 * which gives the path to a waiting interactionView or else opens the send list. A recording is
 * first moved from the camera's file into the video folder, and the list is read again whenever
 * the page appears.
 */
#include "ui/device/TransferVideoSelectViewCtroller.h"
#include <filesystem>

#include "common/KSFileUtility.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "ui/device/DeviceBackButton.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/WQPlaySound.h"

using namespace kit;
namespace fs = std::filesystem;

TransferVideoSelectViewTableViewCell::TransferVideoSelectViewTableViewCell()
    : TableViewCell(kIdentifier) {
    setBackgroundColor(Qt::transparent);
    contentView()->setBackgroundColor(Qt::transparent);
    setSelectionStyle(SelectionStyle::Gray);
    contentView()->addSubview(new ImageView(QRectF(6, 55, 303, 2), "tr_middle_split.png"));
    // The row's disclosure indicator: the chevron drawn for light rows.
    contentView()->addSubview(new ImageView(QRectF(300, 21, 9, 14), "setting_disclosure"));
    mVideoThumbnailView = new ImageView(QRectF(16, 18, 18.5, 20), "icon_vod.png");
    contentView()->addSubview(mVideoThumbnailView);
    mVideoNameLabel = new Label(QRectF(62, 15, 230, 26));
    mVideoNameLabel->setFont(Fonts::system(16));
    mVideoNameLabel->setLineBreakMode(LineBreak::TruncateMiddle);
    mVideoNameLabel->setBackgroundColor(Qt::transparent);
    contentView()->addSubview(mVideoNameLabel);
}

void TransferVideoSelectViewTableViewCell::showThumbnail(const QImage& thumbnail) {
    // Cells are reused, so the icon and its small frame must be put back explicitly, or the row
    // would keep the picture of the video it showed before.
    if (thumbnail.isNull()) {
        mVideoThumbnailView->setFrame(QRectF(16, 18, 18.5, 20));
        mVideoThumbnailView->setImageName("icon_vod.png");
        return;
    }
    // A landscape or square picture gets a 50 by 37.5 frame and a portrait one 37.5 by 50. Both
    // are centred near (31, 28), so the pictures line up from row to row.
    mVideoThumbnailView->setFrame(
        thumbnail.width() >= thumbnail.height() ? QRectF(6, 9, 50, 37.5) : QRectF(12, 3, 37.5, 50));
    mVideoThumbnailView->setImage(thumbnail);
}

TransferVideoSelectViewCtroller::TransferVideoSelectViewCtroller(std::shared_ptr<TpRerave> rerave)
    : mRerave(std::move(rerave)) {}

TransferVideoSelectViewCtroller::~TransferVideoSelectViewCtroller() {
    // Queued operations have this page as their delegate. The queue must drop it before the page
    // goes, or a late completion would call a destroyed object.
    if (mOperationQueue) {
        mOperationQueue->forgetDelegate(this);
    }
}

std::shared_ptr<TpRerave> TransferVideoSelectViewCtroller::rerave() const {
    return mRerave ? mRerave : TpRerave::defaultRerave();
}

void TransferVideoSelectViewCtroller::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("选择视频"));
    mBackButton = makeDeviceBackButton(QString::fromUtf8("返回"), [this] {
        if (auto* nav = navigationController()) {
            nav->popViewController(true);
        }
    });
    titleLayerView->addSubview(mBackButton);
    const double h = titleLayerViewSize.height();
    mRecordButton = new Button(QRectF(253, (h - 31) / 2, 61, 31));
    mRecordButton->setBackgroundImage("bt_normal_bg.png");
    mRecordButton->setBackgroundImage("bt_press_bg.png", ControlState::Highlighted);
    mRecordButton->setTitle(QString::fromUtf8("拍摄"));
    mRecordButton->setTitleFont(Fonts::system(14));
    mRecordButton->addTarget([this](Button&) { OnTakePicClicked(); });
    titleLayerView->addSubview(mRecordButton);
    mTableView = new TableView(contentLayerView->bounds());
    mTableView->setBackgroundColor(Qt::transparent);
    mTableView->setAutoresizingMask(FlexibleHeight | FlexibleWidth);
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    contentLayerView->addSubview(mTableView);
    updateVideoList();
}

void TransferVideoSelectViewCtroller::viewWillAppear(bool animated) {
    TwoLayerViewController::viewWillAppear(animated);
    // Reading the list again here picks up videos that were added or removed while another page
    // was on top.
    updateVideoList();
}

void TransferVideoSelectViewCtroller::updateVideoList() {
    if (!mTableView) {
        return;
    }
    // Type 1 is also the number under which a recorded movie is stored below. A missing list is
    // treated as an empty one.
    mVieoList =
        TpFileManager::manager()->getReraveFileListForType(1).value_or(std::vector<std::string>{});
    if (!mVieoList.empty()) {
        if (mEmptyLabel) {
            mEmptyLabel->setHidden(true);
        }
        mTableView->reloadData();
        return;
    }
    // An empty list needs the reload too, to clear the rows of videos that are gone.
    mTableView->reloadData();
    // The label is made the first time the list is empty and then kept; later calls just hide or
    // show it.
    if (!mEmptyLabel) {
        mEmptyLabel = new Label(QRectF(0, 0, 200, 20), QString::fromUtf8("没有找到视频"));
        mEmptyLabel->setFont(Fonts::system(18));
        mEmptyLabel->setTextColor(Qt::black);
        mEmptyLabel->setTextAlignment(TextAlignment::Center);
        mEmptyLabel->setBackgroundColor(Qt::transparent);
        mEmptyLabel->setCenter(contentLayerView->bounds().center());
        contentLayerView->addSubview(mEmptyLabel);
    }
    mEmptyLabel->setHidden(false);
}

View* TransferVideoSelectViewCtroller::viewForHeader(TableView&, int) {
    auto* header = new View(QRectF(0, 0, 320, kHeaderHeight));
    header->setBackgroundColor(QColor(243, 247, 249));
    auto* label = new Label(QRectF(25, 20, 200, 30), QString::fromUtf8("本地视频"));
    label->setCenter(QPointF(123, 20));
    label->setBackgroundColor(Qt::transparent);
    header->addSubview(label);
    header->addSubview(new ImageView(QRectF(12.5, 15.5, 9, 9), "transferPhotosel.png"));
    header->addSubview(new ImageView(QRectF(6, 38, 303, 2), "tr_middle_split.png"));
    return header;
}

// Reads a thumbnail that is already on disk and does not make one. A null image stands for no
// path, no file or a failed decode, and cellForRow takes it as the sign to queue the work.
QImage TransferVideoSelectViewCtroller::thumbnailFor(const std::string& path) const {
    auto thumb = TpFileManager::manager()->getThumbPathForFullPath(path);
    if (!thumb || !fs::exists(*thumb)) {
        return {};
    }
    platform::Image::DecodeOptions options;
    options.coverWidth = 120;
    options.coverHeight = 120;
    options.maxPixels = 4096ull * 4096ull;
    auto image = platform::Image::decodeFile(*thumb, options);
    if (!image || image->empty()) {
        return {};
    }
    const auto format = image->channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage out(image->width(), image->height(), format);
    // QImage pads its lines to a multiple of four bytes: 50 RGB pixels fill 150 bytes of a
    // 152-byte line. Copying line by line keeps the rows from drifting; the source stride must not
    // be longer than the QImage line.
    for (int y = 0; y < image->height(); ++y) {
        std::memcpy(out.scanLine(y), image->row(y), image->stride());
    }
    return out;
}

TableViewCell* TransferVideoSelectViewCtroller::cellForRow(TableView& table,
                                                           const IndexPath& path) {
    auto* cell = dynamic_cast<TransferVideoSelectViewTableViewCell*>(
        table.dequeueReusableCell(TransferVideoSelectViewTableViewCell::kIdentifier));
    if (!cell) {
        cell = new TransferVideoSelectViewTableViewCell();
    }
    if (path.row >= static_cast<int>(mVieoList.size())) {
        return cell;
    }
    const std::string& video = mVieoList[path.row];
    cell->mVideoNameLabel->setText(QString::fromStdString(fs::path(video).filename().string()));
    QImage thumb = thumbnailFor(video);
    cell->showThumbnail(thumb);
    if (thumb.isNull()) {
        auto thumbPath = TpFileManager::manager()->getThumbPathForFullPath(video);
        if (thumbPath) {
            if (!mOperationQueue) {
                mOperationQueue = std::make_unique<VideoThumbnailQueue>();
            }
            auto operation = std::make_shared<GetVideoThumbnailOperation>(video, *thumbPath);
            // The row number doubles as the task id, which is how the completion finds its cell:
            // the operation for row 3 reports back as task 3.
            operation->setMTaskId(path.row);
            operation->setMDelegate(this);
            mOperationQueue->addOperation(operation);
        }
    }
    return cell;
}

void TransferVideoSelectViewCtroller::getVideoThumbnailOperationCompleted(int taskId,
                                                                          const std::string&) {
    // The list may have become shorter since the operation was queued, so the id is checked
    // against its present size.
    if (!mTableView || taskId < 0 || taskId >= static_cast<int>(mVieoList.size())) {
        return;
    }
    auto* cell =
        dynamic_cast<TransferVideoSelectViewTableViewCell*>(mTableView->cellForRow({0, taskId}));
    if (cell) {
        // The picture is looked up from the video now in that row, not from the finished
        // operation. If the list has changed meanwhile, the row still shows its own thumbnail or
        // the icon.
        cell->showThumbnail(thumbnailFor(mVieoList[taskId]));
    }
}

void TransferVideoSelectViewCtroller::didSelectRow(TableView&, const IndexPath& path) {
    if (path.row < static_cast<int>(mVieoList.size())) {
        sendPath(mVieoList[path.row]);
    }
}

void TransferVideoSelectViewCtroller::sendPath(const std::string& path) {
    auto* nav = navigationController();
    // A waiting interactionView is served once: it gets the path, is forgotten, and the page
    // closes. With none set, the path goes to the send list, which needs both an opener and a
    // navigation controller; otherwise nothing happens.
    if (interactionView) {
        interactionView->sendFileWithPaths({path});
        interactionView = nullptr;
        if (nav) {
            nav->popViewController(true);
        }
        return;
    }
    auto* opener = ScreenOpener::current();
    if (opener && nav) {
        opener->openSendList(*nav, mRerave, {path});
    }
}

void TransferVideoSelectViewCtroller::OnTakePicClicked() {
    if (!CameraPickerController::isCameraAvailable()) {
        auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8("设备不能拍摄"), nullptr,
                                                   QString::fromUtf8("确定"), "");
        alert->show();
        // Keeps a share of the alert beyond the end of this call.
        mAlerts.push_back(alert);
        return;
    }
    auto picker = std::make_shared<CameraPickerController>();
    // The page keeps the picker in mImgPicker, so a strong pointer in the picker's handlers would
    // make the two hold each other forever. If the page is gone when the picker reports, the
    // handler just dismisses the picker.
    std::weak_ptr<ViewController> weak = weak_from_this();
    picker->onFinishPicking = [weak](CameraPickerController& p, const platform::CameraShot& shot) {
        if (auto self = std::dynamic_pointer_cast<TransferVideoSelectViewCtroller>(weak.lock())) {
            self->imagePickerControllerDidFinishPickingMedia(p, shot);
        } else {
            dismissImagePickerControllerAnimated(p, true);
        }
    };
    picker->onCancel = [weak](CameraPickerController& p) {
        if (auto self = std::dynamic_pointer_cast<TransferVideoSelectViewCtroller>(weak.lock())) {
            self->imagePickerControllerDidCancel(p);
        } else {
            dismissImagePickerControllerAnimated(p, false);
        }
    };
    presentImagePickerController(*this, picker, true);
    mImgPicker = picker;
    const auto kinds = CameraPickerController::availableMediaTypes();
    // The picker is limited to movies only if the camera offers them. Otherwise it keeps its own
    // kinds, which is why the finish handler also deals with still pictures.
    if (std::find(kinds.begin(), kinds.end(), platform::MediaKind::Movie) != kinds.end()) {
        picker->mediaTypes = {platform::MediaKind::Movie};
    }
}

void TransferVideoSelectViewCtroller::imagePickerControllerDidCancel(
    CameraPickerController& picker) {
    dismissImagePickerControllerAnimated(picker, false);
    mImgPicker.reset();
    // Cancelling the camera closes this page as well, so the user does not return to the video
    // list.
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

void TransferVideoSelectViewCtroller::imagePickerControllerDidFinishPickingMedia(
    CameraPickerController& picker, const platform::CameraShot& shot) {
    // mImgPicker is cleared once a result is accepted, so a second report from the same picker no
    // longer matches and is dropped.
    if (&picker != mImgPicker.get()) {
        return;
    }
    // sendPath may pop this page and release its last other owner, so a share is held until the
    // method returns.
    auto keep = shared_from_this();
    dismissImagePickerControllerAnimated(picker, true);
    mImgPicker.reset();
    std::error_code ec;
    const bool movie = shot.kind == platform::MediaKind::Movie;
    auto folder = TpFileManager::manager()->getReraveHomePathForType(movie ? 1 : 2);
    if (folder) {
        TpFileManager::mkDir(folder);
    }
    // Without a folder the path stays empty, both save branches are passed over, and saved remains
    // false.
    auto path =
        folder ? KSFileUtility::createRandomFileName(*folder, std::string(movie ? "MOV" : "jpg"))
               : Text{};
    bool saved = false;
    if (path && movie) {
        // The movie is copied to a hidden neighbour first: abc.MOV is written as .abc.MOV.part and
        // then renamed. A half-copied movie therefore never stands under the final name, and
        // staying in one folder lets the rename work without another copy.
        const fs::path part =
            fs::path(*path).parent_path() / ("." + fs::path(*path).filename().string() + ".part");
        fs::copy_file(shot.file, part, fs::copy_options::overwrite_existing, ec);
        if (!ec) {
            fs::rename(part, *path, ec);
        }
        // Taken before the clean-up, because fs::remove overwrites ec.
        saved = !ec;
        if (ec) {
            fs::remove(part, ec);
        }
    } else if (path) {
        // A still is decoded and encoded again, so the content is JPEG as the file's extension
        // says. If either step fails, nothing is written.
        auto image = platform::Image::decodeFile(shot.file, {});
        auto jpeg = image ? image->encodeJpeg(100) : std::nullopt;
        saved = jpeg && platform::writeFileAtomically(*path, *jpeg, 0644);
    }
    // The camera's own file goes whether or not the save worked, and the result of this removal is
    // not looked at.
    fs::remove(shot.file, ec);
    if (!saved) {
        platform::logf("write to file failed");
        return;
    }
    sendPath(*path);
}
