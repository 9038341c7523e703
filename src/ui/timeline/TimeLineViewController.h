#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cloud/timeline/TimeLineListener.h"
#include "platform/NotificationCenter.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/NetBoxFileListTableViewMoreInfoCell.h"
#include "ui/shell/RefreshView.h"
#include "ui/timeline/TimeLineData.h"

class HomeDevicePanel;
class TpRerave;

// The home page: the account's cloud timeline merged with the local
// transfer tasks, newest first; the fan of entry buttons (memo, recording,
// photo); the bottom bar's send and delete modes; and the device panel
// that the page slides left to show.
class TimeLineViewController : public MenuPageController,
                               public kit::TableViewDataSource,
                               public kit::TableViewDelegate,
                               public kit::ScrollViewDelegate,
                               public RefreshViewDelegate,
                               public KSAlertViewDelegate {
public:
    static constexpr double kPanelShift = -270;
    static constexpr int kLoginAlertTag = 1;
    static constexpr const char* kSignedInTitle = "TavrelZandrovek";
    static constexpr const char* kSignedOutTitle = "未登录";
    static constexpr double kTitleTapMargin = 8;

    TimeLineViewController(KSViewController* root, const QString& title,
                           std::shared_ptr<TpRerave> rerave = nullptr);
    ~TimeLineViewController() override;

    // The home page while it lives (the rows reach it through this).
    static std::shared_ptr<TimeLineViewController> getTimeline();

    // Screens of the fan's buttons that other areas build; the application
    // fills them in. Without one the button does nothing.
    static std::function<std::shared_ptr<kit::ViewController>()>& memoEditorFactory();
    static std::function<std::shared_ptr<kit::ViewController>()>& recorderFactory();
    static std::function<std::shared_ptr<kit::ViewController>()>& takePhotoFactory();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    kit::NavigationController* mainNavigation();

    // Data, paging and merge.
    void refreshData();
    void getDataAndShow();
    void getNextPageData();
    void getDataFromRerave();
    void refreshTableView();
    void sortByTimeStamp();
    void getRecordListRet(const std::shared_ptr<TimeLine>& timeline, int errCode);
    void getImageInfoRet(const ImageSizeList& sizes, int errCode);
    void deleteRecordRet(int errCode);
    void onLoginMessage();
    void onUserLogout();
    void OnRefreshNotification();
    void refreshViewDidCallBack() override;
    // A local picture's pixel size from its header.
    static std::optional<std::pair<int, int>> localImageSize(const std::string& path);

    // Rows.
    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath& path) override;
    void scrollViewWillBeginDragging(kit::ScrollView& s) override;
    void scrollViewDidScroll(kit::ScrollView& s) override;
    void scrollViewDidEndDragging(kit::ScrollView& s, bool decelerate) override;

    // Buttons, modes, selection, send and delete.
    void onMenuBtnClick();
    void onShowBtnClick();
    void onTransferBtnClick();
    void onTitleLayerTap();
    void onNoteBtnClick();
    void onRecordBtnClick();
    void onTakePhotoBtnClick();
    void onBottomViewSwip(bool up);
    void onSendMenuBtnClick();
    void onDeleteMenuBtnClick();
    void onSendBtnClick();
    void onDeleteBtnClick();
    void onCellTapNotification(const TimeLineEntry& entry);
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    // Position states: 0 side menu open, 1 normal, 2 the device panel shows.
    void onSwip(bool toLeft);
    void onSideViewSwipe(bool toLeft);
    void onSideViewTap();
    void setMTimelineStatus(int status);
    void swipeToRight();
    void swipeToNormal();
    void setUIToNormal();
    void showTabLayer();
    void hideTabLayer();
    void TransferSendDevListViewPlugPop();

    // Data (Part of the page that merges).
    int mCurrentPage = 0;
    bool mIsGettingData = false;
    bool mDataOver = false;
    std::shared_ptr<TimeLine> mTimeline;
    std::vector<std::shared_ptr<ReraveRecord>> mReraveRecordArray;
    std::vector<TimeLineEntry> mArrayNeedToSort;
    std::vector<TimeLineEntry> mSortedArray;
    ImageSizeIndex mImageInfoArray;
    std::vector<TimeLineEntry> mSelectedArray;
    RefreshView* mRefreshView = nullptr;
    NetBoxFileListTableViewMoreInfoCell* mMoreInfoCell = nullptr;

    // The visible page.
    int mTimelineStatus = 1;
    kit::View* mSideSwapView = nullptr;
    std::shared_ptr<HomeDevicePanel> mDevListController;
    kit::TableView* mTableView = nullptr;
    kit::Button* mShowTabLayerBtn = nullptr;
    // Over the title's words while they read "未登录" (hidden otherwise).
    kit::View* mTitleTapArea = nullptr;
    kit::Button* mWriteMemoBtn = nullptr;
    kit::Button* mAudioRecordBtn = nullptr;
    kit::Button* mTakePhotoBtn = nullptr;
    bool mIsTabLayerShow = false;
    kit::Button* mRightUpBtn = nullptr;
    kit::View* mBottomTouchView = nullptr;
    kit::View* mBottomView = nullptr;
    kit::View* mSendView = nullptr;
    kit::View* mDeleteView = nullptr;
    kit::Label* mSendNumLabel = nullptr;
    kit::Label* mDeleteNumLabel = nullptr;
    bool mIsEditMode = false;
    // 1 send, 2 delete, 0 none.
    int mEditKind = 0;
    std::shared_ptr<kit::ViewController> mAudioRecorder;

private:
    class PageListener;
    std::shared_ptr<TpRerave> rerave();
    void endWaiting();
    // Sets the title and lays the tap area over its words.
    void setPageTitle(const QString& title);
    void layTitleTapArea();
    void enterMode(int kind);
    void leaveMode(bool merge);
    void showCounts();
    void moveBottomView(double y);
    void moveFanButtons(bool open);
    void slidePage(double x);
    void toggleSideMenu();
    void showNothingChosenAlert();
    void showAlert(const QString& title, const QString& message, const QString& cancel,
                   const QString& confirm, int tag, KSAlertViewDelegate* delegate);
    bool isChosen(const TimeLineEntry& entry) const;
    TimeLineData::LocalImageSize localSizeReader() const;

    std::shared_ptr<TpRerave> mRerave;
    std::shared_ptr<PageListener> mListener;
    std::vector<platform::NotificationCenter::Id> mObservers;
    std::vector<std::shared_ptr<KSAlertView>> mAlerts;
    std::uint32_t mPageTaskId = 0;
    std::uint32_t mDeleteTaskId = 0;
    std::uint32_t mImageTaskId = 0;
};
