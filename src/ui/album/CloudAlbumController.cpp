/*
 * Runs the cloud album screen: a four-column grid of the album folder's pictures, read page by
 * page, with opening, deleting, sending, camera upload and the automatic-backup switch. Requests
 * go to BpFeedBox with a shared listener, and their answers return to the page's own methods on
 * the main state: nTaskID marks a request under way, isLoading blocks a second load, and mPage
 * counts the pages already read. Taps, edit mode and the backup mode travel as notifications. Two
 * parallel arrays hold the pictures, and mTmpArray with mDelCount holds the selection; changes to
 * the grid must keep these in step.
 */
#include "ui/album/CloudAlbumController.h"

#include <algorithm>
#include <filesystem>

#include "cloud/BpFile.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/file/FileListener.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "peer/processor/TpShakeFile.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/UploadManager.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/CloudAblumCell.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/Switch.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/KsFileManager.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ServiceReason.h"
#include "ui/shell/ShellNotifications.h"
#include "ui/shell/WQPlaySound.h"

namespace fs = std::filesystem;

namespace {

// The literals passed in are UTF-8 bytes, so they are decoded as UTF-8 explicitly and do not
// depend on a local encoding.
QString cloudAlbumText(const char* text) {
    return QString::fromUtf8(text);
}

// The service's answer for a folder that does not exist.
constexpr int kCloudAlbumNoFolder = 404;

// The view of another screen that the backup answer takes away.
constexpr int kCloudAlbumTopTipTag = 50;

}  // namespace

// Hears the page's cloud commands while the page lives.
class CloudAlbumController::Listener : public FileListener {
public:
    // Here mPage points to the controller; the controller's own mPage is a page count. Requests
    // share ownership of this listener, so it can outlive the screen, which is why the pointer is
    // checked before use.
    explicit Listener(CloudAlbumController* page) : mPage(page) {}
    void getUserFileListRet(const std::shared_ptr<BpFileList>& list, int retCode, const std::any&,
                            std::uint32_t taskId) override {
        // The controller's destructor sets the pointer to null, so an answer that arrives after
        // the screen is gone is dropped here.
        if (mPage != nullptr) {
            mPage->getUserFileListRet(list, retCode, taskId);
        }
    }
    void deleteFilesWithPathsRet(int retCode, int successCount, int failedCount, const std::any&,
                                 std::uint32_t taskId) override {
        if (mPage != nullptr) {
            mPage->deleteFilesWithPathsRet(retCode, successCount, failedCount, taskId);
        }
    }
    CloudAlbumController* mPage;
};

// The image-open notification is observed from construction, while the other observers wait for
// viewDidLoad, since they act on views made there. Its object is a BpFile, not the CloudFileItem
// that a selection tap carries.
CloudAlbumController::CloudAlbumController(KSViewController* root)
    : mRoot(root), mListener(std::make_shared<Listener>(this)) {
    mCloudAlbumImageArray.reserve(20);
    mCloudAlbumImageArrayOrig.reserve(20);
    mTmpArray.reserve(5);
    CloudAlbumManager::instance();
    mObservers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        kImageCusumerNotification, nullptr,
        [this](const platform::Notification& note) { tapViewToConsumer(note.objectAs<BpFile>()); },
        this));
}

// Cuts each path that could call back into the page: the listener, the observers and the delayed
// calls, whose lambdas hold a bare this, and then the picker, the download panel and the table,
// which may live on after the page.
CloudAlbumController::~CloudAlbumController() {
    mListener->mPage = nullptr;
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    kit::cancelDelayed(this);
    // Negative means no request, and BpRefusedTaskId is an id for which nothing was sent, so
    // neither has anything to cancel.
    if (nTaskID >= 0 && nTaskID != BpRefusedTaskId) {
        BpFeedBox::instance().cancel(static_cast<std::uint32_t>(nTaskID));
    }
    if (mImagePicker) {
        mImagePicker->onFinishPicking = nullptr;
        mImagePicker->onCancel = nullptr;
    }
    if (mDownloadView) {
        mDownloadView->setMDelegate(nullptr);
    }
    if (mTableView) {
        mTableView->setScrollDelegate(nullptr);
    }
}

void CloudAlbumController::loadView() {
    ResourceShowBaseController::loadView();
    mMode = 1;
}

// Builds the title bar. The delete and transfer buttons share one handler, editBtnPress, which
// compares the sender to learn which mode was asked for. Their frames overlap by 8 points: the
// first spans x 216 to 272 and the second starts at 264.
void CloudAlbumController::configTitleLayer() {
    setTitleLayerTitle(cloudAlbumText(kTitle));
    if (titleLayerTitleLabel) {
        titleLayerTitleLabel->setFont(kit::Fonts::system(16));
        titleLayerTitleLabel->setTextColor(QColor(92, 92, 92));
    }
    mMenuBtn = new kit::Button(QRectF(12, 3, 38, 38));
    mMenuBtn->setBackgroundImage("main_menu_normal.png", kit::ControlState::Normal);
    mMenuBtn->setBackgroundImage("main_menu_hover.png", kit::ControlState::Highlighted);
    mMenuBtn->addTarget([this](kit::Button&) { menukBtnTab(); });
    titleLayerView->addSubview(mMenuBtn);
    const double titleHeight = titleLayerViewSize.height();
    mEnterEditBtn = new kit::Button(QRectF(216, (titleHeight - 42) / 2, 56, 42));
    mEnterEditBtn->setBackgroundImage("delete_button_normal.png", kit::ControlState::Normal);
    mEnterEditBtn->setBackgroundImage("delete_button_hover.png", kit::ControlState::Highlighted);
    mEnterEditBtn->addTarget([this](kit::Button& b) { editBtnPress(&b); });
    titleLayerView->addSubview(mEnterEditBtn);
    mEnterTransferBtn = new kit::Button(QRectF(264, (titleHeight - 42) / 2, 56, 42));
    mEnterTransferBtn->setBackgroundImage("transfer_normal.png", kit::ControlState::Normal);
    mEnterTransferBtn->setBackgroundImage("transfer_hover.png", kit::ControlState::Highlighted);
    mEnterTransferBtn->addTarget([this](kit::Button& b) { editBtnPress(&b); });
    titleLayerView->addSubview(mEnterTransferBtn);
}

void CloudAlbumController::viewDidLoad() {
    ResourceShowBaseController::viewDidLoad();
    mTableView->setScrollDelegate(this);
    mTableView->setShowsHorizontalScrollIndicator(false);

    // The backup bar over the grid while the automatic backup is off.
    mSyCloudAblumControlImage =
        new kit::ImageView(QRectF(6, 0, 308, kBackupBarHeight), "cloudAblum_switch_backgroud.png");
    // Picture views need touches turned on here, or the switch placed inside the bar would not get
    // them.
    mSyCloudAblumControlImage->setUserInteractionEnabled(true);
    auto* label = new kit::Label(QRectF(10, 23, 150, 20), cloudAlbumText("同步本机相册"));
    label->setBackgroundColor(Qt::transparent);
    // Light on the bar's dark picture.
    label->setTextColor(Qt::white);
    mSyCloudAblumControlImage->addSubview(label);
    mSwitch = new kit::Switch(QRectF(210, 20, 50, 20));
    mSwitch->setTag(kSwitchTag);
    mSwitch->addTarget(kit::ControlEvent::ValueChanged, [this](kit::Control&) {
        if (mSwitch) {
            onSwitchChange(mSwitch->isOn());
        }
    });
    mSyCloudAblumControlImage->addSubview(mSwitch);
    contentLayerView->addSubview(mSyCloudAblumControlImage);
    // The bar and the table's top edge are set together: bar hidden with the table at full height,
    // or bar shown with the table lowered by kBackupBarHeight. synCloudAblumSwitch relies on this
    // pairing to know from the bar whether the table has been moved.
    if (autoSyncOpen()) {
        mSwitch->setOn(true);
        mSyCloudAblumControlImage->setHidden(true);
    } else {
        mSwitch->setOn(false);
        QRectF frame = mTableView->frame();
        // adjusted() moves the top edge and leaves the bottom where it is, so the table gets
        // shorter by the bar's height instead of sliding down out of the content area.
        mTableView->setFrame(frame.adjusted(0, kBackupBarHeight, 0, 0));
        showPrompView();
    }

    mRefreshView = new RefreshView();
    mRefreshView->setupWithOwner(mTableView, this);
    mTableView->addSubview(mRefreshView);
    // Has to come before refreshData() below: getClounInfo takes a value of 0 or more as a listing
    // under way and would return without asking.
    nTaskID = -1;
    mDelCount = 0;

    auto& center = platform::NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver(
        kImageViewTapedCloudNotification, nullptr,
        [this](const platform::Notification& note) { onImageCellViewTap(note); }, this));
    mObservers.push_back(center.addObserver(
        kCleanCacheFinishedNotification, nullptr, [](const auto&) {}, this));
    mObservers.push_back(center.addObserver(
        kLoginSucceedMessage, nullptr, [this](const auto&) { loginAction(); }, this));
    // The observers hold the page through a bare this; their ids go into mObservers so that the
    // destructor can take them back.
    mObservers.push_back(center.addObserver(
        kUserLogoutNotification, nullptr, [this](const auto&) { logoutAction(); }, this));
    // Only this page's own camera tile: the other album screens' camera
    // tiles open their own pickers.
    mObservers.push_back(center.addObserver(
        kImageViewTapedTakephotoNotification, UIImageAdditionCloud::cameraSender(),
        [this](const auto&) { takePhoto(); }, this));
    mObservers.push_back(center.addObserver(
        kCloudAlbumSynIsAutoNotification, nullptr,
        [this](const platform::Notification& note) { synCloudAblumSwitch(note); }, this));

    // The reload may draw the load-more row, which schedules getNextPageData. refreshData then
    // sets isLoading at once, so that scheduled call finds a load under way and returns, and the
    // first page is asked for once.
    mTableView->reloadData();
    refreshData();

    mTableView->addGestureRecognizer(std::make_shared<kit::SwipeGestureRecognizer>(
        kit::SwipeDirection::Left, [this](auto&) { swipeLeft(); }));
    mTableView->addGestureRecognizer(std::make_shared<kit::SwipeGestureRecognizer>(
        kit::SwipeDirection::Right, [this](auto&) { swipeRight(); }));
}

// Joins folder and name with exactly one added slash when the folder lacks it: "/a" and "b.jpg"
// give "/a/b.jpg", and an absent or empty folder gives "/b.jpg". The result is the key for the
// local copy, the download and the delete, so these three must keep using the same form.
std::string CloudAlbumController::cloudPathOf(const BpFile& file) {
    std::string folder = file.mPath.value_or("/");
    if (folder.empty() || folder.back() != '/') {
        folder += "/";
    }
    return folder + file.mFileName.value_or("");
}

// Tries the page's own navigation, then the root controller's, then the main window's root. The
// last is cast, so a window whose root is something else gives null; callers have to handle null.
kit::NavigationController* CloudAlbumController::mainNavigation() const {
    if (auto* nav = navigationController()) {
        return nav;
    }
    if (mRoot != nullptr && mRoot->navigationController() != nullptr) {
        return mRoot->navigationController();
    }
    if (auto* window = kit::Window::main()) {
        return dynamic_cast<kit::NavigationController*>(window->rootViewController());
    }
    return nullptr;
}

// The delegate and the tag belong together: KSAlertViewClickedButtonAtIndex tells the questions
// apart by tag alone. Plain notices pass a null delegate and tag 0, as nothing follows from their
// button.
void CloudAlbumController::showAlert(const QString& title, const QString& message,
                                     KSAlertViewDelegate* delegate, const QString& cancel,
                                     const QString& confirm, int tag) {
    auto alert = std::make_shared<KSAlertView>(title, message, delegate, cancel, confirm);
    alert->setTag(tag);
    alert->show();
}

// The listing.

void CloudAlbumController::getClounInfo() {
    // Returns without a request while a listing is under way or nobody is signed in. It does not
    // look at isLoading, which refreshData and getNextPageData set before calling, and loginAction
    // depends on that.
    auto user = BPSystem::getUserId();
    if (nTaskID >= 0 || !user || user->empty()) {
        return;
    }
    // mPage counts pages already read and the service counts from 1, so with two pages read this
    // asks for page 3. A failed page leaves mPage as it was, and the next request asks for the
    // same page.
    const std::uint32_t id = BpFeedBox::instance().getUserFileList(
        *user, KsFileManager::getCloudAlbumRemotePath(), mPage + 1, {}, mListener);
    if (id == BpRefusedTaskId) {
        // Nothing was sent: the same as a failed page, so that drawing the
        // load-more row again asks once more.
        nTaskID = -1;
        getUserFileListRet(nullptr, -1, id);
        return;
    }
    nTaskID = id;
}

// Starts over from the first page. The old pictures stay in the grid until that page arrives,
// because the arrays are emptied in getUserFileListRet and not here.
void CloudAlbumController::refreshData() {
    if (isLoading) {
        return;
    }
    mDataEnd = false;
    isLoading = true;
    if (mRefreshView) {
        mRefreshView->startLoading();
    }
    if (mMoreInfoCell) {
        mMoreInfoCell->makeNormalUI();
    }
    mPage = 0;
    getClounInfo();
}

// Reached from the load-more row when it is drawn. The isLoading check matters because the row can
// be drawn several times while one page is on its way.
void CloudAlbumController::getNextPageData() {
    if (isLoading) {
        return;
    }
    isLoading = true;
    if (mMoreInfoCell) {
        mMoreInfoCell->beginWait();
    }
    getClounInfo();
}

// Ends a load, whatever its result: the waiting looks and both busy marks are cleared first, so
// that even a failure leaves the page able to ask again. A good answer then replaces the grid
// (first page) or extends it (later pages).
void CloudAlbumController::getUserFileListRet(const std::shared_ptr<BpFileList>& list, int retCode,
                                              std::uint32_t) {
    if (mMoreInfoCell) {
        mMoreInfoCell->endWait();
    }
    if (mRefreshView) {
        mRefreshView->stopLoading();
    }
    nTaskID = -1;
    isLoading = false;
    std::shared_ptr<BpFileList> listing = list;
    if (retCode == kCloudAlbumNoFolder) {
        // No album folder yet: an empty album.
        listing = std::make_shared<BpFileList>();
        listing->mPageNum = 1;
        retCode = 0;
    }
    // A failure keeps the pictures and the page count. Only the load-more row changes its look,
    // and drawing that row again repeats the request.
    if (retCode != 0 || !listing) {
        if (mMoreInfoCell) {
            mMoreInfoCell->makeBadKSUI();
        }
        platform::logf("%s", kLoadFailedLog);
        return;
    }
    // mPage is still the count before this answer, so 0 means the first page. The selection is
    // dropped with the old items because it holds pointers to them, and the new items are
    // different objects even for the same pictures.
    if (mPage == 0) {
        mCloudAlbumImageArray.clear();
        mCloudAlbumImageArrayOrig.clear();
        mTmpArray.clear();
        mDelCount = 0;
        updateDelUI();
    }
    // Folders, other files and unsupported formats are skipped for both arrays alike, so an index
    // means the same picture in each. A page may therefore add fewer tiles than it has entries, or
    // none.
    for (const auto& file : listing->mFileList) {
        if (!file || file->mType != 1 ||
            !BpFileManager::isSupportedImageFormats(file->mFileName.value_or(""))) {
            continue;
        }
        auto item = std::make_shared<CloudFileItem>();
        item->mFile = file;
        mCloudAlbumImageArray.push_back(item);
        mCloudAlbumImageArrayOrig.push_back(file);
    }
    // Counted before the end test: with 3 pages announced, the third answer brings mPage to 3 and
    // ends the listing. The max() makes an announced count of 0 end after the first page.
    mPage += 1;
    // A folder that shrank meanwhile may announce fewer pages than were
    // read: that is its end too.
    mDataEnd = mPage >= std::max(1, listing->mPageNum);
    if (mTableView) {
        // If this reload draws the load-more row and the end is not reached, that row asks for the
        // next page, so short pages follow one another until the row is out of view or the listing
        // ends.
        mTableView->reloadData();
    }
}

void CloudAlbumController::refreshViewDidCallBack() {
    if (!isLoading) {
        refreshData();
    }
}

// The page is the table's scroll delegate, so the refresh view does not get the drag events
// itself. These three methods hand them on; without them pulling down would not start a refresh.
void CloudAlbumController::scrollViewWillBeginDragging(kit::ScrollView& s) {
    if (mRefreshView) {
        mRefreshView->scrollViewWillBeginDragging(s);
    }
}

void CloudAlbumController::scrollViewDidScroll(kit::ScrollView& s) {
    if (mRefreshView) {
        mRefreshView->scrollViewDidScroll(s);
    }
}

void CloudAlbumController::scrollViewDidEndDragging(kit::ScrollView& s, bool willDecelerate) {
    if (mRefreshView) {
        mRefreshView->scrollViewDidEndDragging(s, willDecelerate);
    }
}

// The grid.

int CloudAlbumController::tileRowCount() const {
    const int n = static_cast<int>(mCloudAlbumImageArray.size());
    // One extra tile for the camera, then rounded up to rows of four: no pictures give (0+1+3)/4 =
    // 1 row, 3 pictures still 1 row, 4 pictures 2 rows.
    return (n + 1 + 3) / 4;
}

int CloudAlbumController::numberOfRows(kit::TableView&, int section) {
    // The added row is the load-more row, whose index equals tileRowCount(). cellForRow uses the
    // same comparison to tell it from the tile rows.
    return section == 0 ? tileRowCount() + 1 : 0;
}

// Draws either a row of four tiles or the load-more row. Drawing the latter is also what drives
// paging, so it has an effect beyond the view.
kit::TableViewCell* CloudAlbumController::cellForRow(kit::TableView& table,
                                                     const kit::IndexPath& path) {
    const int rows = tileRowCount();
    if (path.row < rows) {
        auto* cell = dynamic_cast<CloudAblumCell*>(
            table.dequeueReusableCell(CloudAblumCell::kReuseIdentifier));
        if (cell) {
            // A reused cell still carries the pictures of its former row. It is emptied first
            // because the loop below leaves tiles past the last picture untouched.
            cell->cellSetnil();
        } else {
            cell = new CloudAblumCell();
            cell->setMViewControlerModel(mMode);
            cell->makeUI();
        }
        const int n = static_cast<int>(mCloudAlbumImageArray.size());
        const int r = path.row;
        for (int k = 0; k < 4; ++k) {
            if (r == 0 && k == 0) {
                auto* camera = cell->tile(0);
                camera->mImageView->setImageName(UIImageAdditionCloud::kCameraImage);
                camera->mImageView->setTag(UIImageAdditionCloud::kCameraTag);
                continue;
            }
            // The camera takes the first place, so pictures are shifted by one: row 0, column 1
            // shows index 0, row 0, column 3 shows index 2, and row 1, column 0 shows index 3. Row
            // 0, column 0 would give -1 and is handled above.
            const int index = 4 * r - 1 + k;
            if (index >= n) {
                continue;
            }
            cell->setEntry(k, mCloudAlbumImageArray[index]);
            cell->tile(k)->getThumail();
            // Edit mode is passed to the tile here, so rows drawn after the mode changed still
            // match it.
            cell->tile(k)->setIsEdit(mIsEdit);
        }
        cell->updateCellInfo();
        // The shadow closes the grid, so it goes below the last row of tiles and not below the
        // load-more row.
        if (r == rows - 1) {
            auto* shadow = new kit::ImageView(QRectF(8, 77, 304, 9.5), "local_content_shadow.png");
            shadow->setTag(CloudAblumCell::kShadowTag);
            shadow->setBackgroundColor(Qt::transparent);
            shadow->setUserInteractionEnabled(false);
            cell->contentView()->addSubview(shadow);
        }
        return cell;
    }
    // The one load-more row: every pooled copy of it is taken back first,
    // so that the table never holds it twice.
    while (table.dequeueReusableCell(kMoreCellIdentifier) != nullptr) {
    }
    if (mMoreInfoCell == nullptr) {
        mMoreInfoCell = new NetBoxFileListTableViewMoreInfoCell(kMoreCellIdentifier);
    }
    if (mDataEnd) {
        mMoreInfoCell->makeNomoreUI();
    } else {
        mMoreInfoCell->makeNormalUI();
        // Asked once the table is laid out, as a row coming into view would.
        kit::performAfter(
            std::chrono::milliseconds(0), [this] { getNextPageData(); }, this);
    }
    return mMoreInfoCell;
}

// Opening an image.

void CloudAlbumController::openLocalFileWithOtherApp(const std::string& path) {
    if (path.empty()) {
        return;
    }
    if (mRoot != nullptr) {
        mRoot->openLocalFileWithOtherApp(path);
        return;
    }
    if (!platform::OtherApplications::shared()->open(path)) {
        KSViewController::showNoApplicationNotice();
    }
}

// Tries three ways in order: the viewer screen, which gets the whole list of pictures read so far,
// then another application on a local copy, then a download panel that reports to
// DownloadCallBackWithStatus. Once a viewer exists the other two are not tried, even if there is
// no navigation to push it on.
void CloudAlbumController::tapViewToConsumer(const std::shared_ptr<BpFile>& file) {
    if (!file) {
        return;
    }
    std::shared_ptr<kit::ViewController> viewer;
    if (auto* opener = ScreenOpener::current()) {
        viewer = opener->cloudFileViewer(file, mCloudAlbumImageArrayOrig);
    }
    if (viewer) {
        if (auto* nav = mainNavigation()) {
            nav->pushViewController(viewer, true);
        }
        return;
    }
    auto files = BpFileManager::manager();
    auto user = BPSystem::getUserId();
    const std::string cloudPath = cloudPathOf(*file);
    if (files->isUserFilePathExist(user, cloudPath)) {
        openLocalFileWithOtherApp(files->getUserFilePath(user, cloudPath).value_or(""));
        return;
    }
    auto* panel = new DownloadView(file->mDownloadUrl.value_or(""), cloudPath);
    panel->setMDelegate(this);
    mDownloadView = panel;
    view()->addSubview(panel);
}

void CloudAlbumController::DownloadCallBackWithStatus(bool ok, const std::string& localPath) {
    // The panel is done once it reports, so the page lets go of it before opening the file or
    // showing the alert. A success with an empty path is treated as a failure.
    mDownloadView = nullptr;
    if (ok && !localPath.empty()) {
        openLocalFileWithOtherApp(localPath);
        return;
    }
    showAlert(QString(), cloudAlbumText("下载失败,请重试"), nullptr, cloudAlbumText("确定"),
              QString(), 0);
}

// Edit mode.

void CloudAlbumController::editBtnPress(kit::Button* sender) {
    auto& center = platform::NotificationCenter::defaultCenter();
    const bool entering = mExitBtn == nullptr || mExitBtn->isHidden();
    if (entering) {
        // Must be set before initEditLayer(), which picks the action button's pictures by it. It
        // is reset on leaving, so entering by the delete button finds it false.
        if (sender == mEnterTransferBtn) {
            mIsSendBtn = true;
        }
        initEditLayer();
        mEnterEditBtn->setHidden(true);
        mEnterTransferBtn->setHidden(true);
        mExitBtn->setHidden(false);
        mContainerImage->setHidden(false);
        contentLayerView->bringSubviewToFront(mContainerImage);
        // The selection is emptied on entering and on leaving, so marks from one mode cannot be
        // carried into a delete or a send in the next.
        clearSelection();
    } else {
        mExitBtn->setHidden(true);
        mContainerImage->setHidden(true);
        clearSelection();
        mEnterEditBtn->setHidden(false);
        mEnterTransferBtn->setHidden(false);
        mIsSendBtn = false;
    }
    mIsEdit = !mIsEdit;
    // Posted after the flip, so listeners get the new state. The value is the text "YES" or "NO",
    // not a JSON boolean.
    center.post(kEditModeChangeNotification, {}, nullptr,
                nlohmann::json{{"isEdit", mIsEdit ? "YES" : "NO"}});
}

// Keeps the three records of a selection together: the list, its count and the mark on each item.
// The item marks are reset over the whole grid, not just the listed items.
void CloudAlbumController::clearSelection() {
    mTmpArray.clear();
    mDelCount = 0;
    for (auto& item : mCloudAlbumImageArray) {
        item->mFileStatus = 0;
    }
    updateDelUI();
}

// Makes the exit button and the bottom bar on the first entry and reuses them later; what differs
// between delete and send is set again on each call, below the creation block.
void CloudAlbumController::initEditLayer() {
    if (mExitBtn == nullptr) {
        const double titleHeight = titleLayerViewSize.height();
        mExitBtn = new kit::Button(QRectF(264, (titleHeight - 42) / 2, 56, 42));
        mExitBtn->setBackgroundImage("local_quit_edit_normal.png", kit::ControlState::Normal);
        mExitBtn->setBackgroundImage("local_quit_edit_hover.png", kit::ControlState::Highlighted);
        mExitBtn->addTarget([this](kit::Button& b) { editBtnPress(&b); });
        mExitBtn->setHidden(true);
        titleLayerView->addSubview(mExitBtn);

        const double contentHeight = contentLayerView->bounds().height();
        mContainerImage =
            new kit::ImageView(QRectF(0, contentHeight - kEditBarHeight, 320, kEditBarHeight),
                               "cloud_ablum_background.png");
        mContainerImage->setUserInteractionEnabled(true);
        mContainerImage->setSwallowsTouches(true);
        mContainerImage->setHidden(true);
        mDeleteBtn = new kit::Button(QRectF(4, 6, 245, 39));
        // One button serves both modes. The mode is read when it is pressed, not when the button
        // is made, so the same handler stays right after a change of mode.
        mDeleteBtn->addTarget([this](kit::Button&) {
            if (mIsSendBtn) {
                onTransferBtnPress();
            } else {
                onDeleteBtnPress();
            }
        });
        mCountLabel = new kit::Label(QRectF(80, 10, 40, 20));
        mCountLabel->setTag(kCountLabelTag);
        mCountLabel->setTextAlignment(kit::TextAlignment::Right);
        mCountLabel->setBackgroundColor(Qt::transparent);
        mCountLabel->setTextColor(QColor(228, 228, 228));
        // The label lies on top of the button; with touches off, a press on the number still
        // reaches the button.
        mCountLabel->setUserInteractionEnabled(false);
        mDeleteBtn->addSubview(mCountLabel);
        mContainerImage->addSubview(mDeleteBtn);
        mSelectBtn = new kit::Button(QRectF(253, 6, 63, 39));
        mSelectBtn->setBackgroundImage("all_select_normal.png", kit::ControlState::Normal);
        mSelectBtn->setBackgroundImage("all_select_hover.png", kit::ControlState::Highlighted);
        mSelectBtn->addTarget([this](kit::Button&) { onSelectBtnPress(); });
        mContainerImage->addSubview(mSelectBtn);
        contentLayerView->addSubview(mContainerImage);
    }
    if (mIsSendBtn) {
        mDeleteBtn->setBackgroundImage("local_transfer_normal.png", kit::ControlState::Normal);
        mDeleteBtn->setBackgroundImage("local_transfer_normal.png", kit::ControlState::Highlighted);
    } else {
        mDeleteBtn->setBackgroundImage("local_delete_normal.png", kit::ControlState::Normal);
        mDeleteBtn->setBackgroundImage("local_delete_hover.png", kit::ControlState::Highlighted);
    }
    updateDelLabel();
}

// Toggles one item: a first tap adds it and a second takes it out. Items are matched by pointer,
// which works because the grid and the tiles share the same CloudFileItem objects.
void CloudAlbumController::onImageCellViewTap(const platform::Notification& note) {
    auto item = note.objectAs<CloudFileItem>();
    if (!item) {
        return;
    }
    auto at = std::find(mTmpArray.begin(), mTmpArray.end(), item);
    if (at == mTmpArray.end()) {
        mTmpArray.push_back(item);
        ++mDelCount;
    } else {
        mTmpArray.erase(at);
        --mDelCount;
    }
    updateDelUI();
}

void CloudAlbumController::updateDelLabel() {
    if (mCountLabel) {
        mCountLabel->setText(QString::number(mDelCount));
    }
}

// Shows one of the two buttons that lie in the same place. Before edit mode was first entered
// neither exists and the call does nothing, which lets clearSelection and the listing code call it
// freely. The unselect button is made when first needed.
void CloudAlbumController::swapSelectButton(bool allSelected) {
    if (mSelectBtn == nullptr) {
        return;
    }
    if (allSelected && mUnSelectBtn == nullptr) {
        mUnSelectBtn = new kit::Button(QRectF(253, 4, 63, 39));
        mUnSelectBtn->setBackgroundImage("all_unselect_normal.png", kit::ControlState::Normal);
        mUnSelectBtn->setBackgroundImage("all_unselect_hover.png", kit::ControlState::Highlighted);
        mUnSelectBtn->addTarget([this](kit::Button&) { onSelectBtnPress(); });
        mContainerImage->addSubview(mUnSelectBtn);
    }
    mSelectBtn->setHidden(allSelected);
    if (mUnSelectBtn) {
        mUnSelectBtn->setHidden(!allSelected);
    }
}

// A partial selection leaves the button as it is. With 5 pictures, the fifth tap brings the
// unselect button; going back to 4 keeps it, and only 0 brings the select button back. The n > 0
// test keeps an empty grid from counting as fully selected.
void CloudAlbumController::updateSelectButton() {
    const int n = static_cast<int>(mCloudAlbumImageArray.size());
    if (n > 0 && mDelCount == n) {
        swapSelectButton(true);
    } else if (mDelCount == 0) {
        swapSelectButton(false);
    }
}

void CloudAlbumController::updateDelUI() {
    updateDelLabel();
    updateSelectButton();
}

// Handler of both the select and the unselect button; which of them is showing decides the
// direction. The notification is for tiles on screen, while the loop marks the items themselves,
// including those without a tile at present.
void CloudAlbumController::onSelectBtnPress() {
    auto& center = platform::NotificationCenter::defaultCenter();
    const bool noneShowing = mUnSelectBtn != nullptr && !mUnSelectBtn->isHidden();
    if (noneShowing) {
        swapSelectButton(false);
        center.post(kImageAllUnSelectNotification);
        for (auto& item : mCloudAlbumImageArray) {
            item->mFileStatus = 0;
        }
        mTmpArray.clear();
    } else {
        swapSelectButton(true);
        center.post(kImageAllSelectNotification);
        for (auto& item : mCloudAlbumImageArray) {
            item->mFileStatus = 1;
        }
        mTmpArray = mCloudAlbumImageArray;
    }
    mDelCount = static_cast<int>(mTmpArray.size());
    updateDelLabel();
}

// Delete.

void CloudAlbumController::onDeleteBtnPress() {
    if (mTmpArray.empty()) {
        showAlert(cloudAlbumText("删除提示"), cloudAlbumText("请先选择您要删除的对象"), nullptr,
                  cloudAlbumText("确定"), QString(), 0);
        return;
    }
    // Nothing is deleted yet: the page is the delegate, and the confirm button under
    // kDeleteAlertTag leads to deleteSelected.
    showAlert(cloudAlbumText("删除提示"),
              cloudAlbumText("确定要删除这%1项吗？").arg(mTmpArray.size()), this,
              cloudAlbumText("取消"), cloudAlbumText("确定"), kDeleteAlertTag);
}

void CloudAlbumController::deleteSelected() {
    if (mTmpArray.empty()) {
        return;
    }
    // The two lists are parallel, one type for each path, so an item without a file has to be left
    // out of both.
    std::vector<std::string> paths;
    std::vector<int> types;
    for (const auto& item : mTmpArray) {
        if (!item->mFile) {
            continue;
        }
        paths.push_back(cloudPathOf(*item->mFile));
        types.push_back(item->mFile->mType);
    }
    BpFeedBox::instance().deleteFilesWithPaths(paths, types, BPSystem::getUserId(), {}, mListener);
}

// On success the deleted pictures are taken out of the grid without reading the listing again. On
// failure the service may still have removed some, and the answer's code and count decide whether
// to read it again.
void CloudAlbumController::deleteFilesWithPathsRet(int retCode, int successCount, int,
                                                   std::uint32_t) {
    if (retCode != 0) {
        // The grid keeps its entries; when some of them went, or may have,
        // the listing is read again so that it shows what the album holds.
        const bool lost = serviceAnswerLost(retCode);
        showAlert(cloudAlbumText("删除提示"),
                  lost ? cloudAlbumText("所选的照片可能已删除\n") + serviceAnswerLostReason()
                       : cloudAlbumText("删除失败"),
                  nullptr, cloudAlbumText("确定"), QString(), 0);
        if (successCount > 0 || lost) {
            refreshData();
        }
        return;
    }
    auto selected = mTmpArray;
    for (const auto& item : selected) {
        // Items are removed by pointer from both arrays, so their indexes go on matching. An item
        // no longer in the array leaves it unchanged, as the erased range is then empty.
        mCloudAlbumImageArray.erase(
            std::remove(mCloudAlbumImageArray.begin(), mCloudAlbumImageArray.end(), item),
            mCloudAlbumImageArray.end());
        mCloudAlbumImageArrayOrig.erase(std::remove(mCloudAlbumImageArrayOrig.begin(),
                                                    mCloudAlbumImageArrayOrig.end(), item->mFile),
                                        mCloudAlbumImageArrayOrig.end());
    }
    // Comes after the removal, so the marks are reset on what remains, and before the reload, so
    // the rows are drawn without a selection.
    clearSelection();
    if (mTableView) {
        mTableView->reloadData();
    }
    showAlert(cloudAlbumText("删除提示"), cloudAlbumText("删除成功"), nullptr,
              cloudAlbumText("确定"), QString(), 0);
}

// Send.

void CloudAlbumController::onTransferBtnPress() {
    if (mDelCount == 0) {
        showAlert(cloudAlbumText("发送提示"), cloudAlbumText("请先选择需要发送的文件"), nullptr,
                  cloudAlbumText("确定"), QString(), 0);
        return;
    }
    std::vector<std::shared_ptr<TpShakeFile>> shares;
    for (const auto& item : mTmpArray) {
        if (!item->mFile) {
            continue;
        }
        auto share = std::make_shared<TpShakeFile>();
        share->setMCategoryName(item->mFile->mFileName);
        share->setMUrl(item->mFile->mShareUrl);
        share->setMFileSize(item->mFile->mFileSize);
        shares.push_back(std::move(share));
    }
    auto* opener = ScreenOpener::current();
    auto* nav = mainNavigation();
    if (opener == nullptr || nav == nullptr) {
        platform::logf("%s: no send list to open", __func__);
        return;
    }
    opener->openSendListWithCloudFiles(*nav, shares);
}

// The automatic backup switch.

bool CloudAlbumController::autoSyncOpen() const {
    if (mRoot != nullptr) {
        return mRoot->CloudAlbumAutoSyncOpenStatus();
    }
    return BPSystem::getValueWithKey(KSViewController::kAlbumAutoSyncKey) ==
           std::optional<std::string>("OPEN");
}

void CloudAlbumController::showPrompView() {
    showAlert(cloudAlbumText("是否开启相册自动同步"),
              cloudAlbumText("不开启将无法同步本机相册到云相册"), this, cloudAlbumText("不开启"),
              cloudAlbumText("开启"), kBackupAlertTag);
}

// The root controller does the switching; the notification is posted in either case. This page
// observes it too, so its own switch and bar change in synCloudAblumSwitch and not here.
void CloudAlbumController::setAutoSync(bool on) {
    if (mRoot != nullptr) {
        if (on) {
            mRoot->CloudAlbumAutoSyncOpen();
        } else {
            mRoot->CloudAlbumAutoSyncClose();
        }
    } else {
        platform::logf("%s: no root controller to switch the backup", __func__);
    }
    platform::NotificationCenter::defaultCenter().post(
        kCloudAlbumSynIsAutoNotification, {}, nullptr, nlohmann::json{{"Mode", on ? "ON" : "OFF"}});
}

void CloudAlbumController::onSwitchChange(bool on) {
    setAutoSync(on);
}

bool CloudAlbumController::isBackupBarShown() const {
    return mSyCloudAblumControlImage != nullptr && !mSyCloudAblumControlImage->isHidden();
}

// Brings the switch, the bar and the table in line with the mode, whether it was changed on this
// page or elsewhere. A missing or unknown "Mode" changes nothing.
void CloudAlbumController::synCloudAblumSwitch(const platform::Notification& note) {
    if (mSwitch == nullptr || !mTableView) {
        return;
    }
    std::string mode;
    if (note.userInfo.is_object() && note.userInfo.contains("Mode") &&
        note.userInfo["Mode"].is_string()) {
        mode = note.userInfo["Mode"].get<std::string>();
    }
    QPointer<kit::TableView> table = mTableView;
    if (mode == "ON") {
        mSwitch->setOn(true);
        // Needed because the table is moved by a relative amount: a second "ON" with the bar
        // already hidden would raise its top edge by another kBackupBarHeight. The "OFF" branch
        // has the matching check, for example when the prompt is declined with the bar already
        // showing.
        if (!isBackupBarShown()) {
            return;
        }
        auto* bar = mSyCloudAblumControlImage;
        kit::View::animate(
            kSwitchAnimation,
            [bar, table] {
                bar->setAlpha(0.1);
                if (table) {
                    table->setFrame(table->frame().adjusted(0, -kBackupBarHeight, 0, 0));
                }
            },
            {}, 0, kit::Curve::EaseInOut);
        bar->setHidden(true);
    } else if (mode == "OFF") {
        mSwitch->setOn(false);
        if (isBackupBarShown()) {
            return;
        }
        auto* bar = mSyCloudAblumControlImage;
        // Unhidden before the animation, since a change of alpha on a hidden view would not be
        // seen.
        bar->setHidden(false);
        contentLayerView->bringSubviewToFront(bar);
        kit::View::animate(
            kSwitchAnimation,
            [bar, table] {
                bar->setAlpha(1.0);
                if (table) {
                    table->setFrame(table->frame().adjusted(0, kBackupBarHeight, 0, 0));
                }
            },
            {}, 0, kit::Curve::EaseInOut);
    } else {
        return;
    }
    mTableView->reloadData();
}

void CloudAlbumController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    const int tag = alert.tag();
    if (tag == kDeleteAlertTag) {
        if (index == KSAlertView::kConfirmIndex) {
            deleteSelected();
        }
        return;
    }
    if (tag == kBackupAlertTag) {
        if (auto* nav = mainNavigation(); nav && nav->topViewController()) {
            if (auto* tip = nav->topViewController()->view()->viewWithTag(kCloudAlbumTopTipTag)) {
                tip->removeFromSuperview();
                // deleteLater() puts the deletion off to the event loop, so the view is not
                // destroyed in the middle of the current event.
                tip->deleteLater();
            }
        }
        // Any answer but the confirm button switches the backup off, so declining is carried out
        // and announced as "OFF" rather than ignored.
        setAutoSync(index == KSAlertView::kConfirmIndex);
        return;
    }
    if ((tag == 2 || tag == 3) && index == KSAlertView::kConfirmIndex) {
        auto* opener = ScreenOpener::current();
        auto* nav = mainNavigation();
        if (opener != nullptr && nav != nullptr) {
            opener->openSignIn(*nav, 0);
        }
    }
}

// Camera upload.

void CloudAlbumController::takePhoto() {
    auto kinds = CameraPickerController::availableMediaTypes();
    const bool stills =
        std::find(kinds.begin(), kinds.end(), platform::MediaKind::Photo) != kinds.end();
    if (!CameraPickerController::isCameraAvailable() || !stills) {
        showAlert(QString(), cloudAlbumText("该设备不能拍照"), nullptr, cloudAlbumText("取消"),
                  QString(), 0);
        return;
    }
    auto picker = std::make_shared<CameraPickerController>();
    picker->mediaTypes = {platform::MediaKind::Photo};
    picker->onFinishPicking = [this](CameraPickerController& p, const platform::CameraShot& shot) {
        imagePickerControllerDidFinishPickingMedia(p, shot);
    };
    picker->onCancel = [this](CameraPickerController& p) { imagePickerControllerDidCancel(p); };
    mImagePicker = picker;
    presentImagePickerController(*this, picker, true);
}

void CloudAlbumController::imagePickerControllerDidCancel(CameraPickerController& picker) {
    // Keeps the picker alive to the end of the method: the parameter is a reference to it, and the
    // reset below may drop the page's own hold.
    auto keep = mImagePicker;
    dismissImagePickerControllerAnimated(picker, true);
    // Only the picker that reported is let go; if the page holds a different one by now, its
    // callbacks stay in place.
    if (mImagePicker.get() == &picker) {
        mImagePicker->onFinishPicking = nullptr;
        mImagePicker->onCancel = nullptr;
        mImagePicker.reset();
    }
}

void CloudAlbumController::imagePickerControllerDidFinishPickingMedia(
    CameraPickerController& picker, const platform::CameraShot& shot) {
    auto keep = mImagePicker;
    dismissImagePickerControllerAnimated(picker, true);
    if (shot.kind == platform::MediaKind::Photo) {
        queuePhoto(shot);
    } else if (shot.kind == platform::MediaKind::Movie) {
        queueMovie(shot);
    }
    std::error_code ec;
    // The shot's file is removed last, because queuePhoto decodes it and queueMovie copies it
    // before they return. The error_code form keeps a failed removal from throwing.
    fs::remove(shot.file, ec);
}

// Queues the shot as a new JPEG under a random name, used both locally and in the cloud. The image
// itself is handed to the queue, so the record starts with size 0 and no content id, unlike a
// movie's.
void CloudAlbumController::queuePhoto(const platform::CameraShot& shot) {
    auto folder = TpFileManager::manager()->getReraveHomePathForType(2);
    auto local = folder ? KSFileUtility::createRandomFileName(folder, std::string("jpg")) : Text();
    if (!local) {
        platform::logf("%s: no place for the camera's photo", __func__);
        return;
    }
    auto info = std::make_shared<UploadInfo>();
    info->mUserID = BPSystem::getUserId();
    info->mCloudPath =
        KsFileManager::getCloudAlbumRemotePath() + fs::path(*local).filename().string();
    info->mLocalPath = *local;
    info->mFileSize = 0;
    info->mBatchID = UploadManager::makeBatchId();
    BpFileManager::createFile(*local);
    // A shot that does not decode is written as nothing: the queue fails
    // its record.
    auto image = platform::Image::decodeFile(shot.file, {});
    UploadManager::globalManager()->uploadFileWithImage(image.value_or(platform::Image()), info);
}

// Copies the movie into the app's own folder before queuing it, as the camera's file is removed
// right after this returns. It goes to the video folder of the cloud, not to the album this grid
// lists.
void CloudAlbumController::queueMovie(const platform::CameraShot& shot) {
    auto folder = TpFileManager::manager()->getReraveHomePathForType(1);
    if (!folder) {
        return;
    }
    if (!BpFileManager::isDirExist(folder)) {
        BpFileManager::mkDir(folder);
    }
    auto local = KSFileUtility::createRandomFileName(folder, std::string("MOV"));
    if (!local) {
        return;
    }
    std::error_code ec;
    fs::copy_file(shot.file, *local, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        platform::logf("%s: the movie was not copied: %s", __func__, ec.message().c_str());
        // A copy that broke off may leave part of the file behind; it is removed so that no
        // incomplete movie stays in the folder.
        fs::remove(*local, ec);
        return;
    }
    auto info = std::make_shared<UploadInfo>();
    info->mLocalPath = *local;
    info->mCloudPath =
        BpFileManager::manager()->getVideoCloudPath() + fs::path(*local).filename().string();
    // Size and content id are read from the finished copy, the same file the queue is given as
    // local path.
    info->mFileSize = static_cast<std::uint64_t>(fs::file_size(*local, ec));
    info->mCid = ks_common::getCidWithFilePath(*local);
    info->mUserID = BPSystem::getUserId();
    info->mBatchID = UploadManager::makeBatchId();
    UploadManager::globalManager()->uploadFileWithInfo({info});
}

// Side menu and sign-in.

void CloudAlbumController::menukBtnTab() {
    if (nTaskID > 0 && nTaskID != BpRefusedTaskId) {
        BpFeedBox::instance().cancel(static_cast<std::uint32_t>(nTaskID));
        if (mMoreInfoCell) {
            mMoreInfoCell->endWait();
            mMoreInfoCell->makeBadKSUI();
        }
        if (mRefreshView && mRefreshView->isLoading) {
            mRefreshView->stopLoading();
        }
        isLoading = false;
        nTaskID = -1;
    }
    if (mRoot != nullptr) {
        mRoot->menuAction(true);
    }
}

// Both swipes make the same menuAction call, so the check of mTabbarShowing gives them a
// direction: right acts while it is false, left while it is true.
void CloudAlbumController::swipeRight() {
    if (mRoot != nullptr && !mRoot->mTabbarShowing) {
        mRoot->menuAction(true);
    }
}

void CloudAlbumController::swipeLeft() {
    if (mRoot != nullptr && mRoot->mTabbarShowing) {
        mRoot->menuAction(true);
    }
}

void CloudAlbumController::logoutAction() {
    // The member who left takes their pictures with them, and a listing of
    // theirs still on its way is not heard.
    if (nTaskID >= 0 && nTaskID != BpRefusedTaskId) {
        BpFeedBox::instance().cancel(static_cast<std::uint32_t>(nTaskID));
    }
    nTaskID = -1;
    isLoading = false;
    if (mMoreInfoCell) {
        mMoreInfoCell->endWait();
    }
    if (mRefreshView && mRefreshView->isLoading) {
        mRefreshView->stopLoading();
    }
    mPage = 0;
    mDataEnd = false;
    // The selection goes with the arrays it points into, and updateDelUI() follows so that the
    // count and the select button do not show the former state.
    mCloudAlbumImageArray.clear();
    mCloudAlbumImageArrayOrig.clear();
    mTmpArray.clear();
    mDelCount = 0;
    updateDelUI();
    if (mTableView) {
        // Drawing the load-more row again schedules a page request. If no user id is set by then,
        // getClounInfo sends nothing, but getNextPageData has already set isLoading.
        mTableView->reloadData();
    }
}

void CloudAlbumController::loginAction() {
    // A member signing in reads the album from its first page: pages read
    // before belonged to the member signed in then.
    if (nTaskID < 0) {
        mPage = 0;
        mDataEnd = false;
    }
    // Called directly instead of through refreshData, which would return if an attempt made while
    // signed out had left isLoading set. With mPage at 0 the answer replaces the grid; if a
    // listing is already under way, no second one is sent.
    getClounInfo();
}
