/*
 * Adds a replaceable listener and the final runner status to the base download; both handlers let
 * the base update the task info before the listener hears of the end.
 */
#include "cloud/transfer/BpDownloadTask.h"

BpDownloadTask::BpDownloadTask(std::shared_ptr<BpTaskInfo> info, std::string url, Text localPath,
                               std::shared_ptr<IBpDownloadListenner> listener)
    : BpDownloader(std::move(info), std::move(url), std::move(localPath)),
      mDownloaderListenner(std::move(listener)) {
    mAcceptsEmptyBody = true;
}

void BpDownloadTask::setListener(std::shared_ptr<IBpDownloadListenner> listener) {
    std::scoped_lock lock(mListenerMutex);
    mDownloaderListenner = std::move(listener);
}

// Returns a copy taken under the lock, so the callback runs without the mutex held and may itself
// call setListener.
std::shared_ptr<IBpDownloadListenner> BpDownloadTask::listener() const {
    std::scoped_lock lock(mListenerMutex);
    return mDownloaderListenner;
}

void BpDownloadTask::onDownloadError(std::int32_t code) {
    if (isStopped()) {
        return;
    }
    BpDownloader::onDownloadError(code);
    if (auto l = listener()) {
        l->onDownloadCompleted(getRunnerId(), code);
    }
    // The listener may have stopped the task during its call; that status must not be overwritten.
    if (!isStopped()) {
        setRunnerStatus(BpRunnerStatusFailed);
    }
}

void BpDownloadTask::onFinishDownload() {
    if (isStopped()) {
        return;
    }
    BpDownloader::onFinishDownload();
    if (auto l = listener()) {
        l->onDownloadCompleted(getRunnerId(), 0);
    }
    if (!isStopped()) {
        setRunnerStatus(BpRunnerStatusSucceeded);
    }
}
