#pragma once

#include <QPointer>
#include <QTransform>

#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "services/weibo/WBAuthorizeWebViewDelegate.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/kit/WebView.h"
#include "ui/share/WBBounce.h"

// The panel that shows the Sina Weibo authorisation page over the window
// and reports the code of the address the page sends the user back to.
// Every http and https address loads but the redirect address, whose code
// is reported instead; a code is taken only from it and from the page's
// own host. Any other scheme (a file: address, a script) is refused.
class WBAuthorizeWebView : public WBAuthorizePanel,
                           public kit::WebViewDelegate,
                           public std::enable_shared_from_this<WBAuthorizeWebView> {
public:
    WBAuthorizeWebView();
    ~WBAuthorizeWebView() override;
    WBAuthorizeWebView(const WBAuthorizeWebView&) = delete;
    WBAuthorizeWebView& operator=(const WBAuthorizeWebView&) = delete;

    // Makes the authorisation show its page in this panel.
    static void install();

    void setDelegate(WBAuthorizeWebViewDelegate* delegate) override { mDelegate = delegate; }
    void loadRequestWithURL(const std::string& url) override;
    void show(bool animated) override;
    void hide(bool animated) override;
    void onCloseButtonTouched();

    // What to do with an address the page is about to load: whether it
    // loads, and the code it carries for the delegate (the text after its
    // first "code=").
    struct Navigation {
        bool allowed = false;
        std::optional<std::string> code;
    };
    static Navigation decideNavigation(const std::string& pageURL, const std::string& url);

    bool webViewShouldStartLoadWithRequest(kit::WebView& webView,
                                           const platform::UrlRequest& request,
                                           kit::WebViewNavigationType type) override;
    void webViewDidStartLoad(kit::WebView& webView) override;
    void webViewDidFinishLoad(kit::WebView& webView) override;
    void webViewDidFailLoadWithError(kit::WebView& webView, const kit::WebError& error) override;

    kit::InterfaceOrientation currentOrientation() const;
    void sizeToFitOrientation(kit::InterfaceOrientation orientation);
    static double transformForOrientation(kit::InterfaceOrientation orientation);
    // The turn a panel takes in a window of that size: none where the window
    // already lays itself out landscape (its sides swapped), the
    // orientation's own where only the status bar turned.
    static double rotationInWindow(kit::InterfaceOrientation orientation, const QSizeF& window);
    bool shouldRotateToOrientation(kit::InterfaceOrientation orientation) const;
    void addObservers();
    void removeObservers();
    void deviceOrientationDidChange();
    void hideAndCleanUp();

    // The whole view; it lies in the window while shown.
    kit::View* view() const { return mView; }
    bool isShowing() const;

    kit::View* panelView = nullptr;
    kit::View* containerView = nullptr;
    kit::WebView* webView = nullptr;
    kit::ActivityIndicator* indicatorView = nullptr;
    kit::InterfaceOrientation previousOrientation = kit::InterfaceOrientation::Portrait;

private:
    QPointer<kit::View> mView;
    WBAuthorizeWebViewDelegate* mDelegate = nullptr;
    std::string mPageURL;
    platform::NotificationCenter::Id mOrientationObserver = 0;
    std::shared_ptr<WBBounce> mBounce;
};
