/*
 * Maps the cloud roles to the addresses in the settings and decides what a request may carry. The
 * lookups by role walk the kServices table, so a new role needs a row there to be found at all.
 * BpUrlLoader takes its first cookies and argument from here when it is built, then asks for the
 * referer and for mayCarryCookies() at each connection. The only state kept here is the set of
 * recorded origins, guarded by its mutex; addresses are read from the settings on each call.
 */
#include "cloud/loader/BpProtocolAdapter.h"

#include <curl/curl.h>

#include <mutex>
#include <set>

#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpUrlLoader.h"
#include "platform/Log.h"
#include "platform/Reachability.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

struct ServiceSetting {
    BpService service;
    const char* name;
    std::string platform::CloudSettings::*field;
    bool account;
};

// Each row ties a role to its setting by member pointer, so one loop can read them all. The last
// column is what isAccountUrl() returns, and a true there keeps the role's replies out of the
// cache.
constexpr ServiceSetting kServices[] = {
    {BpService::Member, "cloud.memberHost", &platform::CloudSettings::memberHost, true},
    {BpService::Verify, "cloud.verifyHost", &platform::CloudSettings::verifyHost, true},
    {BpService::Register, "cloud.registerHost", &platform::CloudSettings::registerHost, true},
    {BpService::UserInfo, "cloud.userInfoHost", &platform::CloudSettings::userInfoHost, true},
    {BpService::Portal, "cloud.portalHost", &platform::CloudSettings::portalHost, false},
    {BpService::Feedback, "cloud.feedbackHost", &platform::CloudSettings::feedbackHost, false},
    {BpService::Avatar, "cloud.avatarHost", &platform::CloudSettings::avatarHost, false},
};

std::mutex gTrustedMutex;
std::set<std::string> gTrustedOrigins;

// "scheme://host:port" in lower case with the port always written, or
// nothing for a URL that does not parse.
std::optional<std::string> originOf(std::string_view url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> origin;
    std::string text(url);
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        // The default-port flag fills in a port the URL leaves out: an https address without one
        // gets 443 and so equals the same host written with :443. Without a scheme the URL is
        // refused above.
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = platform::toLower(std::string(scheme) + "://" + host + ":" + port);
        }
        // The three pointers start as null, so freeing them is fine even when one of the reads
        // failed.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    return origin;
}

}  // namespace

void BpProtocolAdapter::adapteCommonUrlArguments(BpUrlLoader& loader) {
    loader.addArgWithKey("type", "ipad");
}

// Runs while a URL loader is being built, so the loader keeps the ids of that moment. A later
// change of session does not reach it unless its cookies are set again.
void BpProtocolAdapter::adapteDefaultCookies(BpUrlLoader& loader) {
    auto& box = BpFeedBox::instance();
    if (auto drive = box.getXDriveId()) {
        loader.addCookieWithKey("xdriveid", *drive);
    }
    if (auto session = box.getSessionId()) {
        loader.addCookieWithKey("sessionid", *session);
    }
}

bool BpProtocolAdapter::isNetDiskPath(std::string_view path) {
    return !path.starts_with("/_auto_sync_");
}

std::optional<std::string> BpProtocolAdapter::getUrlByPath(std::string_view path) {
    return serviceUrl(BpService::Portal, isNetDiskPath(path)
                                             ? "/wireless_interface_netdisk?encrypt=1"
                                             : "/wireless_interface_pondrel?encrypt=1");
}

std::optional<std::string> BpProtocolAdapter::serviceUrl(BpService service, std::string_view path) {
    auto settings = platform::settings();
    for (const auto& entry : kServices) {
        if (entry.service != service) {
            continue;
        }
        const std::string& base = settings->cloud.*entry.field;
        if (base.empty()) {
            platform::logf("cloud: %s is not set; the request is not sent", entry.name);
            return std::nullopt;
        }
        std::string url = base;
        // Joins with a single slash when both sides bring one. No slash is added when both lack
        // it, so one of them has to supply it.
        if (!url.empty() && url.back() == '/' && path.starts_with('/')) {
            url.pop_back();
        }
        url += path;
        return url;
    }
    return std::nullopt;
}

bool BpProtocolAdapter::hasRouteTo(BpService service) {
    auto settings = platform::settings();
    std::string host;
    for (const auto& entry : kServices) {
        if (entry.service != service || (settings->cloud.*entry.field).empty()) {
            continue;
        }
        CURLU* handle = curl_url();
        char* part = nullptr;
        if (handle != nullptr &&
            curl_url_set(handle, CURLUPART_URL, (settings->cloud.*entry.field).c_str(), 0) ==
                CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            host = part;
        }
        curl_free(part);
        curl_url_cleanup(handle);
    }
    // Still empty when the role's address is not set or does not parse; both count as no route.
    if (host.empty()) {
        return false;
    }
    auto flags = platform::ReachabilitySource::current()->flags(
        platform::ReachabilityTarget::host(host));
    return flags && (*flags & platform::kReachabilityReachable);
}

std::optional<std::string> BpProtocolAdapter::referer() {
    auto settings = platform::settings();
    if (settings->cloud.referer.empty()) {
        platform::logf("cloud: cloud.referer is not set; the request is not sent");
        return std::nullopt;
    }
    return settings->cloud.referer;
}

std::vector<std::string> BpProtocolAdapter::unsetSettings() {
    auto settings = platform::settings();
    std::vector<std::string> unset;
    for (const auto& entry : kServices) {
        if ((settings->cloud.*entry.field).empty()) {
            unset.emplace_back(entry.name);
        }
    }
    if (settings->cloud.referer.empty()) {
        unset.emplace_back("cloud.referer");
    }
    return unset;
}

bool BpProtocolAdapter::isAccountUrl(std::string_view url) {
    // The role is the one whose base address is the longest prefix of the
    // URL, so that roles sharing one host with different paths stay apart.
    auto settings = platform::settings();
    std::size_t best = 0;
    bool account = false;
    for (const auto& entry : kServices) {
        const std::string& base = settings->cloud.*entry.field;
        // Plain text comparison, case included. If a 20-character portal address and a
        // 30-character member address both begin the URL, the longer one wins and the answer is
        // true. On equal lengths the earlier row stays, which puts the account roles first. A URL
        // under no role gives false.
        if (!base.empty() && url.starts_with(base) && base.size() > best) {
            best = base.size();
            account = entry.account;
        }
    }
    return account;
}

bool BpProtocolAdapter::mayCarryCookies(std::string_view url) {
    auto origin = originOf(url);
    if (!origin) {
        return false;
    }
    auto settings = platform::settings();
    for (const auto& entry : kServices) {
        const std::string& base = settings->cloud.*entry.field;
        // Whole origins are compared, not prefixes, so scheme, host and port all have to match
        // while the path does not matter. A setting that does not parse has no origin and matches
        // nothing.
        if (!base.empty() && originOf(base) == origin) {
            return true;
        }
    }
    std::scoped_lock lock(gTrustedMutex);
    return gTrustedOrigins.contains(*origin);
}

void BpProtocolAdapter::trustOrigin(std::string_view url) {
    // Only the origin is kept: one recorded URL covers every path on that host and port, a repeat
    // changes nothing, and a URL that does not parse is ignored.
    if (auto origin = originOf(url)) {
        std::scoped_lock lock(gTrustedMutex);
        gTrustedOrigins.insert(*origin);
    }
}

void BpProtocolAdapter::forgetTrustedOrigins() {
    std::scoped_lock lock(gTrustedMutex);
    gTrustedOrigins.clear();
}
