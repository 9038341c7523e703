/*
 * Passes each call on the handle to the engine, holding a shared reference so that the engine's
 * object outlives the socket. An empty handle does nothing and answers zero or empty, and counts
 * as finished and closed. A reply goes through three steps in a fixed order: claim_finish, which
 * one caller wins, then write_claimed, then complete_finish. The two looks at the client's state
 * read the socket under state_mutex instead.
 */
#include "peer/http/HttpConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "peer/http/HttpReply.h"
#include "peer/http/mg_context.h"

// The connection must already be owned by a shared_ptr, or shared_from_this throws.
HttpConnection::HttpConnection(mg_connection* conn)
    : mConn(conn != nullptr ? conn->shared_from_this() : nullptr) {}

std::uint64_t HttpConnection::id() const {
    return mConn ? mConn->id : 0;
}

std::string HttpConnection::method() const {
    const char* method = mConn ? mConn->request_info.request_method : nullptr;
    return method != nullptr ? method : "";
}

std::string HttpConnection::uri() const {
    const char* uri = mConn ? mConn->request_info.uri : nullptr;
    return uri != nullptr ? uri : "";
}

int HttpConnection::httpMajor() const {
    return mConn ? mConn->request_info.http_version_major : 0;
}

int HttpConnection::httpMinor() const {
    return mConn ? mConn->request_info.http_version_minor : 0;
}

std::vector<std::pair<std::string, std::string>> HttpConnection::headers() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (mConn) {
        const mg_request_info& ri = mConn->request_info;
        for (int i = 0; i < ri.num_headers; ++i) {
            out.emplace_back(ri.http_headers[i].name, ri.http_headers[i].value);
        }
    }
    return out;
}

Text HttpConnection::header(std::string_view name) const {
    if (!mConn) {
        return std::nullopt;
    }
    // The engine wants a zero-terminated name, which a string_view does not promise, hence the
    // string made for the call.
    const char* value = mg_get_header(mConn.get(), std::string(name).c_str());
    return value != nullptr ? Text(value) : std::nullopt;
}

std::string HttpConnection::remoteAddress() const {
    return mConn ? ip_text(mConn->client.rsa) : std::string();
}

int HttpConnection::remotePort() const {
    return mConn ? mConn->request_info.remote_port : 0;
}

std::int64_t HttpConnection::write(std::string_view bytes) const {
    return mConn ? mg_write(mConn.get(), bytes.data(), bytes.size()) : 0;
}

bool HttpConnection::respond(const HttpReply& reply) const {
    auto bytes = reply.serialize();
    // The claim comes last: a reply that cannot be serialized leaves the connection unclaimed, so
    // another reply can still be sent. After a won claim, complete_finish must follow.
    if (!mConn || !bytes || !claim_finish(mConn.get())) {
        return false;
    }
    std::int64_t written = write_claimed(mConn.get(), bytes->data(), bytes->size());
    complete_finish(mConn.get());
    // A short write gives false, yet the connection is finished all the same and cannot be
    // answered again.
    return written == static_cast<std::int64_t>(bytes->size());
}

void HttpConnection::refuseMalformed() const {
    if (mConn && !mConn->finishing.load()) {
        send_error(mConn.get(), 400, "Bad Request", "Can not parse request: [%s %s]",
                   method().c_str(), uri().c_str());
    }
}

void HttpConnection::finish() const {
    if (mConn) {
        finish_connection(mConn.get());
    }
}

void HttpConnection::markFileBody() const {
    if (mConn) {
        mark_file_body(mConn.get());
    }
}

void HttpConnection::setBodySink(std::shared_ptr<HttpBodySink> sink) const {
    if (mConn) {
        set_body_sink(mConn.get(), std::move(sink));
    }
}

void HttpConnection::cut() const {
    if (mConn) {
        cut_connection(mConn.get());
    }
}

bool HttpConnection::serverStopping() const {
    return mConn && mConn->ctx != nullptr && mConn->ctx->stop_flag.load() != 0;
}

bool HttpConnection::clientClosed() const {
    if (!mConn) {
        return true;
    }
    // Under the lock that the socket is closed under.
    std::scoped_lock lock(mConn->state_mutex);
    // The lock keeps the descriptor from being closed, and its number reused, between this test
    // and the poll.
    if (mConn->closed || mConn->client.sock < 0) {
        return true;
    }
    // A timeout of 0 makes poll return at once. POLLRDHUP has to be asked for; POLLHUP and POLLERR
    // are reported unasked.
    pollfd look{mConn->client.sock, POLLRDHUP, 0};
    return ::poll(&look, 1, 0) > 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool HttpConnection::clientReset() const {
    if (!mConn) {
        return false;
    }
    std::scoped_lock lock(mConn->state_mutex);
    if (mConn->closed || mConn->client.sock < 0) {
        return false;
    }
    // A reset closes the connection at once, with bytes still unread; a
    // client that only ended its side waits in CLOSE_WAIT here.
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(mConn->client.sock, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

bool HttpConnection::isFinished() const {
    return !mConn || mConn->finishing.load();
}

bool HttpConnection::respondWithFile(const HttpReply& reply, const std::string& path) const {
    struct FileClose {
        void operator()(FILE* fp) const { std::fclose(fp); }
    };
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    struct stat st {};
    // On Linux fopen can open a directory for reading, and a pipe has no size to announce, so
    // whatever is not a regular file is left out like a missing one.
    if (file && (::fstat(::fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode))) {
        file.reset();
    }
    HttpReply withFile = reply;
    // The size is read once and fixes what is sent: with a body of 10 bytes and a file of 2500 the
    // head says 2510, and the file goes out as pieces of 1024, 1024 and 452. Bytes added to the
    // file later are not sent.
    withFile.trailingLength = file ? static_cast<std::uint64_t>(st.st_size) : 0;
    auto head = withFile.serialize();
    if (!mConn || !head || !claim_finish(mConn.get())) {
        return false;
    }
    bool whole = write_claimed(mConn.get(), head->data(), head->size()) ==
                 static_cast<std::int64_t>(head->size());
    std::uint64_t left = withFile.trailingLength;
    std::array<char, 1024> piece{};
    while (whole && left > 0) {
        std::size_t n =
            std::fread(piece.data(), 1, std::min<std::uint64_t>(left, piece.size()), file.get());
        // The file became shorter or could not be read. The announced length can no longer be met,
        // so sending stops and the result is false.
        if (n == 0) {
            whole = false;
            break;
        }
        std::int64_t written = write_claimed(mConn.get(), piece.data(), n);
        // An error result is negative and would become a huge number once converted to unsigned,
        // so it counts as 0.
        mConn->num_bytes_sent += static_cast<std::uint64_t>(written > 0 ? written : 0);
        whole = written == static_cast<std::int64_t>(n);
        left -= n;
    }
    // Reached after a failed write or read too, since a claimed connection has to be completed on
    // every path.
    complete_finish(mConn.get());
    return whole;
}
