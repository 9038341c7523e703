#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/UrlConnection.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/View.h"

class QWidget;

namespace kit {

class WebView;

// What started a navigation. The engine's typed addresses and redirects
// count as Other.
enum class WebViewNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// Why a page did not load: the code as UrlError numbers it (Cancelled for a
// load that was stopped or replaced, TimedOut for one that outlived its
// request's time-out), the engine's own number and text, and the address.
struct WebError {
    // Codes of the URL error domain that UrlError has no use for.
    static constexpr int FileDoesNotExist = -1100;
    static constexpr int NotConnectedToInternet = -1009;

    int code = platform::UrlError::Unknown;
    int engineCode = 0;
    std::string description;
    std::string url;
};

// Told about the page's loads, on the main thread. Every call is optional.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Asked before every navigation, the page's own (links, forms, scripts,
    // redirects, its frames') and those asked for through the view; false
    // cancels it, and a cancelled navigation is neither started nor failed
    // (a refused redirect ends its load without either). Start, finish and
    // failure are the page's own loads, not its frames'. A load that another
    // replaces, or that is stopped, fails with Cancelled.
    virtual bool webViewShouldStartLoadWithRequest(WebView&, const platform::UrlRequest&,
                                                   WebViewNavigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void webViewDidFailLoadWithError(WebView&, const WebError&) {}
};

// A web page in the view tree, on Qt WebEngine. The page is a widget of its
// own laid over the window's graphics view (inside the scene the engine
// mishandles pop-ups and input): it follows the view's frame in the window,
// its hidden flag and alpha, its removal from the tree and the clipping of
// its superviews. While an animation moves the view, a transform other than
// a move turns it, its alpha is partial, or another view lies over it, the
// view draws a still picture of the page in the scene instead.
//
// Local files, http and https load; the engine itself sends nothing in the
// background (see prepareEngine).
class WebView : public View {
public:
    explicit WebView(const QRectF& frame = {});
    ~WebView() override;

    // Not retained: the delegate outlives the view or detaches itself.
    WebViewDelegate* delegate() const { return mDelegate; }
    void setDelegate(WebViewDelegate* delegate) { mDelegate = delegate; }

    // Loads the request's address with its method, header fields and
    // in-memory body. A load that has not ended when the request's time-out
    // has passed on the platform clock is stopped and fails with TimedOut.
    // There is no local cache to consult: every load goes to its source.
    void loadRequest(const platform::UrlRequest& request);
    // Shows the text as a page whose relative addresses resolve against the
    // base address (empty: about:blank).
    void loadHTMLString(const QString& html, const std::string& baseURL);
    // Shows the bytes as content of the MIME type, as loadHTMLString shows
    // a text. The engine takes content up to kMostDataBytes this way.
    void loadData(const QByteArray& data, const QString& mimeType, const std::string& baseURL);
    static constexpr qsizetype kMostDataBytes = 600 * 1024;
    // The page shown or being loaded (its address), empty before any load.
    platform::UrlRequest request() const;

    bool canGoBack() const;
    bool canGoForward() const;
    void goBack();
    void goForward();
    void reload();
    void stopLoading();
    bool isLoading() const { return mUnderWay; }

    // Pages wider than the view are zoomed out to its width once loaded.
    bool scalesPageToFit() const { return mScalesPageToFit; }
    void setScalesPageToFit(bool on) { mScalesPageToFit = on; }

    // The engine's widget (a QWebEngineView): for input in tests and for
    // screenshots.
    QWidget* pageWidget() const;
    // True while the still picture stands in for the live page.
    bool showsStillPicture() const { return mStill; }
    // Brings the page widget in line with the view's state in the scene
    // now (it also happens on its own after every change of the scene).
    void followScene();

    // Sets up the engine before its first use: the flags that keep it off
    // the network, and no sandbox when the process runs as root (Chromium's
    // sandbox cannot run as root; one log line says so). Best called before
    // the QApplication is made; the first web view calls it otherwise.
    static void prepareEngine();

    void draw(QPainter& painter) override;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    class Page;
    friend class Page;
    bool decide(const QString& url, int engineType, bool mainFrame);
    void loadingChanged(int status, const QString& url, int engineCode, int domain,
                        const QString& text);
    void notify(std::function<void(WebViewDelegate&, WebView&)> call);
    void deliverNotices();
    void fitPageToWidth();
    void watchScene();
    bool coveredByOthers(const QRectF& sceneRect) const;
    void showLive(const QRect& clip, const QRect& full);
    void showStill();
    void hidePage();
    void leaveWindow();
    QImage pagePicture() const;

    WebViewDelegate* mDelegate = nullptr;
    // Owned here, but while the view is in a shown window the clip is a
    // child of its graphics view's viewport (the page is the clip's child),
    // and goes when the window goes.
    QPointer<QWidget> mClip;
    QPointer<QWidget> mPage;
    QPointer<Page> mEnginePage;
    QPointer<QObject> mSceneWatched;
    QImage mStillPicture;
    bool mStill = false;
    // A load was allowed and has not ended; the address it ends with.
    bool mUnderWay = false;
    QString mCurrentUrl;
    QString mCurrentBase;
    // Delegate calls, told in order after the engine's call that made them.
    std::deque<std::function<void(WebViewDelegate&, WebView&)>> mNotices;
    bool mScalesPageToFit = false;
    // The next navigation to a data: address stands for this text's base.
    std::string mHtmlBase;
    bool mHtmlPending = false;
    // The request asked for through the view, handed to the delegate whole
    // when the engine asks about its address.
    platform::UrlRequest mPending;
    Timer mTimeout;
    bool mTimedOut = false;
};

}  // namespace kit
