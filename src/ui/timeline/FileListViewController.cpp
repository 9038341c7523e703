/*
 * Lists the files of one batch in a table, either a cloud batch fetched page by page or a local
 * transfer record whose files are already at hand. For a cloud batch, refreshData starts at page
 * one, getDataAndShow sends the request, and DetailListener brings the reply to
 * getBatchDetailListRet, which extends the list and reloads the table. Showing the last row, the
 * load-more row, asks for the next page until mDataOver is set. File rows are reused cells:
 * resetUI readies the views, a launch method sets the file, and fill draws it.
 */
#include "ui/timeline/FileListViewController.h"

#include <tuple>

#include "cloud/box/BpFeedBox.h"
#include "peer/task/TpTaskInfo.h"
#include "services/BPSystem.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/TransferFailure.h"
#include "ui/timeline/TimeLineData.h"

namespace {

// "/a/b.txt" gives "b.txt"; a path without a slash comes back whole, and one ending in a slash
// gives an empty string.
std::string fileListLastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Hears the batch's pages for the list while it lives.
class FileListViewController::DetailListener : public TimeLineListener {
public:
    explicit DetailListener(FileListViewController* list) : mList(list) {}
    void getBatchDetailListRet(const std::shared_ptr<BatchDetail>& detail, int errCode,
                               const std::any&, std::uint32_t taskId) override {
        // The id check drops replies to requests other than the current one, so a reply counts
        // only once getDataAndShow has stored its id. mList is null after the list is destroyed,
        // while the feed box may still hold this listener.
        if (mList != nullptr && taskId == mList->mTaskId) {
            mList->getBatchDetailListRet(detail, errCode);
        }
    }
    FileListViewController* mList;
};

void FileShowCellBase::addTap() {
    contentView()->addGestureRecognizer(
        std::make_shared<kit::TapGestureRecognizer>([this](kit::GestureRecognizer&) { onTap(); }));
}

// A cell may have shown a local file before, so the other source and any failure mark are cleared.
// Exactly one of mFileRecord and mFileInfo is set after a launch, and fill and openEntry choose by
// that.
void FileShowCellBase::launchWithFileRecord(const std::shared_ptr<FileRecord>& file) {
    mFileRecord = file;
    mFileInfo = nullptr;
    mTaskType = 0;
    showFailureMark(0, 1, {}, {});
    fill();
}

void FileShowCellBase::launchWithFileInfo(const std::shared_ptr<TpFileInfo>& file, int taskType) {
    // Set before the checks below, since failed() and goneFromItsPath() both read mFileInfo.
    mFileInfo = file;
    mFileRecord = nullptr;
    mTaskType = taskType;
    // A file that failed never arrived whole: that is what its row says,
    // gone from its path or not.
    if (failed()) {
        showFailureMark(1, 1, TimeLineData::failureWords(*file, taskType),
                        transfer_failure::reason(*file));
    } else if (goneFromItsPath()) {
        showFailureMark(1, 1, QString::fromUtf8(KSViewController::kFileGoneText), {});
    } else {
        showFailureMark(0, 1, {}, {});
    }
    fill();
}

// Cloud records have no mFileInfo, so for them this and failed() are false.
bool FileShowCellBase::goneFromItsPath() const {
    return mFileInfo && TimeLineData::receivedFileGone(*mFileInfo, mTaskType);
}

bool FileShowCellBase::failed() const {
    return mFileInfo && TimeLineData::fileFailed(*mFileInfo);
}

// Handles a tap in the same order of precedence as the row's mark: a failed file doesn't open, a
// missing one brings up the notice, and the rest open from the local path or the cloud. An empty
// local path or a cloud record without a path does nothing.
void FileShowCellBase::openEntry() {
    if (failed()) {
        // What stands at its path, if anything, is not a file that went.
        return;
    }
    if (goneFromItsPath()) {
        KSViewController::showFileGoneNotice(mFileInfo->mLocalPath().value_or(""));
        return;
    }
    if (mFileInfo) {
        std::string path = mFileInfo->mLocalPath().value_or("");
        if (!path.empty()) {
            openLocalFile("", path, pathListFor(path));
        }
    } else if (mFileRecord && mFileRecord->mPath) {
        openCloudFile(*mFileRecord);
    }
}

void FileShowCell::resetUI() {
    // Views and tap recognizer are made once per cell. A reused cell only has its content cleared;
    // adding the recognizer again would make one tap open the file several times.
    if (mBackgroudView == nullptr) {
        mBackgroudView = new kit::ImageView(QRectF(18, 12, 284, 63), "regular_file_bg.png");
        contentView()->addSubview(mBackgroudView);
        mFileImageView = new kit::ImageView(QRectF(245, 19, 29, 25), "doc.png");
        mBackgroudView->addSubview(mFileImageView);
        mLabel = makeFileNameLabel();
        mBackgroudView->addSubview(mLabel);
        addTap();
        return;
    }
    mLabel->setText("");
}

void FileShowCell::fill() {
    std::string name;
    if (mFileRecord) {
        // A cloud record's name is taken from the end of its path, while a local file carries its
        // own.
        name = fileListLastComponent(mFileRecord->mPath.value_or(""));
    } else if (mFileInfo) {
        name = mFileInfo->mName().value_or("");
    }
    mLabel->setText(kit::shownName(name));
}

MovieShowCell::~MovieShowCell() {
    // The cell passes itself as delegate when it asks for a video thumbnail, so it has to be
    // withdrawn before its memory goes.
    videoThumbnailQueue().forgetDelegate(this);
}

void MovieShowCell::resetUI() {
    if (mBackgroudView == nullptr) {
        mBackgroudView = new kit::ImageView(QRectF(13, 12, 294, 231), "single_image_bg.png");
        contentView()->addSubview(mBackgroudView);
        mFileImageView = new kit::ImageView(QRectF(6, 5, 282, 187));
        mFileImageView->setClipsToBounds(true);
        mBackgroudView->addSubview(mFileImageView);
        mPlayTagView = new kit::ImageView(QRectF(260, 165, 16, 16), "local_video_play.png");
        mBackgroudView->addSubview(mPlayTagView);
        mTypeLabel = new kit::Label(QRectF(6, 194, 282, 25));
        mTypeLabel->setTextAlignment(kit::TextAlignment::Right);
        mTypeLabel->setFont(kit::Fonts::system(14));
        mTypeLabel->setTextColor(textGrey());
        mBackgroudView->addSubview(mTypeLabel);
        addTap();
        return;
    }
    // Removes the previous file's picture, which would otherwise stay visible until a new
    // thumbnail arrives, or for good if none does.
    clearImage(mFileImageView);
}

void MovieShowCell::fill() {
    if (mFileRecord) {
        if (mFileRecord->mHasThumbnail) {
            showCloudThumbnail(mFileImageView, mFileRecord->mThumbnailUrl.value_or(""));
        }
        return;
    }
    // A failed file never arrived whole, so no thumbnail is made from what may be at its path.
    if (!mFileInfo || failed()) {
        return;
    }
    showOrMakeVideoThumbnail(mFileInfo->mLocalPath().value_or(""), this);
}

// The answer can arrive after the cell was reused for another file. The URL stored in the token is
// compared with the current record's, and a late picture for an earlier row is dropped.
void MovieShowCell::onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) {
    if (errCode != 0 || !token || !mFileRecord || !mFileRecord->mThumbnailUrl) {
        return;
    }
    // The pointer form of any_cast gives null for another type and doesn't throw, so the user data
    // must be a std::string for the picture to show.
    auto* data = std::any_cast<std::string>(&token->getUserData());
    if (data != nullptr && *data == *mFileRecord->mThumbnailUrl && token->getPath()) {
        showImageFile(mFileImageView, *token->getPath());
    }
}

void MovieShowCell::getVideoThumbnailOperationCompleted(int /*taskId*/,
                                                        const std::string& videoPath) {
    // Passes the path the cell wants now, or none for a failed or cloud file, along with the path
    // that was answered, since the cell may have changed files in between.
    showVideoThumbnailAnswer(mFileInfo && !failed() ? mFileInfo->mLocalPath() : std::nullopt,
                             videoPath);
}

// A list has one source: this constructor sets the cloud batch, the next the local record. Later
// code tells the two modes apart by which pointer is set.
FileListViewController::FileListViewController(std::shared_ptr<BatchRecord> batch)
    : mBatchRecord(std::move(batch)) {}

FileListViewController::FileListViewController(std::shared_ptr<ReraveRecord> record)
    : mReraveRecord(std::move(record)) {}

FileListViewController::~FileListViewController() {
    if (mListener) {
        // The listener is shared and may outlive this object, so its back pointer is cleared
        // before the pending request is cancelled. A mTaskId of 0 means no request is out.
        mListener->mList = nullptr;
    }
    if (mTaskId != 0) {
        BpFeedBox::instance().cancel(mTaskId);
    }
}

// For a local record this is the task's current count, read anew at each call; for a cloud batch
// it is the number of files loaded so far, not the batch's total.
int FileListViewController::fileCount() const {
    if (mReraveRecord) {
        auto list = mReraveRecord->mTaskInfo ? mReraveRecord->mTaskInfo->mFileInfoList() : nullptr;
        return list ? static_cast<int>(list->count()) : 0;
    }
    return mBatchDetail ? static_cast<int>(mBatchDetail->mFileArray.size()) : 0;
}

void FileListViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    if (mReraveRecord) {
        setTitleLayerTitle(titleFormat().arg(fileCount()));
        // A local record has no further pages, so the last row shows the end text and never sends
        // a request.
        mDataOver = true;
    } else {
        // No page has been loaded yet, so the title takes the total from the batch record; a batch
        // of another type leaves the number blank.
        auto netdisk = std::dynamic_pointer_cast<NetdiskBatchRecord>(mBatchRecord);
        setTitleLayerTitle(titleFormat().arg(
            QString::fromStdString(netdisk ? netdisk->mNumFile.value_or("") : "")));
    }
    const double h = titleLayerViewSize.height();
    auto* back = new kit::Button(QRectF(6, (h - 37) / 2, 50, 37));
    back->setBackgroundImage("setting_back_normal");
    back->setBackgroundImage("setting_back_hover", kit::ControlState::Highlighted);
    back->addTarget([this](kit::Button&) { onMenuBtnClick(); });
    titleLayerView->addSubview(back);
    std::tie(mTableView, mRefreshView) = addRefreshingTable(
        contentLayerView, QRectF(0, 0, 320, contentLayerViewSize.height()), this);
    // Comes after the table and refresh header are made, because the load and its reply use both.
    // The first load shows the activity view, later ones the header's own spinner.
    if (mBatchRecord) {
        isFirstLoad = true;
        refreshData();
    }
    mTableView->reloadData();
}

bool FileListViewController::isSignedInElseSay() {
    if (BPSystem::isLoged()) {
        return true;
    }
    mAlert = std::make_shared<KSAlertView>(QString::fromUtf8("登陆提示"),
                                           QString::fromUtf8("请登陆后再刷新"), nullptr,
                                           QString::fromUtf8("确定"), "");
    mAlert->show();
    return false;
}

void FileListViewController::refreshData() {
    if (!isSignedInElseSay()) {
        return;
    }
    if (isFirstLoad) {
        showActivity();
        isFirstLoad = false;
    } else {
        mRefreshView->startLoading();
    }
    // getDataAndShow asks for mCurrentPage + 1, so 0 makes it fetch page 1. The old files stay on
    // screen until that page arrives and replaces them.
    mCurrentPage = 0;
    mDataOver = false;
    getDataAndShow();
}

void FileListViewController::getDataAndShow() {
    // One request at a time: the load-more row can ask again whenever it is drawn, and a second
    // request would fetch the same page and overwrite mTaskId.
    if (isLoading || !mBatchRecord) {
        return;
    }
    isLoading = true;
    if (!mListener) {
        mListener = std::make_shared<DetailListener>(this);
    }
    mTaskId = BpFeedBox::instance().getBatchDetailList(mBatchRecord->mBatchId.value_or(""),
                                                       mCurrentPage + 1, {}, mListener);
}

void FileListViewController::getNextPageData() {
    if (!isSignedInElseSay()) {
        return;
    }
    if (mMoreInfoCell != nullptr) {
        mMoreInfoCell->beginWait();
    }
    getDataAndShow();
}

// Ends all waiting states before looking at the error, so that after a failure the user can try
// again. The page number moves only on success, so a retry asks for the same page.
void FileListViewController::getBatchDetailListRet(const std::shared_ptr<BatchDetail>& detail,
                                                   int errCode) {
    mTaskId = 0;
    mRefreshView->stopLoading();
    hideActivity();
    if (mMoreInfoCell != nullptr) {
        mMoreInfoCell->endWait();
    }
    isLoading = false;
    if (errCode != 0) {
        return;
    }
    ++mCurrentPage;
    // Page 1 replaces the list, which is how a refresh drops old files; later pages are appended
    // and their counts added up.
    if (mCurrentPage == 1 || !mBatchDetail) {
        mBatchDetail = detail ? detail : std::make_shared<BatchDetail>();
    } else if (detail) {
        mBatchDetail->mNumFile += detail->mNumFile;
        mBatchDetail->mFileArray.insert(mBatchDetail->mFileArray.end(), detail->mFileArray.begin(),
                                        detail->mFileArray.end());
    }
    // A reply without a detail counts as the last page: asking again would
    // only bring the same nothing.
    if (!detail || detail->mNumFile <= 9) {
        mDataOver = true;
    }
    mTableView->reloadData();
}

void FileListViewController::onMenuBtnClick() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

void FileListViewController::refreshViewDidCallBack() {
    // A refresh during a load is ignored. Resetting mCurrentPage then would make the reply to,
    // say, page 3 count as page 1 and replace the whole list.
    if (!isLoading && mBatchRecord) {
        refreshData();
    }
}

// The extra row is the load-more row: 10 files give 11 rows, with the load-more row at index 10. A
// cloud list has no rows until its first reply, and none for an empty batch if hidesEmptyDetail()
// says so.
int FileListViewController::numberOfRows(kit::TableView&, int) {
    if (mReraveRecord) {
        return fileCount() + 1;
    }
    if (!mBatchDetail) {
        return 0;
    }
    if (hidesEmptyDetail() && mBatchDetail->mNumFile == 0) {
        return 0;
    }
    return fileCount() + 1;
}

kit::TableViewCell* FileListViewController::cellForRow(kit::TableView& table,
                                                       const kit::IndexPath& path) {
    if (path.row == fileCount()) {
        // One load-more row, kept; taken back from the reuse pool so that
        // the table never holds it twice.
        if (auto* pooled = dynamic_cast<NetBoxFileListTableViewMoreInfoCell*>(
                table.dequeueReusableCell("morecell"))) {
            mMoreInfoCell = pooled;
        } else if (mMoreInfoCell == nullptr) {
            mMoreInfoCell = new NetBoxFileListTableViewMoreInfoCell("morecell");
        }
        if (mDataOver) {
            mMoreInfoCell->makeNomoreUI();
        } else {
            mMoreInfoCell->makeNormalUI();
            // Drawing this row is what triggers the next page, so scrolling to the end loads more.
            // mMoreInfoCell is set by now, as getNextPageData puts it into its waiting state.
            getNextPageData();
        }
        return mMoreInfoCell;
    }
    // All file rows share this one reuse identifier, whatever kind makeRow() builds, so its cells
    // must carry it to be found again.
    auto* cell = dynamic_cast<FileShowCellBase*>(table.dequeueReusableCell("MovieShowCell"));
    if (cell == nullptr) {
        cell = makeRow();
    }
    // Must come before the launch, because fill() writes into views that resetUI() makes on first
    // use.
    cell->resetUI();
    if (mReraveRecord) {
        // Works on a copy of the list, as the task's count may have changed since the rows were
        // counted; an index past the end leaves the cell cleared.
        auto files = mReraveRecord->mTaskInfo->mFileInfoList()->snapshot();
        if (path.row < static_cast<int>(files.size())) {
            cell->launchWithFileInfo(files[path.row], mReraveRecord->mTaskInfo->mType());
        }
    } else if (mBatchDetail && path.row < static_cast<int>(mBatchDetail->mFileArray.size())) {
        cell->launchWithFileRecord(mBatchDetail->mFileArray[path.row]);
    }
    return cell;
}

// The table reports its scrolling to this controller, so the three drag events are passed on for
// the refresh header to notice a pull.
void FileListViewController::scrollViewWillBeginDragging(kit::ScrollView& s) {
    mRefreshView->scrollViewWillBeginDragging(s);
}

void FileListViewController::scrollViewDidScroll(kit::ScrollView& s) {
    mRefreshView->scrollViewDidScroll(s);
}

void FileListViewController::scrollViewDidEndDragging(kit::ScrollView& s, bool decelerate) {
    mRefreshView->scrollViewDidEndDragging(s, decelerate);
}
