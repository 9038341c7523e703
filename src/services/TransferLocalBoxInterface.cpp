/*
 * Polls the service for notices of relayed files and downloads them one at a time into the
 * member's relay folder. A poll answer puts new notices, after earlier failures, into mFileList;
 * the front one is looked up on the drive, downloaded, and then either stored or marked as failed,
 * after which the next is taken. mRetryList holds failures until the next poll answer, and mTaken
 * remembers the key of each notice seen, so one that is listed again is not queued twice. Waiting
 * notices are also written to a file and return at the next start.
 */
#include "services/TransferLocalBoxInterface.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>

#include "cloud/box/BpFeedBox.h"
#include "cloud/relay/BpSameUserPipeImpl.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/transfer/BpDownloadTask.h"
#include "cloud/transfer/BpTaskManager.h"
#include "common/BpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/task/TpFileInfo.h"
#include "platform/FileName.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/TransitManage.h"

namespace {

// Stands for the task id while a download or a check is being started.
constexpr std::uint32_t kStarting = 0;

// Both are asked because the code that follows dereferences the user id.
bool signedIn() {
    return BPSystem::isLoged() && BPSystem::getUserId();
}

}  // namespace

// The set-up is done here and not in the constructor, since weak_from_this() gives nothing until a
// shared_ptr owns the object. The observer holds a weak pointer, so being registered does not keep
// the object alive.
std::shared_ptr<TransferLocalBoxInterface> TransferLocalBoxInterface::create() {
    std::shared_ptr<TransferLocalBoxInterface> self(new TransferLocalBoxInterface());
    std::weak_ptr<TransferLocalBoxInterface> weak = self;
    self->mLogoutObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kUserWillLogoutNotification, nullptr,
        [weak](const platform::Notification&) {
            if (auto receiver = weak.lock()) {
                receiver->notifylogout();
            }
        },
        self.get());
    // The setting is in milliseconds and the interval in seconds: 5000 becomes 5.0.
    self->mtimeInterval = platform::settings()->relay.pollIntervalMs / 1000.0;
    self->loadPending();
    self->beginTimer();
    self->mCount = 0;
    return self;
}

std::filesystem::path TransferLocalBoxInterface::pendingPath() {
    return platform::Paths::home() / kPendingFile;
}

void TransferLocalBoxInterface::loadPending() {
    // The application alone writes the file while it holds the home.
    mKeptNotices.removeCutWrites();
    std::string problem;
    auto kept = mKeptNotices.load(&problem);
    if (!problem.empty()) {
        platform::logf("relay: %s", platform::lineEscaped(problem).c_str());
    }
    for (auto& item : kept) {
        const auto& file = item.notice;
        // Kept notices pass the same path test as fresh ones, because startDownload() relies on it
        // for what is in the lists.
        if (!transportFileName(file->mFilePath)) {
            continue;
        }
        Key key = keyOf(*file);
        if (!mTaken.insert(key).second) {
            continue;
        }
        mAttempts[key] = item.tries;
        // Filed as a retry, so nothing is downloaded at start; the first successful poll answer
        // moves it to the queue. Its earlier tries still count.
        mRetryList.push_back(file);
    }
}

// Writes the notice in progress first, then the waiting ones, then the failed ones, which is the
// order they load in again. Including the one in progress means that a process ending in
// mid-download does not lose it.
void TransferLocalBoxInterface::savePending() {
    std::vector<BpKeptNotices::Item> items;
    const std::string member = BPSystem::getUserId().value_or("");
    auto add = [&](const std::shared_ptr<BpSupFile>& file) {
        const auto& from = file->mSourUser;
        // One account's relay: the sender's member is the receiver's.
        std::string userId = from && from->mUserId ? *from->mUserId : member;
        items.push_back({userId, file, mAttempts[keyOf(*file)], nlohmann::json::object()});
    };
    if (isDownloading() && mFile) {
        add(mFile);
    }
    for (const auto& file : mFileList) {
        add(file);
    }
    for (const auto& file : mRetryList) {
        add(file);
    }
    if (!mKeptNotices.save(items)) {
        platform::logf("relay: cannot keep the notices not yet received in %s: %s",
                       pendingPath().c_str(), std::strerror(errno));
    }
}

TransferLocalBoxInterface::~TransferLocalBoxInterface() {
    platform::NotificationCenter::defaultCenter().removeObserver(mLogoutObserver);
    // The timer was added with this object as its owner, so this removes it.
    if (mLoop) {
        mLoop->cancelOwner(this);
    }
    mDelegate = nullptr;
}

// Also used to change the period: the old timer is cancelled first, or both would poll. The loop
// is the one current at the first call, and later calls stay on it.
void TransferLocalBoxInterface::beginTimer() {
    if (!mLoop) {
        mLoop = platform::RunLoop::currentShared();
    }
    if (mTimer != 0) {
        mLoop->cancel(mTimer);
    }
    std::weak_ptr<TransferLocalBoxInterface> weak = weak_from_this();
    auto period = std::chrono::duration_cast<platform::RunLoop::Duration>(
        std::chrono::duration<double>(mtimeInterval));
    mTimer = mLoop->addTimer(
        period, true,
        [weak] {
            if (auto receiver = weak.lock()) {
                receiver->handleTimer();
            }
        },
        this);
}

void TransferLocalBoxInterface::handleTimer() {
    if (!signedIn()) {
        return;
    }
    BpFeedBox::instance().getSupFileListForFileStatus(0, false, shared_from_this(), std::any());
}

// Runs on the notification sent before sign-out, while the member is still signed in.
void TransferLocalBoxInterface::notifylogout() {
    if (!signedIn()) {
        return;
    }
    BpFeedBox::instance().logoutSupWithObserver(shared_from_this(), std::any());
}

// Gives the bare file name of a path directly inside the transport folder, and nothing for others.
// "/.transport/a.jpg" gives "a.jpg", while "/.transport/" and "/.transport/x/a.jpg" give none. The
// name later becomes part of a local path, so it must not lead out of the relay folder.
std::optional<std::string> TransferLocalBoxInterface::transportFileName(
    const std::optional<std::string>& path) {
    const std::string folder = BpSameUserPipeImpl::kTransportFolder;
    if (!path || path->size() <= folder.size() || path->compare(0, folder.size(), folder) != 0) {
        return std::nullopt;
    }
    std::string name = path->substr(folder.size());
    // The length 2 is given so that the zero byte belongs to the set; without it the string would
    // end after the slash.
    if (name == "." || name == ".." ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

std::string TransferLocalBoxInterface::cacheFileName(const std::string& name) {
    return platform::cutFileName(platform::withVisibleMarks(name));
}

std::string TransferLocalBoxInterface::relayedPath(const std::string& userId,
                                                   const std::string& name) {
    // Never over a file that is there already: a second file of the same
    // name gets a fresh one.
    auto folder = BpFileManager().getUserRelayDir(userId);
    if (!folder) {
        return {};
    }
    auto free = platform::firstFreeName(
        platform::withVisibleMarks(name),
        [&](const std::string& candidate) {
            // lstat does not follow links, so a link whose target is gone still counts as a taken
            // name.
            struct stat st {};
            return ::lstat((*folder + "/" + candidate).c_str(), &st) == 0;
        },
        INT_MAX);
    return *folder + "/" + free.value_or(cacheFileName(name));
}

// Sender, path and address together identify a notice, with absent parts as empty text. The same
// path sent by two devices thus makes two notices.
TransferLocalBoxInterface::Key TransferLocalBoxInterface::keyOf(const BpSupFile& file) {
    return {file.mSourUser ? file.mSourUser->mPeerId.value_or("") : std::string(),
            file.mFilePath.value_or(""), file.mShareUrl.value_or("")};
}

void TransferLocalBoxInterface::onGetSupFileListRet(
    int result, const std::vector<std::shared_ptr<BpSupFile>>& files, const std::any&,
    std::uint32_t, int interval) {
    ++mPollAnswers;
    // The service may change the polling period, within 1 to 3599 seconds; an interval of 0 or
    // 3600 leaves the current one. This comes before the result test, so a failed answer can
    // change it as well.
    if (interval != mtimeInterval && interval >= 1 && interval <= 3599) {
        mtimeInterval = interval;
        beginTimer();
    }
    // Both 0 and 200 count as success. On other results the failed downloads stay in mRetryList
    // for a later answer.
    if (result != 0 && result != 200) {
        return;
    }
    // Downloads that failed before get their next try now, behind nothing
    // new: each poll answer is one more chance, never a loop.
    for (auto& file : std::exchange(mRetryList, {})) {
        mFileList.push_back(std::move(file));
    }
    for (const auto& file : files) {
        if (file) {
            takeNotice(file);
        }
    }
    // Saved before a download starts, so the notices just listed survive if the process ends
    // during it.
    if (!files.empty()) {
        savePending();
    }
    if (!isDownloading()) {
        downloadNextFile();
    }
}

void TransferLocalBoxInterface::takeNotice(const std::shared_ptr<BpSupFile>& file) {
    Key key = keyOf(*file);
    // The key is entered before the checks below, so a refused notice is logged once and then
    // ignored whenever it is listed again.
    if (!mTaken.insert(key).second) {
        // Listed before: one that waits, downloads, was given up or refused
        // stays so; one received is checked again for a changed file.
        if (mReceivedEntry.count(key) != 0 && !isWaiting(key)) {
            mFileList.push_back(file);
        }
        return;
    }
    std::string path = file->mFilePath.value_or("");
    if (!transportFileName(file->mFilePath)) {
        platform::logf("relay: refused a notice whose path is not a file of /.transport/: \"%s\"",
                       platform::lineEscaped(path).c_str());
        return;
    }
    if (!file->mShareUrl || file->mShareUrl->empty()) {
        platform::logf("relay: refused a notice without an address: \"%s\"",
                       platform::lineEscaped(path).c_str());
        return;
    }
    mFileList.push_back(file);
}

// mFile keeps its value after a download has ended, so it counts only while one is running.
bool TransferLocalBoxInterface::isWaiting(const Key& key) const {
    auto same = [&](const std::shared_ptr<BpSupFile>& file) { return file && keyOf(*file) == key; };
    return std::any_of(mFileList.begin(), mFileList.end(), same) ||
           std::any_of(mRetryList.begin(), mRetryList.end(), same) ||
           (isDownloading() && same(mFile));
}

void TransferLocalBoxInterface::downloadNextFile() {
    if (mFileList.empty() || isDownloading()) {
        return;
    }
    mFile = mFileList.front();
    if (!signedIn()) {
        return;  // waits first in the queue for a member
    }
    // Removed only after the sign-in test, so the notice keeps its place when nobody is signed in.
    mFileList.pop_front();
    // What the service says of the path now, to be kept with the received
    // file and to tell whether a notice listed again names a changed one.
    mCheckedEntry.reset();
    // Set before the question, so that an answer arriving during the call is accepted; that answer
    // clears it, and the test below then leaves it clear.
    mCheckTask = kStarting;
    std::uint32_t task =
        BpFeedBox::instance().getFileProperty({}, *mFile->mFilePath, {}, shared_from_this());
    // The lookup only helps to spot unchanged files, so the download goes ahead without it. The
    // entry stays unset, and the file will be fetched again if its notice is listed again.
    if (task == BpRefusedTaskId) {
        mCheckTask.reset();
        startDownload();
        return;
    }
    if (mCheckTask) {
        mCheckTask = task;
    }
}

// Leaves mCheckedEntry in one of three states: the drive's data for the path, a default entry when
// the path does not exist, or unset when the service gave no clear answer.
void TransferLocalBoxInterface::getFilePropertyRet(const std::shared_ptr<BpFile>& file, int retCode,
                                                   const std::any&, std::uint32_t taskId) {
    if (!mCheckTask || (*mCheckTask != taskId && *mCheckTask != kStarting) || !mFile) {
        return;
    }
    mCheckTask.reset();
    if (retCode == 0 && file) {
        mCheckedEntry = PathEntry{true, file->mFileSize, file->mCid, file->mGcid, file->mRevision};
    } else if (retCode == kFileNoEntryStatus) {
        mCheckedEntry = PathEntry{};
    }
    auto received = mReceivedEntry.find(keyOf(*mFile));
    // The download is skipped only when both entries are known and equal. An unset one on either
    // side proves nothing, so the file is fetched.
    if (received != mReceivedEntry.end() && received->second && mCheckedEntry &&
        *received->second == *mCheckedEntry) {
        platform::logf("relay: \"%s\" was listed again with its file unchanged: not fetched again",
                       platform::lineEscaped(mFile->mFilePath.value_or("")).c_str());
        nextOrTell();
        return;
    }
    startDownload();
}

void TransferLocalBoxInterface::startDownload() {
    // Asked again because the member may have signed out while the service was answering. The
    // notice had already left the queue, so it is put back at the front.
    if (!signedIn()) {
        mFileList.push_front(mFile);  // waits first in the queue for a member
        return;
    }
    // Has a value here, since loadPending() and takeNotice() let only notices with such a path
    // into the lists.
    std::string name = *transportFileName(mFile->mFilePath);
    std::string userId = *BPSystem::getUserId();
    std::string target = relayedPath(userId, name);
    if (target.empty()) {
        platform::logf("relay: no place in the cache for \"%s\"",
                       platform::lineEscaped(name).c_str());
        nextOrTell();
        return;
    }
    auto info = std::make_shared<BpTaskInfo>();
    info->mUserId = userId;
    info->mCloudPath = mFile->mFilePath;
    info->mLocalPath = target;
    auto download =
        std::make_shared<BpDownloadTask>(info, *mFile->mShareUrl, target, shared_from_this());
    // Held weakly: it serves to ask the task for its system error at the end, not to keep it
    // alive.
    mDownloading = download;
    mDownloadPath = target;
    mDownloadTask = kStarting;
    std::uint32_t task = BpTaskManager::downloadManager()->startTask(download);
    if (mDownloadTask) {
        mDownloadTask = task;
    }
}

// Ends the handling of one notice. The file of kept notices is rewritten first, now without the
// one just finished unless it went back for a retry. The delegate is told only once the queue is
// empty, though failures may still wait for the next poll.
void TransferLocalBoxInterface::nextOrTell() {
    savePending();
    if (!mFileList.empty()) {
        downloadNextFile();
    } else if (mDelegate) {
        mDelegate->TransferonGetSupFileListRet();
    }
}

void TransferLocalBoxInterface::onDownloadCompleted(std::uint32_t taskId, std::int32_t errCode) {
    if (!mDownloadTask || (*mDownloadTask != taskId && *mDownloadTask != kStarting)) {
        return;
    }
    // Cleared before the outcome is handled, so a second report for the same task is ignored.
    mDownloadTask.reset();
    auto task = std::exchange(mDownloading, {}).lock();
    // A success code alone is not enough: the file must also be at the path chosen for it.
    if (errCode == 0 && BpFileManager::isFileExist(mDownloadPath)) {
        storeThisFile(mDownloadPath);
        return;
    }
    // 2004 too: the file was not moved into place, and whatever is there
    // under that name is not this notice's file.
    int error = task ? task->systemError() : 0;
    std::string why = errCode == 0 ? std::string("no file left behind")
                                   : "code " + std::to_string(errCode);
    if (error != 0) {
        why = std::string(std::strerror(error)) + ", " + why;
    }
    downloadFailed(why, error == ENOSPC || error == EDQUOT);
    nextOrTell();
}

// A full disk or quota is not counted as a try, so such a notice is never given up for that
// reason.
void TransferLocalBoxInterface::downloadFailed(const std::string& why, bool noRoom) {
    if (!mFile) {
        return;
    }
    std::string path = platform::lineEscaped(mFile->mFilePath.value_or(""));
    if (noRoom) {
        platform::logf("relay: download of \"%s\" failed (%s): tried again at each poll until "
                       "there is room",
                       path.c_str(), why.c_str());
        mRetryList.push_back(mFile);
        return;
    }
    // With a limit of 3, the first failure makes this 1 and logs "try 2 of 3"; the third makes it
    // 3 and the notice is given up. Its key stays in mTaken, so listing it again does not bring it
    // back.
    int tried = ++mAttempts[keyOf(*mFile)];
    int most = platform::settings()->relay.maxDownloadAttempts;
    if (tried < most) {
        platform::logf("relay: download of \"%s\" failed (%s), try %d of %d at the next poll",
                       path.c_str(), why.c_str(), tried + 1, most);
        mRetryList.push_back(mFile);
    } else {
        platform::logf("relay: download of \"%s\" failed (%s), given up after %d tries",
                       path.c_str(), why.c_str(), tried);
        if (mDelegate) {
            mDelegate->relayFileGivenUp(mFile->mFilePath.value_or(""), why);
        }
    }
}

void TransferLocalBoxInterface::storeThisFile(const std::string& localPath) {
    auto device = std::make_shared<TpPeer>();
    if (mFile && mFile->mSourUser) {
        device->setMPeerId(mFile->mSourUser->mPeerId);
        device->setMDeviceName(mFile->mSourUser->mDeviceName);
        device->setMOsVersion(mFile->mSourUser->mComputerName);
    }
    device->setMProductType(TpProductRelay);
    if (mFile) {
        // Stored even when unset: the key alone lets takeNotice() queue the notice again, and an
        // unset entry makes that lookup end in a new download.
        mReceivedEntry[keyOf(*mFile)] = mCheckedEntry;
    }
    // Handed on before nextOrTell() rewrites the kept notices, so if the process ends in between,
    // the notice is still on file and the download is repeated, not lost.
    TransitManage::transitFiles({localPath}, device, TpTaskTypeRelayReceived);
    nextOrTell();
}
