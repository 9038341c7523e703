#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Where the URL of a share offer may be fetched from. A peer names the URL,
// so it could point this device at any address it can reach: the device's
// own services, the local network's routers and printers. A connection is
// admitted when the URL's host is one of the allowed hosts, when the
// address is the offering peer's own, or when the address is public (not
// loopback, link-local, private, shared or reserved).

// The host a URL names, in lower case and without the brackets of an IPv6
// literal; "" when the URL cannot be read.
std::string shareUrlHost(std::string_view url);

// Whether a numeric IPv4 or IPv6 address is a public unicast one.
bool isPublicAddress(std::string_view address);

// Why a connection to the address for the URL is refused, or "" when it
// is admitted.
std::string shareUrlRefusal(std::string_view url, std::string_view address,
                            std::string_view peerAddress,
                            const std::vector<std::string>& allowedHosts);

// The hosts a share URL may name at a non-public address: peer.shareUrlHosts
// when it is set, else the hosts of the configured cloud service addresses
// (the share URLs the portal hands out point there).
std::vector<std::string> allowedShareHosts();

// The check a share download's loader asks before every connection, with
// the allowed hosts read at each; a refusal is logged with its reason.
std::function<std::string(std::string_view, std::string_view)> shareUrlAdmitter(
    std::string peerAddress);
