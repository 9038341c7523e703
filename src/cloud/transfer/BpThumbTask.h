#pragma once

#include "cloud/transfer/BpDownloader.h"

// A thumbnail download: its request is bounded by the thumbnail watchdog
// (cloud.thumbWatchdogMs, 10 s), and its end is its status alone; the
// thumbnail manager tells the askers. An empty body is a failure (2000),
// since an empty thumbnail file would be kept for good.
class BpThumbTask : public BpDownloader {
public:
    BpThumbTask(std::shared_ptr<BpTaskInfo> info, std::string url, Text path);

protected:
    void onDownloadError(std::int32_t code) override;
    void onFinishDownload() override;
};
