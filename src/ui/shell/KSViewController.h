#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "services/TransferLocalBoxInterfaceDelegate.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/CloudAlbumAutoSyncRunner.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TransferAlertView.h"
#include "ui/shell/TwoLayerViewController.h"
#include "ui/shell/WQPlaySound.h"

class ITpServerMonitor;
class TpRerave;
class TpShakeFileGroup;
class TpTaskInfo;
class TransferLocalBoxInterface;

class KSViewController;

// One row of the side menu.
class TableBarButtonView : public kit::View {
public:
    explicit TableBarButtonView(const QRectF& frame, KSViewController* root)
        : kit::View(frame), mRoot(root) {}
    void makeUI();
    void selected(bool on);
    void click();

    kit::ImageView* mIconImageView = nullptr;
    kit::Label* mTitleLabel = nullptr;
    kit::ImageView* mHoverBackgroundView = nullptr;
    bool mSelected = false;

private:
    KSViewController* mRoot;
};

// A top-level page of the side menu: the title layer with the menu button,
// and the swipes that open and close the menu. Pages whose screens come
// later show only these.
class MenuPageController : public TwoLayerViewController {
public:
    MenuPageController(KSViewController* root, const QString& title);
    void viewDidLoad() override;
    const QString& pageTitle() const { return mTitle; }
    kit::Button* menuButton = nullptr;

protected:
    KSViewController* mRoot;
    QString mTitle;
};

// The introduction guide that stands in for the account pages while nobody
// is signed in.
class ProductGuideView : public MenuPageController, public kit::ScrollViewDelegate {
public:
    explicit ProductGuideView(KSViewController* root) : MenuPageController(root, "") {}
    void addViewBackground() override;
    void viewDidLoad() override;
    void setBtnState(int page);
    void changePage(int tag);
    // The two buttons: the sign-in page and the registration page, pushed
    // on the root controller's stack.
    void loginBtnTap();
    void registBtnTap();
    void scrollViewDidScroll(kit::ScrollView& scrollView) override;
    static int pageIndexForOffset(double x);
    kit::ScrollView* mScrollView = nullptr;
    kit::Button* mPointBtn[3] = {};
};

// The root of the navigation stack and the frame of the five pages, with
// the sliding side menu 274 points wide.
class KSViewController : public kit::ViewController,
                         public KSAlertViewDelegate,
                         public TransferAlertViewDelegate,
                         public TransferLocalBoxInterfaceDelegate,
                         public CloudAlbumAutoSyncDelegate {
public:
    static constexpr double kMenuWidth = 274;

    KSViewController();
    ~KSViewController() override;

    void loadView() override;
    void viewDidLoad() override;

    void setViewControllers(std::vector<std::shared_ptr<kit::ViewController>> controllers);
    void setViewControllerIndex(unsigned index, bool animated);
    void initTabBar();
    void showTabBar(bool animated);
    void hideTabBar(bool animated);
    void menuAction(bool animated);
    void updatebTransferInfo();
    void showLoginGuideView(int index);
    void updateContentView();
    void loginSucceed();
    void swipeLeft();
    static const char* iconNameForTabbarWithTitle(const QString& title);
    // Offers a local file to another application (the platform's opener).
    void openLocalFileWithOtherApp(const std::string& path);
    // The sheet over the window that says no application opens a file.
    static constexpr const char* kNoApplicationNotice = "没有程序可以打开此文件";
    static void showNoApplicationNotice();
    // What the row of a received file says once its file is no longer at
    // its path (deleted there, or its sender's later copy took its place),
    // and the alert a tap on it shows, as the viewers say a missing file.
    static constexpr const char* kFileGoneText = "文件已不存在";
    static constexpr const char* kFileGoneNotice = "该文件不存在";
    static void showFileGoneNotice(const std::string& path);

    double H() const;
    QRectF mViewFrame, mTabBarHideFrame, mContentViewHideFrame, mTabBarFrame, mContentViewFrame;
    kit::View* mTabBar = nullptr;
    bool mTabbarShowing = false;
    kit::View* mContentView = nullptr;
    std::vector<std::shared_ptr<kit::ViewController>> mViewControllers;
    int mSelectedViewControllerIndex = -1;
    int mPreViewControllerIndex = -1;
    kit::ViewController* mSelectedViewController = nullptr;
    std::shared_ptr<ProductGuideView> mProductGuideView;
    std::vector<TableBarButtonView*> rows;
    // The menu's titles by page (a page that is no MenuPageController names
    // itself by these).
    std::vector<QString> mPageTitles;
    // Hooks of the start-up that belong to the engine and the reports.
    std::function<void()> onRestartDiscover;
    std::function<void()> onOnlineReport;
    std::function<void(int)> onHomePageStatus;
    // Makes the home page (index 1) when set; the application sets the one
    // that hosts the device panel.
    static std::function<std::shared_ptr<kit::ViewController>(KSViewController*, const QString&)>
        homePageFactory;
    // Makes the cloud drive page (index 3) when set.
    static std::function<std::shared_ptr<kit::ViewController>(KSViewController*, const QString&)>
        drivePageFactory;
    // Makes the settings page (index 4) when set; the application sets the
    // settings area's.
    static std::function<std::shared_ptr<kit::ViewController>(KSViewController*)>
        settingsPageFactory;
    // Makes the business card (index 0) when set, with the stored nickname.
    static std::function<std::shared_ptr<kit::ViewController>(KSViewController*, const QString&)>
        businessCardFactory;
    // Makes the cloud album page (index 2) when set.
    static std::function<std::shared_ptr<kit::ViewController>(KSViewController*)>
        cloudAlbumPageFactory;
    // Makes the automatic album backup; without one, backup runs are not
    // started (the application sets the album area's).
    static std::function<std::shared_ptr<CloudAlbumAutoSyncRunner>()> albumBackupFactory;

    // Incoming offers, finished transfers and session expiry.
    static constexpr int kSessionExpireAlertTag = 2;
    static constexpr int kSignInPageTag = 24;
    // What the engine calls on the main thread for every incoming offer;
    // it forwards to this controller while it lives.
    std::shared_ptr<ITpServerMonitor> serverMonitor();
    void onReceivedUploadFilesRequest(const std::shared_ptr<TpShakeFileGroup>& files,
                                      const std::shared_ptr<TpDevice>& sender,
                                      const std::shared_ptr<ITpServerMonitorSession>& session);
    // The engine withdrew the offer (its sender has gone): its prompt leaves
    // unanswered.
    void onSessionWithdrawn(const std::shared_ptr<ITpServerMonitorSession>& session);
    void transferAlertDidSelectButtonIndex(int index,
                                           const std::shared_ptr<TpDevice>& device) override;
    void senappFileTransferFinishMainThread(const std::shared_ptr<TpTaskInfo>& task);
    void appSessionExpire();
    void relogin();
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    static bool isSessionExpireAlertShowing();
    // Pending offers by the sender's peer id.
    std::map<std::string, std::shared_ptr<ITpServerMonitorSession>> deviceDic;
    std::unique_ptr<WQPlaySound> mXsound;
    // The prompt on screen now, if any.
    QPointer<TransferAlertView> mPrompt;
    // Hooks set by the application: the network status (1 is Wi-Fi) and
    // the registration of the monitor with the engine.
    std::function<int()> currentNetStatus;
    std::function<void(const std::shared_ptr<ITpServerMonitor>&)> onSetMonitor;
    // The engine conversations are opened on (none: the process's own).
    std::shared_ptr<TpRerave> rerave;

    // The cloud relay receiver, made with this controller and kept while it
    // lives; its queue running empty needs nothing here.
    std::shared_ptr<TransferLocalBoxInterface> mTransferLocalBoxInterface;
    void TransferonGetSupFileListRet() override {}
    // A relayed file the receiver gave up: the person is told where in the
    // drive it still is.
    void relayFileGivenUp(const std::string& cloudPath, const std::string& why) override;

    // Sign-out: nothing in the application calls logout (the settings page
    // signs out by itself).
    static constexpr int kLogoutAlertTag = 1;
    void logout();
    void doLogout();

    // The automatic album backup: its switch in the user defaults and its
    // runner, asked again after a pass has ended.
    static constexpr int kAlbumBackupAgainAlertTag = 3;
    static constexpr const char* kAlbumAutoSyncKey = "CloudAlbumAutoSync";
    bool CloudAlbumAutoSyncOpenStatus();
    void CloudAlbumAutoSyncOpen();
    void CloudAlbumAutoSyncClose();
    void photoAutoSyncBackupTap();
    void beginBackup();
    void endBackup();
    void CloudAlbumAutoSyncCallback() override;
    std::shared_ptr<CloudAlbumAutoSyncRunner> mCloudAlbumAutoSyncController;
    bool hadAutoBackup = false;

private:
    void observeTransfers();
    void scheduleAlbumBackupCheck();
    void dropMonitor();
    std::shared_ptr<ITpServerMonitor> mMonitor;
    std::shared_ptr<KSAlertView> mRootAlert;
    void initController();
    void moveMenu(bool show, bool animated);
    std::vector<platform::NotificationCenter::Id> mObservers;
};
