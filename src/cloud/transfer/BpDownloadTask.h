#pragma once

#include <memory>
#include <mutex>

#include "cloud/transfer/BpDownloader.h"
#include "cloud/transfer/IBpDownloadListenner.h"

// A cloud file download of the download manager: tells its listener once,
// then ends Succeeded or Failed (the listener is called first, so the
// record can still be read from the manager during the call). A body
// announced as 0 bytes is an empty file.
class BpDownloadTask : public BpDownloader {
public:
    BpDownloadTask(std::shared_ptr<BpTaskInfo> info, std::string url, Text localPath,
                   std::shared_ptr<IBpDownloadListenner> listener);

    void setListener(std::shared_ptr<IBpDownloadListenner> listener);

protected:
    void onDownloadError(std::int32_t code) override;
    void onFinishDownload() override;

private:
    std::shared_ptr<IBpDownloadListenner> listener() const;

    mutable std::mutex mListenerMutex;
    std::shared_ptr<IBpDownloadListenner> mDownloaderListenner;
};
