#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/BpFile.h"
#include "platform/PhotoLibrary.h"
#include "platform/RunLoop.h"
#include "platform/SerialQueue.h"
#include "ui/album/AlbumAccessAlerts.h"
#include "ui/album/FileItem.h"
#include "ui/album/PhotoBackupRows.h"
#include "ui/shell/CloudAlbumAutoSyncRunner.h"

class KSAlertView;
class UploadManager;

// Backs the photo library up to the cloud album folder without the user
// picking photos. One run reads every photo of the library, lists the cloud
// album folder once, drops the photos whose backup row links them to a
// content id the folder holds, copies the rest into the local photo cache
// (one at a time, on a worker) with a backup row each, and hands them to the
// upload queue as one batch. Main thread only, but for the copies.
class CloudAlbumAutoSyncController
    : public CloudAlbumAutoSyncRunner,
      public std::enable_shared_from_this<CloudAlbumAutoSyncController> {
public:
    // The library and the upload queue default to the process's own.
    explicit CloudAlbumAutoSyncController(std::shared_ptr<platform::PhotoLibrary> library = nullptr,
                                          std::shared_ptr<UploadManager> uploads = nullptr);
    ~CloudAlbumAutoSyncController() override;
    CloudAlbumAutoSyncController(const CloudAlbumAutoSyncController&) = delete;
    CloudAlbumAutoSyncController& operator=(const CloudAlbumAutoSyncController&) = delete;

    void setDelegate(CloudAlbumAutoSyncDelegate* delegate) override { mDelegate = delegate; }
    CloudAlbumAutoSyncDelegate* delegate() const override { return mDelegate; }
    void beginBackup() override;
    void endBackup() override;
    bool isRunning() const override { return onBackup; }

    // The cloud album folder's listing.
    void getUserFileListRet(const std::shared_ptr<BpFileList>& list, int retCode,
                            std::uint32_t taskId);

    // The photo-backup table on this controller's own connection.
    bool checkDbExist();
    // The URLs (as stored) of every backup row with this content id; nothing
    // when there is none.
    std::optional<std::vector<std::string>> isCidExist(const std::string& cid);
    bool isURLExisted(const std::string& url);
    // Whether the item has a usable cached copy; fills the item from its row.
    bool isImageExistedWith(const std::shared_ptr<FileItem>& item);
    void writeToDbWithFileItem(const std::shared_ptr<FileItem>& item);

    bool isUserBackup() const { return mIsUserBackup; }
    // The photos of the run: all of them, then those left after the check.
    const std::vector<std::shared_ptr<FileItem>>& fileItems() const { return mFileItemArray; }
    std::uint32_t requestId() const { return mRequestId; }
    bool isListingRetryPending() const { return mRetryTimer != 0; }
    int currentImageIndex() const { return mCurrentImageIndex; }
    // Waits (tests, benchmarks) until no reading or copy is under way on the
    // workers; their reports may still be queued to the main loop.
    void waitForWorkers();

private:
    class Listener;
    struct CopyOutcome;

    void startRun();
    void onGroups(int generation, platform::PhotoListing listing);
    void requestListing();
    void retryListing();
    void copyStep();
    void onCopied(int generation, int index);
    void allWritten(int generation);
    void upload(const std::vector<std::shared_ptr<FileItem>>& items);
    void endRun();
    // Worker side of one copy.
    void copyItem(const std::shared_ptr<FileItem>& item);

    std::shared_ptr<platform::PhotoLibrary> mALAssetsLibrary;
    std::shared_ptr<UploadManager> mUploads;
    std::shared_ptr<Listener> mListener;
    PhotoBackupRows mRows;
    std::string mCachePath;
    std::vector<platform::PhotoGroup> mAssetsGroupArray;
    std::vector<std::shared_ptr<FileItem>> mFileItemArray;
    int mCurrentGroupIndex = 0;
    int mCurrentImageIndex = 0;
    std::uint32_t mRequestId = 0;
    platform::RunLoop::Id mRetryTimer = 0;
    std::string mBatchID;
    int mGeneration = 0;
    std::atomic<bool> onBackup{false};
    std::atomic<bool> mIsUserBackup{false};
    CloudAlbumAutoSyncDelegate* mDelegate = nullptr;
    AlbumAccessAlerts mAccessAlerts;
    // Declared last: their threads end before the fields above go.
    platform::SerialQueue mReadQueue{"album-backup-read"};
    platform::SerialQueue mCopyQueue{"album-backup-copy"};
};
