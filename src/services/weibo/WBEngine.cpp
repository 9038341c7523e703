/*
 * Holds one authorisation for the Weibo service (user id, token and expiry) in memory, mirrors it
 * in the keychain, and lets API calls out only while it is valid. The constructor loads the stored
 * values. A log-in runs through a WBAuthorize, whose success callback fills the fields, saves them
 * and then tells the delegate. An API call checks the fields first and then hands the token to a
 * WBRequest, whose outcome comes back through the request callbacks. Delegate pointers are raw, so
 * they are cleared before a helper object is let go.
 */
#include "services/weibo/WBEngine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/Settings.h"
#include "services/weibo/SFHFKeychainUtils.h"

namespace {

constexpr const char* kWBEngineUserIDAccount = "WeiBoUserID";
constexpr const char* kWBEngineAccessTokenAccount = "WeiBoAccessToken";
constexpr const char* kWBEngineExpireTimeAccount = "WeiBoExpireTime";

// Wall-clock time, since the expiry is stored and compared again after a restart.
double wbEngineNow() {
    using namespace std::chrono;
    return duration<double>(platform::wallNow().time_since_epoch()).count();
}

// The delegate is cleared first, so cancelling cannot call back into an engine that is replacing
// the request or being destroyed.
void wbEngineDropRequest(std::shared_ptr<WBRequest>& request) {
    if (request) {
        request->delegate = nullptr;
        request->disconnect();
        request.reset();
    }
}

}  // namespace

WBEngine::WBEngine(std::string appKey, std::string appSecret)
    : appKey(std::move(appKey)), appSecret(std::move(appSecret)) {
    readAuthorizeDataFromKeychain();
}

WBEngine::~WBEngine() {
    wbEngineDropRequest(request);
    if (authorize) {
        // Others may still share the authorisation object, so it must not keep a pointer to the
        // dead engine.
        authorize->delegate = nullptr;
    }
}

std::string WBEngine::urlSchemeString() const {
    return "WB_" + appKey;
}

std::string WBEngine::keychainServiceName() const {
    return urlSchemeString() + "_WeiBoServiceName";
}

void WBEngine::saveAuthorizeDataToKeychain() {
    const std::string service = keychainServiceName();
    char expiry[64];
    // Written as decimal text with six places, so 1000.5 becomes "1000.500000", which strtod reads
    // back on loading.
    std::snprintf(expiry, sizeof expiry, "%lf", expireTime);
    SFHFKeychainUtils::storeUsername(kWBEngineUserIDAccount, userID, service, true);
    SFHFKeychainUtils::storeUsername(kWBEngineAccessTokenAccount, accessToken, service, true);
    SFHFKeychainUtils::storeUsername(kWBEngineExpireTimeAccount, expiry, service, true);
}

void WBEngine::readAuthorizeDataFromKeychain() {
    const std::string service = keychainServiceName();
    userID = SFHFKeychainUtils::getPasswordForUsername(kWBEngineUserIDAccount, service)
                 .value_or(std::string());
    accessToken = SFHFKeychainUtils::getPasswordForUsername(kWBEngineAccessTokenAccount, service)
                      .value_or(std::string());
    auto expiry = SFHFKeychainUtils::getPasswordForUsername(kWBEngineExpireTimeAccount, service);
    expireTime = expiry ? std::strtod(expiry->c_str(), nullptr) : 0;
    // strtod also accepts "inf" and "nan". Neither would ever compare as earlier than now, so such
    // a token would never expire; 0 makes it count as logged out.
    if (!std::isfinite(expireTime)) {
        expireTime = 0;
    }
}

void WBEngine::deleteAuthorizeDataInKeychain() {
    userID.clear();
    accessToken.clear();
    expireTime = 0;
    const std::string service = keychainServiceName();
    SFHFKeychainUtils::deleteItemForUsername(kWBEngineUserIDAccount, service);
    SFHFKeychainUtils::deleteItemForUsername(kWBEngineAccessTokenAccount, service);
    SFHFKeychainUtils::deleteItemForUsername(kWBEngineExpireTimeAccount, service);
}

bool WBEngine::isLoggedIn() const {
    // The clock is not consulted here: a token past its expiry still counts until
    // isAuthorizeExpired clears it.
    return !userID.empty() && !accessToken.empty() && expireTime > 0;
}

// A query with a side effect: once it returns true, the fields and keychain items are gone and
// isLoggedIn is false. An expiry of 0 also counts as passed.
bool WBEngine::isAuthorizeExpired() {
    if (wbEngineNow() > expireTime) {
        deleteAuthorizeDataInKeychain();
        return true;
    }
    return false;
}

void WBEngine::logIn() {
    if (keepsLoggedInUser()) {
        return;
    }
    startAuthorize();
    authorize->startAuthorize();
}

void WBEngine::logInUsingUserID(const std::string& theUserID, const std::string& password) {
    userID = theUserID;
    if (keepsLoggedInUser()) {
        return;
    }
    startAuthorize();
    authorize->startAuthorizeUsingUserID(theUserID, password);
}

// The delegate hears of the existing user in either case, but only an exclusive engine stops
// there; otherwise the caller goes on to a new authorisation.
bool WBEngine::keepsLoggedInUser() {
    if (!isLoggedIn()) {
        return false;
    }
    if (delegate != nullptr) {
        delegate->engineAlreadyLoggedIn(*this);
    }
    return isUserExclusive;
}

void WBEngine::startAuthorize() {
    if (authorize) {
        // The replaced authorisation may still finish; without a delegate its result cannot
        // overwrite the new one's.
        authorize->delegate = nullptr;
    }
    authorize = std::make_shared<WBAuthorize>(appKey, appSecret);
    authorize->delegate = this;
    authorize->redirectURI = redirectURI.empty() ? "http://" : redirectURI;
}

void WBEngine::logOut() {
    // Cleared before the delegate is told, so the callback already sees a logged-out engine.
    deleteAuthorizeDataInKeychain();
    if (delegate != nullptr) {
        delegate->engineDidLogOut(*this);
    }
}

void WBEngine::loadRequestWithMethodName(
    const std::string& methodName, const std::string& httpMethod, WBParams params, int postDataType,
    std::vector<std::pair<std::string, std::string>> httpHeaderFields) {
    // Tested before the expiry, because an engine with no authorisation has expiry 0 and would be
    // reported as expired. After an expiry, the next call lands here, as the fields were cleared.
    if (!isLoggedIn()) {
        if (delegate != nullptr) {
            delegate->engineNotAuthorized(*this);
        }
        return;
    }
    if (isAuthorizeExpired()) {
        if (delegate != nullptr) {
            delegate->engineAuthorizeExpired(*this);
        }
        return;
    }
    wbEngineDropRequest(request);
    request = WBRequest::requestWithAccessToken(
        accessToken, platform::settings()->sinaWeibo.apiEndpoint + "/2/" + methodName, httpMethod,
        std::move(params), postDataType, std::move(httpHeaderFields), this);
    request->connect();
}

void WBEngine::sendWeiBoWithText(const std::string& text,
                                 std::shared_ptr<const platform::Image> image) {
    WBParams params{{"status", text}};
    if (image) {
        // An image needs the multipart type, since a URL-encoded form skips values that are not
        // text.
        params.set("pic", std::move(image));
        loadRequestWithMethodName("statuses/upload.json", "POST", std::move(params),
                                  WBRequest::kWBRequestPostDataTypeMultipart, {});
    } else {
        loadRequestWithMethodName("statuses/update.json", "POST", std::move(params),
                                  WBRequest::kWBRequestPostDataTypeNormal, {});
    }
}

void WBEngine::authorizeDidSucceedWithAccessToken(WBAuthorize&, const std::string& theAccessToken,
                                                  const std::string& theUserID,
                                                  long long expiresIn) {
    // Holds the engine through the callback, in which the delegate may release its last reference.
    auto self = weak_from_this().lock();
    accessToken = theAccessToken;
    userID = theUserID;
    // The lifetime is relative, the field absolute: 3600 seconds granted at 1000 give 4600.
    expireTime = wbEngineNow() + static_cast<double>(expiresIn);
    saveAuthorizeDataToKeychain();
    if (delegate != nullptr) {
        delegate->engineDidLogIn(*this);
    }
}

void WBEngine::authorizeDidFailWithError(WBAuthorize&, const WBError& error) {
    auto self = weak_from_this().lock();
    if (delegate != nullptr) {
        delegate->engineDidFailToLogInWithError(*this, error);
    }
}

void WBEngine::requestDidFinishLoadingWithResult(WBRequest&, const WBRequestResult& result) {
    auto self = weak_from_this().lock();
    if (delegate != nullptr) {
        delegate->engineRequestDidSucceedWithResult(*this, result);
    }
}

// The authorisation stays as it is, even when the service refused the token.
void WBEngine::requestDidFailWithError(WBRequest&, const WBError& error) {
    auto self = weak_from_this().lock();
    if (delegate != nullptr) {
        delegate->engineRequestDidFailWithError(*this, error);
    }
}
