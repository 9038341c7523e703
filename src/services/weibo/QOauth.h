#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/weibo/QOAEncoding.h"

// OAuth 1.0 signing with HMAC-SHA1 (RFC 5849), the signature travelling as
// the last parameter of the query or form, never in a header.
class QOauth {
public:
    // The signed request of getOauthUrl: the address to send to (scheme,
    // host, explicit port and path; empty when the endpoint is no http or
    // https URL) and the query or form text that carries the signature.
    struct Signed {
        std::string url;
        std::string query;
    };

    // Signs a request for the endpoint; token, its secret, the verifier and
    // the callback are optional, the parameters too.
    static Signed getOauthUrl(std::string_view url, std::string_view httpMethod,
                              std::string_view consumerKey, std::string_view consumerSecret,
                              const std::optional<std::string>& tokenKey,
                              const std::optional<std::string>& tokenSecret,
                              const std::optional<std::string>& verify,
                              const std::optional<std::string>& callbackUrl,
                              const QParameters* parameters);

    // The base64 HMAC-SHA1 signature of the request, handing back the
    // normalised URL and parameters.
    static std::string generateSignatureWithUrl(std::string_view url,
                                                std::string_view customeSecret,
                                                const std::optional<std::string>& tokenSecret,
                                                std::string_view httpMethod,
                                                const QParameters& parameters,
                                                std::string& normalizedUrl,
                                                std::string& normalizedRequestParameters);
    // "METHOD&encoded URL&encoded parameters".
    static std::string generateSignatureBaseWithUrl(std::string_view url,
                                                    std::string_view httpMethod,
                                                    const QParameters& parameters,
                                                    std::string& normalizedUrl,
                                                    std::string& normalizedRequestParameters);
    // The map's pairs as name=value joined by "&", unencoded.
    static std::string normalizedRequestParameters(const QParameters& parameters);

    static std::string generateNonce();
    static std::string generateTimeStamp();

    // Whether the pair (name, value) comes before the other: names by code
    // point, equal names by value.
    static bool SortParameter(const std::pair<std::string, std::string>& a,
                              const std::pair<std::string, std::string>& b);

    // "scheme://host[:port]/path" of a URL, the port only when the URL
    // names one; empty when the text is no URL.
    static std::string normalizedUrlOf(std::string_view url);

    // For tests: what generateNonce and generateTimeStamp give in place of
    // fresh values, while set.
    static void setFixedNonceAndTime(std::optional<std::string> nonce,
                                     std::optional<std::string> timeStamp);
};
