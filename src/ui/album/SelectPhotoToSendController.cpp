/*
 * Builds a picker that merges album pictures and the engine's own videos into one grid behind a
 * camera tile, and sends what is chosen. The album reader delivers groups, a delayed rebuild turns
 * them into a single section, and the entries' mFileStatus carries the choice from then on.
 * Sending first has chosen pictures written to local files under a cover, then gathers the paths
 * into localPathArray. From there nPageType picks the route: 0 hands them to a waiting
 * conversation or a send list, while 1 and 2 play the letter animation first and send when it
 * stops.
 */
#include "ui/album/SelectPhotoToSendController.h"

#include <QPainter>

#include <filesystem>
#include <fstream>

#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "peer/TpDevice.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "peer/task/TpFileInfo.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/PhotoLibrary.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "services/MiddleTransferManager.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/kit/Art.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/DeviceKind.h"
#include "ui/shell/FileIcons.h"
#include "ui/shell/KsFileManager.h"
#include "ui/shell/ScreenOpener.h"

namespace fs = std::filesystem;

namespace {

// Judges by the local path alone, so an entry without one counts as not a video. A picture that
// has not been copied yet therefore falls on the copy side in sendBtnTap.
bool isVideo(const std::shared_ptr<EdeitFileItem>& entry) {
    return entry && entry->mFileItem && entry->mFileItem->mLocalPath &&
           KSFileUtility::isVedioFile(entry->mFileItem->mLocalPath);
}

}  // namespace

SelectPhotoToSendController::SelectPhotoToSendController(std::shared_ptr<TpRerave> rerave)
    : mRerave(std::move(rerave)) {}

// Delayed calls, the letter, the notification handlers and the thumbnail operations all hold a
// plain pointer to this screen, so each is cut off here. Leaving one out would let it call into a
// destroyed object.
SelectPhotoToSendController::~SelectPhotoToSendController() {
    kit::cancelDelayed(this);
    if (mletter) {
        mletter->setMDelegate(nullptr);
    }
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    if (_operationQueue) {
        _operationQueue->forgetDelegate(this);
    }
}

// Falls back to the default engine when none was given. The screen opener is still passed mRerave
// itself, which may be null.
std::shared_ptr<TpRerave> SelectPhotoToSendController::rerave() const {
    return mRerave ? mRerave : TpRerave::defaultRerave();
}

void SelectPhotoToSendController::loadView() {
    ResourceShowBaseController::loadView();
    mMode = 1;
}

// The base class goes first because the table is resized here. The table is shortened by the bar's
// height so that its last row is not hidden under the bottom bar. Registering with the reader
// comes last, when the table and buttons are ready for the groups it delivers.
void SelectPhotoToSendController::viewDidLoad() {
    ResourceShowBaseController::viewDidLoad();
    configureBottomView();
    QRectF frame = mTableView->frame();
    frame.setHeight(contentLayerViewSize.height() - kBottomBarHeight);
    mTableView->setFrame(frame);
    observeTiles();
    registerWithReader();
}

// The reader gets the observer object and not this screen. leaveReaders must pass the same object
// to undo it.
void SelectPhotoToSendController::registerWithReader() {
    LocalAlbumManager::instance()->getDataWithObserver(albumObserver());
}

void SelectPhotoToSendController::viewDidUnload() {
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    // Emptying the list keeps the destructor from removing the same ids again, and lets a later
    // viewDidLoad register afresh without doubled handlers.
    mObservers.clear();
    ResourceShowBaseController::viewDidUnload();
}

// The handlers capture this directly, so their ids must be kept until they are removed in
// viewDidUnload or the destructor.
void SelectPhotoToSendController::observeTiles() {
    auto& center = platform::NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver(
        kImageViewTapedTakephotoNotification, nullptr,
        [this](const platform::Notification&) { takePhoto(); }, this));
    mObservers.push_back(center.addObserver(
        kImageViewTapedNotification, nullptr,
        [this](const platform::Notification&) { imageSelected(); }, this));
}

void SelectPhotoToSendController::configTitleLayer() {
    setTitleLayerTitle(QString::fromUtf8("选择文件"));
    const double h = titleLayerViewSize.height();
    // The button is centred vertically: in a title bar 45 high, its 37 points start at y = 4.
    _listBtn = new kit::Button(QRectF(6, (h - 37) / 2, 50, 37));
    _listBtn->setBackgroundImage("setting_back_normal.png");
    _listBtn->setBackgroundImage("setting_back_hover.png", kit::ControlState::Highlighted);
    _listBtn->addTarget([this](kit::Button&) { backBtnTap(); });
    titleLayerView->addSubview(_listBtn);
}

// The layout assumes a width of 320: the send button spans x 4 to 248 and the select button 253 to
// 316, which leaves a margin of 4 on both sides. getArrayOfAllFile and the select button both
// refresh the send button's title through updateButtonState.
void SelectPhotoToSendController::configureBottomView() {
    const double h = contentLayerViewSize.height();
    _bottomView = new kit::View(QRectF(0, h - kBottomBarHeight, 320, kBottomBarHeight));
    _bottomView->setBackgroundColor(QColor(128, 128, 128));
    contentLayerView->addSubview(_bottomView);
    _sentBtn = new kit::Button(QRectF(4, 4, 244, 39));
    _sentBtn->setBackgroundImage("local_transfer_normal");
    _sentBtn->setBackgroundImage("local_transfer_hover", kit::ControlState::Highlighted);
    _sentBtn->setTitleFont(kit::Fonts::system(14));
    _sentBtn->addTarget([this](kit::Button&) { sentSelectedFile(); });
    _bottomView->addSubview(_sentBtn);
    _selectBtn = new kit::Button(QRectF(253, 4, 63, 39));
    _selectBtn->setBackgroundImage("local_all_select_normal");
    _selectBtn->setBackgroundImage("local_all_select_hover", kit::ControlState::Highlighted);
    _selectBtn->setTag(kSelectAllTag);
    _selectBtn->addTarget([this](kit::Button&) { selectButtonClick(); });
    _bottomView->addSubview(_selectBtn);
}

// Puts the rebuild off by the configured delay. The groups are captured by value because the
// caller's list may be gone by then, and the call is tied to this screen so that the destructor
// can cancel it.
void SelectPhotoToSendController::arrayOfAllFile(const ImageGroupList& groups) {
    kit::performAfter(
        std::chrono::milliseconds(platform::settings()->photos.pickerRebuildDelayMs),
        [this, groups] { getArrayOfAllFile(groups); }, this);
}

// Lists the engine's type 1 files that can really be sent. Null records, records without a path,
// and files that are missing, unreadable or empty are skipped; the error_code overload makes a
// missing file a skip and not an exception.
std::vector<std::shared_ptr<FileItem>> SelectPhotoToSendController::engineVideos() const {
    std::vector<std::shared_ptr<FileItem>> videos;
    for (const auto& file : rerave()->getFileListForType(1)) {
        auto path = file ? file->mLocalPath() : Text{};
        if (!path) {
            continue;
        }
        std::error_code ec;
        auto size = fs::file_size(*path, ec);
        if (ec || size == 0) {
            continue;
        }
        auto item = std::make_shared<FileItem>();
        item->mLocalPath = *path;
        videos.push_back(std::move(item));
    }
    return videos;
}

// Flattens all groups into one, which is why the grid has a single section. The group object is
// reused but cleared first, so repeated deliveries do not pile up duplicates. Its number is the
// sum of the groups' numbers plus one per video: groups of 3 and 5 with 2 videos give 10.
void SelectPhotoToSendController::getArrayOfAllFile(const ImageGroupList& groups) {
    if (!_imageGroupItem) {
        _imageGroupItem = std::make_shared<ImageGroupItem>();
    }
    _imageGroupItem->mIamgeList.clear();
    _imageGroupItem->mGroupName.clear();
    _imageGroupItem->mGroupNumber = 0;
    for (const auto& group : groups) {
        if (!group) {
            continue;
        }
        for (const auto& item : group->mIamgeList) {
            _imageGroupItem->mIamgeList.push_back(item);
        }
        _imageGroupItem->mGroupNumber += group->mGroupNumber;
    }
    for (auto& video : engineVideos()) {
        _imageGroupItem->mIamgeList.push_back(std::move(video));
        ++_imageGroupItem->mGroupNumber;
    }
    // Calls the base version on purpose: this class's own override would only schedule another
    // rebuild.
    ResourceShowBaseController::arrayOfAllFile({_imageGroupItem});
    updateButtonState();
}

// Binds four tiles to a row. The camera takes the first place of row 0, which shifts all entries
// by one tile, and places past the end of the list are left without an entry.
kit::TableViewCell* SelectPhotoToSendController::cellForRow(kit::TableView& table,
                                                            const kit::IndexPath& path) {
    auto* cell = dequeueRow(table);
    if (path.section < static_cast<int>(mFiltItemList.size())) {
        const auto& list = mFiltItemList[path.section]->mSectionList;
        for (int k = 0; k < 4; ++k) {
            auto* tile = cell->tile(k);
            if (path.row == 0 && k == 0) {
                // With an empty list the camera picture is not set either.
                if (!list.empty()) {
                    tile->mImageView->setImageName("takepic_tosend.png");
                    tile->mImageView->setTag(UIImageViewAdditions::kCameraTag);
                }
                continue;
            }
            // One is taken off for the camera tile: row 0, tile 1 shows entry 0, and row 1, tile 0
            // shows entry 3. The row count has to allow for the extra tile too, or the last entry
            // could have no place.
            const int index = 4 * path.row + k - 1;
            if (index < 0 || index >= static_cast<int>(list.size())) {
                continue;
            }
            const auto& entry = list[index];
            cell->setEntry(k, entry);
            if (isVideo(entry)) {
                // The number passed is the tile's position with the camera counted, so it is one
                // more than the entry's index: row 2, tile 1 gives 9 for entry 8.
                QImage thumb =
                    getVideoThumbWithLocalPath(*entry->mFileItem->mLocalPath, path.row * 4 + k);
                if (!thumb.isNull()) {
                    tile->setUimage(thumb);
                } else {
                    // A null thumbnail means none is ready yet, so the icon for the file's kind
                    // stands in.
                    tile->mImageView->setImageName(
                        getDefaultImageWithLocalPath(*entry->mFileItem->mLocalPath));
                }
            } else {
                tile->getThumail();
            }
        }
    }
    cell->updateCellInfo();
    cell->contentView()->setBackgroundColor(Qt::transparent);
    return cell;
}

// Returns a finished tile picture when a thumbnail file already exists and loads. Otherwise it
// queues an operation to make one and returns a null image at once, so drawing a row does not wait
// for video decoding. A thumbnail file that exists but cannot be loaded is queued again.
QImage SelectPhotoToSendController::getVideoThumbWithLocalPath(const std::string& path,
                                                               unsigned index) {
    if (path.empty()) {
        return {};
    }
    auto thumbPath = TpFileManager::manager()->getThumbPathForFullPath(path);
    if (!thumbPath) {
        return {};
    }
    QImage thumb;
    if (fs::exists(*thumbPath) && thumb.load(QString::fromStdString(*thumbPath))) {
        // The thumbnail with the play mark in its corner, drawn as one
        // picture of the tile's size.
        const double side = LocalBackupCell::kTileSide - 6;
        const double scale = 2;
        QImage tile(QSize(int(side * scale), int(side * scale)), QImage::Format_ARGB32);
        tile.fill(Qt::transparent);
        QPainter painter(&tile);
        painter.scale(scale, scale);
        painter.drawImage(QRectF(0, 0, side, side), thumb);
        // The mark is 16 points wide and starts 19 from the far edges, which leaves 3 points free
        // on the right and at the bottom. Painting is in points; the scale of 2 doubles the
        // pixels.
        kit::Art::draw(painter, "local_video_play", QRectF(side - 19, side - 19, 16, 16));
        painter.end();
        return tile;
    }
    if (!_operationQueue) {
        _operationQueue = std::make_unique<VideoThumbnailQueue>();
    }
    auto operation = std::make_shared<GetVideoThumbnailOperation>(path, *thumbPath);
    operation->mTaskId = index;
    // The operation keeps a plain pointer to this screen, which is why the destructor tells the
    // queue to forget it.
    operation->mDelegate = this;
    _operationQueue->addOperation(operation);
    return {};
}

std::string SelectPhotoToSendController::getDefaultImageWithLocalPath(const std::string& path) {
    return fileKindIconName(path);
}

// Counts over all sections from the entries, not from the tiles, so rows scrolled out of sight are
// included.
int SelectPhotoToSendController::chosenCount() const {
    int count = 0;
    for (const auto& section : mFiltItemList) {
        for (const auto& entry : section->mSectionList) {
            count += entry->mFileStatus == 1;
        }
    }
    return count;
}

void SelectPhotoToSendController::updateButtonState() {
    // The title can only be set once configureBottomView has made the button.
    if (!_sentBtn) {
        return;
    }
    const int count = chosenCount();
    _sentBtn->setTitle(count > 0 ? QString("%1      ").arg(count) : QString(" "));
}

// The tag says what the next tap will do, not what was done last: it starts as select-all and
// flips with each tap. Pictures, tag and selection must change together, or the button would show
// the opposite of its action.
void SelectPhotoToSendController::selectButtonClick() {
    if (_selectBtn->tag() == kUnselectAllTag) {
        _selectBtn->setBackgroundImage("local_all_select_normal");
        _selectBtn->setBackgroundImage("local_all_select_hover", kit::ControlState::Highlighted);
        _selectBtn->setTag(kSelectAllTag);
        setAllImageSelected(false);
    } else {
        _selectBtn->setBackgroundImage("local_all_unselect_normal");
        _selectBtn->setBackgroundImage("local_all_unselect_hover", kit::ControlState::Highlighted);
        _selectBtn->setTag(kUnselectAllTag);
        setAllImageSelected(true);
    }
    updateButtonState();
}

// Marks the entries first, since they decide what is sent, then touches up the tiles on screen.
// Only the first section is changed, which covers everything because getArrayOfAllFile makes just
// one.
void SelectPhotoToSendController::setAllImageSelected(bool selected) {
    if (mFiltItemList.empty()) {
        return;
    }
    for (auto& entry : mFiltItemList.front()->mSectionList) {
        entry->mFileStatus = selected ? 1 : 0;
    }
    for (auto* view : mTableView->visibleCells()) {
        auto* cell = dynamic_cast<LocalBackupCell*>(view);
        if (!cell) {
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            auto* tile = cell->tile(k);
            // The camera tile and tiles without an entry are left out, as they stand for nothing
            // that can be sent. Hiding needs no such test.
            if (selected && tile->fileInfo() &&
                tile->mImageView->tag() != UIImageViewAdditions::kCameraTag) {
                tile->showSelectedImage();
            } else if (!selected) {
                tile->hideSelectedImage();
            }
        }
    }
}

void SelectPhotoToSendController::showAlert(const QString& message, const QString& button) {
    auto alert = std::make_shared<KSAlertView>("", message, nullptr, button, "");
    alert->show();
    // Keeping the pointer gives the alert an owner after this method returns.
    mAlerts.push_back(alert);
}

// sendBtnTap casts the cover to this type to tell it how many videos count as done. Another type
// here would leave a choice of only videos waiting, since Lying would not be called.
AlbumBackupCoverView* SelectPhotoToSendController::makeCoverView() {
    return new AlbumBackupCoverViewLiar(QRectF(0, 0, 320, 460));
}

void SelectPhotoToSendController::showCoverView() {
    ResourceShowBaseController::showCoverView();
}

// Splits the choice into videos, which already have a file, and the rest, which the album reader
// must write out first. With 2 videos and 3 pictures the cover is told 2 and the reader gets 3
// items. The paths themselves are gathered later, in send.
void SelectPhotoToSendController::sendBtnTap() {
    int videos = 0;
    std::vector<std::shared_ptr<FileItem>> copies;
    for (const auto& section : mFiltItemList) {
        for (const auto& entry : section->mSectionList) {
            if (entry->mFileStatus != 1 || !entry->mFileItem) {
                continue;
            }
            if (isVideo(entry)) {
                ++videos;
            } else {
                copies.push_back(entry->mFileItem);
            }
        }
    }
    if (videos == 0 && copies.empty()) {
        showAlert(QString::fromUtf8("您还没有选择文件"), QString::fromUtf8("知道了"));
        return;
    }
    showCoverView();
    auto* liar = dynamic_cast<AlbumBackupCoverViewLiar*>(mAlbumBackupCoverView.data());
    if (liar) {
        // This must come before the copy starts, so that the first progress report already
        // includes the videos.
        liar->setLiarNumber(videos);
    }
    if (!copies.empty()) {
        // With nothing to copy there is no progress from the reader, so the cover has to run
        // through its own ending instead.
        LocalAlbumManager::instance()->getFileImageWithArray(copies, true);
    } else if (liar) {
        liar->Lying();
    }
}

// Reached through the cover's delegate once preparation is over; the cover has to go before send
// opens another screen or flies the letter.
void SelectPhotoToSendController::onWriteFileFinish() {
    hideCoverView();
    send();
}

// Gives the text the letter needs: the OS version for page type 2, the device kind otherwise.
// Without a target it is empty, and send then refuses to start the animation.
std::string SelectPhotoToSendController::deviceTypeText() const {
    if (!curdev) {
        return {};
    }
    if (nPageType == 2) {
        return curdev->getOsVersion().value_or("");
    }
    // The letter names the device's kind as the send-to-device list does.
    return deviceKindText(curdev->getProductType()).toStdString();
}

// Gathers the paths anew from the chosen entries, because pictures may have got their local path
// only during the copy. Entries whose file does not exist are dropped, so the list can be shorter
// than the count on the button. The list is a member because sendAnimationsDidStop uses it after
// this method has returned.
void SelectPhotoToSendController::send() {
    localPathArray.clear();
    for (const auto& section : mFiltItemList) {
        for (const auto& entry : section->mSectionList) {
            if (entry->mFileStatus == 1 && entry->mFileItem && entry->mFileItem->mLocalPath &&
                fs::exists(*entry->mFileItem->mLocalPath)) {
                localPathArray.push_back(*entry->mFileItem->mLocalPath);
            }
        }
    }
    if (nPageType == 0) {
        // A conversation that is waiting for files gets them directly; the send list opens only if
        // there is none to hand them to.
        if (handToInteractionView(localPathArray)) {
            return;
        }
        auto* nav = navigationController();
        if (auto* opener = ScreenOpener::current(); opener && nav) {
            opener->openSendList(*nav, mRerave, localPathArray);
        }
        return;
    }
    if (nPageType != 1 && nPageType != 2) {
        return;
    }
    const std::string type = deviceTypeText();
    const int count = static_cast<int>(localPathArray.size());
    if (type.empty() || count == 0 || !contentLayerView) {
        // Nothing could be prepared (every chosen picture failed to copy)
        // or the target has no type: the letter would never fly, so the
        // screen stays usable and says why.
        mAnimationRuning = 0;
        showAlert(QString::fromUtf8("所选文件无法读取,请重新选择"), QString::fromUtf8("知道了"));
        return;
    }
    if (mletter) {
        // An earlier letter is detached before it is replaced, so a late stop from it cannot
        // trigger a second send.
        mletter->setMDelegate(nullptr);
    }
    mletter = std::make_shared<SendLetterAnimationsViewController>(
        "", curdev ? curdev->getDeviceName().value_or("") : "", type, count, contentLayerView);
    mletter->setMDelegate(this);
    mletter->makeUI();
    // Set before the start so that backBtnTap is blocked for the whole flight;
    // sendAnimationsDidStop clears it.
    mAnimationRuning = 1;
    mletter->starAnimation();
}

void SelectPhotoToSendController::sendAnimationsDidStop() {
    mAnimationRuning = 0;
    if (nPageType == 2) {
        sendType2();
    } else if (nPageType == 1) {
        sendType1();
    }
}

// Reuses the conversation lowest on the stack if there is one, and otherwise pushes a new one.
void SelectPhotoToSendController::sendType1() {
    auto* nav = navigationController();
    if (!nav) {
        return;
    }
    leaveReaders();
    // Popping may release the stack's reference to this screen while its method is still running,
    // so one is held here.
    auto keep = shared_from_this();
    const auto& stack = nav->viewControllers();
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (auto* conversation = ConversationScreen::of(stack[i].get())) {
            auto held = stack[i];
            // Screens above the conversation go silently except the last, which is animated. With
            // the conversation at index 1 of five screens, two are popped without animation and
            // one with it, leaving two.
            while (nav->viewControllers().size() > i + 2) {
                nav->popViewController(false);
            }
            if (nav->topViewController() != held.get()) {
                nav->popViewController(true);
            }
            conversation->sendFileWithPaths(localPathArray);
            return;
        }
    }
    auto* opener = ScreenOpener::current();
    if (!opener) {
        return;
    }
    auto conversation = opener->conversation(curdev, mRerave);
    nav->pushViewController(conversation, false);
    ConversationScreen::of(conversation.get())->sendFileWithPaths(localPathArray);
}

// Sends through the middle transfer service and then shows the conversation. Nothing happens when
// no account is logged in. Without any target user the transfer is skipped, but the conversation
// still opens and receives the paths.
void SelectPhotoToSendController::sendType2() {
    if (!BPSystem::isLoged()) {
        return;
    }
    auto* nav = navigationController();
    if (!nav) {
        return;
    }
    if (!localPathArray.empty()) {
        BpSupFile record;
        if (Bpeer && Bpeer->mSupUserPeer) {
            record.mDestUser = Bpeer->mSupUserPeer;
        } else if (curdev) {
            // Opened without the account's entry: the target itself names
            // the device of the same account.
            record.mDestUser = std::make_shared<BpSupUserPeer>(BpSupUserPeer{
                BPSystem::getUserId().value_or(""), curdev->getPeerId().value_or(""),
                curdev->getDeviceName().value_or(""), curdev->getOsVersion().value_or("")});
        }
        auto me = rerave()->getMyDevice();
        record.mSourUser = std::make_shared<BpSupUserPeer>(BpSupUserPeer{
            BPSystem::getUserId().value_or(""), me ? me->getPeerId().value_or("") : "",
            me ? me->getDeviceName().value_or("") : "", "iPhone"});
        if (record.mDestUser) {
            MiddleTransferManager::instance().sendMiddleFiles(localPathArray, record);
        }
    }
    SendDictionary dictionary;
    dictionary.localBoxList = localPathArray;
    auto* opener = ScreenOpener::current();
    if (!opener) {
        return;
    }
    auto conversation = opener->conversation(curdev, mRerave);
    nav->pushViewController(conversation, false);
    // The dictionary lives on this stack frame, so the pointer is valid only until the method
    // returns.
    ConversationScreen::of(conversation.get())->sendFileWithDictionary(&dictionary);
}

void SelectPhotoToSendController::takePhoto() {
    if (!CameraPickerController::isCameraAvailable()) {
        showAlert(QString::fromUtf8("该设备不能拍照"), QString::fromUtf8("取消"));
        return;
    }
    auto picker = std::make_shared<CameraPickerController>();
    picker->mediaTypes = CameraPickerController::availableMediaTypes();
    // The picker's callbacks hold the screen weakly, so they neither keep it alive nor touch it
    // after it is gone. If it has gone, the picker is still dismissed.
    std::weak_ptr<kit::ViewController> weak = weak_from_this();
    picker->onFinishPicking = [weak](CameraPickerController& p, const platform::CameraShot& shot) {
        if (auto self = std::dynamic_pointer_cast<SelectPhotoToSendController>(weak.lock())) {
            self->imagePickerControllerDidFinishPickingMedia(p, shot);
        } else {
            dismissImagePickerControllerAnimated(p, true);
        }
    };
    picker->onCancel = [weak](CameraPickerController& p) {
        if (auto self = std::dynamic_pointer_cast<SelectPhotoToSendController>(weak.lock())) {
            self->imagePickerControllerDidCancel(p);
        } else {
            dismissImagePickerControllerAnimated(p, true);
        }
    };
    presentImagePickerController(*this, picker, true);
}

void SelectPhotoToSendController::imagePickerControllerDidCancel(CameraPickerController& picker) {
    dismissImagePickerControllerAnimated(picker, true);
}

// Stores the shot in a local file and sends it without a tap on the send button. A photo also goes
// to the photo library and is sent as a JPEG of quality 80; a video is copied unchanged and added
// to the grid.
void SelectPhotoToSendController::imagePickerControllerDidFinishPickingMedia(
    CameraPickerController& picker, const platform::CameraShot& shot) {
    // The picker goes first, so that a conversation pushed for the shot is
    // not under it.
    auto keep = shared_from_this();
    dismissImagePickerControllerAnimated(picker, true);
    std::error_code ec;
    if (shot.kind == platform::MediaKind::Photo) {
        platform::PhotoLibrary::shared()->savePhoto(shot.file);
        const auto folder = KsFileManager::getCloudAlbumBackupPath();
        BpFileManager::mkDir(folder);
        auto path = KSFileUtility::createRandomFileName(folder, std::string("jpg"));
        auto image = platform::Image::decodeFile(shot.file, {});
        auto jpeg = image ? image->encodeJpeg(80) : std::nullopt;
        // The temporary shot can go now, since the JPEG is already in memory, and it goes whether
        // or not the encoding worked.
        fs::remove(shot.file, ec);
        if (path && jpeg && platform::writeFileAtomically(*path, *jpeg, 0644)) {
            sendFileWithLocalPath({*path});
        } else {
            platform::logf("write to file failed.");
        }
        return;
    }
    auto folder = TpFileManager::manager()->getReraveHomePathForType(1);
    if (folder) {
        TpFileManager::mkDir(folder);
    }
    auto path = folder ? KSFileUtility::createRandomFileName(folder, std::string("MOV")) : Text{};
    if (path) {
        // The copy goes to a hidden name in the same folder and is renamed when complete, so a
        // half-written video does not appear under its final name. For a file called a.MOV the
        // temporary one is .a.MOV.part.
        const fs::path part =
            fs::path(*path).parent_path() / ("." + fs::path(*path).filename().string() + ".part");
        fs::copy_file(shot.file, part, fs::copy_options::overwrite_existing, ec);
        if (!ec) {
            fs::rename(part, *path, ec);
        }
        if (ec) {
            // A separate error code is used for the clean-up, here and below, because ec must keep
            // the result of the copy or rename for the check that follows.
            std::error_code ignored;
            fs::remove(part, ignored);
        }
    }
    std::error_code ignored;
    fs::remove(shot.file, ignored);
    if (!path || ec || !fs::exists(*path)) {
        showAlert(QString::fromUtf8("保存视频文件失败"), QString::fromUtf8("知道了"));
        return;
    }
    if (fs::file_size(*path, ec) > 0) {
        if (!_imageGroupItem) {
            _imageGroupItem = std::make_shared<ImageGroupItem>();
        }
        auto item = std::make_shared<FileItem>();
        item->mLocalPath = *path;
        // Appending to the merged group puts the video at the end of the grid at once, without
        // waiting for the reader to deliver again.
        _imageGroupItem->mIamgeList.push_back(item);
        ++_imageGroupItem->mGroupNumber;
    }
    ResourceShowBaseController::arrayOfAllFile({_imageGroupItem});
    updateButtonState();
    sendFileWithLocalPath({*path});
}

// Sends a fresh shot without the cover or the letter. Page type 1 pushes a new conversation, and 0
// tries the waiting conversation before the device panel; other page types do nothing here.
void SelectPhotoToSendController::sendFileWithLocalPath(const std::vector<std::string>& paths) {
    if (nPageType == 1) {
        auto* nav = navigationController();
        if (!nav) {
            return;
        }
        auto* opener = ScreenOpener::current();
        if (!opener) {
            return;
        }
        auto conversation = opener->conversation(curdev, mRerave);
        nav->pushViewController(conversation, true);
        ConversationScreen::of(conversation.get())->sendFileWithPaths(paths);
    } else if (nPageType == 0) {
        if (handToInteractionView(paths)) {
            return;
        }
        auto* nav = navigationController();
        if (auto* opener = ScreenOpener::current(); opener && nav) {
            opener->openDevicePanel(*nav, mRerave, paths);
        }
    }
}

// Returns true when the files were handed over, and false to tell the caller to open its own
// screen.
bool SelectPhotoToSendController::handToInteractionView(const std::vector<std::string>& paths) {
    auto* nav = navigationController();
    if (!interactionView || !nav) {
        return false;
    }
    // Only a conversation still on the stack is spoken to: the pointer is
    // compared, never followed, until it is found there.
    const auto& stack = nav->viewControllers();
    std::size_t at = stack.size();
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (ConversationScreen::of(stack[i].get()) == interactionView) {
            at = i;
        }
    }
    ConversationScreen* conversation = interactionView;
    // Cleared before the outcome is known, so the conversation is used at most once and a pointer
    // not found on the stack is not kept.
    interactionView = nullptr;
    if (at == stack.size()) {
        return false;
    }
    leaveReaders();
    auto keep = shared_from_this();
    // Holding the conversation keeps it alive through the pops and gives the top screen something
    // to be compared with. With it at index 2 of five screens, one is popped silently and one with
    // animation.
    auto held = stack[at];
    while (nav->viewControllers().size() > at + 2) {
        nav->popViewController(false);
    }
    if (nav->topViewController() != held.get()) {
        nav->popViewController(true);
    }
    conversation->sendFileWithPaths(paths);
    return true;
}

// Stops album deliveries to this screen before it leaves the stack. When there is no manager there
// is nothing to undo.
void SelectPhotoToSendController::leaveReaders() {
    if (auto manager = LocalAlbumManager::existing()) {
        manager->removeObserver(albumObserver().get());
    }
}

void SelectPhotoToSendController::backBtnTap() {
    // Leaving while the letter flies would take away the screen that its stop callback needs to do
    // the sending.
    if (mAnimationRuning == 1) {
        return;
    }
    leaveReaders();
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}
