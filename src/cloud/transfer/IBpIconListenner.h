#pragma once

#include <cstdint>
#include <memory>

class BpToken;

// Told when a requested thumbnail is in place (0) or could not be fetched
// (an HTTP status or a download failure code of BpDownloader).
class IBpIconListenner {
public:
    virtual ~IBpIconListenner() = default;
    virtual void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) = 0;
};
