/*
 * Obtains a Sina Weibo access token by OAuth 2.0 and reports it to the delegate. startAuthorize
 * shows the service's page in a panel, and the code from that page is exchanged for a token; the
 * user name route goes straight to the exchange. Both routes meet in requestAccessTokenWithParams,
 * and the reply comes back through the two request callbacks. The panel and the request point back
 * to this object, so they are detached before being replaced and on destruction. redirectURI goes
 * into the page address and the exchange, so it must be set before starting.
 */
#include "services/weibo/WBAuthorize.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

std::string wbAuthorizeEndpoint(const char* path) {
    return platform::settings()->sinaWeibo.apiEndpoint + path;
}

// A whole number is taken as its digits, so 12345 gives "12345". Fractions, booleans, null, arrays
// and objects are treated like a missing field.
std::optional<std::string> wbAuthorizeTextField(const nlohmann::json& reply, const char* name) {
    auto field = reply.find(name);
    if (field == reply.end()) {
        return std::nullopt;
    }
    std::string text;
    if (field->is_string()) {
        text = field->get<std::string>();
    } else if (field->is_number_integer() || field->is_number_unsigned()) {
        text = field->dump();
    } else {
        return std::nullopt;
    }
    auto bound = static_cast<std::size_t>(platform::settings()->sinaWeibo.maxTokenLength);
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // pass for a control character.
    if (text.empty() || text.size() > bound || std::any_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        return std::nullopt;
    }
    return text;
}

long long wbAuthorizeLifetime(const nlohmann::json& reply) {
    // This comes to 3,162,240,000 seconds, more than a signed 32-bit integer holds, hence the LL
    // arithmetic.
    constexpr long long kCentury = 100LL * 366 * 24 * 3600;
    auto field = reply.find("expires_in");
    if (field == reply.end()) {
        return 0;
    }
    double value = 0;
    if (field->is_number()) {
        value = field->get<double>();
    } else if (field->is_string()) {
        // strtod reads a leading number and gives 0 when there is none, so "3600" becomes 3600 and
        // "abc" ends as 0.
        value = std::strtod(field->get_ref<const std::string&>().c_str(), nullptr);
    }
    // Written as a negation so that NaN, for which value > 0 is false, also gives 0.
    if (!(value > 0)) {
        return 0;
    }
    // The cap is tested before the cast because converting a double too large for long long is
    // undefined. Fractions are cut off, so 0.5 gives 0.
    return value > static_cast<double>(kCentury) ? kCentury : static_cast<long long>(value);
}

}  // namespace

std::optional<std::string> WBAuthorize::tokenReplyText(const nlohmann::json& reply,
                                                       const char* name) {
    return wbAuthorizeTextField(reply, name);
}

long long WBAuthorize::tokenReplyLifetime(const nlohmann::json& reply) {
    return wbAuthorizeLifetime(reply);
}

WBAuthorize::PanelFactory& WBAuthorize::panelFactory() {
    // One factory serves all WBAuthorize objects; it is returned by reference so that it can be
    // assigned.
    static PanelFactory factory;
    return factory;
}

WBAuthorize::WBAuthorize(std::string appKey, std::string appSecret)
    : appKey(std::move(appKey)), appSecret(std::move(appSecret)) {}

WBAuthorize::~WBAuthorize() {
    if (request) {
        // The delegate is cleared before disconnecting so that the request cannot call into an
        // object being destroyed. Others may share ownership of the request or panel and keep it
        // alive longer.
        request->delegate = nullptr;
        request->disconnect();
    }
    if (mPanel) {
        mPanel->setDelegate(nullptr);
    }
}

std::string WBAuthorize::authorizeURL() const {
    WBParams params{{"client_id", appKey},
                    {"response_type", std::string("code")},
                    {"redirect_uri", redirectURI},
                    {"display", std::string("mobile")}};
    return WBRequest::serializeURL(wbAuthorizeEndpoint("/oauth2/authorize"), params, "GET");
}

void WBAuthorize::startAuthorize() {
    auto& factory = panelFactory();
    std::shared_ptr<WBAuthorizePanel> panel = factory ? factory() : nullptr;
    if (!panel) {
        platform::logLine("WBAuthorize::startAuthorize: no web panel to show the page in");
        if (delegate != nullptr) {
            delegate->authorizeDidFailWithError(
                *this, WBError{kWBURLErrorDomain, platform::UrlError::Unknown, {}});
        }
        return;
    }
    // The earlier panel is let go only once a new one exists; detaching it stops a late code from
    // starting an exchange.
    if (mPanel) {
        mPanel->setDelegate(nullptr);
    }
    mPanel = std::move(panel);
    // The delegate is set before loading so that no code from the page can arrive unheard.
    mPanel->setDelegate(this);
    mPanel->loadRequestWithURL(authorizeURL());
    mPanel->show(true);
}

void WBAuthorize::startAuthorizeUsingUserID(const std::string& userID,
                                            const std::string& password) {
    requestAccessTokenWithUserID(userID, password);
}

void WBAuthorize::dismissModalViewController() {
    if (mPanel) {
        mPanel->hide(true);
    }
}

void WBAuthorize::authorizeWebViewDidReceiveAuthorizeCode(WBAuthorizePanel& webView,
                                                          const std::string& code) {
    // Holds a reference until the method returns, in case hiding the panel or a later callback
    // drops the last owner. When no shared_ptr owns the object, lock gives null and nothing is
    // held.
    auto self = weak_from_this().lock();
    webView.hide(true);
    // A refusal ends here: no token is requested and the delegate is not called.
    if (code == kRefusedCode) {
        return;
    }
    requestAccessTokenWithAuthorizeCode(code);
}

void WBAuthorize::requestAccessTokenWithAuthorizeCode(const std::string& code) {
    requestAccessTokenWithParams({{"client_id", appKey},
                                  {"client_secret", appSecret},
                                  {"grant_type", std::string("authorization_code")},
                                  {"redirect_uri", redirectURI},
                                  {"code", code}});
}

void WBAuthorize::requestAccessTokenWithUserID(const std::string& userID,
                                               const std::string& password) {
    requestAccessTokenWithParams({{"client_id", appKey},
                                  {"client_secret", appSecret},
                                  {"grant_type", std::string("password")},
                                  {"redirect_uri", redirectURI},
                                  {"username", userID},
                                  {"password", password}});
}

void WBAuthorize::requestAccessTokenWithParams(WBParams params) {
    // A new exchange replaces the one before it, whose reply must no longer reach this object.
    if (request) {
        request->delegate = nullptr;
        request->disconnect();
    }
    request = WBRequest::requestWithURL(wbAuthorizeEndpoint("/oauth2/access_token"), "POST",
                                        std::move(params), WBRequest::kWBRequestPostDataTypeNormal,
                                        {}, this);
    request->connect();
}

void WBAuthorize::requestDidFinishLoadingWithResult(WBRequest&, const WBRequestResult& result) {
    auto self = weak_from_this().lock();
    const auto* reply = std::get_if<nlohmann::json>(&result);
    std::optional<std::string> token;
    std::optional<std::string> userID;
    // Success needs both fields. A result that is not a JSON object leaves both unset and so ends
    // as an authorisation error, which also means reply is not null wherever the lifetime is read.
    if (reply != nullptr && reply->is_object()) {
        token = wbAuthorizeTextField(*reply, "access_token");
        userID = wbAuthorizeTextField(*reply, "uid");
    }
    if (delegate == nullptr) {
        return;
    }
    if (token && userID) {
        delegate->authorizeDidSucceedWithAccessToken(*this, *token, *userID,
                                                     wbAuthorizeLifetime(*reply));
    } else {
        delegate->authorizeDidFailWithError(
            *this, WBRequest::errorWithCode(WBError::kSDKError,
                                            {{kWBSDKErrorCodeKey, WBError::kAuthorizeError}}));
    }
}

void WBAuthorize::requestDidFailWithError(WBRequest&, const WBError& error) {
    // Keeps the object alive should the delegate release it during the call.
    auto self = weak_from_this().lock();
    if (delegate != nullptr) {
        delegate->authorizeDidFailWithError(*this, error);
    }
}
