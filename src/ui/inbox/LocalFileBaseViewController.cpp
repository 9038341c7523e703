/*
 * Keeps a list of local files and lets the user choose some to delete, send to a device or upload.
 * The list is read on a background queue by a function given to startReading, installed on the
 * main thread, and then shown through getFileList. localFileItemArray and selectedArray run in
 * parallel, one flag per path, and must change together. Edit and transfer mode share one bottom
 * bar and one select-all button, whose tag says what its next tap does. The mode flags outlive the
 * view, so viewDidLoad can restore the mode.
 */
#include "ui/inbox/LocalFileBaseViewController.h"

#include <sys/stat.h>

#include <QDateTime>

#include <algorithm>

#include "cloud/Util.h"
#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "common/ks_common.h"
#include "peer/TpRerave.h"
#include "peer/task/TpFileInfo.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "services/BPSystem.h"
#include "services/UploadInfo.h"
#include "services/UploadManager.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ShellNotifications.h"

namespace {

// The number is followed by the given count of spaces: 3 with 6 gives "3" and six spaces.
QString localFileBaseCountTitle(int count, int spaces) {
    return QString::number(count) + QString(spaces, QChar(' '));
}

// A path without a slash comes back whole; one that ends in a slash gives an empty name.
std::string localFileBaseLastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

LocalFileBaseViewController::LocalFileBaseViewController(const QRectF& viewFrame,
                                                         std::shared_ptr<TpRerave> rerave)
    : ViewFrame(viewFrame), mRerave(std::move(rerave)) {}

LocalFileBaseViewController::~LocalFileBaseViewController() {
    // A read still running finishes before the list goes; its result is
    // not installed.
    mAliveToken.reset();
    mReader.reset();
    if (mDeleteObserver) {
        platform::NotificationCenter::defaultCenter().removeObserver(mDeleteObserver);
    }
    // Alerts are shared and may outlast the controller, so none may keep a pointer to it.
    for (auto& alert : mAlerts) {
        alert->mDelegate = nullptr;
    }
    localFileItemArray.clear();
    selectedArray.clear();
}

kit::NavigationController* LocalFileBaseViewController::navigation() const {
    return mainNavigation ? mainNavigation() : nullptr;
}

void LocalFileBaseViewController::loadView() {
    setView(new kit::View(ViewFrame));
}

void LocalFileBaseViewController::viewDidLoad() {
    kit::View* root = view();
    // Clipping is what hides the bottom bar in normal mode: applyModeFrame shortens the view by
    // exactly the bar's height, and the bar lies just below the cut.
    root->setClipsToBounds(true);

    const double h = ViewFrame.height();
    bottomView = new kit::View(QRectF(0, h - kBarHeight, 320, kBarHeight));
    bottomView->setBackgroundColor(QColor(128, 128, 128));
    auto makeButton = [this](const QRectF& frame, const std::string& normal,
                             const std::string& hover) {
        auto* button = new kit::Button(frame);
        button->setBackgroundImage(normal);
        button->setBackgroundImage(hover, kit::ControlState::Highlighted);
        button->setTitleFont(kit::Fonts::system(14));
        // Each button starts hidden; enterChoosingMode reveals the action of the mode together
        // with the select button. Delete and send occupy the same frame, so only one of them may
        // show.
        button->setHidden(true);
        bottomView->addSubview(button);
        return button;
    };
    sentBtn = makeButton(QRectF(4, 4, 244, 39), "local_transfer_normal", "local_transfer_hover");
    sentBtn->setTitle(QStringLiteral("0      "));
    sentBtn->addTarget([this](kit::Button&) { sentSelectedFile(); });
    delBtn = makeButton(QRectF(4, 4, 244, 39), "local_delete_normal", "local_delete_hover");
    delBtn->setTitle(QStringLiteral("0      "));
    delBtn->addTarget([this](kit::Button&) { deleteBtnClick(); });
    selectBtn =
        makeButton(QRectF(253, 4, 63, 39), "local_all_select_normal", "local_all_select_hover");
    // Tag 0 means the next tap chooses everything, 1 that it clears everything.
    selectBtn->setTag(0);
    selectBtn->addTarget([this](kit::Button&) { selectButtonClick(); });
    root->addSubview(bottomView);

    // Built here but not added to the page: startLoading puts it in and stopLoading takes it out.
    loadingView = new kit::View(QRectF(60, (h - 100) / 2, 200, 100));
    activityView = new kit::ActivityIndicator(kit::ActivityIndicator::Style::Gray);
    activityView->setFrame(QRectF(87, 25, 25, 25));
    activityView->startAnimating();
    loadingView->addSubview(activityView);
    auto* label = new kit::Label(QRectF(0, 50, 200, 50), QString::fromUtf8("加载中，请耐心等候"));
    label->setTextAlignment(kit::TextAlignment::Center);
    label->setFont(kit::Fonts::system(12));
    loadingView->addSubview(label);
    loadingView->setHidden(true);

    applyModeFrame(false);
    threadRunning = false;

    // A picture deleted in the photo viewer: read the list again.
    std::weak_ptr<int> alive = mAliveToken;
    mDeleteObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kDeleteLocalImageNotification, nullptr, [this, alive](const platform::Notification&) {
            // The notification may come from any thread, while views belong to the main one. Off
            // the main thread the refresh is posted, and the token is tested when it runs, as the
            // controller may be gone by then.
            if (platform::RunLoop::isMainThread()) {
                getFileList();
                return;
            }
            platform::RunLoop::main().post([this, alive] {
                if (!alive.expired()) {
                    getFileList();
                }
            });
        });

    // A mode chosen before the view existed was only noted in its flag. It is applied now that the
    // bar and its buttons are there.
    if (isEditMode) {
        switchToEditMode();
    } else if (isTransMode) {
        switchToTransferMode();
    } else {
        switchToNormalMode();
    }
}

void LocalFileBaseViewController::viewDidUnload() {
    if (mDeleteObserver) {
        platform::NotificationCenter::defaultCenter().removeObserver(mDeleteObserver);
        // Zero stands for no observer, so the destructor does not remove it a second time.
        mDeleteObserver = 0;
    }
    selectedArray.clear();
    bottomView = nullptr;
    delBtn = selectBtn = sentBtn = nullptr;
    // Outside a load this view has no superview, so it is not part of the page's view tree and
    // must be deleted here. While it is shown, it is left to its superview.
    if (loadingView && !loadingView->superview()) {
        delete loadingView;
    }
    loadingView = nullptr;
    activityView = nullptr;
}

// With the bar shown the view has its full height; without it, the height is less by kBarHeight.
// Both are computed from ViewFrame, so repeated calls do not add up.
void LocalFileBaseViewController::applyModeFrame(bool barShown) {
    QRectF frame = ViewFrame;
    if (!barShown) {
        frame.setHeight(ViewFrame.height() - kBarHeight);
    }
    view()->setFrame(frame);
}

bool LocalFileBaseViewController::hasLocalPathAtIndex(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < localFileItemArray.size();
}

// An index out of range gives an empty string.
std::string LocalFileBaseViewController::getLocalPathAtIndex(int index) const {
    return hasLocalPathAtIndex(index) ? localFileItemArray[static_cast<std::size_t>(index)]
                                      : std::string();
}

int LocalFileBaseViewController::getSelectCount() const {
    return static_cast<int>(std::count(selectedArray.begin(), selectedArray.end(), true));
}

std::vector<std::string> LocalFileBaseViewController::getSelectedList() const {
    std::vector<std::string> selected;
    // Stops at the shorter of the two arrays, so a flag without a path is never followed.
    for (std::size_t i = 0; i < selectedArray.size() && i < localFileItemArray.size(); ++i) {
        if (selectedArray[i]) {
            selected.push_back(localFileItemArray[i]);
        }
    }
    return selected;
}

// Also the way to bring the flags back to the list's length, which is needed whenever the list is
// replaced.
void LocalFileBaseViewController::resetSelectedArray(bool selected) {
    selectedArray.assign(localFileItemArray.size(), selected);
    updateButtonsUI();
}

void LocalFileBaseViewController::updateIsSelected(bool selected, int index) {
    // The index must fit both arrays. Otherwise nothing changes and the miss is logged.
    if (index >= 0 && static_cast<std::size_t>(index) < localFileItemArray.size() &&
        static_cast<std::size_t>(index) < selectedArray.size()) {
        selectedArray[static_cast<std::size_t>(index)] = selected;
        updateButtonsUI();
    } else {
        platform::logf("error-%s,%s", __FILE__, __func__);
    }
}

void LocalFileBaseViewController::updateButtonsUI() {
    const int count = getSelectCount();
    if (delBtn) {
        delBtn->setTitle(localFileBaseCountTitle(count, 6));
    }
    if (sentBtn) {
        sentBtn->setTitle(localFileBaseCountTitle(count, 5));
    }
}

void LocalFileBaseViewController::switchToEditMode() {
    enterChoosingMode(isEditMode, delBtn, sentBtn);
}

void LocalFileBaseViewController::switchToTransferMode() {
    enterChoosingMode(isTransMode, sentBtn, delBtn);
}

// The mode is passed by reference, so both modes share this code and each sets its own flag.
// Entering always starts with nothing chosen and the select button at tag 0, whatever was chosen
// before.
void LocalFileBaseViewController::enterChoosingMode(bool& mode, kit::Button* action,
                                                    kit::Button* otherAction) {
    // Without a view only the flag is set; viewDidLoad calls the switch again once the controls
    // exist.
    if (!bottomView) {
        mode = true;
        return;
    }
    otherAction->setHidden(true);
    action->setHidden(false);
    selectBtn->setHidden(false);
    applyModeFrame(true);
    mode = true;
    selectBtn->setEnabled(!localFileItemArray.empty());
    selectedArray.assign(localFileItemArray.size(), false);
    selectBtn->setBackgroundImage("local_all_select_normal");
    selectBtn->setBackgroundImage("local_all_select_hover", kit::ControlState::Highlighted);
    selectBtn->setTag(0);
    updateButtonsUI();
    reloadViewData();
}

void LocalFileBaseViewController::switchToNormalMode() {
    if (!isEditMode && !isTransMode) {
        return;
    }
    if (!bottomView) {
        isEditMode = isTransMode = false;
        return;
    }
    applyModeFrame(false);
    // The flags are cleared before the reload, so rows that consult them are drawn for normal
    // mode.
    isEditMode = false;
    isTransMode = false;
    // At tag 1 everything had been chosen by the button. Its own click then clears the flags and
    // also restores its pictures and tag; otherwise clearing the flags is enough.
    if (selectBtn->tag() == 1) {
        selectButtonClick();
    } else {
        resetSelectedArray(false);
    }
    reloadViewData();
}

void LocalFileBaseViewController::selectButtonClick() {
    // The old tag decides everything: 0 chooses all and becomes 1, 1 clears all and becomes 0, by
    // 1 - t.
    const int t = selectBtn ? selectBtn->tag() : 0;
    resetSelectedArray(t == 0);
    if (selectBtn) {
        if (t == 0) {
            selectBtn->setBackgroundImage("local_all_unselect_normal");
            selectBtn->setBackgroundImage("local_all_unselect_hover",
                                          kit::ControlState::Highlighted);
        } else {
            selectBtn->setBackgroundImage("local_all_select_normal");
            selectBtn->setBackgroundImage("local_all_select_hover", kit::ControlState::Highlighted);
        }
        selectBtn->setTag(1 - t);
    }
    reloadViewData();
    updateButtonsUI();
}

void LocalFileBaseViewController::showNothingSelected() {
    // The message has one button and no delegate, since no answer is awaited.
    auto alert = std::make_shared<KSAlertView>(QString(), QString::fromUtf8("您还没选择文件"),
                                               nullptr, QString::fromUtf8("知道了"), QString());
    alert->show();
    mAlerts.push_back(alert);
}

void LocalFileBaseViewController::deleteBtnClick() {
    const int count = getSelectCount();
    if (count == 0) {
        showNothingSelected();
        return;
    }
    auto alert = std::make_shared<KSAlertView>(
        QString::fromUtf8("删除提示"), QString::fromUtf8("确定要删除这%1项吗？").arg(count), this,
        QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    // The tag identifies the delete question in the callback, where nothing else is acted upon.
    alert->setTag(kDeleteAlertTag);
    alert->show();
    mAlerts.push_back(alert);
}

void LocalFileBaseViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    if (alert.tag() == kDeleteAlertTag && index == KSAlertView::kConfirmIndex) {
        didDeleteSelectedFiles();
    }
}

// Deletes in one pass. The index moves on only past a row that stays, because an erase brings the
// next row to the same index. With a, b, c and a, c chosen: a goes, b is skipped at 0, c goes at
// 1, and b remains.
void LocalFileBaseViewController::didDeleteSelectedFiles() {
    std::size_t i = 0;
    while (i < localFileItemArray.size() && i < selectedArray.size()) {
        if (!selectedArray[i]) {
            ++i;
            continue;
        }
        const std::string path = localFileItemArray[i];
        if (auto record = isMemberOfSpidePath(path); record && mRerave) {
            // The engine's file leaves the list whatever the engine answers.
            mRerave->removeLocalFile(record);
        } else {
            platform::logLine("======================tempInfo is nil");
            // A file that cannot be removed keeps its row and its mark, and the pass goes on with
            // the next.
            if (!BpFileManager::removeFile(path)) {
                ++i;
                continue;
            }
        }
        // Both arrays lose the same index, or every later flag would belong to the wrong path.
        localFileItemArray.erase(localFileItemArray.begin() + static_cast<std::ptrdiff_t>(i));
        selectedArray.erase(selectedArray.begin() + static_cast<std::ptrdiff_t>(i));
    }
    updateButtonsUI();
    if (localFileItemArray.empty() && selectBtn) {
        selectBtn->setEnabled(false);
    }
    reloadViewData();
}

void LocalFileBaseViewController::sentSelectedFile() {
    if (getSelectCount() == 0) {
        showNothingSelected();
        return;
    }
    auto* nav = navigation();
    auto* opener = ScreenOpener::current();
    if (nav && opener) {
        opener->openSendList(*nav, mRerave, getSelectedList());
    } else {
        platform::logLine("LocalFileBaseViewController: no stack to send from");
    }
    // The choice is cleared only after getSelectedList has copied the paths for the send list. It
    // is cleared as well when there was no stack to send from.
    resetSelectedArray(false);
    updateButtonsUI();
    reloadViewData();
}

void LocalFileBaseViewController::uploadSelectedFile() {
    // The records are built from the choice before it is cleared below. With nothing chosen, the
    // queue is not called.
    auto infos = uploadInfoListWithLocalPathList(getSelectedList());
    if (!infos.empty()) {
        if (auto queue = UploadManager::globalManager()) {
            queue->uploadFileWithInfo(infos);
        }
    }
    resetSelectedArray(false);
    reloadViewData();
}

std::vector<std::shared_ptr<UploadInfo>>
LocalFileBaseViewController::uploadInfoListWithLocalPathList(
    const std::vector<std::string>& paths) {
    // Made once before the loop, so all files of one call share a batch id: the peer id followed
    // by the local time to the second.
    const std::string batch =
        Util::getPeerId() +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
    BpFileManager files;
    std::vector<std::shared_ptr<UploadInfo>> infos;
    for (const auto& path : paths) {
        std::string folder;
        if (KSFileUtility::isImageFile(path)) {
            folder = files.getImageCloudPath();
        } else if (KSFileUtility::isVedioFile(path)) {
            folder = files.getVideoCloudPath();
        } else {
            // Audio is the fallback: whatever is neither an image nor a video goes to this folder.
            folder = files.getAudioCloudPath();
        }
        // Guarantees one slash between folder and name: "/a" and "x.mp3" give "/a/x.mp3", and so
        // does "/a/". An empty folder becomes the root.
        if (folder.empty() || folder.back() != '/') {
            folder += '/';
        }
        const std::string cloudPath = folder + localFileBaseLastComponent(path);
        platform::logf("%s(%d): clounFullPath:%s", __func__, __LINE__, cloudPath.c_str());
        auto info = std::make_shared<UploadInfo>();
        info->mLocalPath = path;
        info->mCloudPath = cloudPath;
        info->mBatchID = batch;
        info->isRecordFile = false;
        info->mFileSize = BpFileManager::getFileSize(path);
        info->mCid = ks_common::getCidWithFilePath(path);
        info->mUserID = BPSystem::getUserId();
        infos.push_back(std::move(info));
    }
    return infos;
}

// Finds the engine's record by exact path, or null if the file is not the engine's.
// didDeleteSelectedFiles uses this to choose between the engine and a plain file removal.
std::shared_ptr<TpFileInfo> LocalFileBaseViewController::isMemberOfSpidePath(
    const std::string& path) const {
    for (const auto& record : mItemFromRerave) {
        if (record && record->mLocalPath() == path) {
            return record;
        }
    }
    return nullptr;
}

void LocalFileBaseViewController::startLoading() {
    if (!loadingView) {
        return;
    }
    view()->addSubview(loadingView);
    view()->bringSubviewToFront(loadingView);
    loadingView->setHidden(false);
}

void LocalFileBaseViewController::stopLoading() {
    // Does nothing when the view is not on the page, so it may be called without a matching
    // startLoading.
    if (loadingView && loadingView->superview()) {
        loadingView->removeFromSuperview();
        loadingView->setHidden(true);
    }
}

// Reads no files itself: it brings the controls into line with the list already installed. The
// choice is emptied, so the select button returns to tag 0 to match, and the loading view is taken
// away.
void LocalFileBaseViewController::getFileList() {
    if (selectBtn) {
        selectBtn->setEnabled(!localFileItemArray.empty());
    }
    resetSelectedArray(false);
    if (selectBtn) {
        selectBtn->setBackgroundImage("local_all_select_normal");
        selectBtn->setBackgroundImage("local_all_select_hover", kit::ControlState::Highlighted);
        selectBtn->setTag(0);
    }
    updateButtonsUI();
    reloadViewData();
    stopLoading();
}

// Rejects an empty path, a path stat cannot reach, a directory and a file of zero bytes.
bool LocalFileBaseViewController::isNonEmptyFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
           info.st_size > 0;
}

// Replaces paths, records and flags in one step, so the two parallel arrays never differ in length
// between calls. Old flags are dropped, since their indices meant other files.
void LocalFileBaseViewController::installLoad(LoadResult result) {
    localFileItemArray = std::move(result.paths);
    mItemFromRerave = std::move(result.records);
    selectedArray.assign(localFileItemArray.size(), false);
}

// The read function runs on the reader queue, so it must not touch views or the controller's
// lists; it hands everything back in its LoadResult. Reads run one after another in the order they
// were posted.
void LocalFileBaseViewController::startReading(std::function<LoadResult()> read) {
    if (!mReader) {
        mReader = std::make_unique<platform::SerialQueue>("inbox-list");
    }
    std::weak_ptr<int> alive = mAliveToken;
    mReader->post([this, alive, read = std::move(read)] {
        auto result = std::make_shared<LoadResult>(read());
        // Installing waits for the main thread, where the rows are drawn from the same arrays. The
        // token is tested there before the first use of this.
        platform::RunLoop::main().post([this, alive, result] {
            if (alive.expired()) {
                return;
            }
            installLoad(std::move(*result));
            // The base's completion, then the next load may start.
            LocalFileBaseViewController::getFileList();
            threadRunning = false;
        });
    });
}
