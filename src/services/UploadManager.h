#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/transfer/BpTaskInfo.h"
#include "platform/Image.h"
#include "platform/MainTimer.h"
#include "services/UploadInfo.h"

// The process-wide upload queue through which every screen uploads to the
// cloud drive: it keeps every record of the process in one list, runs at
// most three cloud uploads at a time on allowed networks, polls their
// progress every tick (setting upload.progressTickMs, 1 s), tells each
// record's observers and the one overall listener, and when an upload
// succeeds commits it to the timeline under its batch id and refreshes the
// account's quota. Main thread only.
class UploadManager : public std::enable_shared_from_this<UploadManager> {
public:
    using List = std::vector<std::shared_ptr<UploadInfo>>;

    static constexpr int kConcurrentUploads = 3;

    UploadManager();
    ~UploadManager();
    UploadManager(const UploadManager&) = delete;
    UploadManager& operator=(const UploadManager&) = delete;

    // The application's one queue, made on first use (the application
    // delegate's getGlobalUploadManager).
    static std::shared_ptr<UploadManager> globalManager();
    // The device's peer id and the local time "yyyyMMddHHmmss": one per
    // user action, shared by its uploads.
    static std::string makeBatchId();

    float getTotalProgress() const;
    void setTotalProgressDelegate(UploadTotalProgressDelegate* delegate);
    UploadTotalProgressDelegate* totalProgressDelegate() const { return mTotalDelegate; }
    std::shared_ptr<UploadInfo> getUploadingRecordFile() const;
    // NO while a record waits or uploads; YES otherwise (an empty list too).
    bool isUploadFinished() const;
    void deleteUploadList();
    void stopAllUpload();
    // Paused and failed records with these paths (all of them for none) wait
    // again.
    void reStartUploadWithLocalPath(const std::optional<std::vector<std::string>>& paths);
    void deleteDownloadWithLocalPath(const std::vector<std::string>& paths);
    // Wi-Fi, or a preference that allows every network.
    static bool canUploadInCurrentNetwork();
    void uploadFileWithInfo(const List& infos);
    // The network has changed: records that wait start when it now allows
    // uploads. Nothing at all (no notice either) when none waits or the
    // network still does not allow them.
    void resumeWaiting();
    // A member has signed in: records another member queued cannot go under
    // this session and fail; the member's own that wait go, as on a network
    // change.
    void resumeAfterSignIn();
    // Writes the picked image as a JPEG to the record's local path on a
    // thread of its own, then queues it.
    void uploadFileWithImage(const platform::Image& image, const std::shared_ptr<UploadInfo>& info);
    void startUpload();
    std::vector<std::shared_ptr<BpTaskInfo>> getUploadInfoWithUserID(
        const std::optional<std::string>& userId, const std::vector<std::string>& cloudPaths) const;
    std::optional<std::vector<std::shared_ptr<BpTaskInfo>>> getUPloadListByState(
        std::uint32_t statusMask) const;
    // The process-wide list itself.
    static List& getUPloadList();
    // The cloud client's completion report.
    void onUploadCompleted(std::uint32_t taskId, int errCode);

    // The progress tick.
    void OnTimerUpdate();
    bool isTimerRunning() const { return mUpdateTimer.isValid(); }
    int uploadingCount() const { return nUploadingCount; }

private:
    class Listener;
    void startNextUpload() { startUpload(); }
    void writeDataToFileFinished(const std::shared_ptr<UploadInfo>& info);
    void noteUploadFinish(const std::shared_ptr<UploadInfo>& info);
    void startTimer();
    void stopTimer();
    void tellTotal();
    // Ends a record that waited or ran as a stop does: failed, its
    // observers told and let go.
    void endStopped(UploadInfo& info);
    // Waiting records queued under another account than the one signed in
    // now fail: they cannot go under this session.
    void failOtherMembersWaiting();
    // Nobody is signed in and nothing uploads: what waits, waits for a
    // sign-in.
    bool waitsForSignIn() const;

    int nUploadingCount = 0;
    platform::MainTimer mUpdateTimer;
    UploadTotalProgressDelegate* mTotalDelegate = nullptr;
    std::shared_ptr<Listener> mListener;
};
