#pragma once

#include <memory>

#include "ui/viewer/PhotoViewer.h"

class NetdiskBatchRecord;
class BatchDetail;
class BatchRecord;

// The photo viewer over the files of one cloud batch of the timeline: the
// album counts the batch's files from the start, and their list is asked
// of the cloud service page by page as the pages come into view.
class PhotoFileViewer : public PhotoViewer {
public:
    static constexpr int kListFailedAlertTag = 102;

    explicit PhotoFileViewer(const std::shared_ptr<NetdiskBatchRecord>& batch);
    ~PhotoFileViewer() override;

    void launchPhotoFile() override;
    void fileConsumerWillExit() override;
    AlbumPath imageLocalPathAtIndex(int index) override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    void requestRecordPage();
    void getBatchDetailListRet(const std::shared_ptr<BatchDetail>& detail, int errCode);

    std::shared_ptr<BatchRecord> _batchRecord;
    int _currentRecordPage = 1;
    int _hasLoadRecordPage = 0;
    std::uint32_t _batchTaskId = 0;
    bool _hasMoreData = true;

private:
    class ListListener;
    std::shared_ptr<ListListener> mListListener;
};

// Opens the photo viewer over a timeline batch's files.
std::shared_ptr<PhotoViewer> photoViewerWithBatchRecord(
    const std::shared_ptr<NetdiskBatchRecord>& batch);
