#include "ui/kit/WebView.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <typeinfo>

#include "platform/Log.h"
#include "ui/kit/Controls.h"

namespace kit {

namespace {

// The engine's own traffic (updates, pings, prediction, crash reports) has
// no place in a view that shows what it is asked to show; proxies from the
// environment are not used, as for every other request of the system.
constexpr const char* kEngineFlags[] = {
    "--disable-background-networking", "--disable-component-update",
    "--disable-domain-reliability",    "--disable-breakpad",
    "--no-pings",                      "--dns-prefetch-disable",
    "--no-proxy-server",
};

// Chromium's network error numbers (net/base/net_error_list.h) in the URL
// error domain's terms.
int urlErrorOf(int engineCode) {
    using platform::UrlError;
    switch (engineCode) {
        case -3:  // ABORTED
            return UrlError::Cancelled;
        case -6:  // FILE_NOT_FOUND
            return WebError::FileDoesNotExist;
        case -7:    // TIMED_OUT
        case -118:  // CONNECTION_TIMED_OUT
            return UrlError::TimedOut;
        case -21:   // NETWORK_CHANGED
        case -100:  // CONNECTION_CLOSED
        case -101:  // CONNECTION_RESET
            return UrlError::NetworkConnectionLost;
        case -102:  // CONNECTION_REFUSED
        case -104:  // CONNECTION_FAILED
        case -109:  // ADDRESS_UNREACHABLE
        case -312:  // UNSAFE_PORT
            return UrlError::CannotConnectToHost;
        case -105:  // NAME_NOT_RESOLVED
        case -137:  // NAME_RESOLUTION_FAILED
            return UrlError::CannotFindHost;
        case -106:  // INTERNET_DISCONNECTED
            return WebError::NotConnectedToInternet;
        case -300:  // INVALID_URL
            return UrlError::BadURL;
        case -301:  // DISALLOWED_URL_SCHEME
        case -302:  // UNKNOWN_URL_SCHEME
            return UrlError::UnsupportedURL;
        case -310:  // TOO_MANY_REDIRECTS
            return UrlError::HTTPTooManyRedirects;
        case -320:  // INVALID_RESPONSE
        case -324:  // EMPTY_RESPONSE
            return UrlError::BadServerResponse;
        default:
            break;
    }
    if (engineCode <= -200 && engineCode > -300) {
        return UrlError::ServerCertificateUntrusted;
    }
    if (engineCode <= -107 && engineCode >= -117) {
        return UrlError::SecureConnectionFailed;
    }
    return UrlError::Unknown;
}

WebViewNavigationType navigationTypeOf(int engineType) {
    switch (engineType) {
        case QWebEnginePage::NavigationTypeLinkClicked:
            return WebViewNavigationType::LinkClicked;
        case QWebEnginePage::NavigationTypeFormSubmitted:
            return WebViewNavigationType::FormSubmitted;
        case QWebEnginePage::NavigationTypeBackForward:
            return WebViewNavigationType::BackForward;
        case QWebEnginePage::NavigationTypeReload:
            return WebViewNavigationType::Reload;
        default:
            return WebViewNavigationType::Other;
    }
}

// A view that paints nothing of its own: it hides nothing of the page.
bool paintsNothing(const QGraphicsItem* item) {
    auto* view = dynamic_cast<const View*>(item);
    if (!view || view->backgroundColor().alpha() > 0 || !view->backgroundPatternName().empty()) {
        return false;
    }
    if (typeid(*view) == typeid(View)) {
        return true;
    }
    if (auto* label = dynamic_cast<const Label*>(view)) {
        return label->text().isEmpty();
    }
    return false;
}

}  // namespace

// The engine's page: it asks the view before every navigation.
class WebView::Page : public QWebEnginePage {
public:
    Page(WebView* owner, QObject* parent) : QWebEnginePage(parent), mOwner(owner) {}
    void detach() { mOwner = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return !mOwner || mOwner->decide(url.toString(QUrl::FullyEncoded), type, isMainFrame);
    }

private:
    WebView* mOwner;
};

void WebView::prepareEngine() {
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    if (!QCoreApplication::instance()) {
        // The engine shares its GL contexts with the application's.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* flag : kEngineFlags) {
        if (!flags.contains(flag)) {
            flags += (flags.isEmpty() ? "" : " ") + QByteArray(flag);
        }
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        platform::logLine("web view: the process runs as root, so Chromium's sandbox is off");
    }
}

WebView::WebView(const QRectF& frame) : View(frame) {
    prepareEngine();
    static bool profileReady = false;
    if (!profileReady) {
        profileReady = true;
        // Nothing of a page is kept between loads or on disk.
        QWebEngineProfile::defaultProfile()->setHttpCacheType(QWebEngineProfile::NoCache);
        QWebEngineProfile::defaultProfile()->setPersistentCookiesPolicy(
            QWebEngineProfile::NoPersistentCookies);
    }
    mClip = new QWidget();
    mClip->hide();
    auto* view = new QWebEngineView(mClip);
    mPage = view;
    mEnginePage = new Page(this, view);
    view->setPage(mEnginePage);
    // No page icons are shown anywhere: they are not fetched.
    mEnginePage->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    // Clipped by mClip, positioned by followScene.
    view->move(0, 0);
    QObject::connect(mEnginePage, &QWebEnginePage::loadingChanged, this,
                     [this](const QWebEngineLoadingInfo& info) {
                         loadingChanged(int(info.status()), info.url().toString(QUrl::FullyEncoded),
                                        info.errorCode(), int(info.errorDomain()),
                                        info.errorString());
                     });
    setFlag(QGraphicsItem::ItemSendsScenePositionChanges);
}

WebView::~WebView() {
    mTimeout.invalidate();
    if (mEnginePage) {
        mEnginePage->detach();
        QObject::disconnect(mEnginePage, nullptr, this, nullptr);
    }
    // The clip may have gone with the graphics view that held it; what is
    // left goes here, the page with it.
    delete mClip.data();
}

QWidget* WebView::pageWidget() const {
    return mPage;
}

bool WebView::decide(const QString& url, int engineType, bool mainFrame) {
    platform::UrlRequest request;
    bool html = mHtmlPending && mainFrame && url.startsWith("data:");
    if (html) {
        request.url = mHtmlBase.empty() ? "about:blank" : mHtmlBase;
    } else if (mainFrame && url.toStdString() == mPending.url) {
        request = mPending;
    } else {
        request.url = url.toStdString();
    }
    bool allowed = true;
    if (mDelegate) {
        allowed = mDelegate->webViewShouldStartLoadWithRequest(*this, request,
                                                               navigationTypeOf(engineType));
    }
    if (!mainFrame) {
        return allowed;
    }
    mHtmlPending = false;
    bool redirect = engineType == QWebEnginePage::NavigationTypeRedirect;
    if (!allowed) {
        // A refused redirect ends its load; refusing is not failing.
        if (redirect && mUnderWay) {
            mUnderWay = false;
            mTimeout.invalidate();
        }
        return false;
    }
    if (redirect) {
        mCurrentUrl = url;
        return true;
    }
    if (mUnderWay) {
        // The load under way gives way to this one.
        WebError error;
        error.code = platform::UrlError::Cancelled;
        error.engineCode = -3;
        error.url = mCurrentUrl.toStdString();
        notify([error](WebViewDelegate& d, WebView& v) { d.webViewDidFailLoadWithError(v, error); });
    }
    mUnderWay = true;
    mCurrentUrl = url;
    // The engine ends a text's load at the text's base address.
    mCurrentBase = html ? QUrl(QString::fromStdString(request.url)).toString(QUrl::FullyEncoded)
                        : QString();
    notify([](WebViewDelegate& d, WebView& v) { d.webViewDidStartLoad(v); });
    return true;
}

void WebView::notify(std::function<void(WebViewDelegate&, WebView&)> call) {
    mNotices.push_back(std::move(call));
    if (mNotices.size() == 1) {
        QMetaObject::invokeMethod(
            this, [this] { deliverNotices(); }, Qt::QueuedConnection);
    }
}

void WebView::deliverNotices() {
    while (!mNotices.empty()) {
        auto call = std::move(mNotices.front());
        mNotices.pop_front();
        if (mDelegate) {
            call(*mDelegate, *this);
        }
    }
}

// The engine tells when the page starts and stops loading, not which
// navigation: a load ends with the end whose address is the one it was
// allowed with (or redirected to). Ends of refused or replaced navigations
// have other addresses and are not told.
void WebView::loadingChanged(int status, const QString& url, int engineCode, int domain,
                             const QString& text) {
    if (status == QWebEngineLoadingInfo::LoadStartedStatus || !mUnderWay ||
        (url != mCurrentUrl && (mCurrentBase.isEmpty() || url != mCurrentBase))) {
        return;
    }
    mUnderWay = false;
    mTimeout.invalidate();
    bool timedOut = std::exchange(mTimedOut, false);
    // A server's error page (a 404 with its own text) is a page that loaded.
    if (status == QWebEngineLoadingInfo::LoadSucceededStatus ||
        (status == QWebEngineLoadingInfo::LoadFailedStatus &&
         domain == QWebEngineLoadingInfo::HttpStatusCodeDomain)) {
        if (mScalesPageToFit) {
            fitPageToWidth();
        }
        notify([](WebViewDelegate& d, WebView& v) { d.webViewDidFinishLoad(v); });
        return;
    }
    WebError error;
    error.engineCode = engineCode;
    error.code = timedOut ? platform::UrlError::TimedOut : urlErrorOf(engineCode);
    error.description = text.toStdString();
    error.url = url.toStdString();
    notify([error](WebViewDelegate& d, WebView& v) { d.webViewDidFailLoadWithError(v, error); });
}

void WebView::fitPageToWidth() {
    QPointer<QWebEnginePage> page = mEnginePage.data();
    double width = bounds().width();
    mEnginePage->runJavaScript(
        "document.documentElement.scrollWidth", [page, width](const QVariant& result) {
            double pageWidth = result.toDouble() * (page ? page->zoomFactor() : 1);
            if (page && width > 0 && pageWidth > width) {
                page->setZoomFactor(std::max(0.25, page->zoomFactor() * width / pageWidth));
            }
        });
}

void WebView::loadRequest(const platform::UrlRequest& request) {
    mPending = request;
    QUrl url(QString::fromStdString(request.url));
    QWebEngineHttpRequest http(url, request.method == platform::UrlRequest::Method::Post
                                        ? QWebEngineHttpRequest::Post
                                        : QWebEngineHttpRequest::Get);
    for (const auto& [field, value] : request.fields()) {
        http.setHeader(QByteArray::fromStdString(field), QByteArray::fromStdString(value));
    }
    if (request.body()) {
        http.setPostData(QByteArray::fromStdString(*request.body()));
    }
    mTimedOut = false;
    mTimeout.invalidate();
    if (request.timeout.count() > 0) {
        mTimeout.start(request.timeout, false, [this] {
            if (mUnderWay) {
                mTimedOut = true;
                mEnginePage->triggerAction(QWebEnginePage::Stop);
            }
        });
    }
    mEnginePage->load(http);
}

void WebView::loadHTMLString(const QString& html, const std::string& baseURL) {
    mHtmlPending = true;
    mHtmlBase = baseURL;
    mEnginePage->setHtml(html, QUrl(QString::fromStdString(baseURL)));
}

void WebView::loadData(const QByteArray& data, const QString& mimeType,
                       const std::string& baseURL) {
    mHtmlPending = true;
    mHtmlBase = baseURL;
    mEnginePage->setContent(data, mimeType, QUrl(QString::fromStdString(baseURL)));
}

platform::UrlRequest WebView::request() const {
    platform::UrlRequest request;
    QUrl url = mEnginePage->url();
    if (url.scheme() == "data") {
        // A text shown by loadHTMLString stands at its base address.
        url = mEnginePage->requestedUrl().scheme() == "data" ? QUrl(QString::fromStdString(mHtmlBase))
                                                             : mEnginePage->requestedUrl();
    }
    request.url = url.toString(QUrl::FullyEncoded).toStdString();
    if (request.url == mPending.url) {
        return mPending;
    }
    return request;
}

bool WebView::canGoBack() const {
    return mEnginePage->action(QWebEnginePage::Back)->isEnabled();
}

bool WebView::canGoForward() const {
    return mEnginePage->action(QWebEnginePage::Forward)->isEnabled();
}

void WebView::goBack() {
    mEnginePage->triggerAction(QWebEnginePage::Back);
}

void WebView::goForward() {
    mEnginePage->triggerAction(QWebEnginePage::Forward);
}

void WebView::reload() {
    mEnginePage->triggerAction(QWebEnginePage::Reload);
}

void WebView::stopLoading() {
    mEnginePage->triggerAction(QWebEnginePage::Stop);
}

// ---- Following the view in the scene -------------------------------------

QVariant WebView::itemChange(GraphicsItemChange change, const QVariant& value) {
    QVariant result = View::itemChange(change, value);
    switch (change) {
        case ItemSceneHasChanged:
            // Out of the window the page must not stay with its graphics
            // view, which may go before the next event.
            if (!scene()) {
                leaveWindow();
            }
            [[fallthrough]];
        case ItemVisibleHasChanged:
        case ItemOpacityHasChanged:
        case ItemScenePositionHasChanged:
            QMetaObject::invokeMethod(
                this, [this] { followScene(); }, Qt::QueuedConnection);
            break;
        default:
            break;
    }
    return result;
}

void WebView::watchScene() {
    QGraphicsScene* now = scene();
    if (mSceneWatched == now) {
        return;
    }
    if (mSceneWatched) {
        QObject::disconnect(mSceneWatched, nullptr, this, nullptr);
    }
    mSceneWatched = now;
    if (now) {
        // Every frame of an animation and every change of the tree ends in
        // one change signal of the scene, after the event that made it.
        QObject::connect(now, &QGraphicsScene::changed, this, [this] { followScene(); });
    }
}

void WebView::followScene() {
    watchScene();
    QGraphicsScene* s = scene();
    QGraphicsView* window = s && !s->views().isEmpty() ? s->views().front() : nullptr;
    if (!mClip) {
        return;
    }
    if (!window) {
        leaveWindow();
        return;
    }
    if (mClip->parentWidget() != window->viewport()) {
        mClip->setParent(window->viewport());
    }
    QRectF local = boundingRect();
    if (!isVisible() || effectiveOpacity() <= 0 || local.isEmpty() || !window->isVisible()) {
        hidePage();
        return;
    }
    QTransform toScene = sceneTransform();
    QRectF inScene = toScene.mapRect(local);
    bool moving = View::isAnimating(this) || toScene.type() > QTransform::TxTranslate ||
                  window->viewportTransform().type() > QTransform::TxTranslate ||
                  effectiveOpacity() < 1 || coveredByOthers(inScene);
    if (moving) {
        showStill();
        return;
    }
    QRectF visible = inScene;
    for (View* v = superview(); v; v = v->superview()) {
        if (v->clipsToBounds()) {
            visible &= v->sceneTransform().mapRect(v->boundingRect());
        }
    }
    // Whole pixels of the viewport, edges rounded alike so that a clipped
    // page and its clip line up.
    QTransform toViewport = window->viewportTransform();
    auto pixels = [&](const QRectF& r) {
        QRectF v = toViewport.mapRect(r);
        return QRect(QPoint(qRound(v.left()), qRound(v.top())),
                     QPoint(qRound(v.right()) - 1, qRound(v.bottom()) - 1));
    };
    QRect full = pixels(inScene);
    QRect clip = pixels(visible) & window->viewport()->rect();
    if (visible.isEmpty() || clip.isEmpty()) {
        hidePage();
        return;
    }
    showLive(clip, full);
}

bool WebView::coveredByOthers(const QRectF& sceneRect) const {
    const auto items =
        scene()->items(sceneRect, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder);
    for (QGraphicsItem* item : items) {
        if (item == this) {
            return false;
        }
        if (isAncestorOf(item) || !item->isVisible() || item->effectiveOpacity() <= 0 ||
            paintsNothing(item)) {
            continue;
        }
        QRectF overlap = item->sceneBoundingRect() & sceneRect;
        if (overlap.width() > 0.5 && overlap.height() > 0.5) {
            return true;
        }
    }
    return false;
}

void WebView::showLive(const QRect& clip, const QRect& full) {
    if (mStill) {
        mStill = false;
        mStillPicture = QImage();
        update();
    }
    if (mClip->geometry() != clip) {
        mClip->setGeometry(clip);
    }
    QRect inClip = full.translated(-clip.topLeft());
    if (mPage->geometry() != inClip) {
        mPage->setGeometry(inClip);
    }
    if (!mPage->isVisible()) {
        mPage->show();
    }
    if (!mClip->isVisible()) {
        mClip->show();
    }
}

void WebView::showStill() {
    if (!mStill) {
        // Taken while the live page is still up: a page that was never
        // shown has nothing to give, and the view's background stands in.
        if (mClip->isVisible()) {
            mStillPicture = mPage->grab().toImage();
        }
        mStill = true;
        update();
    }
    mClip->hide();
}

void WebView::hidePage() {
    if (mClip->isVisible()) {
        // Kept for the next still picture (a screen sliding back in).
        mStillPicture = mPage->grab().toImage();
        mClip->hide();
    }
    if (mStill) {
        mStill = false;
        update();
    }
}

void WebView::leaveWindow() {
    if (!mClip) {
        return;
    }
    hidePage();
    if (mClip->parentWidget()) {
        mClip->setParent(nullptr);
    }
}

QImage WebView::pagePicture() const {
    if (mClip && mClip->isVisible() && !mStill) {
        return mPage->grab().toImage();
    }
    return mStillPicture;
}

void WebView::draw(QPainter& painter) {
    // On screen the live page covers the view; pictures of the window taken
    // through the scene get the page drawn in.
    bool onScreen = dynamic_cast<QWidget*>(painter.device()) != nullptr;
    if (onScreen && !mStill) {
        return;
    }
    QImage picture = pagePicture();
    if (!picture.isNull()) {
        painter.drawImage(bounds(), picture);
    }
}

}  // namespace kit
