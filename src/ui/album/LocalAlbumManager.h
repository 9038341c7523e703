#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/PhotoLibrary.h"
#include "platform/SerialQueue.h"
#include "ui/album/AlbumAccessAlerts.h"
#include "ui/album/FileItem.h"
#include "ui/album/PhotoBackupRows.h"
#include "ui/album/PhotoCopy.h"

class KSAlertView;

// What observers of the album reader hear, on the main thread.
class LocalAlbumDelegate {
public:
    virtual ~LocalAlbumDelegate() = default;
    virtual void currentStateOfLocalAlbumManager(int state) { (void)state; }
    // Copy progress; an index not below the total ends the copy.
    virtual void currentFileIndex(int index, int total) {
        (void)index;
        (void)total;
    }
    // A new list of the reader's own group records.
    virtual void arrayOfAllFile(const ImageGroupList& groups) { (void)groups; }
};

// The process's reader of the photo library and its local photo cache. The
// library is read, and picked photos are copied as JPEG files with a
// content id and a photo-backup row, on worker threads; observers get
// finished results on the main thread.
class LocalAlbumManager : public std::enable_shared_from_this<LocalAlbumManager> {
public:
    static constexpr int kStateIdle = 3;
    static constexpr int kAccessBusy = AlbumAccessAlerts::kAccessBusy;
    static constexpr int kAccessDenied = AlbumAccessAlerts::kAccessDenied;

    static std::shared_ptr<LocalAlbumManager> instance();
    // The reader if it has been made.
    static std::shared_ptr<LocalAlbumManager> existing();
    // Drops the process's reader (tests, between homes).
    static void resetInstance();

    explicit LocalAlbumManager(std::shared_ptr<platform::PhotoLibrary> library = nullptr);
    ~LocalAlbumManager();

    void getDataWithObserver(const std::shared_ptr<LocalAlbumDelegate>& observer);
    void addObserver(const std::shared_ptr<LocalAlbumDelegate>& observer);
    void removeObserver(const LocalAlbumDelegate* observer);
    void launch();
    void reLaunch();
    void getFileImageWithArray(const std::vector<std::shared_ptr<FileItem>>& items, bool writeToDB);
    void resetAllItemToNormalStatus();
    bool isImageExistedWith(const std::shared_ptr<FileItem>& item);
    std::optional<std::vector<std::string>> isCidExist(const std::string& cid);
    bool isURLExisted(const std::string& url);
    void writeToDbWithFileItem(const std::shared_ptr<FileItem>& item);
    void clearLocalPhotoCache();
    bool checkDbExist();
    bool canClearCache() const { return true; }

    bool hasLaunched() const { return mHasLaunched; }
    int currentState() const { return mCurrentState; }
    const ImageGroupList& groups() const { return mFileItemArray; }
    const std::string& cachePath() const { return mCachePath; }
    std::size_t observerCount() const { return mObserverArray.size(); }
    std::shared_ptr<platform::PhotoLibrary> library() const { return mLibrary; }
    // Readings started so far.
    int readCount() const { return mReadCount; }
    // The error code of the last reading that failed (0 after a success).
    int lastError() const { return mLastError; }
    // Waits (tests, benchmarks) until no reading or copy is under way on the
    // workers; their reports may still be queued to the main loop.
    void waitForWorkers();

private:
    void startReading();
    void onListing(int generation, platform::PhotoListing listing);
    void reportGroups();
    void reportProgress(int index, int total);
    std::optional<PhotoCopy> copyOne(const std::shared_ptr<FileItem>& item, const std::string& url,
                                     bool writeToDB);

    std::shared_ptr<platform::PhotoLibrary> mLibrary;
    int mChangeHandler = 0;
    ImageGroupList mFileItemArray;
    bool mHasLaunched = false;
    int mCurrentState = kStateIdle;
    std::vector<std::shared_ptr<LocalAlbumDelegate>> mObserverArray;
    std::vector<std::shared_ptr<FileItem>> mNeedGetImageArr;
    std::atomic<int> mCurrentIndex{-1};
    bool mWriteToDB = false;
    std::string mCachePath;
    PhotoBackupRows mRows;
    std::atomic<int> mGeneration{0};
    int mReadCount = 0;
    int mLastError = 0;
    AlbumAccessAlerts mAccessAlerts;
    // Declared last: their threads end before the fields above go.
    platform::SerialQueue mReadQueue{"album-read"};
    platform::SerialQueue mCopyQueue{"album-copy"};
};
