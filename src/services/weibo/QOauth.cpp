/*
 * Turns an endpoint and its parameters into an address and a signed query or form text under OAuth
 * 1.0. getOauthUrl reduces the endpoint to its bare URL, adds the oauth_ parameters and has the
 * signature computed over the sorted, encoded result. The same normalised text that was signed is
 * then returned with the signature appended, so sender and server work from identical bytes. Nonce
 * and time stamp are fresh for each call unless fixed values are set, which are shared by all
 * threads under one mutex.
 */
#include "services/weibo/QOauth.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "platform/Clock.h"
#include "platform/UrlEscape.h"

namespace {

std::mutex gQOauthFixedMutex;
std::optional<std::string> gQOauthFixedNonce;
std::optional<std::string> gQOauthFixedTime;

struct QOauthUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct QOauthCurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Gives nothing for a part the URL does not have. curl allocates the text it returns, so it is
// copied and then released with curl_free by the deleter.
std::optional<std::string> qoauthUrlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, QOauthCurlTextDeleter> owned(raw);
    return std::string(raw);
}

}  // namespace

std::string QOauth::normalizedUrlOf(std::string_view text) {
    std::unique_ptr<CURLU, QOauthUrlDeleter> url(curl_url());
    // With flags 0 curl does not guess a scheme, so "host/p" is refused here; getOauthUrl runs
    // smartURLForString first for that reason.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return {};
    }
    auto scheme = qoauthUrlPart(url.get(), CURLUPART_SCHEME);
    auto host = qoauthUrlPart(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) {
        return {};
    }
    std::string normalized = *scheme + "://" + *host;
    // Only a port the URL names itself; curl's default port is not asked.
    if (auto port = qoauthUrlPart(url.get(), CURLUPART_PORT)) {
        normalized += ":" + *port;
    }
    normalized += qoauthUrlPart(url.get(), CURLUPART_PATH).value_or("/");
    return normalized;
}

std::string QOauth::normalizedRequestParameters(const QParameters& parameters) {
    std::string text;
    for (const auto& [name, value] : parameters) {
        if (!text.empty()) {
            text += "&";
        }
        text += name + "=" + value;
    }
    return text;
}

void QOauth::setFixedNonceAndTime(std::optional<std::string> nonce,
                                  std::optional<std::string> timeStamp) {
    // Both values change under one lock. Passing nullopt for either brings back fresh values for
    // it.
    std::scoped_lock lock(gQOauthFixedMutex);
    gQOauthFixedNonce = std::move(nonce);
    gQOauthFixedTime = std::move(timeStamp);
}

std::string QOauth::generateNonce() {
    {
        std::scoped_lock lock(gQOauthFixedMutex);
        if (gQOauthFixedNonce) {
            return *gQOauthFixedNonce;
        }
    }
    std::random_device device;
    std::uint32_t draw = static_cast<std::uint32_t>(device());
    // The range is 123400 to 9999998: a draw of 0 gives "123400", and the largest remainder,
    // 9876598, gives "9999998".
    return std::to_string(draw % 9876599u + 123400u);
}

std::string QOauth::generateTimeStamp() {
    {
        std::scoped_lock lock(gQOauthFixedMutex);
        if (gQOauthFixedTime) {
            return *gQOauthFixedTime;
        }
    }
    auto since = platform::Clock::current()->wallNow().time_since_epoch();
    // The cast drops the fraction, as OAuth time stamps are whole seconds.
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool QOauth::SortParameter(const std::pair<std::string, std::string>& a,
                           const std::pair<std::string, std::string>& b) {
    // UTF-8 bytes compared unsigned order the texts by code point.
    int names = a.first.compare(b.first);
    // A name sorts before its own extensions, so "a" precedes "a1". Values decide only between
    // equal names, which cannot occur in pairs taken from a QParameters map.
    return names != 0 ? names < 0 : a.second < b.second;
}

// Fills both output strings as well as returning the base text. The method goes in as passed, and
// OAuth signs it in upper case.
std::string QOauth::generateSignatureBaseWithUrl(std::string_view url, std::string_view httpMethod,
                                                 const QParameters& parameters,
                                                 std::string& normalizedUrl,
                                                 std::string& normalizedRequestParameters) {
    normalizedUrl = normalizedUrlOf(url);
    std::vector<std::pair<std::string, std::string>> pairs(parameters.begin(), parameters.end());
    std::sort(pairs.begin(), pairs.end(), SortParameter);
    normalizedRequestParameters.clear();
    for (const auto& [name, value] : pairs) {
        if (!normalizedRequestParameters.empty()) {
            normalizedRequestParameters += "&";
        }
        // Values are encoded here and again with the whole string below, as OAuth requires: "a b"
        // is "a%20b" in the parameters and "a%2520b" in the base text.
        normalizedRequestParameters += name + "=" + QOAEncoding::URLEncodedString(value);
    }
    return std::string(httpMethod) + "&" + QOAEncoding::URLEncodedString(normalizedUrl) + "&" +
           QOAEncoding::URLEncodedString(normalizedRequestParameters);
}

std::string QOauth::generateSignatureWithUrl(std::string_view url, std::string_view customeSecret,
                                             const std::optional<std::string>& tokenSecret,
                                             std::string_view httpMethod,
                                             const QParameters& parameters,
                                             std::string& normalizedUrl,
                                             std::string& normalizedRequestParameters) {
    std::string base = generateSignatureBaseWithUrl(url, httpMethod, parameters, normalizedUrl,
                                                    normalizedRequestParameters);
    // The "&" stays even without a token secret, as when a request token is first asked for: the
    // secrets "s" and "t" give "s&t", and "s" alone gives "s&".
    std::string key = QOAEncoding::URLEncodedString(customeSecret) + "&";
    if (tokenSecret) {
        key += QOAEncoding::URLEncodedString(*tokenSecret);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(base.data()), base.size(), digest,
             &length) == nullptr) {
        return {};
    }
    // The digest is raw bytes that may include zeros, so its length is passed explicitly. SHA-1
    // gives 20 bytes, which become 28 base64 characters.
    return QBase64::base64EncodedString(
        std::string_view(reinterpret_cast<const char*>(digest), length));
}

// An endpoint that is not usable still yields a query, but with an empty url, so callers need to
// look at url. A query written into the url argument is neither signed nor returned; parameters
// must come through the map.
QOauth::Signed QOauth::getOauthUrl(std::string_view url, std::string_view httpMethod,
                                   std::string_view consumerKey, std::string_view consumerSecret,
                                   const std::optional<std::string>& tokenKey,
                                   const std::optional<std::string>& tokenSecret,
                                   const std::optional<std::string>& verify,
                                   const std::optional<std::string>& callbackUrl,
                                   const QParameters* parameters) {
    std::string decorated(url);
    if (parameters != nullptr) {
        std::string query = normalizedRequestParameters(*parameters);
        if (!query.empty()) {
            decorated += "?" + query;
        }
    }
    auto smart = QAdditions::smartURLForString(platform::escapeUrl(decorated));
    // The query joined on above is cut off again here, leaving only scheme, host, port and path to
    // be signed.
    std::string endpoint = smart ? normalizedUrlOf(*smart) : std::string();

    QParameters all = parameters != nullptr ? *parameters : QParameters();
    // The protocol values are written after the caller's parameters are copied, so they replace
    // any of the same name.
    all["oauth_nonce"] = generateNonce();
    all["oauth_timestamp"] = generateTimeStamp();
    all["oauth_version"] = "1.0";
    all["oauth_signature_method"] = "HMAC-SHA1";
    all["oauth_consumer_key"] = std::string(consumerKey);
    // An absent optional leaves its parameter out altogether, while a present but empty one is
    // still signed and sent.
    if (tokenKey) {
        all["oauth_token"] = *tokenKey;
    }
    if (verify) {
        all["oauth_verifier"] = *verify;
    }
    if (callbackUrl) {
        all["oauth_callback"] = *callbackUrl;
    }

    Signed result;
    std::string normalizedParameters;
    std::string signature = generateSignatureWithUrl(
        endpoint, consumerSecret, tokenSecret, httpMethod, all, result.url, normalizedParameters);
    // The signature is added last because it cannot cover itself. It needs encoding since base64
    // uses "+", "/" and "=": "ab+/=" becomes "ab%2B%2F%3D". A raw "=" would also make
    // parseURLQueryString skip the pair when a multipart body is built from this text.
    result.query =
        normalizedParameters + "&oauth_signature=" + QOAEncoding::URLEncodedString(signature);
    return result;
}
