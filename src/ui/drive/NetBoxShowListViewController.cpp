/*
 * Shows one cloud drive folder at a time in a refreshing table, and lets the user walk through
 * folders, open files, and choose entries to delete or send. Two stacks move together:
 * mCurFilePath holds the folders entered and gives the request path, while mAllFileSet keeps one
 * list per level with the root's at the bottom, so going back shows a kept list without asking
 * again. Listing requests leave through getFileList and come back through the Listener to
 * getUserFileListRet, which accepts only the task held in mRequestId. Delete requests use that
 * same id, so a listing still on its way is given up before a delete begins. A delete first checks
 * what each chosen path names now, then sends only the unchanged entries and lists the folder
 * again.
 */
#include "ui/drive/NetBoxShowListViewController.h"

#include <QPointer>

#include <algorithm>
#include <fstream>
#include <tuple>

#include "cloud/BpFile.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/file/BpCachedCopy.h"
#include "cloud/file/FileListener.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/IBpDownloadListenner.h"
#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "peer/processor/TpShakeFile.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "platform/TextUtil.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "ui/drive/LinkOpener.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/NavigationTransition.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ServiceReason.h"

using namespace kit;

namespace {

// Folder and file rows need ids of their own: cellForRow picks the id from the entry's kind and
// later casts a pooled cell to the file class on the strength of it.
constexpr const char* kNetBoxBackCellId = "PondrelFileListBackCell";
constexpr const char* kNetBoxFolderCellId = "PondrelFileListFolderCell";
constexpr const char* kNetBoxFileCellId = "PondrelFileListFileCell";
constexpr const char* kNetBoxMoreCellId = "PondrelFileListMoreCell";
// A link file is a few lines; more than this is not read.
constexpr std::streamsize kNetBoxLinkFileMaxBytes = 64 * 1024;
// Row colour between a tap and its action: didSelectRow sets it, and the delayed call turns the
// row white again.
const QColor kNetBoxRowHighlight(220, 70, 95);

QString netBoxUtf8(const char* text) {
    return QString::fromUtf8(text);
}

// Lets extensions be compared whatever their case, so that "URL" and "url" both count as link
// files.
std::string netBoxLower(std::string text) {
    return platform::toLower(text);
}

// The name without its extension (the text before the last ".").
std::string netBoxBaseName(const std::string& name) {
    // Only the last dot counts: "a.b.url" gives "a.b", and a name without a dot comes back whole.
    // mergeSaveFolderList pairs a link with its picture by this value.
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string netBoxExtension(const std::string& name) {
    // Returns the text after the last dot with its case kept: "photo.JPG" gives "JPG". "name" and
    // "name." both give an empty string.
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Names the service may send that no row shows: those that cannot make a
// path of their own (none, empty, ".", "..", or with a "/"). A name with
// control characters is another device's file all the same: its row shows
// them as marks, and it is opened and deleted under its real name.
bool netBoxIsShowableName(const std::optional<std::string>& name) {
    // The optional is tested first because the tests after it read its value. Callers rely on this
    // too: getUserFileListRet dereferences mFileName once an entry has passed.
    if (!name || name->empty() || *name == "." || *name == "..") {
        return false;
    }
    return name->find('/') == std::string::npos;
}

}  // namespace

// Hears the page's cloud commands and link downloads while the page lives.
class NetBoxShowListViewController::Listener : public FileListener, public IBpDownloadListenner {
public:
    // Holds a plain pointer back to the page. The services are handed this object by shared
    // pointer, so it can outlast the page; the page's destructor sets mPage to null and the calls
    // below then do nothing.
    explicit Listener(NetBoxShowListViewController* page) : mPage(page) {}
    void getUserFileListRet(const std::shared_ptr<BpFileList>& list, int retCode, const std::any&,
                            std::uint32_t taskId) override {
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
    // Passed on without comparing the task with mRequestId, since link downloads run beside the
    // page's one listing or delete request.
    void onDownloadCompleted(std::uint32_t taskId, std::int32_t errCode) override {
        if (mPage != nullptr) {
            mPage->onDownloadCompleted(taskId, errCode);
        }
    }
    NetBoxShowListViewController* mPage;
};

// Both factories are empty until some other code sets them. uploadTap and uploadListTap test for
// that and only write a log line when there is nothing to call.
std::function<std::shared_ptr<ViewController>(const std::string&)>
    NetBoxShowListViewController::uploadPageFactory;
std::function<std::shared_ptr<ViewController>()> NetBoxShowListViewController::uploadListFactory;

// The listener gets "this" while the page is still being built, which works because its
// constructor only stores the pointer.
NetBoxShowListViewController::NetBoxShowListViewController(KSViewController* root)
    : MenuPageController(root, QString::fromUtf8(kTitle)),
      mListener(std::make_shared<Listener>(this)) {}

// Everything that could still call into this object is cut off here: the listener, the entry
// check, delayed row taps, the request and the notification observer. The listener's pointer goes
// first, so an answer that arrives during the later steps finds no page.
NetBoxShowListViewController::~NetBoxShowListViewController() {
    mListener->mPage = nullptr;
    cancelEntryCheck();
    cancelDelayed(this);
    if (mRequestId != 0) {
        BpFeedBox::instance().cancel(mRequestId);
    }
    // The observer's callback captures this page, so it must not outlive it. An id of 0 means
    // there is none, as after viewDidUnload.
    if (mResignObserver != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(mResignObserver);
    }
    if (mDevListController) {
        mDevListController->OutsideviewWillDisappear();
    }
}

// The height that the page's frames are worked out from. With 548 the content layer is 548 - 88 =
// 460 high, with 460 it is 372.
double NetBoxShowListViewController::H() const {
    return isTallScreen() ? 548 : 460;
}

void NetBoxShowListViewController::loadView() {
    TwoLayerViewController::loadView();
}

// The picture is decoration only, so touches are switched off for it and stay with the title layer
// and its controls.
void NetBoxShowListViewController::addTitleBackground() {
    titleLayerViewBkg = new ImageView(titleLayerView->bounds(), "bg_title.png");
    titleLayerViewBkg->setUserInteractionEnabled(false);
    titleLayerView->addSubview(titleLayerViewBkg);
}

void NetBoxShowListViewController::addContentViewBackground() {
    contentLayerView->setBackgroundColor(Qt::transparent);
}

// The layout has to exist before the first listing, because updateFileList reloads the table and
// shows the activity sign. The observer's id is kept so that viewDidUnload or the destructor can
// remove it.
void NetBoxShowListViewController::viewDidLoad() {
    MenuPageController::viewDidLoad();
    buildLayout();
    mResignObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kApplicationWillResignActiveNotification, nullptr,
        [this](const auto&) { onApplicationWillResignActive(); }, this);
    // updateFileList clears both stacks as well, but only when nothing is loading; clearing them
    // here means that no earlier path is left even if it returns at once.
    mCurFilePath.clear();
    mAllFileSet.clear();
    updateFileList();
}

// Builds the title controls, the table and the bottom bar. Each view is handed to its parent by
// addSubview, and the members are plain pointers for later use, which is why viewDidUnload only
// sets them to null.
void NetBoxShowListViewController::buildLayout() {
    double h = H();
    // Twice the screen wide: the right half is kept for a device panel.
    view()->setAutoresizesSubviews(false);
    view()->setFrame(QRectF(0, 0, 640, h));
    // The content layer starts under the 44 high title and ends 44 above the page's bottom: with h
    // = 548 it spans 44 to 504, and the bottom bar starts at 506.
    contentLayerView->setFrame(QRectF(0, 44, 320, h - 88));
    double titleHeight = titleLayerViewSize.height();

    mTitleMark = new ImageView(QRectF(178, 17, 9, 9), "transferPhotosel.png");
    mTitleMark->setUserInteractionEnabled(false);
    titleLayerView->addSubview(mTitleMark);
    // This button spans x 216 to 272 and the transfer button 264 to 320, so they share 8 units.
    // The transfer button is added later and lies on top there.
    mEditWorkBtn = new Button(QRectF(216, (titleHeight - 42) / 2, 56, 42));
    mEditWorkBtn->setBackgroundImage("delete_button_normal.png", ControlState::Normal);
    mEditWorkBtn->setBackgroundImage("delete_button_hover.png", ControlState::Highlighted);
    // Both title buttons call the same method and pass themselves. The sender decides between the
    // delete mode and the send mode.
    mEditWorkBtn->addTarget([this](Button& b) { changeTableViewState(&b); });
    titleLayerView->addSubview(mEditWorkBtn);
    mTransferBtn = new Button(QRectF(264, (titleHeight - 42) / 2, 56, 42));
    mTransferBtn->setBackgroundImage("transfer_normal.png", ControlState::Normal);
    mTransferBtn->setBackgroundImage("transfer_hover.png", ControlState::Highlighted);
    mTransferBtn->addTarget([this](Button& b) { changeTableViewState(&b); });
    titleLayerView->addSubview(mTransferBtn);
    // A clear area over the title and its mark.
    mTitleTapArea = new View(QRectF(120, 0, 80, 44));
    mTitleTapArea->setBackgroundColor(Qt::transparent);
    mTitleTapArea->addGestureRecognizer(
        std::make_shared<TapGestureRecognizer>([this](auto&) { titleTap(); }));
    titleLayerView->addSubview(mTitleTapArea);

    // The helper returns the table and its pull-to-refresh view together. The table is 3 lower
    // than the content layer that holds it: h - 91 against h - 88.
    std::tie(mTableView, mRefreshView) =
        addRefreshingTable(contentLayerView, QRectF(0, 0, 320, h - 91), this);
    mTableView->setShowsHorizontalScrollIndicator(false);
    mTableView->setShowsVerticalScrollIndicator(true);

    mBottomBar = new View(QRectF(0, h - 42, 320, 42));
    mBottomBar->setBackgroundColor(Qt::transparent);
    view()->addSubview(mBottomBar);
    // One row for each bottom button: where it sits, its two pictures, the member that will point
    // to it and the method it calls. A further button needs only another row and its member.
    struct BarButton {
        QRectF frame;
        const char* normal;
        const char* highlighted;
        Button** button;
        void (NetBoxShowListViewController::*action)();
    };
    const BarButton buttons[] = {
        {QRectF(5.5, 0, 101, 41), "btn_upload.png", "btn_upload_h.png", &mUploadBtn,
         &NetBoxShowListViewController::uploadTap},
        {QRectF(106.5, -0.5, 107, 41), "btn_mkdir.png", "btn_mkdir_h.png", &mMakeDirBtn,
         &NetBoxShowListViewController::makeDirTap},
        {QRectF(213.5, 0, 101, 41), "btn_uploadlist.png", "btn_uploadlist_h.png", &mUploadListBtn,
         &NetBoxShowListViewController::uploadListTap},
    };
    for (const auto& b : buttons) {
        auto* button = new Button(b.frame);
        button->setBackgroundImage(b.normal, ControlState::Normal);
        button->setBackgroundImage(b.highlighted, ControlState::Highlighted);
        // Copied out so that the callback holds the method pointer itself. The buttons array is
        // local and is gone by the time a button is tapped.
        auto action = b.action;
        button->addTarget([this, action](Button&) { (this->*action)(); });
        mBottomBar->addSubview(button);
        *b.button = button;
    }
}

// Returns the page to its state before viewDidLoad. Pending work is stopped first, since its
// callbacks use views that are about to go; then the view pointers are dropped, and the path,
// lists and selection are emptied so that a new view begins at the root.
void NetBoxShowListViewController::viewDidUnload() {
    if (mRequestId != 0) {
        BpFeedBox::instance().cancel(mRequestId);
        mRequestId = 0;
    }
    cancelDelayed(this);
    cancelEntryCheck();
    if (mResignObserver != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(mResignObserver);
        mResignObserver = 0;
    }
    // A rebuilt view has its buttons in their ordinary look, so the mode must be off as well;
    // changeTableViewState only flips this flag.
    isEditting = false;
    mTableView = nullptr;
    mRefreshView = nullptr;
    mMoreInfoCell = nullptr;
    mErrMessageLabel = nullptr;
    mErrReasonLabel = nullptr;
    mTitleMark = nullptr;
    mBottomBar = nullptr;
    mUploadBtn = mMakeDirBtn = mUploadListBtn = nullptr;
    mTitleTapArea = nullptr;
    mEditWorkBtn = mTransferBtn = nullptr;
    mEditBtnView = nullptr;
    mEditSendBtn = mEditDeleteBtn = mEditSelectBtn = nullptr;
    mTitleView = nullptr;
    mDownloadView = nullptr;
    mDownloadFile.reset();
    // The panel's view went with the page's: a new view gets a new panel.
    if (mDevListController) {
        mDevListController->OutsideviewWillDisappear();
        mDevListController.reset();
    }
    mCurFilePath.clear();
    mAllFileSet.clear();
    mCurFileList.reset();
    mEdittingAllSelectedList.reset();
    mEdittingFileSelectedList.reset();
    mCarriedSelection.clear();
    mTempArrayForSaveFolder.reset();
    MenuPageController::viewDidUnload();
}

// The listing.

std::string NetBoxShowListViewController::cloudPathOf(const BpFile& file) {
    // Joins folder and name with exactly one slash between them: "/a" and "b.txt" give "/a/b.txt",
    // and so does "/a/". A missing or empty folder counts as the root and gives "/b.txt". The
    // result is the key for cached copies, downloads, deletes and the carried selection, so they
    // must all build it here.
    std::string folder = file.mPath.value_or("/");
    std::string name = file.mFileName.value_or("");
    if (folder.empty() || folder.back() != '/') {
        folder += "/";
    }
    return folder + name;
}

// The last folder entered is enough, since its own mPath already names the folders above it. An
// empty stack means the root.
std::string NetBoxShowListViewController::getFilePath() const {
    if (mCurFilePath.empty()) {
        return "/";
    }
    return cloudPathOf(*mCurFilePath.back());
}

// True only directly inside the favourites folder at the root. One level deeper the stack holds
// two folders, and entries are treated as ordinary files again.
bool NetBoxShowListViewController::isInFavourites() const {
    return mCurFilePath.size() == 1 &&
           mCurFilePath.front()->mFileName.value_or("") == kFavouritesFolder;
}

// The last row is shown while pages remain and also after the final page, where it says that there
// are no more. A list with no entries and no further pages gets no such row.
bool NetBoxShowListViewController::isMoreCellNeedShow() const {
    return mCurFileList && (!mCurFileList->mFileList.empty() || mCurFileList->isRemain);
}

// Three signs can show work in progress: the page's activity sign, the pull-to-refresh view and
// the waiting load-more row. Methods that start a listing or change the level test this first, so
// a second request does not replace the id of the first.
bool NetBoxShowListViewController::isNothingLoading() const {
    if (isLoading) {
        return false;
    }
    if (mRefreshView != nullptr && mRefreshView->isLoading) {
        return false;
    }
    return mMoreInfoCell == nullptr || !mMoreInfoCell->isWaiting();
}

// Ends whichever of the three signs is on. The code that ends a request need not know whether a
// first load, a refresh or a further page had started it.
void NetBoxShowListViewController::stopAllActivity() {
    if (isLoading) {
        hideActivity();
    }
    if (mRefreshView != nullptr && mRefreshView->isLoading) {
        mRefreshView->stopLoading();
    }
    if (mMoreInfoCell != nullptr && mMoreInfoCell->isWaiting()) {
        mMoreInfoCell->endWait();
    }
}

// The label is made at the first message and kept for later ones. It also clears the old reason,
// so a caller with a reason must call showErrReason after this method, not before.
void NetBoxShowListViewController::showErrMessage(const QString& text) {
    if (mTableView == nullptr) {
        return;
    }
    if (mErrMessageLabel == nullptr) {
        mErrMessageLabel = new Label(QRectF(0, 0, 320, 25));
        mErrMessageLabel->setFont(Fonts::system(13));
        mErrMessageLabel->setTextAlignment(TextAlignment::Center);
        mErrMessageLabel->setAlpha(0.5);
        mErrMessageLabel->setBackgroundColor(Qt::transparent);
        // Centred by the table's size: a table of 320 by 457 puts the middle of the label at (160,
        // 228.5).
        mErrMessageLabel->setCenter(
            QPointF(mTableView->frame().width() / 2, mTableView->frame().height() / 2));
        mTableView->addSubview(mErrMessageLabel);
    }
    mErrMessageLabel->setHidden(false);
    mErrMessageLabel->setText(text);
    showErrReason(QString());
}

// The reason hangs under the message label and takes its place from that label's frame, so nothing
// is shown until showErrMessage has made it. An empty reason hides the line.
void NetBoxShowListViewController::showErrReason(const QString& reason) {
    if (mErrMessageLabel == nullptr) {
        return;
    }
    if (reason.isEmpty()) {
        if (mErrReasonLabel != nullptr) {
            mErrReasonLabel->setHidden(true);
            mErrReasonLabel->setText(QString());
        }
        return;
    }
    if (mErrReasonLabel == nullptr) {
        QRectF words = mErrMessageLabel->frame();
        mErrReasonLabel = new Label(QRectF(words.left(), words.bottom(), words.width(), 20));
        mErrReasonLabel->setFont(Fonts::system(12));
        mErrReasonLabel->setTextAlignment(TextAlignment::Center);
        mErrReasonLabel->setAlpha(0.5);
        mErrReasonLabel->setBackgroundColor(Qt::transparent);
        mTableView->addSubview(mErrReasonLabel);
    }
    mErrReasonLabel->setHidden(false);
    mErrReasonLabel->setText(reason);
}

void NetBoxShowListViewController::hideErrMessage() {
    if (mErrMessageLabel != nullptr) {
        mErrMessageLabel->setHidden(true);
        mErrMessageLabel->setText(QString());
    }
    showErrReason(QString());
}

void NetBoxShowListViewController::showFileList() {
    if (mTableView != nullptr) {
        mTableView->reloadData();
    }
}

// The tag tells KSAlertViewClickedButtonAtIndex which question was answered. Alerts that only
// inform pass a null delegate, so their button leads to nothing in this page.
void NetBoxShowListViewController::showAlert(const QString& title, const QString& message,
                                             KSAlertViewDelegate* delegate, const QString& cancel,
                                             const QString& confirm, int tag) {
    auto alert = std::make_shared<KSAlertView>(title, message, delegate, cancel, confirm);
    alert->setTag(tag);
    alert->show();
}

// Asks for the page after the last one counted. A new or refreshed list has mCurPageNumber 0 and
// so asks for page 1; a list that has taken 3 pages asks for page 4. Callers switch on their
// loading sign beforehand, because the offline branch has to switch it off again.
void NetBoxShowListViewController::getFileList() {
    if (!mCurFileList) {
        return;
    }
    // Status 0 is handled as no network. The test comes before the page number is raised, so
    // nothing has to be taken back here.
    if (AppNetwork::getCurNetStatus() == 0) {
        showAlert(QString(), netBoxUtf8(kNoNetworkText), nullptr, netBoxUtf8("确定"), QString(),
                  kNoNetworkAlertTag);
        stopAllActivity();
        return;
    }
    hideErrMessage();
    std::string path = getFilePath();
    // Counted when asked, not when answered. getUserFileListRet on failure and
    // cancelPendingRequest lower it again, so that the same page is asked next time.
    mCurFileList->mCurPageNumber += 1;
    mRequestId = BpFeedBox::instance().getUserFileList(BPSystem::getUserId(), path,
                                                       mCurFileList->mCurPageNumber, {}, mListener);
}

void NetBoxShowListViewController::getUserFileListRet(const std::shared_ptr<BpFileList>& result,
                                                      int retCode, std::uint32_t taskId) {
    // An answer already on its way when its request was cancelled (going
    // back, leaving the page) belongs to another level than the one on
    // screen now.
    if (taskId != mRequestId) {
        // Nothing is changed for such an answer, not even the loading signs, which may belong to a
        // newer request.
        platform::logf("%s: left out the answer of task %u, no longer asked", __func__, taskId);
        return;
    }
    mRequestId = 0;
    auto level = mCurFileList;
    if (!level) {
        return;
    }
    // Assumed finished until a good answer says otherwise. If it stayed true after a failure, the
    // reload below would show a load-more row that asks again by itself, and a lasting error would
    // repeat without end.
    level->isRemain = false;
    // A 404 goes down the success road: with no entries to add, a folder without any shows the
    // empty text instead of an error.
    if (retCode != 0 && retCode != 404) {
        // An answer that could not be parsed has a text of its own; other failures also get a
        // reason worked out from the code.
        if (retCode == BpXmlLoader::kUnreadableCode) {
            showErrMessage(netBoxUtf8(kUnreadableListingText));
        } else {
            showErrMessage(netBoxUtf8(kLoadFailedText));
            showErrReason(serviceFailureReason(retCode));
        }
        // Takes back the count made in getFileList. If page 3 failed, the number returns to 2 and
        // the next request asks for page 3 again.
        level->mCurPageNumber -= 1;
    } else {
        if (result) {
            bool favourites = isInFavourites();
            bool root = mCurFilePath.empty();
            for (const auto& entry : result->mFileList) {
                if (!entry || !netBoxIsShowableName(entry->mFileName)) {
                    platform::logf("%s: left out an entry without a usable name", __func__);
                    continue;
                }
                const std::string& name = *entry->mFileName;
                // Hidden at the root only. A folder of the same name further down is an ordinary
                // entry.
                if (root && name == kTransportFolder) {
                    continue;
                }
                // A page may repeat entries another page brought already.
                std::string key = std::to_string(entry->mType) + name;
                // insert reports false when the key is already there. The kind is part of the key,
                // so a file "a" (key "1a") and a folder "a" (key "2a") are both listed.
                if (!level->mSeen.insert(key).second) {
                    platform::logf("%s: left out a repeated entry", __func__);
                    continue;
                }
                // In the favourites only link files become rows. The others are held back, because
                // mergeSaveFolderList looks among them for the links' thumbnails.
                if (favourites && netBoxLower(netBoxExtension(name)) != "url") {
                    if (!mTempArrayForSaveFolder) {
                        mTempArrayForSaveFolder =
                            std::make_unique<std::vector<std::shared_ptr<BpFile>>>();
                        mTempArrayForSaveFolder->reserve(4);
                    }
                    mTempArrayForSaveFolder->push_back(entry);
                    continue;
                }
                level->mFileList.push_back(entry);
                // After a refresh in a selection mode, an entry that was chosen before is chosen
                // again as soon as its page arrives. This adds the new object to the selection
                // lists and updates the counts on the buttons.
                if (isEditting && mCarriedSelection.count(selectionKey(*entry)) != 0) {
                    TableViewCellChangeSelectState(true, entry);
                }
            }
            // Run after the whole page is taken in, since a picture may come before or after the
            // link it belongs to.
            if (favourites) {
                mergeSaveFolderList();
            }
            // More pages remain until the number in the answer equals the page just taken:
            // mPageNum 3 gives true after page 1 and false after page 3.
            level->isRemain = result->mPageNum != level->mCurPageNumber;
        }
        if (level->mFileList.empty()) {
            showErrMessage(netBoxUtf8(kEmptyText));
            // With nothing to list, the load-more row must go too; otherwise it would stand under
            // the empty text.
            level->isRemain = false;
        }
    }
    showFileList();
    // The signs must be off before the getMoreFile call that a table reload may have put off for
    // later, because getMoreFile does nothing while something is loading.
    stopAllActivity();
}

// Gives each link in the favourites the picture that shares its base name, so "a.url" takes it
// from "a.jpg". Then it starts a download for every link that has an address but no cached copy.
void NetBoxShowListViewController::mergeSaveFolderList() {
    if (!mCurFileList) {
        return;
    }
    if (mTempArrayForSaveFolder && !mTempArrayForSaveFolder->empty()) {
        // Matches are only marked while the loops run, because one held file may serve several
        // links with the same base name. If several held files match one link, the last one wins.
        std::vector<bool> used(mTempArrayForSaveFolder->size(), false);
        for (auto& link : mCurFileList->mFileList) {
            if (!link->mFileName) {
                continue;
            }
            std::string linkBase = netBoxBaseName(*link->mFileName);
            for (std::size_t i = 0; i < mTempArrayForSaveFolder->size(); ++i) {
                const auto& held = (*mTempArrayForSaveFolder)[i];
                if (!held->mFileName || netBoxBaseName(*held->mFileName) != linkBase) {
                    continue;
                }
                // The held file's own thumbnail is preferred. Without one, the address of the file
                // itself serves as the picture.
                link->mThumbUrl = held->mThumbUrl && !held->mThumbUrl->empty() ? held->mThumbUrl
                                                                               : held->mDownloadUrl;
                used[i] = true;
            }
        }
        // Files that matched no link stay held, in their order, for links that a later page may
        // bring.
        std::vector<std::shared_ptr<BpFile>> kept;
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (!used[i]) {
                kept.push_back((*mTempArrayForSaveFolder)[i]);
            }
        }
        *mTempArrayForSaveFolder = std::move(kept);
    }
    auto files = BpFileManager::manager();
    auto user = BPSystem::getUserId();
    for (const auto& link : mCurFileList->mFileList) {
        if (!link->mDownloadUrl || link->mDownloadUrl->empty()) {
            continue;
        }
        // The whole list is walked again after each page; links whose copy is already stored are
        // skipped here.
        if (!files->isUserFilePathExist(user, cloudPathOf(*link))) {
            // Noted for the fetch, which records the link's gcid and revision.
            BpCachedCopy::dropOther(*link, user, cloudPathOf(*link));
            startLinkDownload(*link);
        }
    }
}

// The download is filed under the link's cloud path for the current user, the same key that
// openFile looks up when the row is tapped. A missing address is passed on as an empty string.
void NetBoxShowListViewController::startLinkDownload(const BpFile& file) {
    BpTaskManager::startDownloadTaskByUrl(file.mDownloadUrl.value_or(""), cloudPathOf(file),
                                          BPSystem::getUserId(), mListener);
}

// Needs no further step: openFile looks for the stored copy anew at each tap.
void NetBoxShowListViewController::onDownloadCompleted(std::uint32_t taskId, int errCode) {
    platform::logf("%s: task %u err=%d", __func__, taskId, errCode);
}

// Starts over at the root with one empty list. The activity sign is switched on before
// getFileList, because that call may switch it off again at once when there is no network.
void NetBoxShowListViewController::updateFileList() {
    if (!isNothingLoading()) {
        return;
    }
    mCarriedSelection.clear();
    mCurFilePath.clear();
    mAllFileSet.clear();
    mCurFileList = std::make_shared<FileListItem>();
    mAllFileSet.push_back(mCurFileList);
    showFileList();
    showActivity();
    getFileList();
}

void NetBoxShowListViewController::refreshCurList() {
    if (!isNothingLoading() || !mCurFileList) {
        return;
    }
    if (isEditting && mEdittingAllSelectedList && mEdittingFileSelectedList) {
        // The listing's entries are made anew: what is chosen is carried by
        // kind and path, and nothing is chosen (or counted) until it is
        // listed again. Entries of pages not listed yet stay carried.
        for (const auto& file : mCurFileList->mFileList) {
            // Example: A and B are listed, C is carried from a page not loaded yet, and only A is
            // still chosen. Erasing the listed keys and then adding the chosen ones leaves A and
            // C.
            mCarriedSelection.erase(selectionKey(*file));
        }
        for (const auto& file : *mEdittingAllSelectedList) {
            mCarriedSelection.insert(selectionKey(*file));
        }
        // The lists compare entries by pointer, and the refresh brings new objects for the same
        // files. Old pointers would match no row and yet be counted and deleted.
        mEdittingAllSelectedList->clear();
        mEdittingFileSelectedList->clear();
        updateEdittingView();
    }
    mCurFileList->mFileList.clear();
    // Must be emptied along with the entries, or every entry of the fresh listing would be left
    // out as a repeat.
    mCurFileList->mSeen.clear();
    // getFileList raises this to 1, so the refresh begins with the first page.
    mCurFileList->mCurPageNumber = 0;
    showFileList();
    if (mRefreshView != nullptr) {
        mRefreshView->startLoading();
    }
    getFileList();
}

// Opens a new, empty level. The caller has already pushed the folder onto mCurFilePath, and
// getFileList takes its request path from there.
void NetBoxShowListViewController::gotoSubFolder() {
    if (!isNothingLoading()) {
        return;
    }
    mCarriedSelection.clear();
    mCurFileList = std::make_shared<FileListItem>();
    mAllFileSet.push_back(mCurFileList);
    showFileList();
    showActivity();
    getFileList();
}

// Called from the load-more row, possibly several times for one page. The first call sets the row
// waiting, which makes isNothingLoading false and turns the later ones away.
void NetBoxShowListViewController::getMoreFile() {
    if (!isNothingLoading() || !mCurFileList || !mCurFileList->isRemain) {
        return;
    }
    if (mMoreInfoCell != nullptr) {
        mMoreInfoCell->beginWait();
    }
    getFileList();
}

// Drops the current level and shows the one below it just as it was left, with its entries and
// page number, so no request is needed. It is refused while something is loading.
void NetBoxShowListViewController::gotoPrevView() {
    if (!isNothingLoading()) {
        return;
    }
    if (mRequestId != 0) {
        BpFeedBox::instance().cancel(mRequestId);
        mRequestId = 0;
    }
    stopAllActivity();
    hideErrMessage();
    if (!mCurFilePath.empty()) {
        mCurFilePath.pop_back();
    }
    if (!mAllFileSet.empty()) {
        mAllFileSet.pop_back();
    }
    // There is always one list left to show: at the root, where the only one has just been popped,
    // an empty one takes its place.
    if (mAllFileSet.empty()) {
        mAllFileSet.push_back(std::make_shared<FileListItem>());
    }
    mCurFileList = mAllFileSet.back();
    mCarriedSelection.clear();
    // What was chosen belongs to the folder being left. Kept, it would be counted and deleted
    // without being visible.
    if (isEditting) {
        if (mEdittingAllSelectedList) {
            mEdittingAllSelectedList->clear();
        }
        if (mEdittingFileSelectedList) {
            mEdittingFileSelectedList->clear();
        }
        updateEdittingView();
    }
    showFileList();
}

void NetBoxShowListViewController::onApplicationWillResignActive() {
    cancelPendingRequest();
}

// Gives up the request in flight and undoes its effects on the page: the loading signs end and the
// page number goes down by one. If page 3 was on its way, the next getFileList asks for page 3
// again.
void NetBoxShowListViewController::cancelPendingRequest() {
    if (mRequestId == 0) {
        return;
    }
    BpFeedBox::instance().cancel(mRequestId);
    mRequestId = 0;
    stopAllActivity();
    if (mCurFileList) {
        mCurFileList->mCurPageNumber -= 1;
    }
}

// The table.

int NetBoxShowListViewController::numberOfRows(TableView&, int) {
    if (!mCurFileList) {
        return 0;
    }
    // Back row, entries, load-more row, in that order. A subfolder with 3 entries has 1 + 3 + 1 =
    // 5 rows, an empty root with no pages left has none. heightForRow and cellForRow must count
    // the same way.
    return static_cast<int>(mCurFileList->mFileList.size()) + (mCurFilePath.empty() ? 0 : 1) +
           (isMoreCellNeedShow() ? 1 : 0);
}

double NetBoxShowListViewController::heightForRow(TableView&, const IndexPath& path) {
    int row = path.row;
    // Below the root, row 0 is the back row. The others move down by one, so that row becomes an
    // index into the entries; an index past the last entry is the load-more row.
    if (!mCurFilePath.empty()) {
        if (row == 0) {
            return NetBoxFileListTableViewBackCell::kRowHeight;
        }
        --row;
    }
    if (mCurFileList && row < static_cast<int>(mCurFileList->mFileList.size())) {
        return NetBoxFileListTableViewCell::kRowHeight;
    }
    return 50;
}

TableViewCell* NetBoxShowListViewController::cellForRow(TableView& table, const IndexPath& path) {
    int row = path.row;
    // Read without a test for a missing list, because numberOfRows reports no rows in that case.
    const auto& entries = mCurFileList->mFileList;
    if (!mCurFilePath.empty()) {
        if (row == 0) {
            // The cast gives null both for an empty pool and for a cell of another class, and a
            // new cell is made in either case.
            auto* back = dynamic_cast<NetBoxFileListTableViewBackCell*>(
                table.dequeueReusableCell(kNetBoxBackCellId));
            if (back == nullptr) {
                back = new NetBoxFileListTableViewBackCell(kNetBoxBackCellId);
                back->makeUI();
            }
            // A reused cell may still carry the tap colour.
            back->mBackgroundView->setBackgroundColor(Qt::white);
            back->mSeparateLine->setHidden(entries.empty());
            return back;
        }
        --row;
    }
    if (row < static_cast<int>(entries.size())) {
        const auto& file = entries[static_cast<std::size_t>(row)];
        // Kind 2 is a folder, here and in cellCilck; the selection code takes kind 1 as a file.
        bool folder = file->mType == 2;
        const char* id = folder ? kNetBoxFolderCellId : kNetBoxFileCellId;
        auto* cell = dynamic_cast<NetBoxFileListTableViewCell*>(table.dequeueReusableCell(id));
        if (cell == nullptr) {
            if (folder) {
                cell = new NetBoxFileListTableViewFolderCell(id);
            } else {
                cell = new NetBoxFileListTableViewFileCell(id);
            }
            cell->setDelegate(this);
            cell->makeUI();
        }
        cell->mSelectView->setBackgroundColor(Qt::white);
        // Set on every use and read from the selection lists, so a reused cell does not show the
        // mark of the entry it stood for before.
        cell->setState(isEditting, isFileSelected(file));
        cell->setMFile(file);
        // Only the text on the row is altered by shownName. The entry keeps its real name, which
        // is the one used for paths.
        cell->mNameLabel->setText(kit::shownName(file->mFileName.value_or("")));
        if (folder) {
            // The special icon is for the album folder at the root; a folder of that name
            // elsewhere looks like any other.
            bool album = mCurFilePath.empty() && file->mFileName.value_or("") == kAlbumFolder;
            cell->mImageView->setImageName(album ? "icon_folder_c.png" : "icon_folder.png");
        } else {
            // The cast needs no test: a cell found or made under the file id is a file cell.
            auto* fileCell = static_cast<NetBoxFileListTableViewFileCell*>(cell);
            fileCell->mFilesizeLabel->setText(QString::fromStdString(
                ks_common::formatFileSizeToString(file->mFileSize).value_or("")));
            fileCell->downloadThumbImage();
        }
        bool last = row == static_cast<int>(entries.size()) - 1;
        // Only the last entry casts a shadow, so the view is made the first time a cell takes that
        // place. Once made it stays with the cell and is hidden when the cell is reused further
        // up.
        if (last && cell->mShadowView == nullptr) {
            cell->mShadowView = new ImageView(QRectF(8, 66, 304, 9.5), "local_content_shadow.png");
            cell->mShadowView->setBackgroundColor(Qt::transparent);
            cell->mShadowView->setUserInteractionEnabled(false);
            cell->contentView()->addSubview(cell->mShadowView);
        }
        if (cell->mShadowView != nullptr) {
            cell->mShadowView->setHidden(!last);
        }
        cell->mSeparateLine->setHidden(last);
        return cell;
    }
    // The one load-more row: take every pooled copy of it back first, so
    // that the table never keeps it twice.
    while (table.dequeueReusableCell(kNetBoxMoreCellId) != nullptr) {
    }
    if (mMoreInfoCell == nullptr) {
        mMoreInfoCell = new NetBoxFileListTableViewMoreInfoCell(kNetBoxMoreCellId);
    }
    if (mCurFileList->isRemain) {
        mMoreInfoCell->makeNormalUI();
        // Row 0 is this row only at the root with an empty list. That happens during a refresh,
        // which empties the entries but leaves isRemain set while page 1 is already being asked.
        if (path.row != 0) {
            // Asked once the table is laid out, as a row coming into view
            // would be.
            performAfter(
                std::chrono::milliseconds(0), [this] { getMoreFile(); }, this);
        }
    } else if (!entries.empty()) {
        mMoreInfoCell->makeNomoreUI();
    }
    return mMoreInfoCell;
}

// In a selection mode a touch only changes marks. Otherwise the row is coloured and its action
// runs after kRowTapDelay, so that the colour can be seen. A touch on the load-more row matches
// neither cast and starts nothing.
void NetBoxShowListViewController::didSelectRow(TableView& table, const IndexPath& path) {
    auto* cell = table.cellForRow(path);
    if (isEditting) {
        // In a selection mode a touch on an entry toggles its mark.
        if (auto* entry = dynamic_cast<NetBoxFileListTableViewCell*>(cell)) {
            entry->stateChange();
        }
        return;
    }
    if (!isNothingLoading()) {
        return;
    }
    hideErrMessage();
    if (auto* back = dynamic_cast<NetBoxFileListTableViewBackCell*>(cell)) {
        back->mBackgroundView->setBackgroundColor(kNetBoxRowHighlight);
        // The cell may be destroyed before the delay is over. QPointer then turns null, and the
        // colour is simply not reset.
        QPointer<View> background = back->mBackgroundView;
        performAfter(
            kRowTapDelay,
            [this, background] {
                if (background) {
                    background->setBackgroundColor(Qt::white);
                }
                backCellCilck();
            },
            this);
        return;
    }
    if (auto* entry = dynamic_cast<NetBoxFileListTableViewCell*>(cell)) {
        entry->mSelectView->setBackgroundColor(kNetBoxRowHighlight);
        QPointer<View> background = entry->mSelectView;
        // The entry is captured, not its row number, since the list may have changed when the
        // delayed call runs.
        auto file = entry->file();
        performAfter(
            kRowTapDelay,
            [this, background, file] {
                if (background) {
                    background->setBackgroundColor(Qt::white);
                }
                cellCilck(file);
            },
            this);
    }
}

void NetBoxShowListViewController::backCellCilck() {
    gotoPrevView();
}

void NetBoxShowListViewController::cellCilck(const std::shared_ptr<BpFile>& file) {
    if (!file) {
        return;
    }
    if (file->mType == 2) {
        // Pushed before gotoSubFolder, whose request takes its path from the top of this stack.
        mCurFilePath.push_back(file);
        gotoSubFolder();
        return;
    }
    openFile(file);
}

// The table reports scrolling to the page, and the page hands it on here and in the next two
// methods. The refresh view needs all three to follow a pull; the page hears of the result in
// refreshViewDidCallBack.
void NetBoxShowListViewController::scrollViewWillBeginDragging(ScrollView& s) {
    if (mRefreshView != nullptr) {
        mRefreshView->scrollViewWillBeginDragging(s);
    }
}

void NetBoxShowListViewController::scrollViewDidScroll(ScrollView& s) {
    if (mRefreshView != nullptr) {
        mRefreshView->scrollViewDidScroll(s);
    }
}

void NetBoxShowListViewController::scrollViewDidEndDragging(ScrollView& s, bool willDecelerate) {
    if (mRefreshView != nullptr) {
        mRefreshView->scrollViewDidEndDragging(s, willDecelerate);
    }
}

void NetBoxShowListViewController::refreshViewDidCallBack() {
    refreshCurList();
}

// The selection modes.

void NetBoxShowListViewController::changeTableViewState(Button* sender) {
    // Both title buttons switch the mode on, and the transfer button, with its exit picture,
    // switches it off. As this is a plain toggle, code that wants to leave the mode may call it
    // only while the mode is on.
    isEditting = !isEditting;
    mCarriedSelection.clear();
    mEditWorkBtn->setHidden(isEditting);
    // A tag of 1 on this button means the delete mode, 0 the send mode or none. It must be set
    // before showEdittingView, which reads it to choose the button to show; selectBtnTap reads it
    // later.
    mEditWorkBtn->setTag(sender == mEditWorkBtn ? int(isEditting) : 0);
    mTransferBtn->setTag(int(isEditting));
    if (isEditting) {
        showEdittingView();
        mTransferBtn->setBackgroundImage("button_exit_normal.png", ControlState::Normal);
        mTransferBtn->setBackgroundImage("button_exit_hover.png", ControlState::Highlighted);
        // Made on first use. Until then TableViewCellChangeSelectState and selectBtnTap return
        // without doing anything.
        if (!mEdittingAllSelectedList) {
            mEdittingAllSelectedList = std::make_unique<std::vector<std::shared_ptr<BpFile>>>();
        }
        if (!mEdittingFileSelectedList) {
            mEdittingFileSelectedList = std::make_unique<std::vector<std::shared_ptr<BpFile>>>();
        }
        mEdittingAllSelectedList->clear();
        mEdittingFileSelectedList->clear();
    } else {
        mTransferBtn->setBackgroundImage("transfer_normal.png", ControlState::Normal);
        mTransferBtn->setBackgroundImage("transfer_hover.png", ControlState::Highlighted);
        // The select-all button outlives the mode, so its picture and tag are put back here;
        // otherwise the next mode would begin with it offering to unselect.
        if (mEditSelectBtn != nullptr) {
            mEditSelectBtn->setBackgroundImage("local_all_select_normal.png", ControlState::Normal);
            mEditSelectBtn->setBackgroundImage("local_all_select_hover.png",
                                               ControlState::Highlighted);
            mEditSelectBtn->setTag(0);
        }
        hideEdittingView();
    }
    updateEdittingView();
    showFileList();
}

// The bar is made once and shown again for later modes. It takes the place of the bottom bar,
// which is hidden meanwhile.
void NetBoxShowListViewController::showEdittingView() {
    if (mEditBtnView == nullptr) {
        mEditBtnView = new View(QRectF(0, H() - 47, 320, 47));
        mEditBtnView->setBackgroundColor(Qt::gray);
        mEditBtnView->setHidden(true);
        view()->addSubview(mEditBtnView);
        auto make = [this](const QRectF& frame, const char* normal, const char* hover) {
            auto* button = new Button(frame);
            button->setBackgroundImage(std::string(normal) + ".png", ControlState::Normal);
            button->setBackgroundImage(std::string(hover) + ".png", ControlState::Highlighted);
            button->setTitleFont(Fonts::system(14));
            mEditBtnView->addSubview(button);
            return button;
        };
        mEditSendBtn = make(QRectF(4, 4, 244, 39), "local_transfer_normal", "local_transfer_hover");
        mEditSendBtn->addTarget([this](Button&) { editSend(); });
        // Same frame as the send button. Just one of the two is visible, chosen further down by
        // the mode.
        mEditDeleteBtn = make(QRectF(4, 4, 244, 39), "local_delete_normal", "local_delete_hover");
        mEditDeleteBtn->addTarget([this](Button&) { editDelete(); });
        mEditSelectBtn =
            make(QRectF(253, 4, 63, 39), "local_all_select_normal", "local_all_select_hover");
        mEditSelectBtn->addTarget([this](Button& b) { selectBtnTap(&b); });
    }
    mEditBtnView->setHidden(false);
    view()->bringSubviewToFront(mEditBtnView);
    mBottomBar->setHidden(true);
    // Both action buttons start disabled because nothing is chosen yet; updateEdittingView enables
    // them as entries are marked.
    bool deleting = mEditWorkBtn->tag() == 1;
    mEditSendBtn->setEnabled(false);
    mEditSendBtn->setHidden(deleting);
    mEditDeleteBtn->setEnabled(false);
    mEditDeleteBtn->setHidden(!deleting);
    mEditSelectBtn->setEnabled(mCurFileList && !mCurFileList->mFileList.empty());
}

// Emptying the lists here means that a choice does not survive the end of the mode, whichever way
// it ended.
void NetBoxShowListViewController::hideEdittingView() {
    if (mEditBtnView != nullptr) {
        mEditBtnView->setHidden(true);
    }
    mBottomBar->setHidden(false);
    if (mEdittingAllSelectedList) {
        mEdittingAllSelectedList->clear();
    }
    if (mEdittingFileSelectedList) {
        mEdittingFileSelectedList->clear();
    }
}

void NetBoxShowListViewController::updateEdittingView() {
    if (mEditBtnView == nullptr) {
        return;
    }
    // Two counts are kept because the buttons differ: deleting takes folders too, sending only
    // files. With 3 files and 1 folder chosen, the delete count is 4 and the send count 3. Lists
    // not made yet count as 0.
    std::size_t all = mEdittingAllSelectedList ? mEdittingAllSelectedList->size() : 0;
    std::size_t files = mEdittingFileSelectedList ? mEdittingFileSelectedList->size() : 0;
    // The blanks keep the number left of the icon on the button's picture.
    mEditDeleteBtn->setEnabled(all > 0);
    mEditDeleteBtn->setTitle(all > 0 ? QString::number(all) + "      " : QString());
    mEditSendBtn->setEnabled(files > 0);
    mEditSendBtn->setTitle(files > 0 ? QString::number(files) + "     " : QString());
}

void NetBoxShowListViewController::TableViewCellChangeSelectState(
    bool selected, const std::shared_ptr<BpFile>& file) {
    // Keeps the two selection lists in step: everything chosen goes into the first, and entries of
    // kind 1 also into the second. The second is therefore a subset of the first, which editSend
    // relies on.
    if (!mEdittingAllSelectedList || !mEdittingFileSelectedList || !file) {
        return;
    }
    auto drop = [&file](std::vector<std::shared_ptr<BpFile>>& list) {
        list.erase(std::remove(list.begin(), list.end(), file), list.end());
    };
    if (selected) {
        // An entry already chosen is not added again, since a duplicate would raise the count on
        // the button and send its path twice.
        if (!isFileSelected(file)) {
            mEdittingAllSelectedList->push_back(file);
            if (file->mType == 1) {
                mEdittingFileSelectedList->push_back(file);
            }
        }
    } else {
        drop(*mEdittingAllSelectedList);
        if (file->mType == 1) {
            drop(*mEdittingFileSelectedList);
        }
    }
    updateEdittingView();
}

// A key such as "1:/a/b.txt" still fits after a refresh, when the same file is a different object.
// The kind keeps a file and a folder of the same path apart.
std::string NetBoxShowListViewController::selectionKey(const BpFile& file) {
    return std::to_string(file.mType) + ":" + cloudPathOf(file);
}

// Compares pointers, not names: an entry counts as chosen only if it is the very object that was
// marked. After a refresh, mCarriedSelection bridges the gap.
bool NetBoxShowListViewController::isFileSelected(const std::shared_ptr<BpFile>& file) const {
    return mEdittingAllSelectedList &&
           std::find(mEdittingAllSelectedList->begin(), mEdittingAllSelectedList->end(), file) !=
               mEdittingAllSelectedList->end();
}

void NetBoxShowListViewController::selectBtnTap(Button* sender) {
    if (!mEdittingAllSelectedList || !mEdittingFileSelectedList || !mCurFileList) {
        return;
    }
    // All or nothing of what the folder lists now.
    mCarriedSelection.clear();
    // The tag remembers what the last touch did, so touches alternate between choosing all and
    // choosing none.
    if (sender->tag() == kAllSelectedTag) {
        if (!mCurFileList->mFileList.empty()) {
            mEdittingAllSelectedList->clear();
            mEdittingFileSelectedList->clear();
        }
        sender->setBackgroundImage("local_all_select_normal.png", ControlState::Normal);
        sender->setBackgroundImage("local_all_select_hover.png", ControlState::Highlighted);
        sender->setTag(0);
    } else {
        mEdittingAllSelectedList->clear();
        mEdittingFileSelectedList->clear();
        // Folders are taken only in the delete mode. A folder with 3 files and 2 subfolders gives
        // 5 chosen entries there and 3 in the send mode.
        bool deleting = mEditWorkBtn->tag() == 1;
        for (const auto& file : mCurFileList->mFileList) {
            if (file->mType == 1) {
                mEdittingAllSelectedList->push_back(file);
                mEdittingFileSelectedList->push_back(file);
            } else if (deleting) {
                mEdittingAllSelectedList->push_back(file);
            }
        }
        sender->setBackgroundImage("local_all_unselect_normal.png", ControlState::Normal);
        sender->setBackgroundImage("local_all_unselect_hover.png", ControlState::Highlighted);
        sender->setTag(kAllSelectedTag);
    }
    updateEdittingView();
    // The marks are drawn from the selection lists in cellForRow, so the rows have to be asked for
    // again.
    showFileList();
}

// Deleting.

void NetBoxShowListViewController::editDelete() {
    // Only asks the question. The delete starts from KSAlertViewClickedButtonAtIndex when the user
    // confirms the alert with this tag.
    std::size_t count = mEdittingAllSelectedList ? mEdittingAllSelectedList->size() : 0;
    showAlert(netBoxUtf8("删除提示"), netBoxUtf8("确定要删除这%1项吗？").arg(count), this,
              netBoxUtf8("取消"), netBoxUtf8("确定"), kDeleteAlertTag);
}

void NetBoxShowListViewController::deleteFile() {
    // A waiting load-more row is not tested here, because its request is the one given up further
    // down.
    if (isLoading || (mRefreshView != nullptr && mRefreshView->isLoading)) {
        return;
    }
    if (!mEdittingAllSelectedList || mEdittingAllSelectedList->empty()) {
        return;
    }
    // The page keeps one request: a next page still on its way is given up,
    // as on resigning active; its answer would otherwise be dropped and the
    // load-more row wait for ever.
    cancelPendingRequest();
    // A delete names only paths: each is asked first what it names now, so
    // that an entry another device deleted, replaced or renamed another to
    // since the listing is not deleted in the chosen one's stead.
    showActivity();
    auto check = BpEntryCheck::start(*mEdittingAllSelectedList,
                                     [this](const std::vector<BpEntryCheck::Outcome>& outcomes) {
                                         // Cleared before the outcomes are handled, so that a
                                         // non-null mEntryCheck means a check is still running.
                                         mEntryCheck.reset();
                                         deleteCheckedFiles(outcomes);
                                     });
    // The check may finish inside start, in which case the callback has already run. Storing it
    // then would leave a finished check behind, and DownloadFailureSaidByOpener would take it for
    // a running one.
    if (!check->finished()) {
        mEntryCheck = std::move(check);
    }
}

void NetBoxShowListViewController::deleteCheckedFiles(
    const std::vector<BpEntryCheck::Outcome>& outcomes) {
    // paths and types run in parallel: the same index belongs to the same entry.
    std::vector<std::string> paths;
    std::vector<int> types;
    // Both counters belong to one delete and are reset here. deleteOutcomeText reads them later,
    // when the service has answered.
    mDeleteLeftAlone.clear();
    mDeleteUnasked = 0;
    int unaskedCode = 0;
    for (const auto& outcome : outcomes) {
        switch (outcome.verdict) {
            // Only entries that are still what the user saw are sent. Changed and vanished ones
            // are left alone and reported; those that could not be asked about count as failures.
            case BpEntryCheck::Verdict::Same:
                paths.push_back(cloudPathOf(*outcome.shown));
                types.push_back(outcome.shown->mType);
                break;
            case BpEntryCheck::Verdict::Changed:
            case BpEntryCheck::Verdict::Gone:
                platform::logf("%s: left alone an entry that changed since it was listed",
                               __func__);
                mDeleteLeftAlone.push_back(outcome.shown);
                break;
            case BpEntryCheck::Verdict::Unknown:
                ++mDeleteUnasked;
                unaskedCode = outcome.code;
                break;
        }
    }
    if (!paths.empty()) {
        // The activity sign stays on and the id goes into mRequestId; deleteFilesWithPathsRet ends
        // both.
        mRequestId = BpFeedBox::instance().deleteFilesWithPaths(paths, types, BPSystem::getUserId(),
                                                                {}, mListener);
        return;
    }
    hideActivity();
    // The mode and the selection are left as they are in this case, so the user can try again.
    if (mDeleteLeftAlone.empty()) {
        // Not one could be asked about: nothing was sent, as when the
        // delete itself fails.
        platform::logf("%s: no entry could be asked about (%d)", __func__, unaskedCode);
        showAlert(netBoxUtf8("删除提示"), netBoxUtf8("删除失败"), nullptr, netBoxUtf8("确定"),
                  QString(), 0);
        return;
    }
    // With sent false the three numbers do not matter. The text names the entries left alone,
    // after the failure words if some could not be asked about.
    showAlert(netBoxUtf8("删除提示"), deleteOutcomeText(false, 2, 0, 0), nullptr,
              netBoxUtf8("确定"), QString(), 0);
    // Comes before the refresh in deleteDirSucceed, which would otherwise carry these entries over
    // as still chosen.
    unchooseLeftAlone();
    deleteDirSucceed();
}

// Puts one message together from the service's answer and the earlier check. Example: code 1 with
// 2 deleted and 1 failed, plus 1 entry that could not be asked about, reports 2 deleted and 2
// failed. The number left alone follows after a comma, or stands alone if nothing else is to be
// said.
QString NetBoxShowListViewController::deleteOutcomeText(bool sent, int retCode, int successCount,
                                                        int failedCount) const {
    QString text;
    // Full success is claimed only if the check reached every entry too; with code 0 and some
    // unasked, the next branch gives the numbers.
    if (sent && retCode == 0 && mDeleteUnasked == 0) {
        text = netBoxUtf8("删除成功");
    } else if (sent && (retCode == 0 || retCode == 1)) {
        text = netBoxUtf8("成功删除%1个文件,%2个文件删除失败")
                   .arg(successCount)
                   .arg(failedCount + mDeleteUnasked);
    } else if (sent || mDeleteUnasked > 0) {
        text = netBoxUtf8("删除失败");
    }
    if (!mDeleteLeftAlone.empty()) {
        QString leftAlone = netBoxUtf8(kLeftAloneText).arg(mDeleteLeftAlone.size());
        text = text.isEmpty() ? leftAlone : text + "," + leftAlone;
    }
    return text;
}

void NetBoxShowListViewController::unchooseLeftAlone() {
    for (const auto& file : mDeleteLeftAlone) {
        TableViewCellChangeSelectState(false, file);
        // The key must go as well, or a later page listing the same path would mark the entry
        // again.
        mCarriedSelection.erase(selectionKey(*file));
    }
}

void NetBoxShowListViewController::deleteFilesWithPathsRet(int retCode, int successCount,
                                                           int failedCount, std::uint32_t taskId) {
    // Unlike a listing, an answer with another id is still reported; the id is cleared only if it
    // is this task's own.
    if (taskId == mRequestId) {
        mRequestId = 0;
    }
    hideActivity();
    QString message = deleteOutcomeText(true, retCode, successCount, failedCount);
    // Code 0 is full success and 1 partial success, and both list the folder again and end the
    // mode. Any other code whose answer was not lost keeps the mode, so what is still chosen can
    // be tried again.
    if (retCode == 0) {
        deleteDirSucceed();
        // The account data is asked for again because a delete changes the used space. No listener
        // is passed, so this page does not wait for the result.
        BpFeedBox::instance().getAccountInfo(BpFeedBox::instance().getUserId(), {}, nullptr);
    } else if (retCode == 1) {
        deleteDirSucceed();
    } else if (serviceAnswerLost(retCode)) {
        // Any of them may be gone: the list shows what the drive holds now.
        unchooseLeftAlone();
        deleteDirSucceed();
        BpFeedBox::instance().getAccountInfo(BpFeedBox::instance().getUserId(), {}, nullptr);
        // It is not known whether the delete took place, so the text built above is replaced by
        // one that says the entries may be gone.
        message = mDeleteLeftAlone.empty()
                      ? netBoxUtf8("所选的项可能已删除")
                      : netBoxUtf8(kLeftAloneMayHaveText).arg(mDeleteLeftAlone.size());
        message += "\n" + serviceAnswerLostReason();
    } else if (!mDeleteLeftAlone.empty()) {
        // What their paths name now is shown; the rest stays chosen.
        unchooseLeftAlone();
        // The folder is listed again without leaving the mode. refreshCurList carries the
        // remaining choice over to the new entries.
        refreshCurList();
    }
    showAlert(netBoxUtf8("删除提示"), message, nullptr, netBoxUtf8("确定"), QString(), 0);
}

// Call this only while a selection mode is on, as the second step toggles it. That step also
// clears the selection which the refresh has just carried over, so nothing is chosen afterwards.
void NetBoxShowListViewController::deleteDirSucceed() {
    refreshCurList();
    changeTableViewState(mEditWorkBtn);
}

// Sending.

void NetBoxShowListViewController::editSend() {
    if (!mEdittingFileSelectedList || mEdittingFileSelectedList->empty()) {
        return;
    }
    // The file list is a subset of the full one, so equal sizes mean that no folder is chosen.
    // With 4 chosen and 3 of them files, the user is first told that folders are not sent.
    if (mEdittingAllSelectedList->size() == mEdittingFileSelectedList->size()) {
        gotoSendView();
        return;
    }
    showAlert(QString(), netBoxUtf8(kFolderNotSentText), this, netBoxUtf8("取消"),
              netBoxUtf8("确定"), kSendAlertTag);
}

void NetBoxShowListViewController::gotoSendView() {
    if (!mEdittingFileSelectedList) {
        return;
    }
    // Only the file list is read, so chosen folders are left out here without a further test. Each
    // file becomes a share record with its name, cloud path, share address and size.
    std::vector<std::shared_ptr<TpShakeFile>> shares;
    for (const auto& file : *mEdittingFileSelectedList) {
        auto share = std::make_shared<TpShakeFile>();
        share->setMCategoryName(file->mFileName);
        share->setMFilePath(cloudPathOf(*file));
        share->setMUrl(file->mShareUrl);
        share->setMFileSize(file->mFileSize);
        shares.push_back(std::move(share));
    }
    auto* opener = ScreenOpener::current();
    NavigationController* nav = mainNavigation();
    if (opener == nullptr || nav == nullptr) {
        platform::logf("%s: no send list to open", __func__);
        return;
    }
    opener->openSendListWithCloudFiles(*nav, shares);
}

void NetBoxShowListViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    if (index != KSAlertView::kConfirmIndex) {
        return;
    }
    // Only editDelete and editSend name this page as their alert's delegate, so a tag other than
    // the delete one means the send question.
    if (alert.tag() == kDeleteAlertTag) {
        deleteFile();
    } else {
        gotoSendView();
    }
}

// Opening.

std::string NetBoxShowListViewController::linkOfText(const std::string& text) {
    // Returns what follows the first "URL=" up to the end of that line: "URL=abc\r\nX=1" gives
    // "abc". No such mark, or nothing after it, gives an empty string, which decodeUrl treats as
    // no link.
    auto at = text.find("URL=");
    if (at == std::string::npos) {
        return {};
    }
    std::string rest = text.substr(at + 4);
    if (rest.empty()) {
        return {};
    }
    // Without a newline, find returns npos and substr takes the whole rest, so a link on an
    // unended last line is still found.
    std::string first = rest.substr(0, rest.find('\n'));
    auto cr = first.find('\r');
    if (cr != std::string::npos) {
        first = first.substr(0, cr);
    }
    return first;
}

// Returns 0 only when an address was found and opened. An unreadable or empty file, a missing link
// and a refused address all give -1, and openFile then fetches the link file again.
int NetBoxShowListViewController::decodeUrl(const std::string& localPath) {
    std::ifstream in(localPath, std::ios::binary);
    if (!in) {
        return -1;
    }
    std::string text(static_cast<std::size_t>(kNetBoxLinkFileMaxBytes), '\0');
    in.read(text.data(), kNetBoxLinkFileMaxBytes);
    // A file shorter than the buffer makes read stop early; gcount tells how many bytes came, and
    // the zero filling after them is cut off.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.empty() || QString::fromUtf8(text.data(), qsizetype(text.size())).isEmpty()) {
        return -1;
    }
    std::string link = linkOfText(text);
    if (link.empty()) {
        return -1;
    }
    // Only web addresses leave the application; a file: or javascript:
    // address in a link file counts as no link.
    return LinkOpener::open(link) ? 0 : -1;
}

// Tries the ways to open a file in a fixed order: as a link in the favourites, in a viewer of the
// application, as a cached copy in another application, and last through a download panel.
void NetBoxShowListViewController::openFile(const std::shared_ptr<BpFile>& file) {
    auto files = BpFileManager::manager();
    auto user = BPSystem::getUserId();
    std::string cloudPath = cloudPathOf(*file);
    // A cached copy is shown as it is, unless the listing shows it to hold
    // another file's bytes (a file replaced under its name): then every
    // road below fetches it again.
    BpCachedCopy::dropOther(*file, user, cloudPath);
    if (isInFavourites()) {
        // The stored copy is looked for first, and decodeUrl runs only if there is one. If either
        // step fails, the link is downloaded again and the user is told; a later tap can use the
        // new copy.
        if (files->isUserFilePathExist(user, cloudPath) &&
            decodeUrl(files->getUserFilePath(user, cloudPath).value_or("")) == 0) {
            return;
        }
        startLinkDownload(*file);
        showAlert(QString(), netBoxUtf8(kLinkFailedText), nullptr, netBoxUtf8("确定"), QString(),
                  0);
        return;
    }
    std::shared_ptr<ViewController> viewer;
    if (auto* opener = ScreenOpener::current()) {
        viewer = opener->cloudFileViewer(file, mCurFileList->mFileList);
    }
    if (viewer) {
        if (auto* nav = mainNavigation()) {
            nav->pushViewController(viewer, true);
        }
        return;
    }
    if (files->isUserFilePathExist(user, cloudPath)) {
        openLocalFileWithOtherApp(files->getUserFilePath(user, cloudPath).value_or(""));
        return;
    }
    auto* panel = new DownloadView(file->mDownloadUrl.value_or(""), cloudPath);
    panel->setMDelegate(this);
    mDownloadView = panel;
    // Remembered so that DownloadFailureSaidByOpener can ask what the path names now if the
    // download fails.
    mDownloadFile = file;
    view()->addSubview(panel);
}

void NetBoxShowListViewController::DownloadCallBackWithStatus(bool ok,
                                                              const std::string& localPath) {
    mDownloadView = nullptr;
    mDownloadFile.reset();
    // Success without a path counts as a failure, since there would be nothing to open.
    if (ok && !localPath.empty()) {
        openLocalFileWithOtherApp(localPath);
        return;
    }
    showAlert(QString(), netBoxUtf8(kDownloadFailedText), nullptr, netBoxUtf8("确定"), QString(),
              0);
}

// Returning true means that the page itself tells the user about the failure; false leaves that to
// the panel. The page takes over only for the no-entry status, with a file remembered and no other
// check running.
bool NetBoxShowListViewController::DownloadFailureSaidByOpener(int errCode) {
    // The download address of an entry another device deleted names
    // nothing: trying again cannot help. What the path names now tells
    // what to say.
    if (errCode != kFileNoEntryStatus || !mDownloadFile || mEntryCheck) {
        return false;
    }
    // Moving the entry out also empties the member, so the same failure cannot be taken over
    // twice.
    auto file = std::move(mDownloadFile);
    mDownloadView = nullptr;
    showActivity();
    auto check = BpEntryCheck::start({file}, [this](const auto& outcomes) {
        mEntryCheck.reset();
        downloadGoneChecked(outcomes.front());
    });
    // As in deleteFile, a check that finished inside start is not kept.
    if (!check->finished()) {
        mEntryCheck = std::move(check);
    }
    return true;
}

void NetBoxShowListViewController::downloadGoneChecked(const BpEntryCheck::Outcome& outcome) {
    hideActivity();
    // Stays null when the check found the same entry or could not tell. The ordinary download
    // failure text is shown then, and the listing is left as it is.
    const char* words = nullptr;
    switch (outcome.verdict) {
        case BpEntryCheck::Verdict::Gone:
            words = kNoLongerInDriveText;
            break;
        case BpEntryCheck::Verdict::Changed:
            words = kChangedElsewhereText;
            break;
        case BpEntryCheck::Verdict::Same:
        case BpEntryCheck::Verdict::Unknown:
            break;
    }
    if (words == nullptr) {
        showAlert(QString(), netBoxUtf8(kDownloadFailedText), nullptr, netBoxUtf8("确定"),
                  QString(), 0);
        return;
    }
    platform::logf("%s: the file tapped is no longer what was listed", __func__);
    showAlert(netBoxUtf8("下载失败"), netBoxUtf8(words), nullptr, netBoxUtf8("确定"), QString(), 0);
    // The listing is out of date in this case, so it is fetched again. hideActivity had to come
    // first, because refreshCurList does nothing while the page is loading.
    refreshCurList();
}

void NetBoxShowListViewController::openLocalFileWithOtherApp(const std::string& path) {
    if (path.empty()) {
        return;
    }
    if (!platform::OtherApplications::shared()->open(path)) {
        KSViewController::showNoApplicationNotice();
    }
}

// The account view and the bottom bar.

void NetBoxShowListViewController::titleTap() {
    // Made at the first tap and kept hidden afterwards; its figures are brought up to date each
    // time it is shown.
    if (mTitleView == nullptr) {
        mTitleView = new NetBoxShowListTitleView(QRectF(0, 0, 320, H()));
        mTitleView->makeUI();
        mTitleView->setMDelegate(this);
        mTitleView->setClipsToBounds(true);
        view()->addSubview(mTitleView);
    }
    // Adds to the present rotation. titleViewDidHidden sets it back to 0, so the turns do not add
    // up from one opening to the next.
    mTitleMark->setRotation(mTitleMark->rotation() + 4.71);
    mTitleView->setHidden(false);
    view()->bringSubviewToFront(mTitleView);
    mTitleView->updatePondrelInfo();
}

void NetBoxShowListViewController::titleViewDidHidden() {
    if (mTitleMark != nullptr) {
        mTitleMark->setRotation(0);
    }
}

// A new folder shows up only by listing again; the page does not add a row for it itself.
void NetBoxShowListViewController::MakeDirSucceedCallBack() {
    refreshCurList();
}

// Looks in three places in turn: the page's own navigation, that of the root controller, and the
// main window's root if it is a navigation controller. The result may be null, and callers have to
// test it.
NavigationController* NetBoxShowListViewController::mainNavigation() const {
    if (auto* nav = navigationController()) {
        return nav;
    }
    if (mRoot != nullptr && mRoot->navigationController() != nullptr) {
        return mRoot->navigationController();
    }
    if (auto* window = Window::main()) {
        return dynamic_cast<NavigationController*>(window->rootViewController());
    }
    return nullptr;
}

void NetBoxShowListViewController::pushFromTop(const std::shared_ptr<ViewController>& page) {
    NavigationController* nav = mainNavigation();
    if (nav == nullptr || !page) {
        return;
    }
    // The push itself is not animated, because the transition already supplies the movement.
    navigationPushTransition(*nav, 0.4, TransitionSide::FromTop,
                             [nav, page] { nav->pushViewController(page, false); });
}

void NetBoxShowListViewController::makeDirTap() {
    auto page = std::make_shared<NetBoxMakeDirViewController>();
    // The new folder is made in the folder on screen, as uploads are: both pages get the path from
    // getFilePath.
    page->setMFilePath(getFilePath());
    page->setMDelegate(this);
    pushFromTop(page);
}

void NetBoxShowListViewController::uploadTap() {
    if (!uploadPageFactory) {
        platform::logf("%s: no upload page in this build", __func__);
        return;
    }
    pushFromTop(uploadPageFactory(getFilePath()));
}

void NetBoxShowListViewController::uploadListTap() {
    if (!uploadListFactory) {
        platform::logf("%s: no upload list in this build", __func__);
        return;
    }
    pushFromTop(uploadListFactory());
}

// Reached from no control of the page.

void NetBoxShowListViewController::transferTap() {
    if (!mDevListController) {
        if (auto* opener = ScreenOpener::current()) {
            // The panel's pop is not answered: the page has no control
            // that slides it back either.
            mDevListController = opener->homeDevicePanel(
                nullptr, [] {}, [this] { return mainNavigation(); });
        }
        if (!mDevListController) {
            platform::logf("%s: no device panel in this build", __func__);
            return;
        }
        View* panel = mDevListController->panelView();
        // Placed just right of the 320 wide visible part, within the page's 640 wide view, so that
        // sliding the page left uncovers it.
        panel->setFrame(QRectF(320, 0, 320, H()));
        view()->addSubview(panel);
    }
    View* page = view();
    QRectF frame = page->frame();
    // The page's position is the only record of whether the panel is open: x = 0 means closed, so
    // this call opens it. The panel is told before the slide begins.
    if (frame.x() == 0) {
        mDevListController->OutsideviewWillAppear();
        frame.moveLeft(kPanelShift);
    } else {
        mDevListController->OutsideviewWillDisappear();
        frame.moveLeft(0);
    }
    View::animate(
        kPanelSlide, [page, frame] { page->setFrame(frame); }, {}, 0, Curve::EaseInOut);
}

// The check's callback uses this page, so it is cancelled before the page, its view or its place
// on screen goes away. Calling this with no check running does nothing.
void NetBoxShowListViewController::cancelEntryCheck() {
    if (mEntryCheck) {
        mEntryCheck->cancel();
        mEntryCheck.reset();
    }
}

// Leaves the drive page by popping it. Running work is stopped first, with the loading signs ended
// and the page number put back, so that the page can go on from the same list if it is shown
// again.
void NetBoxShowListViewController::gotoHomeView() {
    cancelEntryCheck();
    if (mRequestId != 0) {
        BpFeedBox::instance().cancel(mRequestId);
        mRequestId = 0;
        // The page the cancelled request counted is asked again next time.
        if (mCurFileList && mCurFileList->mCurPageNumber > 0) {
            mCurFileList->mCurPageNumber -= 1;
        }
    }
    stopAllActivity();
    if (NavigationController* nav = mainNavigation()) {
        nav->popViewController(true);
    }
}
