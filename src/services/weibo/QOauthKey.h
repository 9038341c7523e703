#pragma once

#include <optional>
#include <string>

// The key record handed to the request layer; an absent field is not sent.
struct QOauthKey {
    std::optional<std::string> consumerKey;
    std::optional<std::string> consumerSecret;
    std::optional<std::string> tokenKey;
    std::optional<std::string> tokenSecret;
    std::optional<std::string> verify;
    std::optional<std::string> callbackUrl;
};
