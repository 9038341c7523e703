#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class BpUrlLoader;

// The roles of the cloud service, each at a base address of its own.
enum class BpService { Member, Verify, Register, UserInfo, Portal, Feedback, Avatar };

// What every URL loader of the process carries, and where the cloud roles
// live. The base addresses are the cloud.* settings; none has a built-in
// host.
class BpProtocolAdapter {
public:
    BpProtocolAdapter() = delete;

    // The argument "type" = "ipad".
    static void adapteCommonUrlArguments(BpUrlLoader& loader);
    // The cookies "xdriveid" and "sessionid" from the facade, when set.
    static void adapteDefaultCookies(BpUrlLoader& loader);

    static bool isNetDiskPath(std::string_view path);
    // The portal endpoint for the cloud path; nothing when the portal's
    // address is not set.
    static std::optional<std::string> getUrlByPath(std::string_view path);

    // The role's base address followed by the path; nothing (and a logged
    // reason) when the role's address is not set.
    static std::optional<std::string> serviceUrl(BpService service, std::string_view path);
    // True when the role's host is an address the device has a route to
    // (the loopback's, a LAN's), so that a request to it may go even where
    // the network status says there is none; false for a role not set.
    static bool hasRouteTo(BpService service);
    // The "Referer" value; nothing (and a logged reason) when not set.
    static std::optional<std::string> referer();
    // The names of the settings above that are not set ("cloud.portalHost",
    // "cloud.referer"), for saying why a request was not sent.
    static std::vector<std::string> unsetSettings();

    // True when the URL lies under one of the member-account or
    // user-information addresses, whose replies are never cached.
    static bool isAccountUrl(std::string_view url);
    // Session cookies go only to the configured roles' hosts and to the
    // addresses that the portal's own replies hand out (trusted here).
    static bool mayCarryCookies(std::string_view url);
    static void trustOrigin(std::string_view url);
    static void forgetTrustedOrigins();
};
