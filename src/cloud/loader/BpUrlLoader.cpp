/*
 * Sends one HTTP request, follows redirects itself and reports to a listener. run() builds the
 * address and opens a connection through startConnection(); the connection's events come back
 * through Delegate to the handle methods, which pass them on or, for a redirect, open the next
 * connection. Completion, watchdog, local failure and cancel() compete for the listener, and
 * whoever takes it first ends the request, so onComplete() is called at most once. Connections are
 * started and stopped on the loop that called run(), while cancel() may come from another thread.
 */
#include "cloud/loader/BpUrlLoader.h"

#include <curl/curl.h>

#include "cloud/Util.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

// Replacing keeps the pair at its old position: after type, a=1, b=2, setting a to 3 gives type,
// a=3, b=2. The order therefore stays stable, and with it the address that BpDataLoader uses as
// cache key.
void setPair(BpUrlLoader::Pairs& pairs, const std::string& key, const std::string& value) {
    for (auto& [k, v] : pairs) {
        if (k == key) {
            v = value;
            return;
        }
    }
    pairs.emplace_back(key, value);
}

}  // namespace

// Carries the connection's events to the loader. It holds the loader while
// the request is open, so a loader that nobody else keeps (a one-shot
// report) still lives until its end.
class BpUrlLoader::Delegate : public platform::UrlConnectionDelegate {
public:
    explicit Delegate(std::shared_ptr<BpUrlLoader> loader) : mLoader(std::move(loader)) {}

    void connectionDidReceiveResponse(platform::UrlConnection&, int status,
                                      const platform::HeaderFields& headers) override {
        mLoader->handleResponse(status, headers);
    }
    void connectionDidSendBodyData(platform::UrlConnection&, std::int64_t written,
                                   std::int64_t total, std::int64_t expected) override {
        mLoader->handleSent(written, total, expected);
    }
    void connectionDidReceiveData(platform::UrlConnection&, std::string_view data) override {
        mLoader->handleData(data);
    }
    void connectionDidComplete(platform::UrlConnection& connection, int error) override {
        // Error text and send state are read from the connection here, because handleComplete()
        // lets go of the loader's reference to it.
        mLoader->handleComplete(error, connection.errorText(), connection.requestWentOut());
    }

private:
    std::shared_ptr<BpUrlLoader> mLoader;
};

BpUrlLoader::BpUrlLoader() {
    // These come first, so values a caller adds later under the same key replace them.
    BpProtocolAdapter::adapteDefaultCookies(*this);
    BpProtocolAdapter::adapteCommonUrlArguments(*this);
}

BpUrlLoader::~BpUrlLoader() {
    if (mWatchdog != 0 && mLoop) {
        mLoop->cancel(mWatchdog);
    }
}

void BpUrlLoader::setUrl(std::string url) {
    mUrl = std::move(url);
}

std::string BpUrlLoader::getParamUrl() const {
    if (mUrl.empty()) {
        return mUrl;
    }
    std::string url = mUrl;
    // An address that already has a query is continued with an ampersand: one ending in ?encrypt=1
    // becomes ?encrypt=1&type=ipad, while one without a query gets ?type=ipad. An empty address
    // stays empty, arguments or not.
    bool hasQuery = url.find('?') != std::string::npos;
    for (const auto& [key, value] : mArgus) {
        url += hasQuery ? '&' : '?';
        hasQuery = true;
        url += Util::stringByURLEncoding(key);
        url += '=';
        url += Util::stringByURLEncoding(value);
    }
    return url;
}

void BpUrlLoader::addArgWithKey(const std::string& key, const std::string& value) {
    setPair(mArgus, key, value);
}

void BpUrlLoader::addCookieWithKey(const std::string& key, const std::string& value) {
    setPair(mCookies, key, value);
}

void BpUrlLoader::removeCookieWithKey(const std::string& key) {
    std::erase_if(mCookies, [&](const auto& pair) { return pair.first == key; });
}

void BpUrlLoader::setHeaderFieldWithKey(const std::string& key, const std::string& value) {
    for (auto& [k, v] : mHeaderFields) {
        // HTTP header names ignore case, so a second spelling replaces the first value instead of
        // adding another line.
        if (platform::equalsIgnoreCase(k, key)) {
            v = value;
            return;
        }
    }
    mHeaderFields.emplace_back(key, value);
}

void BpUrlLoader::setHttpMethodGet() {
    mIsGet = true;
}

void BpUrlLoader::setHttpMethodPostWithData(std::string data) {
    mIsGet = false;
    mPostData = std::move(data);
    // The two body kinds exclude each other, and each setter clears the other's. startConnection()
    // looks at the data first, so data left behind would hide a stream.
    mInputStream.reset();
}

void BpUrlLoader::setHttpMethodPostWithInputStream(std::shared_ptr<platform::InputStream> stream,
                                                   std::int64_t size) {
    mIsGet = false;
    mInputStream = std::move(stream);
    mFileSize = size;
    mPostData.reset();
}

void BpUrlLoader::setExistTime(std::optional<std::string> date) {
    mLastModifiedTime = std::move(date);
}

void BpUrlLoader::setListener(std::shared_ptr<IBpUrlLoaderListenner> listener) {
    std::scoped_lock lock(mMutex);
    mListener = std::move(listener);
}

std::shared_ptr<IBpUrlLoaderListenner> BpUrlLoader::listener() const {
    std::scoped_lock lock(mMutex);
    return mListener;
}

std::shared_ptr<IBpUrlLoaderListenner> BpUrlLoader::takeListener() {
    std::scoped_lock lock(mMutex);
    // Emptying the member is what makes the end unique: later callers get null. It also drops the
    // reference that ties loader and listener together.
    return std::exchange(mListener, nullptr);
}

void BpUrlLoader::run() {
    auto self = shared_from_this();
    {
        std::scoped_lock lock(mMutex);
        if (mRan || mIsCancelled) {
            return;
        }
        // Set under the lock together with mLoop, so that cancel() on another thread sees either
        // no loop or a run that has begun.
        mRan = true;
        mLoop = platform::RunLoop::currentShared();
    }
    std::string url = getParamUrl();
    if (mUrl.empty()) {
        fail(kRefusedCode, "the request has no address");
        return;
    }
    std::string refusal;
    if (!startConnection(url, true, &refusal)) {
        fail(kRefusedCode, refusal);
        return;
    }
    std::scoped_lock lock(mMutex);
    // A time of zero or less means no watchdog. The timer is armed once, for the first connection,
    // and covers the redirects after it.
    if (mTimeOutMs > 0) {
        std::weak_ptr<BpUrlLoader> weak = self;
        mWatchdog = mLoop->postDelayed(std::chrono::milliseconds(mTimeOutMs), [weak] {
            if (auto loader = weak.lock()) {
                loader->onWatchdog();
            }
        });
    }
}

bool BpUrlLoader::startConnection(const std::string& url, bool withCookies,
                                  std::string* refusal) {
    auto settings = platform::settings();
    auto referer = BpProtocolAdapter::referer();
    if (!referer) {
        *refusal = "cloud.referer is not set";
        return false;
    }

    platform::UrlRequest request(url);
    request.timeout = platform::ms(settings->cloud.urlLoaderTimeoutMs);
    // libcurl never follows: a followed redirect is a request of our own,
    // so that no header of this one reaches another host.
    request.followRedirects = false;
    request.maxResponseBytes = mMaxResponseBytes;
    request.atMostOnce = mChangesService;
    // The &= form still calls setValue() for every header and remembers any refusal. One bad value
    // stops the whole request below, before a connection exists.
    bool safe = true;
    if (!mIsGet) {
        request.method = platform::UrlRequest::Method::Post;
        if (mPostData) {
            request.setBody(*mPostData);
            safe &= request.setValue("User-Agent", "Mozilla/4.0");
        } else if (mInputStream) {
            // A negative size is sent as 0; cast directly, -1 would become 18446744073709551615.
            request.setBodyStream(mInputStream,
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(mFileSize, 0)));
            safe &= request.setValue("Connection", "Keep-alive");
        } else {
            request.setBody(std::string());
        }
    }
    for (const auto& [key, value] : mHeaderFields) {
        safe &= request.setValue(key, value);
    }
    safe &= request.setValue("Referer", *referer);
    if (mLastModifiedTime) {
        safe &= request.setValue("If-Modified-Since", *mLastModifiedTime);
    }
    // Session cookies stay with the cloud's own hosts and the addresses its
    // replies hand out; anywhere else, and after a redirect, the header
    // goes out empty.
    std::string cookie;
    // False for withCookies marks a redirect hop, which gets no cookies even when it leads back to
    // a cloud host.
    if (withCookies && BpProtocolAdapter::mayCarryCookies(url)) {
        for (const auto& [key, value] : mCookies) {
            if (!platform::isSafeHeaderText(key) || !platform::isSafeHeaderText(value)) {
                safe = false;
            }
            if (!cookie.empty()) {
                cookie += "; ";
            }
            cookie += key + "=" + value;
        }
    } else if (!mCookies.empty()) {
        platform::logf("cloud: %s is not a cloud host or was reached by a redirect; no cookies "
                       "are sent",
                       url.c_str());
    }
    safe &= request.setValue("Cookie", cookie);
    if (!safe) {
        *refusal = "a header or cookie value holds a line break or NUL";
        return false;
    }

    auto connection = platform::UrlConnection::start(std::move(request),
                                                     std::make_shared<Delegate>(shared_from_this()));
    std::scoped_lock lock(mMutex);
    // Remembers the address of this hop, against which a relative Location is resolved. mUrl stays
    // the first address and serves the logs.
    mCurrentUrl = url;
    mConnection = std::move(connection);
    return true;
}

// A request refused before it is sent still ends through the listener, on
// the loop and never inside run().
void BpUrlLoader::fail(int code, const std::string& reason) {
    platform::logf("cloud: %s not sent: %s", mUrl.c_str(), reason.c_str());
    auto self = shared_from_this();
    // Holds the loader until the posted step has run, as there is no connection whose delegate
    // would do so.
    mLoop->post([self, code] {
        if (self->mIsCancelled) {
            return;
        }
        if (auto listener = self->takeListener()) {
            listener->onComplete(code, *self);
        }
    });
}

void BpUrlLoader::cancel() {
    if (mIsCancelled.exchange(true)) {
        return;
    }
    std::shared_ptr<platform::RunLoop> loop;
    {
        std::scoped_lock lock(mMutex);
        loop = mLoop;
        if (mWatchdog != 0 && loop) {
            loop->cancel(mWatchdog);
            mWatchdog = 0;
        }
    }
    // The flag was set before the lock was taken, and run() tests it under that lock. If no loop
    // is seen here, a later run() returns at its test, so tearing down on this thread meets no
    // connection being started.
    if (!loop || loop->isCurrent()) {
        teardown();
        return;
    }
    // The connection belongs to the loader's thread: it is stopped there.
    // The flag set above already silences every event until then.
    auto self = shared_from_this();
    {
        std::scoped_lock lock(mMutex);
        mListener.reset();
    }
    // Posted work waits for the step now running on the loop. A connection that run() is just
    // opening is therefore stored by then, and teardown() finds it.
    loop->post([self] { self->teardown(); });
}

void BpUrlLoader::teardown() {
    std::shared_ptr<platform::UrlConnection> connection;
    std::shared_ptr<IBpUrlLoaderListenner> listener;
    {
        std::scoped_lock lock(mMutex);
        connection = std::exchange(mConnection, nullptr);
        listener = std::exchange(mListener, nullptr);
    }
    // Both members were moved to locals under the lock, so the cancel and the release of the
    // listener happen without it and may call back into this loader.
    if (connection) {
        connection->cancel();
    }
}

bool BpUrlLoader::commandWentOut() const {
    std::scoped_lock lock(mMutex);
    // Answers only while a connection is held. Once the request has completed or been torn down
    // the result is false, so callers ask before they cancel.
    return mChangesService && mConnection && mConnection->requestWentOut();
}

void BpUrlLoader::onWatchdog() {
    // Read before the connection is taken out below, and outside that block because
    // commandWentOut() locks the mutex itself.
    const bool wentOut = commandWentOut();
    std::shared_ptr<platform::UrlConnection> connection;
    {
        std::scoped_lock lock(mMutex);
        mWatchdog = 0;
        connection = std::exchange(mConnection, nullptr);
    }
    if (mIsCancelled) {
        return;
    }
    if (connection) {
        connection->cancel();
    }
    if (auto listener = takeListener()) {
        listener->onComplete(wentOut ? kAnswerLateCode : kWatchdogCode, *this);
    }
}

namespace {

// The Location of a redirect resolved against the address it came from;
// nothing when it does not parse.
std::optional<std::string> redirectTarget(const std::string& from, const std::string& location) {
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> target;
    char* text = nullptr;
    // The second set resolves against the first, so their order matters: from /a/b?x=1 a Location
    // of c gives /a/c, while an absolute Location replaces the address entirely.
    if (curl_url_set(handle, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        target = text;
    }
    curl_free(text);
    curl_url_cleanup(handle);
    return target;
}

bool isFollowedStatus(int status) {
    // 304 is left out on purpose of the caller: it has to reach the listener, which answers it
    // from the cache.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void BpUrlLoader::handleResponse(int status, const platform::HeaderFields& headers) {
    if (mIsCancelled) {
        return;
    }
    mAnswerBegun = true;
    // A redirect of a POST, one without a usable Location and one past kMaxRedirects all go to the
    // listener as ordinary replies with their 3xx status.
    if (mFollowsRedirects && mIsGet && isFollowedStatus(status)) {
        auto location = headers.find("Location");
        if (location != headers.end() && !location->second.empty() &&
            mRedirects < kMaxRedirects) {
            mRedirectTo = redirectTarget(mCurrentUrl, location->second);
            if (mRedirectTo) {
                return;  // the body of a redirect is not the reply
            }
        }
    }
    if (auto l = listener()) {
        l->onResponse(status, headers, *this);
    }
}

void BpUrlLoader::handleSent(std::int64_t sent, std::int64_t all, std::int64_t total) {
    if (mIsCancelled) {
        return;
    }
    if (auto l = listener()) {
        l->onSent(sent, all, total, *this);
    }
}

void BpUrlLoader::handleData(std::string_view data) {
    // A pending redirect target means these bytes belong to the redirect's own page, so they are
    // dropped.
    if (mIsCancelled || mRedirectTo) {
        return;
    }
    if (auto l = listener()) {
        l->onReceive(data, *this);
    }
}

void BpUrlLoader::handleComplete(int code, const std::string& errorText, bool requestWentOut) {
    {
        std::scoped_lock lock(mMutex);
        // The watchdog is left running only when a redirect is about to be followed; any other
        // completion stops it.
        if (mWatchdog != 0 && !(mRedirectTo && code == 0)) {
            mLoop->cancel(mWatchdog);
            mWatchdog = 0;
        }
        mConnection.reset();
    }
    if (mIsCancelled) {
        return;
    }
    // Clearing mRedirectTo is needed before the next hop, or handleData() would throw away the
    // real reply. A redirect whose own connection failed is not followed, and its error is
    // reported.
    if (auto next = std::exchange(mRedirectTo, std::nullopt); next && code == 0) {
        ++mRedirects;
        platform::logf("cloud: %s redirects to %s", mCurrentUrl.c_str(), next->c_str());
        std::string refusal;
        if (startConnection(*next, false, &refusal)) {
            return;  // the watchdog keeps running over the whole chain
        }
        code = kRefusedCode;
    }
    if (code != 0) {
        platform::logf("cloud: request to %s failed: %d (%s)", mUrl.c_str(), code,
                       errorText.c_str());
    }
    // Only commands marked as changing the service get these codes, and only when sent whole. A
    // connection lost before any response gives kAnswerLostCode, one lost after the response began
    // gives kAnswerCutCode. Other requests keep the plain connection code.
    if (code == platform::UrlError::NetworkConnectionLost && mChangesService && requestWentOut) {
        platform::logf("cloud: the command to %s went out whole before its connection was lost%s: "
                       "the service may have carried it out",
                       mUrl.c_str(), mAnswerBegun ? " in the middle of its answer" : "");
        code = mAnswerBegun ? kAnswerCutCode : kAnswerLostCode;
    }
    if (code == platform::UrlError::TimedOut && mChangesService && requestWentOut) {
        platform::logf("cloud: the command to %s went out whole before the service fell silent: "
                       "the service may have carried it out",
                       mUrl.c_str());
        code = kAnswerLateCode;
    }
    // Null when the watchdog or a cancel took the listener first; the completion then goes
    // unreported.
    if (auto l = takeListener()) {
        l->onComplete(code, *this);
    }
}
