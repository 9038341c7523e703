/*
 * Fills a photo album from a file list that arrives in pages. The count in the batch record sizes
 * the album at once; the listing is requested at launch and again when the album asks for an index
 * past the entries held. Answers return through a listener that passes on just the one matching
 * the pending task id, and their entries are appended to the shared list in mConsumerFileInfo.
 */
#include "ui/viewer/PhotoFileViewer.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/timeline/TimeLineListener.h"
#include "cloud/timeline/TimeLineRecords.h"

// Hears the batch's file list for the viewer while the viewer lives.
class PhotoFileViewer::ListListener : public TimeLineListener {
public:
    explicit ListListener(PhotoFileViewer* viewer) : mViewer(viewer) {}
    void getBatchDetailListRet(const std::shared_ptr<BatchDetail>& detail, int errCode,
                               const std::any&, std::uint32_t taskId) override {
        // The id is matched so that an answer to a request cancelled or replaced meanwhile is
        // dropped.
        if (mViewer != nullptr && taskId == mViewer->_batchTaskId) {
            mViewer->getBatchDetailListRet(detail, errCode);
        }
    }
    PhotoFileViewer* mViewer;
};

std::shared_ptr<PhotoViewer> photoViewerWithBatchRecord(
    const std::shared_ptr<NetdiskBatchRecord>& batch) {
    return std::make_shared<PhotoFileViewer>(batch);
}

PhotoFileViewer::PhotoFileViewer(const std::shared_ptr<NetdiskBatchRecord>& batch)
    : _batchRecord(batch) {
    currentIndex = 0;
    imageCount = 0;
    // The count comes as text. stoi throws when no number leads the text or it overflows, which
    // leaves the album empty; a negative count is raised to 0.
    if (batch && batch->mNumFile) {
        try {
            imageCount = std::max(0, std::stoi(*batch->mNumFile));
        } catch (const std::exception&) {
            imageCount = 0;
        }
    }
}

PhotoFileViewer::~PhotoFileViewer() {
    // The listener is handed out as a shared pointer and may outlive the viewer, so its way back
    // is cut here.
    if (mListListener) {
        mListListener->mViewer = nullptr;
    }
}

void PhotoFileViewer::launchPhotoFile() {
    buildAlbum();
    requestRecordPage();
}

void PhotoFileViewer::requestRecordPage() {
    // The first call finds the counters at 1 and 0, asks for page 1 and leaves them at 1 and 1.
    // Repeated calls then do nothing until the answer raises _currentRecordPage to 2.
    if (!_hasMoreData || _hasLoadRecordPage >= _currentRecordPage || !_batchRecord) {
        return;
    }
    beginWaiting();
    if (!mListListener) {
        mListListener = std::make_shared<ListListener>(this);
    }
    _batchTaskId = BpFeedBox::instance().getBatchDetailList(_batchRecord->mBatchId.value_or(""),
                                                            _currentRecordPage, {}, mListListener);
    _hasLoadRecordPage = _currentRecordPage;
}

// A failed request is reported before an empty answer is read as the end
// of the list: a failure carries no entries either.
void PhotoFileViewer::getBatchDetailListRet(const std::shared_ptr<BatchDetail>& detail,
                                            int errCode) {
    _batchTaskId = 0;
    if (errCode != 0) {
        auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8("获取文件列表失败"), this,
                                                   QString::fromUtf8("知道了"), "");
        alert->setTag(kListFailedAlertTag);
        alert->show();
    } else if (!detail || detail->mFileArray.empty()) {
        _hasMoreData = false;
        stopWaiting();
    } else if (!mConsumerFileInfo) {
        std::vector<ConsumerFileInfo::Item> items(detail->mFileArray.begin(),
                                                  detail->mFileArray.end());
        mConsumerFileInfo =
            std::make_unique<ConsumerFileInfo>(std::move(items), ConsumerFileInfo::kFileRecord);
        updateAlbumImageAtIndex(0);
    } else {
        // Appended in order of arrival, because an entry's place in this list is its page number
        // in the album.
        auto& list = mConsumerFileInfo->dataList;
        list.insert(list.end(), detail->mFileArray.begin(), detail->mFileArray.end());
        updateAlbumImageAtIndex(currentIndex);
    }
    ++_currentRecordPage;
}

AlbumPath PhotoFileViewer::imageLocalPathAtIndex(int index) {
    if (!mConsumerFileInfo || mConsumerFileInfo->totalCount() == 0) {
        return nullptr;
    }
    // With 50 files counted and 20 listed so far, index 20 asks for the next page and has no path
    // yet.
    if (index >= mConsumerFileInfo->totalCount() && index < imageCount) {
        requestRecordPage();
        return nullptr;
    }
    return PhotoViewer::imageLocalPathAtIndex(index);
}

void PhotoFileViewer::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    PhotoViewer::KSAlertViewClickedButtonAtIndex(alert, index);
    if (alert.tag() == kListFailedAlertTag) {
        stopWaiting();
    }
}

void PhotoFileViewer::fileConsumerWillExit() {
    if (_batchTaskId != 0) {
        BpFeedBox::instance().cancel(_batchTaskId);
        _batchTaskId = 0;
    }
    PhotoViewer::fileConsumerWillExit();
}
