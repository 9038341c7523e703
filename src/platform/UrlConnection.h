#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/InputStream.h"
#include "platform/RunLoop.h"

namespace platform {

class CurlMulti;
class PlainHttpUpload;
class UrlConnection;

// Failures of URL requests, numbered as the platform's URL error domain
// numbers them. 0 is success.
struct UrlError {
    static constexpr int Unknown = -1;
    static constexpr int Cancelled = -999;
    static constexpr int BadURL = -1000;
    static constexpr int TimedOut = -1001;
    static constexpr int UnsupportedURL = -1002;
    static constexpr int CannotFindHost = -1003;
    static constexpr int CannotConnectToHost = -1004;
    static constexpr int NetworkConnectionLost = -1005;
    static constexpr int HTTPTooManyRedirects = -1007;
    static constexpr int BadServerResponse = -1011;
    static constexpr int UserAuthenticationRequired = -1013;
    static constexpr int CannotDecodeContentData = -1016;
    static constexpr int RequestBodyStreamExhausted = -1021;
    static constexpr int DataLengthExceedsMaximum = -1103;
    static constexpr int SecureConnectionFailed = -1200;
    static constexpr int ServerCertificateUntrusted = -1202;
    static constexpr int ClientCertificateRequired = -1206;

    // The code of a failed transfer.
    static int fromCurl(CURLcode code);
};

// Header names compare in any letter case, as HTTP wants.
struct HeaderNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
// All fields of a response head; a field the server sent more than once
// holds its values joined by ", ".
using HeaderFields = std::map<std::string, std::string, HeaderNameLess>;

// A response head as it arrives, one line at a time: the status line, the
// fields (a field sent twice keeps its values joined by ", ", a folded line
// continues the field before it) and the empty line that ends it.
class ResponseHead {
public:
    enum class Line { Status, Field, End };
    // Takes one line; its line end may still be on it. A status line starts
    // a new head, forgetting the one before (an interim or followed one).
    Line add(std::string_view line);
    int status() const { return mStatus; }
    const HeaderFields& headers() const { return mHeaders; }

private:
    int mStatus = 0;
    HeaderFields mHeaders;
    std::string mLastField;
};

// The "Content-Length" of a head as a signed 64-bit number, blanks and a
// plus sign before it allowed; 0 when it is missing, does not start with
// digits or does not fit.
std::int64_t contentLengthOf(const HeaderFields& headers);

// One HTTP(S) request. There is no local cache: every request goes to the
// network, as a reload that ignores locally cached data.
class UrlRequest {
public:
    enum class Method { Get, Post };

    UrlRequest() = default;
    explicit UrlRequest(std::string url) : url(std::move(url)) {}

    std::string url;
    Method method = Method::Get;
    // Longest the request may stay idle before it fails with
    // UrlError::TimedOut: nothing sent, nothing received, and nothing of
    // what was sent taken by the peer. Bytes handed to the socket may still
    // be crossing a slow link long after: while the peer acknowledges them
    // it is not idle.
    std::chrono::milliseconds timeout{60000};
    // PEM certificates to trust for https in place of the system's store.
    std::filesystem::path trustedCertificates;
    // Whether a redirect is followed; when not, the redirect is the final
    // response.
    bool followRedirects = true;
    // The most body bytes taken from the response; more, or a larger
    // announced length, fails the request with DataLengthExceedsMaximum.
    // 0 takes any length.
    std::uint64_t maxResponseBytes = 0;
    // The most bytes read from the socket at a time, held in a buffer of
    // this size for as long as the request runs. The default reads a large
    // body in few reads (curl's own 16 KiB costs a read and a poll per
    // 16 KiB); a request whose answer is a short document asks less, so that
    // many of them in flight hold little.
    std::size_t receiveBufferBytes = 256 * 1024;
    // A request that must reach the server at most once, as one that changes
    // what the server holds: it goes out on a connection of its own, never
    // on one kept from an earlier request. libcurl sends a request again by
    // itself, on a new connection, when a kept one dies before any answer,
    // and a command the server carried out before its connection died would
    // be carried out twice. Should its own connection die once the request
    // went out (requestWentOut()), the server may have acted on it.
    bool atMostOnce = false;
    // Asked before every connection is opened, for the request and for each
    // redirect, with the URL being fetched and the numeric address about to
    // be connected; a non-empty answer says why not, and the request then
    // fails with CannotConnectToHost without anything sent there.
    std::function<std::string(std::string_view url, std::string_view address)> admitAddress;

    // Sets a header field, replacing one of the same name in any letter
    // case. A name that is empty or holds ':', and a name or value holding
    // CR, LF or NUL, are refused: false, and nothing changes. The body's own
    // length is always announced as "Content-Length", whatever is set here.
    bool setValue(std::string_view field, std::string_view value);
    std::optional<std::string> value(std::string_view field) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return mFields; }

    // The body of a POST: bytes in memory, or the first length bytes of a
    // stream, read as they are sent. Each replaces the other.
    void setBody(std::string bytes);
    void setBodyStream(std::shared_ptr<InputStream> stream, std::uint64_t length);
    const std::optional<std::string>& body() const { return mBody; }
    const std::shared_ptr<InputStream>& bodyStream() const { return mBodyStream; }
    std::uint64_t bodyLength() const { return mBody ? mBody->size() : mBodyLength; }

private:
    std::vector<std::pair<std::string, std::string>> mFields;
    std::optional<std::string> mBody;
    std::shared_ptr<InputStream> mBodyStream;
    std::uint64_t mBodyLength = 0;
};

// Receives the events of one connection, on the run loop of the thread that
// started it. Every operation is optional.
class UrlConnectionDelegate {
public:
    virtual ~UrlConnectionDelegate() = default;
    // The head of the final response: redirects are followed and interim
    // (1xx) responses skipped. Comes before any data.
    virtual void connectionDidReceiveResponse(UrlConnection&, int /*status*/,
                                              const HeaderFields& /*headers*/) {}
    // Part of the body reached the peer: bytes it just took, taken so far,
    // and the body's whole length. What was handed to the socket and still
    // crosses the link (a slow one drains a large buffer for minutes) is not
    // counted until the peer acknowledges it.
    virtual void connectionDidSendBodyData(UrlConnection&, std::int64_t /*bytesWritten*/,
                                           std::int64_t /*totalBytesWritten*/,
                                           std::int64_t /*totalBytesExpected*/) {}
    // The next bytes of the body, in order. A connection reads at most about
    // a MiB ahead of its delegate: a piece is never larger than that, and
    // the peer waits while the delegate is busy with it.
    virtual void connectionDidReceiveData(UrlConnection&, std::string_view /*data*/) {}
    // The end, exactly once unless cancelled: 0 when the response arrived
    // whole, else a UrlError code.
    virtual void connectionDidComplete(UrlConnection&, int /*error*/) {}
};

// One request in flight, on libcurl's multi interface driven by the run loop
// of the thread that started it (one curl multi per thread). Only http and
// https are spoken, for the request and for every redirect. The process's
// proxy variables and netrc file are never used, and https peers must
// present a certificate that verifies for their host.
//
// A POST over plain http whose body is a file goes out on a connection
// libcurl opens (its address admitted as every other) with the body sent
// from the file to the socket in the kernel: the same bytes on the wire and
// the same events (PlainHttpUpload).
//
// The connection keeps itself and its delegate alive until it completes or
// is cancelled. Delegate calls never happen inside libcurl: events are
// queued by curl's callbacks and handed out after curl returns, so a
// delegate may cancel, start other requests or run the loop again from any
// callback.
class UrlConnection : public std::enable_shared_from_this<UrlConnection> {
    struct Passkey {};

public:
    // Starts the request at once on the calling thread's run loop, which
    // must run for anything to happen. A request that cannot start fails
    // through the delegate, never synchronously.
    static std::shared_ptr<UrlConnection> start(UrlRequest request,
                                                std::shared_ptr<UrlConnectionDelegate> delegate);

    UrlConnection(Passkey, UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate);
    ~UrlConnection();
    UrlConnection(const UrlConnection&) = delete;
    UrlConnection& operator=(const UrlConnection&) = delete;

    // Stops the request and releases the delegate; nothing is called after
    // this, also when it is called from inside a delegate call. Call it on
    // the thread that started the request.
    void cancel();
    // True from start until the request's end is known or it is cancelled.
    bool isActive() const { return !mDone && !mCancelled; }
    const UrlRequest& request() const { return mRequest; }
    // libcurl's description of the failure, for logs.
    const std::string& errorText() const { return mErrorText; }
    // Whether the whole request, its head and every byte of its body, went
    // to the connection: the server may have acted on it, whatever became
    // of the answer. While the request runs, whether it has so far; once it
    // ended (a time-out too) or was cancelled, whether it had by then.
    bool requestWentOut() const { return mDone || mCancelled ? mRequestWentOut : wentOutSoFar(); }
    // While the request runs: whether every byte of it has left this
    // machine's socket at least once (none still waits there to be sent).
    // The server may then take it whole, whatever becomes of the
    // connection here; before, a reset keeps what is left from it. Also
    // true once it has ended while its end is yet to be told.
    bool requestLeftTheSocket() const;
    // The system's reason (an errno) why the process's latest try to open
    // a socket for a connection failed (the process at its limit of open
    // files, the system at its own); 0 when that try got its socket.
    static int lastSocketError();

private:
    friend class CurlMulti;

    struct ResponseEvent {
        int status;
        HeaderFields headers;
    };
    struct SentEvent {
        std::int64_t bytes, total, expected;
    };
    struct DataEvent {
        std::string bytes;
    };
    struct CompleteEvent {
        int error;
    };
    using Event = std::variant<ResponseEvent, SentEvent, DataEvent, CompleteEvent>;

    // Easy handles are reset and kept for the next request rather than
    // made anew for each (a sender makes one request per file).
    struct EasyDeleter {
        void operator()(CURL* easy) const;
    };
    static CURL* takeEasy(long receiveBufferBytes);
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    struct PlainEvents;

    void begin();
    CURLcode configure();
    // libcurl has connected a plain upload: the socket is taken over.
    void startPlainUpload();
    void onPlainReady(short revents);
    void watchPlain();
    void push(Event event);
    void pushResponse();
    void pushData(std::string_view bytes);
    void resumeReceiving();
    void touch();
    void armIdleTimer(RunLoop::Duration after);
    void onIdleTimer();
    // How long the idle timer waits at most before it looks again at what
    // the peer has taken.
    RunLoop::Duration lookInterval() const;
    // Counts as activity the bytes the peer took since the last look.
    void lookAtWhatThePeerTook();
    // Reports the body bytes the peer has taken of those handed to the
    // socket (all of them up to `upTo` once the request has ended well).
    void reportBodyTaken(std::optional<std::int64_t> upTo = std::nullopt);
    // The socket the request goes over now; -1 when there is none yet.
    int socketInUse() const;
    // The request is given up before its answer: its connection, about to
    // be closed, is reset rather than closed in order.
    void resetConnection();
    // The transfer is over at curl's end: queues the completion.
    void transferDone(CURLcode result);
    void finish(int error);
    void detach();
    bool wentOutSoFar() const;
    void deliverPending();

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);

    UrlRequest mRequest;
    std::shared_ptr<UrlConnectionDelegate> mDelegate;
    std::shared_ptr<RunLoop> mLoop;
    std::weak_ptr<CurlMulti> mMulti;
    // Declared before the easy handle, which uses them until it is cleaned up.
    std::unique_ptr<curl_slist, ListDeleter> mHeaderList;
    std::array<char, CURL_ERROR_SIZE> mErrorBuffer{};
    std::unique_ptr<CURL, EasyDeleter> mEasy;
    std::string mErrorText;

    // The head of a plain upload while libcurl connects for it, then the
    // upload on the socket taken over.
    std::optional<std::string> mPlainHead;
    std::unique_ptr<PlainHttpUpload> mPlain;
    RunLoop::Id mPlainWatch = 0;

    bool mAttached = false;  // the easy handle is in the multi
    bool mDone = false;      // the completion is queued or handed out
    bool mCancelled = false;
    bool mQueued = false;  // waiting in the multi's ready list
    std::deque<Event> mPending;

    // The response head being read; handed out once it is known final.
    ResponseHead mHead;
    bool mResponsePushed = false;

    // Body bytes received and not yet handed out. Past a bound curl is told
    // to pause until they have been; the buffers handed out are kept for
    // the next bytes rather than allocated anew each time.
    std::size_t mHeldBytes = 0;
    bool mReceivePaused = false;
    std::vector<std::string> mSpareBuffers;

    bool mRequestWentOut = false;
    std::uint64_t mBodyOffset = 0;
    std::uint64_t mReceived = 0;
    std::int64_t mReportedUpload = 0;
    std::int64_t mHandedOver = 0;  // body bytes handed to the socket
    int mFailure = 0;  // our own reason for aborting from a callback
    std::string mFailureText;
    Clock::time_point mLastActivity;
    RunLoop::Id mIdleTimer = 0;
    // The socket libcurl told the multi it uses for this request.
    int mCurlSocket = -1;
    // The segments the peer had taken at the last look, on the socket then
    // in use.
    std::optional<std::uint32_t> mDelivered;
    int mLookedSocket = -1;
};

}  // namespace platform
