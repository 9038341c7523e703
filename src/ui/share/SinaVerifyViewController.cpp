/*
 * Runs the Sina Weibo sign-in from the authorisation page to a stored access token. The web view
 * asks shouldStartLoad about each navigation; WBAuthorizeWebView::decideNavigation judges the
 * address and extracts a code, and an acceptable code starts a POST for the token. The reply
 * arrives through the request delegate, and only a token that was stored and can be read back
 * replaces this page by the compose page. At most one exchange is held at a time, in mRequest.
 */
#include "ui/share/SinaVerifyViewController.h"

#include <chrono>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "services/weibo/WBAuthorize.h"
#include "services/weibo/WeiboManager.h"
#include "ui/kit/Runtime.h"
#include "ui/share/WBAuthorizeWebView.h"
#include "ui/share/WeiboWriteController.h"

namespace {

// The path is appended as it is and brings its own leading slash, so the configured endpoint
// should end without one.
std::string sinaVerifyEndpoint(const char* path) {
    return platform::settings()->sinaWeibo.apiEndpoint + path;
}

// The reply as the log shows it: the token masked.
std::string sinaVerifyLoggable(nlohmann::json reply) {
    // The reply was passed by value, so masking changes this copy and not the token the caller
    // goes on to store.
    auto token = reply.find("access_token");
    if (token != reply.end() && token->is_string()) {
        *token = platform::maskSecret(token->get<std::string>());
    }
    // The cut comes after the masking, so the limit of 1024 applies to the text that is really
    // logged.
    return std::string(platform::cutUtf8(reply.dump(), 1024));
}

}  // namespace

SinaVerifyViewController::SinaVerifyViewController() = default;

SinaVerifyViewController::~SinaVerifyViewController() {
    // Undoes all that could still call back into the page: the delayed indicator check, the token
    // request and the web view.
    kit::cancelDelayed(this);
    dropRequest();
    if (mWebView != nullptr) {
        mWebView->setDelegate(nullptr);
    }
}

void SinaVerifyViewController::dropRequest() {
    if (mRequest) {
        // The delegate is cleared before the disconnect so that nothing the request does while
        // stopping reaches this page.
        mRequest->delegate = nullptr;
        mRequest->disconnect();
        mRequest.reset();
    }
}

// Built from the settings on each call. shouldStartLoad passes the same address to
// decideNavigation, which reads redirect_uri back out of it, so that parameter must stay in the
// query.
std::string SinaVerifyViewController::authorizeURL() {
    auto settings = platform::settings();
    WBParams params{{"client_id", WeiboManager::getSinaWeiboAppKey()},
                    {"response_type", std::string("code")},
                    {"redirect_uri", settings->sinaWeibo.redirectUri},
                    {"display", std::string("mobile")}};
    return WBRequest::serializeURL(sinaVerifyEndpoint("/oauth2/authorize"), params, "GET");
}

void SinaVerifyViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("微博授权"));
    mBackButton = new kit::Button(QRectF(6, (titleLayerViewSize.height() - 37) / 2, 50, 37));
    mBackButton->setBackgroundImage("setting_back_normal", kit::ControlState::Normal);
    mBackButton->setBackgroundImage("setting_back_hover", kit::ControlState::Highlighted);
    mBackButton->addTarget([this](kit::Button&) { onBackBtnClick(); });
    titleLayerView->addSubview(mBackButton);

    // Returning here leaves mWebView and mIndicatorView null, which is why the other methods test
    // them.
    if (platform::settings()->sinaWeibo.apiEndpoint.empty()) {
        // No service to ask: the page stays empty, and no web engine is
        // started for nothing.
        platform::logLine("SinaVerifyViewController: no Sina Weibo endpoint, nothing loaded");
        return;
    }
    QRectF bounds = contentLayerView->bounds();
    // Only the top edge moves, making the web view 2 taller than the content layer.
    mWebView = new kit::WebView(bounds.adjusted(0, -2, 0, 0));
    mWebView->setDelegate(this);
    contentLayerView->addSubview(mWebView);
    mIndicatorView = new kit::ActivityIndicator(kit::ActivityIndicator::Style::Gray);
    mIndicatorView->setCenter(QPointF(160, 200));
    contentLayerView->addSubview(mIndicatorView);

    platform::UrlRequest request(authorizeURL());
    request.timeout = platform::ms(platform::settings()->sinaWeibo.pageTimeoutMs);
    mWebView->loadRequest(request);
}

void SinaVerifyViewController::viewDidUnload() {
    TwoLayerViewController::viewDidUnload();
    // The views do not outlast the unload, so the pointers are cleared; a late delayed check then
    // finds null and stops.
    mWebView = nullptr;
    mIndicatorView = nullptr;
    mBackButton = nullptr;
}

void SinaVerifyViewController::onBackBtnClick() {
    auto* nav = navigationController();
    if (nav != nullptr && nav->topViewController() == this) {
        auto self = shared_from_this();
        // The exchange is dropped before leaving, or a late reply could still push the compose
        // page after the user went back.
        dropRequest();
        if (mWebView != nullptr) {
            mWebView->setDelegate(nullptr);
            mWebView->stopLoading();
        }
        nav->popViewController(true);
    }
}

bool SinaVerifyViewController::shouldStartLoad(const std::string& url) {
    // Once the token is stored, no further navigation may start a new exchange.
    if (mFinished) {
        return false;
    }
    auto navigation = WBAuthorizeWebView::decideNavigation(authorizeURL(), url);
    // The refusal code starts no exchange, but the verdict on the navigation is still returned
    // below.
    if (navigation.code && *navigation.code != WBAuthorize::kRefusedCode) {
        auto bound = static_cast<std::size_t>(platform::settings()->sinaWeibo.maxTokenLength);
        // The limit is inclusive: a code of exactly that length is exchanged, an empty or longer
        // one is only logged by its size.
        if (navigation.code->empty() || navigation.code->size() > bound) {
            platform::logf("SinaVerifyViewController: refused a code of %zu bytes",
                           navigation.code->size());
        } else {
            requestAccessTokenWithAuthorizeCode(*navigation.code);
        }
    }
    // Independent of the code: on the way back the navigation is refused even though its code has
    // just been sent off.
    return navigation.allowed;
}

void SinaVerifyViewController::requestAccessTokenWithAuthorizeCode(const std::string& code) {
    // A newer code replaces the exchange in flight, so only one reply can reach this page.
    dropRequest();
    auto settings = platform::settings();
    mRequest = WBRequest::requestWithURL(
        sinaVerifyEndpoint("/oauth2/access_token"), "POST",
        {{"client_id", WeiboManager::getSinaWeiboAppKey()},
         {"client_secret", WeiboManager::getSinaWeiboAppSecret()},
         {"grant_type", std::string("authorization_code")},
         {"redirect_uri", settings->sinaWeibo.redirectUri},
         {"code", code}},
        WBRequest::kWBRequestPostDataTypeNormal, {}, this);
    mRequest->connect();
}

void SinaVerifyViewController::requestDidFinishLoadingWithResult(WBRequest&,
                                                                 const WBRequestResult& result) {
    // The result is a variant, and anything but a JSON object is ignored, leaving the page as it
    // is.
    const auto* reply = std::get_if<nlohmann::json>(&result);
    if (reply == nullptr || !reply->is_object()) {
        return;
    }
    platform::logf("%s", sinaVerifyLoggable(*reply).c_str());
    auto token = WBAuthorize::tokenReplyText(*reply, "access_token");
    auto uid = WBAuthorize::tokenReplyText(*reply, "uid");
    if (!token || !uid) {
        platform::logLine(
            "SinaVerifyViewController: the reply holds no token or uid within the bounds, the "
            "page stays");
        return;
    }
    // Storing and reading back must both succeed; the lifetime from the reply decides whether the
    // token still counts as valid.
    if (!WeiboManager::setSinaWeiboAccessToken(*token, WBAuthorize::tokenReplyLifetime(*reply)) ||
        !WeiboManager::getSinaWeiboAccessToken()) {
        // Not kept (the keychain refused it, or it lapsed at once): the
        // compose page could send nothing, so the page stays.
        platform::logLine("SinaVerifyViewController: the token was not kept, the page stays");
        return;
    }
    mFinished = true;
    // Holds the page until the method ends, since the pop may release the last other reference.
    auto self = shared_from_this();
    mRequest.reset();
    if (mWebView != nullptr) {
        // The delegate goes first, so stopping the load cannot call back into a page that is
        // leaving.
        mWebView->setDelegate(nullptr);
        mWebView->stopLoading();
    }
    auto* nav = navigationController();
    if (nav == nullptr) {
        return;
    }
    // If another page lies on top, this one stays in the stack and the compose page is pushed over
    // it.
    if (nav->topViewController() == this) {
        nav->popViewController(false);
    }
    nav->pushViewController(
        std::make_shared<WeiboWriteController>(WeiboWriteController::kTypeSina), true);
}

void SinaVerifyViewController::webViewDidStartLoad(kit::WebView&) {
    if (mIndicatorView != nullptr) {
        mIndicatorView->startAnimating();
    }
}

void SinaVerifyViewController::webViewDidFinishLoad(kit::WebView&) {
    if (mIndicatorView != nullptr) {
        mIndicatorView->stopAnimating();
    }
}

void SinaVerifyViewController::webViewDidFailLoadWithError(kit::WebView&, const kit::WebError&) {
    if (mIndicatorView != nullptr) {
        mIndicatorView->stopAnimating();
    }
}

bool SinaVerifyViewController::webViewShouldStartLoadWithRequest(
    kit::WebView&, const platform::UrlRequest& request, kit::WebViewNavigationType) {
    if (shouldStartLoad(request.url)) {
        return true;
    }
    // A refused redirect ends its load with neither a finish nor a failure:
    // the indicator stops once the web view has let the load go.
    std::weak_ptr<kit::ViewController> weak = weak_from_this();
    // The check waits until the current callback has returned. If another load has begun by then,
    // isLoading is true and the indicator keeps running for it.
    kit::performAfter(
        std::chrono::milliseconds(0),
        [weak] {
            auto page = std::dynamic_pointer_cast<SinaVerifyViewController>(weak.lock());
            if (page && page->mWebView != nullptr && !page->mWebView->isLoading() &&
                page->mIndicatorView != nullptr) {
                page->mIndicatorView->stopAnimating();
            }
        },
        this);
    return false;
}
