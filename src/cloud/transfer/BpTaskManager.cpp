/*
 * Runs cloud transfers through two shared queues, one for downloads and one for uploads. The
 * static functions build a progress record, wrap it in a task and start it on the matching queue,
 * then hand back an id by which the transfer can later be stopped, observed or looked up. Task and
 * queries share the same record, so a caller holding it sees progress without asking again.
 * Lookups go through the base's runners and records, cast back to the transfer types.
 */
#include "cloud/transfer/BpTaskManager.h"

#include "cloud/transfer/BpDownloadTask.h"
#include "cloud/transfer/BpUploadTask.h"
#include "common/BpFileManager.h"

namespace {
// Every bit set, so the search by user leaves out no status.
constexpr std::uint32_t kAnyStatus = 0xFFFFFFFFu;
}

// The three flags say whether a runner leaves the queue after success, failure or cancellation;
// the count limits how many run at once.
BpTaskManager::BpTaskManager(bool successRemoved, bool failedRemoved, bool cancelRemoved,
                             std::int32_t concurrentCount) {
    mIsSuccessRemoved = successRemoved;
    mIsFailedRemoved = failedRemoved;
    mIsCancelRemoved = cancelRemoved;
    mMaxConcurrentRunnerCount = concurrentCount;
}

// Made on the first call, which C++ guarantees happens once even with several threads; later calls
// share the same queue.
std::shared_ptr<BpTaskManager> BpTaskManager::downloadManager() {
    static auto manager = std::make_shared<BpTaskManager>(true, true, true, 3);
    return manager;
}

// Keeps succeeded and failed uploads, unlike the download queue, so their records can still be
// found by id or by user; cancelled ones go.
std::shared_ptr<BpTaskManager> BpTaskManager::uploadManager() {
    static auto manager = std::make_shared<BpTaskManager>(false, false, true, 3);
    return manager;
}

std::uint32_t BpTaskManager::startDownloadTaskByUrl(
    const std::string& url, const Text& cloudPath, const Text& userId,
    std::shared_ptr<IBpDownloadListenner> listener, bool runFolderWhenTooLong) {
    auto info = std::make_shared<BpTaskInfo>();
    info->mUserId = userId;
    info->mCloudPath = cloudPath;
    // Set before the task starts, because the choice of where the body goes depends on it.
    info->mRunFolderWhenTooLong = runFolderWhenTooLong;
    // The cache layout refuses a path that would leave the user's folder
    // ("..", empty components); such a download fails without a request.
    info->mLocalPath = BpFileManager().getUserFilePath(userId, cloudPath);
    // The path is passed on even when it is none; the downloader then reports the failure through
    // its usual outcome, so the caller still gets a task id.
    auto task = std::make_shared<BpDownloadTask>(info, url, info->mLocalPath, std::move(listener));
    return downloadManager()->startTask(task);
}

std::uint32_t BpTaskManager::startUploadTaskByFile(const std::string& localPath,
                                                   const Text& cloudPath, const Text& userId,
                                                   const Text& cid,
                                                   std::shared_ptr<IBpUploadListenner> listener,
                                                   std::optional<platform::SourceStamp> offered) {
    auto info = std::make_shared<BpTaskInfo>();
    info->mUserId = userId;
    info->mCloudPath = cloudPath;
    info->mLocalPath = localPath;
    info->mCid = cid;
    // A caller that computed the content id earlier should pass the stamp from that moment; one
    // taken here would accept a file changed in between.
    if (!offered) {
        offered = platform::SourceStamp::ofPath(localPath);
    }
    info->mSourceStamp = offered;
    // Taken from the stamp so that size and stamp describe the same state of the file; the path is
    // measured only when no stamp could be had. The size must be known before the start, as
    // BpTaskInfo::setTaskInfo ignores steps while it is 0.
    info->mFileSize = offered ? offered->size : BpFileManager::getFileSize(localPath);
    auto task = std::make_shared<BpUploadTask>(info, std::nullopt, localPath, std::move(listener));
    return uploadManager()->startTask(task);
}

void BpTaskManager::stopDownloadTask(std::uint32_t taskId) {
    downloadManager()->stopTask(taskId);
}

void BpTaskManager::stopUploadTask(std::uint32_t taskId) {
    uploadManager()->stopTask(taskId);
}

void BpTaskManager::stopAllUploadTask() {
    uploadManager()->stopAllTask();
}

// Does nothing when the id finds no download, for example because it has ended and left the queue;
// the listener is then dropped without being told.
void BpTaskManager::setDownloadListener(std::shared_ptr<IBpDownloadListenner> listener,
                                        std::uint32_t taskId) {
    auto task =
        std::dynamic_pointer_cast<BpDownloadTask>(downloadManager()->getTaskByTaskId(taskId));
    if (task) {
        task->setListener(std::move(listener));
    }
}

void BpTaskManager::setUploadListener(std::shared_ptr<IBpUploadListenner> listener,
                                      std::uint32_t taskId) {
    auto task = std::dynamic_pointer_cast<BpUploadTask>(uploadManager()->getTaskByTaskId(taskId));
    if (task) {
        task->setListener(std::move(listener));
    }
}

// Null once the download has left the queue. A record fetched earlier stays valid, since the
// caller shares its ownership.
std::shared_ptr<BpTaskInfo> BpTaskManager::getDownloadTaskInfo(std::uint32_t taskId) {
    auto task = downloadManager()->getTaskByTaskId(taskId);
    return task ? task->getTaskInfo() : nullptr;
}

std::shared_ptr<BpTaskInfo> BpTaskManager::getUploadTaskInfo(std::uint32_t taskId) {
    auto task = uploadManager()->getTaskByTaskId(taskId);
    return task ? task->getTaskInfo() : nullptr;
}

BpTaskManager::InfoList BpTaskManager::getDownloadTaskInfoListForState(std::uint32_t statusMask) {
    return downloadManager()->getTaskInfoListWithType(statusMask);
}

BpTaskManager::InfoList BpTaskManager::getUploadTaskInfoListForState(std::uint32_t statusMask) {
    return uploadManager()->getTaskInfoListWithType(statusMask);
}

std::shared_ptr<BpTaskInfo> BpTaskManager::getDownloadTaskInfoByUser(const Text& userId,
                                                                     const Text& cloudPath) {
    auto task = downloadManager()->getTaskByUser(userId, cloudPath);
    return task ? task->getTaskInfo() : nullptr;
}

std::shared_ptr<BpTaskInfo> BpTaskManager::getUploadTaskInfoByUser(const Text& userId,
                                                                   const Text& cloudPath) {
    auto task = uploadManager()->getTaskByUser(userId, cloudPath);
    return task ? task->getTaskInfo() : nullptr;
}

std::uint32_t BpTaskManager::startTask(std::shared_ptr<BpTask> task) {
    return startRunner(std::move(task));
}

std::shared_ptr<BpTask> BpTaskManager::getTaskByTaskId(std::uint32_t taskId) const {
    return std::dynamic_pointer_cast<BpTask>(getRunnerByRunnerId(taskId));
}

// Gives either a list with at least one record or none, so callers need not handle an empty list
// separately.
BpTaskManager::InfoList BpTaskManager::getTaskInfoListWithType(std::uint32_t statusMask) const {
    auto list = getRunnerInfoListWithType(statusMask);
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<BpTaskInfo>> infos;
    infos.reserve(list->size());
    for (const auto& info : *list) {
        // Records of another type are skipped rather than returned as null entries.
        if (auto taskInfo = std::dynamic_pointer_cast<BpTaskInfo>(info)) {
            infos.push_back(std::move(taskInfo));
        }
    }
    if (infos.empty()) {
        return std::nullopt;
    }
    return infos;
}

// Searches the records one by one and takes the first match in the base's order, so of two
// transfers with the same user and path only one is found.
std::shared_ptr<BpTask> BpTaskManager::getTaskByUser(const Text& userId,
                                                     const Text& cloudPath) const {
    auto list = getRunnerInfoListWithType(kAnyStatus);
    if (!list) {
        return nullptr;
    }
    for (const auto& info : *list) {
        auto taskInfo = std::dynamic_pointer_cast<BpTaskInfo>(info);
        // All four texts must be present before they are compared: a missing user or path matches
        // nothing, not even another missing one.
        if (taskInfo && taskInfo->mUserId && taskInfo->mCloudPath && userId && cloudPath &&
            *taskInfo->mUserId == *userId && *taskInfo->mCloudPath == *cloudPath) {
            // The list holds records, not runners, so the record's id leads back to the task; the
            // result is null if the queue no longer has it.
            return getTaskByTaskId(taskInfo->mId);
        }
    }
    return nullptr;
}
