/*
 * Sends one HTTP/1.1 POST over a connected socket, its body going from a file descriptor by
 * sendfile(2), and reads the response alongside. headFor writes the request head, or answers
 * nothing for a request it does not take on. A run loop polls for events() and passes what came to
 * onReady, which receives first, sends next and then settles the outcome. Received bytes go
 * through take, which parses the head line by line and then hands the unframed body to the
 * listener. The first outcome stored in mResult stands; after it events() asks for nothing more.
 */
#include "platform/PlainHttpUpload.h"

#include <curl/curl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/TextUtil.h"

namespace platform {

namespace {

// Bytes taken from the socket by one read: as libcurl's receive buffer.
constexpr std::size_t kPlainReadBytes = 256 * 1024;
// Reads and body bytes sent in one turn of the run loop before the loop
// gets its turn again (timers, other connections, a cancel).
constexpr int kPlainReadsPerTurn = 4;
// Tested between sendfile calls, not within one, so a single call that moves much can carry the
// turn past it.
constexpr std::uint64_t kPlainSendBytesPerTurn = 8 * 1024 * 1024;
// The longest response head taken, as libcurl bounds it.
constexpr std::uint64_t kPlainMaxHeadBytes = 100 * 1024;
// The largest count one sendfile(2) call moves.
constexpr std::uint64_t kPlainSendfileMax = 0x7ffff000;

// Frees the parsed URL on each of headFor's early returns.
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of the URL, copied because libcurl's own string has to go back through curl_free. A
// part that is absent and one that cannot be read both give nothing, which headFor relies on to
// test for a query or a user name.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string out(text);
    curl_free(text);
    return out;
}

// Characters libcurl leaves as they are in a request target.
bool isPlainTarget(std::string_view text) {
    // "%" is among the marks, so escapes already in the URL pass as written; a space, a quote or
    // "#" makes the target not plain.
    constexpr std::string_view kMarks = "-._~:/?[]@!$&'()*+,;=%";
    for (char c : text) {
        // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can
        // be.
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            kMarks.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A host name or IPv4 address that libcurl names in "Host" as it is.
bool isPlainHost(std::string_view host) {
    // A dot at either end is refused along with the empty name, and so is an IPv6 address, whose
    // brackets and colons fail the loop below.
    if (host.empty() || host.back() == '.' || host.front() == '.') {
        return false;
    }
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Whether the request brings the field itself, in whatever case, so that headFor does not add its
// default beside it.
bool hasField(const UrlRequest& request, std::string_view name) {
    for (const auto& [field, value] : request.fields()) {
        if (equalsIgnoreCase(field, name)) {
            return true;
        }
    }
    return false;
}

// libcurl's blanks after a header's colon (its ISSPACE).
bool isCurlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Whether a token of a comma-separated header value is the word.
bool hasToken(std::string_view value, std::string_view word) {
    // Each round looks at the text up to the next comma and then drops it. For "keep-alive, Close"
    // and the word "close", the first token fails and the second matches. Without a further comma,
    // substr takes the whole rest and the loop ends after it.
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        if (equalsIgnoreCase(trimBlanks(value.substr(0, comma)), word)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}

std::string systemError(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// The errors of sendfile(2) that come from the connection, not the file.
bool isConnectionError(int error) {
    // The distinction decides what send does: a connection error is kept in mSendFailure, which a
    // whole response may still overrule, while another error ends the upload at once.
    switch (error) {
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ETIMEDOUT:
        case ECONNABORTED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
            return true;
        default:
            return false;
    }
}

// sendfile(2) has no MSG_NOSIGNAL: while this lives, a SIGPIPE it raises
// on this thread is held back, and taken away once it was raised, so a
// process that does not ignore the signal is not ended by a peer that
// closed.
class HeldSigpipe {
public:
    // Notes whether a SIGPIPE was pending before blocking the signal, so that the destructor does
    // not swallow one that sendfile did not cause.
    HeldSigpipe() {
        sigemptyset(&mPipe);
        sigaddset(&mPipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        mWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &mPipe, &mOld);
    }
    ~HeldSigpipe() {
        // The signal has to be taken before the old mask returns, or it would be delivered the
        // moment it is unblocked. The zero timeout makes this a poll: with nothing pending it
        // returns at once instead of waiting.
        if (mRaised && !mWasPending) {
            timespec none{};
            while (sigtimedwait(&mPipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &mOld, nullptr);
    }
    HeldSigpipe(const HeldSigpipe&) = delete;
    HeldSigpipe& operator=(const HeldSigpipe&) = delete;
    // To be called after a sendfile that failed with EPIPE; without it the destructor leaves a
    // pending signal in place.
    void raised() { mRaised = true; }

private:
    sigset_t mPipe;
    sigset_t mOld;
    bool mWasPending = false;
    bool mRaised = false;
};

}  // namespace

// Builds the whole request head, blank line included, or gives nothing when the request has a
// trait that would make libcurl's head differ or that this sender does not handle. The checks come
// first, so no half-built head is ever returned.
std::optional<std::string> PlainHttpUpload::headFor(const UrlRequest& request) {
    const std::shared_ptr<InputStream>& stream = request.bodyStream();
    // sendfile needs a real descriptor, so a body held in memory or a stream without one is
    // refused. Redirects are not followed here, so a request that wants them is refused too.
    if (request.method != UrlRequest::Method::Post || request.body() || !stream ||
        stream->fileDescriptor() < 0 || request.followRedirects) {
        return std::nullopt;
    }
    for (const auto& [name, value] : request.fields()) {
        // Fields that change how libcurl names the host or frames the body,
        // and names it would match in ways of its own.
        if (equalsIgnoreCase(name, "Host") || equalsIgnoreCase(name, "Transfer-Encoding") ||
            equalsIgnoreCase(name, "Expect") || name.find(';') != std::string::npos) {
            return std::nullopt;
        }
    }

    // The URL as libcurl reads it for the transfer, with the same options.
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    // With the scheme guessed, "example.com/x" is read as an http URL. Schemes libcurl does not
    // support get through the parser, but the test for "http" below turns them away.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(),
                             CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = urlPart(url.get(), CURLUPART_SCHEME, 0);
    auto host = urlPart(url.get(), CURLUPART_HOST, 0);
    // The default-port flag yields "80" for an http URL that names no port; without it such a URL
    // would have no port part and be refused.
    auto port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = urlPart(url.get(), CURLUPART_PATH, 0);
    auto query = urlPart(url.get(), CURLUPART_QUERY, 0);
    // Credentials or login options in the URL refuse it, since libcurl would turn a user and
    // password into an Authorization field that is not written here. The fragment is not asked for
    // and so never reaches the target.
    if (scheme != "http" || !host || !isPlainHost(*host) || !port || !path || path->empty() ||
        !isPlainTarget(*path) || (query && (query->empty() || !isPlainTarget(*query))) ||
        urlPart(url.get(), CURLUPART_USER, 0) || urlPart(url.get(), CURLUPART_PASSWORD, 0) ||
        urlPart(url.get(), CURLUPART_OPTIONS, 0)) {
        return std::nullopt;
    }

    // In libcurl's order: its own fields, the request's, then the body's.
    std::string head = "POST " + *path + (query ? "?" + *query : "") + " HTTP/1.1\r\n";
    head += "Host: " + *host + (*port == "80" ? "" : ":" + *port) + "\r\n";
    if (!hasField(request, "Accept")) {
        head += "Accept: */*\r\n";
    }
    for (const auto& [name, value] : request.fields()) {
        if (equalsIgnoreCase(name, "Content-Length")) {
            continue;  // the body's own length is announced below
        }
        // An empty value goes out as "Name:"; one of blanks only not at all.
        if (value.empty()) {
            head += name + ":\r\n";
        } else if (!std::all_of(value.begin(), value.end(), isCurlBlank)) {
            head += name + ": " + value + "\r\n";
        }
    }
    // Capped at the largest curl_off_t. The constructor gets its length separately, and send
    // counts up to that one, so the two must agree or the server would wait for bytes that never
    // come or get too many.
    std::uint64_t length =
        std::min<std::uint64_t>(request.bodyLength(), std::numeric_limits<curl_off_t>::max());
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!hasField(request, "Content-Type")) {
        head += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    head += "\r\n";
    return head;
}

// Takes over the socket, which the destructor closes, but not bodyFd, which has to stay open while
// the upload sends. The send and receive loops run until the socket would block, so it must be
// non-blocking. An empty lastBytesMayGo means no question is asked; maxResponseBytes of 0 means no
// bound.
PlainHttpUpload::PlainHttpUpload(int socket, std::string head, int bodyFd, std::uint64_t length,
                                 std::uint64_t maxResponseBytes,
                                 std::function<bool()> lastBytesMayGo)
    : mSocket(socket),
      mHead(std::move(head)),
      mBodyFd(bodyFd),
      mLength(length),
      mLastBytesMayGo(std::move(lastBytesMayGo)),
      mMaxResponseBytes(maxResponseBytes) {}

PlainHttpUpload::~PlainHttpUpload() {
    if (mSocket >= 0) {
        ::close(mSocket);
    }
}

// What to poll for now. POLLIN is dropped after the end of the stream because a socket closed by
// its peer stays readable and would wake the loop without end.
short PlainHttpUpload::events() const {
    if (mResult) {
        return 0;
    }
    short events = 0;
    if (sending()) {
        events |= POLLOUT;
    }
    if (mReceiving && !mEndOfStream && !mResponseDone) {
        events |= POLLIN;
    }
    return events;
}

// One turn of the upload. Errors and hang-ups count as readiness for both directions, so that recv
// or sendfile gets to report the actual cause. Members are used after the listener's calls return,
// so the listener must not destroy the upload from inside them.
void PlainHttpUpload::onReady(short revents, Listener& listener) {
    // What the server said is read before sending more, as libcurl does: a
    // response that came early decides whether the rest is sent at all.
    if (!mResult && mReceiving && (revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        receive(listener);
    }
    if (!mResult && sending() && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        send(listener);
    }
    if (mSendFailure && !mResult) {
        // A server that answered and closed before taking the whole body
        // is heard out first: a whole answer on a closing connection ends
        // the upload well, as when it is read before the send fails.
        if (!mResponseDone && !mEndOfStream) {
            // If this read itself fails, as with an empty reply, that error is the one kept, since
            // the fail below does not replace a result.
            receive(listener);
        }
        // The send failure is forgiven only when the response is whole and sending was already
        // called off, which happens for a connection the server closes or an error status.
        if (!mResponseDone || !mSendStopped) {
            fail(mSendFailure->error, mSendFailure->text);
        }
    }
    checkDone();
}

// Sends what is left of the head, then the body from where the last turn stopped. Returning on a
// full socket loses nothing, as mHeadSent and mBodySent keep the place for the next POLLOUT.
void PlainHttpUpload::send(Listener& listener) {
    while (mHeadSent < mHead.size()) {
        ssize_t n =
            ::send(mSocket, mHead.data() + mHeadSent, mHead.size() - mHeadSent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                mSendFailure =
                    Result{UrlError::NetworkConnectionLost, systemError("Send failure", errno)};
            }
            return;
        }
        mHeadSent += static_cast<std::size_t>(n);
    }
    std::uint64_t before = mBodySent;
    {
        // Covers the sendfile calls alone; the head goes by send with MSG_NOSIGNAL and needs no
        // such guard.
        HeldSigpipe held;
        while (mBodySent < mLength && mBodySent - before < kPlainSendBytesPerTurn) {
            // The last byte waits for the question, while there is one.
            std::uint64_t end = mLastBytesMayGo ? mLength - 1 : mLength;
            // With a length of 100 and a question set, end is 99. Once 99 bytes are sent the
            // question is asked, a single time, and cleared, so the next round has end at 100 and
            // the last byte goes. On a refusal the server is left one byte short and cannot take
            // the request for complete.
            if (mBodySent == end) {
                bool mayGo = mLastBytesMayGo();
                mLastBytesMayGo = nullptr;
                if (!mayGo) {
                    fail(UrlError::RequestBodyStreamExhausted,
                         "the body's source changed before its last bytes went");
                    break;
                }
                continue;
            }
            std::uint64_t want = std::min(end - mBodySent, kPlainSendfileMax);
            // The null offset makes sendfile read from the descriptor's own position and move it
            // on. It must therefore stand at the body's start when the upload begins, and nothing
            // else may move it meanwhile.
            ssize_t n = ::sendfile(mSocket, mBodyFd, nullptr, static_cast<std::size_t>(want));
            if (n > 0) {
                mBodySent += static_cast<std::uint64_t>(n);
                continue;
            }
            // Zero means the file ended early, for instance because it was cut short. The
            // announced Content-Length can no longer be met, so the upload fails rather than
            // waits.
            if (n == 0) {
                fail(UrlError::RequestBodyStreamExhausted,
                     "the body's file ended before its announced length");
                break;
            }
            int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                break;
            }
            if (error == EPIPE) {
                held.raised();
            }
            if (isConnectionError(error)) {
                mSendFailure =
                    Result{UrlError::NetworkConnectionLost, systemError("Send failure", error)};
            } else {
                fail(UrlError::RequestBodyStreamExhausted, systemError("Read failure", error));
            }
            break;
        }
    }
    // Reports the total so far, not this turn's share, and does so even when the turn ended in a
    // failure.
    if (mBodySent > before) {
        listener.plainUploadSent(mBodySent);
    }
}

// Reads until the socket is drained, the response ends or the turn's reads are used up. The one
// buffer serves all reads, so the views given to the listener hold only during its call.
void PlainHttpUpload::receive(Listener& listener) {
    if (mReadBuffer.empty()) {
        mReadBuffer.resize(kPlainReadBytes);
    }
    for (int reads = 0;
         reads < kPlainReadsPerTurn && mReceiving && !mResult && !mEndOfStream && !mResponseDone;
         ++reads) {
        ssize_t n = ::recv(mSocket, mReadBuffer.data(), mReadBuffer.size(), 0);
        if (n > 0) {
            mResponseBytes += static_cast<std::uint64_t>(n);
            if (!take(std::string_view(mReadBuffer.data(), static_cast<std::size_t>(n)),
                      listener)) {
                return;
            }
            continue;
        }
        if (n == 0) {
            endOfStream();
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(UrlError::NetworkConnectionLost, systemError("Recv failure", errno));
        }
        return;
    }
}

// Splits the bytes of one read among head lines and body pieces, since a read may end anywhere in
// either. Bytes after a complete response are dropped. False means the upload has failed.
bool PlainHttpUpload::take(std::string_view bytes, Listener& listener) {
    while (!bytes.empty() && !mResult && !mResponseDone) {
        if (mHeadDone) {
            if (!takeBody(bytes, listener)) {
                return false;
            }
            continue;
        }
        if (!gatherLine(bytes, UrlError::BadServerResponse, "the response head is too long")) {
            break;
        }
        std::string line = std::move(mLine);
        // A moved-from string has no promised content, so it is cleared before the next line is
        // gathered.
        mLine.clear();
        if (!takeHeadLine(line, listener)) {
            return false;
        }
    }
    return !mResult;
}

// Moves bytes up to and including the next line feed into mLine, and returns true once the line is
// whole. False has two meanings: the line goes on in a later read, or it grew beyond the bound and
// mResult is set. The caller empties mLine after using the line.
bool PlainHttpUpload::gatherLine(std::string_view& bytes, int error, const char* tooLong) {
    std::size_t end = bytes.find('\n');
    std::size_t taken = end == std::string_view::npos ? bytes.size() : end + 1;
    if (mLine.size() + taken > kPlainMaxHeadBytes) {
        fail(error, tooLong);
        return false;
    }
    mLine.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    return end != std::string_view::npos;
}

// Takes one line of the head and, at the blank line that ends it, settles how the body is framed
// and whether the server will close. False means the upload has failed.
bool PlainHttpUpload::takeHeadLine(std::string_view line, Listener& listener) {
    bool first = mResponse.status() == 0 && mResponse.headers().empty();
    if (first && !line.starts_with("HTTP/")) {
        // libcurl takes anything else for HTTP/0.9, which it refuses.
        fail(UrlError::UnsupportedURL, "Received HTTP/0.9 when not allowed");
        return false;
    }
    ResponseHead::Line kind = mResponse.add(line);
    if (kind == ResponseHead::Line::Status) {
        // HTTP/1.0 closes unless it says otherwise.
        mServerCloses = line.starts_with("HTTP/1.0");
        return true;
    }
    if (kind != ResponseHead::Line::End) {
        return true;
    }
    int status = mResponse.status();
    if (status >= 100 && status < 200) {
        // The empty head also makes the next line count as a first one, which must again start
        // with "HTTP/".
        mResponse = ResponseHead();  // an interim response: the next head follows
        return true;
    }
    const HeaderFields& headers = mResponse.headers();
    auto connection = headers.find("Connection");
    if (connection != headers.end()) {
        // When both words are present, "close" wins.
        if (hasToken(connection->second, "close")) {
            mServerCloses = true;
        } else if (hasToken(connection->second, "keep-alive")) {
            mServerCloses = false;
        }
    }
    auto encoding = headers.find("Transfer-Encoding");
    auto length = headers.find("Content-Length");
    std::uint64_t announced = 0;
    bool lengthKnown = false;
    if (length != headers.end()) {
        std::string_view text = trimBlanks(length->second);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), announced);
        // The whole value has to be one number that fits: "12" counts, while "12x", "-1" or an
        // overflowing number leaves the length unknown.
        lengthKnown = error == std::errc() && end == text.data() + text.size() && !text.empty();
    }
    // The order matters: these statuses have no body whatever their fields say, and chunked
    // framing goes before a Content-Length sent with it.
    if (status == 204 || status == 304) {
        mFraming = Framing::None;
    } else if (encoding != headers.end() && hasToken(encoding->second, "chunked")) {
        mFraming = Framing::Chunked;
        mChunkPart = ChunkPart::Size;
    } else if (lengthKnown) {
        // Refused on the announced length alone, before the listener hears of the response or any
        // of its body.
        if (mMaxResponseBytes != 0 && announced > mMaxResponseBytes) {
            fail(UrlError::DataLengthExceedsMaximum, "Maximum file size exceeded");
            return false;
        }
        mFraming = announced == 0 ? Framing::None : Framing::Length;
        mLeft = announced;
    } else {
        mFraming = Framing::UntilClose;
        // Only the close can mark the end of such a body, so the connection counts as closing even
        // if the server said keep-alive.
        mServerCloses = true;
    }
    mHeadDone = true;
    // An error status stops the body where it is, on a connection the
    // server keeps open (one it closes goes on until the response is whole).
    if (status >= 300 && !mServerCloses) {
        mSendStopped = true;
    }
    // Called once per upload, for the final response, and before any of its data.
    listener.plainUploadResponse(mResponse);
    if (mFraming == Framing::None) {
        responseComplete();
    }
    return true;
}

// Consumes body bytes by the framing found in the head. With 4 bytes left and 10 at hand, 4 are
// delivered, the response is complete, and take drops the other 6.
bool PlainHttpUpload::takeBody(std::string_view& bytes, Listener& listener) {
    switch (mFraming) {
        case Framing::Length:
            if (!deliverLeft(bytes, listener)) {
                return false;
            }
            if (mLeft == 0) {
                responseComplete();
            }
            return true;
        case Framing::UntilClose: {
            bool ok = deliver(bytes, listener);
            bytes = {};
            return ok;
        }
        case Framing::Chunked:
            return takeChunked(bytes, listener);
        case Framing::None:
            break;
    }
    bytes = {};
    return true;
}

// Takes one step of the chunked body: Size, Data, DataEnd and back to Size, until a size of zero
// leads to Trailer. For "1a;x=1" the digits are "1a", so 26 bytes of data follow, then a line that
// must be empty.
bool PlainHttpUpload::takeChunked(std::string_view& bytes, Listener& listener) {
    if (mChunkPart == ChunkPart::Data) {
        if (!deliverLeft(bytes, listener)) {
            return false;
        }
        if (mLeft == 0) {
            mChunkPart = ChunkPart::DataEnd;
        }
        return true;
    }
    if (!gatherLine(bytes, UrlError::NetworkConnectionLost, "a chunk's line is too long")) {
        // An unfinished line is no error: the bytes are used up and mLine keeps the start for the
        // next read. Only a line beyond the bound has set mResult.
        return !mResult;
    }
    std::string_view line = trimBlanks(mLine);
    switch (mChunkPart) {
        case ChunkPart::Size: {
            std::string_view digits = line.substr(0, line.find(';'));
            digits = trimBlanks(digits);
            std::uint64_t size = 0;
            auto [stop, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) {
                fail(UrlError::NetworkConnectionLost, "Illegal or missing hexadecimal sequence");
                return false;
            }
            mLeft = size;
            mChunkPart = size == 0 ? ChunkPart::Trailer : ChunkPart::Data;
            break;
        }
        case ChunkPart::DataEnd:
            if (!line.empty()) {
                fail(UrlError::NetworkConnectionLost, "a chunk does not end where it said");
                return false;
            }
            mChunkPart = ChunkPart::Size;
            break;
        case ChunkPart::Trailer:
            // Trailer fields are read and discarded; the empty line after them ends the response.
            if (line.empty()) {
                responseComplete();
            }
            break;
        case ChunkPart::Data:
            break;
    }
    mLine.clear();
    return true;
}

// Delivers at most mLeft bytes, so what belongs to the next chunk line stays in bytes for the
// caller.
bool PlainHttpUpload::deliverLeft(std::string_view& bytes, Listener& listener) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), mLeft));
    if (!deliver(bytes.substr(0, n), listener)) {
        return false;
    }
    mLeft -= n;
    bytes.remove_prefix(n);
    return true;
}

bool PlainHttpUpload::deliver(std::string_view bytes, Listener& listener) {
    if (bytes.empty()) {
        return true;
    }
    // mBodyReceived never exceeds the bound, so the subtraction cannot wrap. With a bound of 100
    // and 90 received, 10 more pass and 11 fail, with none of those 11 delivered.
    if (mMaxResponseBytes != 0 && bytes.size() > mMaxResponseBytes - mBodyReceived) {
        fail(UrlError::DataLengthExceedsMaximum,
             "the response is longer than " + std::to_string(mMaxResponseBytes) + " bytes");
        return false;
    }
    mBodyReceived += bytes.size();
    listener.plainUploadData(bytes);
    return true;
}

void PlainHttpUpload::responseComplete() {
    mResponseDone = true;
    // A whole response on a connection the server closes ends the sending.
    if (mServerCloses) {
        mSendStopped = true;
    }
}

// The server closed its side. That is a proper end only for a body framed by the close; before the
// head is whole, or with a length or chunks outstanding, the response was cut off.
void PlainHttpUpload::endOfStream() {
    mEndOfStream = true;
    if (mResponseDone) {
        return;
    }
    if (mHeadDone && mFraming == Framing::UntilClose) {
        responseComplete();
        return;
    }
    fail(UrlError::NetworkConnectionLost, mResponseBytes == 0
                                              ? "Empty reply from server"
                                              : "transfer closed with outstanding read data "
                                                "remaining");
}

// Success needs both halves: a whole response and nothing left to send. A response that came early
// on a kept connection with a status below 300 therefore waits until the body is out.
void PlainHttpUpload::checkDone() {
    if (!mResult && mResponseDone && !sending()) {
        mResult = Result{0, {}};
    }
}

// Keeps the first failure, so a later consequence does not hide its cause.
void PlainHttpUpload::fail(int error, std::string text) {
    if (!mResult) {
        mResult = Result{error, std::move(text)};
    }
}

}  // namespace platform
