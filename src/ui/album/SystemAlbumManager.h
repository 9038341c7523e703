#pragma once

#include <QImage>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/PhotoLibrary.h"
#include "platform/SerialQueue.h"

class KSAlertView;
class SystemAlbumManager;

// Photos of the library by URL, each with its thumbnail, in URL order.
using UrlThumbnailMap = std::map<std::string, QImage>;

class SystemAlbumManagerProtocol {
public:
    virtual ~SystemAlbumManagerProtocol() = default;
    // The whole library.
    virtual void systemAlbumManager(SystemAlbumManager& manager,
                                    const UrlThumbnailMap& urlAndThumbnailDictionary) {
        (void)manager;
        (void)urlAndThumbnailDictionary;
    }
    // What a new reading found added and deleted.
    virtual void systemAlbumManager(SystemAlbumManager& manager, const UrlThumbnailMap& addImage,
                                    const std::vector<std::string>& deleteImage) {
        (void)manager;
        (void)addImage;
        (void)deleteImage;
    }
};

// Forwards the reader's reports to a screen that may go first; the reader
// keeps its observers, so a screen that goes detaches its forwarder.
class SystemAlbumForwarder : public SystemAlbumManagerProtocol {
public:
    explicit SystemAlbumForwarder(SystemAlbumManagerProtocol* target) : mTarget(target) {}
    void systemAlbumManager(SystemAlbumManager& manager, const UrlThumbnailMap& all) override;
    void systemAlbumManager(SystemAlbumManager& manager, const UrlThumbnailMap& added,
                            const std::vector<std::string>& deleted) override;
    // Forwards nothing more and leaves the reader, if there is one.
    void detach();

private:
    SystemAlbumManagerProtocol* mTarget;
};

// A map of the library brought up to date with what a reading found added
// and deleted.
void applyAlbumChanges(UrlThumbnailMap& map, const UrlThumbnailMap& added,
                       const std::vector<std::string>& deleted);

// The second reader of the photo library: one map from every photo's URL
// to its thumbnail, read once at start-up and again whenever the
// application becomes active or the library changes; observers hear the
// whole map once and then what was added and deleted. Readings run on a
// worker thread; observers are told on the main thread, with copies.
class SystemAlbumManager : public std::enable_shared_from_this<SystemAlbumManager> {
public:
    enum State { Made = 0, FirstReading = 1, Rereading = 2, Idle = 3 };
    static constexpr int kBusy = -3310;
    static constexpr int kAppDenied = -3311;
    static constexpr int kSystemDenied = -3312;

    static std::shared_ptr<SystemAlbumManager> instance();
    // The manager if it has been made.
    static std::shared_ptr<SystemAlbumManager> existing();
    static void resetInstance();

    explicit SystemAlbumManager(std::shared_ptr<platform::PhotoLibrary> library = nullptr);
    ~SystemAlbumManager();

    void launch();
    void addObserver(const std::shared_ptr<SystemAlbumManagerProtocol>& observer);
    void removeObserver(const SystemAlbumManagerProtocol* observer);
    void onApplicationBecomeActive();

    int state() const { return mState; }
    bool isReady() const { return mIsReady; }
    const UrlThumbnailMap& urlAndThumbnailDictionary() const { return mUrlAndThumbnailDict; }
    int readCount() const { return mReadCount; }
    void waitForWorkers() { mQueue.waitIdle(); }

private:
    struct Reading;
    void getDataFromPhotoLib();
    void finish(std::shared_ptr<Reading> reading);
    void reportAll();

    std::shared_ptr<platform::PhotoLibrary> mLibrary;
    std::atomic<int> mState{Made};
    std::mutex mObserverMutex;
    std::vector<std::shared_ptr<SystemAlbumManagerProtocol>> mObserverArray;
    UrlThumbnailMap mUrlAndThumbnailDict;
    UrlThumbnailMap mAddDict;
    std::vector<std::string> mDeleteArray;
    std::mutex mLaunchMutex;
    bool mHasLaunched = false;
    bool mIsReady = false;
    int mReadCount = 0;
    int mChangeHandler = 0;
    platform::NotificationCenter::Id mActiveObserver = 0;
    std::vector<std::shared_ptr<KSAlertView>> mAlerts;
    platform::SerialQueue mQueue{"album-system"};
};
