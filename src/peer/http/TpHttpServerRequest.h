#pragma once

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
        mConnection.setBodySink(std::move(sink));
    }
    bool serverStopping() const override { return mConnection.serverStopping(); }
    bool peerGone() const override { return mConnection.clientClosed(); }

    const HttpConnection& connection() const { return mConnection; }

private:
    HttpConnection mConnection;
};
