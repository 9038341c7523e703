/*
 * Runs one HTTP request through the process's gate and the platform's connection. Setters only
 * store what to send; run() asks for a place, and startConnection() builds the request from the
 * stored values, at once or when placeGiven() arrives on the loop that called run(). Connection
 * events go to the weakly held delegate first and then to the subclass hooks, with a check between
 * because the delegate may cancel or rerun the loader. The state lies in mPlace, mConnection and
 * mCancelled, which no lock guards. Completion without a rerun, cancel and destruction give the
 * place back.
 */
#include "peer/http/TpURLLoader.h"

#include "peer/http/TpRequestGate.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "platform/UrlEscape.h"

namespace {

// A CR or LF would end the header line early and let a name or value add
// fields of its own; a NUL would cut it.
using platform::isSafeHeaderText;

}  // namespace

TpURLLoader::TpURLLoader() = default;

TpURLLoader::~TpURLLoader() {
    if (mConnection) {
        mConnection->cancel();
    }
    leaveGate();
}

void TpURLLoader::setUrl(Text url) {
    mUrl = std::move(url);
}

// A missing or refused value leaves an earlier one under the same key in place; an accepted one
// replaces it.
void TpURLLoader::addArgWithKey(const std::string& key, const Text& value) {
    if (!value) {
        return;
    }
    if (!isSafeHeaderText(key) || !isSafeHeaderText(*value)) {
        platform::logLine("TpURLLoader: refused an argument holding CR, LF or NUL");
        return;
    }
    mArgus[key] = *value;
}

void TpURLLoader::addCookieWithKey(const std::string& key, const Text& value) {
    if (!value) {
        return;
    }
    if (!isSafeHeaderText(key) || !isSafeHeaderText(*value)) {
        platform::logLine("TpURLLoader: refused a cookie holding CR, LF or NUL");
        return;
    }
    mCookies[key] = *value;
}

void TpURLLoader::setHttpMethodGet() {
    mIsGet = true;
}

void TpURLLoader::setHttpMethodPostWithData(std::string data) {
    mIsGet = false;
    mPostData = std::move(data);
    // One body source at a time: startConnection() takes the bytes whenever mPostData is set, so
    // each POST setter clears the other's source.
    mInputStream.reset();
}

void TpURLLoader::setHttpMethodPostWithInputStream(std::shared_ptr<platform::InputStream> stream,
                                                   std::int64_t size) {
    mIsGet = false;
    mInputStream = std::move(stream);
    mFileSize = size;
    mPostData.reset();
}

void TpURLLoader::run() {
    if ((mConnection && mConnection->isActive()) || mPlace == Place::Waiting) {
        return;
    }
    // A cancelled loader may run again, but cancel() dropped its delegate, which has to be set
    // anew.
    mCancelled = false;
    // A loader run again from its delegate's onComplete keeps its place.
    if (mPlace == Place::Held) {
        startConnection();
        return;
    }
    mGateLoop = platform::RunLoop::currentShared();
    // A waiting loader that is owned stays alive until it starts, as a
    // running one does.
    auto keep = weak_from_this().lock();
    TpRequestGate::Claim claim;
    // With both marks set, the host-information claim wins; with neither, the claim stays of kind
    // Own.
    if (mHostInfoPeer) {
        claim = {TpRequestGate::Kind::HostInformation, *mHostInfoPeer};
    } else if (mShareHost) {
        claim = {TpRequestGate::Kind::ShareDownload, *mShareHost};
    }
    // The gate knows the request by this pointer, the same one leaveGate() passes. A queued start
    // is posted to this thread's own loop, so it finds mPlace already set to Waiting below.
    bool now = TpRequestGate::shared().enter(this, std::move(claim), mGateLoop,
                                             [this, keep] { placeGiven(); });
    mPlace = now ? Place::Held : Place::Waiting;
    if (now) {
        startConnection();
    }
}

void TpURLLoader::placeGiven() {
    if (mPlace != Place::Waiting) {
        return;
    }
    mPlace = Place::Held;
    startConnection();
}

void TpURLLoader::leaveGate(bool answered) {
    if (mPlace == Place::None) {
        return;
    }
    // Cleared first, so that a second call, such as the destructor's after cancel(), does nothing.
    mPlace = Place::None;
    // Leaving comes before the withdrawal: in the other order, a place freed on another thread
    // could still post the start after cancelOwner had run.
    TpRequestGate::shared().leave(this, answered);
    // A place given and not yet taken: its start is withdrawn.
    mGateLoop->cancelOwner(this);
}

// Reads the stored values now, not at run(): a setter called while the request waits still takes
// effect, except for the gate claim, which is already queued.
void TpURLLoader::startConnection() {
    platform::UrlRequest request(platform::escapeUrl(mUrl.value_or("")));
    request.timeout =
        mTimeout ? *mTimeout
                 : std::chrono::milliseconds(platform::settings()->peer.urlLoaderTimeoutMs);
    if (mReceiveBufferBytes) {
        request.receiveBufferBytes = *mReceiveBufferBytes;
    }
    request.followRedirects = mFollowRedirects;
    request.maxResponseBytes = mMaxReplyBytes;
    request.admitAddress = mAdmitAddress;
    for (const auto& [name, value] : mArgus) {
        // A refused name is logged and the request still goes out.
        if (!request.setValue(name, value)) {
            platform::logf("TpURLLoader: argument %s is not a header field name", name.c_str());
        }
    }
    if (!mIsGet) {
        request.method = platform::UrlRequest::Method::Post;
        if (mPostData) {
            request.setBody(*mPostData);
            request.setValue("Content-Length", std::to_string(mPostData->size()));
        } else {
            request.setBodyStream(mInputStream, mFileSize > 0 ? mFileSize : 0);
            request.setValue("Content-Length", std::to_string(mFileSize));
        }
    }
    setCookiesToRequest(request, mCookies);

    // Owned loaders stay alive while their request runs; a loader owned
    // otherwise cancels the request when it is destroyed.
    std::shared_ptr<UrlConnectionDelegate> self(weak_from_this().lock(),
                                                static_cast<UrlConnectionDelegate*>(this));
    // The aliasing pointer shares the loader's ownership but points at its private delegate base;
    // for a loader without a shared owner it points there and owns nothing.
    mConnection = platform::UrlConnection::start(std::move(request), std::move(self));
    if (auto onStart = std::move(mOnStart)) {
        // Emptied before the call, since a moved-from function may still hold something, and so
        // that the callback can set one for the next run.
        mOnStart = nullptr;
        onStart();
    }
}

void TpURLLoader::cancel() {
    // Leaving the gate may let go of the last owner of this loader.
    auto guard = weak_from_this().lock();
    mCancelled = true;
    // Moved out first, so that stillRunning() is already false for whatever cancelling the
    // connection sets off.
    if (auto connection = std::move(mConnection)) {
        connection->cancel();
    }
    mDelegate.reset();
    // Counts as unanswered even if a response head had come, so a host-information request that
    // held its place marks its peer as asked in vain.
    leaveGate();
}

void TpURLLoader::setUserData(std::any data) {
    mUserData = std::move(data);
}

std::any TpURLLoader::getUserData() const {
    return mUserData;
}

std::shared_ptr<TpURLLoaderDelegate> TpURLLoader::getMDelegate() const {
    return mDelegate.lock();
}

void TpURLLoader::setMDelegate(std::weak_ptr<TpURLLoaderDelegate> delegate) {
    mDelegate = std::move(delegate);
}

void TpURLLoader::setExistTime(Text time) {
    mLastModifiedTime = std::move(time);
}

Text TpURLLoader::getValueFromArg(const std::string& key) const {
    auto found = mArgus.find(key);
    return found == mArgus.end() ? Text() : Text(found->second);
}

// startConnection() does not use this form: it sends the arguments as header fields.
Text TpURLLoader::getParamUrl() const {
    return addArgsToURL(mUrl, mArgus);
}

Text TpURLLoader::addArgsToURL(const Text& url, const std::map<std::string, std::string>& args) {
    if (!url) {
        return url;
    }
    std::string out = *url;
    bool hasQuery = out.find('?') != std::string::npos;
    // For a=1 and b=2, "/p" becomes "/p?b=2&a=1" and "/p?x=0" becomes "/p?x=0&b=2&a=1".
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
        out += hasQuery ? "&" : "?";
        hasQuery = true;
        out += stringByURLEncoding(arg->first);
        out += "=";
        out += stringByURLEncoding(arg->second);
    }
    return out;
}

std::string TpURLLoader::stringByURLEncoding(std::string_view value) {
    return platform::percentEscape(value, "-_.~");
}

void TpURLLoader::setCookiesToRequest(platform::UrlRequest& request,
                                      const std::map<std::string, std::string>& cookies) const {
    std::string header;
    for (const auto& [name, value] : cookies) {
        if (!header.empty()) {
            header += " ";
        }
        header += name + "=" + value + ";";
    }
    request.setValue("Cookie", header);
}

bool TpURLLoader::stillRunning(const platform::UrlConnection& connection) const {
    // The pointer comparison drops events of an earlier connection once the loader has been run
    // again.
    return !mCancelled && mConnection.get() == &connection;
}

void TpURLLoader::connectionDidReceiveResponse(platform::UrlConnection& connection, int status,
                                               const platform::HeaderFields& headers) {
    if (auto delegate = mDelegate.lock()) {
        delegate->onResponse(status, headers, this);
    }
    if (stillRunning(connection)) {
        onConnectionResponse(status, headers);
    }
}

void TpURLLoader::connectionDidSendBodyData(platform::UrlConnection& connection,
                                            std::int64_t bytesWritten,
                                            std::int64_t totalBytesWritten,
                                            std::int64_t totalBytesExpected) {
    if (auto delegate = mDelegate.lock()) {
        delegate->onSent(bytesWritten, totalBytesWritten, totalBytesExpected, this);
    }
    if (stillRunning(connection)) {
        onConnectionSent(bytesWritten, totalBytesWritten, totalBytesExpected);
    }
}

void TpURLLoader::connectionDidReceiveData(platform::UrlConnection& connection,
                                           std::string_view data) {
    if (auto delegate = mDelegate.lock()) {
        delegate->onReceive(data, this);
    }
    if (stillRunning(connection)) {
        onConnectionData(data);
    }
}

void TpURLLoader::connectionDidComplete(platform::UrlConnection& connection, int error) {
    if (!stillRunning(connection)) {
        return;
    }
    if (error != 0) {
        // The request's own end says what failed, where it matters.
        platform::traceLine("Connection failed");
    }
    // The place is still held during this call, so a run() from onComplete starts directly instead
    // of queueing behind others.
    if (auto delegate = mDelegate.lock()) {
        delegate->onComplete(error, this);
    }
    if (mCancelled) {
        return;  // cancel() already let go of the connection and the delegate
    }
    // A delegate that ran this loader again from onComplete keeps its new
    // request and delegate.
    if (mConnection.get() == &connection) {
        mConnection.reset();
        mDelegate.reset();
        // Any completed reply counts as answered, an HTTP error status included, since only a
        // connection error makes this false.
        leaveGate(error == 0);
    }
    // Reached after a rerun too: the hook then reports the request that ended while mConnection is
    // already the new one.
    if (error != 0) {
        onConnectionFailed(error);
    } else {
        onConnectionFinished();
    }
}
