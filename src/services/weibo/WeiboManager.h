#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The applications' keys and the members' Weibo tokens. Tokens and their
// secrets are kept in the keychain, one item per member: each key name is
// joined with "_" to the signed-in member's id ("(null)" while nobody is
// signed in, so that all signed-out use shares one set). Writing an absent
// value removes the item.
class WeiboManager {
public:
    // The keychain service the items are kept under.
    static constexpr const char* kKeychainService = "Kestrova Weibo";

    static std::string getQQWeiboAppKey();
    static std::string getQQWeiboAppSecret();
    static std::string getSinaWeiboAppKey();
    static std::string getSinaWeiboAppSecret();

    static void setQQWeiboAccessToken(const std::optional<std::string>& token);
    static void setQQWeiboAccessTokenSecret(const std::optional<std::string>& secret);
    static std::optional<std::string> getQQWeiboAccessToken();
    static std::optional<std::string> getQQWeiboAccessTokenSecret();

    // Stores the token and the moment now plus the lifetime in seconds.
    // False when the token was not kept (longer than the bound a token
    // reply is read with, sinaWeibo.maxTokenLength, or the keychain refused
    // it); its expiry is then not written either.
    static bool setSinaWeiboAccessToken(const std::optional<std::string>& token,
                                        std::int64_t expireTime);
    // The stored token while its expiry lies after now; none without one.
    static std::optional<std::string> getSinaWeiboAccessToken();

    // The member's own key for the key name ("kQQTokenKey_12345").
    static std::string keyFor(const std::string& name);
    // The keychain item of the member's key, or none; writing none removes
    // it. A value longer than the bound (the Tencent token bound,
    // tencentWeibo.tokenMaxBytes, unless one is given) is not kept: false,
    // and the item is removed.
    static std::optional<std::string> readValue(const std::string& name);
    static bool writeValue(const std::string& name, const std::optional<std::string>& value,
                           std::optional<std::uint64_t> bound = std::nullopt);
};
