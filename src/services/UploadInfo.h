#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/timeline/TimeLineListener.h"

class UploadInfo;

// Told of one record's progress (both optional).
class UPloadProgressDelegate {
public:
    virtual ~UPloadProgressDelegate() = default;
    virtual void uploadProgressWithProgress(float /*percent*/, int /*status*/) {}
    virtual void uploadFileDeleted() {}
};

// The upload list's row of one record.
class UPloadProgressForUploadListDelegate {
public:
    virtual ~UPloadProgressForUploadListDelegate() = default;
    virtual void uploadProgressWithProgress(float /*percent*/, int /*speed*/,
                                            std::uint64_t /*fileSize*/, int /*status*/) {}
};

// Told once when a record's upload ends, whatever the outcome.
class UPloadFinishDelegate {
public:
    virtual ~UPloadFinishDelegate() = default;
    virtual void uploadFinishWithUploadInfo(const std::shared_ptr<UploadInfo>& /*info*/) {}
};

// The one listener of the queue's overall percentage (the status bar).
class UploadTotalProgressDelegate {
public:
    virtual ~UploadTotalProgressDelegate() = default;
    virtual void uploadProgressWithTotalProgress(float /*percent*/) {}
};

// Upload statuses of a record.
enum UploadStatus : int {
    UploadStatusWriting = -1,  // a picked image is being written to its file
    UploadStatusWaiting = 0,
    UploadStatusUploading = 1,  // also while the service verifies the file
    UploadStatusPaused = 2,
    UploadStatusFailed = 3,  // failed or stopped
    UploadStatusDone = 4,
    UploadStatusDeleted = 5,
};

// Failure codes with a meaning of their own for the user.
constexpr int kUploadNoSpaceCode = 507;
constexpr int kUploadNoTrafficCode = 509;

// One queued upload. The queue and the screens use it on the main thread
// (the image writer alone fills a record in status -1 on its own thread).
// It hears its own timeline commit; the command keeps it until the answer.
class UploadInfo : public TimeLineListener {
public:
    std::string mLocalPath;
    std::string mCloudPath;  // folder plus file name, beginning with "/"
    std::optional<std::string> mUserID;
    std::string mBatchID;
    bool isRecordFile = false;
    std::uint64_t mFileSize = 0;  // 0: unknown until the first progress tick
    float mProgress = 0;          // percent
    bool mISCHECKING = false;     // at 100 %, the service verifies the file
    std::any mParam;              // carried for the caller, never looked into
    std::optional<std::string> mCid;
    int mUploadStatus = UploadStatusWaiting;
    int mfailedReason = 0;
    int mTaskID = 0;  // -1 once ended, stopped or deleted; 0 before a start
    int mUploadType = 0;
    UPloadProgressDelegate* observer = nullptr;
    UPloadProgressForUploadListDelegate* uploadListObserver = nullptr;
    UPloadFinishDelegate* uploadFinishdelegate = nullptr;
    std::uint64_t recordTime = 0;

    // The timeline's answer: 0 posts kTimelineRefreshNotification.
    void commitRecordRet(const BatchRecordList& records, int errCode, const std::any& userData,
                         std::uint32_t taskId) override;
};
