#pragma once

#include <cstdint>

// Told once when a cloud upload ends: 0 when the service has taken the
// file in, anything else a failure. A stopped upload tells nothing.
class IBpUploadListenner {
public:
    virtual ~IBpUploadListenner() = default;
    virtual void onUploadCompleted(std::uint32_t /*taskId*/, std::int32_t /*errCode*/) {}
};
