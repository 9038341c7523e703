#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "peer/TpServerRequest.h"
#include "peer/http/HttpConnection.h"

class HttpReply;

// The reply to one request of the peer HTTP server. It is written, and its
// connection finished, once: a second response or interrupt, or one after
// the connection was finished otherwise, does nothing.
class TpHttpServerResponse : public TpServerResponse {
public:
    // Content-Type text/html and Connection close.
    explicit TpHttpServerResponse(HttpConnection connection);

    // The status; 200 also sets the reason "OK", 400 "Bad Request", any
    // other status leaves the reason as it was.
    void setMResponseStatus(int status) override;
    // Writes the reply (with the file at mResponseFilePath after the body,
    // when one is set) and finishes the connection.
    void response() override;
    // Finishes the connection without writing anything.
    void interrupt() override;

    // The reply's bytes: "HTTP/1.1 status reason" (with no reason set, the
    // setter's for 200 and 400), one line per header,
    // the cookies on one "Cookie" line (each "name=value; "), a blank line,
    // the body bytes as they are. Content-Length states the body's size
    // whenever there is a body. A header, cookie or reason holding CR, LF
    // or NUL is left out; none when the status is not three digits.
    std::optional<std::string> stringForResponse() const;
    bool isDone() const { return mDone.load(); }
    const HttpConnection& mConn() const { return mConnection; }

private:
    static Text reasonFor(int status);
    HttpReply buildReply() const;
    void responseContent();
    void responseFile(const std::string& path);

    HttpConnection mConnection;
    std::atomic<bool> mDone{false};
};
