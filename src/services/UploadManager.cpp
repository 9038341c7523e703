/*
 * Keeps one ordered list of upload records and feeds it to the cloud task manager a limited number
 * at a time. New records, restarts, written images and ended uploads lead to startUpload, which
 * takes waiting records in list order while slots are free. A repeating timer copies the tasks'
 * progress into the records and tells their observers; the end of a task comes through Listener to
 * onUploadCompleted, which commits a success to the timeline. nUploadingCount holds the slots
 * taken, and mISCHECKING marks a record that gave its slot back at 100 %, before its end was
 * reported.
 */
#include "services/UploadManager.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/IBpUploadListenner.h"
#include "common/ks_common.h"
#include "platform/Clock.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"

namespace {

// Holds the list behind a pointer, so the destructor can drop it and getUPloadList can make it
// anew. Callers go through getUPloadList, which never meets a null pointer.
std::unique_ptr<UploadManager::List>& sharedList() {
    static std::unique_ptr<UploadManager::List> list;
    return list;
}

}  // namespace

// A failed commit is passed over: the upload itself is done, and the record's status stays as it
// is.
void UploadInfo::commitRecordRet(const BatchRecordList&, int errCode, const std::any&,
                                 std::uint32_t) {
    if (errCode == 0) {
        platform::NotificationCenter::defaultCenter().post(kTimelineRefreshNotification);
    }
}

// Hears the cloud uploads' ends for the queue while it lives; the cloud
// client keeps it, so the queue detaches it when it goes. Reports that come
// on another thread are carried to the main thread.
class UploadManager::Listener : public IBpUploadListenner {
public:
    explicit Listener(std::weak_ptr<UploadManager> queue) : mQueue(std::move(queue)) {}
    void onUploadCompleted(std::uint32_t taskId, std::int32_t errCode) override {
        // The closure takes its own copy of the weak pointer, because a posted call may run after
        // this listener is gone. If the queue is gone by then, the report is dropped.
        auto queue = mQueue;
        auto tell = [queue, taskId, errCode] {
            if (auto q = queue.lock()) {
                q->onUploadCompleted(taskId, errCode);
            }
        };
        if (platform::RunLoop::isMainThread()) {
            tell();
        } else {
            platform::RunLoop::main().post(tell);
        }
    }

private:
    std::weak_ptr<UploadManager> mQueue;
};

// Touching the list here completes its static before the one in globalManager. Statics are
// destroyed in reverse order, so the list's holder still exists when the global queue's destructor
// resets it.
UploadManager::UploadManager() {
    getUPloadList();
}

UploadManager::~UploadManager() {
    sharedList().reset();
    mTotalDelegate = nullptr;
    mUpdateTimer.invalidate();
}

std::shared_ptr<UploadManager> UploadManager::globalManager() {
    static std::shared_ptr<UploadManager> queue = std::make_shared<UploadManager>();
    return queue;
}

// The peer id followed by local time to the second: 5 March 2024, 09:07:02 adds 20240305090702.
// Calls within the same second give the same id, so make it once per batch and share it among the
// batch's records.
std::string UploadManager::makeBatchId() {
    std::time_t now = std::chrono::system_clock::to_time_t(platform::wallNow());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return Util::getPeerId() + stamp;
}

UploadManager::List& UploadManager::getUPloadList() {
    auto& list = sharedList();
    if (!list) {
        list = std::make_unique<List>();
    }
    return *list;
}

// The plain mean over the list, not weighted by file size. Failed and done records count as 100
// because their mProgress is set back to 0 when they end. One done, one failed, one at 40 and one
// waiting at 0 make 240 / 4 = 60.
float UploadManager::getTotalProgress() const {
    const auto& list = getUPloadList();
    if (list.empty()) {
        return 0;
    }
    double sum = 0;
    for (const auto& info : list) {
        if (info->mUploadStatus == UploadStatusFailed || info->mUploadStatus == UploadStatusDone) {
            sum += 100;
        } else {
            sum += info->mProgress;
        }
    }
    auto factor = static_cast<float>(1.0 / static_cast<double>(list.size()));
    return static_cast<float>(sum) * factor;
}

void UploadManager::setTotalProgressDelegate(UploadTotalProgressDelegate* delegate) {
    mTotalDelegate = delegate;
}

void UploadManager::tellTotal() {
    if (mTotalDelegate != nullptr) {
        mTotalDelegate->uploadProgressWithTotalProgress(getTotalProgress());
    }
}

// The walk does not stop at the first match, so with several such records the last one in the list
// is returned; null when there is none.
std::shared_ptr<UploadInfo> UploadManager::getUploadingRecordFile() const {
    std::shared_ptr<UploadInfo> found;
    for (const auto& info : getUPloadList()) {
        if (info->isRecordFile && (info->mUploadStatus == UploadStatusWaiting ||
                                   info->mUploadStatus == UploadStatusUploading)) {
            found = info;
        }
    }
    return found;
}

// Only waiting and uploading records hold this back. Paused records and images still being written
// count as finished here, and an empty list gives true.
bool UploadManager::isUploadFinished() const {
    for (const auto& info : getUPloadList()) {
        if (info->mUploadStatus == UploadStatusWaiting ||
            info->mUploadStatus == UploadStatusUploading) {
            return false;
        }
    }
    return true;
}

void UploadManager::deleteUploadList() {
    getUPloadList().clear();
}

void UploadManager::stopAllUpload() {
    stopTimer();
    for (const auto& info : getUPloadList()) {
        if (info->mUploadStatus != UploadStatusWaiting &&
            info->mUploadStatus != UploadStatusUploading) {
            continue;
        }
        // Read before the status is overwritten below, since only an uploading record has a task
        // to stop.
        bool running = info->mUploadStatus == UploadStatusUploading;
        info->mUploadStatus = UploadStatusFailed;
        if (running) {
            BpTaskManager::stopUploadTask(static_cast<std::uint32_t>(info->mTaskID));
            // With the id at -1, a late report for the stopped task finds no record in
            // onUploadCompleted and cannot change this one.
            info->mTaskID = -1;
        }
        endStopped(*info);
    }
    // Cleared as a whole rather than counted down, because records being verified had already
    // given their slots back.
    nUploadingCount = 0;
}

// The observers hear the failure once and are then let go, so a later restart of the record does
// not reach them. The status is set before tellTotal, which makes the record count as 100 in the
// total although its own progress is 0.
void UploadManager::endStopped(UploadInfo& info) {
    info.mUploadStatus = UploadStatusFailed;
    if (info.observer != nullptr) {
        info.observer->uploadProgressWithProgress(0, UploadStatusFailed);
        info.observer = nullptr;
    }
    if (info.uploadListObserver != nullptr) {
        info.uploadListObserver->uploadProgressWithProgress(0, 0, info.mFileSize,
                                                            UploadStatusFailed);
        info.uploadListObserver = nullptr;
    }
    info.mProgress = 0;
    tellTotal();
}

void UploadManager::failOtherMembersWaiting() {
    const auto member = BPSystem::getUserId();
    // A copy: an observer told may change the list.
    const List list = getUPloadList();
    for (const auto& info : list) {
        if (info->mUploadStatus == UploadStatusWaiting && info->mUserID != member) {
            endStopped(*info);
        }
    }
}

// False while an upload still runs after sign-out, so the timer goes on following it until it
// ends.
bool UploadManager::waitsForSignIn() const {
    if (BPSystem::isLoged()) {
        return false;
    }
    const auto& list = getUPloadList();
    return std::none_of(list.begin(), list.end(), [](const std::shared_ptr<UploadInfo>& info) {
        return info->mUploadStatus == UploadStatusUploading;
    });
}

// With paths, stopped records whose local path is listed wait again, without a word to their
// observers. Without paths, each stopped record waits again and its remaining observers are told.
// Paused and failed both count as stopped; other records keep their status.
void UploadManager::reStartUploadWithLocalPath(
    const std::optional<std::vector<std::string>>& paths) {
    auto stopped = [](const UploadInfo& info) {
        return info.mUploadStatus == UploadStatusPaused || info.mUploadStatus == UploadStatusFailed;
    };
    if (paths) {
        for (const auto& info : getUPloadList()) {
            if (!stopped(*info)) {
                continue;
            }
            for (const auto& path : *paths) {
                if (info->mLocalPath == path) {
                    info->mUploadStatus = UploadStatusWaiting;
                    break;
                }
            }
        }
        startUpload();
        return;
    }
    nUploadingCount = 0;
    // A copy: starting may not change the list, but the walk must not care.
    List list = getUPloadList();
    for (const auto& info : list) {
        if (stopped(*info)) {
            info->mUploadStatus = UploadStatusWaiting;
            // A record stopped while being verified still carries this mark. Left set, its next
            // run would give its slot back neither at 100 % nor at its end.
            info->mISCHECKING = false;
            if (info->observer != nullptr) {
                info->observer->uploadProgressWithProgress(0, UploadStatusWaiting);
            }
            if (info->uploadListObserver != nullptr) {
                info->uploadListObserver->uploadProgressWithProgress(0, 0, info->mFileSize,
                                                                     UploadStatusWaiting);
            }
            info->mProgress = 0;
            tellTotal();
        }
        startUpload();
    }
}

void UploadManager::deleteDownloadWithLocalPath(const std::vector<std::string>& paths) {
    auto& list = getUPloadList();
    // Records are gathered first and erased after the walk, since erasing inside the loops would
    // invalidate their iterators. A path given twice does no harm to the slot count: the second
    // pass skips records already marked deleted.
    std::vector<std::shared_ptr<UploadInfo>> gone;
    for (const auto& path : paths) {
        for (const auto& info : list) {
            if (info->mLocalPath != path || info->mUploadStatus == UploadStatusDeleted) {
                continue;
            }
            if (info->mUploadStatus == UploadStatusUploading) {
                BpTaskManager::stopUploadTask(static_cast<std::uint32_t>(info->mTaskID));
                info->mTaskID = -1;
                // A record the service is verifying gave its slot back at
                // 100 %: it is not given twice.
                if (!info->mISCHECKING) {
                    --nUploadingCount;
                }
            }
            info->mUploadStatus = UploadStatusDeleted;
            info->mTaskID = -1;
            if (info->observer != nullptr) {
                info->observer->uploadProgressWithProgress(0, UploadStatusDeleted);
            }
            gone.push_back(info);
        }
    }
    std::erase_if(list, [&](const std::shared_ptr<UploadInfo>& info) {
        return std::find(gone.begin(), gone.end(), info) != gone.end();
    });
    startUpload();
}

// One of the two is enough: with network type 0, uploads go only while the network status is 1;
// with another type the status does not matter.
bool UploadManager::canUploadInCurrentNetwork() {
    return BPSystem::getCurNetType() != 0 || AppNetwork::getCurNetStatus() == 1;
}

// Null entries are skipped. The given order is kept behind what is already queued, and it is the
// order in which the records start.
void UploadManager::uploadFileWithInfo(const List& infos) {
    auto& list = getUPloadList();
    for (const auto& info : infos) {
        if (!info) {
            continue;
        }
        info->mUploadStatus = UploadStatusWaiting;
        info->mProgress = 0;
        list.push_back(info);
    }
    startUpload();
}

void UploadManager::resumeWaiting() {
    if (!canUploadInCurrentNetwork()) {
        return;
    }
    const auto& list = getUPloadList();
    // A start refused for the network is not tried again by itself: the
    // records would wait, under the hint that they go up on Wi-Fi, until
    // something else is queued.
    if (std::any_of(list.begin(), list.end(), [](const std::shared_ptr<UploadInfo>& info) {
            return info->mUploadStatus == UploadStatusWaiting;
        })) {
        startUpload();
    }
}

void UploadManager::resumeAfterSignIn() {
    if (!BPSystem::isLoged()) {
        return;
    }
    // Each record goes under the account that queued it (the service
    // refuses another's, and takes it for this session's end): those of
    // another member fail now, even where the network holds the queue.
    failOtherMembersWaiting();
    resumeWaiting();
}

void UploadManager::uploadFileWithImage(const platform::Image& image,
                                        const std::shared_ptr<UploadInfo>& info) {
    if (!info) {
        return;
    }
    // This status keeps startUpload away from the record until its file exists, while its place in
    // the list is already held.
    info->mUploadStatus = UploadStatusWriting;
    info->mProgress = 0;
    getUPloadList().push_back(info);
    std::weak_ptr<UploadManager> queue = weak_from_this();
    // The thread writes the file only: what it learnt is set on the record
    // on the main thread, so the record has one writer at a time.
    std::thread([image, info, queue, path = info->mLocalPath] {
        // Stays false for an empty image, a failed encoding or a failed write; each of them ends
        // the record as failed. The content id is taken from the file only after the write
        // succeeded.
        bool written = false;
        std::optional<std::string> cid;
        std::uint64_t size = 0;
        if (!image.empty()) {
            auto jpeg = image.encodeJpeg(100);
            if (jpeg && !jpeg->empty()) {
                written = platform::writeFileAtomically(path, *jpeg, 0644);
            }
            if (written) {
                cid = ks_common::getCidWithFilePath(path);
                size = static_cast<std::uint64_t>(jpeg->size());
            }
        }
        // The closure holds the record itself but the queue only weakly: the result is still set
        // on the record when the queue is gone, and only the follow-up is left out.
        platform::RunLoop::main().post([info, queue, written, cid, size] {
            if (written) {
                info->mCid = cid;
                info->mFileSize = size;
            } else {
                info->mUploadStatus = UploadStatusFailed;
            }
            if (auto q = queue.lock()) {
                q->writeDataToFileFinished(info);
            }
        });
    }).detach();
}

// Reads the outcome from the status: failed means the image was not written, otherwise the record
// becomes an ordinary waiting one. On failure the list observer is let go after being told. The
// queue is started in both cases.
void UploadManager::writeDataToFileFinished(const std::shared_ptr<UploadInfo>& info) {
    if (info->mUploadStatus == UploadStatusFailed) {
        if (info->uploadListObserver != nullptr) {
            info->uploadListObserver->uploadProgressWithProgress(0, 0, info->mFileSize,
                                                                 UploadStatusFailed);
            info->uploadListObserver = nullptr;
        }
    } else {
        info->mUploadStatus = UploadStatusWaiting;
        info->mProgress = 0;
        if (info->uploadListObserver != nullptr) {
            info->uploadListObserver->uploadProgressWithProgress(0, 0, info->mFileSize,
                                                                 UploadStatusWaiting);
        }
    }
    info->mProgress = 0;
    tellTotal();
    startUpload();
}

// Each pass checks network and sign-in again, then starts at most one record. With one slot free
// and three records waiting, the first pass starts the first of them and the second returns at the
// slot check. The begin notification is posted on each pass, with false when the network holds the
// queue, so its receivers must bear repeats.
void UploadManager::startUpload() {
    auto& center = platform::NotificationCenter::defaultCenter();
    while (true) {
        if (!canUploadInCurrentNetwork()) {
            center.post(kUploadBeginNotification, std::any(false));
            return;
        }
        if (!BPSystem::isLoged()) {
            return;
        }
        // A start that comes before a new member's sign-in is announced
        // does not carry the records of the member before.
        failOtherMembersWaiting();
        center.post(kUploadBeginNotification, std::any(true));
        // Started even when nothing turns out to wait; the next tick then finds the queue finished
        // and stops it.
        startTimer();
        if (nUploadingCount >= kConcurrentUploads) {
            return;
        }
        std::shared_ptr<UploadInfo> next;
        for (const auto& info : getUPloadList()) {
            if (info->mUploadStatus == UploadStatusWaiting) {
                next = info;
                break;
            }
        }
        if (!next) {
            return;
        }
        // Status and slot are taken before the task starts, so the next pass neither picks this
        // record again nor goes over the limit.
        next->mUploadStatus = UploadStatusUploading;
        ++nUploadingCount;
        // Made at the first start and shared by later uploads. It cannot be made in the
        // constructor, where weak_from_this is still empty.
        if (!mListener) {
            mListener = std::make_shared<Listener>(weak_from_this());
        }
        next->mTaskID = static_cast<int>(BpTaskManager::startUploadTaskByFile(
            next->mLocalPath, next->mCloudPath, next->mUserID, next->mCid, mListener));
        // startNextUpload: the walk goes on until the slots are taken or
        // nothing waits.
    }
}

// The user id is not looked at. For each path the first record in the list decides; a path without
// a record or without a task adds nothing, so the result may be shorter than the paths and must
// not be matched to them by index.
std::vector<std::shared_ptr<BpTaskInfo>> UploadManager::getUploadInfoWithUserID(
    const std::optional<std::string>&, const std::vector<std::string>& cloudPaths) const {
    std::vector<std::shared_ptr<BpTaskInfo>> out;
    for (const auto& path : cloudPaths) {
        for (const auto& info : getUPloadList()) {
            if (info->mCloudPath == path) {
                if (auto task = BpTaskManager::getUploadTaskInfo(
                        static_cast<std::uint32_t>(info->mTaskID))) {
                    out.push_back(task);
                }
                break;
            }
        }
    }
    return out;
}

// Answers from the task manager, not from the queue's list; the mask is passed on unchanged and
// not compared with UploadStatus.
std::optional<std::vector<std::shared_ptr<BpTaskInfo>>> UploadManager::getUPloadListByState(
    std::uint32_t statusMask) const {
    return BpTaskManager::getUploadTaskInfoListForState(statusMask);
}

void UploadManager::OnTimerUpdate() {
    // Records that wait for a sign-in keep no timer: the status bar would
    // ask the person not to quit while nothing can go. The sign-in starts
    // them again.
    if (isUploadFinished() || waitsForSignIn()) {
        stopTimer();
    }
    // A copy: starting the next upload from here does not change the list,
    // but an observer might.
    List list = getUPloadList();
    for (const auto& info : list) {
        // Looked at anew for each record, so one that an observer stopped or deleted earlier in
        // this walk is skipped.
        if (info->mUploadStatus != UploadStatusUploading) {
            continue;
        }
        auto task = BpTaskManager::getUploadTaskInfo(static_cast<std::uint32_t>(info->mTaskID));
        if (!task) {
            continue;
        }
        if (info->mFileSize == 0) {
            info->mFileSize = task->mFileSize;
        }
        int percent = task->mProgress;
        info->mProgress = static_cast<float>(percent);
        if (info->observer != nullptr) {
            info->observer->uploadProgressWithProgress(info->mProgress, info->mUploadStatus);
        }
        if (info->uploadListObserver != nullptr) {
            info->uploadListObserver->uploadProgressWithProgress(
                static_cast<float>(percent), task->mSpeed, task->mFileSize, info->mUploadStatus);
        }
        tellTotal();
        // The record stays in the uploading status while verified, so later ticks see 100 again;
        // the mark makes it give its slot back once. The comparison is exact because the
        // percentage comes from a whole number.
        if (!info->mISCHECKING && info->mProgress == 100.0f) {
            info->mISCHECKING = true;
            --nUploadingCount;
            startUpload();
        }
    }
}

void UploadManager::onUploadCompleted(std::uint32_t taskId, int errCode) {
    std::shared_ptr<UploadInfo> info;
    for (const auto& candidate : getUPloadList()) {
        if (candidate->mTaskID == static_cast<int>(taskId)) {
            info = candidate;
            break;
        }
    }
    // No record has this id when it was stopped or deleted, as its id was then set to -1. The
    // queue is still started, to fill slots that may be free.
    if (!info) {
        startUpload();
        return;
    }
    // A verified record gave its slot back in OnTimerUpdate. For example, a small file that ends
    // between two ticks was never seen at 100 and gives it back here.
    if (!info->mISCHECKING && nUploadingCount > 0) {
        --nUploadingCount;
    }
    info->mISCHECKING = false;
    if (errCode != 0) {
        info->mUploadStatus = UploadStatusFailed;
        info->mfailedReason = errCode;
        info->mTaskID = -1;
    } else {
        info->mUploadStatus = UploadStatusDone;
        info->mTaskID = -1;
        noteUploadFinish(info);
    }
    if (info->observer != nullptr) {
        // The progress told is 0 even for a success; observers must go by the status.
        info->observer->uploadProgressWithProgress(0, info->mUploadStatus);
        info->observer = nullptr;
    }
    if (info->uploadListObserver != nullptr) {
        info->uploadListObserver->uploadProgressWithProgress(0, 0, info->mFileSize,
                                                             info->mUploadStatus);
        info->uploadListObserver = nullptr;
    }
    if (info->uploadFinishdelegate != nullptr) {
        auto* finish = info->uploadFinishdelegate;
        // Cleared before the call, so the delegate is told once and a new one it sets on the
        // record is not wiped.
        info->uploadFinishdelegate = nullptr;
        finish->uploadFinishWithUploadInfo(info);
    }
    info->mProgress = 0;
    tellTotal();
    if (errCode == 0) {
        auto& box = BpFeedBox::instance();
        box.getAccountInfo(box.getUserId(), {}, nullptr);
    }
    startUpload();
}

// The record is passed as its own listener, so the answer arrives in commitRecordRet. Only a
// record file carries its record time into the commit.
void UploadManager::noteUploadFinish(const std::shared_ptr<UploadInfo>& info) {
    auto& box = BpFeedBox::instance();
    if (info->isRecordFile) {
        box.commitAutoRecord(info->mCloudPath, info->recordTime, info->mBatchID, {}, info);
    } else {
        box.commitAddFileRecord(info->mCloudPath, info->mBatchID, {}, info);
    }
}

// A running timer is left alone, so the repeated calls from startUpload do not push the next tick
// back. The weak pointer keeps the timer from holding the queue alive.
void UploadManager::startTimer() {
    if (mUpdateTimer.isValid()) {
        return;
    }
    std::weak_ptr<UploadManager> queue = weak_from_this();
    mUpdateTimer.start(std::chrono::milliseconds(platform::settings()->upload.progressTickMs), true,
                       [queue] {
                           if (auto q = queue.lock()) {
                               q->OnTimerUpdate();
                           }
                       });
}

// The finish notification goes out only when a timer was running, so repeated calls post it once.
// It also follows a stop or a wait for sign-in, and so does not mean that everything was uploaded.
void UploadManager::stopTimer() {
    if (!mUpdateTimer.isValid()) {
        return;
    }
    mUpdateTimer.invalidate();
    platform::NotificationCenter::defaultCenter().post(kUploadFinishNotification);
}
