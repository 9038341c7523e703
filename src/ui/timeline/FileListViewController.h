#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/timeline/TimeLineListener.h"
#include "services/GetVideoThumbnailOperation.h"
#include "ui/shell/NetBoxFileListTableViewMoreInfoCell.h"
#include "ui/shell/RefreshView.h"
#include "ui/shell/TwoLayerViewController.h"
#include "ui/timeline/ReraveRecord.h"
#include "ui/timeline/TimeLineViewCell.h"

class TpFileInfo;

// One file of an entry's list: a cloud file or a task file, never both.
class FileShowCellBase : public TimeLineViewCell {
public:
    explicit FileShowCellBase(const std::string& identifier) : TimeLineViewCell(identifier) {}
    void launchWithFileRecord(const std::shared_ptr<FileRecord>& file);
    // A task file, of a task of that type.
    void launchWithFileInfo(const std::shared_ptr<TpFileInfo>& file, int taskType = 0);
    // A task file that failed, sent or received: shown so, and opened
    // never.
    bool failed() const;
    // A task file that arrived and is no longer at its path: shown so, and
    // a tap says so.
    bool goneFromItsPath() const;
    // The task file's viewer is handed a path list of its own kind.
    virtual std::vector<std::string> pathListFor(const std::string& path) const = 0;
    std::any tapObject() const override { return {}; }
    const void* tapSender() const override { return nullptr; }
    void openEntry() override;
    // A file row only opens its file.
    void onTap() override { openEntry(); }

    std::shared_ptr<FileRecord> mFileRecord;
    std::shared_ptr<TpFileInfo> mFileInfo;
    int mTaskType = 0;

protected:
    virtual void fill() = 0;
    void addTap();
};

// A file of the file list: its name beside a document icon.
class FileShowCell : public FileShowCellBase {
public:
    FileShowCell() : FileShowCellBase("MovieShowCell") {}
    void resetUI() override;
    std::vector<std::string> pathListFor(const std::string& path) const override { return {path}; }
    kit::Label* mLabel = nullptr;

protected:
    void fill() override;
    kit::Label* fileCardNameLabel() const override { return mLabel; }
};

// A video of the video list: its large thumbnail with the play mark.
class MovieShowCell : public FileShowCellBase, public GetVideoThumbnailOperationDelegate {
public:
    MovieShowCell() : FileShowCellBase("MovieShowCell") {}
    ~MovieShowCell() override;
    void resetUI() override;
    std::vector<std::string> pathListFor(const std::string&) const override { return {}; }
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) override;
    void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) override;

protected:
    void fill() override;
};

// Every file of one timeline entry: a cloud batch, page by page from the
// service, or a transfer task's files at once. The file list shows names;
// its twin, the video list, large thumbnails.
class FileListViewController : public TwoLayerViewController,
                               public kit::TableViewDataSource,
                               public kit::TableViewDelegate,
                               public kit::ScrollViewDelegate,
                               public RefreshViewDelegate {
public:
    explicit FileListViewController(std::shared_ptr<BatchRecord> batch);
    explicit FileListViewController(std::shared_ptr<ReraveRecord> record);
    ~FileListViewController() override;

    void viewDidLoad() override;
    void refreshData();
    void getDataAndShow();
    void getNextPageData();
    void getBatchDetailListRet(const std::shared_ptr<BatchDetail>& detail, int errCode);
    void onMenuBtnClick();
    void refreshViewDidCallBack() override;

    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return rowHeight(); }
    void scrollViewWillBeginDragging(kit::ScrollView& s) override;
    void scrollViewDidScroll(kit::ScrollView& s) override;
    void scrollViewDidEndDragging(kit::ScrollView& s, bool decelerate) override;

    int fileCount() const;

    kit::TableView* mTableView = nullptr;
    NetBoxFileListTableViewMoreInfoCell* mMoreInfoCell = nullptr;
    std::shared_ptr<BatchRecord> mBatchRecord;
    std::shared_ptr<BatchDetail> mBatchDetail;
    std::shared_ptr<ReraveRecord> mReraveRecord;
    bool mDataOver = false;
    int mCurrentPage = 0;
    RefreshView* mRefreshView = nullptr;
    bool isFirstLoad = false;
    bool isLoading = false;

protected:
    virtual QString titleFormat() const { return QString::fromUtf8("%1个文件"); }
    virtual double rowHeight() const { return 75; }
    virtual FileShowCellBase* makeRow() const { return new FileShowCell(); }
    // The video list shows no rows while the summed count is 0.
    virtual bool hidesEmptyDetail() const { return false; }

private:
    class DetailListener;
    // Signed out, the list asks to sign in first and loads nothing.
    bool isSignedInElseSay();
    std::shared_ptr<DetailListener> mListener;
    std::shared_ptr<KSAlertView> mAlert;
    std::uint32_t mTaskId = 0;
};

class MovieListViewController : public FileListViewController {
public:
    using FileListViewController::FileListViewController;

protected:
    QString titleFormat() const override { return QString::fromUtf8("%1个影片"); }
    double rowHeight() const override { return 243; }
    FileShowCellBase* makeRow() const override { return new MovieShowCell(); }
    bool hidesEmptyDetail() const override { return true; }
};
