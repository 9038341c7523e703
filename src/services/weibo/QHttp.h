#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UrlConnection.h"
#include "services/weibo/QMutableURLRequest.h"

// Collects one reply: its status, its body and how it ended (mDone once
// it has).
class QSyncHttpCollector : public platform::UrlConnectionDelegate {
public:
    void connectionDidReceiveResponse(platform::UrlConnection&, int status,
                                      const platform::HeaderFields&) override;
    void connectionDidReceiveData(platform::UrlConnection&, std::string_view data) override;
    void connectionDidComplete(platform::UrlConnection&, int error) override;

    int mStatus = 0;
    int mError = 0;
    bool mDone = false;
    std::string mBody;
};

// Sends a request on the calling thread and waits for its reply, at most the
// client's time-out of silence.
class QSyncHttp {
public:
    static std::optional<std::string> httpGet(std::string_view url, const std::string* queryString);
    static std::optional<std::string> httpPost(std::string_view url, std::string_view queryString);
    static std::optional<std::string> httpPostWithFile(const QFiles& files, std::string_view url,
                                                       std::string_view queryString);
    // The reply body as UTF-8 text; none on a failure, with no body or a
    // body that is not UTF-8.
    static std::optional<std::string> getResponseWithRequest(platform::UrlRequest request);
};

// Starts the request on the calling thread's run loop; the delegate hears
// the response, the data and the end there. The caller keeps the
// connection.
class QAsyncHttp {
public:
    using Delegate = std::shared_ptr<platform::UrlConnectionDelegate>;
    static std::shared_ptr<platform::UrlConnection> httpGet(std::string_view url,
                                                            const std::string* queryString,
                                                            Delegate delegate);
    static std::shared_ptr<platform::UrlConnection> httpPost(std::string_view url,
                                                             std::string_view queryString,
                                                             Delegate delegate);
    static std::shared_ptr<platform::UrlConnection> httpPostWithFile(const QFiles& files,
                                                                     std::string_view url,
                                                                     std::string_view queryString,
                                                                     Delegate delegate);
};
