/*
 * Builds an HttpReply from the status, headers, cookies and body set so far, and hands it to the
 * connection once. response() and interrupt() compete for the same mDone flag, so whichever comes
 * first decides whether a reply is written or the connection just finished. Values set after that
 * no longer reach the peer.
 */
#include "peer/http/TpHttpServerResponse.h"

#include <strings.h>

#include "peer/http/HttpReply.h"
#include "platform/Log.h"
#include "platform/TextUtil.h"

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusBadRequest = 400;

// A CR or LF would let a value end its line, or the head; a NUL would cut it.
using platform::isSafeHeaderText;

void copySafe(const std::map<std::string, std::string>& from,
              std::vector<std::pair<std::string, std::string>>& to, const char* what) {
    // A refused pair is dropped by itself and the rest of the reply still goes out. The log line
    // tells only the kind, not the name or value.
    for (const auto& [name, value] : from) {
        if (name.empty() || !isSafeHeaderText(name) || !isSafeHeaderText(value)) {
            platform::logf("TpHttpServerResponse: refused a %s holding CR, LF or NUL", what);
            continue;
        }
        to.emplace_back(name, value);
    }
}

}  // namespace

TpHttpServerResponse::TpHttpServerResponse(HttpConnection connection)
    : mConnection(std::move(connection)) {
    mResponseHeaders["Content-Type"] = "text/html";
    mResponseHeaders["Connection"] = "close";
}

void TpHttpServerResponse::setMResponseStatus(int status) {
    mResponseStatus = status;
    if (Text reason = reasonFor(status)) {
        mResponseMessage = reason;
    }
}

Text TpHttpServerResponse::reasonFor(int status) {
    if (status == kStatusOk) {
        return "OK";
    }
    if (status == kStatusBadRequest) {
        return "Bad Request";
    }
    return std::nullopt;
}

HttpReply TpHttpServerResponse::buildReply() const {
    HttpReply reply;
    // The status is read once and the fallback reason is chosen from this copy, so both agree even
    // if the status is changed meanwhile.
    reply.status = mResponseStatus;
    // A status stored without the setter still gets the setter's reason.
    Text reason = mResponseMessage ? mResponseMessage : reasonFor(reply.status);
    if (reason && isSafeHeaderText(*reason)) {
        reply.reason = reason;
    }
    // As the engine's peers have always seen it: a body's length goes into
    // the header map, replacing any value, and the map is written in its
    // own order.
    std::map<std::string, std::string> headers = mResponseHeaders;
    // The map tells names apart by case, so a "content-length" set by a caller would stand beside
    // the computed one. With a 12-byte body every spelling goes and one "Content-Length" of 12
    // remains; with no body a caller's own value stays.
    if (!mResponseData.empty()) {
        std::erase_if(headers, [](const auto& header) {
            return platform::equalsIgnoreCase(header.first, "Content-Length");
        });
        headers["Content-Length"] = std::to_string(mResponseData.size());
    }
    copySafe(headers, reply.headers, "header");
    copySafe(mCookies, reply.cookies, "cookie");
    reply.body = mResponseData;
    reply.announceEmptyBody = false;
    return reply;
}

std::optional<std::string> TpHttpServerResponse::stringForResponse() const {
    return buildReply().serialize();
}

void TpHttpServerResponse::response() {
    // exchange() hands the old value to one caller as false, so of two threads answering at once
    // only one goes on.
    if (mDone.exchange(true)) {
        return;
    }
    if (mResponseFilePath) {
        responseFile(*mResponseFilePath);
    } else {
        responseContent();
    }
}

void TpHttpServerResponse::interrupt() {
    if (mDone.exchange(true)) {
        return;
    }
    mConnection.finish();
}

void TpHttpServerResponse::responseContent() {
    // A false return on a connection still open means that no reply could be formed. With mDone
    // already set, no later response() or interrupt() would end the connection, so it is finished
    // here.
    if (!mConnection.respond(buildReply()) && !mConnection.isFinished()) {
        platform::logf("TpHttpServerResponse: no reply can be made with status %d",
                       mResponseStatus.load());
        mConnection.finish();
    }
}

void TpHttpServerResponse::responseFile(const std::string& path) {
    if (!mConnection.respondWithFile(buildReply(), path) && !mConnection.isFinished()) {
        platform::logf("TpHttpServerResponse: no reply can be made with status %d",
                       mResponseStatus.load());
        mConnection.finish();
    }
}
