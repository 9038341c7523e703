#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud/file/BpEntryCheck.h"
#include "platform/NotificationCenter.h"
#include "ui/drive/NetBoxFileListTableViewCell.h"
#include "ui/drive/NetBoxMakeDirViewController.h"
#include "ui/drive/NetBoxShowListTitleView.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/DownloadView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/NetBoxFileListTableViewMoreInfoCell.h"
#include "ui/shell/RefreshView.h"
#include "ui/shell/ScreenOpener.h"

struct BpFile;
struct BpFileList;

// One level of the folder stack: what the folder listed so far, pages
// appended, and whether the service holds more.
struct FileListItem {
    std::vector<std::shared_ptr<BpFile>> mFileList;
    int mCurPageNumber = 0;
    bool isRemain = true;
    // Kind and name of every entry kept, so that a page repeating entries
    // adds none twice.
    std::set<std::string> mSeen;
};

// The cloud drive page of the side menu: the signed-in member's drive one
// folder at a time, 16 entries a page, with folders to walk into and back
// out of, pull-to-refresh and a footer row that asks for the next page.
// Its actions: open a file, delete and send in two selection modes, make a
// folder, the account view under the title.
class NetBoxShowListViewController : public MenuPageController,
                                     public kit::TableViewDataSource,
                                     public kit::TableViewDelegate,
                                     public kit::ScrollViewDelegate,
                                     public RefreshViewDelegate,
                                     public TableViewCellSelectedStateChangeDelegate,
                                     public KSAlertViewDelegate,
                                     public DownloadViewDelegate,
                                     public MakeDirDelegate,
                                     public NetBoxShowListTitleViewDelegate {
public:
    static constexpr const char* kTitle = "网盘";
    static constexpr const char* kFavouritesFolder = "收藏夹";
    static constexpr const char* kTransportFolder = ".transport";
    static constexpr const char* kAlbumFolder = "手机相册";
    static constexpr int kPageSize = 16;
    // Texts over the table and in alerts.
    static constexpr const char* kLoadFailedText = "获取数据失败";
    // The service answered with a listing that cannot be read (one that is
    // not XML, as when an entry's name holds a control character that XML
    // 1.0 cannot carry).
    static constexpr const char* kUnreadableListingText = "无法读取服务器返回的文件列表";
    static constexpr const char* kEmptyText = "文件列表为空";
    static constexpr const char* kNoNetworkText = "网络错误,请检查网络";
    static constexpr const char* kLinkFailedText = "获取网址信息失败,请稍后再试";
    static constexpr const char* kDownloadFailedText = "下载失败,请重试";
    static constexpr const char* kFolderNotSentText = "文件夹将不计入发送目录内";
    // A tapped file whose download address names nothing now: asked again,
    // its path names nothing, or another file.
    static constexpr const char* kNoLongerInDriveText = "该文件已不在网盘中";
    static constexpr const char* kChangedElsewhereText = "该文件已在其他设备上被更改";
    // After a delete's outcome: the chosen entries whose paths name nothing
    // or another node now, which were left as they are.
    static constexpr const char* kLeftAloneText = "%1项已被其他设备删除或更改,未删除";
    // The same when the delete's answer was lost: the line above its reason
    // holds both what was left and what may have gone.
    static constexpr const char* kLeftAloneMayHaveText = "%1项因已变动未删除,其余可能已删除";
    static constexpr int kNoNetworkAlertTag = 3;
    static constexpr int kDeleteAlertTag = 1;
    static constexpr int kSendAlertTag = 2;
    static constexpr int kAllSelectedTag = 100;
    // How long a tapped row shows its highlight before it acts.
    static constexpr std::chrono::milliseconds kRowTapDelay{150};
    // The device panel's slide: where the page view stands while the panel
    // shows, and how long the slide takes (seconds).
    static constexpr double kPanelShift = -273;
    static constexpr double kPanelSlide = 0.25;

    explicit NetBoxShowListViewController(KSViewController* root = nullptr);
    ~NetBoxShowListViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void addTitleBackground() override;
    void addContentViewBackground() override;
    double H() const;

    // The listing.
    void updateFileList();
    void refreshCurList();
    void gotoSubFolder();
    void getMoreFile();
    void getFileList();
    void getUserFileListRet(const std::shared_ptr<BpFileList>& result, int retCode,
                            std::uint32_t taskId);
    void mergeSaveFolderList();
    void gotoPrevView();
    // The cloud path of the folder on screen.
    std::string getFilePath() const;
    bool isMoreCellNeedShow() const;
    void stopAllActivity();
    bool isNothingLoading() const;
    void showErrMessage(const QString& text);
    // The reason below the words shown over the table; empty hides it.
    void showErrReason(const QString& reason);
    void hideErrMessage();
    void showFileList();
    void onApplicationWillResignActive();
    // Cancels the pending request and puts the page count back.
    void cancelPendingRequest();
    bool isInFavourites() const;
    // An entry's cloud path: its folder joined with its name.
    static std::string cloudPathOf(const BpFile& file);

    // The table.
    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath&) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override;
    void didSelectRow(kit::TableView&, const kit::IndexPath&) override;
    void scrollViewWillBeginDragging(kit::ScrollView&) override;
    void scrollViewDidScroll(kit::ScrollView&) override;
    void scrollViewDidEndDragging(kit::ScrollView&, bool willDecelerate) override;
    void refreshViewDidCallBack() override;
    void backCellCilck();
    void cellCilck(const std::shared_ptr<BpFile>& file);

    // The actions.
    void changeTableViewState(kit::Button* sender);
    void showEdittingView();
    void hideEdittingView();
    void updateEdittingView();
    void TableViewCellChangeSelectState(bool selected,
                                        const std::shared_ptr<BpFile>& file) override;
    bool isFileSelected(const std::shared_ptr<BpFile>& file) const;
    // The entries chosen in a selection mode by kind and path while the
    // folder is read again: each is chosen again, shown checked and
    // counted, as it comes back in the new listing.
    std::set<std::string> mCarriedSelection;
    static std::string selectionKey(const BpFile& file);
    void selectBtnTap(kit::Button* sender);
    void editDelete();
    void deleteFile();
    void deleteFilesWithPathsRet(int retCode, int successCount, int failedCount,
                                 std::uint32_t taskId);
    void deleteDirSucceed();
    // The chosen entries asked for again: only those still as listed are
    // deleted.
    void deleteCheckedFiles(const std::vector<BpEntryCheck::Outcome>& outcomes);
    // The words of a delete's outcome: the service's counts (sent: a
    // request went), the entries that could not be asked about counted as
    // failed, and those left alone said after.
    QString deleteOutcomeText(bool sent, int retCode, int successCount, int failedCount) const;
    // Drops the entries left alone from the choice, so that reading the
    // folder again does not choose what their paths name now.
    void unchooseLeftAlone();
    void editSend();
    void gotoSendView();
    void openFile(const std::shared_ptr<BpFile>& file);
    // Opens the "URL=" line of a cached link file: 0 when opened, -1 when
    // the file holds no link the page may open.
    int decodeUrl(const std::string& localPath);
    // The address of a link file's text, or empty.
    static std::string linkOfText(const std::string& text);
    void openLocalFileWithOtherApp(const std::string& path);
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    void DownloadCallBackWithStatus(bool ok, const std::string& localPath) override;
    bool DownloadFailureSaidByOpener(int errCode) override;
    // The tapped file asked for again after its download address answered
    // that it names nothing.
    void downloadGoneChecked(const BpEntryCheck::Outcome& outcome);
    void MakeDirSucceedCallBack() override;
    void titleViewDidHidden() override;
    void titleTap();
    void makeDirTap();
    void uploadTap();
    void uploadListTap();
    // Reached from no control of the page. The device panel in the right
    // half of the page view (made on first use), slid into view or out of
    // it; and leaving the page: its request cancelled, nothing left
    // waiting, the navigation stack popped.
    void transferTap();
    void gotoHomeView();
    void onDownloadCompleted(std::uint32_t taskId, int errCode);
    // Pushes a page opened from the bottom bar: the navigation bar shows,
    // and the page comes in from the top in 0.4 s.
    void pushFromTop(const std::shared_ptr<kit::ViewController>& page);
    // The one navigation stack: the page's own, else its root controller's.
    kit::NavigationController* mainNavigation() const;

    // The upload page for a cloud folder and the upload list, which come
    // with the upload screens; without them their buttons log and do
    // nothing.
    static std::function<std::shared_ptr<kit::ViewController>(const std::string& folder)>
        uploadPageFactory;
    static std::function<std::shared_ptr<kit::ViewController>()> uploadListFactory;

    std::vector<std::shared_ptr<BpFile>> mCurFilePath;
    std::vector<std::shared_ptr<FileListItem>> mAllFileSet;
    std::shared_ptr<FileListItem> mCurFileList;
    std::unique_ptr<std::vector<std::shared_ptr<BpFile>>> mTempArrayForSaveFolder;
    std::uint32_t mRequestId = 0;
    kit::TableView* mTableView = nullptr;
    RefreshView* mRefreshView = nullptr;
    NetBoxFileListTableViewMoreInfoCell* mMoreInfoCell = nullptr;
    kit::Label* mErrMessageLabel = nullptr;
    // The reason of a failed listing, below the words over the table.
    kit::Label* mErrReasonLabel = nullptr;
    kit::ImageView* mTitleMark = nullptr;
    kit::View* mBottomBar = nullptr;
    kit::Button* mUploadBtn = nullptr;
    kit::Button* mMakeDirBtn = nullptr;
    kit::Button* mUploadListBtn = nullptr;
    kit::View* mTitleTapArea = nullptr;

    bool isEditting = false;
    kit::Button* mEditWorkBtn = nullptr;
    kit::Button* mTransferBtn = nullptr;
    std::unique_ptr<std::vector<std::shared_ptr<BpFile>>> mEdittingAllSelectedList;
    std::unique_ptr<std::vector<std::shared_ptr<BpFile>>> mEdittingFileSelectedList;
    kit::View* mEditBtnView = nullptr;
    kit::Button* mEditSendBtn = nullptr;
    kit::Button* mEditDeleteBtn = nullptr;
    kit::Button* mEditSelectBtn = nullptr;
    NetBoxShowListTitleView* mTitleView = nullptr;
    DownloadView* mDownloadView = nullptr;
    // The file the download panel fetches.
    std::shared_ptr<BpFile> mDownloadFile;
    // The entries of a delete, or a tapped file, asked for again; while it
    // runs the page shows its activity.
    std::shared_ptr<BpEntryCheck> mEntryCheck;
    // What the check of a delete left out of its request: entries that
    // changed, and entries it could not ask about.
    std::vector<std::shared_ptr<BpFile>> mDeleteLeftAlone;
    int mDeleteUnasked = 0;
    std::shared_ptr<HomeDevicePanel> mDevListController;

private:
    class Listener;
    void buildLayout();
    void showAlert(const QString& title, const QString& message, KSAlertViewDelegate* delegate,
                   const QString& cancel, const QString& confirm, int tag);
    void startLinkDownload(const BpFile& file);
    void cancelEntryCheck();
    std::shared_ptr<Listener> mListener;
    platform::NotificationCenter::Id mResignObserver = 0;
};
