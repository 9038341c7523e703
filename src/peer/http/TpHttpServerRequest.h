#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "peer/TpServerRequest.h"
#include "peer/http/HttpConnection.h"

class TpHttpServerResponse;

// One request of the peer HTTP server, as the command processors see it:
// the method, the URI (its query included), the headers (a header named
// exactly "cookie" under "Cookie") and a reply bound to the connection.
class TpHttpServerRequest : public TpServerRequest {
public:
    explicit TpHttpServerRequest(const HttpConnection& connection);

    // The host-information cookies, then the reply is written (or the
    // connection dropped); later answers do nothing.
    void responseWithDevice(const std::shared_ptr<TpDevice>& device) override;
    void interruptWithDevice(const std::shared_ptr<TpDevice>& device) override;
    void refuseMalformed() override;
    void cut() override { mConnection.cut(); }
    void setBodySink(std::shared_ptr<HttpBodySink> sink) override {
        if (mSinkWrapper && sink) {
            sink = mSinkWrapper(std::move(sink));
        }
        mConnection.setBodySink(std::move(sink));
    }
    // What a body's sink is wrapped in before the connection takes it: the
    // front counts there the bytes that pass no piece handler.
    using SinkWrapper = std::function<std::shared_ptr<HttpBodySink>(std::shared_ptr<HttpBodySink>)>;
    void setSinkWrapper(SinkWrapper wrapper) { mSinkWrapper = std::move(wrapper); }
    bool serverStopping() const override { return mConnection.serverStopping(); }
    bool peerGone() const override { return mConnection.clientClosed(); }

    const HttpConnection& connection() const { return mConnection; }

private:
    HttpConnection mConnection;
    SinkWrapper mSinkWrapper;  // set before the request is handed on
};
