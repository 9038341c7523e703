#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UrlConnection.h"

namespace platform {

// A POST over plain http whose body a file holds, on a connection libcurl
// has opened: the head goes out as libcurl writes it for the same request,
// the body from the file to the socket inside the kernel (sendfile(2)), and
// the response is read here. Where libcurl copies every byte of a large
// body twice through user space (read from the file, send to the socket),
// the kernel hands the file's pages to the socket.
//
// It only moves bytes when told that the socket is ready; what happens is
// told to a listener, whose calls only take note (they never end or free
// the upload), and the end is read from result().
class PlainHttpUpload {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Body bytes sent so far, when they grew.
        virtual void plainUploadSent(std::uint64_t total) = 0;
        // The final response head (interim 1xx ones are skipped).
        virtual void plainUploadResponse(const ResponseHead& head) = 0;
        // The next bytes of the response body, unframed.
        virtual void plainUploadData(std::string_view bytes) = 0;
    };

    struct Result {
        int error;         // 0 or a UrlError code
        std::string text;  // why, for logs
    };

    // The head libcurl sends for this request, byte for byte, when the
    // request is one this upload carries: a POST over plain http without
    // redirects to follow, its body a stream that reads from a descriptor,
    // a URL and fields whose head is plain to foresee (no credentials in the
    // URL, an ASCII host name or IPv4 address, no field that changes how
    // libcurl frames the body or names the host). Otherwise nothing, and
    // libcurl carries the request as before.
    static std::optional<std::string> headFor(const UrlRequest& request);

    // Takes the connected socket (non-blocking, owned from now on); the
    // body's next length bytes are read from bodyFd at its own position. A
    // response body beyond maxResponseBytes (0: any) ends the upload with
    // DataLengthExceedsMaximum. lastBytesMayGo, when given, is asked once
    // every body byte but the last went, before it goes: false ends the
    // upload with RequestBodyStreamExhausted (InputStream::lastBytesMayGo).
    PlainHttpUpload(int socket, std::string head, int bodyFd, std::uint64_t length,
                    std::uint64_t maxResponseBytes, std::function<bool()> lastBytesMayGo = {});
    ~PlainHttpUpload();
    PlainHttpUpload(const PlainHttpUpload&) = delete;
    PlainHttpUpload& operator=(const PlainHttpUpload&) = delete;

    int socket() const { return mSocket; }
    // The poll events to wait for now; 0 when there is nothing to wait for
    // (the upload ended, or only the response is left and reading is held).
    short events() const;
    // Sends and reads what the socket allows now.
    void onReady(short revents, Listener& listener);
    // Holds back or goes on reading the response (the listener's reader
    // lags behind); bytes already read are still told.
    void setReceiving(bool receiving) { mReceiving = receiving; }
    // Whether the head and the whole body went to the socket.
    bool requestSent() const { return mHeadSent == mHead.size() && mBodySent == mLength; }
    // Bytes that went either way so far, head and response included.
    std::uint64_t moved() const { return mHeadSent + mBodySent + mResponseBytes; }
    // Set once the upload has ended, well or not.
    const std::optional<Result>& result() const { return mResult; }

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkPart { Size, Data, DataEnd, Trailer };

    bool sending() const {
        return !mSendStopped && !mSendFailure && (mHeadSent < mHead.size() || mBodySent < mLength);
    }
    void send(Listener& listener);
    void receive(Listener& listener);
    // Takes bytes read from the socket; false once the upload has ended.
    bool take(std::string_view bytes, Listener& listener);
    // Moves what bytes hold of the line being read (a head, chunk-size or
    // trailer line) into mLine: true once the line is whole, its end
    // included; false while it is not, or when it grew too long (the upload
    // then fails with error).
    bool gatherLine(std::string_view& bytes, int error, const char* tooLong);
    bool takeHeadLine(std::string_view line, Listener& listener);
    bool takeBody(std::string_view& bytes, Listener& listener);
    bool takeChunked(std::string_view& bytes, Listener& listener);
    bool deliver(std::string_view bytes, Listener& listener);
    // Delivers what bytes hold of the mLeft body or chunk bytes still to
    // come, taking them from bytes.
    bool deliverLeft(std::string_view& bytes, Listener& listener);
    void responseComplete();
    void endOfStream();
    void checkDone();
    void fail(int error, std::string text);

    int mSocket;
    std::string mHead;
    std::size_t mHeadSent = 0;
    int mBodyFd;
    std::uint64_t mLength;
    std::uint64_t mBodySent = 0;
    std::function<bool()> mLastBytesMayGo;  // asked once, then dropped
    // A response can end the sending early, as libcurl lets it: an error
    // status on a connection kept open, or a whole response on one the
    // server closes.
    bool mSendStopped = false;
    std::optional<Result> mSendFailure;  // the connection failed under a send

    std::uint64_t mMaxResponseBytes;
    bool mReceiving = true;
    bool mEndOfStream = false;
    std::vector<char> mReadBuffer;
    std::uint64_t mResponseBytes = 0;  // every byte read, head included

    ResponseHead mResponse;
    std::string mLine;  // a head, chunk-size or trailer line not yet whole
    bool mHeadDone = false;
    bool mServerCloses = false;
    Framing mFraming = Framing::None;
    ChunkPart mChunkPart = ChunkPart::Size;
    std::uint64_t mLeft = 0;  // of the body (Length) or of the chunk (Chunked)
    std::uint64_t mBodyReceived = 0;
    bool mResponseDone = false;

    std::optional<Result> mResult;
};

}  // namespace platform
