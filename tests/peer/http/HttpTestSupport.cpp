/*
 * Runs an HTTP server inside the test process and records what its handlers receive, with helpers
 * to talk to it, slow a sender down, wait for events and collect log lines. The server's handlers
 * change the request records inside Signal::notify, and tests copy them or wait on them under that
 * same lock. Log lines take a separate path, through a sink set for the process while a capture
 * lives.
 */
#include "HttpTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "peer/http/HttpReply.h"
#include "platform/Log.h"

namespace http_test {

// Each call has its own connection, so nothing left over from one exchange can reach the next.
std::string exchange(int port, std::string_view request) {
    RawTcpClient client(port);
    client.send(request);
    return client.readAll();
}

std::string errorReply(int status, std::string_view reason, std::string_view text) {
    // The length counts the newline too: 404, "Not Found" and "x" give "Error 404: Not Found", a
    // newline and "x", hence Content-Length 22.
    std::string body =
        "Error " + std::to_string(status) + ": " + std::string(reason) + "\n" + std::string(text);
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Shared with the log sink, so a sink still in use when the capture is destroyed has valid memory
// to write to.
struct HttpLogCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

HttpLogCapture::HttpLogCapture() : mState(std::make_shared<State>()) {
    platform::setLogSink([state = mState](std::string_view line) {
        std::scoped_lock lock(state->mutex);
        state->lines.emplace_back(line);
    });
}

HttpLogCapture::~HttpLogCapture() {
    // Clears the sink and does not bring back an earlier one, so captures must not overlap.
    platform::setLogSink({});
}

std::vector<std::string> HttpLogCapture::lines() const {
    std::scoped_lock lock(mState->mutex);
    return mState->lines;
}

// Searches a copy, so logging threads are not held up during the search. The text may stand
// anywhere within a line.
bool HttpLogCapture::contains(std::string_view text) const {
    for (const std::string& line : lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The change is made under the lock, so a waiter cannot miss it between testing its condition and
// going to sleep. An empty function just wakes the waiters.
void Signal::notify(const std::function<void()>& change) {
    {
        std::scoped_lock lock(mMutex);
        if (change) {
            change();
        }
    }
    mCond.notify_all();
}

void Signal::read(const std::function<void()>& reader) {
    std::scoped_lock lock(mMutex);
    reader();
}

// The condition is tested before any waiting and runs with the lock held. The result is its value
// at the end, so false means that the bound ran out.
bool Signal::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    std::unique_lock lock(mMutex);
    return mCond.wait_for(lock, bound, done);
}

// For conditions that no Signal announces. The test comes before the deadline check, so even a
// bound of zero tries once.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The client is held by reference and used from the new thread, so it must outlive this object;
// the bytes are moved in.
PacedSender::PacedSender(RawTcpClient& client, std::string bytes, std::size_t piece,
                         std::chrono::milliseconds every)
    : mThread([this, &client, bytes = std::move(bytes), piece, every] {
          // The last piece may be short: 1999 bytes in pieces of 100 make 20 sends, the last of
          // 99.
          for (std::size_t at = 0; at < bytes.size() && !mDone; at += piece) {
              if (!client.send(std::string_view(bytes).substr(at, piece))) {
                  break;
              }
              std::this_thread::sleep_for(every);
          }
      }) {}

PacedSender::~PacedSender() {
    // The flag must be set before the join, or the destructor would wait for all the remaining
    // pieces. A pause already begun is still slept out.
    mDone = true;
    mThread.join();
}

std::string okReply(std::string_view body) {
    HttpReply reply;
    reply.reason = "OK";
    reply.headers = {{"Content-Type", "text/plain"}, {"Connection", "close"}};
    reply.body = body;
    return *reply.serialize();
}

RecordingServer::RecordingServer() : RecordingServer(HttpServer::Handlers{}) {}

// An extra onGet or onBodyEnd takes the place of the built-in answer and must reply itself; an
// extra onPost, onBodyPiece or onFinished runs in addition to the recording.
RecordingServer::RecordingServer(HttpServer::Handlers extra) {
    HttpServer::Handlers handlers;
    auto answer = [](const HttpConnection& conn, std::string body) {
        HttpReply reply;
        reply.reason = "OK";
        reply.headers = {{"Content-Type", "text/plain"}, {"Connection", "close"}};
        reply.body = std::move(body);
        conn.respond(reply);
    };
    // Runs ahead of the extra handlers, so a test can see a request whose handler is still busy.
    // The lock is released before they start, so they may block.
    auto head = [this](const HttpConnection& conn) {
        mSignal.notify([&] {
            Request request;
            request.id = conn.id();
            request.method = conn.method();
            request.uri = conn.uri();
            request.headers = conn.headers();
            mRequests.push_back(std::move(request));
        });
    };
    handlers.onGet = [=](const HttpConnection& conn) {
        head(conn);
        extra.onGet ? extra.onGet(conn) : answer(conn, "ok");
    };
    handlers.onPost = [=](const HttpConnection& conn) {
        head(conn);
        if (extra.onPost) {
            extra.onPost(conn);
        }
    };
    handlers.onBodyPiece = [=, this](const HttpConnection& conn,
                                     std::span<const std::uint8_t> piece) {
        // Looked up by connection id, because pieces of several uploads can arrive in between one
        // another.
        mSignal.notify([&] {
            find(conn.id()).pieces.emplace_back(reinterpret_cast<const char*>(piece.data()),
                                                piece.size());
        });
        if (extra.onBodyPiece) {
            extra.onBodyPiece(conn, piece);
        }
    };
    // The sum is taken under the lock but answered after it: pieces of 100 and 50 bytes give "got
    // 150".
    handlers.onBodyEnd = [=, this](const HttpConnection& conn) {
        std::size_t total = 0;
        mSignal.notify([&] {
            Request& request = find(conn.id());
            request.ended = true;
            for (const std::string& piece : request.pieces) {
                total += piece.size();
            }
        });
        extra.onBodyEnd ? extra.onBodyEnd(conn) : answer(conn, "got " + std::to_string(total));
    };
    handlers.onFinished = [=, this](const HttpConnection& conn) {
        mSignal.notify([&] {
            // Counts rather than sets a flag, so a second call for one connection would show. It
            // does not use find, which would add a record for an unknown id.
            for (Request& request : mRequests) {
                if (request.id == conn.id()) {
                    ++request.finished;
                }
            }
        });
        if (extra.onFinished) {
            extra.onFinished(conn);
        }
    };
    handlers.quick = extra.quick;
    handlers.awaited = extra.awaited;
    mServer = HttpServer::start(std::move(handlers));
    // The port is stored only once the server has started and its listener is open.
    if (mServer && mServer->setPorts("127.0.0.1:0")) {
        mPort = mServer->listeningPorts().at(0);
    }
}

RecordingServer::~RecordingServer() {
    // The handlers use this object's records and signal, so the server has to go before those
    // members do.
    stop();
}

void RecordingServer::stop() {
    mServer.reset();
}

std::vector<RecordingServer::Request> RecordingServer::requests() {
    // A copy, so the caller can examine it while handlers go on adding to the original.
    std::vector<Request> copy;
    mSignal.read([&] { copy = mRequests; });
    return copy;
}

bool RecordingServer::waitFor(const std::function<bool(const std::vector<Request>&)>& done,
                              std::chrono::milliseconds bound) {
    return mSignal.waitUntil([&] { return done(mRequests); }, bound);
}

// Under the signal's lock (inside a notify).
RecordingServer::Request& RecordingServer::find(std::uint64_t id) {
    for (Request& request : mRequests) {
        if (request.id == id) {
            return request;
        }
    }
    // An unknown id gets a bare record, so a body piece without a recorded head still shows up.
    // Adding one can move the others, so the returned reference must not be kept beyond the lock.
    mRequests.push_back(Request{});
    mRequests.back().id = id;
    return mRequests.back();
}

}  // namespace http_test
