/*
 * Reads the photo library into groups and copies chosen photos into the local cache, with a
 * database row for each copy when asked. Listing and copying run on two separate queues; their
 * results are posted to the main run loop, where the group list and the items are updated and
 * observers are told. Each reading carries a generation number, so a late result cannot replace a
 * newer one. Posted results hold the manager weakly and are also cancelled by owner when it is
 * destroyed.
 */
#include "ui/album/LocalAlbumManager.h"

#include <filesystem>
#include <fstream>

#include "common/BpFileManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KsFileManager.h"

namespace fs = std::filesystem;

namespace {

// Returns a reference to the slot itself, so that instance() can fill it and resetInstance() can
// empty it. The pointer may be null.
std::shared_ptr<LocalAlbumManager>& sharedManager() {
    // What the manager leaves at exit is made first, so it goes last.
    platform::NotificationCenter::defaultCenter();
    platform::RunLoop::mainShared();
    static std::shared_ptr<LocalAlbumManager> manager;
    return manager;
}

// Both qualities are plain ints passed side by side to PhotoCopy::make, so swapping them would
// still compile.
constexpr int kFullImageQuality = 80;
constexpr int kThumbnailQuality = 100;

}  // namespace

std::shared_ptr<LocalAlbumManager> LocalAlbumManager::instance() {
    auto& manager = sharedManager();
    if (!manager) {
        manager = std::make_shared<LocalAlbumManager>();
    }
    return manager;
}

// Gives null when there is no manager, for callers that must not create one.
std::shared_ptr<LocalAlbumManager> LocalAlbumManager::existing() {
    return sharedManager();
}

// Waits before letting go, because a copy job uses the manager through a plain this. Anyone else
// holding the shared pointer still keeps the object alive.
void LocalAlbumManager::resetInstance() {
    auto& manager = sharedManager();
    if (manager) {
        manager->waitForWorkers();
    }
    manager.reset();
}

LocalAlbumManager::LocalAlbumManager(std::shared_ptr<platform::PhotoLibrary> library)
    : mLibrary(library ? std::move(library) : platform::PhotoLibrary::shared()) {
    mCachePath = KsFileManager::getCloudAlbumBackupPath();
    BpFileManager::mkDir(mCachePath);
    // The handler captures a plain this, which is why the destructor has to remove it. Changes
    // that come before the first successful listing are ignored.
    mChangeHandler = mLibrary->addChangeHandler([this] {
        // The library's own change: the screens get a fresh group list.
        if (mHasLaunched) {
            reLaunch();
        }
    });
}

LocalAlbumManager::~LocalAlbumManager() {
    mLibrary->removeChangeHandler(mChangeHandler);
    platform::RunLoop::main().cancelOwner(this);
    kit::cancelDelayed(this);
}

// Idle queues do not mean that results have arrived: those may still be waiting on the main run
// loop.
void LocalAlbumManager::waitForWorkers() {
    mReadQueue.waitIdle();
    mCopyQueue.waitIdle();
}

// The launch can come before the observer is added because reports are posted, not made within the
// call. The current state then goes to the whole observer list, not just to the newcomer.
void LocalAlbumManager::getDataWithObserver(const std::shared_ptr<LocalAlbumDelegate>& observer) {
    launch();
    addObserver(observer);
    std::weak_ptr<LocalAlbumManager> weak = weak_from_this();
    platform::RunLoop::main().post(
        [weak] {
            if (auto self = weak.lock()) {
                // Iterating over a copy lets a callback add or remove observers without
                // invalidating the loop, and keeps each one alive until it has been called.
                auto observers = self->mObserverArray;
                for (auto& o : observers) {
                    o->currentStateOfLocalAlbumManager(self->mCurrentState);
                }
            }
        },
        this);
}

// The array owns its observers, so one stays alive until removeObserver is called for it. Null and
// repeated observers are ignored.
void LocalAlbumManager::addObserver(const std::shared_ptr<LocalAlbumDelegate>& observer) {
    if (!observer) {
        return;
    }
    for (auto& o : mObserverArray) {
        if (o == observer) {
            return;
        }
    }
    mObserverArray.push_back(observer);
}

void LocalAlbumManager::removeObserver(const LocalAlbumDelegate* observer) {
    std::erase_if(mObserverArray, [&](const auto& o) { return o.get() == observer; });
}

void LocalAlbumManager::launch() {
    // This flag is set by a successful listing, not by the call to launch, so launching again
    // after a failure reads the library again.
    if (mHasLaunched) {
        std::weak_ptr<LocalAlbumManager> weak = weak_from_this();
        platform::RunLoop::main().post(
            [weak] {
                if (auto self = weak.lock()) {
                    self->reportGroups();
                }
            },
            this);
        return;
    }
    mFileItemArray.clear();
    startReading();
}

void LocalAlbumManager::reLaunch() {
    mFileItemArray.clear();
    mCurrentState = kStateIdle;
    mCurrentIndex = -1;
    startReading();
}

void LocalAlbumManager::startReading() {
    // Numbers this reading so that onListing can drop overtaken ones: if reading 5 starts while 4
    // is still running, the listing of 4 arrives with a number that no longer matches.
    const int generation = ++mGeneration;
    ++mReadCount;
    std::weak_ptr<LocalAlbumManager> weak = weak_from_this();
    auto library = mLibrary;
    mReadQueue.post([weak, library, generation, this] {
        auto listing = library->list();
        platform::RunLoop::main().post(
            [weak, generation, listing = std::move(listing)]() mutable {
                if (auto self = weak.lock()) {
                    self->onListing(generation, std::move(listing));
                }
            },
            this);
    });
}

void LocalAlbumManager::onListing(int generation, platform::PhotoListing listing) {
    if (generation != mGeneration) {
        // A later reading is under way; its list is the one to report.
        return;
    }
    // On failure the observers get no group list, and mHasLaunched keeps its value.
    if (listing.failed()) {
        mAccessAlerts.report(listing);
        mLastError = listing.errorCode;
        return;
    }
    mLastError = 0;
    auto groups = std::move(listing.groups);
    // Empty groups go first, so the rotation below moves the last group that has content: A, B, C
    // becomes C, A, B. The size check also keeps end() - 1 valid when no group is left.
    std::erase_if(groups, [](const platform::PhotoGroup& g) { return g.assets.empty(); });
    if (groups.size() >= 2) {
        std::rotate(groups.begin(), groups.end() - 1, groups.end());
    }
    mHasLaunched = true;
    mFileItemArray.clear();
    for (const auto& group : groups) {
        auto item = std::make_shared<ImageGroupItem>();
        item->mGroupName = group.name;
        // Counts assets of every kind, while the list below takes photos only: 5 assets with 2
        // movies give a number of 5 and a list of 3. A group of movies alone stays, with an empty
        // list.
        item->mGroupNumber = static_cast<int>(group.assets.size());
        for (const auto& asset : group.assets) {
            if (asset.isPhoto) {
                auto file = std::make_shared<FileItem>();
                file->mUrl = asset.url;
                item->mIamgeList.push_back(std::move(file));
            }
        }
        mFileItemArray.push_back(std::move(item));
    }
    reportGroups();
}

void LocalAlbumManager::reportGroups() {
    auto observers = mObserverArray;
    for (auto& o : observers) {
        // Each observer gets its own vector, but the group and photo objects in it are shared, so
        // later changes to an item show in every copy.
        ImageGroupList copy = mFileItemArray;
        o->arrayOfAllFile(copy);
    }
}

void LocalAlbumManager::reportProgress(int index, int total) {
    auto observers = mObserverArray;
    for (auto& o : observers) {
        o->currentFileIndex(index, total);
    }
}

void LocalAlbumManager::getFileImageWithArray(const std::vector<std::shared_ptr<FileItem>>& items,
                                              bool writeToDB) {
    // An empty request ends here without any progress report.
    if (items.empty()) {
        return;
    }
    // Each request copies its own list; one that comes while another runs
    // waits for it on the copy queue.
    mNeedGetImageArr = items;
    mWriteToDB = writeToDB;
    mCurrentIndex = 0;
    std::vector<std::string> urls;
    for (const auto& item : items) {
        // A missing URL still adds an entry, so that urls[i] keeps belonging to items[i].
        urls.push_back(item->mUrl.value_or(""));
    }
    std::weak_ptr<LocalAlbumManager> weak = weak_from_this();
    // The job reads members through this, so the manager must outlive it; the weak pointer
    // protects just the reports posted to the main loop.
    mCopyQueue.post([this, weak, items, urls, writeToDB] {
        const int total = static_cast<int>(items.size());
        auto post = [this](std::function<void()> fn) {
            platform::RunLoop::main().post(std::move(fn), this);
        };
        for (int i = 0; i < total; ++i) {
            mCurrentIndex = i;
            // Reports the index of the photo about to be handled. Three photos give 0, 1 and 2 of
            // 3, then 3 of 3 after the loop, whether or not each copy succeeded.
            post([weak, i, total] {
                if (auto self = weak.lock()) {
                    self->reportProgress(i, total);
                }
            });
            // The lookup fills a scratch item on the worker, and the real item, which screens may
            // be showing, is changed on the main loop.
            FileItem cached;
            if (mRows.cachedCopy(cached, urls[i])) {
                post([item = items[i], cached] { PhotoBackupRows::takeCopyFields(*item, cached); });
                continue;
            }
            if (auto copy = copyOne(items[i], urls[i], writeToDB)) {
                post([item = items[i], copy = *copy] {
                    item->mLocalPath = copy.localPath;
                    item->mFileName = copy.fileName;
                    item->mCID = copy.cid;
                    item->mFileSize = copy.size;
                });
            }
        }
        mCurrentIndex = total;
        post([weak, total] {
            if (auto self = weak.lock()) {
                self->reportProgress(total, total);
            }
        });
    });
}

// Runs on the copy queue and only reads the item; the caller posts the new fields to it. An empty
// result leaves the item unchanged, and the loop goes on to the next photo.
std::optional<PhotoCopy> LocalAlbumManager::copyOne(const std::shared_ptr<FileItem>& item,
                                                    const std::string& url, bool writeToDB) {
    // A photo removed from the library since it was listed is passed over.
    auto copy = PhotoCopy::make(*mLibrary, url, mCachePath, kFullImageQuality, kThumbnailQuality);
    // Without writeToDB the copy is still made and returned, but no row is written.
    if (copy && writeToDB) {
        FileItem row;
        row.mUrl = url;
        row.mCID = copy->cid;
        row.mCreateDate = item->mCreateDate;
        row.mFileName = copy->fileName;
        row.mFileSize = copy->size;
        row.mFiltType = item->mFiltType;
        row.mGroup = item->mGroup;
        row.mLocalPath = copy->localPath;
        mRows.write(row);
    }
    return copy;
}

bool LocalAlbumManager::isImageExistedWith(const std::shared_ptr<FileItem>& item) {
    // The order of the tests guards the dereferences. The item itself is passed as the lookup's
    // target, so this is more than a query: a hit fills in the caller's item.
    return item && item->mUrl && mRows.cachedCopy(*item, *item->mUrl);
}

void LocalAlbumManager::writeToDbWithFileItem(const std::shared_ptr<FileItem>& item) {
    if (item) {
        mRows.write(*item);
    }
}

// Answers with the URLs stored for this content id rather than a yes or no.
std::optional<std::vector<std::string>> LocalAlbumManager::isCidExist(const std::string& cid) {
    return mRows.urlsOfCid(cid);
}

bool LocalAlbumManager::isURLExisted(const std::string& url) {
    return mRows.hasUrl(url);
}

void LocalAlbumManager::resetAllItemToNormalStatus() {
    // Only a reader in state 0 resets; this reader is always in state 3.
    if (mCurrentState != 0) {
        return;
    }
    for (auto& group : mFileItemArray) {
        for (auto& item : group->mIamgeList) {
            item->mStatus = FileItem::Normal;
        }
    }
}

void LocalAlbumManager::clearLocalPhotoCache() {
    std::error_code ec;
    // The error_code overload makes a failure end in a log line instead of an exception. A folder
    // that does not exist is no error, and the cache folder itself is removed with its contents.
    fs::remove_all(mCachePath, ec);
    if (ec) {
        platform::logf("clear local photo cache failed.");
    }
}

// Tests for at least one backup row, not for a database file.
bool LocalAlbumManager::checkDbExist() {
    return PhotoBackupRows::anyRow();
}
