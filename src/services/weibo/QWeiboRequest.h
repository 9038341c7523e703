#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/weibo/QHttp.h"
#include "services/weibo/QOauthKey.h"

// Signs a request with the key record and sends it: "GET" as a GET with the
// signed query, any other method as a multipart POST when files are given,
// else as a form POST of the signed query.
class QWeiboRequest {
public:
    // The reply text; none when the URL or method is missing or empty
    // (nothing is sent), or the request failed.
    static std::optional<std::string> syncRequestWithUrl(std::string_view url,
                                                         std::string_view httpMethod,
                                                         const QOauthKey& oauthKey,
                                                         const QParameters* parameters,
                                                         const QFiles* files);
    // The started connection; none when the URL or method is missing.
    static std::shared_ptr<platform::UrlConnection> asyncRequestWithUrl(
        std::string_view url, std::string_view httpMethod, const QOauthKey& oauthKey,
        const QParameters* parameters, const QFiles* files, QAsyncHttp::Delegate delegate);
};
