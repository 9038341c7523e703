#pragma once

#include <optional>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/WebView.h"
#include "ui/shell/TwoLayerViewController.h"

// "微博授权" for Tencent Weibo: the service's authorisation page for the
// request token. When the page returns with a verifier the token is
// exchanged for the access token pair, kept for the member, and the page
// gives way to the compose page.
//
// Every http and https address loads, the provider's other hosts too; a
// verifier is taken only from the authorisation page's own host and the
// callback's. Any other scheme (a file: address, a script) is refused.
class QQVerifyViewController : public TwoLayerViewController, public kit::WebViewDelegate {
public:
    QQVerifyViewController(std::string url, std::string requestTokenKey,
                           std::string requestTokenSecret);
    ~QQVerifyViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;

    // The last access token pair read or received, for the whole process;
    // filled from the member's keychain items on first use.
    static std::optional<std::string> getTokenKey();
    static std::optional<std::string> getTokenSecret();
    // Keeps the pair for the member (an absent value removes its item).
    static void saveDefaultKey();
    // Forgets the pair (a new member, tests).
    static void resetTokens();

    // The value of the first name=value pair of the query named key, not
    // decoded.
    static std::optional<std::string> valueForKey(const std::string& key, const std::string& query);

    void onBackBtnClick();
    void onShareBtnClick() {}

    // Whether the navigation to the address may go on; a verifier in its
    // query ends the page.
    bool shouldStartLoad(const std::string& url);

    void webViewDidStartLoad(kit::WebView& webView) override;
    void webViewDidFinishLoad(kit::WebView& webView) override;
    void webViewDidFailLoadWithError(kit::WebView& webView, const kit::WebError& error) override;
    bool webViewShouldStartLoadWithRequest(kit::WebView& webView,
                                           const platform::UrlRequest& request,
                                           kit::WebViewNavigationType type) override;

    std::string mUrl;
    std::string mRequestTokenKey;
    std::string mRequestTokenSecret;
    kit::WebView* mWebView = nullptr;
    kit::Button* mBackButton = nullptr;
    // Set once the verifier came: the page is on its way out.
    bool mFinished = false;

    // Exchanges the request token and the verifier for the access token
    // pair and replaces the page by the compose page.
    void exchange(const std::string& verifier);

private:
    static bool isAllowedAddress(const std::string& url);
    // Whether the address is the authorisation page's host or the
    // callback's, which alone bring a verifier.
    bool bringsVerifier(const std::string& url) const;
};
