#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Text.h"

struct mg_connection;
class HttpBodySink;
class HttpReply;

// A handle on one connection of the server, safe to keep and to use from
// any thread for as long as it lives: once the connection is finished,
// writes and finishes through it do nothing, so a late reply never reaches
// a descriptor that was reused.
class HttpConnection {
public:
    HttpConnection() = default;
    // The connection a callback was handed.
    explicit HttpConnection(mg_connection* conn);

    bool valid() const { return mConn != nullptr; }
    // Unique among the process's connections.
    std::uint64_t id() const;
    std::string method() const;
    // Decoded and normalised, with its query.
    std::string uri() const;
    int httpMajor() const;
    int httpMinor() const;
    // In the order received (at most 64).
    std::vector<std::pair<std::string, std::string>> headers() const;
    // The first header of that name in any letter case.
    Text header(std::string_view name) const;
    std::string remoteAddress() const;
    int remotePort() const;

    // Writes the bytes as they are; the count written.
    std::int64_t write(std::string_view bytes) const;
    // Writes the reply and finishes the connection. False, and nothing
    // written, when the reply is refused (HttpReply::serialize) or the
    // connection is already being finished; false also when the client
    // stopped taking the bytes.
    bool respond(const HttpReply& reply) const;
    // The same, with the file's bytes streamed after the reply's body and
    // counted in its Content-Length; a file that cannot be opened is left
    // out.
    bool respondWithFile(const HttpReply& reply, const std::string& path) const;
    // Answers with the server's own 400 reply and finishes the connection,
    // unless it is being finished already.
    void refuseMalformed() const;
    // Finishes the connection; only the first finish does anything.
    void finish() const;
    // Stops reading the request's body; the serving worker then ends the
    // request and closes the connection itself (cut_connection).
    void cut() const;
    // Said while the head is handled: the body is a file's, bound by a
    // least rate rather than by the whole time a command's body may take.
    void markFileBody() const;
    // Said while the head is handled: the rest of the body may go straight
    // into the sink's file (HttpBodySink.h). A sink given later is dropped.
    void setBodySink(std::shared_ptr<HttpBodySink> sink) const;
    bool isFinished() const;
    // The server that accepted the connection is stopping.
    bool serverStopping() const;
    // The client closed its side of the connection (its program stopped or
    // was killed), or the connection is gone: nothing it sends arrives any
    // more, and nobody may be there to hear a reply. Looks without reading.
    bool clientClosed() const;
    // The client reset the connection: it gave its request up, and what of
    // it still waits to be read here is what it no longer stands behind.
    bool clientReset() const;

    mg_connection* raw() const { return mConn.get(); }

private:
    std::shared_ptr<mg_connection> mConn;
};
