#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "cloud/scheduler/BpRunnerInfo.h"
#include "common/Text.h"
#include "platform/SourceStamp.h"

// The progress record of one cloud transfer. The texts are set when the
// transfer is made and only read afterwards; the numbers are read and
// written whole, and the operations that change several of them together
// hold the record's progress lock, so that a screen polling the record never
// sees a chunk counted in one field and not in the other.
class BpTaskInfo : public BpRunnerInfo {
public:
    Text mLocalPath;
    Text mCloudPath;
    Text mUserId;
    std::atomic<std::int32_t> mProgress{0};
    // Bytes of the last chunk received or sent (shown as the speed).
    std::atomic<std::int32_t> mSpeed{0};
    std::atomic<std::uint64_t> mFileSize{0};
    std::atomic<std::uint64_t> mCurOperatedSize{0};
    std::atomic<std::uint64_t> mAllCompletedSize{0};
    Text mGcid;
    Text mCid;
    // An upload's local file as it was when its size and content id were
    // taken; set when the transfer is made.
    std::optional<platform::SourceStamp> mSourceStamp;
    std::atomic<std::int32_t> mErrCode{0};
    // The system's reason (an errno) when a download or an upload failed on
    // its local file; 0 otherwise.
    std::atomic<int> mSystemError{0};
    // A download into the cache whose path there is longer than its file
    // system holds (the drive takes such names) is given from the run's
    // folder, where mLocalPath names it once it is whole, and the cache
    // keeps no copy; without it such a download fails (ENAMETOOLONG). Set
    // when the transfer is made; mLocalPath changes on the thread that
    // started it, before its end is told.
    bool mRunFolderWhenTooLong = false;

    void setErrCode(std::int32_t code);
    void setFileSize(std::uint64_t size);
    // One chunk received: nothing while the size is unknown (0).
    void setCurOperatedSize(std::uint64_t chunk);
    // One step of a body sent: nothing while the size is 0.
    void setTaskInfo(std::uint64_t chunk, std::uint64_t allCompletedSize, std::uint64_t totalSize);

private:
    void updateProgress();

    std::mutex mProgressMutex;
};
