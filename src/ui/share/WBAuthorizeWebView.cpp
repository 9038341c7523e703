/*
 * Shows a web authorisation page in a floating panel over the main window and hands the code it
 * brings to a delegate. decideNavigation holds the rules on addresses and works without a panel,
 * so other pages can use it too. Showing a panel lays it out for the current orientation, enters
 * it in a process-wide list that owns it, and starts listening for device rotation; hiding undoes
 * these steps. The views are tied to the window, so the code checks mView before showing, hiding
 * or deleting it.
 */
#include "ui/share/WBAuthorizeWebView.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "services/weibo/WBAuthorize.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/Runtime.h"

using kit::InterfaceOrientation;

namespace {

// Panels on screen keep themselves alive until they are hidden.
std::vector<std::shared_ptr<WBAuthorizeWebView>>& wbAuthorizeWebViewsShown() {
    // The shared pointers here are the panel's own hold on life: erasing an entry may destroy the
    // panel, so callers that go on using it need a reference of their own.
    static std::vector<std::shared_ptr<WBAuthorizeWebView>> shown;
    return shown;
}

// Two origins are equal only if scheme, host and port all match.
struct WBAuthorizeOrigin {
    QString scheme;
    QString host;
    int port = -1;
    bool operator==(const WBAuthorizeOrigin&) const = default;
};

std::optional<WBAuthorizeOrigin> wbAuthorizeOriginOf(const QUrl& url) {
    QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        return std::nullopt;
    }
    // The default port is filled in, so an https address without a port equals one with ":443",
    // and a plain http address gets 80.
    return WBAuthorizeOrigin{scheme, url.host().toLower(), url.port(scheme == "https" ? 443 : 80)};
}

}  // namespace

void WBAuthorizeWebView::install() {
    // The factory makes a new panel on each call; until this has run, WBAuthorize does not get its
    // panels from here.
    WBAuthorize::panelFactory() = [] { return std::make_shared<WBAuthorizeWebView>(); };
}

// Builds the portrait layout, with the same numbers as the portrait branch of
// sizeToFitOrientation; change both together.
WBAuthorizeWebView::WBAuthorizeWebView() {
    mView = new kit::View(QRectF(0, 0, 320, 480));
    mView->setBackgroundColor(Qt::transparent);
    mView->setAutoresizingMask(kit::FlexibleWidth | kit::FlexibleHeight);
    panelView = new kit::View(QRectF(10, 30, 300, 440));
    // Alpha 0.55 becomes 140 of 255, rounded from 140.25.
    panelView->setBackgroundColor(QColor(0, 0, 0, int(std::lround(0.55 * 255))));
    panelView->setCornerRadius(10);
    mView->addSubview(panelView);
    containerView = new kit::View(QRectF(10, 10, 280, 420));
    // A 1-point border of black at alpha 0.7 around the page.
    containerView->setBackgroundColor(QColor(0, 0, 0, int(std::lround(0.7 * 255))));
    panelView->addSubview(containerView);
    webView = new kit::WebView(QRectF(1, 1, 278, 418));
    webView->setDelegate(this);
    containerView->addSubview(webView);
    indicatorView = new kit::ActivityIndicator(kit::ActivityIndicator::Style::Gray);
    indicatorView->setCenter(QPointF(160, 240));
    mView->addSubview(indicatorView);
}

WBAuthorizeWebView::~WBAuthorizeWebView() {
    removeObservers();
    // The subviews live only as long as the view: a window that went took
    // them down with it.
    if (mView) {
        // The delegate is cleared before the views are deleted, so the web view cannot call a
        // panel that is half destroyed.
        webView->setDelegate(nullptr);
        mView->removeFromSuperview();
        delete mView.data();
    }
}

bool WBAuthorizeWebView::isShowing() const {
    return mView && mView->superview() != nullptr;
}

WBAuthorizeWebView::Navigation WBAuthorizeWebView::decideNavigation(const std::string& pageURL,
                                                                    const std::string& url) {
    // Starts out as a refusal without a code, which is what the early return below hands back.
    Navigation navigation;
    QUrl target(QString::fromStdString(url));
    auto origin = wbAuthorizeOriginOf(target);
    if (!origin) {
        platform::logLine("WBAuthorizeWebView: refused an address that is not http or https");
        return navigation;
    }
    std::optional<std::string> code;
    if (auto at = url.find("code="); at != std::string::npos) {
        code = url.substr(at + 5);
    }
    QUrl page(QString::fromStdString(pageURL));
    // The redirect address is percent-encoded inside the page address and has to be decoded before
    // it can be parsed as an address itself.
    QString redirect = QUrlQuery(page).queryItemValue("redirect_uri", QUrl::FullyDecoded);
    auto redirectOrigin = wbAuthorizeOriginOf(QUrl(redirect));
    // Only the origin is compared, not the path: every address on the redirect's scheme, host and
    // port is treated as the way back and is not loaded.
    if (redirectOrigin && *redirectOrigin == *origin) {
        // The way back to the application: its code is all that counts.
        navigation.code = code;
        return navigation;
    }
    // A sign-in may pass through other hosts of the provider: they load,
    // but only the service's own pages and the way back bring a code.
    navigation.allowed = true;
    // If the page address has no usable origin, the comparison fails, because the target's origin
    // is known to be set here. The navigation then loads without giving a code.
    if (wbAuthorizeOriginOf(page) == origin) {
        navigation.code = code;
    }
    return navigation;
}

void WBAuthorizeWebView::loadRequestWithURL(const std::string& url) {
    // Stored before the load starts, because the navigation callback judges each address against
    // it.
    mPageURL = url;
    platform::UrlRequest request(url);
    request.timeout = std::chrono::milliseconds(platform::settings()->sinaWeibo.pageTimeoutMs);
    webView->loadRequest(request);
}

bool WBAuthorizeWebView::webViewShouldStartLoadWithRequest(kit::WebView&,
                                                           const platform::UrlRequest& request,
                                                           kit::WebViewNavigationType) {
    // The delegate may hide the panel from inside its callback, which drops the list's reference;
    // this one keeps the panel valid until the return.
    auto self = weak_from_this().lock();
    Navigation navigation = decideNavigation(mPageURL, request.url);
    if (navigation.code && mDelegate != nullptr) {
        mDelegate->authorizeWebViewDidReceiveAuthorizeCode(*this, *navigation.code);
    }
    return navigation.allowed;
}

void WBAuthorizeWebView::webViewDidStartLoad(kit::WebView&) {
    indicatorView->startAnimating();
}

void WBAuthorizeWebView::webViewDidFinishLoad(kit::WebView&) {
    indicatorView->stopAnimating();
}

void WBAuthorizeWebView::webViewDidFailLoadWithError(kit::WebView&, const kit::WebError&) {
    indicatorView->stopAnimating();
}

InterfaceOrientation WBAuthorizeWebView::currentOrientation() const {
    kit::Window* window = kit::Window::main();
    return window ? window->interfaceOrientation() : InterfaceOrientation::Portrait;
}

// Angles are in radians. Portrait and any unlisted value give 0.
double WBAuthorizeWebView::transformForOrientation(InterfaceOrientation orientation) {
    switch (orientation) {
        case InterfaceOrientation::PortraitUpsideDown:
            return -std::numbers::pi;
        case InterfaceOrientation::LandscapeRight:
            return std::numbers::pi / 2;
        case InterfaceOrientation::LandscapeLeft:
            return -std::numbers::pi / 2;
        default:
            return 0;
    }
}

double WBAuthorizeWebView::rotationInWindow(InterfaceOrientation orientation,
                                            const QSizeF& window) {
    // A window wider than tall is already laid out in landscape, so the panel needs no turn.
    // LandscapeRight gives 0 in a 480 by 320 window, but a quarter turn in one of 320 by 480.
    if (window.width() > window.height()) {
        return 0;
    }
    return transformForOrientation(orientation);
}

bool WBAuthorizeWebView::shouldRotateToOrientation(InterfaceOrientation orientation) const {
    if (orientation == previousOrientation) {
        return false;
    }
    // Values outside these four keep the present layout.
    return orientation == InterfaceOrientation::Portrait ||
           orientation == InterfaceOrientation::PortraitUpsideDown ||
           orientation == InterfaceOrientation::LandscapeRight ||
           orientation == InterfaceOrientation::LandscapeLeft;
}

void WBAuthorizeWebView::sizeToFitOrientation(InterfaceOrientation orientation) {
    // The frames below describe the unturned view, so the rotation is taken off first and put back
    // once size and centre are set.
    mView->setRotation(0);
    if (kit::isLandscape(orientation)) {
        // The sizes nest: 480 less 10 on each side gives a panel 460 wide, 10 more on each side a
        // container of 440, and the 1-point border a page of 438.
        mView->setFrame(QRectF(0, 0, 480, 320));
        panelView->setFrame(QRectF(10, 30, 460, 280));
        containerView->setFrame(QRectF(10, 10, 440, 260));
        webView->setFrame(QRectF(1, 1, 438, 258));
        indicatorView->setCenter(QPointF(240, 160));
    } else {
        mView->setFrame(QRectF(0, 0, 320, 480));
        panelView->setFrame(QRectF(10, 30, 300, 440));
        containerView->setFrame(QRectF(10, 10, 280, 420));
        webView->setFrame(QRectF(1, 1, 278, 418));
        indicatorView->setCenter(QPointF(160, 240));
    }
    kit::Window* window = kit::Window::main();
    QSizeF size = window ? window->size() : QSizeF(320, 480);
    // In an upright window the centre is fixed at (160, 240). A 480 by 320 view given a quarter
    // turn about that point covers exactly 320 by 480.
    mView->setCenter(size.width() > size.height() ? QPointF(size.width() / 2, size.height() / 2)
                                                  : QPointF(160, 240));
    mView->setRotation(rotationInWindow(orientation, size));
    // Recorded for show and rotation alike, so a later notice of the same orientation is ignored.
    previousOrientation = orientation;
}

void WBAuthorizeWebView::show(bool animated) {
    kit::Window* window = kit::Window::main();
    if (!window || !mView) {
        return;
    }
    // An animated hide leaves the view at alpha 0, so a panel shown again must be made opaque
    // first.
    mView->setAlpha(1);
    sizeToFitOrientation(currentOrientation());
    window->addSubview(mView);
    auto& shown = wbAuthorizeWebViewsShown();
    // Panels whose view was deleted along with its window are never hidden, so they are cleared
    // out here; otherwise the list would keep them alive.
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [](const auto& panel) { return panel->view() == nullptr; }),
                shown.end());
    // Showing a panel that is already on screen must not list it twice.
    if (std::find(shown.begin(), shown.end(), shared_from_this()) == shown.end()) {
        shown.push_back(shared_from_this());
    }
    if (animated) {
        mBounce = WBBounce::play(panelView);
    }
    addObservers();
}

void WBAuthorizeWebView::hide(bool animated) {
    if (!mView) {
        return;
    }
    if (animated) {
        std::weak_ptr<WBAuthorizeWebView> weak = weak_from_this();
        // The completion holds only a weak reference: a panel destroyed during the 0.3 second fade
        // needs no more cleaning up.
        kit::View::animate(
            0.3, [this] { mView->setAlpha(0); },
            [weak](bool) {
                if (auto self = weak.lock()) {
                    self->hideAndCleanUp();
                }
            });
    } else {
        hideAndCleanUp();
    }
}

void WBAuthorizeWebView::onCloseButtonTouched() {
    hide(true);
}

void WBAuthorizeWebView::hideAndCleanUp() {
    // Erasing the list entry may drop the last other reference, so self keeps the panel alive to
    // the end. It is also the value searched for in the list.
    auto self = weak_from_this().lock();
    if (mBounce) {
        // The member is emptied before stop is called, so anything that runs during the stop
        // already finds no bounce.
        std::exchange(mBounce, nullptr)->stop();
    }
    removeObservers();
    if (mView) {
        mView->removeFromSuperview();
    }
    auto& shown = wbAuthorizeWebViewsShown();
    shown.erase(std::remove(shown.begin(), shown.end(), self), shown.end());
}

void WBAuthorizeWebView::addObservers() {
    // Zero means not registered. A repeated show therefore keeps the one observer.
    if (mOrientationObserver != 0) {
        return;
    }
    // The notification centre keeps the callback, so it gets a weak reference and does not prolong
    // the panel's life.
    std::weak_ptr<WBAuthorizeWebView> weak = weak_from_this();
    mOrientationObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kDeviceOrientationDidChangeNotification, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) {
                self->deviceOrientationDidChange();
            }
        });
}

void WBAuthorizeWebView::removeObservers() {
    if (mOrientationObserver != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(mOrientationObserver);
        mOrientationObserver = 0;
    }
}

void WBAuthorizeWebView::deviceOrientationDidChange() {
    InterfaceOrientation orientation = currentOrientation();
    if (!shouldRotateToOrientation(orientation)) {
        return;
    }
    double duration = kit::Window::kRotationDuration;
    // Portrait to upside down is a half turn, so it gets twice the time of a quarter turn. Changes
    // between upside down and landscape are doubled as well. This must be worked out before the
    // animation, because sizeToFitOrientation overwrites previousOrientation.
    if (orientation == InterfaceOrientation::PortraitUpsideDown ||
        previousOrientation == InterfaceOrientation::PortraitUpsideDown) {
        duration *= 2;
    }
    kit::View::animate(
        duration, [this, orientation] { sizeToFitOrientation(orientation); }, {}, 0,
        kit::Curve::EaseInOut);
}
