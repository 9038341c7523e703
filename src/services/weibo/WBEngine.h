#pragma once

#include <memory>
#include <string>

#include "services/weibo/WBAuthorize.h"
#include "services/weibo/WBRequest.h"

class WBEngine;

class WBEngineDelegate {
public:
    virtual ~WBEngineDelegate() = default;
    virtual void engineAlreadyLoggedIn(WBEngine&) {}
    virtual void engineDidLogIn(WBEngine&) {}
    virtual void engineDidFailToLogInWithError(WBEngine&, const WBError&) {}
    virtual void engineDidLogOut(WBEngine&) {}
    virtual void engineNotAuthorized(WBEngine&) {}
    virtual void engineAuthorizeExpired(WBEngine&) {}
    virtual void engineRequestDidSucceedWithResult(WBEngine&, const WBRequestResult&) {}
    virtual void engineRequestDidFailWithError(WBEngine&, const WBError&) {}
};

// The log-in state with the Sina Weibo service: the application's key and
// secret, the access token with its user id and expiry (kept in the
// keychain, never in the preferences), log-in, log-out and API calls made
// with the token. At most one API request and one authorisation run at a
// time; starting another drops the earlier one.
class WBEngine : public WBAuthorizeDelegate,
                 public WBRequestDelegate,
                 public std::enable_shared_from_this<WBEngine> {
public:
    // Reads the stored authorisation.
    WBEngine(std::string appKey, std::string appSecret);
    ~WBEngine() override;
    WBEngine(const WBEngine&) = delete;
    WBEngine& operator=(const WBEngine&) = delete;

    void logIn();
    void logInUsingUserID(const std::string& userID, const std::string& password);
    void logOut();
    // A user id and a token are present and the expiry is above 0.
    bool isLoggedIn() const;
    // The expiry has passed: the stored authorisation is then deleted.
    bool isAuthorizeExpired();

    // An API call: "/2/" and the method name on the API endpoint, with the
    // token.
    void loadRequestWithMethodName(
        const std::string& methodName, const std::string& httpMethod, WBParams params,
        int postDataType, std::vector<std::pair<std::string, std::string>> httpHeaderFields);
    // Posts a status, with a picture when one is given.
    void sendWeiBoWithText(const std::string& text, std::shared_ptr<const platform::Image> image);

    std::string urlSchemeString() const;
    // The keychain service that holds this key's authorisation.
    std::string keychainServiceName() const;
    void saveAuthorizeDataToKeychain();
    void readAuthorizeDataFromKeychain();
    void deleteAuthorizeDataInKeychain();

    void authorizeDidSucceedWithAccessToken(WBAuthorize& authorize, const std::string& accessToken,
                                            const std::string& userID,
                                            long long expiresIn) override;
    void authorizeDidFailWithError(WBAuthorize& authorize, const WBError& error) override;
    void requestDidFinishLoadingWithResult(WBRequest& request,
                                           const WBRequestResult& result) override;
    void requestDidFailWithError(WBRequest& request, const WBError& error) override;

    std::string appKey;
    std::string appSecret;
    std::string userID;
    std::string accessToken;
    double expireTime = 0;  // seconds since 1970; 0 = none
    std::string redirectURI;
    bool isUserExclusive = false;
    std::shared_ptr<WBRequest> request;
    std::shared_ptr<WBAuthorize> authorize;
    WBEngineDelegate* delegate = nullptr;

private:
    // Tells the delegate of a user already logged in; whether that user
    // keeps the engine, so that no new authorisation starts.
    bool keepsLoggedInUser();
    void startAuthorize();
};
