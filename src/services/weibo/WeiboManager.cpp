/*
 * Supplies the Weibo application keys from the settings and keeps members' tokens as keychain text
 * items. The token setters and getters go through writeValue and readValue, which build the
 * account name with keyFor at the moment of the call, so they work on whoever is signed in just
 * then. A Sina token takes two items, token and expiry, and is handed out when both can be read
 * and the expiry lies ahead.
 */
#include "services/weibo/WeiboManager.h"

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"

namespace {

constexpr const char* kWeiboQQTokenKey = "kQQTokenKey";
constexpr const char* kWeiboQQTokenSecret = "kQQTokenSecret";
constexpr const char* kWeiboSinaTokenKey = "kSinaTokenKey";
constexpr const char* kWeiboSinaExpireKey = "kSinaTokenExpireTimeKey";

// Wall time, because the stored expiry is compared again in later runs.
std::int64_t weiboNowSeconds() {
    auto since = platform::Clock::current()->wallNow().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace

std::string WeiboManager::getQQWeiboAppKey() {
    return platform::settings()->tencentWeibo.consumerKey;
}

std::string WeiboManager::getQQWeiboAppSecret() {
    return platform::settings()->tencentWeibo.consumerSecret;
}

std::string WeiboManager::getSinaWeiboAppKey() {
    return platform::settings()->sinaWeibo.clientId;
}

std::string WeiboManager::getSinaWeiboAppSecret() {
    return platform::settings()->sinaWeibo.clientSecret;
}

std::string WeiboManager::keyFor(const std::string& name) {
    return name + "_" + BPSystem::getUserId().value_or("(null)");
}

std::optional<std::string> WeiboManager::readValue(const std::string& name) {
    std::string data;
    if (platform::Keychain::shared()->find(kKeychainService, keyFor(name), &data) !=
        platform::Keychain::kSuccess) {
        return std::nullopt;
    }
    return data;
}

bool WeiboManager::writeValue(const std::string& name, const std::optional<std::string>& value,
                              std::optional<std::uint64_t> bound) {
    auto keychain = platform::Keychain::shared();
    std::string account = keyFor(name);
    // A value exactly as long as the bound is kept: with a bound of 10, 10 bytes pass and 11
    // remove the item. The result then tells the two removals apart: true for an absent value,
    // false for one too long.
    if (!value || value->size() > bound.value_or(platform::settings()->tencentWeibo.tokenMaxBytes)) {
        keychain->remove(kKeychainService, account);
        return !value;
    }
    // Update goes first to replace an existing item in place; add follows when there was none.
    int status = keychain->update(kKeychainService, account, *value);
    if (status == platform::Keychain::kItemNotFound) {
        status = keychain->add(kKeychainService, account, *value);
    }
    if (status != platform::Keychain::kSuccess) {
        platform::logf("WeiboManager: the keychain refused %s (%d)", name.c_str(), status);
        return false;
    }
    return true;
}

void WeiboManager::setQQWeiboAccessToken(const std::optional<std::string>& token) {
    writeValue(kWeiboQQTokenKey, token);
}

void WeiboManager::setQQWeiboAccessTokenSecret(const std::optional<std::string>& secret) {
    writeValue(kWeiboQQTokenSecret, secret);
}

std::optional<std::string> WeiboManager::getQQWeiboAccessToken() {
    return readValue(kWeiboQQTokenKey);
}

std::optional<std::string> WeiboManager::getQQWeiboAccessTokenSecret() {
    return readValue(kWeiboQQTokenSecret);
}

bool WeiboManager::setSinaWeiboAccessToken(const std::optional<std::string>& token,
                                           std::int64_t expireTime) {
    // The token reply is read with this same bound: a token it accepts is
    // kept.
    auto bound = static_cast<std::uint64_t>(
        std::max(0, platform::settings()->sinaWeibo.maxTokenLength));
    // The bound was floored at 0 because a negative setting would convert to a huge unsigned one.
    // An absent token counts as written, so the expiry still follows.
    if (!writeValue(kWeiboSinaTokenKey, token, bound)) {
        platform::logf("WeiboManager: a Sina Weibo token of %zu bytes was not kept",
                       token ? token->size() : 0);
        return false;
    }
    // With now at 1000 and a lifetime of 3600 the item holds "4600".
    return writeValue(kWeiboSinaExpireKey, std::to_string(weiboNowSeconds() + expireTime));
}

std::optional<std::string> WeiboManager::getSinaWeiboAccessToken() {
    auto expiry = readValue(kWeiboSinaExpireKey);
    if (!expiry) {
        return std::nullopt;
    }
    std::int64_t when = 0;
    try {
        // Text that is no number, or one out of range, makes std::stoll throw and counts as no
        // expiry.
        when = std::stoll(*expiry);
    } catch (...) {
        return std::nullopt;
    }
    // An expiry equal to now has passed: 4600 is refused at 4600 and accepted at 4599.
    if (when <= weiboNowSeconds()) {
        return std::nullopt;
    }
    return readValue(kWeiboSinaTokenKey);
}
