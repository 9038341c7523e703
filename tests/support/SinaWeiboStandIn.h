#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Settings.h"
#include "support/NetNamespace.h"
#include "support/StandInProcess.h"

namespace testing_support {

// The stand-in Sina Weibo service (sina_weibo_standin.py) on a free port of
// 127.0.0.1, running until the object goes. Given a namespace, it runs there
// on every address of the namespace, and the test reaches it through the
// namespace's own loopback.
class SinaWeiboStandIn {
public:
    // The application key and secret the stand-in knows, and its one user.
    static constexpr const char* kAppKey = "2001001";
    static constexpr const char* kAppSecret = "s3cr3t-of-the-app";
    static constexpr const char* kUserName = "reader@example.com";
    static constexpr const char* kPassword = "pass-word";
    static constexpr const char* kUserID = "1850000001";
    static constexpr int kLifetimeSeconds = 7200;

    explicit SinaWeiboStandIn(const NetNamespace* ns = nullptr);
    SinaWeiboStandIn(const SinaWeiboStandIn&) = delete;
    SinaWeiboStandIn& operator=(const SinaWeiboStandIn&) = delete;

    // Where the share pages' authorisation sends the user back: a host that
    // never resolves, since the way back is not loaded.
    static constexpr const char* kRedirectUri = "http://weibo.invalid/home";

    std::string base() const { return "http://127.0.0.1:" + std::to_string(mProcess.port()); }
    // Points the client's endpoint at this service, and gives the share
    // pages this service's application and way back.
    void applyTo(platform::Settings& settings) const {
        settings.sinaWeibo.apiEndpoint = base();
        settings.sinaWeibo.clientId = kAppKey;
        settings.sinaWeibo.clientSecret = kAppSecret;
        settings.sinaWeibo.redirectUri = kRedirectUri;
    }

    // The same as the "sinaWeibo" part of an application's settings, for an
    // application that reaches the service at the host.
    nlohmann::json settingsAt(const std::string& host) const {
        return {{"apiEndpoint", "http://" + host + ":" + std::to_string(mProcess.port())},
                {"clientId", kAppKey},
                {"clientSecret", kAppSecret},
                {"redirectUri", kRedirectUri}};
    }

    // A fresh authorisation code for the way back, as the authorisation
    // page hands it out (the text after "code=" of where it sends the user).
    std::string authorizeCode(const std::string& redirectUri = kRedirectUri) const;

    // "code", "refuse" (the code 21330), "offsite" or "file".
    void setAuthorizeMode(const std::string& mode) const;
    // The next request to the path is answered with the fault.
    void fault(const std::string& path, const std::string& kind) const;
    // Every request so far, oldest first.
    std::vector<nlohmann::json> requests() const;
    // The requests to one path.
    std::vector<nlohmann::json> requestsTo(const std::string& path) const;

private:
    std::string post(const std::string& path, const std::string& body) const;

    const NetNamespace* mNs = nullptr;
    StandInProcess mProcess{"Sina Weibo"};
};

}  // namespace testing_support
