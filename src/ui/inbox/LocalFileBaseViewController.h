#pragma once

#include <QRectF>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/shell/KSAlertView.h"

class TpFileInfo;
class TpRerave;
class UploadInfo;

// What a cell of an inbox list tells its owner.
class GeneralLocalFileCell {
public:
    virtual ~GeneralLocalFileCell() = default;
    virtual void setIndex(int index) = 0;
    virtual void setIsSelected(bool selected) = 0;
};

// The common base of the inbox's lists: the paths on show with one
// selection flag each, and the three modes. Normal mode browses and opens;
// edit mode chooses files to delete and transfer mode files to send, with
// an action bar along the bottom (delete or send, and select all). The
// subclasses read their files on a thread of their own and draw them.
class LocalFileBaseViewController : public kit::ViewController, public KSAlertViewDelegate {
public:
    static constexpr double kBarHeight = 47;
    static constexpr int kDeleteAlertTag = 888;

    LocalFileBaseViewController(const QRectF& viewFrame, std::shared_ptr<TpRerave> rerave);
    ~LocalFileBaseViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

    std::string getLocalPathAtIndex(int index) const;
    bool hasLocalPathAtIndex(int index) const;
    int getSelectCount() const;
    std::vector<std::string> getSelectedList() const;
    void resetSelectedArray(bool selected);
    virtual void updateIsSelected(bool selected, int index);
    void updateButtonsUI();

    void switchToEditMode();
    void switchToTransferMode();
    void switchToNormalMode();

    void selectButtonClick();
    void deleteBtnClick();
    void sentSelectedFile();
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    void didDeleteSelectedFiles();
    // Queues the selected files for the cloud drive; no control calls it.
    void uploadSelectedFile();
    static std::vector<std::shared_ptr<UploadInfo>> uploadInfoListWithLocalPathList(
        const std::vector<std::string>& paths);
    std::shared_ptr<TpFileInfo> isMemberOfSpidePath(const std::string& path) const;

    void startLoading();
    void stopLoading();
    // The base: the completion of a load, on the main thread.
    virtual void getFileList();

    virtual void reloadViewData() {}
    virtual void goToFileConsumerWithIndex(int index) { (void)index; }
    virtual void resetScrollViewHeight(double height) { (void)height; }

    // The navigation stack that sends and viewers are pushed on.
    std::function<kit::NavigationController*()> mainNavigation;
    kit::NavigationController* navigation() const;

    bool isEditMode = false;
    bool isTransMode = false;
    std::vector<std::string> localFileItemArray;
    std::vector<bool> selectedArray;
    std::vector<std::shared_ptr<TpFileInfo>> mItemFromRerave;
    kit::ActivityIndicator* activityView = nullptr;
    kit::View* loadingView = nullptr;
    QRectF ViewFrame;
    kit::View* bottomView = nullptr;
    kit::Button* delBtn = nullptr;
    kit::Button* selectBtn = nullptr;
    kit::Button* sentBtn = nullptr;
    bool threadRunning = false;
    std::shared_ptr<TpRerave> mRerave;
    // The alerts this list shows (they go when it does).
    std::vector<std::shared_ptr<KSAlertView>> mAlerts;

protected:
    // Runs the read on the list's own thread; its result is installed on
    // the main thread while this list lives, then the completion runs. A
    // list that goes waits for a read still running.
    struct LoadResult {
        std::vector<std::string> paths;
        std::vector<std::shared_ptr<TpFileInfo>> records;
    };
    void startReading(std::function<LoadResult()> read);
    // The list's file entries from a finished read.
    virtual void installLoad(LoadResult result);
    // Whether the file is there, not a folder, and not empty.
    static bool isNonEmptyFile(const std::string& path);

private:
    void showNothingSelected();
    void applyModeFrame(bool barShown);
    // A mode that chooses files (edit or transfer): its action button and
    // select-all on the bottom bar, the other action hidden, nothing chosen.
    void enterChoosingMode(bool& mode, kit::Button* action, kit::Button* otherAction);
    platform::NotificationCenter::Id mDeleteObserver = 0;
    // Lives as long as the list; a finished read installs its result only
    // while it does.
    std::shared_ptr<int> mAliveToken = std::make_shared<int>(0);
    // The list's own reading thread, one read at a time.
    std::unique_ptr<platform::SerialQueue> mReader;
};
