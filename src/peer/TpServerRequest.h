#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/Text.h"
#include "platform/SourceStamp.h"

class HttpBodySink;
class TpDevice;

// The reply to one request received by a transport's server. The base
// writes nothing; a transport's reply overrides response() and interrupt().
class TpServerResponse {
public:
    virtual ~TpServerResponse() = default;

    std::atomic<int> mResponseStatus{0};
    Text mResponseMessage;
    std::map<std::string, std::string> mResponseHeaders;
    std::string mResponseData;
    Text mResponseFilePath;
    std::map<std::string, std::string> mCookies;

    // Stores the status; a transport may set its reason text with it.
    virtual void setMResponseStatus(int status) { mResponseStatus = status; }
    // Sends the reply as built.
    virtual void response() {}
    // Drops the connection without a reply.
    virtual void interrupt() {}
};

// One request received by a transport's server, as the command processors
// see it.
class TpServerRequest {
public:
    explicit TpServerRequest(int deviceType);
    virtual ~TpServerRequest() = default;
    TpServerRequest(const TpServerRequest&) = delete;
    TpServerRequest& operator=(const TpServerRequest&) = delete;

    std::shared_ptr<TpServerResponse> mResponse = std::make_shared<TpServerResponse>();
    std::string mUrl;
    std::string mMethod;
    std::map<std::string, std::string> mHeaders;
    std::map<std::string, std::string> mCookies;
    // The address the request came from, as the transport saw it.
    std::string mRemoteIp;
    const int mType;
    // The request's key: unique among live requests.
    const std::string mProxy;

    void setUserData(std::any data);
    std::any getUserData() const;
    // The user data, leaving none: of two threads that take it, one gets it.
    std::any takeUserData();

    // Puts the device's host information into the reply's cookies; the
    // transport's request then sends the reply, or drops the connection.
    // Only the first of these calls does anything: a request is answered
    // once, and its reply is not changed while it is being written.
    virtual void responseWithDevice(const std::shared_ptr<TpDevice>& device);
    virtual void interruptWithDevice(const std::shared_ptr<TpDevice>& device);
    // Refuses a request that cannot be served as it stands with the
    // transport's own "bad request" reply and ends it; counts as its answer.
    virtual void refuseMalformed() { takeAnswer(nullptr); }
    // Stops taking the request's body from any thread; the thread serving
    // the request then completes it (a short body) and answers it.
    virtual void cut() {}
    // Offers, while the head is handled, a file that the rest of the body
    // may be written to by the transport itself (HttpBodySink.h); the
    // pieces it does not write still come to the data delegate. A transport
    // without that way ignores it.
    virtual void setBodySink(std::shared_ptr<HttpBodySink> /*sink*/) {}
    // Whether the server that received the request is stopping.
    virtual bool serverStopping() const { return false; }
    // Whether the peer closed its side of the request's connection (its
    // program stopped or was killed), so that nothing more comes from it.
    virtual bool peerGone() const { return false; }

protected:
    // The cookies of the first answer; false (and nothing changed) when the
    // request was answered before.
    bool takeAnswer(const std::shared_ptr<TpDevice>& device);

private:
    mutable std::mutex mMutex;
    std::any mUserData;
    bool mAnswered = false;  // under mMutex
};

// One outgoing request, as the client processor describes it and a context
// carries it out. The body is mContent, or the file at mFilePath when there
// is no content.
class TpClientRequestInfo {
public:
    std::string mUrl;
    std::string mMethod;
    std::map<std::string, std::string> mHeaders;
    std::map<std::string, std::string> mCookies;
    std::optional<std::string> mContent;
    Text mFilePath;
    // How long the request may stay idle; none takes the peer requests'
    // setting.
    std::optional<std::chrono::milliseconds> mTimeout;
    // The most reply bytes read at a time; none takes the transport's
    // default, sized for file bodies.
    std::optional<std::size_t> mReceiveBufferBytes;
    // For a host-information request, the peer's id: such requests share
    // part of the places of the engine's own requests, one to a peer at a
    // time.
    std::optional<std::string> mHostInfoPeer;
    // For the upload of the file at mFilePath, the file as it was offered:
    // its bytes go only while it is still that file, as many as were
    // offered; one that is no longer it sends an empty body, and one that
    // changes on the way is cut short before its last bytes.
    std::optional<platform::SourceStamp> mSourceStamp;
    // Called on the request's loop when it has its place among the
    // engine's own requests and starts (TpRequestGate).
    std::function<void()> mOnStart;
};
