#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/transfer/BpTaskInfo.h"
#include "cloud/transfer/IBpDownloadListenner.h"
#include "cloud/transfer/IBpUploadListenner.h"
#include "common/Text.h"

class BpTask;

// The two process-wide queues of cloud transfers and the operations the
// screens use on them. Downloads (3 at a time) leave their queue when they
// end; uploads (3 at a time) stay after success or failure with their final
// status until they are stopped, so that the upload list can show them.
// Driven from the main thread.
class BpTaskManager : public BpRunnerManager {
public:
    using InfoList = std::optional<std::vector<std::shared_ptr<BpTaskInfo>>>;

    BpTaskManager(bool successRemoved, bool failedRemoved, bool cancelRemoved,
                  std::int32_t concurrentCount);

    static std::shared_ptr<BpTaskManager> downloadManager();
    static std::shared_ptr<BpTaskManager> uploadManager();

    // Downloads the URL into the cache copy of the cloud path; the task id.
    // With runFolderWhenTooLong, a file the cache cannot hold is given from
    // the run's folder (BpTaskInfo::mRunFolderWhenTooLong).
    static std::uint32_t startDownloadTaskByUrl(
        const std::string& url, const Text& cloudPath, const Text& userId,
        std::shared_ptr<IBpDownloadListenner> listener = nullptr,
        bool runFolderWhenTooLong = false);
    // Uploads the local file to the cloud path; the task id. The file is
    // the one of the stamp (taken here when none is given, as the caller
    // took the content id): one that changes before its last bytes go
    // fails the upload with BpUploader::kSourceChangedCode.
    static std::uint32_t startUploadTaskByFile(
        const std::string& localPath, const Text& cloudPath, const Text& userId, const Text& cid,
        std::shared_ptr<IBpUploadListenner> listener = nullptr,
        std::optional<platform::SourceStamp> offered = std::nullopt);
    static void stopDownloadTask(std::uint32_t taskId);
    static void stopUploadTask(std::uint32_t taskId);
    static void stopAllUploadTask();
    static void setDownloadListener(std::shared_ptr<IBpDownloadListenner> listener,
                                    std::uint32_t taskId);
    static void setUploadListener(std::shared_ptr<IBpUploadListenner> listener,
                                  std::uint32_t taskId);
    static std::shared_ptr<BpTaskInfo> getDownloadTaskInfo(std::uint32_t taskId);
    static std::shared_ptr<BpTaskInfo> getUploadTaskInfo(std::uint32_t taskId);
    static InfoList getDownloadTaskInfoListForState(std::uint32_t statusMask);
    static InfoList getUploadTaskInfoListForState(std::uint32_t statusMask);
    static std::shared_ptr<BpTaskInfo> getDownloadTaskInfoByUser(const Text& userId,
                                                                 const Text& cloudPath);
    static std::shared_ptr<BpTaskInfo> getUploadTaskInfoByUser(const Text& userId,
                                                               const Text& cloudPath);

    std::uint32_t startTask(std::shared_ptr<BpTask> task);
    void stopTask(std::uint32_t taskId) { stopRunner(taskId); }
    void pauseTask(std::uint32_t taskId) { pauseRunner(taskId); }
    void resumeTask(std::uint32_t taskId) { resumeRunner(taskId); }
    void removeTask(std::uint32_t taskId) { removeRunner(taskId); }
    void stopAllTask() { stopAllRunner(); }
    std::shared_ptr<BpTask> getTaskByTaskId(std::uint32_t taskId) const;
    InfoList getTaskInfoListWithType(std::uint32_t statusMask) const;
    std::shared_ptr<BpTask> getTaskByUser(const Text& userId, const Text& cloudPath) const;
};
