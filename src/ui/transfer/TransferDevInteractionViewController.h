#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer/TpRerave.h"
#include "peer/task/TpTaskInfo.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/DownloadView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/TwoLayerViewController.h"
#include "ui/shell/WebViewControllerCallBackDelegate.h"
#include "ui/transfer/TransferInteractionCell.h"

class TpShakeFile;
class TransferSendActionView;

// The conversation with one device: a dated section per transfer task, a
// bubble per file, re-read every 2 s; retry, open and delete in edit mode.
class TransferDevInteractionViewController : public TwoLayerViewController,
                                             public kit::TableViewDataSource,
                                             public kit::TableViewDelegate,
                                             public TransferInteractionCellDelegate,
                                             public TransferRetryTarget,
                                             public KSAlertViewDelegate,
                                             public DownloadViewDelegate,
                                             public WebViewControllerCallBackDelegate,
                                             public ConversationScreen {
public:
    static constexpr std::chrono::milliseconds kRefreshInterval{2000};
    static constexpr const char* kDownloadFailed = "下载失败,请重试";
    static constexpr const char* kPlaybackFailed = "打开文件失败,是否用第三方程序打开?";
    static constexpr int kDeleteTag = 1;
    static constexpr int kPlaybackFailedTag = 2;
    static constexpr int kDownloadFailedTag = 3;
    // From a confirmed other-application offer to the opening.
    static constexpr std::chrono::milliseconds kOtherAppDelay{300};
    static constexpr double kSectionHeaderHeight = 30;

    // The engine defaults to the process's own.
    explicit TransferDevInteractionViewController(std::shared_ptr<TpDevice> device,
                                                  std::shared_ptr<TpRerave> rerave = nullptr);
    ~TransferDevInteractionViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void updataViewByDevice(std::shared_ptr<TpDevice> device) override;
    void sendFileWithPaths(const std::vector<std::string>& paths) override;
    void sendFileWithDictionary(const SendDictionary* dictionary) override;
    void sendFileWithBoxFileList(const std::vector<std::shared_ptr<TpShakeFile>>& files);
    // One usage report per named cloud file about to be shared, on Wi-Fi
    // only.
    void sendFileWithBoxFileListReport(const std::vector<std::shared_ptr<TpShakeFile>>& files);
    void sendRetryFileWithPaths(const std::vector<std::string>& paths,
                                TransferInteractionCell* cell) override;
    std::shared_ptr<TpDevice> getRealDeviceWithPeerId(
        const std::shared_ptr<TpDevice>& device) const;
    void openLocalFileWithPath(const std::string& path);
    void openLocalFileWithOtherApp(const std::string& path);
    // A tap on a received file no longer at its path says so (and opens
    // nothing: what its path holds now, if anything, is not that file);
    // true when it did. A missing received share is not: a tap fetches it
    // again. `present`: whether its path holds a file.
    bool tellFileGone(const TpFileInfo& file, bool present);

    void analysisTaskList();
    void startRefresh();
    void stopRefresh();
    bool isRefreshing() const { return mRefreshTimer.isValid(); }
    void editAction();
    void selectAllAct();
    void editDelete();
    void backAction();
    void sendFileAction();
    // Kept for entering the background, a delete and the screen's end: the
    // engine keeps the history itself, so there is nothing to write.
    virtual void saveTaskToDatabase() {}
    // A movie that failed to play: the offer to open the file elsewhere.
    void moviePlayBackDidFinish(int reason);
    // The web page of a file that could not be shown asks for another
    // application: the same as confirming the playback-failure offer.
    void WebViewControllerCallBackToOpenFileWithOtherApp() override;
    // The send-action bar over the list's foot, with the dismiss button
    // over the top of the screen; no control of the screen shows it.
    void addFileSendView();
    void removeFileSendView();
    void bigBtnAction();
    std::shared_ptr<TpRerave> rerave() const { return mRerave; }
    // The section header's text for a task's date.
    static QString sectionTitle(const TpDate& date);

    // Table.
    int numberOfSections(kit::TableView&) override;
    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return 58; }
    double heightForHeader(kit::TableView&, int) override { return kSectionHeaderHeight; }
    kit::View* viewForHeader(kit::TableView&, int section) override;
    void didSelectRow(kit::TableView&, const kit::IndexPath& path) override;

    bool transferInteractionCellWillChangeSelectionStatus(TransferInteractionCell& cell,
                                                          bool selected) override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    // The download panel's end: the fetched file opens, or a failure shows.
    void DownloadCallBackWithStatus(bool ok, const std::string& localPath) override;
    // The panel of a shared file being fetched, while it shows.
    QPointer<DownloadView> mDownloadPanel;

    // Where files no viewer shows are offered to another application; unset,
    // the platform's opener takes them.
    std::function<void(const std::string&)> openWithOtherApp;

    std::shared_ptr<TpDevice> device;
    TpRerave::TaskList groupary;
    std::vector<std::vector<std::shared_ptr<TranserFile>>> mSelMarkArray;
    std::vector<std::shared_ptr<TpFileInfo>> editSelectList;
    std::vector<TransferInteractionCell*> cellArray;
    bool isEditing = false;
    bool isSelectedAll = false;
    std::string selectedFilePath;

    kit::TableView* mTableView = nullptr;
    kit::Button* backBtn = nullptr;
    kit::Button* editBtn = nullptr;
    kit::ImageView* bottomBar = nullptr;
    kit::Button* sendBtn = nullptr;
    kit::Button* selectAllBtn = nullptr;
    kit::Button* deleteBtn = nullptr;
    kit::Label* countLabel = nullptr;
    // The full-width dismiss area over the top of the screen: see-through,
    // hidden unless the send-action bar shows; a tap there takes the bar
    // away.
    kit::View* bigBtn = nullptr;
    QPointer<TransferSendActionView> mFileSendView;

private:
    void reload();
    void refreshEditButtons();
    // The select-all button's picture and title: offering to clear every
    // choice, or to choose every file.
    void showSelectAll(bool clears);
    void showCount();
    std::size_t totalFiles() const;
    void afterSend();
    void beforeSend();
    void addObservers();
    void openSelectedFileWithOtherAppLater();

    std::shared_ptr<TpRerave> mRerave;
    kit::Timer mRefreshTimer;
    std::shared_ptr<KSAlertView> mAlert;
};
