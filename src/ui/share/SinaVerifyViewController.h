#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/UrlConnection.h"
#include "services/weibo/WBRequest.h"
#include "ui/kit/Controls.h"
#include "ui/kit/WebView.h"
#include "ui/shell/TwoLayerViewController.h"

// "微博授权" for Sina Weibo: the service's OAuth 2.0 authorisation page.
// The code it sends the user back with is exchanged for an access token,
// kept for the member, and the page gives way to the compose page.
//
// Every http(s) page loads, the provider's other hosts too, but the way
// back (the redirect address): it is not loaded, its code is taken. Codes
// come only from the way back and the service's own pages. Any other
// scheme (a file: address, a script) is refused. A refused or failed
// authorisation shows nothing: the user leaves with the back button.
class SinaVerifyViewController : public TwoLayerViewController,
                                 public kit::WebViewDelegate,
                                 public WBRequestDelegate {
public:
    SinaVerifyViewController();
    ~SinaVerifyViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;

    // The authorisation page's address for the share pages' application.
    static std::string authorizeURL();

    void onBackBtnClick();
    void onShareBtnClick() {}
    // Exchanges the code for a token; an earlier exchange is dropped.
    void requestAccessTokenWithAuthorizeCode(const std::string& code);

    // Whether the navigation to the address may go on; a code it carries
    // is exchanged (but the refusal code).
    bool shouldStartLoad(const std::string& url);

    void webViewDidStartLoad(kit::WebView& webView) override;
    void webViewDidFinishLoad(kit::WebView& webView) override;
    void webViewDidFailLoadWithError(kit::WebView& webView, const kit::WebError& error) override;
    bool webViewShouldStartLoadWithRequest(kit::WebView& webView,
                                           const platform::UrlRequest& request,
                                           kit::WebViewNavigationType type) override;

    void requestDidFinishLoadingWithResult(WBRequest& request,
                                           const WBRequestResult& result) override;
    void requestDidFailWithError(WBRequest&, const WBError&) override {}

    kit::WebView* mWebView = nullptr;
    kit::ActivityIndicator* mIndicatorView = nullptr;
    kit::Button* mBackButton = nullptr;
    std::shared_ptr<WBRequest> mRequest;
    // Set once a token came: the page is on its way out.
    bool mFinished = false;

private:
    void dropRequest();
};
