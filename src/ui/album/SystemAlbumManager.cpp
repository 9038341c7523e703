/*
 * Keeps one map of photo URLs to thumbnails in step with the photo library and tells observers
 * about it. launch() starts the first reading; later ones start when the application becomes
 * active or the library changes, and only from the Idle state. A worker lists the library into a
 * Reading of its own and posts it to the main run loop, where finish() updates the shared map and
 * reports. The state stays on a reading value until finish() succeeds, which keeps two readings
 * from overlapping.
 */
#include "ui/album/SystemAlbumManager.h"

#include <set>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "ui/album/AlbumThumbnails.h"
#include "ui/kit/KitNotifications.h"
#include "ui/shell/KSAlertView.h"

namespace {

std::shared_ptr<SystemAlbumManager>& sharedManager() {
    // What the manager leaves at exit is made first, so it goes last.
    platform::NotificationCenter::defaultCenter();
    platform::RunLoop::mainShared();
    static std::shared_ptr<SystemAlbumManager> manager;
    return manager;
}

}  // namespace

// Result of one reading, filled by the worker and then handed to finish(). The state is copied in
// at the start, so both sides treat it as the same kind of reading.
struct SystemAlbumManager::Reading {
    int state = FirstReading;
    int errorCode = 0;
    bool failed = false;
    // URLs met (re-reading) and the thumbnails of the photos not yet known.
    std::set<std::string> urls;
    UrlThumbnailMap images;
};

std::shared_ptr<SystemAlbumManager> SystemAlbumManager::instance() {
    auto& manager = sharedManager();
    if (!manager) {
        manager = std::make_shared<SystemAlbumManager>();
    }
    return manager;
}

// May return null, which lets callers unregister without making a manager.
std::shared_ptr<SystemAlbumManager> SystemAlbumManager::existing() {
    return sharedManager();
}

void SystemAlbumManager::resetInstance() {
    auto& manager = sharedManager();
    if (manager) {
        // The queue is drained before the shared reference is dropped. Anyone else holding the
        // manager still keeps it alive.
        manager->waitForWorkers();
    }
    manager.reset();
}

// Both handlers capture a raw this, so the destructor has to unregister them. An event that
// arrives before launch() is ignored, because the state is still Made.
SystemAlbumManager::SystemAlbumManager(std::shared_ptr<platform::PhotoLibrary> library)
    : mLibrary(library ? std::move(library) : platform::PhotoLibrary::shared()) {
    mActiveObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kApplicationDidBecomeActiveNotification, nullptr,
        [this](const platform::Notification&) { onApplicationBecomeActive(); });
    // A change seen in the folder tree counts as coming back to the library.
    mChangeHandler = mLibrary->addChangeHandler([this] { onApplicationBecomeActive(); });
}

SystemAlbumManager::~SystemAlbumManager() {
    platform::NotificationCenter::defaultCenter().removeObserver(mActiveObserver);
    mLibrary->removeChangeHandler(mChangeHandler);
    platform::RunLoop::main().cancelOwner(this);
}

void SystemAlbumManager::launch() {
    {
        std::scoped_lock lock(mLaunchMutex);
        if (mHasLaunched) {
            return;
        }
        mHasLaunched = true;
    }
    // Must be set before the reading starts, since getDataFromPhotoLib() copies it to choose
    // between a full list and a comparison.
    mState = FirstReading;
    getDataFromPhotoLib();
}

void SystemAlbumManager::addObserver(const std::shared_ptr<SystemAlbumManagerProtocol>& observer) {
    if (!observer) {
        return;
    }
    {
        std::scoped_lock lock(mObserverMutex);
        for (auto& o : mObserverArray) {
            if (o == observer) {
                return;
            }
        }
        mObserverArray.push_back(observer);
    }
    // A late observer missed the first report, so the whole map is posted, not sent from inside
    // this call. reportAll() tells the other observers again as well. Should a change reach the
    // newcomer first, the whole map that follows replaces it.
    if (mIsReady) {
        std::weak_ptr<SystemAlbumManager> weak = weak_from_this();
        platform::RunLoop::main().post(
            [weak] {
                if (auto self = weak.lock()) {
                    self->reportAll();
                }
            },
            this);
    }
}

void SystemAlbumManager::removeObserver(const SystemAlbumManagerProtocol* observer) {
    std::scoped_lock lock(mObserverMutex);
    std::erase_if(mObserverArray, [&](const auto& o) { return o.get() == observer; });
}

void SystemAlbumManager::onApplicationBecomeActive() {
    if (mState != Idle) {
        return;
    }
    mState = Rereading;
    mAddDict.clear();
    mDeleteArray.clear();
    getDataFromPhotoLib();
}

void SystemAlbumManager::getDataFromPhotoLib() {
    ++mReadCount;
    auto reading = std::make_shared<Reading>();
    reading->state = mState;
    // The worker only reads the known URLs through this copy of the keys.
    std::set<std::string> known;
    if (reading->state == Rereading) {
        for (const auto& [url, image] : mUrlAndThumbnailDict) {
            known.insert(url);
        }
    }
    // Needs the manager to be owned by a shared_ptr; otherwise the weak pointer is empty and the
    // result is dropped.
    std::weak_ptr<SystemAlbumManager> weak = weak_from_this();
    auto library = mLibrary;
    mQueue.post([this, weak, library, reading, known = std::move(known)] {
        auto listing = library->list();
        if (listing.failed()) {
            reading->failed = true;
            reading->errorCode = listing.errorCode;
        } else {
            for (const auto& group : listing.groups) {
                for (const auto& asset : group.assets) {
                    if (asset.url.empty()) {
                        continue;
                    }
                    if (reading->state == Rereading) {
                        // Noted before the photo and thumbnail checks, so that a known URL skipped
                        // below still counts as present and isn't reported as deleted.
                        reading->urls.insert(asset.url);
                        if (known.count(asset.url)) {
                            continue;
                        }
                    }
                    if (!asset.isPhoto) {
                        continue;
                    }
                    auto thumb = library->thumbnail(asset.url);
                    // A photo without a thumbnail stays out of the map. It therefore remains
                    // unknown, and the next reading tries it again.
                    if (thumb) {
                        reading->images[asset.url] = AlbumThumbnails::toQImage(*thumb);
                    }
                }
                platform::logf("group count:%d", static_cast<int>(listing.groups.size()));
            }
        }
        platform::RunLoop::main().post(
            [weak, reading] {
                if (auto self = weak.lock()) {
                    self->finish(reading);
                }
            },
            this);
    });
}

void SystemAlbumManager::finish(std::shared_ptr<Reading> reading) {
    if (reading->failed) {
        // The reading never ends: the state stays where it is.
        QString message;
        if (reading->errorCode == kBusy) {
            message = QString::fromUtf8("请先重启照片应用程序再查看本地相册");
        } else if (reading->errorCode == kAppDenied) {
            message = QString::fromUtf8("请从设置中开启Zandrovek的定位服务");
        } else if (reading->errorCode == kSystemDenied) {
            message = QString::fromUtf8("请从设置中开启系统定位服务");
        }
        // Other error codes show no alert.
        if (!message.isEmpty()) {
            auto alert =
                std::make_shared<KSAlertView>("", message, nullptr, QString::fromUtf8("确定"), "");
            alert->show();
            mAlerts.push_back(alert);
        }
        return;
    }
    if (reading->state == FirstReading) {
        mUrlAndThumbnailDict = std::move(reading->images);
        // The map, state and ready flag are in place before observers are called, so they can
        // already query the manager.
        mState = Idle;
        mIsReady = true;
        reportAll();
        return;
    }
    mAddDict = std::move(reading->images);
    mDeleteArray.clear();
    // Deleted are the known URLs this reading didn't meet. With a, b and c known and a, c and d
    // met, b is deleted and d, if it is a photo with a thumbnail, is added.
    for (const auto& [url, image] : mUrlAndThumbnailDict) {
        if (!reading->urls.count(url)) {
            mDeleteArray.push_back(url);
        }
    }
    std::vector<std::shared_ptr<SystemAlbumManagerProtocol>> observers;
    {
        std::scoped_lock lock(mObserverMutex);
        // Observers are called from a copy with the mutex released, because a callback may add or
        // remove observers, which takes the same mutex and changes the list.
        observers = mObserverArray;
    }
    const UrlThumbnailMap added = mAddDict;
    const std::vector<std::string> deleted = mDeleteArray;
    for (auto& o : observers) {
        o->systemAlbumManager(*this, added, deleted);
    }
    // The manager's own map changes only after the observers have been told, so during the
    // callback urlAndThumbnailDictionary() still gives the old contents. Idle comes last, which
    // keeps a new reading from starting in between.
    applyAlbumChanges(mUrlAndThumbnailDict, added, deleted);
    mState = Idle;
}

void SystemAlbumManager::reportAll() {
    mIsReady = true;
    std::vector<std::shared_ptr<SystemAlbumManagerProtocol>> observers;
    {
        std::scoped_lock lock(mObserverMutex);
        observers = mObserverArray;
    }
    const UrlThumbnailMap all = mUrlAndThumbnailDict;
    for (auto& o : observers) {
        o->systemAlbumManager(*this, all);
    }
}

void SystemAlbumForwarder::systemAlbumManager(SystemAlbumManager& manager,
                                              const UrlThumbnailMap& all) {
    if (mTarget) {
        mTarget->systemAlbumManager(manager, all);
    }
}

void SystemAlbumForwarder::systemAlbumManager(SystemAlbumManager& manager,
                                              const UrlThumbnailMap& added,
                                              const std::vector<std::string>& deleted) {
    if (mTarget) {
        mTarget->systemAlbumManager(manager, added, deleted);
    }
}

void SystemAlbumForwarder::detach() {
    // Cleared before leaving the list: a report already under way may still hold this forwarder in
    // its copy of the observers, and its call then does nothing.
    mTarget = nullptr;
    if (auto manager = SystemAlbumManager::existing()) {
        manager->removeObserver(this);
    }
}

// Used by the manager and by screens on their own copies, so the same change gives the same
// result. Deletions go first, so a URL in both lists ends up present with the new image; deleting
// an unknown URL has no effect.
void applyAlbumChanges(UrlThumbnailMap& map, const UrlThumbnailMap& added,
                       const std::vector<std::string>& deleted) {
    for (const auto& url : deleted) {
        map.erase(url);
    }
    for (const auto& [url, image] : added) {
        map[url] = image;
    }
}
