/*
 * Takes a member through the web step of the Tencent Weibo sign-in and stores the resulting token
 * pair. Each navigation of the web view passes through shouldStartLoad, which lets pages load
 * until one brings a verifier, then blocks that load and schedules the exchange. The exchange
 * fills a process-wide token cache, writes it through WeiboManager and swaps this page for the
 * compose page. The static getters share that cache, which loads the stored pair at most once
 * until it is reset.
 */
#include "ui/share/QQVerifyViewController.h"

#include <QUrl>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "services/weibo/QOAEncoding.h"
#include "services/weibo/QWeiboApi.h"
#include "services/weibo/WeiboManager.h"
#include "ui/kit/Runtime.h"
#include "ui/share/WeiboWriteController.h"

namespace {

// The read flag is separate from the two values so that an absent token counts as an answer too: a
// member without tokens does not cause a new lookup on each getter call.
struct QQVerifyTokens {
    bool read = false;
    std::optional<std::string> key;
    std::optional<std::string> secret;
};

QQVerifyTokens& qqVerifyTokens() {
    static QQVerifyTokens tokens;
    return tokens;
}

void qqVerifyReadTokens() {
    auto& tokens = qqVerifyTokens();
    if (!tokens.read) {
        tokens.read = true;
        tokens.key = WeiboManager::getQQWeiboAccessToken();
        tokens.secret = WeiboManager::getQQWeiboAccessTokenSecret();
    }
}

// Reduces an address to its lower-case host, dropping scheme, port and path. An address that does
// not parse gives an empty string.
std::string qqVerifyHostOf(const std::string& url) {
    QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid()) {
        return {};
    }
    return parsed.host().toLower().toStdString();
}

}  // namespace

QQVerifyViewController::QQVerifyViewController(std::string url, std::string requestTokenKey,
                                               std::string requestTokenSecret)
    : mUrl(std::move(url)),
      mRequestTokenKey(std::move(requestTokenKey)),
      mRequestTokenSecret(std::move(requestTokenSecret)) {}

QQVerifyViewController::~QQVerifyViewController() {
    // The pending exchange is scheduled under this page as its key, so it is cancelled with the
    // page. The web view holds a plain pointer to its delegate, which is cleared for the same
    // reason.
    kit::cancelDelayed(this);
    if (mWebView != nullptr) {
        mWebView->setDelegate(nullptr);
    }
}

std::optional<std::string> QQVerifyViewController::getTokenKey() {
    qqVerifyReadTokens();
    return qqVerifyTokens().key;
}

std::optional<std::string> QQVerifyViewController::getTokenSecret() {
    qqVerifyReadTokens();
    return qqVerifyTokens().secret;
}

void QQVerifyViewController::saveDefaultKey() {
    auto& tokens = qqVerifyTokens();
    // Marks the cache as read so that a later getter keeps this pair instead of loading over it.
    tokens.read = true;
    WeiboManager::setQQWeiboAccessToken(tokens.key);
    WeiboManager::setQQWeiboAccessTokenSecret(tokens.secret);
}

void QQVerifyViewController::resetTokens() {
    // A fresh value also clears the read flag, so the next getter loads the stored pair again. The
    // stored items themselves are not touched.
    qqVerifyTokens() = QQVerifyTokens();
}

std::optional<std::string> QQVerifyViewController::valueForKey(const std::string& key,
                                                               const std::string& query) {
    // Walks the query piece by piece. For the key oauth_verifier in "a=1&oauth_verifier=xyz", the
    // first piece "a=1" does not match, start moves to 4, and the second piece has its equals sign
    // at 14, so "xyz" is returned.
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        std::string piece =
            query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t eq = piece.find('=');
        // A piece counts only with exactly one equals sign. "k=ab=" is passed over and the search
        // goes on, while "k=" matches with an empty value.
        if (eq != std::string::npos && piece.find('=', eq + 1) == std::string::npos &&
            piece.compare(0, eq, key) == 0 && eq == key.size()) {
            return piece.substr(eq + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return std::nullopt;
}

void QQVerifyViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("微博授权"));
    // Centres the 37-high button in the title layer: a layer 45 high puts it at y = 4.
    mBackButton = new kit::Button(QRectF(6, (titleLayerViewSize.height() - 37) / 2, 50, 37));
    mBackButton->setBackgroundImage("setting_back_normal", kit::ControlState::Normal);
    mBackButton->setBackgroundImage("setting_back_hover", kit::ControlState::Highlighted);
    mBackButton->addTarget([this](kit::Button&) { onBackBtnClick(); });
    titleLayerView->addSubview(mBackButton);

    QRectF bounds = contentLayerView->bounds();
    // Moves only the top edge, so the web view starts 2 above the content layer and is 2 taller
    // than it.
    mWebView = new kit::WebView(bounds.adjusted(0, -2, 0, 0));
    mWebView->setDelegate(this);
    contentLayerView->addSubview(mWebView);
    // The key is appended as it is, without separator or escaping, so mUrl must end exactly where
    // the token's value belongs.
    platform::UrlRequest request(mUrl + mRequestTokenKey);
    request.timeout = platform::ms(platform::settings()->tencentWeibo.requestTimeoutMs);
    if (isAllowedAddress(request.url)) {
        mWebView->loadRequest(request);
    }
}

void QQVerifyViewController::viewDidUnload() {
    TwoLayerViewController::viewDidUnload();
    // The pointers are cleared because the views do not outlast the unload; the other methods test
    // mWebView for null before using it.
    mWebView = nullptr;
    mBackButton = nullptr;
}

void QQVerifyViewController::onBackBtnClick() {
    auto* nav = navigationController();
    // A second tap during the pop finds another page on top and does nothing.
    if (nav != nullptr && nav->topViewController() == this) {
        // Popping may release the last other reference to this page, so one is held until the
        // method returns.
        auto self = shared_from_this();
        if (mWebView != nullptr) {
            mWebView->setDelegate(nullptr);
            mWebView->stopLoading();
        }
        nav->popViewController(true);
    }
}

// Besides the scheme, a host is required: "http:foo" is refused.
bool QQVerifyViewController::isAllowedAddress(const std::string& url) {
    QUrl parsed(QString::fromStdString(url));
    QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == "http" || scheme == "https") &&
           !parsed.host().isEmpty();
}

bool QQVerifyViewController::bringsVerifier(const std::string& url) const {
    // Only hosts are compared. shouldStartLoad has already refused addresses without a host, so an
    // empty host from the settings cannot match here.
    std::string host = qqVerifyHostOf(url);
    return host == qqVerifyHostOf(mUrl) ||
           host == qqVerifyHostOf(platform::settings()->tencentWeibo.callbackUrl);
}

bool QQVerifyViewController::shouldStartLoad(const std::string& url) {
    if (mFinished) {
        return false;
    }
    if (!isAllowedAddress(url)) {
        platform::logLine("QQVerifyViewController: refused an address that is not http or https");
        return false;
    }
    if (!bringsVerifier(url)) {
        // Another host of the provider, on the way through a sign-in.
        return true;
    }
    QUrl parsed(QString::fromStdString(url));
    // The query is split while still percent-encoded, so an encoded "&" or "=" inside a value
    // cannot break a pair apart. The verifier is handed on in that encoded form.
    auto verifier = valueForKey("oauth_verifier", parsed.query(QUrl::FullyEncoded).toStdString());
    if (!verifier || verifier->empty()) {
        return true;
    }
    // Set before the exchange is scheduled, so further navigations in between are refused and a
    // second verifier cannot start another exchange.
    mFinished = true;
    // The exchange replaces this page, web view and all: it runs once the
    // engine is out of this call.
    std::weak_ptr<kit::ViewController> weak = weak_from_this();
    kit::performAfter(
        std::chrono::milliseconds(0),
        [weak, verifier = *verifier] {
            if (auto page = std::dynamic_pointer_cast<QQVerifyViewController>(weak.lock())) {
                page->exchange(verifier);
            }
        },
        this);
    return false;
}

void QQVerifyViewController::exchange(const std::string& verifier) {
    auto reply = QWeiboSyncApi::getAccessToken(WeiboManager::getQQWeiboAppKey(),
                                               WeiboManager::getQQWeiboAppSecret(),
                                               mRequestTokenKey, mRequestTokenSecret, verifier);
    // The reply carries the secret: only whether it came is logged.
    platform::logf("\nget access token:%s", reply ? "(reply)" : "(none)");
    // A missing reply is parsed as an empty string, yields no pairs and so ends in the same branch
    // as a reply without tokens.
    auto pairs = QAdditions::parseURLQueryString(reply.value_or(""));
    auto& tokens = qqVerifyTokens();
    tokens.read = true;
    // The old pair goes first, so a failed exchange cannot leave an earlier token in place.
    tokens.key.reset();
    tokens.secret.reset();
    // The limit is inclusive and applies to key and secret separately.
    auto bound = platform::settings()->tencentWeibo.tokenMaxBytes;
    auto key = pairs.find("oauth_token");
    auto secret = pairs.find("oauth_token_secret");
    // Only a whole pair within bounds is kept; anything else leaves the
    // member without a Tencent token.
    if (key != pairs.end() && secret != pairs.end() && !key->second.empty() &&
        !secret->second.empty() && key->second.size() <= bound && secret->second.size() <= bound) {
        tokens.key = key->second;
        tokens.secret = secret->second;
    }
    // Runs for an empty pair as well, which removes the stored items. The compose page is opened
    // in either case.
    saveDefaultKey();

    auto* nav = navigationController();
    if (nav == nullptr) {
        return;
    }
    // Keeps this page alive through the pop below; nav was fetched beforehand, while the page was
    // still on the stack.
    auto self = shared_from_this();
    if (mWebView != nullptr) {
        mWebView->setDelegate(nullptr);
    }
    if (nav->topViewController() == this) {
        // Popped without animation so that only the push of the compose page is seen.
        nav->popViewController(false);
    }
    nav->pushViewController(std::make_shared<WeiboWriteController>(WeiboWriteController::kTypeQQ),
                            true);
}

void QQVerifyViewController::webViewDidStartLoad(kit::WebView&) {
    showActivity();
}

void QQVerifyViewController::webViewDidFinishLoad(kit::WebView&) {
    hideActivity();
}

void QQVerifyViewController::webViewDidFailLoadWithError(kit::WebView&, const kit::WebError&) {
    hideActivity();
}

bool QQVerifyViewController::webViewShouldStartLoadWithRequest(kit::WebView&,
                                                               const platform::UrlRequest& request,
                                                               kit::WebViewNavigationType) {
    return shouldStartLoad(request.url);
}
