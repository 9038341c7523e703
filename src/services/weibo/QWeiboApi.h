#pragma once

#include <memory>
#include <optional>
#include <string>

#include "services/weibo/QWeiboRequest.h"

// The calls of the Tencent Weibo open API. The endpoints are the
// tencentWeibo settings' oauthBase (token exchanges) and apiBase (timeline
// and posts); a call to one that is not set sends nothing.
class QWeiboSyncApi {
public:
    // Replies are form texts with "oauth_token" and "oauth_token_secret".
    static std::optional<std::string> getRequestToken(const std::string& consumerKey,
                                                      const std::string& consumerSecret);
    static std::optional<std::string> getAccessToken(const std::string& consumerKey,
                                                     const std::string& consumerSecret,
                                                     const std::string& requestTokenKey,
                                                     const std::string& requestTokenSecret,
                                                     const std::string& verify);
    static std::optional<std::string> getHomeMsg(const std::string& consumerKey,
                                                 const std::string& consumerSecret,
                                                 const std::string& accessTokenKey,
                                                 const std::string& accessTokenSecret,
                                                 int resultType, int pageFlage, int nReqNum);
    // To "/api/t/add" as a form, or with an image file to "/api/t/add_pic"
    // as multipart. The reply is JSON with "ret".
    static std::optional<std::string> publishMsg(
        const std::string& consumerKey, const std::string& consumerSecret,
        const std::string& accessTokenKey, const std::string& accessTokenSecret,
        const std::string& content, const std::optional<std::string>& imageFile, int resultType);
};

class QWeiboAsyncApi {
public:
    static std::shared_ptr<platform::UrlConnection> getHomeMsg(
        const std::string& consumerKey, const std::string& consumerSecret,
        const std::string& accessTokenKey, const std::string& accessTokenSecret, int resultType,
        int pageFlage, int nReqNum, QAsyncHttp::Delegate delegate);
    static std::shared_ptr<platform::UrlConnection> publishMsg(
        const std::string& consumerKey, const std::string& consumerSecret,
        const std::string& accessTokenKey, const std::string& accessTokenSecret,
        const std::string& content, const std::optional<std::string>& imageFile, int resultType,
        QAsyncHttp::Delegate delegate);
};
