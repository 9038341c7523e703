#pragma once

#include <any>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/UrlConnection.h"

// What a command's reply handler receives.
struct BpDataLoaderResult {
    // The watchdog's code: no completion within the exchange's time (for a
    // command that went out whole, BpUrlLoader::kAnswerLateCode instead).
    static constexpr int kWatchdogCode = 99999;

    // 0 for HTTP 200 or 304 with the body complete; another HTTP status; a
    // negative connection code; or kWatchdogCode.
    int mErrCode = 0;
    // The parsed reply; nothing when the loader does not parse or the body
    // did not parse.
    std::optional<nlohmann::json> mParseResult;
    // The raw body as received (for the XML loader still encrypted).
    std::optional<std::string> mContent;
    platform::HeaderFields mHttpHeaders;
    std::any mUserData;
};
