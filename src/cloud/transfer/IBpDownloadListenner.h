#pragma once

#include <cstdint>

// Told once when a cloud download ends: 0 when the file is in place,
// otherwise the HTTP status or a code of BpDownloader.
class IBpDownloadListenner {
public:
    virtual ~IBpDownloadListenner() = default;
    virtual void onDownloadCompleted(std::uint32_t /*taskId*/, std::int32_t /*errCode*/) {}
};
