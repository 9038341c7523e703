#include "platform/UrlConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/CurlMulti.h"
#include "platform/PlainHttpUpload.h"
#include "platform/TextUtil.h"

namespace platform {

namespace {

// Where a redirect chain gives up (UrlError::HTTPTooManyRedirects).
constexpr long kMaxRedirects = 16;

// How many idle easy handles are kept for reuse.
constexpr std::size_t kKeptEasyHandles = 8;

// curl's bounds for its receive buffer (CURLOPT_BUFFERSIZE).
constexpr long kLeastReceiveBufferBytes = 1024;
constexpr long kMostReceiveBufferBytes = 10 * 1024 * 1024;
// A body read from a stream goes out in pieces of up to a MiB: a large file
// costs a few reads and writes per MiB instead of one per 64 KiB (curl's
// default), and an upload holds at most this much of it in memory.
constexpr long kSendPieceBytes = 1024 * 1024;

// Body bytes a connection holds before curl pauses the transfer until they
// have been handed out: memory stays flat however fast the peer sends.
constexpr std::size_t kHeldBodyBytes = 1024 * 1024;

// Handed-out body buffers kept per connection for the next bytes.
constexpr std::size_t kSpareBuffers = 2;

// How many times within its time-out an idle request looks at what its
// peer has taken: a request times out at most an eighth of its time-out
// late after the peer last took a byte.
constexpr int kLooksPerTimeout = 8;

struct EasyPool {
    std::mutex mutex;
    std::vector<CURL*> idle;
};

EasyPool& easyPool() {
    // Never destroyed: connections may end after static destruction began.
    static auto* pool = new EasyPool;
    return *pool;
}

// Only these schemes are spoken, for the request and for every redirect.
constexpr const char* kProtocols = "http,https";

struct CurlErrorMapping {
    CURLcode curl;
    int url;
};

// Every curl failure that has a closer meaning than UrlError::Unknown.
constexpr CurlErrorMapping kCurlErrors[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, UrlError::UnsupportedURL},
    {CURLE_URL_MALFORMAT, UrlError::BadURL},
    {CURLE_COULDNT_RESOLVE_PROXY, UrlError::CannotFindHost},
    {CURLE_COULDNT_RESOLVE_HOST, UrlError::CannotFindHost},
    {CURLE_COULDNT_CONNECT, UrlError::CannotConnectToHost},
    {CURLE_QUIC_CONNECT_ERROR, UrlError::CannotConnectToHost},
    {CURLE_OPERATION_TIMEDOUT, UrlError::TimedOut},
    {CURLE_WEIRD_SERVER_REPLY, UrlError::BadServerResponse},
    {CURLE_HTTP2, UrlError::BadServerResponse},
    {CURLE_GOT_NOTHING, UrlError::NetworkConnectionLost},
    {CURLE_PARTIAL_FILE, UrlError::NetworkConnectionLost},
    {CURLE_SEND_ERROR, UrlError::NetworkConnectionLost},
    {CURLE_RECV_ERROR, UrlError::NetworkConnectionLost},
    {CURLE_HTTP2_STREAM, UrlError::NetworkConnectionLost},
    {CURLE_TOO_MANY_REDIRECTS, UrlError::HTTPTooManyRedirects},
    {CURLE_LOGIN_DENIED, UrlError::UserAuthenticationRequired},
    {CURLE_AUTH_ERROR, UrlError::UserAuthenticationRequired},
    {CURLE_BAD_CONTENT_ENCODING, UrlError::CannotDecodeContentData},
    {CURLE_FILESIZE_EXCEEDED, UrlError::DataLengthExceedsMaximum},
    {CURLE_READ_ERROR, UrlError::RequestBodyStreamExhausted},
    {CURLE_SEND_FAIL_REWIND, UrlError::RequestBodyStreamExhausted},
    {CURLE_SSL_CONNECT_ERROR, UrlError::SecureConnectionFailed},
    {CURLE_SSL_ENGINE_NOTFOUND, UrlError::SecureConnectionFailed},
    {CURLE_SSL_ENGINE_SETFAILED, UrlError::SecureConnectionFailed},
    {CURLE_SSL_ENGINE_INITFAILED, UrlError::SecureConnectionFailed},
    {CURLE_SSL_CERTPROBLEM, UrlError::SecureConnectionFailed},
    {CURLE_SSL_CIPHER, UrlError::SecureConnectionFailed},
    {CURLE_SSL_CACERT_BADFILE, UrlError::SecureConnectionFailed},
    {CURLE_SSL_SHUTDOWN_FAILED, UrlError::SecureConnectionFailed},
    {CURLE_SSL_CRL_BADFILE, UrlError::SecureConnectionFailed},
    {CURLE_PEER_FAILED_VERIFICATION, UrlError::ServerCertificateUntrusted},
    {CURLE_SSL_ISSUER_ERROR, UrlError::ServerCertificateUntrusted},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, UrlError::ServerCertificateUntrusted},
    {CURLE_SSL_INVALIDCERTSTATUS, UrlError::ServerCertificateUntrusted},
    {CURLE_SSL_CLIENTCERT, UrlError::ClientCertificateRequired},
};

std::atomic<int> gLastSocketError{0};

}  // namespace

int UrlError::fromCurl(CURLcode code) {
    if (code == CURLE_OK) {
        return 0;
    }
    for (const CurlErrorMapping& mapping : kCurlErrors) {
        if (mapping.curl == code) {
            return mapping.url;
        }
    }
    return Unknown;
}

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return asciiLower(x) < asciiLower(y);
    });
}

bool UrlRequest::setValue(std::string_view field, std::string_view value) {
    if (field.empty() || field.find(':') != std::string_view::npos || !isSafeHeaderText(field) ||
        !isSafeHeaderText(value)) {
        return false;
    }
    for (auto& [name, old] : mFields) {
        if (equalsIgnoreCase(name, field)) {
            name = field;
            old = value;
            return true;
        }
    }
    mFields.emplace_back(field, value);
    return true;
}

std::optional<std::string> UrlRequest::value(std::string_view field) const {
    for (const auto& [name, value] : mFields) {
        if (equalsIgnoreCase(name, field)) {
            return value;
        }
    }
    return std::nullopt;
}

void UrlRequest::setBody(std::string bytes) {
    mBody = std::move(bytes);
    mBodyStream.reset();
    mBodyLength = 0;
}

void UrlRequest::setBodyStream(std::shared_ptr<InputStream> stream, std::uint64_t length) {
    mBody.reset();
    mBodyStream = std::move(stream);
    mBodyLength = length;
}

ResponseHead::Line ResponseHead::add(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        mHeaders.clear();
        mLastField.clear();
        mStatus = 0;
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view code = trimBlanks(line.substr(space + 1));
            std::from_chars(code.data(), code.data() + code.size(), mStatus);
        }
        return Line::Status;
    }
    if (line.empty()) {
        return Line::End;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        auto folded = mHeaders.find(mLastField);
        if (folded != mHeaders.end()) {
            folded->second += " ";
            folded->second += trimBlanks(line);
        }
        return Line::Field;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return Line::Field;
    }
    std::string name(trimBlanks(line.substr(0, colon)));
    std::string value(trimBlanks(line.substr(colon + 1)));
    auto [field, inserted] = mHeaders.emplace(name, value);
    if (!inserted) {
        field->second += ", ";
        field->second += value;
    }
    mLastField = field->first;
    return Line::Field;
}

std::int64_t contentLengthOf(const HeaderFields& headers) {
    auto found = headers.find("Content-Length");
    if (found == headers.end()) {
        return 0;
    }
    std::string_view text = found->second;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::shared_ptr<UrlConnection> UrlConnection::start(
    UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate) {
    auto connection =
        std::make_shared<UrlConnection>(Passkey{}, std::move(request), std::move(delegate));
    connection->begin();
    return connection;
}

UrlConnection::UrlConnection(Passkey, UrlRequest request,
                             std::shared_ptr<UrlConnectionDelegate> delegate)
    : mRequest(std::move(request)), mDelegate(std::move(delegate)) {}

UrlConnection::~UrlConnection() {
    if (mLoop) {
        mLoop->cancelOwner(this);
        if (mPlainWatch != 0) {
            mLoop->unwatch(mPlainWatch);
        }
    }
}

CURL* UrlConnection::takeEasy(long receiveBufferBytes) {
    auto& pool = easyPool();
    CURL* easy = nullptr;
    {
        std::scoped_lock lock(pool.mutex);
        if (!pool.idle.empty()) {
            easy = pool.idle.back();
            pool.idle.pop_back();
        }
    }
    // A handle that still holds the receive buffer of an earlier transfer
    // (some failures leave it) cannot size it anew and would read in
    // pieces of the wrong size: a fresh handle takes its place.
    if (easy != nullptr &&
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferBytes) != CURLE_OK) {
        curl_easy_cleanup(easy);
        easy = nullptr;
    }
    if (easy == nullptr) {
        easy = curl_easy_init();
        if (easy != nullptr) {
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferBytes);
        }
    }
    return easy;
}

void UrlConnection::EasyDeleter::operator()(CURL* easy) const {
    // Reset first: nothing of this request (its callbacks' data, its header
    // list, its body) reaches the next one.
    curl_easy_reset(easy);
    auto& pool = easyPool();
    {
        std::scoped_lock lock(pool.mutex);
        if (pool.idle.size() < kKeptEasyHandles) {
            pool.idle.push_back(easy);
            return;
        }
    }
    curl_easy_cleanup(easy);
}

void UrlConnection::begin() {
    mLoop = RunLoop::currentShared();
    std::shared_ptr<CurlMulti> multi = CurlMulti::current();
    mMulti = multi;
    mLastActivity = platform::now();
    mPlainHead = PlainHttpUpload::headFor(mRequest);
    mEasy.reset(takeEasy(static_cast<long>(std::clamp<std::size_t>(
        mRequest.receiveBufferBytes, kLeastReceiveBufferBytes, kMostReceiveBufferBytes))));
    CURLcode result = mEasy ? configure() : CURLE_FAILED_INIT;
    if (result == CURLE_OK && multi->add(shared_from_this())) {
        mAttached = true;
        armIdleTimer(std::min<RunLoop::Duration>(mRequest.timeout, lookInterval()));
        return;
    }
    // Reported from the loop like every other end, never from start().
    mErrorText =
        result == CURLE_OK ? "the transfer could not be started" : curl_easy_strerror(result);
    finish(result == CURLE_OK ? UrlError::Unknown : UrlError::fromCurl(result));
    multi->dispatchSoon();
}

CURLcode UrlConnection::configure() {
    CURL* easy = mEasy.get();
    CURLcode result = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) {
            result = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_URL, mRequest.url.c_str());
    if (mPlainHead) {
        // libcurl only connects, on a connection of the upload's own (never
        // one kept from an earlier request, which libcurl could hand out
        // again); the request goes out in startPlainUpload().
        set(CURLOPT_CONNECT_ONLY, 1L);
        set(CURLOPT_FRESH_CONNECT, 1L);
    } else if (mRequest.atMostOnce) {
        // libcurl sends a request again only when the connection it went
        // on was one kept from before: on a connection of its own it is
        // sent once.
        set(CURLOPT_FRESH_CONNECT, 1L);
    }
    set(CURLOPT_PROTOCOLS_STR, kProtocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    set(CURLOPT_FOLLOWLOCATION, mRequest.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    if (mRequest.maxResponseBytes != 0) {
        set(CURLOPT_MAXFILESIZE_LARGE,
            static_cast<curl_off_t>(std::min<std::uint64_t>(
                mRequest.maxResponseBytes, std::numeric_limits<curl_off_t>::max())));
    }
    // Every socket is opened here, so that one the process cannot have
    // says why.
    set(CURLOPT_OPENSOCKETFUNCTION,
        static_cast<curl_opensocket_callback>(&UrlConnection::onOpenSocket));
    set(CURLOPT_OPENSOCKETDATA, this);
    // An empty proxy turns off the proxy environment variables as well.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!mRequest.trustedCertificates.empty()) {
        set(CURLOPT_CAINFO, mRequest.trustedCertificates.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_ERRORBUFFER, mErrorBuffer.data());
    set(CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(&UrlConnection::onHeader));
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&UrlConnection::onWrite));
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(&UrlConnection::onProgress));
    set(CURLOPT_XFERINFODATA, this);
    if (mRequest.method == UrlRequest::Method::Post) {
        std::uint64_t length =
            std::min<std::uint64_t>(mRequest.bodyLength(), std::numeric_limits<curl_off_t>::max());
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
        if (mRequest.body()) {
            // Bytes in memory go out from where they are (the request lives
            // as long as the transfer); a small body then leaves in the same
            // write as the head.
            set(CURLOPT_POSTFIELDS, mRequest.body()->data());
        } else {
            set(CURLOPT_UPLOAD_BUFFERSIZE, kSendPieceBytes);
            set(CURLOPT_READFUNCTION, static_cast<curl_read_callback>(&UrlConnection::onRead));
            set(CURLOPT_READDATA, this);
            set(CURLOPT_SEEKFUNCTION, static_cast<curl_seek_callback>(&UrlConnection::onSeek));
            set(CURLOPT_SEEKDATA, this);
        }
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }

    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) {
            list = grown;
        } else if (result == CURLE_OK) {
            result = CURLE_OUT_OF_MEMORY;
        }
    };
    for (const auto& [name, value] : mRequest.fields()) {
        if (equalsIgnoreCase(name, "Content-Length")) {
            continue;  // curl announces the body's own length
        }
        // "Name;" is curl's way of sending a field with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Without this curl holds back bodies over a size until the server
    // answers "100 Continue" or a second passes.
    if (!mRequest.value("Expect")) {
        append("Expect:");
    }
    mHeaderList.reset(list);
    set(CURLOPT_HTTPHEADER, mHeaderList.get());
    return result;
}

void UrlConnection::push(Event event) {
    if (mCancelled) {
        return;
    }
    // Progress not yet handed out is handed out once, summed.
    auto* sent = std::get_if<SentEvent>(&event);
    if (sent != nullptr && !mPending.empty()) {
        if (auto* last = std::get_if<SentEvent>(&mPending.back())) {
            last->bytes += sent->bytes;
            last->total = sent->total;
            last->expected = sent->expected;
            return;
        }
    }
    mPending.push_back(std::move(event));
    if (!mQueued) {
        if (auto multi = mMulti.lock()) {
            mQueued = true;
            multi->markReady(shared_from_this());
        }
    }
}

void UrlConnection::pushResponse() {
    if (mResponsePushed) {
        return;
    }
    mResponsePushed = true;
    push(ResponseEvent{mHead.status(), mHead.headers()});
}

void UrlConnection::pushData(std::string_view bytes) {
    if (mCancelled) {
        return;
    }
    mHeldBytes += bytes.size();
    if (!mPending.empty()) {
        if (auto* last = std::get_if<DataEvent>(&mPending.back())) {
            last->bytes += bytes;
            return;
        }
    }
    std::string buffer;
    if (!mSpareBuffers.empty()) {
        buffer = std::move(mSpareBuffers.back());
        mSpareBuffers.pop_back();
    }
    buffer.assign(bytes);
    push(DataEvent{std::move(buffer)});
}

// Outside curl's callbacks only: curl hands the bytes it kept back at once.
void UrlConnection::resumeReceiving() {
    if (!mReceivePaused || mCancelled || mDone || !mAttached || mHeldBytes >= kHeldBodyBytes) {
        return;
    }
    mReceivePaused = false;
    if (mPlain) {
        mPlain->setReceiving(true);
        watchPlain();
        return;
    }
    CURLcode result = curl_easy_pause(mEasy.get(), CURLPAUSE_CONT);
    if (result != CURLE_OK && !mCancelled && !mDone) {
        // curl drops the transfer's wake-ups when handing back fails: it
        // is ended here, as it would have ended inside curl.
        int error = mFailure != 0 ? mFailure : UrlError::fromCurl(result);
        mErrorText = !mFailureText.empty() ? mFailureText : curl_easy_strerror(result);
        finish(error);
    }
}

void UrlConnection::touch() {
    mLastActivity = platform::now();
}

void UrlConnection::armIdleTimer(RunLoop::Duration after) {
    mIdleTimer = mLoop->addTimer(
        after, false,
        [this] {
            mIdleTimer = 0;
            onIdleTimer();
        },
        this);
}

RunLoop::Duration UrlConnection::lookInterval() const {
    return std::max<RunLoop::Duration>(mRequest.timeout / kLooksPerTimeout,
                                       std::chrono::milliseconds(1));
}

int UrlConnection::socketInUse() const {
    return mPlain ? mPlain->socket() : mCurlSocket;
}

void UrlConnection::reportBodyTaken(std::optional<std::int64_t> upTo) {
    if (!upTo && mHandedOver <= mReportedUpload) {
        return;  // nothing handed over waits for the peer
    }
    std::int64_t taken = upTo.value_or(mHandedOver);
    // The bytes sent that the peer has not acknowledged are the body's last
    // (its head went before it); without a socket to ask, what was handed
    // over counts.
    int unacknowledged = 0;
    if (int socket = socketInUse(); !upTo && socket >= 0 &&
                                    ::ioctl(socket, SIOCOUTQ, &unacknowledged) == 0) {
        taken = std::max<std::int64_t>(0, mHandedOver - unacknowledged);
    }
    if (taken <= mReportedUpload) {
        return;
    }
    touch();
    push(SentEvent{taken - mReportedUpload, taken,
                   static_cast<std::int64_t>(mRequest.bodyLength())});
    mReportedUpload = taken;
}

bool UrlConnection::requestLeftTheSocket() const {
    if (mCancelled) {
        return false;
    }
    if (mDone) {
        return !mPending.empty();
    }
    if (!wentOutSoFar()) {
        return false;
    }
    int socket = socketInUse();
    int unsent = 0;
    return socket >= 0 && ::ioctl(socket, SIOCOUTQNSD, &unsent) == 0 && unsent == 0;
}

void UrlConnection::lookAtWhatThePeerTook() {
    // A body handed to the socket at once may take minutes to cross a slow
    // link: the peer taking it is what shows it is still there, not the
    // program handing it over. The kernel counts the segments the peer has
    // taken, acknowledged in order or selectively (a peer that holds what
    // came after a lost segment is taking bytes too); a window probe of a
    // peer that stopped reading adds nothing.
    reportBodyTaken();
    int socket = socketInUse();
    tcp_info info{};
    socklen_t length = sizeof info;
    if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_delivered) + sizeof info.tcpi_delivered) {
        mDelivered.reset();
        return;
    }
    if (socket == mLookedSocket && mDelivered && info.tcpi_delivered != *mDelivered) {
        touch();
    }
    mLookedSocket = socket;
    mDelivered = info.tcpi_delivered;
}

void UrlConnection::onIdleTimer() {
    if (mDone || mCancelled) {
        return;
    }
    std::shared_ptr<UrlConnection> self = shared_from_this();
    std::shared_ptr<CurlMulti> multi = mMulti.lock();
    lookAtWhatThePeerTook();
    RunLoop::Duration idle = platform::now() - mLastActivity;
    if (idle < mRequest.timeout) {
        armIdleTimer(std::min(mRequest.timeout - idle, lookInterval()));
        // What the peer took since the last look is told now, not with the
        // next bytes the socket moves.
        if (multi) {
            multi->dispatch();
        }
        return;
    }
    mErrorText = "nothing sent, received or taken by the peer within the time-out";
    // A request that went out whole before the silence may have been acted on.
    mRequestWentOut = wentOutSoFar();
    resetConnection();
    finish(UrlError::TimedOut);
    if (multi) {
        multi->dispatch();
    }
}

void UrlConnection::transferDone(CURLcode result) {
    if (mDone || mCancelled) {
        return;
    }
    if (mPlainHead && !mPlain && result == CURLE_OK) {
        startPlainUpload();
        return;
    }
    int error = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(mEasy.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
    mRequestWentOut = wentOutSoFar();
    if (result != CURLE_OK) {
        // mFailure is set only where a callback of ours gave up.
        error = mFailure != 0 ? mFailure : UrlError::fromCurl(result);
        mErrorText = !mFailureText.empty()     ? mFailureText
                     : mErrorBuffer[0] != '\0' ? mErrorBuffer.data()
                                               : curl_easy_strerror(result);
    } else {
        reportBodyTaken(uploaded);
        pushResponse();  // a response without a body
    }
    finish(error);
}

bool UrlConnection::wentOutSoFar() const {
    if (mPlain) {
        return mPlain->requestSent();
    }
    if (mPlainHead || !mEasy) {
        return false;  // the head is ours to send, and it has not started
    }
    // The head's bytes count once it went; the body's as they went, a
    // small one in the head's own write.
    long headBytes = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(mEasy.get(), CURLINFO_REQUEST_SIZE, &headBytes);
    curl_easy_getinfo(mEasy.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded);
    return headBytes > 0 && uploaded >= 0 &&
           static_cast<std::uint64_t>(uploaded) >= mRequest.bodyLength();
}

void UrlConnection::resetConnection() {
    int socket = socketInUse();
    if (socket < 0) {
        return;
    }
    // A connection that may carry other requests beside this one (HTTP/2,
    // which libcurl speaks only over https) ends this request's stream
    // alone, and keeps its own close.
    if (!mPlain) {
        const char* scheme = nullptr;
        long version = CURL_HTTP_VERSION_NONE;
        curl_easy_getinfo(mEasy.get(), CURLINFO_SCHEME, &scheme);
        curl_easy_getinfo(mEasy.get(), CURLINFO_HTTP_VERSION, &version);
        bool oneAtATime = (scheme != nullptr && equalsIgnoreCase(scheme, "http")) ||
                          version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
        if (!oneAtATime) {
            return;
        }
    }
    // Closed as it is, the kernel would go on sending what it still holds
    // of the request once the link comes back, and the peer could complete
    // a request said here to have failed. Reset, the held bytes are dropped
    // and the peer sees the request fail too. libcurl closes a connection
    // whose request ended before its answer; a plain upload's socket is
    // closed with it.
    const linger abortive{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

void UrlConnection::finish(int error) {
    std::shared_ptr<UrlConnection> self = shared_from_this();
    detach();
    push(CompleteEvent{error});
    mDone = true;
}

void UrlConnection::detach() {
    if (mIdleTimer != 0) {
        mLoop->cancel(mIdleTimer);
        mIdleTimer = 0;
    }
    if (mPlainWatch != 0) {
        mLoop->unwatch(mPlainWatch);
        mPlainWatch = 0;
    }
    mPlain.reset();
    if (mAttached) {
        mAttached = false;
        if (auto multi = mMulti.lock()) {
            multi->remove(*this);
        }
    }
}

void UrlConnection::cancel() {
    if (mCancelled) {
        return;
    }
    std::shared_ptr<UrlConnection> self = weak_from_this().lock();
    if (!mDone) {
        mRequestWentOut = wentOutSoFar();
        resetConnection();
    }
    mCancelled = true;
    mPending.clear();
    mHeldBytes = 0;
    detach();
    // Released last: the delegate may own whoever called us.
    std::shared_ptr<UrlConnectionDelegate> delegate = std::move(mDelegate);
}

void UrlConnection::deliverPending() {
    std::shared_ptr<UrlConnection> self = shared_from_this();
    while (!mCancelled && !mPending.empty()) {
        Event event = std::move(mPending.front());
        mPending.pop_front();
        if (auto* data = std::get_if<DataEvent>(&event)) {
            mHeldBytes -= data->bytes.size();
        }
        std::shared_ptr<UrlConnectionDelegate> delegate = mDelegate;
        if (!delegate) {
            continue;
        }
        std::visit(Overloaded{
                       [&](const ResponseEvent& e) {
                           delegate->connectionDidReceiveResponse(*this, e.status, e.headers);
                       },
                       [&](const SentEvent& e) {
                           delegate->connectionDidSendBodyData(*this, e.bytes, e.total, e.expected);
                       },
                       [&](DataEvent& e) {
                           delegate->connectionDidReceiveData(*this, e.bytes);
                           if (mSpareBuffers.size() < kSpareBuffers) {
                               e.bytes.clear();
                               mSpareBuffers.push_back(std::move(e.bytes));
                           }
                       },
                       [&](const CompleteEvent& e) {
                           delegate->connectionDidComplete(*this, e.error);
                           mDelegate.reset();
                       },
                   },
                   event);
    }
    resumeReceiving();
}

// What a plain upload tells, queued as libcurl's callbacks queue it.
struct UrlConnection::PlainEvents : PlainHttpUpload::Listener {
    explicit PlainEvents(UrlConnection& connection) : c(connection) {}

    void plainUploadSent(std::uint64_t total) override {
        c.mHandedOver = std::max(c.mHandedOver, static_cast<std::int64_t>(total));
        c.reportBodyTaken();
    }
    void plainUploadResponse(const ResponseHead& head) override {
        // What the peer took before it answered comes first.
        c.reportBodyTaken();
        c.mHead = head;
        c.pushResponse();
    }
    void plainUploadData(std::string_view bytes) override {
        c.mReceived += bytes.size();
        c.pushData(bytes);
        if (c.mHeldBytes >= kHeldBodyBytes) {
            c.mReceivePaused = true;
            c.mPlain->setReceiving(false);
        }
    }

    UrlConnection& c;
};

void UrlConnection::startPlainUpload() {
    std::shared_ptr<UrlConnection> self = shared_from_this();
    curl_socket_t socket = CURL_SOCKET_BAD;
    int fd = -1;
    int reason = 0;
    if (curl_easy_getinfo(mEasy.get(), CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
        socket != CURL_SOCKET_BAD) {
        fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
        reason = fd < 0 ? errno : 0;
    }
    // libcurl closes its own descriptor in time; the connection lives on
    // in this one, which libcurl never reads, writes or shuts down.
    if (auto multi = mMulti.lock()) {
        multi->handOver(*this);
    }
    if (fd < 0) {
        mErrorText = "the connection libcurl opened could not be taken over";
        // No descriptor for the connection (the process at its limit of
        // open files): said as a socket that could not be opened.
        if (reason != 0) {
            gLastSocketError.store(reason);
            mErrorText += std::string(": ") + std::strerror(reason);
            finish(UrlError::CannotConnectToHost);
            return;
        }
        finish(UrlError::Unknown);
        return;
    }
    std::string head = std::move(*mPlainHead);
    mPlainHead.reset();
    std::shared_ptr<InputStream> stream = mRequest.bodyStream();
    mPlain = std::make_unique<PlainHttpUpload>(fd, std::move(head), stream->fileDescriptor(),
                                               mRequest.bodyLength(), mRequest.maxResponseBytes,
                                               [stream] { return stream->lastBytesMayGo(); });
    watchPlain();
}

void UrlConnection::watchPlain() {
    short events = mPlain && !mDone && !mCancelled ? mPlain->events() : 0;
    if (events == 0) {
        // Not even a hang-up is waited for (poll would report it at once,
        // again and again): reading resumes, or the upload ended.
        if (mPlainWatch != 0) {
            mLoop->unwatch(mPlainWatch);
            mPlainWatch = 0;
        }
        return;
    }
    if (mPlainWatch != 0) {
        mLoop->updateWatch(mPlainWatch, events);
        return;
    }
    // The multi holds the connection while the watch lives (detach() and
    // the destructor end the watch).
    mPlainWatch =
        mLoop->watch(mPlain->socket(), events, [this](short revents) { onPlainReady(revents); });
}

void UrlConnection::onPlainReady(short revents) {
    if (!mPlain || mDone || mCancelled) {
        return;
    }
    std::shared_ptr<UrlConnection> self = shared_from_this();
    std::shared_ptr<CurlMulti> multi = mMulti.lock();
    std::uint64_t moved = mPlain->moved();
    PlainEvents events(*this);
    mPlain->onReady(revents, events);
    if (mPlain->moved() != moved) {
        touch();
    }
    if (const auto& result = mPlain->result()) {
        mErrorText = result->text;
        mRequestWentOut = mPlain->requestSent();
        if (result->error == 0) {
            reportBodyTaken(mHandedOver);
        }
        finish(result->error);
    } else {
        watchPlain();
    }
    if (multi) {
        multi->dispatch();
    }
}

size_t UrlConnection::onHeader(char* data, size_t size, size_t count, void* self) {
    auto* connection = static_cast<UrlConnection*>(self);
    size_t n = size * count;
    connection->touch();
    if (connection->mResponsePushed || connection->mCancelled) {
        return n;  // trailers of a response already handed out
    }
    if (connection->mHead.add(std::string_view(data, n)) != ResponseHead::Line::End) {
        return n;
    }
    int status = connection->mHead.status();
    if (status >= 100 && status < 200) {
        return n;
    }
    // curl follows a redirect that names a Location: its head is not the
    // final one. Should curl keep it after all, it is handed out with the
    // first data or at the end.
    const HeaderFields& headers = connection->mHead.headers();
    auto location = headers.find("Location");
    bool redirect = connection->mRequest.followRedirects && status >= 300 && status < 400 &&
                    location != headers.end() && !location->second.empty();
    if (!redirect) {
        // What the peer took before it answered comes first.
        connection->reportBodyTaken();
        connection->pushResponse();
    }
    return n;
}

size_t UrlConnection::onWrite(char* data, size_t size, size_t count, void* self) {
    auto* connection = static_cast<UrlConnection*>(self);
    size_t n = size * count;
    if (connection->mHeldBytes >= kHeldBodyBytes && !connection->mCancelled) {
        // curl keeps these bytes and gives them again once resumed.
        connection->mReceivePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    connection->touch();
    std::uint64_t bound = connection->mRequest.maxResponseBytes;
    if (bound != 0 && n > bound - connection->mReceived) {
        connection->mFailure = UrlError::DataLengthExceedsMaximum;
        connection->mFailureText =
            "the response is longer than " + std::to_string(bound) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    connection->mReceived += n;
    connection->pushResponse();
    connection->pushData(std::string_view(data, n));
    return n;
}

size_t UrlConnection::onRead(char* buffer, size_t size, size_t count, void* self) {
    auto* connection = static_cast<UrlConnection*>(self);
    const UrlRequest& request = connection->mRequest;
    std::uint64_t left = request.bodyLength() - connection->mBodyOffset;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
    if (want == 0) {
        return 0;
    }
    std::int64_t got = 0;
    if (request.body()) {
        std::memcpy(buffer, request.body()->data() + connection->mBodyOffset, want);
        got = static_cast<std::int64_t>(want);
    } else if (request.bodyStream()) {
        got = request.bodyStream()->read(reinterpret_cast<std::uint8_t*>(buffer), want);
    }
    if (got <= 0) {
        // The stream ended (or failed) before the length it announced.
        connection->mFailure = UrlError::RequestBodyStreamExhausted;
        return CURL_READFUNC_ABORT;
    }
    // The bytes just read are the body's last: they go only if the stream
    // lets them.
    if (!request.body() &&
        connection->mBodyOffset + static_cast<std::uint64_t>(got) == request.bodyLength() &&
        !request.bodyStream()->lastBytesMayGo()) {
        connection->mFailure = UrlError::RequestBodyStreamExhausted;
        connection->mFailureText = "the body's source changed before its last bytes went";
        return CURL_READFUNC_ABORT;
    }
    connection->mBodyOffset += static_cast<std::uint64_t>(got);
    connection->touch();
    return static_cast<size_t>(got);
}

int UrlConnection::onSeek(void* self, curl_off_t offset, int origin) {
    auto* connection = static_cast<UrlConnection*>(self);
    const UrlRequest& request = connection->mRequest;
    if (offset != 0 || origin != SEEK_SET) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (!request.body() && request.bodyStream() && !request.bodyStream()->rewind()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    connection->mBodyOffset = 0;
    return CURL_SEEKFUNC_OK;
}

int UrlConnection::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* connection = static_cast<UrlConnection*>(self);
    if (uploaded > connection->mHandedOver) {
        connection->touch();
        connection->mHandedOver = uploaded;
    }
    connection->reportBodyTaken();
    return 0;
}

curl_socket_t UrlConnection::onOpenSocket(void* self, curlsocktype /*purpose*/,
                                          curl_sockaddr* address) {
    auto* connection = static_cast<UrlConnection*>(self);
    if (connection->mRequest.admitAddress) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = nullptr;
        if (address->family == AF_INET) {
            bytes = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
        } else if (address->family == AF_INET6) {
            bytes = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
        }
        if (bytes == nullptr || inet_ntop(address->family, bytes, text, sizeof text) == nullptr) {
            connection->mFailure = UrlError::CannotConnectToHost;
            connection->mFailureText = "not an internet address";
            return CURL_SOCKET_BAD;
        }
        const char* url = nullptr;
        curl_easy_getinfo(connection->mEasy.get(), CURLINFO_EFFECTIVE_URL, &url);
        std::string refusal =
            connection->mRequest.admitAddress(url != nullptr ? url : connection->mRequest.url, text);
        if (!refusal.empty()) {
            connection->mFailure = UrlError::CannotConnectToHost;
            connection->mFailureText = std::move(refusal);
            return CURL_SOCKET_BAD;
        }
        // Another address of the same host may be admitted after one refused.
        connection->mFailure = 0;
        connection->mFailureText.clear();
    }
    curl_socket_t opened =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    const int reason = opened == CURL_SOCKET_BAD ? errno : 0;
    gLastSocketError.store(reason);
    // curl says it could not connect; the log says why. Another address
    // may still get a socket.
    if (connection->mFailure == 0) {
        connection->mFailureText = reason != 0 ? std::strerror(reason) : "";
    }
    return opened;
}

int UrlConnection::lastSocketError() {
    return gLastSocketError.load();
}

}  // namespace platform
