#pragma once

#include <cstdint>
#include <string_view>

#include "platform/UrlConnection.h"

class BpUrlLoader;

// The events of one URL loader, on the thread that ran it.
class IBpUrlLoaderListenner {
public:
    virtual ~IBpUrlLoaderListenner() = default;
    virtual void onResponse(int status, const platform::HeaderFields& header,
                            BpUrlLoader& loader) = 0;
    virtual void onSent(std::int64_t /*sent*/, std::int64_t /*allSentSize*/,
                        std::int64_t /*totalSize*/, BpUrlLoader& /*loader*/) {}
    virtual void onReceive(std::string_view data, BpUrlLoader& loader) = 0;
    // Exactly once per load unless cancelled: 0, a negative connection
    // error code, or BpUrlLoader::kWatchdogCode.
    virtual void onComplete(int code, BpUrlLoader& loader) = 0;
};
