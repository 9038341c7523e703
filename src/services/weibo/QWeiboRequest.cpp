/*
 * Signs requests through QOauth and sends them over QSyncHttp or QAsyncHttp. Both entry points run
 * the same steps: turn away an empty address or method, sign, then choose between GET, multipart
 * POST and form POST. After signing, only the signed address and query are used, so the parameters
 * must be complete beforehand.
 */
#include "services/weibo/QWeiboRequest.h"

#include "services/weibo/QOauth.h"

namespace {

// A missing consumer key or secret is signed as an empty text, while the token, verify and
// callback fields are passed on as optionals, so the signer can see their absence. Files are not
// handed to it.
QOauth::Signed qweiboSign(std::string_view url, std::string_view httpMethod, const QOauthKey& key,
                          const QParameters* parameters) {
    return QOauth::getOauthUrl(url, httpMethod, key.consumerKey.value_or(""),
                               key.consumerSecret.value_or(""), key.tokenKey, key.tokenSecret,
                               key.verify, key.callbackUrl, parameters);
}

}  // namespace

std::optional<std::string> QWeiboRequest::syncRequestWithUrl(std::string_view url,
                                                             std::string_view httpMethod,
                                                             const QOauthKey& oauthKey,
                                                             const QParameters* parameters,
                                                             const QFiles* files) {
    if (url.empty() || httpMethod.empty()) {
        return std::nullopt;
    }
    auto request = qweiboSign(url, httpMethod, oauthKey, parameters);
    // The match is case-sensitive, so "get" would go on to the POST branches. Files given with a
    // GET are ignored.
    if (httpMethod == "GET") {
        return QSyncHttp::httpGet(request.url, &request.query);
    }
    // An empty file list counts as no files and falls through to the form POST.
    if (files != nullptr && !files->empty()) {
        return QSyncHttp::httpPostWithFile(*files, request.url, request.query);
    }
    return QSyncHttp::httpPost(request.url, request.query);
}

std::shared_ptr<platform::UrlConnection> QWeiboRequest::asyncRequestWithUrl(
    std::string_view url, std::string_view httpMethod, const QOauthKey& oauthKey,
    const QParameters* parameters, const QFiles* files, QAsyncHttp::Delegate delegate) {
    if (url.empty() || httpMethod.empty()) {
        return nullptr;
    }
    auto request = qweiboSign(url, httpMethod, oauthKey, parameters);
    if (httpMethod == "GET") {
        return QAsyncHttp::httpGet(request.url, &request.query, std::move(delegate));
    }
    if (files != nullptr && !files->empty()) {
        return QAsyncHttp::httpPostWithFile(*files, request.url, request.query,
                                            std::move(delegate));
    }
    return QAsyncHttp::httpPost(request.url, request.query, std::move(delegate));
}
