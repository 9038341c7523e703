#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Text.h"
#include "platform/InputStream.h"
#include "platform/UrlConnection.h"

class TpURLLoader;

// Hears how a loader's request goes, on the thread that ran it. Every
// operation is optional.
class TpURLLoaderDelegate {
public:
    virtual ~TpURLLoaderDelegate() = default;
    // The response head: HTTP status and every header field.
    virtual void onResponse(int /*status*/, const platform::HeaderFields& /*header*/,
                            TpURLLoader* /*loader*/) {}
    // Part of the body went out: bytes just written, written so far, and
    // the body's whole length.
    virtual void onSent(std::int64_t /*sent*/, std::int64_t /*allSentSize*/,
                        std::int64_t /*totalSize*/, TpURLLoader* /*loader*/) {}
    virtual void onReceive(std::string_view /*data*/, TpURLLoader* /*loader*/) {}
    // The end: 0 on success, else the platform's URL error code.
    virtual void onComplete(int /*error*/, TpURLLoader* /*loader*/) {}
};

// The peer engine's one HTTP client request: a URL, header fields given as
// arguments, cookies, and a GET or a POST from bytes or from a stream of
// known length. Run it on a thread whose run loop runs; every callback comes
// on that loop.
//
// While its request runs the loader is kept alive by it (when the loader is
// owned by a std::shared_ptr), as the platform keeps a connection's
// delegate; destroying a loader cancels its request.
//
// Requests take a place at the process's TpRequestGate: one beyond its
// bound waits, kept alive the same way, and starts once it has a place; its
// time-out is counted from that start. Cancelling it withdraws it.
//
// Subclasses hear each connection event through the onConnection... hooks,
// which run after the loader's own handling (log line, delegate, and at the
// end the release of the connection and the delegate) and not at all once
// the request was cancelled.
class TpURLLoader : public std::enable_shared_from_this<TpURLLoader>,
                    private platform::UrlConnectionDelegate {
public:
    TpURLLoader();
    ~TpURLLoader() override;
    TpURLLoader(const TpURLLoader&) = delete;
    TpURLLoader& operator=(const TpURLLoader&) = delete;

    void setUrl(Text url);
    // A request argument, sent as the header field of that name. Names and
    // values holding CR, LF or NUL are refused; a missing value adds nothing.
    void addArgWithKey(const std::string& key, const Text& value);
    // A cookie, refused and kept the same way as an argument.
    void addCookieWithKey(const std::string& key, const Text& value);
    // The longest the request may stay idle, in place of the setting.
    void setTimeout(std::chrono::milliseconds timeout) { mTimeout = timeout; }
    // The most bytes read from the socket at a time, in place of the large
    // default that suits file bodies.
    void setReceiveBufferBytes(std::size_t bytes) { mReceiveBufferBytes = bytes; }
    // Whether a redirect is followed (it is unless this says otherwise).
    void setFollowRedirects(bool follow) { mFollowRedirects = follow; }
    // The longest reply body taken; a longer one fails the request with
    // DataLengthExceedsMaximum. 0 takes any length.
    void setMaxReplyBytes(std::uint64_t bytes) { mMaxReplyBytes = bytes; }
    // Asked before each connection of the request and of its redirects, as
    // platform::UrlRequest::admitAddress is.
    void setAdmitAddress(std::function<std::string(std::string_view, std::string_view)> admit) {
        mAdmitAddress = std::move(admit);
    }
    // Marks the request as one for the host information of the peer with
    // the id: such requests share part of the gate's places, one to a peer
    // at a time.
    void setHostInformationOf(std::string peerId) { mHostInfoPeer = std::move(peerId); }
    // Marks the request as a download of a file a peer shared, from the
    // host its address names: such requests share part of the gate's
    // places, one to a host at a time.
    void setShareDownloadFrom(std::string host) { mShareHost = std::move(host); }
    // Called once, on the request's loop, when the request has its place at
    // the gate and its connection starts: a time that should count from the
    // start, not from when the request was asked for, starts there.
    void setOnStart(std::function<void()> onStart) { mOnStart = std::move(onStart); }
    void setHttpMethodGet();
    void setHttpMethodPostWithData(std::string data);
    // A negative size counts as an empty body.
    void setHttpMethodPostWithInputStream(std::shared_ptr<platform::InputStream> stream,
                                          std::int64_t size);
    // Builds the request and starts it on the calling thread's run loop,
    // or once the gate gives it a place. Ignored while a request of this
    // loader is still running or waiting.
    void run();
    // Stops the request and clears the delegate; no callback follows.
    virtual void cancel();
    // Whether every byte of the running request has left the socket.
    bool requestLeftTheSocket() const { return mConnection && mConnection->requestLeftTheSocket(); }

    virtual void setUserData(std::any data);
    virtual std::any getUserData() const;
    std::shared_ptr<TpURLLoaderDelegate> getMDelegate() const;
    virtual void setMDelegate(std::weak_ptr<TpURLLoaderDelegate> delegate);

    void setExistTime(Text time);
    Text getValueFromArg(const std::string& key) const;
    // The URL with the arguments appended as a query.
    Text getParamUrl() const;
    // Appends to a copy of url, in the reverse of the arguments' key order,
    // "?" (or "&" once the URL holds a "?") and each encoded name=value.
    static Text addArgsToURL(const Text& url, const std::map<std::string, std::string>& args);
    // Percent-escapes every byte but ASCII letters, digits and "-_.~".
    static std::string stringByURLEncoding(std::string_view value);
    bool inThread() const { return mInThread; }
    void setInThread(bool value) { mInThread = value; }

protected:
    virtual void onConnectionResponse(int /*status*/, const platform::HeaderFields& /*headers*/) {}
    virtual void onConnectionSent(std::int64_t /*bytesWritten*/, std::int64_t /*totalWritten*/,
                                  std::int64_t /*totalExpected*/) {}
    virtual void onConnectionData(std::string_view /*data*/) {}
    virtual void onConnectionFailed(int /*error*/) {}
    virtual void onConnectionFinished() {}

    // Writes the cookies into the request's "Cookie" field: "a=1; b=2;",
    // and an empty field when there are none.
    void setCookiesToRequest(platform::UrlRequest& request,
                             const std::map<std::string, std::string>& cookies) const;

private:
    void connectionDidReceiveResponse(platform::UrlConnection& connection, int status,
                                      const platform::HeaderFields& headers) final;
    void connectionDidSendBodyData(platform::UrlConnection& connection, std::int64_t bytesWritten,
                                   std::int64_t totalBytesWritten,
                                   std::int64_t totalBytesExpected) final;
    void connectionDidReceiveData(platform::UrlConnection& connection, std::string_view data) final;
    void connectionDidComplete(platform::UrlConnection& connection, int error) final;
    // True when the event belongs to the running request and no cancel came
    // during its handling.
    bool stillRunning(const platform::UrlConnection& connection) const;
    // The gate gave the waiting request its place.
    void placeGiven();
    // Builds the request and starts its connection; the place is held.
    void startConnection();
    // Gives the gate's place back, or leaves its queue; `answered`: a reply
    // came.
    void leaveGate(bool answered = false);

    // Where the request stands at the gate.
    enum class Place { None, Waiting, Held };
    Place mPlace = Place::None;
    std::shared_ptr<platform::RunLoop> mGateLoop;
    std::optional<std::string> mHostInfoPeer;
    std::optional<std::string> mShareHost;
    std::function<void()> mOnStart;

    std::weak_ptr<TpURLLoaderDelegate> mDelegate;
    std::shared_ptr<platform::UrlConnection> mConnection;
    std::string mReceivedData;
    Text mUrl;
    std::map<std::string, std::string> mCookies;
    Text mLastModifiedTime;
    std::map<std::string, std::string> mArgus;
    bool mIsGet = true;
    std::optional<std::chrono::milliseconds> mTimeout;
    std::optional<std::size_t> mReceiveBufferBytes;
    std::shared_ptr<platform::InputStream> mInputStream;
    std::optional<std::string> mPostData;
    std::int64_t mFileSize = 0;
    std::any mUserData;
    bool mInThread = false;
    bool mCancelled = false;
    bool mFollowRedirects = true;
    std::uint64_t mMaxReplyBytes = 0;
    std::function<std::string(std::string_view, std::string_view)> mAdmitAddress;
};
