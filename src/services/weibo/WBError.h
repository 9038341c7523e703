#pragma once

#include <string>

#include <nlohmann/json.hpp>

inline constexpr const char* kWBSDKErrorDomain = "WeiBoSDKErrorDomain";
inline constexpr const char* kWBSDKErrorCodeKey = "WeiBoSDKErrorCodeKey";
// The domain of a failed connection (codes of platform::UrlError).
inline constexpr const char* kWBURLErrorDomain = "NSURLErrorDomain";

// A failure of the Sina Weibo client: 100 a service error (the reply map as
// information), 101 a reply that is not JSON ("WeiBoSDKErrorCodeKey" "200")
// or a token reply without its token ("203"), else the connection's own.
struct WBError {
    static constexpr int kServiceError = 100;
    static constexpr int kSDKError = 101;
    static constexpr const char* kParseError = "200";
    static constexpr const char* kAuthorizeError = "203";

    std::string domain;
    int code = 0;
    nlohmann::json userInfo = nlohmann::json::object();
};
