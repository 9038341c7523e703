#pragma once

#include <string>

class WBAuthorizePanel;

// Told of each authorisation code the web panel sees in an address.
class WBAuthorizeWebViewDelegate {
public:
    virtual ~WBAuthorizeWebViewDelegate() = default;
    virtual void authorizeWebViewDidReceiveAuthorizeCode(WBAuthorizePanel& webView,
                                                         const std::string& code) = 0;
};

// What the authorisation needs of the web panel that shows the service's
// page (the interface's WBAuthorizeWebView is one).
class WBAuthorizePanel {
public:
    virtual ~WBAuthorizePanel() = default;
    virtual void setDelegate(WBAuthorizeWebViewDelegate* delegate) = 0;
    virtual void loadRequestWithURL(const std::string& url) = 0;
    virtual void show(bool animated) = 0;
    virtual void hide(bool animated) = 0;
};
