#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/Text.h"
#include "platform/SourceStamp.h"

class TpFileManager;
class TpShakeFile;

// Task types, of a task and of each of its files.
enum TpTaskType : std::int32_t {
    TpTaskTypeSend = 1,           // this device uploads local files to the peer
    TpTaskTypeReceive = 2,        // the peer uploads files to this device
    TpTaskTypeShare = 3,          // files offered by download URL; nothing moves here
    TpTaskTypeReceiveShare = 4,   // this device downloads the offered files
    TpTaskTypeRelaySent = 5,      // sent through the cloud relay (written by the screens)
    TpTaskTypeRelayReceived = 6,  // received through the cloud relay
};

// File status values.
enum TpFileStatus : std::uint32_t {
    TpFileStatusDone = 1,
    TpFileStatusFailed = 2,
    TpFileStatusRunning = 4,
    TpFileStatusWaiting = 8,   // accepted, or a failed file retried
    TpFileStatusOffered = 16,  // a new task's file
};

// File error codes.
enum TpFileErrCode : std::int32_t {
    TpFileErrNone = 0,
    TpFileErrRefused = 1,
    TpFileErrTimeout = 2,
    TpFileErrFailed = 4,  // failed, stopped or ended incomplete
};

// Why a transfer with the peer failed, in words, from its transport's code
// (a platform URL error): "the connection was lost", and the like.
std::string transportFailureText(int urlError);

// Why a request to the peer failed when the peer answered with a status
// other than 200: "the receiver answered N".
std::string receiverAnsweredText(int status);

// The same for an upload: the receiver answers 400 for a file it did not
// keep (not whole, or not written: a disk without room), which the sender
// says so, for the status alone tells a person nothing.
std::string uploadAnsweredText(int status);

// Counts of a file list's records by status, kept by the records as their
// status changes: the list tells whether any file waits, or whether all
// have ended, without a walk. A status joins its new count before it leaves
// the old one, so a count may be high for a moment but is never low.
class TpFileStatusCounts {
public:
    // Neither done nor failed.
    std::int64_t unfinished() const { return mUnfinished.load(); }
    std::int64_t waiting() const { return mWaiting.load(); }
    void add(std::uint32_t status, std::int64_t delta) {
        if (status != TpFileStatusDone && status != TpFileStatusFailed) {
            mUnfinished += delta;
        }
        if (status == TpFileStatusWaiting) {
            mWaiting += delta;
        }
    }

private:
    std::atomic<std::int64_t> mUnfinished{0};
    std::atomic<std::int64_t> mWaiting{0};
};

// One file of a transfer task. Records are shared between the HTTP server's
// worker threads, which update them, and the main thread, which reads them:
// every field may be read and written from any thread.
class TpFileInfo {
public:
    // A new record keyed by its own address.
    TpFileInfo();
    // A new record with the given key.
    explicit TpFileInfo(std::string proxy);
    TpFileInfo(const TpFileInfo&) = delete;
    TpFileInfo& operator=(const TpFileInfo&) = delete;

    // A new record with the same key and fields; the speed sampling starts anew.
    std::shared_ptr<TpFileInfo> copy() const;

    // The record of an offered file in a new task of the given type: status
    // offered, no task id yet. A received file is kept in the home folder
    // of its category under the safe form of the name the peer gave
    // (safeFileName), kept apart when that name may stand for others
    // (keptApart), and has no local path when nothing safe is left. An
    // offer of many files hands in the one file manager for all of them.
    static std::shared_ptr<TpFileInfo> initWithShakeFile(const TpShakeFile& file,
                                                         std::int32_t taskType,
                                                         const TpFileManager* folders = nullptr);

    // Adds transferred bytes and samples the speed at most every half second.
    void updateProgress(std::uint64_t bytes);

    Text mTaskId() const;
    void setMTaskId(Text value);
    Text mName() const;
    void setMName(Text value);
    std::uint64_t mSize() const { return mSizeValue; }
    void setMSize(std::uint64_t value) { mSizeValue = value; }
    Text mLocalPath() const;
    void setMLocalPath(Text value);
    std::uint64_t mProgress() const { return mProgressValue; }
    void setMProgress(std::uint64_t value) { mProgressValue = value; }
    std::int64_t mSpeed() const { return mSpeedValue; }
    void setMSpeed(std::int64_t value) { mSpeedValue = value; }
    std::uint32_t mStatus() const { return mStatusValue; }
    void setMStatus(std::uint32_t value);
    std::int32_t mType() const { return mTypeValue; }
    void setMType(std::int32_t value) { mTypeValue = value; }
    Text mUrl() const;
    void setMUrl(Text value);
    // Why the file failed here, in words, when that is known (a full disk,
    // the peer's answer): said to the user, not kept in the history.
    Text mFailReason() const;
    void setMFailReason(Text value);
    std::int32_t mErrCode() const { return mErrCodeValue; }
    void setMErrCode(std::int32_t value) { mErrCodeValue = value; }
    // Whether the file failed because it could not be written here (no
    // room, a folder that takes no files): said to the user as such, while
    // the history keeps the failure's own code. Not kept in the history.
    bool mWriteFailed() const { return mWriteFailedValue; }
    void setMWriteFailed(bool value) { mWriteFailedValue = value; }
    // A received file kept apart (keptApart): it never replaces a file of
    // its local path's name, so that path is one no other file has.
    bool keptApart() const { return mKeptApartValue; }
    void setKeptApart(bool value) { mKeptApartValue = value; }
    // A file to send: what it was when it was offered (not kept in the
    // history); it is sent only while it is still that file.
    std::optional<platform::SourceStamp> sourceStamp() const;
    void setSourceStamp(std::optional<platform::SourceStamp> stamp);
    // Whether the local path (the URL) is this text, compared in place: a
    // task looks through all its files this way for every status change.
    bool hasLocalPath(const Text& path) const;
    bool hasUrl(const std::string& url) const;
    // The record's key: the address of the record a copy was made from.
    const std::string& mProxy() const { return mProxyKey; }
    // The counts of the list the record belongs to (one list at a time),
    // which its status changes keep from now on; leaveCounts takes it out
    // of them again when they are still its counts.
    void joinCounts(const std::shared_ptr<TpFileStatusCounts>& counts);
    void leaveCounts(const TpFileStatusCounts* counts);

private:
    struct Texts {
        Text taskId, name, localPath, url, failReason;
    };
    Text read(Text Texts::*field) const;
    bool equals(Text Texts::*field, const std::string& value) const;
    void write(Text Texts::*field, Text value);

    const std::string mProxyKey;
    mutable std::mutex mMutex;  // the texts, the counts and the speed sample
    Texts mTexts;
    std::optional<platform::SourceStamp> mSourceStamp;
    std::shared_ptr<TpFileStatusCounts> mCounts;
    std::atomic<std::uint64_t> mSizeValue{0};
    std::atomic<std::uint64_t> mProgressValue{0};
    std::atomic<std::int64_t> mSpeedValue{0};
    std::atomic<std::uint32_t> mStatusValue{0};
    std::atomic<std::int32_t> mTypeValue{0};
    std::atomic<std::int32_t> mErrCodeValue{0};
    std::atomic<bool> mWriteFailedValue{false};
    std::atomic<bool> mKeptApartValue{false};

    // Speed sampling: the time of the last sample (none before the first
    // call) and the bytes counted since.
    bool mSampled = false;
    std::chrono::steady_clock::time_point mTime;
    std::uint64_t mTmpOperatedSize = 0;
};
