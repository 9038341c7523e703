/*
 * Runs the main screen: a menu that slides in from the left and a content area showing one of five
 * pages. viewDidLoad creates both areas, then initController builds the pages, the menu rows and
 * the first selection. Pages, rows and row tags share one index, so a tap on a row goes through
 * setViewControllerIndex to updateContentView, which puts the chosen page in front. Pages 2 and 3
 * need a signed-in user; until then a product guide takes their place, and the login notification
 * swaps it out. Transfer failures and files that cannot be opened are reported here as alerts and
 * sheets.
 */
#include "ui/shell/KSViewController.h"

#include <QUrl>

#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/TransferLocalBoxInterface.h"
#include "services/UsageReport.h"
#include "ui/kit/Alert.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ShellNotifications.h"

using namespace kit;

// Must run before selected() or any access to the icon, title or hover view, since these are
// created here. The images and the label get no frame yet; initTabBar places them. The two lines
// at the foot form a groove: in a row 45 high the dark one lies at 43 and the light one at 44.
void TableBarButtonView::makeUI() {
    setBackgroundColor(Qt::transparent);
    addGestureRecognizer(std::make_shared<TapGestureRecognizer>([this](auto&) { click(); }));
    mHoverBackgroundView = new ImageView();
    mHoverBackgroundView->setHidden(true);
    addSubview(mHoverBackgroundView);
    mIconImageView = new ImageView();
    addSubview(mIconImageView);
    mTitleLabel = new Label();
    mTitleLabel->setTextColor(Qt::white);
    addSubview(mTitleLabel);
    double w = frame().width();
    double h = frame().height();
    auto* dark = new View(QRectF(0, h - 2, w, 1));
    dark->setBackgroundColor(QColor(56, 56, 56));
    dark->setUserInteractionEnabled(false);
    addSubview(dark);
    auto* light = new View(QRectF(0, h - 1, w, 1));
    light->setBackgroundColor(QColor(97, 97, 97));
    light->setUserInteractionEnabled(false);
    addSubview(light);
}

void TableBarButtonView::selected(bool on) {
    mSelected = on;
    mHoverBackgroundView->setHidden(!on);
}

// The tag is read at the tap, so it has to equal the page's index by then. The page changes first
// and is then uncovered as the menu slides away.
void TableBarButtonView::click() {
    mRoot->setViewControllerIndex(static_cast<unsigned>(tag()), true);
    mRoot->hideTabBar(true);
}

MenuPageController::MenuPageController(KSViewController* root, const QString& title)
    : mRoot(root), mTitle(title) {}

void MenuPageController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(mTitle);
    menuButton = new Button(QRectF(12, 3, 38, 38));
    menuButton->setBackgroundImage("main_menu_normal.png", ControlState::Normal);
    menuButton->setBackgroundImage("main_menu_hover.png", ControlState::Highlighted);
    // The handlers below capture this pointer rather than the page, so root has to outlive the
    // button and the recognizers.
    KSViewController* root = mRoot;
    titleLayerView->addSubview(menuButton);
    if (root == nullptr) {
        // A page shown without the side menu has nothing to open.
        return;
    }
    menuButton->addTarget([root](Button&) { root->menuAction(true); });
    // Each swipe takes the touch only when it has something to do, so that
    // a page's own swipe the other way (the home page's to the device
    // panel) still gets it.
    auto opens = std::make_shared<SwipeGestureRecognizer>(
        SwipeDirection::Right, [root](auto&) { root->menuAction(true); });
    opens->setShouldBegin([root](auto&) { return !root->mTabbarShowing; });
    view()->addGestureRecognizer(opens);
    auto closes = std::make_shared<SwipeGestureRecognizer>(
        SwipeDirection::Left, [root](auto&) { root->menuAction(true); });
    closes->setShouldBegin([root](auto&) { return root->mTabbarShowing; });
    view()->addGestureRecognizer(closes);
}

void ProductGuideView::addViewBackground() {
    view()->setBackgroundColor(QColor(237, 237, 237));
}

void ProductGuideView::viewDidLoad() {
    MenuPageController::viewDidLoad();
    static const char* kPictures[] = {"login_guide1.png", "login_guide2.png", "login_guide3.png"};
    mScrollView = new ScrollView(QRectF(0, 0, 320, 340));
    mScrollView->setContentSize(QSizeF(960, 340));
    mScrollView->setPagingEnabled(true);
    mScrollView->setShowsIndicators(false);
    mScrollView->setDelegate(this);
    contentLayerView->addSubview(mScrollView);
    for (int i = 0; i < 3; ++i) {
        // Each picture is centred on its own 320-point page: the frames start at 19, 339 and 659,
        // and a width of 282 leaves 19 on either side.
        auto* frame = new ImageView(QRectF(19 + 320 * i, 10, 282, 329), "guide_image_bg.png");
        auto* picture = new ImageView(QRectF(2, 0.5, 278, 327), kPictures[i]);
        picture->setCornerRadius(3);
        picture->setClipsToBounds(true);
        frame->addSubview(picture);
        mScrollView->addSubview(frame);
    }
    auto* dots = new View(QRectF(130, 343, 60, 20));
    contentLayerView->addSubview(dots);
    for (int i = 0; i < 3; ++i) {
        mPointBtn[i] = new Button(QRectF(0, 0, 7, 7));
        mPointBtn[i]->setCenter(QPointF(10 + 20 * i, 10));
        // Tags count from 1 while pages count from 0; changePage takes the 1 off again.
        mPointBtn[i]->setTag(i + 1);
        mPointBtn[i]->setBackgroundImage("guide_point.png", ControlState::Normal);
        mPointBtn[i]->setBackgroundImage("guide_point_h.png", ControlState::Selected);
        mPointBtn[i]->addTarget([this](Button& dot) { changePage(dot.tag()); });
        dots->addSubview(mPointBtn[i]);
    }
    // Lights the first dot at once, without waiting for a scroll callback.
    setBtnState(0);
    auto* bar = new ImageView(QRectF(8, 364, 304, 46), "guide_btn_bg.png");
    contentLayerView->addSubview(bar);
    const QString titles[] = {QString::fromUtf8("登录"), QString::fromUtf8("注册Tavrel帐号")};
    for (int i = 0; i < 2; ++i) {
        // The buttons span 11 to 160 and 161 to 310, which leaves one point between them on the
        // bar.
        auto* b = new Button(QRectF(i == 0 ? 11 : 161, 366, 149, 40));
        b->setTitle(titles[i]);
        b->setTitleFont(Fonts::system(14));
        b->setTitleColor(QColor(95, 95, 95));
        b->setBackgroundImage("guide_btn.png", ControlState::Normal);
        b->setBackgroundImage("guide_btn_h.png", ControlState::Highlighted);
        if (i == 0) {
            b->addTarget([this](Button&) { loginBtnTap(); });
        } else {
            b->addTarget([this](Button&) { registBtnTap(); });
        }
        contentLayerView->addSubview(b);
    }
}

// Signing in needs both a navigation controller to push on and a registered opener; if either is
// absent, the tap does nothing.
void ProductGuideView::loginBtnTap() {
    auto* nav = mRoot->navigationController();
    auto* opener = ScreenOpener::current();
    if (nav && opener) {
        opener->openSignIn(*nav, 0);
    }
}

void ProductGuideView::registBtnTap() {
    auto* nav = mRoot->navigationController();
    auto* opener = ScreenOpener::current();
    if (nav && opener) {
        opener->openRegistration(*nav);
    }
}

// Picks the page that covers the middle of the 320-point viewport, so the dot changes halfway
// through a drag: offset 159 gives 319 / 320, page 0, and offset 160 gives page 1. The limits
// catch offsets pulled beyond the ends: -200 stays on page 0, and 800 or more on page 2.
int ProductGuideView::pageIndexForOffset(double x) {
    double sum = x + 160;
    if (sum < 0) {
        return 0;
    }
    if (sum >= 960) {
        return 2;
    }
    return static_cast<int>(sum / 320);
}

void ProductGuideView::scrollViewDidScroll(ScrollView& scrollView) {
    setBtnState(pageIndexForOffset(scrollView.contentOffset().x()));
}

// The dot is set before the animated scroll starts, so the tap shows at once. Tag 3 scrolls to
// offset 640.
void ProductGuideView::changePage(int tag) {
    setBtnState(tag - 1);
    mScrollView->setContentOffset(QPointF((tag - 1) * 320.0, 0), true);
}

void ProductGuideView::setBtnState(int page) {
    for (int i = 0; i < 3; ++i) {
        if (mPointBtn[i]) {
            mPointBtn[i]->setSelected(i == page);
        }
    }
}

// Works out the open and closed frames once, for moveMenu to switch between. The closed menu lies
// just outside the left edge; when it opens, the content moves right by the same width and keeps
// its 320 points, so its right part is clipped by the root view.
KSViewController::KSViewController() {
    double h = H();
    mViewFrame = QRectF(0, 0, 320, h);
    mTabBarHideFrame = QRectF(-kMenuWidth, 0, kMenuWidth, h);
    mContentViewHideFrame = QRectF(kMenuWidth, 0, 320, h);
    mTabBarFrame = QRectF(0, 0, kMenuWidth, h);
    mContentViewFrame = QRectF(0, 0, 320, h);
    mTransferLocalBoxInterface = TransferLocalBoxInterface::create();
    mTransferLocalBoxInterface->setDelegate(this);
}

void KSViewController::relayFileGivenUp(const std::string& cloudPath, const std::string& why) {
    platform::logf("relay: told that %s was not received (%s)", cloudPath.c_str(), why.c_str());
    // The folder keeps its slash: "/a/b/c.txt" splits into "/a/b/" and "c.txt". A path without a
    // slash is all name, with an empty folder.
    auto slash = cloudPath.rfind('/');
    std::string name = cloudPath.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string folder = cloudPath.substr(0, slash == std::string::npos ? 0 : slash + 1);
    // The alert says where the file still is: a name too long for its two
    // lines loses characters from its middle, never the folder.
    const QList<uint> whole = kit::shownName(name).toUcs4();
    // Builds the text with kept characters of the name around an ellipsis, the odd one going to
    // the head: 5 of "abcdefghij" gives "abc…ij". Counting in UCS-4 code points keeps a surrogate
    // pair from being cut in half.
    auto message = [&](qsizetype kept) {
        QString shown;
        if (kept >= whole.size()) {
            shown = QString::fromUcs4(reinterpret_cast<const char32_t*>(whole.data()), whole.size());
        } else {
            const qsizetype head = (kept + 1) / 2;
            const qsizetype tail = kept - head;
            shown = QString::fromUcs4(reinterpret_cast<const char32_t*>(whole.data()), head) +
                    QChar(0x2026) +
                    QString::fromUcs4(
                        reinterpret_cast<const char32_t*>(whole.data() + whole.size() - tail),
                        tail);
        }
        return QString::fromUtf8("“") + shown + QString::fromUtf8("”仍在网盘的 ") +
               kit::shownName(folder) + QString::fromUtf8(" 中");
    };
    qsizetype kept = whole.size();
    // Drops one character at a time until the text fits two lines, measured with the titled font
    // because the alert below has a title. It stops at two characters, one on each side of the
    // ellipsis, even if a long folder still needs more lines.
    while (kept > 2 && KSAlertView::messageLines(message(kept), true) > 2) {
        --kept;
    }
    auto alert = std::make_shared<KSAlertView>(QString::fromUtf8("中转文件未能接收"),
                                               message(kept), nullptr,
                                               QString::fromUtf8("确定"), "");
    alert->show();
}

KSViewController::~KSViewController() {
    // Detaches from whatever could still call back before the members go: first the delegates,
    // then the observers and the delayed calls, whose lambdas hold this as a plain pointer.
    mTransferLocalBoxInterface->setDelegate(nullptr);
    if (mCloudAlbumAutoSyncController) {
        mCloudAlbumAutoSyncController->setDelegate(nullptr);
    }
    dropMonitor();
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    cancelDelayed(this);
}

// The constructor derives all the frames from this height, so a later change of screen type does
// not reach them.
double KSViewController::H() const {
    return TwoLayerViewController::isTallScreen() ? 548 : 460;
}

void KSViewController::loadView() {
    auto* root = new View(mViewFrame);
    root->setBackgroundColor(Qt::white);
    root->setClipsToBounds(true);
    setView(root);
}

// Both areas must exist before initController: initTabBar reads the menu's width and adds rows to
// it, and updateContentView returns without a content view, which would leave the first page
// unshown.
void KSViewController::viewDidLoad() {
    mTabBar = new View(mTabBarHideFrame);
    mTabBar->setBackgroundPattern("tabbar_background.png");
    view()->addSubview(mTabBar);
    mContentView = new View(mContentViewFrame);
    mContentView->setBackgroundColor(Qt::white);
    view()->addSubview(mContentView);
    mTabBar->addGestureRecognizer(std::make_shared<SwipeGestureRecognizer>(
        SwipeDirection::Left, [this](auto&) { swipeLeft(); }));
    initController();
    if (onRestartDiscover) {
        onRestartDiscover();
    }
    // A hook that is set replaces the standard online report instead of adding to it.
    if (onOnlineReport) {
        onOnlineReport();
    } else {
        UsageReport::reportOnlinePacket();
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    // The ids are kept so that the destructor can remove the observers. A finished profile edit
    // redraws the user's row with the new name and avatar.
    mObservers.push_back(center.addObserver(
        kEditAuthorFinishNotification, nullptr, [this](const auto&) { updatebTransferInfo(); },
        this));
    mObservers.push_back(center.addObserver(
        kLoginSucceedMessage, nullptr,
        [this](const auto&) {
            // The guide gives way to the real page first; the backup check is then scheduled
            // again, as it is at the end of loading, because the user may have signed in since.
            loginSucceed();
            scheduleAlbumBackupCheck();
        },
        this));
    observeTransfers();
    scheduleAlbumBackupCheck();
}

// These hooks supply the pages and are shared by all instances. They are read when a controller
// builds its page list, so they must be set before its view loads; setting one later leaves
// existing pages as they are. Where a hook is empty, a plain MenuPageController stands in.
std::function<std::shared_ptr<kit::ViewController>(KSViewController*, const QString&)>
    KSViewController::homePageFactory;
std::function<std::shared_ptr<kit::ViewController>(KSViewController*, const QString&)>
    KSViewController::drivePageFactory;
std::function<std::shared_ptr<kit::ViewController>(KSViewController*)>
    KSViewController::settingsPageFactory;
std::function<std::shared_ptr<kit::ViewController>(KSViewController*, const QString&)>
    KSViewController::businessCardFactory;
std::function<std::shared_ptr<kit::ViewController>(KSViewController*)>
    KSViewController::cloudAlbumPageFactory;
std::function<std::shared_ptr<CloudAlbumAutoSyncRunner>()> KSViewController::albumBackupFactory;

void KSViewController::initController() {
    // The pages are built once and kept on a later call, whereas the menu rows are made anew each
    // time.
    if (mViewControllers.empty()) {
        auto nick = ks_common::nickNameInUse();
        // Two spaces replace a missing or empty nickname, so that initTabBar does not skip the
        // label of row 0 for having an empty title.
        QString nickname = nick && !nick->empty() ? kit::shownName(*nick) : "  ";
        std::vector<std::shared_ptr<ViewController>> pages;
        const QString titles[] = {nickname, QString::fromUtf8("首页"), QString::fromUtf8("云相册"),
                                  QString::fromUtf8("网盘"), QString::fromUtf8("设置")};
        mPageTitles.assign(std::begin(titles), std::end(titles));
        for (const auto& title : titles) {
            // The number of pages made so far is the index of the next one: 0 business card, 1
            // home, 2 cloud album, 3 drive, 4 settings. Reordering the titles means changing these
            // tests too, as well as the indexes used in updateContentView and showLoginGuideView.
            if (pages.empty() && businessCardFactory) {
                pages.push_back(businessCardFactory(this, title));
                continue;
            }
            if (pages.size() == 1 && homePageFactory) {
                pages.push_back(homePageFactory(this, title));
                continue;
            }
            if (pages.size() == 2 && cloudAlbumPageFactory) {
                pages.push_back(cloudAlbumPageFactory(this));
                continue;
            }
            if (pages.size() == 3 && drivePageFactory) {
                pages.push_back(drivePageFactory(this, title));
                continue;
            }
            if (pages.size() == 4 && settingsPageFactory) {
                pages.push_back(settingsPageFactory(this));
                continue;
            }
            pages.push_back(std::make_shared<MenuPageController>(this, title));
        }
        setViewControllers(std::move(pages));
    }
    initTabBar();
    // With nothing chosen yet the home page, index 1, opens; otherwise the earlier choice is
    // selected again, which also lights its newly made row.
    setViewControllerIndex(mSelectedViewControllerIndex >= 0 ? mSelectedViewControllerIndex : 1,
                           false);
}

// Replaces the page list and points the selection at its first entry, since the old pointer may
// belong to a page that has just been released. The index and the screen stay as they are until
// setViewControllerIndex is called. An empty list is ignored.
void KSViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> pages) {
    if (pages.empty()) {
        return;
    }
    mViewControllers = std::move(pages);
    mSelectedViewController = mViewControllers.front().get();
}

// Matches the exact title text, so renaming a page in initController loses its icon unless the
// name changes here too. Null means no icon, and the caller then leaves the image unset.
const char* KSViewController::iconNameForTabbarWithTitle(const QString& title) {
    if (title == QString::fromUtf8("首页"))
        return "icon_homepage.png";
    if (title == QString::fromUtf8("传输"))
        return "icon_transfer.png";
    if (title == QString::fromUtf8("云相册"))
        return "icon_netbox.png";
    if (title == QString::fromUtf8("网盘"))
        return "icon_backup.png";
    if (title == QString::fromUtf8("设置"))
        return "icon_setting.png";
    return nullptr;
}

void KSViewController::initTabBar() {
    if (mViewControllers.empty()) {
        return;
    }
    // The vector holds plain pointers, so the rows are deleted before it is cleared.
    for (auto* row : rows) {
        delete row;
    }
    rows.clear();
    for (size_t i = 0; i < mViewControllers.size(); ++i) {
        auto* row = new TableBarButtonView(QRectF(0, 45.0 * i, mTabBar->frame().width(), 45), this);
        mTabBar->addSubview(row);
        row->setTag(static_cast<int>(i));
        row->makeUI();
        row->mHoverBackgroundView->setFrame(QRectF(0, 0, 274, 45));
        row->mHoverBackgroundView->setImageName("btn_background.png");
        rows.push_back(row);
        // A page from a factory need not be a MenuPageController; in that case the title saved by
        // initController under the same index is used.
        auto* page = dynamic_cast<MenuPageController*>(mViewControllers[i].get());
        QString title = page ? page->pageTitle()
                             : (i < mPageTitles.size() ? mPageTitles[i] : QString());
        if (!title.isEmpty()) {
            row->mTitleLabel->setText(title);
            row->mTitleLabel->setFrame(QRectF(67, 9, 120, 25));
            // Row 0 is left out because its icon is the user's avatar, placed by
            // updatebTransferInfo below.
            if (i > 0) {
                row->mIconImageView->setFrame(QRectF(26, 12, 18, 18));
                if (const char* icon = iconNameForTabbarWithTitle(title)) {
                    row->mIconImageView->setImageName(icon);
                }
            }
        }
    }
    updatebTransferInfo();
    // The shade runs down the whole menu on either screen (460 points
    // stopped it short on the tall one).
    auto* shade = new ImageView(QRectF(249, 0, 25, mTabBar->bounds().height()), "right_bg.png");
    shade->setAutoresizingMask(FlexibleHeight);
    mTabBar->addSubview(shade);
}

// Refreshes row 0, the user's own row, with the current nickname and avatar. It can be called at
// any time, since it returns while there are no rows.
void KSViewController::updatebTransferInfo() {
    if (rows.empty()) {
        return;
    }
    auto* row = rows[0];
    row->mIconImageView->setFrame(QRectF(0, 0, 40, 40));
    // The avatar spans x 15 to 55 and so ends 12 points before the name at 67.
    row->mIconImageView->setCenter(QPointF(35, 21.5));
    auto nick = ks_common::nickNameInUse();
    row->mTitleLabel->setText(nick ? kit::shownName(*nick) : QString());
    row->mTitleLabel->setFrame(QRectF(67, 9, 120, 25));
    auto files = TpFileManager::manager();
    auto me = ks_common::getPeerId();
    // The file has to exist and also decode as an image; a missing id, a missing file or a damaged
    // picture all end at the placeholder below.
    if (me && files->isAvatarExist(*me)) {
        QImage avatar(QString::fromStdString(files->getAvatarPath(*me).value_or("")));
        if (!avatar.isNull()) {
            row->mIconImageView->setImage(avatar);
            return;
        }
    }
    row->mIconImageView->setImageName("head_default");
}

void KSViewController::setViewControllerIndex(unsigned index, bool) {
    if (!mViewControllers.empty() && index < mViewControllers.size()) {
        mPreViewControllerIndex = mSelectedViewControllerIndex;
        mSelectedViewControllerIndex = static_cast<int>(index);
        mSelectedViewController = mViewControllers[index].get();
        // The old row is cleared before the new one is lit. In this order choosing the current
        // page again, say 1 after 1, leaves its row lit; the other way round it would go dark.
        if (mPreViewControllerIndex != -1 && mPreViewControllerIndex < int(rows.size())) {
            rows[mPreViewControllerIndex]->selected(false);
        }
        if (index < rows.size()) {
            rows[index]->selected(true);
        }
        updateContentView();
    }
    // This stands outside the range check and does not compare with the previous page, so choosing
    // home again reports it again.
    if (index == 1 && onHomePageStatus) {
        onHomePageStatus(1);
    }
}

void KSViewController::updateContentView() {
    if (!mContentView) {
        return;
    }
    int i = mSelectedViewControllerIndex;
    // Cloud album (2) and drive (3) show the guide until the user is signed in. Pages shown
    // earlier are not removed but covered, which is why the chosen one has to be brought to the
    // front.
    if ((i != 2 && i != 3) || BPSystem::isLoged()) {
        View* page = mSelectedViewController->view();
        mContentView->addSubview(page);
        mContentView->bringSubviewToFront(page);
    } else {
        showLoginGuideView(i);
    }
}

// One guide serves both pages, so its title is set on each showing. That comes after view(),
// because the guide's viewDidLoad puts its own title in the bar.
void KSViewController::showLoginGuideView(int index) {
    if (!mProductGuideView) {
        mProductGuideView = std::make_shared<ProductGuideView>(this);
    }
    View* guide = mProductGuideView->view();
    mContentView->addSubview(guide);
    mContentView->bringSubviewToFront(guide);
    mProductGuideView->setTitleLayerTitle(index == 2 ? QString::fromUtf8("云相册")
                                                     : QString::fromUtf8("网盘"));
}

// Takes the guide down and shows the selected page again. The sign-in state has to be set before
// this runs: if updateContentView still finds nobody signed in on page 2 or 3, it creates a new
// guide.
void KSViewController::loginSucceed() {
    if (mProductGuideView) {
        mProductGuideView->view()->removeFromSuperview();
        mProductGuideView.reset();
    }
    updateContentView();
}

void KSViewController::moveMenu(bool show, bool animated) {
    if (mTabbarShowing == show) {
        return;
    }
    // The flag changes before the animation ends, so a tap or swipe during the slide already acts
    // on the new state. The early return above makes a repeated show or hide do nothing.
    mTabbarShowing = show;
    auto change = [this, show] {
        mTabBar->setFrame(show ? mTabBarFrame : mTabBarHideFrame);
        mContentView->setFrame(show ? mContentViewHideFrame : mContentViewFrame);
    };
    if (animated) {
        View::animate(View::kDefaultDuration, change);
    } else {
        change();
    }
}

void KSViewController::showTabBar(bool animated) {
    moveMenu(true, animated);
}

void KSViewController::hideTabBar(bool animated) {
    moveMenu(false, animated);
}

void KSViewController::menuAction(bool animated) {
    if (mTabbarShowing) {
        hideTabBar(animated);
    } else {
        showTabBar(animated);
    }
}

// The recognizer sits on the menu, which is outside the screen while closed, so the toggle here
// amounts to closing it. The home status is sent whichever page is selected.
void KSViewController::swipeLeft() {
    menuAction(true);
    if (onHomePageStatus) {
        onHomePageStatus(1);
    }
}

void KSViewController::openLocalFileWithOtherApp(const std::string& path) {
    // Logged before the check, so that an empty path leaves a trace too; it gets no notice, unlike
    // a path that no application opens.
    platform::logf("path=%s", path.c_str());
    if (path.empty()) {
        return;
    }
    bool opened = platform::OtherApplications::shared()->open(path);
    if (!opened) {
        showNoApplicationNotice();
    }
}

void KSViewController::showFileGoneNotice(const std::string& path) {
    platform::logf("received file %s is no longer there", platform::lineEscaped(path).c_str());
    // The path goes to the log alone; the user sees a fixed text. With only a cancel title the
    // alert has a single centred button, and without a delegate a tap just closes it. The local
    // pointer may go out of scope, since show() keeps the alert alive until it is hidden.
    auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8(kFileGoneNotice), nullptr,
                                               QString::fromUtf8("知道了"), "");
    alert->show();
}

void KSViewController::showNoApplicationNotice() {
    // The sheet needs a root view to appear in, so without a main window the notice is dropped.
    auto* window = kit::Window::main();
    if (window == nullptr) {
        return;
    }
    auto sheet = std::make_shared<kit::ActionSheet>(QString::fromUtf8(kNoApplicationNotice),
                                                    nullptr, QString::fromUtf8("确定"), QString());
    sheet->showInView(window->rootView());
}
