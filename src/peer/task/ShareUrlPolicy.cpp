/*
 * Turns a URL, the address it led to and the offering peer's address into a verdict, where an
 * empty string means go ahead and other text is the reason against. shareUrlAdmitter binds the
 * peer's address into a callback; each call reads the allowed hosts from the settings and leaves
 * the decision to shareUrlRefusal. URLs are parsed by libcurl and addresses by inet_pton. No name
 * is looked up here, so the caller has to pass an address that is already resolved.
 */
#include "peer/task/ShareUrlPolicy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// The host of a URL, without the brackets of an IPv6 literal; "" when the
// URL cannot be read.
std::string hostOf(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return {};
    }
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return {};
    }
    // libcurl allocated the host text, so it must go back through curl_free; taking ownership
    // before the copy frees it on every way out.
    std::unique_ptr<char, TextDeleter> owned(host);
    std::string text(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

bool isPublicV4(std::uint32_t a) {
    struct Block {
        std::uint32_t base;
        int bits;
    };
    // This network, private, shared (carrier NAT), loopback, link-local,
    // the protocol assignments, documentation, benchmarking, multicast and
    // reserved ranges.
    constexpr Block kNotPublic[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    for (const Block& block : kNotPublic) {
        std::uint32_t mask = ~std::uint32_t{0} << (32 - block.bits);
        if ((a & mask) == block.base) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string shareUrlHost(std::string_view url) {
    return platform::toLower(hostOf(url));
}

bool isPublicAddress(std::string_view address) {
    std::string text(address);
    std::array<unsigned char, 16> bytes{};
    // inet_pton takes a bare address in network byte order. Text with a port, or a host name,
    // fails both parses and so counts as not public.
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        return isPublicV4((std::uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) |
                          bytes[3]);
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
        return false;
    }
    bool zeroPrefix = true;
    for (int i = 0; i < 10; ++i) {
        zeroPrefix = zeroPrefix && bytes[i] == 0;
    }
    if (zeroPrefix && bytes[10] == 0xFF && bytes[11] == 0xFF) {
        // An IPv4 address in IPv6 clothes is judged as itself.
        return isPublicV4((std::uint32_t{bytes[12]} << 24) | (bytes[13] << 16) | (bytes[14] << 8) |
                          bytes[15]);
    }
    if (zeroPrefix) {
        return false;  // unspecified, loopback, IPv4-compatible
    }
    // Only global unicast (2000::/3) counts, less documentation (2001:db8::/32).
    if ((bytes[0] & 0xE0) != 0x20) {
        return false;
    }
    return !(bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8);
}

std::string shareUrlRefusal(std::string_view url, std::string_view address,
                            std::string_view peerAddress,
                            const std::vector<std::string>& allowedHosts) {
    std::string host = hostOf(url);
    // An unreadable URL has an empty host, which matches no entry, not even an empty one; the
    // address tests below can still admit it. A match needs the whole host name, so an entry does
    // not cover its subdomains.
    for (const std::string& allowed : allowedHosts) {
        if (!host.empty() && platform::equalsIgnoreCase(host, allowed)) {
            return {};
        }
    }
    // The addresses are compared as text, so both must be spelled the same way. An unknown, empty
    // peer address admits nothing.
    if (!peerAddress.empty() && address == peerAddress) {
        return {};
    }
    if (isPublicAddress(address)) {
        return {};
    }
    return "the share URL's host " + (host.empty() ? std::string("(none)") : host) + " is at " +
           std::string(address) +
           ", a non-public address that is neither the offering peer nor an allowed host";
}

std::vector<std::string> allowedShareHosts() {
    auto settings = platform::settings();
    // A configured list replaces the cloud hosts rather than adding to them.
    if (!settings->peer.shareUrlHosts.empty()) {
        return settings->peer.shareUrlHosts;
    }
    const platform::CloudSettings& cloud = settings->cloud;
    std::vector<std::string> hosts;
    for (const std::string* base :
         {&cloud.memberHost, &cloud.verifyHost, &cloud.registerHost, &cloud.userInfoHost,
          &cloud.portalHost, &cloud.feedbackHost, &cloud.avatarHost}) {
        // Addresses that are unset or that libcurl cannot read are left out. Several may share a
        // host; the repeats do not change the outcome of the search.
        std::string host = base->empty() ? std::string() : hostOf(*base);
        if (!host.empty()) {
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

std::function<std::string(std::string_view, std::string_view)> shareUrlAdmitter(
    std::string peerAddress) {
    // The callback owns its copy of the peer's address, because it is called after this function
    // has returned.
    return [peerAddress = std::move(peerAddress)](std::string_view url, std::string_view address) {
        std::string refusal = shareUrlRefusal(url, address, peerAddress, allowedShareHosts());
        if (!refusal.empty()) {
            platform::logf("share download refused: %s", refusal.c_str());
        }
        return refusal;
    };
}
