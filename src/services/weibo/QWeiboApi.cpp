/*
 * Prepares the Tencent Weibo calls and hands them to QWeiboRequest. Each call picks an endpoint
 * from the settings, fills a QOauthKey and, for the timeline and posts, a parameter list, then
 * returns what the request layer gives back. The order is getRequestToken, then getAccessToken
 * with that token pair and the verify text, then the calls that take the access pair. No token is
 * kept between calls, so the caller carries each pair on to the next step. The synchronous and
 * asynchronous classes share the helpers here, so the same arguments produce the same fields in
 * both.
 */
#include "services/weibo/QWeiboApi.h"

#include "platform/Settings.h"

namespace {

// The endpoint's address, or empty (nothing sent) when its base is not set.
std::string qweiboEndpoint(bool oauth, const char* path) {
    // base refers into the settings object, so settings stays in a local until the returned string
    // has been built.
    auto settings = platform::settings();
    const std::string& base =
        oauth ? settings->tencentWeibo.oauthBase : settings->tencentWeibo.apiBase;
    // The path brings its own leading slash and is joined as it stands, so a base that ends in a
    // slash would give a double one.
    return base.empty() ? std::string() : base + path;
}

// Serves the calls made with a token pair, whether request or access. verify and callbackUrl stay
// absent, and an empty argument still gives a present field, not an absent one.
QOauthKey qweiboKey(const std::string& consumerKey, const std::string& consumerSecret,
                    const std::string& tokenKey, const std::string& tokenSecret) {
    QOauthKey key;
    key.consumerKey = consumerKey;
    key.consumerSecret = consumerSecret;
    key.tokenKey = tokenKey;
    key.tokenSecret = tokenSecret;
    return key;
}

// Any resultType other than 0 asks for JSON, and both numbers go out in decimal with no range
// check: (1, 0, 20) gives format=json, pageflag=0, reqnum=20.
QParameters qweiboHomeParameters(int resultType, int pageFlage, int nReqNum) {
    return {{"format", resultType != 0 ? "json" : "xml"},
            {"pageflag", std::to_string(pageFlage)},
            {"reqnum", std::to_string(nReqNum)}};
}

QParameters qweiboPublishParameters(const std::string& content) {
    return {{"content", content}, {"clientip", "127.0.0.1"}};
}

}  // namespace

std::optional<std::string> QWeiboSyncApi::getRequestToken(const std::string& consumerKey,
                                                          const std::string& consumerSecret) {
    QOauthKey key;
    key.consumerKey = consumerKey;
    key.consumerSecret = consumerSecret;
    // There is no token yet at this step, so both token fields stay absent; this is the one call
    // that fills in the callback address.
    key.callbackUrl = platform::settings()->tencentWeibo.callbackUrl;
    return QWeiboRequest::syncRequestWithUrl(qweiboEndpoint(true, "/cgi-bin/request_token"), "GET",
                                             key, nullptr, nullptr);
}

std::optional<std::string> QWeiboSyncApi::getAccessToken(const std::string& consumerKey,
                                                         const std::string& consumerSecret,
                                                         const std::string& requestTokenKey,
                                                         const std::string& requestTokenSecret,
                                                         const std::string& verify) {
    QOauthKey key = qweiboKey(consumerKey, consumerSecret, requestTokenKey, requestTokenSecret);
    // Only this exchange sends verify, so it is added here and not in qweiboKey.
    key.verify = verify;
    return QWeiboRequest::syncRequestWithUrl(qweiboEndpoint(true, "/cgi-bin/access_token"), "GET",
                                             key, nullptr, nullptr);
}

std::optional<std::string> QWeiboSyncApi::getHomeMsg(const std::string& consumerKey,
                                                     const std::string& consumerSecret,
                                                     const std::string& accessTokenKey,
                                                     const std::string& accessTokenSecret,
                                                     int resultType, int pageFlage, int nReqNum) {
    auto parameters = qweiboHomeParameters(resultType, pageFlage, nReqNum);
    return QWeiboRequest::syncRequestWithUrl(
        qweiboEndpoint(false, "/api/statuses/home_timeline"), "GET",
        qweiboKey(consumerKey, consumerSecret, accessTokenKey, accessTokenSecret), &parameters,
        nullptr);
}

std::optional<std::string> QWeiboSyncApi::publishMsg(
    const std::string& consumerKey, const std::string& consumerSecret,
    const std::string& accessTokenKey, const std::string& accessTokenSecret,
    const std::string& content, const std::optional<std::string>& imageFile, int /*resultType*/) {
    auto parameters = qweiboPublishParameters(content);
    auto key = qweiboKey(consumerKey, consumerSecret, accessTokenKey, accessTokenSecret);
    // Presence decides, not content: an imageFile holding an empty text still takes the picture
    // route. The file travels beside the parameters, under the field name "pic".
    if (imageFile) {
        QFiles files{{"pic", *imageFile}};
        return QWeiboRequest::syncRequestWithUrl(qweiboEndpoint(false, "/api/t/add_pic"), "POST",
                                                 key, &parameters, &files);
    }
    return QWeiboRequest::syncRequestWithUrl(qweiboEndpoint(false, "/api/t/add"), "POST", key,
                                             &parameters, nullptr);
}

std::shared_ptr<platform::UrlConnection> QWeiboAsyncApi::getHomeMsg(
    const std::string& consumerKey, const std::string& consumerSecret,
    const std::string& accessTokenKey, const std::string& accessTokenSecret, int resultType,
    int pageFlage, int nReqNum, QAsyncHttp::Delegate delegate) {
    // parameters is a local passed by address, which works because asyncRequestWithUrl reads it
    // while signing, before the connection is started.
    auto parameters = qweiboHomeParameters(resultType, pageFlage, nReqNum);
    return QWeiboRequest::asyncRequestWithUrl(
        qweiboEndpoint(false, "/api/statuses/home_timeline"), "GET",
        qweiboKey(consumerKey, consumerSecret, accessTokenKey, accessTokenSecret), &parameters,
        nullptr, std::move(delegate));
}

std::shared_ptr<platform::UrlConnection> QWeiboAsyncApi::publishMsg(
    const std::string& consumerKey, const std::string& consumerSecret,
    const std::string& accessTokenKey, const std::string& accessTokenSecret,
    const std::string& content, const std::optional<std::string>& imageFile, int /*resultType*/,
    QAsyncHttp::Delegate delegate) {
    auto parameters = qweiboPublishParameters(content);
    auto key = qweiboKey(consumerKey, consumerSecret, accessTokenKey, accessTokenSecret);
    // Takes the same two routes as the synchronous publishMsg. The delegate is moved on whichever
    // return is reached, so it is still whole for the second one when there is no image.
    if (imageFile) {
        QFiles files{{"pic", *imageFile}};
        return QWeiboRequest::asyncRequestWithUrl(qweiboEndpoint(false, "/api/t/add_pic"), "POST",
                                                  key, &parameters, &files, std::move(delegate));
    }
    return QWeiboRequest::asyncRequestWithUrl(qweiboEndpoint(false, "/api/t/add"), "POST", key,
                                              &parameters, nullptr, std::move(delegate));
}
