#pragma once

// Told by the web page of a file that the file should open in another
// application instead (the conversation screen takes it).
class WebViewControllerCallBackDelegate {
public:
    virtual ~WebViewControllerCallBackDelegate() = default;
    virtual void WebViewControllerCallBackToOpenFileWithOtherApp() = 0;
};
