/*
 * Copies the request's texts out of the connection at construction and pairs them with a response
 * on the same connection. The three ways of answering here first ask takeAnswer() and touch the
 * connection only when it grants the answer.
 */
#include "peer/http/TpHttpServerRequest.h"

#include "peer/TpDevice.h"
#include "peer/http/TpHttpServerResponse.h"
#include "platform/TextUtil.h"

namespace {

// Texts of the request are taken as UTF-8; anything else counts as missing.
std::string utf8OrEmpty(std::string text) {
    return platform::isUtf8(text) ? text : std::string();
}

}  // namespace

TpHttpServerRequest::TpHttpServerRequest(const HttpConnection& connection)
    : TpServerRequest(TpDeviceTypeWifi), mConnection(connection) {
    mUrl = utf8OrEmpty(connection.uri());
    mMethod = utf8OrEmpty(connection.method());
    mRemoteIp = connection.remoteAddress();
    // A header with an empty or non-UTF-8 name or value is skipped. "cookie" and "Cookie" share
    // one entry, in which the later one stays.
    for (auto& [name, value] : connection.headers()) {
        if (name.empty() || value.empty() || !platform::isUtf8(name) || !platform::isUtf8(value)) {
            continue;
        }
        mHeaders[name == "cookie" ? std::string("Cookie") : name] = std::move(value);
    }
    mResponse = std::make_shared<TpHttpServerResponse>(connection);
}

void TpHttpServerRequest::responseWithDevice(const std::shared_ptr<TpDevice>& device) {
    if (takeAnswer(device) && mResponse) {
        mResponse->response();
    }
}

void TpHttpServerRequest::interruptWithDevice(const std::shared_ptr<TpDevice>& device) {
    if (takeAnswer(device) && mResponse) {
        mResponse->interrupt();
    }
}

// Goes straight to the connection, so the status and headers set on mResponse play no part.
void TpHttpServerRequest::refuseMalformed() {
    if (takeAnswer(nullptr)) {
        mConnection.refuseMalformed();
    }
}
