#pragma once

#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/WebView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"
#include "ui/shell/WebViewControllerCallBackDelegate.h"

// A local file shown in a web page, with a back button and a reload
// button. When the file cannot be shown it asks whether another
// application should open it, and tells its delegate so.
class WebViewController : public TwoLayerViewController,
                          public kit::WebViewDelegate,
                          public KSAlertViewDelegate {
public:
    explicit WebViewController(const std::string& path);
    ~WebViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;

    // Loads the file.
    void begin();
    void stop();
    // The back button: leaves unless the failure question is open.
    void exit();
    // The reload button.
    void reshow(kit::Button* button);
    void openLocalFile();
    // Turns the page a quarter, as for landscape; nothing calls it.
    void changeInterfaceOrientation();

    void webViewDidFinishLoad(kit::WebView& webView) override;
    void webViewDidFailLoadWithError(kit::WebView& webView, const kit::WebError& error) override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    std::string mUrl;
    kit::WebView* mWebView = nullptr;
    kit::Label* mLabel = nullptr;
    WebViewControllerCallBackDelegate* mDelegate = nullptr;
    bool isCanExit = false;
    kit::Button* backButton() const { return mBack; }
    kit::Button* reloadButton() const { return mReload; }

private:
    kit::Button* mBack = nullptr;
    kit::Button* mReload = nullptr;
};
