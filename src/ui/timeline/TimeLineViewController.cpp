/*
 * Merges two histories, the signed-in member's cloud batches and the transfer engine's local
 * tasks, into one sorted table whose rows can be chosen for sending or deleting. Cloud data
 * arrives through getDataAndShow, the listener and getRecordListRet, sometimes with a second
 * request for image sizes; local data arrives through getDataFromRerave; refreshTableView builds
 * the rows from both. mIsGettingData is set for the whole chain of requests and cleared in
 * endWaiting, so a path that ends the chain has to go through there. mTimelineStatus is the page's
 * position: 0 with the side menu open, 1 in place, 2 slid aside for the device panel.
 */
#include "ui/timeline/TimeLineViewController.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <limits>
#include <tuple>

#include "cloud/box/BpFeedBox.h"
#include "common/KSFileUtility.h"
#include "peer/PeerNotifications.h"
#include "peer/TpRerave.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "platform/Log.h"
#include "platform/PlainFile.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ServiceReason.h"
#include "ui/timeline/MemoCell.h"
#include "ui/timeline/RegularFileCell.h"
#include "ui/timeline/SingleImageCell.h"
#include "ui/timeline/TimelineNotifications.h"
#include "ui/timeline/UploadFileCell.h"
#include "ui/timeline/WebFavoCell.h"

namespace {

// The page slide, the bar, the fan and the strip's fade share this duration, so that moves started
// together, as in setUIToNormal, also end together.
constexpr double kTimeLinePageAnimation = 0.25;
// Weak, so that getTimeline does not keep a closed page alive. It gives null before a page has
// loaded and after that page is destroyed; a page that loads later takes the place.
std::weak_ptr<TimeLineViewController> gTimeLinePage;

// A path without a slash is its own name, "a/b/c.jpg" gives "c.jpg", and a path that ends in a
// slash gives an empty name, which onSendBtnClick leaves out.
std::string timeLinePageLastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The history keeps no reason for a file that failed; the engine keeps it
// for the transfers it made since it started. A stored failed file takes
// the reason of its live record: the same task, name and local path.
void timeLinePageTakeFailureReasons(TpRerave& engine, const TpRerave::TaskList& stored) {
    const auto& manager = engine.mTaskManager();
    for (const auto& task : stored) {
        auto token = task ? task->mToken() : nullptr;
        auto list = task ? task->mFileInfoList() : nullptr;
        if (!token || !list || !manager) {
            continue;
        }
        std::shared_ptr<TpTaskInfo> live;
        for (const auto& file : list->snapshot()) {
            if (!file || !TimeLineData::fileFailed(*file) || file->mFailReason()) {
                continue;
            }
            // The live task is looked up once for a stored task, at its first failed file that
            // lacks a reason, so a history without such files costs no lookup. If the engine no
            // longer knows the task, the break gives up its remaining files too, since they would
            // miss in the same way.
            if (!live) {
                auto controller = manager->controllerForPeerId(token->mPeerId());
                live = controller ? controller->getTaskInfoByTaskId(token->mInnerToken()) : nullptr;
                if (!live) {
                    break;
                }
            }
            auto liveList = live->mFileInfoList();
            for (const auto& same :
                 liveList ? liveList->snapshot() : std::vector<std::shared_ptr<TpFileInfo>>{}) {
                // A file that matches but has no reason is passed over, so that a later match can
                // still supply one. The write-failed flag is taken from the same live file as the
                // reason, which keeps the two in agreement.
                if (same && same->mName() == file->mName() &&
                    same->mLocalPath() == file->mLocalPath() && same->mFailReason()) {
                    file->setMFailReason(same->mFailReason());
                    file->setMWriteFailed(same->mWriteFailed());
                    break;
                }
            }
        }
    }
}

}  // namespace

// Hears the page's cloud commands while the page lives.
class TimeLineViewController::PageListener : public TimeLineListener {
public:
    // The pointer is bare and the page's destructor sets it to null, so an answer that comes after
    // the page is gone is dropped.
    explicit PageListener(TimeLineViewController* page) : mPage(page) {}
    void getRecordListRet(const std::shared_ptr<TimeLine>& timeline, int errCode, const std::any&,
                          std::uint32_t taskId) override {
        // Only the latest request of a kind is heard: if request 9 has replaced request 7, the
        // answer to 7 fails this test. The id is set to 0, meaning none, before the handler runs,
        // because the handler redraws the table and that may start the next page; clearing it
        // afterwards would wipe out the new request's id.
        if (mPage != nullptr && taskId == mPage->mPageTaskId) {
            mPage->mPageTaskId = 0;
            mPage->getRecordListRet(timeline, errCode);
        }
    }
    void getImageInfoRet(const ImageSizeList& sizes, int errCode, const std::any&,
                         std::uint32_t taskId) override {
        if (mPage != nullptr && taskId == mPage->mImageTaskId) {
            mPage->mImageTaskId = 0;
            mPage->getImageInfoRet(sizes, errCode);
        }
    }
    void deleteRecordRet(const BatchRecordList&, int errCode, const std::any&,
                         std::uint32_t taskId) override {
        if (mPage != nullptr && taskId == mPage->mDeleteTaskId) {
            mPage->mDeleteTaskId = 0;
            mPage->deleteRecordRet(errCode);
        }
    }
    TimeLineViewController* mPage;
};

// The engine may be null here; rerave() then takes the default one at its first use.
TimeLineViewController::TimeLineViewController(KSViewController* root, const QString& title,
                                               std::shared_ptr<TpRerave> rerave)
    : MenuPageController(root, title), mRerave(std::move(rerave)) {}

// The listener is cut off before the requests are cancelled, so an answer given while cancelling
// does not reach a page that is being destroyed. The listener is null if the view was not loaded.
TimeLineViewController::~TimeLineViewController() {
    if (mListener) {
        mListener->mPage = nullptr;
    }
    for (auto id : {mPageTaskId, mImageTaskId, mDeleteTaskId}) {
        if (id != 0) {
            BpFeedBox::instance().cancel(id);
        }
    }
    // The sign-in alert has this page as its delegate. The pointer is cleared so that a button
    // pressed after the page is gone has no page to call.
    for (auto& alert : mAlerts) {
        alert->mDelegate = nullptr;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto id : mObservers) {
        center.removeObserver(id);
    }
    if (mDevListController) {
        mDevListController->OutsideviewWillDisappear();
    }
}

std::shared_ptr<TimeLineViewController> TimeLineViewController::getTimeline() {
    return gTimeLinePage.lock();
}

// The function is empty until someone assigns one through the returned reference. Callers test it
// before the call, since calling an empty std::function throws std::bad_function_call. The two
// factories below work the same way.
std::function<std::shared_ptr<kit::ViewController>()>& TimeLineViewController::memoEditorFactory() {
    static std::function<std::shared_ptr<kit::ViewController>()> factory;
    return factory;
}

std::function<std::shared_ptr<kit::ViewController>()>& TimeLineViewController::recorderFactory() {
    static std::function<std::shared_ptr<kit::ViewController>()> factory;
    return factory;
}

std::function<std::shared_ptr<kit::ViewController>()>& TimeLineViewController::takePhotoFactory() {
    static std::function<std::shared_ptr<kit::ViewController>()> factory;
    return factory;
}

// The page reads its engine through here and not from mRerave, which stays null until the first
// call when the constructor was given none.
std::shared_ptr<TpRerave> TimeLineViewController::rerave() {
    if (!mRerave) {
        mRerave = TpRerave::defaultRerave();
    }
    return mRerave;
}

// The page's own navigation comes first, then that of the root it sits in. With neither the result
// is null, so the methods that push or open a page test it first.
kit::NavigationController* TimeLineViewController::mainNavigation() {
    if (auto* nav = navigationController()) {
        return nav;
    }
    return mRoot != nullptr ? mRoot->navigationController() : nullptr;
}

void TimeLineViewController::loadView() {
    MenuPageController::loadView();
    QRectF frame = view()->frame();
    // Twice the width of the screen page: the timeline takes x 0 to 320 and the device panel 320
    // to 640, so that sliding this one view sideways brings the panel in.
    frame.setWidth(640);
    view()->setFrame(frame);
}

void TimeLineViewController::viewDidLoad() {
    // The page builds its own menu button and swipes (the position states).
    TwoLayerViewController::viewDidLoad();
    // shared_from_this works only once a shared_ptr owns the page, so this cannot move into the
    // constructor.
    gTimeLinePage = std::static_pointer_cast<TimeLineViewController>(shared_from_this());
    mListener = std::make_shared<PageListener>(this);
    const double pageHeight = view()->frame().height();
    setPageTitle(QString::fromUtf8(BPSystem::isLoged() ? kSignedInTitle : kSignedOutTitle));
    titleLayerTitleLabel->setUserInteractionEnabled(true);
    titleLayerTitleLabel->addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>(
        [this](kit::GestureRecognizer&) { onTitleLayerTap(); }));
    menuButton = new kit::Button(QRectF(12, 3, 38, 38));
    menuButton->setBackgroundImage("main_menu_normal.png");
    menuButton->setBackgroundImage("main_menu_hover.png", kit::ControlState::Highlighted);
    menuButton->addTarget([this](kit::Button&) { onMenuBtnClick(); });
    titleLayerView->addSubview(menuButton);
    mRightUpBtn = new kit::Button(QRectF(258, 1, 56, 42));
    mRightUpBtn->setBackgroundImage("person_normal.png");
    mRightUpBtn->setBackgroundImage("person_hover.png", kit::ControlState::Highlighted);
    mRightUpBtn->addTarget([this](kit::Button&) { onTransferBtnClick(); });
    titleLayerView->addSubview(mRightUpBtn);

    // The table with its pull-to-refresh header and swipes.
    std::tie(mTableView, mRefreshView) = addRefreshingTable(
        contentLayerView, QRectF(0, 0, 320, contentLayerViewSize.height()), this);
    // The swipes see the touches along with the table's own scrolling, which
    // would otherwise take every sideways move.
    for (bool left : {true, false}) {
        auto swipe = std::make_shared<kit::SwipeGestureRecognizer>(
            left ? kit::SwipeDirection::Left : kit::SwipeDirection::Right,
            [this, left](kit::GestureRecognizer&) { onSwip(left); });
        swipe->setRecognizesSimultaneously(true);
        mTableView->addGestureRecognizer(swipe);
    }

    // The bottom bar below the content and the strip that pulls it up.
    const double contentHeight = contentLayerViewSize.height();
    // With a content 400 high, this strip listens from 370 to 400 and the bar waits from 400 down.
    // A swipe up moves the bar to 353, its own height of 47 above the foot, and there it lies over
    // the strip because it was added later.
    mBottomTouchView = new kit::View(QRectF(0, contentHeight - 30, 320, 30));
    mBottomTouchView->setUserInteractionEnabled(true);
    mBottomTouchView->addGestureRecognizer(std::make_shared<kit::SwipeGestureRecognizer>(
        kit::SwipeDirection::Up, [this](kit::GestureRecognizer&) { onBottomViewSwip(true); }));
    contentLayerView->addSubview(mBottomTouchView);
    mBottomView = new kit::ImageView(QRectF(0, contentHeight, 320, 47), "jv_bottom_bg.png");
    mBottomView->setUserInteractionEnabled(true);
    mBottomView->addGestureRecognizer(std::make_shared<kit::SwipeGestureRecognizer>(
        kit::SwipeDirection::Down, [this](kit::GestureRecognizer&) { onBottomViewSwip(false); }));
    auto* sendMenu = new kit::Button(QRectF(65, 8.5, 30, 30));
    sendMenu->setBackgroundImage("jv_bottom_transfer_btn.png");
    sendMenu->setBackgroundImage("jv_bottom_transfer_btn_hover.png",
                                 kit::ControlState::Highlighted);
    sendMenu->addTarget([this](kit::Button&) { onSendMenuBtnClick(); });
    mBottomView->addSubview(sendMenu);
    auto* deleteMenu = new kit::Button(QRectF(225, 8.5, 30, 30));
    deleteMenu->setBackgroundImage("jv_bottom_delete_btn.png");
    deleteMenu->setBackgroundImage("jv_bottom_delete_btn_hover.png",
                                   kit::ControlState::Highlighted);
    deleteMenu->addTarget([this](kit::Button&) { onDeleteMenuBtnClick(); });
    mBottomView->addSubview(deleteMenu);
    contentLayerView->addSubview(mBottomView);
    // The count label goes back to the caller through the reference, so that showCounts can write
    // to it later. The button's handler takes its own copy of the action, since the parameter ends
    // with this call.
    auto makeStrip = [](double height, const char* normal, const char* hover, kit::Label*& count,
                        std::function<void()> action) {
        auto* strip = new kit::View(QRectF(0, 0, 320, height));
        auto* button = new kit::Button(QRectF(3.5, 4, 313, 39));
        button->setBackgroundImage(normal);
        button->setBackgroundImage(hover, kit::ControlState::Highlighted);
        button->addTarget([action](kit::Button&) { action(); });
        count = new kit::Label(QRectF(0, 0, 150, 39));
        count->setTextColor(Qt::white);
        count->setFont(kit::Fonts::bold(16));
        count->setTextAlignment(kit::TextAlignment::Right);
        button->addSubview(count);
        strip->addSubview(button);
        return strip;
    };
    mSendView = makeStrip(47, "jv_transfer_normal.png", "jv_transfer_hover.png", mSendNumLabel,
                          [this] { onSendBtnClick(); });
    mDeleteView = makeStrip(44, "jv_delete_normal.png", "jv_delete_hover.png", mDeleteNumLabel,
                            [this] { onDeleteBtnClick(); });
    // The strips stand in the bar, shown only while their mode lasts.
    for (kit::View* strip : {mSendView, mDeleteView}) {
        strip->setHidden(true);
        mBottomView->addSubview(strip);
    }

    // The logo button that opens the fan, over the title.
    mShowTabLayerBtn = new kit::Button(QRectF(109, 0, 102, 48));
    mShowTabLayerBtn->setBackgroundImage("logo_normal.png");
    mShowTabLayerBtn->setBackgroundImage("logo_hover.png", kit::ControlState::Highlighted);
    mShowTabLayerBtn->addTarget([this](kit::Button&) { onShowBtnClick(); });
    view()->addSubview(mShowTabLayerBtn);
    // The title's words lie inside the logo button's frame, which is on top
    // of them: while they read "未登录", a clear area over them takes their
    // tap, so that a tap on the words signs in as they say.
    mTitleTapArea = new kit::View();
    mTitleTapArea->setBackgroundColor(Qt::transparent);
    mTitleTapArea->addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>(
        [this](kit::GestureRecognizer&) { onTitleLayerTap(); }));
    view()->addSubview(mTitleTapArea);
    layTitleTapArea();

    // The device panel beside the timeline.
    if (auto* opener = ScreenOpener::current()) {
        // Without an opener, or if it gives no panel, mDevListController stays null and the page
        // works without one, which is why its uses test it. The navigation is passed as a function
        // so that it is looked up when the panel needs it, not now, when the page may not yet be
        // in one.
        mDevListController = opener->homeDevicePanel(
            rerave(), [this] { TransferSendDevListViewPlugPop(); },
            [this] { return mainNavigation(); });
    }
    if (mDevListController) {
        kit::View* panel = mDevListController->panelView();
        panel->setFrame(QRectF(320, 0, 320, pageHeight));
        view()->addSubview(panel);
    }

    // The handlers below capture this page, so each observer's id goes into mObservers for the
    // destructor to remove. An observer added without that would call into a destroyed page.
    auto& center = platform::NotificationCenter::defaultCenter();
    // Signed in again after the service expired the session, the member is
    // signed in as after any other sign-in.
    for (const char* signedIn : {kLoginSucceedMessage, kSessionExpireReloginSucceedMessage}) {
        mObservers.push_back(center.addObserver(
            signedIn, nullptr, [this](const platform::Notification&) { onLoginMessage(); }, this));
    }
    mObservers.push_back(center.addObserver(
        kUserLogoutNotification, nullptr, [this](const platform::Notification&) { onUserLogout(); },
        this));
    mObservers.push_back(center.addObserver(
        kTimelineRefreshNotification, nullptr,
        [this](const platform::Notification&) { OnRefreshNotification(); }, this));
    // A transfer that ended, whole or failed (cut short, timed out,
    // refused), is shown as it ends, not at the next pull. The engine posts
    // on its own threads, and tells a refusal before it stores it: the
    // tasks are read again on the main thread, after what posted.
    for (const char* ended : {kFileTransferFinishNotification, kFileTransferOutTimeNotification,
                              kFileTransferRejectNotification}) {
        mObservers.push_back(center.addObserver(
            ended, nullptr,
            [this](const platform::Notification&) {
                platform::RunLoop::main().post(platform::NotificationCenter::guard([this] {
                    // Only the local tasks are read again. No cloud request is made and mTimeline
                    // keeps its pages, so a transfer that ends does not throw the reader back to
                    // page 1.
                    getDataFromRerave();
                    refreshTableView();
                }),
                                               this);
            },
            this));
    }
    mObservers.push_back(center.addObserver(
        kTimelineCellTapNotification, nullptr,
        [this](const platform::Notification& note) {
            TimeLineEntry entry{note.objectAs<BatchRecord>(), note.objectAs<ReraveRecord>()};
            onCellTapNotification(entry);
        },
        this));

    // The first request is marked busy as a restart's is, before the first
    // merge draws the load-more row, so that the row does not ask page 1 a
    // second time.
    bool signedIn = BPSystem::isLoged();
    if (signedIn) {
        mCurrentPage = 0;
        mDataOver = false;
        if (!mIsGettingData) {
            showActivity();
        }
        mIsGettingData = true;
    } else {
        // Signed out there are no cloud pages to ask for, so the load-more row is drawn in its
        // finished form.
        mDataOver = true;
    }
    // The local transfers are drawn before the cloud is asked, so that they can be seen while the
    // answer is on its way.
    getDataFromRerave();
    refreshTableView();
    // The value read above is used again, so that the request goes out exactly when the busy flag
    // was set for it. A second reading could differ and leave the flag set with no answer to clear
    // it.
    if (signedIn) {
        getDataAndShow();
    }
}

void TimeLineViewController::viewDidUnload() {
    if (mDevListController) {
        mDevListController->OutsideviewWillDisappear();
    }
    // The kept recorder page is given up with the view; onRecordBtnClick makes a new one when it
    // finds none.
    mAudioRecorder.reset();
}

// Data, paging and merge.

void TimeLineViewController::getDataAndShow() {
    // mCurrentPage counts the pages received, and pages are numbered from 1: at 0 this asks for
    // page 1, at 3 for page 4. The count moves only when a page arrives, so a page that failed is
    // asked for again under the same number. The busy flag is neither tested nor set here; callers
    // do that first.
    mPageTaskId = BpFeedBox::instance().getRecordList(mCurrentPage + 1, {}, mListener);
}

// The local tasks are read again in either case, the cloud only when signed in with no request
// under way. While one is running, the rows are just redrawn with the new local records, and the
// running request brings the cloud part.
void TimeLineViewController::refreshData() {
    bool signedIn = BPSystem::isLoged();
    getDataFromRerave();
    if (signedIn && !mIsGettingData) {
        mIsGettingData = true;
        // Starting over means asking for page 1 again. mTimeline is not cleared here, so the old
        // rows stay in view until page 1 replaces them, and they remain if the request fails.
        mCurrentPage = 0;
        mDataOver = false;
        mRefreshView->startLoading();
        getDataAndShow();
    } else {
        refreshTableView();
    }
}

// Called whenever the load-more row is drawn, which can happen many times during one request. The
// busy flag turns the repeated calls into nothing, so one page is asked for at a time.
void TimeLineViewController::getNextPageData() {
    if (!BPSystem::isLoged() || mIsGettingData) {
        return;
    }
    mIsGettingData = true;
    if (mMoreInfoCell != nullptr) {
        mMoreInfoCell->beginWait();
    }
    getDataAndShow();
}

void TimeLineViewController::getDataFromRerave() {
    mReraveRecordArray.clear();
    auto tasks = rerave()->getTaskList();
    // The reasons are filled in before the records are made, so that a record built from a failed
    // task finds them already there.
    timeLinePageTakeFailureReasons(*rerave(), tasks);
    for (auto& task : tasks) {
        auto record = ReraveRecord::recordWithTask(task);
        mReraveRecordArray.push_back(record);
    }
}

// Takes down each sign of waiting without asking which one was put up: the activity sign of the
// first load or a deletion, the pull header, or the load-more row. It has to run before
// refreshTableView, because a load-more row drawn while the busy flag is still set does not ask
// for the next page.
void TimeLineViewController::endWaiting() {
    mIsGettingData = false;
    hideActivity();
    if (mRefreshView->isLoading) {
        mRefreshView->stopLoading();
    }
    if (mMoreInfoCell != nullptr) {
        mMoreInfoCell->endWait();
    }
}

void TimeLineViewController::getRecordListRet(const std::shared_ptr<TimeLine>& timeline,
                                              int errCode) {
    // After a failure the page count, the rows and mDataOver stay as they are, so drawing the
    // load-more row again repeats the same page.
    if (errCode != 0) {
        endWaiting();
        return;
    }
    ++mCurrentPage;
    // Page 1 replaces the timeline and the later pages are added to it. The choice is dropped with
    // the old batches, since it names entries that the new timeline may not hold.
    if (mCurrentPage == 1) {
        mTimeline = timeline ? timeline : std::make_shared<TimeLine>();
        mSelectedArray.clear();
        showCounts();
    } else if (timeline) {
        // The running total is added up in long long because overflow of an int is undefined:
        // 2147483640 and 20 more are held at 2147483647.
        if (!mTimeline) {
            mTimeline = std::make_shared<TimeLine>();
        }
        // Counted up to the largest int, past which no page is asked for.
        mTimeline->mBatchNum = static_cast<int>(
            std::min<long long>(std::numeric_limits<int>::max(),
                                static_cast<long long>(mTimeline->mBatchNum) + timeline->mBatchNum));
        mTimeline->mBatchArray.insert(mTimeline->mBatchArray.end(), timeline->mBatchArray.begin(),
                                      timeline->mBatchArray.end());
    }
    // A page that carries no batches ends the paging too, whatever count it
    // announces: asking on would only bring empty pages, one for every time
    // the load-more row is drawn.
    if (!timeline || timeline->mBatchNum == 0 || timeline->mBatchArray.empty()) {
        mDataOver = true;
    }
    // Only the files of this page are gathered, and of them only those with an image file's name
    // and a GCID of more than two characters. The sizes of earlier pages are already in
    // mImageInfoArray.
    std::vector<std::shared_ptr<FileRecord>> images;
    if (timeline) {
        for (const auto& batch : timeline->mBatchArray) {
            auto netdisk = std::dynamic_pointer_cast<NetdiskBatchRecord>(batch);
            if (!netdisk) {
                continue;
            }
            for (const auto& file : netdisk->mFileRecordArray) {
                if (file && file->mPath &&
                    KSFileUtility::isImageFile(timeLinePageLastComponent(*file->mPath)) &&
                    file->mGCID && file->mGCID->size() > 2) {
                    images.push_back(file);
                }
            }
        }
    }
    if (!images.empty()) {
        // The chain goes on, so the busy flag stays set and nothing is drawn yet. getImageInfoRet
        // ends the wait and draws the page once the sizes are known, which spares the rows a
        // change of height just after they appear.
        mImageTaskId = BpFeedBox::instance().getImageInfo(images, {}, mListener);
        return;
    }
    endWaiting();
    refreshTableView();
}

// The error code is not needed: without sizes the batches are still drawn, with what
// mImageInfoArray has from before. A failed size request therefore does not hold back a page that
// has arrived.
void TimeLineViewController::getImageInfoRet(const ImageSizeList& sizes, int /*errCode*/) {
    endWaiting();
    if (sizes) {
        for (const auto& info : *sizes) {
            mImageInfoArray.add(info);
        }
    }
    refreshTableView();
}

// The rows are built anew from mTimeline and mReraveRecordArray each time. An entry that is to
// disappear for good has to leave those lists too; taken out of mSortedArray alone, it comes back
// at the next merge. In each row one half is set and the other is null, and cellForRow chooses by
// that.
void TimeLineViewController::refreshTableView() {
    mArrayNeedToSort.clear();
    if (mTimeline) {
        for (const auto& batch : mTimeline->mBatchArray) {
            mArrayNeedToSort.push_back({batch, nullptr});
        }
    }
    for (const auto& record : mReraveRecordArray) {
        mArrayNeedToSort.push_back({nullptr, record});
    }
    sortByTimeStamp();
    if (mTableView != nullptr) {
        mTableView->reloadData();
    }
}

void TimeLineViewController::sortByTimeStamp() {
    mSortedArray = TimeLineData::sortByTimeStamp(mArrayNeedToSort);
}

void TimeLineViewController::onLoginMessage() {
    setPageTitle(QString::fromUtf8(kSignedInTitle));
    // refreshData clears this flag only when it starts a request. Cleared here as well, it also
    // lets the paging go on when a request is already running.
    mDataOver = false;
    refreshData();
}

void TimeLineViewController::onUserLogout() {
    // The page and image-size requests of the member who left go unanswered:
    // a late page would become page 1 and show their batches again.
    for (std::uint32_t* id : {&mPageTaskId, &mImageTaskId}) {
        if (*id != 0) {
            BpFeedBox::instance().cancel(*id);
            *id = 0;
        }
    }
    mCurrentPage = 0;
    // The cancelled requests bring no answer that would end the wait. Without this call the busy
    // flag would stay set, and refreshData after the next sign-in would redraw but ask for
    // nothing.
    endWaiting();
    setPageTitle(QString::fromUtf8(kSignedOutTitle));
    mDataOver = true;
    // Only the cloud half is dropped. The transfers are read from the engine again just below and
    // remain on the page.
    mTimeline.reset();
    mReraveRecordArray.clear();
    mArrayNeedToSort.clear();
    getDataFromRerave();
    refreshTableView();
}

void TimeLineViewController::OnRefreshNotification() {
    mDataOver = false;
    refreshData();
}

void TimeLineViewController::refreshViewDidCallBack() {
    refreshData();
}

std::optional<std::pair<int, int>> TimeLineViewController::localImageSize(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    // What stands at the path is read only when it is a plain file: a FIFO
    // there would hold the page (the main thread) in its open for ever.
    const platform::PlainFile plain = platform::PlainFile::open(path);
    if (!plain) {
        return std::nullopt;
    }
    // The descriptor is closed by its owner, beside its open, where the
    // thread checker sees it: a close inside Qt is out of its sight, and the
    // next owner of the number, on another thread, would look like a race.
    std::optional<std::pair<int, int>> measured;
    QFile file;
    if (file.open(plain.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        // Only the header is read: a picture is never decoded to be measured.
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // An unreadable header or a side of zero counts as no size, so a pair that is returned has
        // both sides above zero.
        if (size.isValid() && size.width() > 0 && size.height() > 0) {
            measured = std::make_pair(size.width(), size.height());
        }
    }
    return measured;
}

// The reader captures nothing, so it may outlive the page. It opens the file anew at each call,
// which makes it a cost for each local picture that is measured.
TimeLineData::LocalImageSize TimeLineViewController::localSizeReader() const {
    return [](const std::string& path) { return localImageSize(path); };
}

// Rows.

int TimeLineViewController::numberOfRows(kit::TableView&, int) {
    // An empty timeline shows three guide rows, one for each picture in cellForRow, and no
    // load-more row. Otherwise one row is added for load-more: 12 entries give 13 rows, and row 12
    // is the load-more row. heightForRow and cellForRow have to divide the rows in the same way.
    if (mSortedArray.empty()) {
        return 3;
    }
    return static_cast<int>(mSortedArray.size()) + 1;
}

double TimeLineViewController::heightForRow(kit::TableView&, const kit::IndexPath& path) {
    if (mSortedArray.empty()) {
        return TimeLineData::kGuideRowHeight;
    }
    if (path.row >= static_cast<int>(mSortedArray.size())) {
        return TimeLineData::kMoreRowHeight;
    }
    // cellForRow works out the thumbnail from the same sizes and the same reader. If the two used
    // different ones, a picture would not fit the height given to its row.
    return TimeLineData::rowHeight(mSortedArray[path.row], mImageInfoArray, localSizeReader());
}

// The choice is kept by entry and not by row number, so rows that arrive above a chosen one do not
// move the mark to its neighbour.
bool TimeLineViewController::isChosen(const TimeLineEntry& entry) const {
    return std::find(mSelectedArray.begin(), mSelectedArray.end(), entry) != mSelectedArray.end();
}

kit::TableViewCell* TimeLineViewController::cellForRow(kit::TableView& table,
                                                       const kit::IndexPath& path) {
    if (mSortedArray.empty()) {
        static const char* kGuides[] = {"jv_add_memo", "jv_add_record", "jv_add_photo"};
        auto* cell = table.dequeueReusableCell("guide");
        if (cell == nullptr) {
            cell = new kit::TableViewCell("guide");
            cell->setSelectionStyle(kit::SelectionStyle::None);
            auto* frame = new kit::ImageView(QRectF(13, 10, 294, 231), "single_image_bg.png");
            auto* picture = new kit::ImageView(QRectF(6, 5, 281.5, 186));
            frame->addSubview(picture);
            cell->contentView()->addSubview(frame);
        }
        // The picture is found by its place, as the first child of the first child, in a new cell
        // and a reused one alike. A view added before either of them would break this.
        auto* frame = cell->contentView()->subviews().front();
        if (auto* picture = dynamic_cast<kit::ImageView*>(frame->subviews().front())) {
            // Rows 0, 1 and 2 show the memo, record and photo guides; the clamp keeps a number
            // outside that range within the array.
            picture->setImageName(kGuides[std::clamp(path.row, 0, 2)]);
        }
        return cell;
    }
    if (path.row >= static_cast<int>(mSortedArray.size())) {
        // One load-more row, kept; taken back from the reuse pool so that
        // the table never holds it twice.
        if (auto* pooled = dynamic_cast<NetBoxFileListTableViewMoreInfoCell*>(
                table.dequeueReusableCell("morecell"))) {
            mMoreInfoCell = pooled;
        } else if (mMoreInfoCell == nullptr) {
            mMoreInfoCell = new NetBoxFileListTableViewMoreInfoCell("morecell");
        }
        // Drawing this row is what asks for the next page, so scrolling to the end is enough to
        // load more. Once mDataOver is set the row is drawn without asking.
        if (mDataOver) {
            mMoreInfoCell->makeNomoreUI();
        } else {
            mMoreInfoCell->makeNormalUI();
            getNextPageData();
        }
        return mMoreInfoCell;
    }
    const TimeLineEntry& entry = mSortedArray[path.row];
    auto thumb = TimeLineData::thumbHeight(entry, mImageInfoArray, localSizeReader());
    // The pointer argument only names the cell class and is not read, so the calls pass null. A
    // pooled cell is used again if it is of that class, and a new one is made otherwise.
    auto dequeue = [&table]<class Cell>(Cell*) -> Cell* {
        if (auto* cell = dynamic_cast<Cell*>(table.dequeueReusableCell(Cell::kIdentifier))) {
            return cell;
        }
        return new Cell();
    };
    TimeLineViewCell* cell = nullptr;
    if (entry.batch) {
        if (std::dynamic_pointer_cast<NetdiskBatchRecord>(entry.batch)) {
            // The two single-file tests come first, and UploadFileCell takes whatever fails both.
            // Local transfers go through the same tests in the same order below, with their own
            // cell classes.
            if (TimeLineData::isSingleRegularFile(entry)) {
                cell = dequeue(static_cast<RegularFileCell*>(nullptr));
            } else if (TimeLineData::isSinglePicFile(entry)) {
                cell = dequeue(static_cast<SingleImageCell*>(nullptr));
            } else {
                cell = dequeue(static_cast<UploadFileCell*>(nullptr));
            }
        } else if (std::dynamic_pointer_cast<MemoBatchRecord>(entry.batch)) {
            cell = dequeue(static_cast<MemoCell*>(nullptr));
        } else if (std::dynamic_pointer_cast<AudioBatchRecord>(entry.batch)) {
            cell = dequeue(static_cast<RecordCell*>(nullptr));
        } else if (std::dynamic_pointer_cast<WebfavoBatchRecord>(entry.batch)) {
            cell = dequeue(static_cast<WebFavoCell*>(nullptr));
        }
    } else if (entry.rerave) {
        if (TimeLineData::isSingleRegularFile(entry)) {
            cell = dequeue(static_cast<ReraveRegularFileCell*>(nullptr));
        } else if (TimeLineData::isSinglePicFile(entry)) {
            cell = dequeue(static_cast<ReraveSingleImageCell*>(nullptr));
        } else {
            cell = dequeue(static_cast<ReraveUploadFileCell*>(nullptr));
        }
    }
    if (cell == nullptr) {
        // An entry of a kind the page does not know: an empty row of no
        // height.
        auto* empty = table.dequeueReusableCell("unknown");
        return empty != nullptr ? empty : new kit::TableViewCell("unknown");
    }
    // A reused cell still carries the state of its former row. It is reset first, then given its
    // thumbnail height, mark and mode, and filled last, so that those are in place when the launch
    // call runs. A reset placed later would undo them.
    cell->setSelected(false);
    cell->resetUI();
    if (thumb) {
        cell->setThumbHeight(*thumb);
    }
    cell->setMIsSelected(isChosen(entry));
    cell->setMIsEditMode(mIsEditMode);
    if (entry.batch) {
        cell->launchWithBatchRecord(entry.batch);
    } else if (auto* upload = dynamic_cast<ReraveUploadFileCell*>(cell)) {
        upload->launchWithReraveRecord(entry.rerave);
    } else if (auto* single = dynamic_cast<ReraveSingleImageCell*>(cell)) {
        single->launchWithReraveRecord(entry.rerave);
    } else if (auto* regular = dynamic_cast<ReraveRegularFileCell*>(cell)) {
        regular->launchWithReraveRecord(entry.rerave);
    }
    return cell;
}

void TimeLineViewController::scrollViewWillBeginDragging(kit::ScrollView& s) {
    // While choosing, a scroll folds the fan but leaves the bar up, because the bar holds the send
    // or delete button. setUIToNormal would lower it.
    if (mIsEditMode) {
        hideTabLayer();
    } else {
        setUIToNormal();
    }
    // Each of the three scroll methods passes its call on to the refresh header, which follows a
    // pull from its start to its release by them.
    mRefreshView->scrollViewWillBeginDragging(s);
}

void TimeLineViewController::scrollViewDidScroll(kit::ScrollView& s) {
    mRefreshView->scrollViewDidScroll(s);
}

void TimeLineViewController::scrollViewDidEndDragging(kit::ScrollView& s, bool decelerate) {
    mRefreshView->scrollViewDidEndDragging(s, decelerate);
}

// Buttons, modes, selection, send and delete.

void TimeLineViewController::showAlert(const QString& title, const QString& message,
                                       const QString& cancel, const QString& confirm, int tag,
                                       KSAlertViewDelegate* delegate) {
    auto alert = std::make_shared<KSAlertView>(title, message, delegate, cancel, confirm);
    alert->setTag(tag);
    alert->show();
    // Alerts that are no longer showing are let go before the new one is kept, so the list does
    // not grow with use. The ones kept are those whose delegate the destructor clears.
    std::erase_if(mAlerts, [](const auto& a) { return !a->isShowing(); });
    mAlerts.push_back(alert);
}

void TimeLineViewController::showNothingChosenAlert() {
    showAlert("", QString::fromUtf8("您还没有选择任何文件！"), QString::fromUtf8("确定"), "", 0,
              nullptr);
}

void TimeLineViewController::toggleSideMenu() {
    if (mRoot != nullptr) {
        mRoot->menuAction(true);
    }
}

void TimeLineViewController::onMenuBtnClick() {
    // With the device panel in view (2) the button does nothing; the page has to come back to 1
    // first. Between 0 and 1 the status and the menu are switched as a pair, as the menu's own
    // state is not read back here.
    if (mTimelineStatus != 0 && mTimelineStatus != 1) {
        return;
    }
    setMTimelineStatus(mTimelineStatus == 0 ? 1 : 0);
    setUIToNormal();
    toggleSideMenu();
}

void TimeLineViewController::moveFanButtons(bool open) {
    // The three buttons are made together at the first call, so testing one stands for all. Until
    // then they are null, which is why the other methods test them before use. They are put in
    // below the logo button, which hides them when folded.
    if (mWriteMemoBtn == nullptr) {
        auto make = [this](const char* normal, const char* hover, std::function<void()> action) {
            auto* button = new kit::Button(QRectF(136.5, 0, 47, 47));
            button->setImage(normal);
            button->setImage(hover, kit::ControlState::Highlighted);
            button->addTarget([action](kit::Button&) { action(); });
            view()->insertSubviewBelow(button, mShowTabLayerBtn);
            return button;
        };
        mWriteMemoBtn =
            make("write_memo_normal.png", "write_memo_hover.png", [this] { onNoteBtnClick(); });
        mAudioRecordBtn = make("audio_record_normal.png", "audio_record_hover.png",
                               [this] { onRecordBtnClick(); });
        mTakePhotoBtn = make("take_photo_normal.png", "take_photo_hover.png",
                             [this] { onTakePhotoBtnClick(); });
    }
    kit::Button* memo = mWriteMemoBtn;
    kit::Button* record = mAudioRecordBtn;
    kit::Button* photo = mTakePhotoBtn;
    // Folded, the buttons wait hidden under the logo, whose tab leaves the
    // title readable; they show while they unfold and hide once folded.
    if (open) {
        for (kit::Button* b : {memo, record, photo}) {
            b->setHidden(false);
        }
    }
    // The animation's end may come after the page is destroyed. The weak pointer lets the handler
    // find that out without keeping the page alive.
    std::weak_ptr<kit::ViewController> page = weak_from_this();
    kit::View::animate(
        kTimeLinePageAnimation,
        [memo, record, photo, open] {
            // Folded, a button 47 wide is centred in the 320 page at (320 - 47) / 2 = 136.5. Open,
            // the outer two stand 77 to either side, at 59.5 and 213.5, and 10 higher than the
            // middle one.
            memo->setFrame(QRectF(open ? QPointF(59.5, 45) : QPointF(136.5, 0), QSizeF(47, 47)));
            record->setFrame(QRectF(open ? QPointF(136.5, 55) : QPointF(136.5, 0), QSizeF(47, 47)));
            photo->setFrame(QRectF(open ? QPointF(213.5, 45) : QPointF(136.5, 0), QSizeF(47, 47)));
        },
        [this, page](bool) {
            // The weak pointer is tested first, since the other two tests read members of the
            // page. The fan may have been opened again while it was folding; the flag then reads
            // true and the buttons stay visible. The end of an unfolding stops here for the same
            // reason.
            if (page.expired() || mIsTabLayerShow || mWriteMemoBtn == nullptr) {
                return;
            }
            for (kit::Button* b : {mWriteMemoBtn, mAudioRecordBtn, mTakePhotoBtn}) {
                b->setHidden(true);
            }
        });
}

void TimeLineViewController::showTabLayer() {
    // Set before the animation starts, because the animation's end reads it to decide whether to
    // hide the buttons.
    mIsTabLayerShow = true;
    moveFanButtons(true);
}

void TimeLineViewController::hideTabLayer() {
    mIsTabLayerShow = false;
    // If the fan was never opened there are no buttons, and moveFanButtons would build them just
    // to fold them.
    if (mWriteMemoBtn != nullptr) {
        moveFanButtons(false);
    }
}

void TimeLineViewController::onShowBtnClick() {
    if (mIsTabLayerShow) {
        hideTabLayer();
    } else {
        showTabLayer();
    }
}

// The page's titles are set through here, so that the tap area follows the words. A title set
// directly would leave the area standing over other text.
void TimeLineViewController::setPageTitle(const QString& title) {
    setTitleLayerTitle(title);
    layTitleTapArea();
}

void TimeLineViewController::layTitleTapArea() {
    // viewDidLoad sets its first title before the area exists; it lays the area out once more
    // after making it.
    if (mTitleTapArea == nullptr) {
        return;
    }
    const QString& title = titleLayerTitleLabel->text();
    // The words themselves are the test, so the area also goes away while a choosing mode shows
    // its own title, even when signed out.
    const bool signedOut = title == QString::fromUtf8(kSignedOutTitle);
    mTitleTapArea->setHidden(!signedOut);
    if (signedOut) {
        // The words and a margin a finger needs, down to the label's foot,
        // where the logo's tab begins.
        const QRectF label = titleLayerTitleLabel->frame();
        // With words 60 wide, a margin of 10 and the label's centre at 160, the area is 80 wide
        // and runs from 120 to 200.
        const double width =
            titleLayerTitleLabel->sizeThatFits(label.size()).width() + 2 * kTitleTapMargin;
        mTitleTapArea->setFrame(
            QRectF(label.center().x() - width / 2, 0, width, label.bottom()));
    }
}

void TimeLineViewController::onTitleLayerTap() {
    // The label has a tap recognizer of its own that stays on whatever the title reads, so the
    // words are tested here too and not only when the area is shown.
    if (titleLayerTitleLabel->text() != QString::fromUtf8(kSignedOutTitle)) {
        return;
    }
    if (auto* opener = ScreenOpener::current(); opener && mainNavigation()) {
        opener->openSignIn(*mainNavigation(), 0);
    }
}

void TimeLineViewController::onNoteBtnClick() {
    hideTabLayer();
    // Without a factory, or if it gives no editor, the tap just folds the fan.
    if (memoEditorFactory() && mainNavigation()) {
        if (auto editor = memoEditorFactory()()) {
            mainNavigation()->pushViewController(editor, true);
        }
    }
}

void TimeLineViewController::onRecordBtnClick() {
    hideTabLayer();
    // One recorder page is kept and pushed again at each tap, whereas the memo editor and the
    // photo page are made anew each time.
    if (!mAudioRecorder && recorderFactory()) {
        mAudioRecorder = recorderFactory()();
    }
    if (mAudioRecorder && mainNavigation()) {
        mainNavigation()->pushViewController(mAudioRecorder, true);
    }
}

void TimeLineViewController::onTakePhotoBtnClick() {
    hideTabLayer();
    auto camera = platform::Camera::shared();
    // The camera is tested before the sign-in, so that no one is asked to sign in for a camera the
    // device does not have.
    if (!camera || !camera->isAvailable()) {
        showAlert("", QString::fromUtf8("该设备不能拍照！"), QString::fromUtf8("确定"), "", 0,
                  nullptr);
        return;
    }
    if (!BPSystem::isLoged()) {
        showAlert(QString::fromUtf8("登录后才能拍照上传"),
                  QString::fromUtf8("您还没有登录,是否登录"), QString::fromUtf8("取消"),
                  QString::fromUtf8("登录"), kLoginAlertTag, this);
        return;
    }
    if (takePhotoFactory() && mainNavigation()) {
        if (auto page = takePhotoFactory()()) {
            mainNavigation()->pushViewController(page, true);
        }
    }
}

void TimeLineViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    // The tag tells the sign-in question from the page's other alerts, which are shown with tag 0.
    // A press on cancel has another index and changes nothing.
    if (alert.tag() == kLoginAlertTag && index == KSAlertView::kConfirmIndex) {
        if (auto* opener = ScreenOpener::current(); opener && mainNavigation()) {
            opener->openSignIn(*mainNavigation(), 0);
        }
    }
}

void TimeLineViewController::moveBottomView(double y) {
    kit::View* bar = mBottomView;
    kit::View::animate(kTimeLinePageAnimation, [bar, y] { bar->setFrame(QRectF(0, y, 320, 47)); });
}

void TimeLineViewController::onBottomViewSwip(bool up) {
    hideTabLayer();
    const double contentHeight = contentLayerViewSize.height();
    moveBottomView(up ? contentHeight - 47 : contentHeight);
}

void TimeLineViewController::showCounts() {
    QString count = QString::number(static_cast<int>(mSelectedArray.size()));
    // Both labels are made in viewDidLoad, so testing one covers the two. They show the same
    // number, since the choice is shared and only one strip is visible at a time.
    if (mSendNumLabel != nullptr) {
        mSendNumLabel->setText(count);
        mDeleteNumLabel->setText(count);
    }
}

// The kind is 1 for sending and 2 for deleting; leaveMode puts it back to 0. Either mode starts
// with nothing chosen.
void TimeLineViewController::enterMode(int kind) {
    hideTabLayer();
    // The logo button lies over the title, so it is hidden to make the instruction readable; this
    // also keeps the fan from being opened while choosing.
    for (kit::Button* button : {mAudioRecordBtn, mWriteMemoBtn, mTakePhotoBtn, mShowTabLayerBtn}) {
        if (button != nullptr) {
            button->setHidden(true);
        }
    }
    setPageTitle(QString::fromUtf8(kind == 1 ? "请选择要发送的项目" : "请选择要删除的项目"));
    // The mode and the emptied choice are in place before the table is rebuilt, because cellForRow
    // reads both to draw the marks.
    mIsEditMode = true;
    mEditKind = kind;
    mSelectedArray.clear();
    refreshTableView();
    mRightUpBtn->setImage("jv_exit_normal.png");
    mRightUpBtn->setImage("jv_exit_hover.png", kit::ControlState::Highlighted);
    showCounts();
    kit::View* strip = kind == 1 ? mSendView : mDeleteView;
    // The strip is made clear before it is shown, so that it does not flash at full strength
    // before the fade starts. It is brought to the front to cover the bar's two menu buttons.
    strip->setAlpha(0);
    strip->setHidden(false);
    mBottomView->bringSubviewToFront(strip);
    kit::View::animate(kTimeLinePageAnimation, [strip] { strip->setAlpha(1); });
}

void TimeLineViewController::onSendMenuBtnClick() {
    enterMode(1);
}

void TimeLineViewController::onDeleteMenuBtnClick() {
    enterMode(2);
}

// With merge the rows are built again from the kept lists; without it they are only redrawn.
// Sending and deleting pass false because they have changed no rows, have already taken theirs
// out, or start a refresh of their own right after.
void TimeLineViewController::leaveMode(bool merge) {
    setPageTitle(QString::fromUtf8(BPSystem::isLoged() ? kSignedInTitle : kSignedOutTitle));
    for (kit::Button* button : {mAudioRecordBtn, mWriteMemoBtn, mTakePhotoBtn, mShowTabLayerBtn}) {
        if (button != nullptr) {
            button->setHidden(false);
        }
    }
    mIsEditMode = false;
    mEditKind = 0;
    // Cleared before the table is redrawn, so that the rows come up without marks. Whoever still
    // needs the choice has to use it before calling leaveMode.
    mSelectedArray.clear();
    if (merge) {
        refreshTableView();
    } else if (mTableView != nullptr) {
        mTableView->reloadData();
    }
    mRightUpBtn->setImage("");
    mRightUpBtn->setImage("", kit::ControlState::Highlighted);
    mRightUpBtn->setBackgroundImage("person_normal.png");
    mRightUpBtn->setBackgroundImage("person_hover.png", kit::ControlState::Highlighted);
    moveBottomView(contentLayerViewSize.height());
    mSendView->setHidden(true);
    mDeleteView->setHidden(true);
}

void TimeLineViewController::onCellTapNotification(const TimeLineEntry& entry) {
    // Outside a choosing mode a tap on a row chooses nothing; it folds the fan and lowers the bar.
    if (!mIsEditMode) {
        setUIToNormal();
        return;
    }
    hideTabLayer();
    if (!entry.identity()) {
        return;
    }
    // Memos and web favourites cannot be chosen in either mode. For a local transfer the batch is
    // null, both casts give null, and the entry goes through.
    if (std::dynamic_pointer_cast<MemoBatchRecord>(entry.batch) ||
        std::dynamic_pointer_cast<WebfavoBatchRecord>(entry.batch)) {
        return;
    }
    // A second tap on the same entry takes it out again, so an entry stands in the list at most
    // once.
    auto found = std::find(mSelectedArray.begin(), mSelectedArray.end(), entry);
    if (found != mSelectedArray.end()) {
        mSelectedArray.erase(found);
    } else {
        mSelectedArray.push_back(entry);
    }
    showCounts();
}

void TimeLineViewController::onSendBtnClick() {
    if (mSelectedArray.empty()) {
        showNothingChosenAlert();
        return;
    }
    // The two sources go into separate lists: a cloud file is described by name, address and size,
    // a local one by its path.
    SendDictionary files;
    for (const auto& entry : mSelectedArray) {
        if (entry.batch) {
            std::optional<std::string> path, shareUrl, size;
            if (auto audio = std::dynamic_pointer_cast<AudioBatchRecord>(entry.batch)) {
                path = audio->mPath;
                shareUrl = audio->mShareUrl;
                size = audio->mSize;
            } else if (auto first = TimeLineData::firstFileRecord(*entry.batch)) {
                path = first->mPath;
                shareUrl = first->mShareUrl;
                size = first->mSize;
            } else {
                continue;
            }
            std::string name = timeLinePageLastComponent(path.value_or(""));
            long long bytes = TimeLineData::intValue(size);
            // A cloud file goes along only with a name, an address and a size other than 0. One
            // that lacks any of these is left out without a message, and the others are still
            // sent.
            if (!name.empty() && shareUrl && !shareUrl->empty() && bytes != 0) {
                auto shake = std::make_shared<TpShakeFile>();
                shake->setMCategoryName(name);
                shake->setMUrl(*shareUrl);
                shake->setMFileSize(static_cast<std::uint64_t>(bytes));
                files.boxFileList.push_back(shake);
            }
        } else if (entry.rerave && entry.rerave->mTaskInfo) {
            auto list = entry.rerave->mTaskInfo->mFileInfoList();
            const int type = entry.rerave->mTaskInfo->mType();
            for (const auto& file :
                 list ? list->snapshot() : std::vector<std::shared_ptr<TpFileInfo>>{}) {
                // A file that failed, or is no longer at its path, is not
                // sent: what stands at its path, if anything, is not one
                // that went.
                if (file && !TimeLineData::fileFailed(*file) &&
                    !TimeLineData::receivedFileGone(*file, type)) {
                    files.localFileList.push_back(file->mLocalPath().value_or(""));
                }
            }
        }
    }
    if (auto* opener = ScreenOpener::current(); opener && mainNavigation()) {
        opener->openSendListWithDictionary(*mainNavigation(), rerave(), files);
    }
    leaveMode(false);
}

void TimeLineViewController::onDeleteBtnClick() {
    if (mSelectedArray.empty()) {
        showNothingChosenAlert();
        return;
    }
    std::vector<std::string> batchIds;
    // Local records are removed at once, while the ids of cloud batches are gathered for one
    // request. With two batches and one transfer chosen, the transfer goes now and the request
    // carries two ids.
    for (const auto& entry : mSelectedArray) {
        if (entry.batch) {
            batchIds.push_back(entry.batch->mBatchId.value_or(""));
        } else if (entry.rerave) {
            if (entry.rerave->mTaskInfo) {
                rerave()->removeByToken(entry.rerave->mTaskInfo->mToken(), nullptr);
            }
            // Taken out of both lists: mSortedArray because leaving the mode only redraws it, and
            // mReraveRecordArray so that the next merge does not bring the record back.
            std::erase(mSortedArray, entry);
            std::erase(mReraveRecordArray, entry.rerave);
        }
    }
    // The mode stays on until the answer, because deleteRecordRet reads mSelectedArray to know
    // which entries to take out. With local records alone there is nothing to wait for.
    if (!batchIds.empty()) {
        showActivity();
        mDeleteTaskId = BpFeedBox::instance().deleteRecord(batchIds, {}, mListener);
        return;
    }
    leaveMode(false);
}

void TimeLineViewController::deleteRecordRet(int errCode) {
    hideActivity();
    if (serviceAnswerLost(errCode)) {
        // Any of them may be gone: the timeline is read again.
        showAlert(QString::fromUtf8("删除提示"),
                  QString::fromUtf8("所选的记录可能已删除\n") + serviceAnswerLostReason(),
                  QString::fromUtf8("确定"), "", 0, nullptr);
        leaveMode(false);
        OnRefreshNotification();
        return;
    }
    // A refused deletion keeps the mode and the choice, so the user can press delete again without
    // choosing anew.
    if (errCode != 0) {
        showAlert(QString::fromUtf8("删除提示"), QString::fromUtf8("删除失败，请重试！"),
                  QString::fromUtf8("确定"), "", 0, nullptr);
        return;
    }
    // The deleted entries leave the kept lists too, so that a later merge
    // does not bring them back before the next restart.
    for (const auto& entry : mSelectedArray) {
        // This has to come before leaveMode, which empties mSelectedArray.
        std::erase(mSortedArray, entry);
        if (entry.batch && mTimeline) {
            std::erase(mTimeline->mBatchArray, entry.batch);
        }
    }
    leaveMode(false);
}

// Position states.

void TimeLineViewController::slidePage(double x) {
    kit::View* page = view();
    QRectF frame = page->frame();
    // moveLeft shifts the frame and keeps its size; setLeft would hold the right edge in place and
    // change the width.
    frame.moveLeft(x);
    kit::View::animate(kTimeLinePageAnimation, [page, frame] { page->setFrame(frame); });
}

// Besides keeping the number, this puts a clear cover over the timeline in positions 0 and 2 and
// takes it away otherwise. The cover catches the taps and swipes that bring the page back, so they
// do not reach the table. It is 320 wide and leaves the device panel free. Before the view is
// loaded only the number is kept.
void TimeLineViewController::setMTimelineStatus(int status) {
    mTimelineStatus = status;
    if (!isViewLoaded()) {
        return;
    }
    if (status == 0 || status == 2) {
        // Setting the same position twice is harmless: onSwip sets 2 again after swipeToRight, and
        // the cover already there is kept.
        if (mSideSwapView == nullptr) {
            mSideSwapView = new kit::View(QRectF(0, 0, 320, view()->frame().height()));
            mSideSwapView->setUserInteractionEnabled(true);
            mSideSwapView->addGestureRecognizer(std::make_shared<kit::SwipeGestureRecognizer>(
                kit::SwipeDirection::Left,
                [this](kit::GestureRecognizer&) { onSideViewSwipe(true); }));
            mSideSwapView->addGestureRecognizer(std::make_shared<kit::SwipeGestureRecognizer>(
                kit::SwipeDirection::Right,
                [this](kit::GestureRecognizer&) { onSideViewSwipe(false); }));
            mSideSwapView->addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>(
                [this](kit::GestureRecognizer&) { onSideViewTap(); }));
            view()->addSubview(mSideSwapView);
        }
    } else if (mSideSwapView != nullptr) {
        // This can run inside one of the cover's own gesture handlers, as when a tap on it sets
        // position 1. The view is therefore taken off at once but destroyed later; deleting it
        // here would free a recognizer that is still running. The member is cleared first, so the
        // next 0 or 2 builds a new cover.
        kit::View* cover = mSideSwapView;
        mSideSwapView = nullptr;
        cover->removeFromSuperview();
        cover->deleteLater();
    }
}

void TimeLineViewController::onSwip(bool toLeft) {
    // The table's swipes count only with the page in place; in the other positions the cover's own
    // swipes take over.
    if (mTimelineStatus != 1) {
        return;
    }
    if (toLeft) {
        swipeToRight();
        setMTimelineStatus(2);
    } else {
        setUIToNormal();
        setMTimelineStatus(0);
        toggleSideMenu();
    }
}

void TimeLineViewController::onSideViewSwipe(bool toLeft) {
    // The swipe that closes runs opposite to the one that opened: left puts the side menu away,
    // right puts the device panel away. The other direction does nothing in either position.
    if (mTimelineStatus == 0 && toLeft) {
        setUIToNormal();
        toggleSideMenu();
        setMTimelineStatus(1);
    } else if (mTimelineStatus == 2 && !toLeft) {
        swipeToNormal();
        setMTimelineStatus(1);
    }
}

void TimeLineViewController::onSideViewTap() {
    // A tap has no direction, so it closes whichever of the two is open.
    if (mTimelineStatus == 0) {
        setUIToNormal();
        toggleSideMenu();
        setMTimelineStatus(1);
    } else if (mTimelineStatus == 2) {
        swipeToNormal();
        setMTimelineStatus(1);
    }
}

void TimeLineViewController::swipeToRight() {
    if (mIsEditMode || mTimelineStatus != 1) {
        return;
    }
    setMTimelineStatus(2);
    // The page slides only from its resting place, so one already shifted is not moved again,
    // though the panel is still told that it appears.
    if (view()->frame().x() == 0) {
        slidePage(kPanelShift);
    }
    if (mDevListController) {
        mDevListController->OutsideviewWillAppear();
    }
}

void TimeLineViewController::swipeToNormal() {
    // The frame, and not the status, tells whether there is anything to slide back, because
    // callers set the status at different times: TransferSendDevListViewPlugPop before this call,
    // onSideViewTap after it. At rest the call does nothing, and the panel is not told twice that
    // it goes.
    if (view()->frame().x() != 0) {
        slidePage(0);
        if (mDevListController) {
            mDevListController->OutsideviewWillDisappear();
        }
    }
}

// Only folds the fan and lowers the bar. The page's position, the choosing mode and the choice
// stay as they are.
void TimeLineViewController::setUIToNormal() {
    hideTabLayer();
    if (mBottomView != nullptr) {
        moveBottomView(contentLayerViewSize.height());
    }
}

void TimeLineViewController::onTransferBtnClick() {
    // While choosing, this button is the way out: the mode ends without sending or deleting, and
    // the rows are merged again. The page does not slide on that press.
    if (mIsEditMode) {
        leaveMode(true);
        return;
    }
    setUIToNormal();
    if (mTimelineStatus == 1) {
        slidePage(kPanelShift);
        setMTimelineStatus(2);
    } else if (mTimelineStatus == 2) {
        slidePage(0);
        setMTimelineStatus(1);
    }
    if (mDevListController) {
        mDevListController->OutsideviewWillAppear();
    }
}

// Given to the device panel in viewDidLoad as its way back to the timeline. It ends at position 1
// with the cover gone, and the slide is skipped if the page is already in place.
void TimeLineViewController::TransferSendDevListViewPlugPop() {
    setMTimelineStatus(1);
    swipeToNormal();
}
