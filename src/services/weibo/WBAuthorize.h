#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/weibo/WBAuthorizeWebViewDelegate.h"
#include "services/weibo/WBRequest.h"

class WBAuthorize;

class WBAuthorizeDelegate {
public:
    virtual ~WBAuthorizeDelegate() = default;
    // The token, the user id and the token's lifetime in seconds.
    virtual void authorizeDidSucceedWithAccessToken(WBAuthorize& authorize,
                                                    const std::string& accessToken,
                                                    const std::string& userID,
                                                    long long expiresIn) = 0;
    virtual void authorizeDidFailWithError(WBAuthorize& authorize, const WBError& error) = 0;
};

// The OAuth 2.0 authorisation with the Sina Weibo service: the
// authorisation page in a web panel, then the exchange of the code it
// returns (or of a user name and password) for an access token.
class WBAuthorize : public WBAuthorizeWebViewDelegate,
                    public WBRequestDelegate,
                    public std::enable_shared_from_this<WBAuthorize> {
public:
    // The code the page returns when the user refused.
    static constexpr const char* kRefusedCode = "21330";

    using PanelFactory = std::function<std::shared_ptr<WBAuthorizePanel>()>;
    // Makes the web panels; the interface installs its own. Without one the
    // page cannot be shown and the authorisation fails.
    static PanelFactory& panelFactory();

    WBAuthorize(std::string appKey, std::string appSecret);
    ~WBAuthorize() override;
    WBAuthorize(const WBAuthorize&) = delete;
    WBAuthorize& operator=(const WBAuthorize&) = delete;

    void startAuthorize();
    void startAuthorizeUsingUserID(const std::string& userID, const std::string& password);
    void requestAccessTokenWithAuthorizeCode(const std::string& code);
    void requestAccessTokenWithUserID(const std::string& userID, const std::string& password);
    // Hides the panel that is shown, animated.
    void dismissModalViewController();

    // The authorisation page's address for this key and redirect address.
    std::string authorizeURL() const;

    // A token reply's text field ("access_token", "uid"): a text, or a whole
    // number written as one, neither empty, longer than
    // sinaWeibo.maxTokenLength nor holding control characters; none
    // otherwise.
    static std::optional<std::string> tokenReplyText(const nlohmann::json& reply,
                                                     const char* name);
    // A token reply's "expires_in" in whole seconds, within a century; 0
    // when missing or not above 0.
    static long long tokenReplyLifetime(const nlohmann::json& reply);

    void authorizeWebViewDidReceiveAuthorizeCode(WBAuthorizePanel& webView,
                                                 const std::string& code) override;
    void requestDidFinishLoadingWithResult(WBRequest& request,
                                           const WBRequestResult& result) override;
    void requestDidFailWithError(WBRequest& request, const WBError& error) override;

    std::string appKey;
    std::string appSecret;
    std::string redirectURI;
    std::shared_ptr<WBRequest> request;
    WBAuthorizeDelegate* delegate = nullptr;

    const std::shared_ptr<WBAuthorizePanel>& panel() const { return mPanel; }

private:
    void requestAccessTokenWithParams(WBParams params);

    std::shared_ptr<WBAuthorizePanel> mPanel;
};
