/*
 * Backs up the photos of the local library to the cloud album in runs. A run reads the library on
 * mReadQueue, lists the cloud folder, leaves out photos recorded as being there, makes local
 * copies of the rest on mCopyQueue and hands them to the upload manager if the backup is still
 * wanted. The workers post their results to the main loop, where mGeneration weeds out those of an
 * earlier run. onBackup is true while a run is active, but false while a failed listing waits for
 * its retry.
 */
#include "ui/album/CloudAlbumAutoSyncController.h"

#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "cloud/box/BpFeedBox.h"
#include "cloud/file/FileListener.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "common/BpFileManager.h"
#include "peer/db/FileTable.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "ui/album/PhotoCopy.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KsFileManager.h"

namespace {

constexpr int kCloudAlbumSyncFullImageQuality = 100;
constexpr int kCloudAlbumSyncThumbnailQuality = 80;
constexpr int kCloudAlbumSyncNoFolder = 404;
constexpr const char* kCloudAlbumSyncUnknownName = "unknownfilename.jpg";

}  // namespace

// The cloud client holds its observer until it answers; the controller may
// be gone by then.
class CloudAlbumAutoSyncController::Listener : public FileListener {
public:
    explicit Listener(std::weak_ptr<CloudAlbumAutoSyncController> owner)
        : mOwner(std::move(owner)) {}
    void getUserFileListRet(const std::shared_ptr<BpFileList>& list, int retCode,
                            const std::any& /*userData*/, std::uint32_t taskId) override {
        // The lock keeps the controller alive for the length of the call; an answer that comes
        // after its end is dropped.
        if (auto owner = mOwner.lock()) {
            owner->getUserFileListRet(list, retCode, taskId);
        }
    }

private:
    std::weak_ptr<CloudAlbumAutoSyncController> mOwner;
};

// Without a library the shared one is used. mUploads may stay null: endBackup and upload then ask
// for the global manager when they run.
CloudAlbumAutoSyncController::CloudAlbumAutoSyncController(
    std::shared_ptr<platform::PhotoLibrary> library, std::shared_ptr<UploadManager> uploads)
    : mALAssetsLibrary(library ? std::move(library) : platform::PhotoLibrary::shared()),
      mUploads(std::move(uploads)) {
    mCachePath = KsFileManager::getCloudAlbumBackupPath();
    BpFileManager::mkDir(mCachePath);
}

// Posted answers and the retry timer are withdrawn by owner, the pending listing by its id. A
// worker step still running may post once more, but its weak pointer no longer locks, so that
// answer does nothing.
CloudAlbumAutoSyncController::~CloudAlbumAutoSyncController() {
    platform::RunLoop::main().cancelOwner(this);
    kit::cancelDelayed(this);
    if (mRequestId != 0) {
        BpFeedBox::instance().cancel(mRequestId);
    }
    mReadQueue.cancelPending();
    mCopyQueue.cancelPending();
}

// Waits for the two queues only; answers they posted to the main loop may still be waiting to run.
void CloudAlbumAutoSyncController::waitForWorkers() {
    mReadQueue.waitIdle();
    mCopyQueue.waitIdle();
}

void CloudAlbumAutoSyncController::beginBackup() {
    // Set even when a run is active, so that this run ends in an upload and not just in local
    // copies. While a listing waits for its retry onBackup is false, and a call then starts a
    // fresh run.
    mIsUserBackup = true;
    if (onBackup) {
        return;
    }
    startRun();
}

// A run in progress is not broken off: it goes on copying, and allWritten queues no upload if it
// still finds mIsUserBackup false.
void CloudAlbumAutoSyncController::endBackup() {
    mIsUserBackup = false;
    auto uploads = mUploads ? mUploads : UploadManager::globalManager();
    uploads->stopAllUpload();
}

void CloudAlbumAutoSyncController::startRun() {
    if (!mListener) {
        // Made here and not in the constructor, where weak_from_this() is still empty.
        mListener = std::make_shared<Listener>(weak_from_this());
    }
    onBackup = true;
    // An answer of run 1 that arrives after run 2 has begun finds mGeneration at 2 and is dropped.
    const int generation = ++mGeneration;
    // A new run lists the folder itself: a retry or a listing still pending
    // for an earlier run would check and copy this run's photos a second
    // time.
    if (mRetryTimer != 0) {
        platform::RunLoop::main().cancel(mRetryTimer);
        mRetryTimer = 0;
    }
    if (mRequestId != 0) {
        BpFeedBox::instance().cancel(mRequestId);
        mRequestId = 0;
    }
    mAssetsGroupArray.clear();
    mFileItemArray.clear();
    mCurrentGroupIndex = 0;
    mCurrentImageIndex = 0;
    std::weak_ptr<CloudAlbumAutoSyncController> weak = weak_from_this();
    auto library = mALAssetsLibrary;
    // The worker has its own hold on the library and uses this only as the owner key by which the
    // destructor withdraws the answer.
    mReadQueue.post([weak, library, generation, this] {
        auto listing = library->list();
        platform::RunLoop::main().post(
            [weak, generation, listing = std::move(listing)]() mutable {
                if (auto self = weak.lock()) {
                    self->onGroups(generation, std::move(listing));
                }
            },
            this);
    });
}

void CloudAlbumAutoSyncController::onGroups(int generation, platform::PhotoListing listing) {
    if (generation != mGeneration) {
        return;
    }
    if (listing.failed()) {
        mAccessAlerts.report(listing);
        // The run ends, so that a later beginBackup starts a new one.
        endRun();
        return;
    }
    mAssetsGroupArray = std::move(listing.groups);
    // A photo shown in several groups is one photo: it is backed up once.
    std::unordered_set<std::string> seen;
    for (mCurrentGroupIndex = 0; mCurrentGroupIndex < static_cast<int>(mAssetsGroupArray.size());
         ++mCurrentGroupIndex) {
        for (const auto& asset : mAssetsGroupArray[mCurrentGroupIndex].assets) {
            // insert(...).second is false for a url met before. isPhoto is tested first, so other
            // assets do not enter the set.
            if (asset.isPhoto && seen.insert(asset.url).second) {
                auto item = std::make_shared<FileItem>();
                item->mUrl = asset.url;
                mFileItemArray.push_back(std::move(item));
            }
        }
    }
    mCurrentGroupIndex = 0;
    // The groups are not needed past this point; a large library keeps
    // only its photo records.
    mAssetsGroupArray.clear();
    mAssetsGroupArray.shrink_to_fit();
    requestListing();
}

void CloudAlbumAutoSyncController::requestListing() {
    auto userId = BPSystem::getUserId();
    std::string folder = KsFileManager::getCloudAlbumRemotePath();
    platform::logf("%s(%d): getUserFileList:", "requestListing", __LINE__);
    if (!userId || userId->empty()) {
        // Nobody signed in: the run ends, so that the next sign-in starts one.
        platform::logf("%s(%d): no user, the run ends", "requestListing", __LINE__);
        endRun();
        return;
    }
    auto id =
        BpFeedBox::instance().getUserFileListFromOffset(*userId, folder, 0, std::any{}, mListener);
    // A refused request is treated as a failed listing: mRequestId and the task id passed are both
    // 0, so the check in getUserFileListRet lets the call through to the retry.
    if (id == BpRefusedTaskId) {
        mRequestId = 0;
        getUserFileListRet(nullptr, -1, 0);
        return;
    }
    mRequestId = id;
}

void CloudAlbumAutoSyncController::getUserFileListRet(const std::shared_ptr<BpFileList>& list,
                                                      int retCode, std::uint32_t taskId) {
    if (taskId != mRequestId) {
        // The answer to a listing this controller no longer waits for.
        return;
    }
    mRequestId = 0;
    std::shared_ptr<BpFileList> files = list;
    if (retCode == kCloudAlbumSyncNoFolder) {
        // The account has no album folder yet: nothing of the library is
        // in the cloud, and the first upload makes the folder.
        platform::logf("%s(%d): no album folder yet", "getUserFileListRet", __LINE__);
        files = std::make_shared<BpFileList>();
        retCode = 0;
    }
    // The run is parked: the photos read so far stay in mFileItemArray, and retryListing asks for
    // the folder again after the delay from the settings.
    if (retCode != 0 || !files) {
        onBackup = false;
        platform::logf("%s(%d): network err, code = %i", "getUserFileListRet", __LINE__, retCode);
        std::weak_ptr<CloudAlbumAutoSyncController> weak = weak_from_this();
        mRetryTimer = platform::RunLoop::main().postDelayed(
            platform::ms(platform::settings()->photos.backupListingRetryMs),
            [weak] {
                if (auto self = weak.lock()) {
                    self->retryListing();
                }
            },
            this);
        return;
    }
    // One read of the table answers every cloud file's content id.
    const auto urlsByCid = mRows.urlsByCid();
    std::unordered_map<std::string, std::size_t> indexByUrl;
    for (std::size_t i = 0; i < mFileItemArray.size(); ++i) {
        // Photos are looked up by the text FileTable makes of their url; emplace keeps the first
        // place if two texts are equal.
        indexByUrl.emplace(FileTable::urlText(mFileItemArray[i]->mUrl).value_or(""), i);
    }
    std::vector<bool> marked(mFileItemArray.size(), false);
    // A cloud file is matched through its content id to the urls recorded for it. With photos A, B
    // and C and one cloud file whose id has a row for B, only B is marked, and A and C are left. A
    // file whose id has no row marks nothing, so its photo stays in the list.
    for (const auto& file : files->mFileList) {
        if (!file || !file->mCid) {
            continue;
        }
        auto rows = urlsByCid.find(*file->mCid);
        if (rows == urlsByCid.end()) {
            continue;
        }
        for (const auto& url : rows->second) {
            auto at = indexByUrl.find(url);
            if (at != indexByUrl.end()) {
                marked[at->second] = true;
            }
        }
    }
    std::vector<std::shared_ptr<FileItem>> left;
    for (std::size_t i = 0; i < mFileItemArray.size(); ++i) {
        if (!marked[i]) {
            left.push_back(mFileItemArray[i]);
        }
    }
    mFileItemArray = std::move(left);
    platform::logf("%s(%d): count = %i", "getUserFileListRet", __LINE__,
                   static_cast<int>(mFileItemArray.size()));
    // Nothing left means the run is done; the delegate is told here because no upload follows that
    // would tell it.
    if (mFileItemArray.empty()) {
        onBackup = false;
        if (mDelegate) {
            mDelegate->CloudAlbumAutoSyncCallback();
        }
        platform::logf("all photo has backup, no need");
        return;
    }
    mCurrentImageIndex = 0;
    copyStep();
}

void CloudAlbumAutoSyncController::retryListing() {
    mRetryTimer = 0;
    // The run goes on with the photos it has read.
    onBackup = true;
    requestListing();
}

// Copies at most one photo per call. The worker passes over items that have a cached copy, copies
// the first without one and posts its place to onCopied, which calls copyStep again. With five
// photos of which 0 and 1 are cached, it copies 2 and goes on from 3. If all the rest are cached,
// it posts allWritten instead.
void CloudAlbumAutoSyncController::copyStep() {
    const int generation = mGeneration;
    const int index = mCurrentImageIndex;
    // The vector is copied but the items are shared, so what copyItem writes into them is there
    // for upload.
    auto items = mFileItemArray;
    std::weak_ptr<CloudAlbumAutoSyncController> weak = weak_from_this();
    // The worker alone touches the items until it posts its answer.
    mCopyQueue.post([this, weak, generation, index, items = std::move(items)] {
        platform::logf("%s(%d): %s", "copyStep", __LINE__, "album-backup-copy");
        int at = index;
        while (at < static_cast<int>(items.size()) && isImageExistedWith(items[at])) {
            ++at;
        }
        if (at >= static_cast<int>(items.size())) {
            platform::RunLoop::main().post(
                [weak, generation] {
                    if (auto self = weak.lock()) {
                        self->allWritten(generation);
                    }
                },
                this);
            return;
        }
        platform::logf("%s(%d): mCurrentIndex = %i", "copyStep", __LINE__, at);
        const int pause = platform::settings()->photos.backupCopyPauseMs;
        // The pause holds up only the copy worker, before each copy; zero or less means no pause.
        if (pause > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        copyItem(items[at]);
        platform::RunLoop::main().post(
            [weak, generation, at] {
                if (auto self = weak.lock()) {
                    self->onCopied(generation, at);
                }
            },
            this);
    });
}

void CloudAlbumAutoSyncController::copyItem(const std::shared_ptr<FileItem>& item) {
    // A photo removed from the library (or no longer a photo) since it was
    // read is passed over: the run goes on with the next one.
    auto copy = PhotoCopy::make(*mALAssetsLibrary, item->mUrl.value_or(""), mCachePath,
                                kCloudAlbumSyncFullImageQuality, kCloudAlbumSyncThumbnailQuality);
    // The item's fields are not filled in, and upload passes over an item without a name or a
    // path.
    if (!copy) {
        return;
    }
    item->mLocalPath = copy->localPath;
    item->mFileSize = copy->size;
    item->mCID = copy->cid;
    item->mFileName = copy->fileName;
    // Comes last because the row is made from the fields just set. Later runs match cloud files to
    // photos through these rows.
    mRows.write(*item);
}

void CloudAlbumAutoSyncController::onCopied(int generation, int index) {
    if (generation != mGeneration) {
        return;
    }
    // index is a place in the list and not a count of copies, so cached items passed over are
    // included: after place 4 of five photos this gives 5, and the run is done.
    mCurrentImageIndex = index + 1;
    if (mCurrentImageIndex < static_cast<int>(mFileItemArray.size())) {
        copyStep();
    } else {
        allWritten(generation);
    }
}

void CloudAlbumAutoSyncController::allWritten(int generation) {
    if (generation != mGeneration) {
        return;
    }
    // Without a wanted backup the copies and rows stay and only the upload is left out. The list
    // is captured by value because a new run may clear mFileItemArray before the posted upload
    // runs.
    if (mIsUserBackup) {
        std::weak_ptr<CloudAlbumAutoSyncController> weak = weak_from_this();
        platform::RunLoop::main().post(
            [weak, items = mFileItemArray] {
                if (auto self = weak.lock()) {
                    self->upload(items);
                }
            },
            this);
    }
    platform::logf("%s(%d): count = %i", "allWritten", __LINE__,
                   static_cast<int>(mFileItemArray.size()));
    onBackup = false;
}

void CloudAlbumAutoSyncController::upload(const std::vector<std::shared_ptr<FileItem>>& items) {
    platform::logf("%s(%d): begin", "upload", __LINE__);
    auto uploads = mUploads ? mUploads : UploadManager::globalManager();
    // Copies still waiting or uploading in the queue (an earlier run's) are
    // not queued a second time.
    std::unordered_set<std::string> queued;
    for (const auto& info : UploadManager::getUPloadList()) {
        // Entries in other states do not count, so a copy whose earlier upload is over can be
        // queued again.
        if (info->mUploadStatus == UploadStatusWaiting ||
            info->mUploadStatus == UploadStatusUploading ||
            info->mUploadStatus == UploadStatusWriting) {
            queued.insert(info->mLocalPath);
        }
    }
    const std::string folder = KsFileManager::getCloudAlbumRemotePath();
    const std::string batch = UploadManager::makeBatchId();
    UploadManager::List infos;
    for (const auto& item : items) {
        if (!item->mFileName || !item->mLocalPath) {
            // No copy of it could be made: there is nothing to upload.
            platform::logf("%s(%d): nil fileName", "upload", __LINE__);
            continue;
        }
        if (queued.count(*item->mLocalPath) != 0) {
            continue;
        }
        auto info = std::make_shared<UploadInfo>();
        info->mCloudPath =
            folder + (item->mFileName->empty() ? kCloudAlbumSyncUnknownName : *item->mFileName);
        info->mLocalPath = *item->mLocalPath;
        info->mUserID = BPSystem::getUserId();
        info->mCid = item->mCID;
        info->mFileSize = item->mFileSize;
        info->mBatchID = batch;
        infos.push_back(std::move(info));
    }
    if (!infos.empty()) {
        uploads->uploadFileWithInfo(infos);
    }
    platform::logf("%s(%d): count = %i", "upload", __LINE__, static_cast<int>(infos.size()));
    onBackup = false;
    // Called even when infos is empty, so the delegate also hears of a run that had nothing to
    // queue.
    if (mDelegate) {
        mDelegate->CloudAlbumAutoSyncCallback();
    }
}

// Leaves mIsUserBackup as it is and does not call the delegate.
void CloudAlbumAutoSyncController::endRun() {
    onBackup = false;
}

bool CloudAlbumAutoSyncController::checkDbExist() {
    return PhotoBackupRows::anyRow();
}

std::optional<std::vector<std::string>> CloudAlbumAutoSyncController::isCidExist(
    const std::string& cid) {
    return mRows.urlsOfCid(cid);
}

bool CloudAlbumAutoSyncController::isURLExisted(const std::string& url) {
    return mRows.hasUrl(url);
}

bool CloudAlbumAutoSyncController::isImageExistedWith(const std::shared_ptr<FileItem>& item) {
    // An item without a url counts as not copied, so copyStep stops at it and tries to copy it.
    return item && item->mUrl && mRows.cachedCopy(*item, *item->mUrl);
}

void CloudAlbumAutoSyncController::writeToDbWithFileItem(const std::shared_ptr<FileItem>& item) {
    if (item) {
        mRows.write(*item);
    }
}
