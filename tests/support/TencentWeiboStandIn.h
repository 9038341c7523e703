#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/Settings.h"
#include "support/NetNamespace.h"
#include "support/StandInProcess.h"

namespace testing_support {

// The stand-in Tencent Weibo service (tencent_weibo_standin.py, run by
// Debian's /usr/bin/python3 for its oauthlib) on a free port of 127.0.0.1,
// running until the object goes. Given a namespace, it runs there on every
// address of the namespace, and the test reaches it through the
// namespace's own loopback.
class TencentWeiboStandIn {
public:
    explicit TencentWeiboStandIn(const NetNamespace* ns = nullptr);
    TencentWeiboStandIn(const TencentWeiboStandIn&) = delete;
    TencentWeiboStandIn& operator=(const TencentWeiboStandIn&) = delete;

    int port() const { return mProcess.port(); }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(const std::string& path) const;
    // Points the client's addresses and the callback at this service.
    void applyTo(platform::Settings& settings) const;
    // The same as the "tencentWeibo" part of an application's settings, for
    // an application that reaches the service at the host.
    nlohmann::json settingsAt(const std::string& host) const;

    // Every request so far ("log"), the texts posted ("posts") and the
    // number of access tokens given out ("access").
    nlohmann::json log() const;
    // Makes the path answer badly ({"path": P, "mode": M, ...}); without a
    // mode the path answers well again.
    void fault(const nlohmann::json& fault) const;
    // A GET of the path without following a redirect: the status and the
    // "Location" it names.
    std::pair<long, std::string> get(const std::string& pathAndQuery) const;

private:
    // A request to the service: the status, and the body or the Location.
    long fetch(const std::string& url, const std::string* post, std::string& body,
               std::string* location) const;

    const NetNamespace* mNs = nullptr;
    StandInProcess mProcess{"Tencent Weibo"};
};

}  // namespace testing_support
