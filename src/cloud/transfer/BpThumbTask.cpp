/*
 * Turns a thumbnail download's outcome into a final runner status, unless the task was stopped
 * first.
 */
#include "cloud/transfer/BpThumbTask.h"

#include "platform/Settings.h"

BpThumbTask::BpThumbTask(std::shared_ptr<BpTaskInfo> info, std::string url, Text path)
    : BpDownloader(std::move(info), std::move(url), std::move(path)) {
    setTimeOutMs(platform::settings()->cloud.thumbWatchdogMs);
}

void BpThumbTask::onDownloadError(std::int32_t code) {
    if (isStopped()) {
        return;
    }
    BpDownloader::onDownloadError(code);
    setRunnerStatus(BpRunnerStatusFailed);
}

void BpThumbTask::onFinishDownload() {
    if (isStopped()) {
        return;
    }
    BpDownloader::onFinishDownload();
    // A finished transfer can still fail: the error code is read after the base's handling, and a
    // non-zero one ends as Failed.
    setRunnerStatus(getErrCode() == 0 ? BpRunnerStatusSucceeded : BpRunnerStatusFailed);
}
