/*
 * Drives UrlConnection over real sockets, most often against servers running in the test process,
 * and compares what its delegate was told with what the server saw. A test usually builds a
 * UrlRequest, starts it with a Recorder as the delegate, then runs the current thread's RunLoop
 * until the recorder has its completion, because the callbacks arrive through the loop of the
 * thread that started the request. Recorder keeps the events, bytes and thread ids, and its hook
 * lets a test cancel, stall or re-enter the loop from inside a callback. Handlers of the scripted
 * servers share flags with the test through atomics, so a test can hold a server at a chosen
 * point. KeepingServer, TlsServer and a bare listening socket stand in where a test needs kept
 * connections, a certificate or a look at how the connection ended.
 */
#include "platform/UrlConnection.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/FileInputStream.h"
#include "platform/RunLoop.h"
#include "support/ClosedPort.h"
#include "support/LoopThread.h"
#include "support/PatternBytes.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"
#include "support/VethLink.h"

using namespace std::chrono_literals;
using platform::HeaderFields;
using platform::RunLoop;
using platform::UrlConnection;
using platform::UrlError;
using platform::UrlRequest;
using testing_support::LoopThread;
using testing_support::ScriptedHttpServer;

namespace {

// Asks the kernel for the id by system call, which gives the number that LoopThread::id() is
// compared with when a test checks where the callbacks ran.
pid_t threadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Keeps what a connection reported, in order, and the threads it ran on.
struct Recorder : platform::UrlConnectionDelegate {
    std::vector<std::string> events;
    int status = 0;
    HeaderFields headers;
    // Grows by each data call and is not emptied, so in the middle of a transfer it holds the part
    // delivered so far and tests wait on its exact contents.
    std::string body;
    int dataCalls = 0;
    // One entry for each report of body bytes: those of this step, the running total, and the
    // length expected. Tests read the total as element 1.
    std::vector<std::array<std::int64_t, 3>> sent;
    // Atomic because one test polls it from the main thread while the requests run on other
    // threads. The other fields have no such protection and are read on the loop's thread, or
    // after a hand-over through that loop.
    std::atomic<int> error{1};  // 1: not completed
    std::set<pid_t> threads;
    // Runs after each event is recorded, with the event's name.
    std::function<void(UrlConnection&, const std::string&)> after;

    bool completed() const { return error.load() != 1; }

    // The common end of the four callbacks. Each stores its own values first, so the hook already
    // sees them: in the first data call dataCalls is 1 and body holds the first piece.
    void note(UrlConnection& connection, const std::string& event) {
        events.push_back(event);
        threads.insert(threadId());
        if (after) {
            after(connection, event);
        }
    }
    void connectionDidReceiveResponse(UrlConnection& c, int s, const HeaderFields& h) override {
        // A later head would overwrite this one, so a test that must know that just one was
        // delivered counts the "response" events instead.
        status = s;
        headers = h;
        note(c, "response");
    }
    void connectionDidSendBodyData(UrlConnection& c, std::int64_t bytes, std::int64_t total,
                                   std::int64_t expected) override {
        sent.push_back({bytes, total, expected});
        note(c, "sent");
    }
    void connectionDidReceiveData(UrlConnection& c, std::string_view data) override {
        // The view is copied into the recorder's own string, so nothing here depends on how long
        // the connection keeps the bytes behind it.
        body += data;
        ++dataCalls;
        note(c, "data");
    }
    void connectionDidComplete(UrlConnection& c, int e) override {
        // Set before the event is noted, so a hook that runs on "complete" finds completed()
        // already true.
        error = e;
        note(c, "complete");
    }
};

// Runs the loop of the calling thread, so it serves requests started on that same thread. It gives
// false when ten seconds pass without a completion, which callers assert on before they read the
// results.
bool runUntilDone(const Recorder& recorder) {
    return RunLoop::current().runUntil([&] { return recorder.completed(); }, 10s);
}

// A server on 127.0.0.1 that keeps its connections as a web server does:
// it answers request after request on one connection, and resets the
// connection (no answer, SO_LINGER 0) at a request whose target is told:
// once it read the request whole, as a server that fails after it carried
// the request out, or once it read its head, as one that fails before.
// Every request it met is kept with the number of the connection it came
// on.
class KeepingServer {
public:
    struct Seen {
        // Counts accepted connections from 1, so two requests with equal numbers came over the
        // same TCP connection.
        int connection;
        std::string line;  // "POST /target"
    };
    enum class Reset { AfterRequest, AfterHead };

    // Binds to port 0, which lets the system choose, and reads the chosen port back for url(). If
    // a step fails, no thread is started and the port stays 0, so requests to it fail instead of
    // the constructor.
    KeepingServer(std::string resetAt, Reset when) : mResetAt(std::move(resetAt)), mWhen(when) {
        mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(mListen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(mListen, 16) != 0 ||
            ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    ~KeepingServer() {
        // The order matters: the flag is set first, so that conversations waiting in fill() give
        // up, then the listening socket is shut down to wake accept4(). The descriptor is closed
        // after the join, since closing it earlier would let its number be reused while the thread
        // still accepts on it.
        mStop = true;
        ::shutdown(mListen, SHUT_RDWR);
        if (mThread.joinable()) {
            mThread.join();
        }
        ::close(mListen);
    }
    KeepingServer(const KeepingServer&) = delete;
    KeepingServer& operator=(const KeepingServer&) = delete;

    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(mPort) + target;
    }
    std::vector<Seen> seen() const {
        // Gives a copy made under the lock, so the caller can walk it while conversations go on
        // adding to the original.
        std::scoped_lock lock(mMutex);
        return mSeen;
    }

private:
    void serve() {
        std::vector<std::thread> connections;
        // Each connection gets a thread of its own because a kept one stays in converse() between
        // requests. With a single conversation at a time, a command on a new connection would wait
        // unaccepted while the listings' idle connection is still open.
        for (int number = 1; !mStop; ++number) {
            int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                break;
            }
            connections.emplace_back([this, fd, number] { converse(fd, number); });
        }
        // The conversations use this object's members, so serve() does not return before they have
        // ended: at a reset, at the client's close, or when the stop flag is seen.
        for (auto& connection : connections) {
            connection.join();
        }
    }
    // Reads up to the bytes wanted, giving up when the server stops.
    bool fill(int fd, std::string& buffer, const std::function<bool()>& enough) {
        char bytes[65536];
        // The condition is tested before the first read, so bytes that arrived with an earlier
        // read count: a short body often comes along with its head, and waiting for more would
        // then hang.
        while (!enough()) {
            // Waits at most 100 ms at a time, so that a stop is noticed on an idle connection too.
            // A pass that times out has no events set and goes round again.
            pollfd readable{fd, POLLIN, 0};
            if (mStop || ::poll(&readable, 1, 100) < 0) {
                return false;
            }
            // A hang-up or an error also goes on to recv(), which then reports it as 0 or a
            // negative count and ends the conversation.
            if ((readable.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
            if (n <= 0) {
                return false;
            }
            buffer.append(bytes, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Serves one connection, request after request, with the buffer carried over between them. It
    // leaves the loop when the client goes, the server stops, a send falls short or the reset is
    // due, and the descriptor is closed on that single way out.
    void converse(int fd, int number) {
        std::string buffer;
        for (;;) {
            if (!fill(fd, buffer, [&] { return buffer.find("\r\n\r\n") != std::string::npos; })) {
                break;
            }
            // The four bytes of the blank line belong to the head, so the body starts exactly at
            // headEnd.
            const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
            const std::string head = buffer.substr(0, headEnd);
            std::size_t length = 0;
            // The name and its colon and space take 16 characters, so the number starts at at +
            // 16, and stoul stops at the line end. For the body "<delete/>" this gives 9; a GET
            // has no such field and keeps 0. The match is case-sensitive.
            if (auto at = head.find("Content-Length: "); at != std::string::npos) {
                length = std::stoul(head.substr(at + 16));
            }
            const std::string line = head.substr(0, head.find(" HTTP/"));
            // The target is what follows the first space: in "POST /command" the space is at 4, so
            // the comparison takes "/command" from 5 on.
            const bool resetHere = line.substr(line.find(' ') + 1) == mResetAt;
            // For a reset after the head, the body is left unread and may still be on its way when
            // the connection goes. In the other cases the whole request must have come before it
            // counts as met.
            if (!(resetHere && mWhen == Reset::AfterHead)) {
                if (!fill(fd, buffer, [&] { return buffer.size() >= headEnd + length; })) {
                    break;
                }
                // Removes just this request, so bytes of a following one that came in the same
                // read remain for the next round.
                buffer.erase(0, headEnd + length);
            }
            {
                // Recorded before the answer or the reset goes out. A client that has seen its
                // request end therefore finds it in seen() without waiting.
                std::scoped_lock lock(mMutex);
                mSeen.push_back({number, line});
            }
            if (resetHere) {
                // Lingering switched on with a time of 0 makes close() send a reset instead of an
                // orderly end, so the client meets a connection that died and not one that was
                // finished.
                linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                break;
            }
            // Gives the length and no "Connection: close", so under HTTP/1.1 the client may keep
            // the connection for its next request.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(answer.size())) {
                break;
            }
        }
        ::close(fd);
    }

    std::string mResetAt;
    Reset mWhen;
    int mListen = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    mutable std::mutex mMutex;
    std::vector<Seen> mSeen;
};

}  // namespace

TEST(UrlConnectionTest, GetSendsTheFieldsAndDeliversHeadThenBodyThenEnd) {
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        // Two fields whose names differ in letter case alone must reach the delegate as one,
        // joined in order as "a, b" and found under any spelling of the name.
        exchange.respond(200, "hello world",
                         {{"X-One", "a"}, {"x-one", "b"}, {"Set-Cookie", "s=1"}});
    });
    UrlRequest request(server.url("/path?q=1"));
    request.setValue("X-Arg", "v");
    request.setValue("x-arg", "w");  // replaces, any letter case
    // An empty value still has to go out as a field. libcurl takes a name with a bare colon as an
    // order to leave that field out, so this case needs a form of its own on the way to it.
    request.setValue("Cookie", "");
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(request, recorder);
    // The request counts as active from the moment start() returns, before the loop has run at
    // all.
    EXPECT_TRUE(connection->isActive());
    ASSERT_TRUE(runUntilDone(*recorder));

    EXPECT_EQ(recorder->error, 0);
    EXPECT_FALSE(connection->isActive());
    EXPECT_EQ(recorder->status, 200);
    EXPECT_EQ(recorder->headers["X-ONE"], "a, b");
    EXPECT_EQ(recorder->headers["set-cookie"], "s=1");
    EXPECT_EQ(recorder->body, "hello world");
    EXPECT_EQ(recorder->events.front(), "response");
    EXPECT_EQ(recorder->events.back(), "complete");
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "complete"), 1);
    // The connection lets go of its delegate once it has ended.
    EXPECT_EQ(recorder.use_count(), 1);

    auto sent = server.requests().at(0);
    EXPECT_TRUE(sent.head.starts_with("GET /path?q=1 HTTP/1.1\r\n")) << sent.head;
    EXPECT_EQ(sent.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(sent.header("X-Arg"), "w");
    EXPECT_EQ(sent.count("X-Arg"), 1u);
    // Looks at the raw head as well, to tell a field sent with an empty value from one that is
    // absent.
    EXPECT_NE(sent.head.find("\r\nCookie:"), std::string::npos);
    EXPECT_EQ(sent.header("Cookie"), "");
    // Fields an HTTP library may add by itself, or that belong to a body or a login. This plain
    // GET asked for none of them.
    for (const char* absent : {"Expect", "Content-Length", "Accept-Encoding", "Authorization"}) {
        EXPECT_FALSE(sent.header(absent)) << absent;
    }
}

TEST(UrlConnectionTest, RequestRefusesFieldsThatCouldSplitTheHead) {
    struct Case {
        std::string name, value;
    };
    // A colon, a line end or a NUL would change where a field starts or stops: the value "v\r\nB:
    // x" would put a second field B into the head. The NUL case gives its length of 3 because a
    // plain literal would stop at the NUL and test the harmless "v".
    const Case refused[] = {{"", "v"},          {"A:B", "v"},  {"A\r\nB", "v"},
                            {"A", "v\r\nB: x"}, {"A", "v\nB"}, {"A", std::string("v\0w", 3)},
                            {"A\rB", "v"}};
    for (const Case& c : refused) {
        UrlRequest request("http://127.0.0.1/");
        EXPECT_FALSE(request.setValue(c.name, c.value)) << c.name << " " << c.value;
        // A refusal must leave the request as it was, without half a field stored.
        EXPECT_TRUE(request.fields().empty());
    }
}

TEST(UrlConnectionTest, ResponseBodyArrivesInChunksAsTheServerSendsThem) {
    auto recorder = std::make_shared<Recorder>();
    // Set by the delegate on this thread and read by the server's handler, hence atomic. It is
    // declared before the server, so it outlives it.
    std::atomic<bool> firstSeen{false};
    recorder->after = [&](UrlConnection&, const std::string& event) {
        if (event == "data") {
            firstSeen = true;
        }
    };
    ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
        // The server holds the second chunk back until the first has reached the delegate. A
        // connection that gathered the body before delivering it would leave the two waiting for
        // each other. The chunks are 5 and 6 bytes, and the chunk of size 0 ends the body.
        exchange.write(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            "5\r\nfirst\r\n");
        exchange.waitUntil([&] { return firstSeen.load(); });
        exchange.write("6\r\nsecond\r\n0\r\n\r\n");
    });
    auto connection = UrlConnection::start(UrlRequest(server.url("/chunks")), recorder);
    ASSERT_TRUE(runUntilDone(*recorder));
    EXPECT_EQ(recorder->error, 0);
    EXPECT_EQ(recorder->body, "firstsecond");
    EXPECT_GE(recorder->dataCalls, 2);
}

TEST(UrlConnectionTest, PostSendsTheWholeBodyAndReportsEveryStep) {
    testing_support::TempDir dir;
    // 3145745 bytes: the odd 17 make the last piece a partial one whatever round buffer size the
    // body is read in.
    const std::string payload = testing_support::patternBytes(3 * 1024 * 1024 + 17);
    std::ofstream(dir / "body", std::ios::binary) << payload;

    struct Case {
        const char* name;
        bool fromFile;
        std::size_t size;
    };
    const Case cases[] = {
        {"memory", false, 100 * 1024}, {"empty", false, 0}, {"file", true, payload.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        UrlRequest request(server.url("/upload"));
        request.method = UrlRequest::Method::Post;
        request.setValue("Content-Length", "1");  // the body's own length wins
        if (c.fromFile) {
            request.setBodyStream(std::make_shared<platform::FileInputStream>(dir / "body"),
                                  c.size);
        } else {
            request.setBody(payload.substr(0, c.size));
        }
        auto recorder = std::make_shared<Recorder>();
        auto connection = UrlConnection::start(request, recorder);
        ASSERT_TRUE(runUntilDone(*recorder));
        EXPECT_EQ(recorder->error, 0);
        EXPECT_EQ(recorder->status, 200);

        auto got = server.requests().at(0);
        EXPECT_TRUE(got.head.starts_with("POST /upload HTTP/1.1\r\n"));
        EXPECT_EQ(got.header("Content-Length"), std::to_string(c.size));
        EXPECT_EQ(got.count("Content-Length"), 1u);
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of pattern bytes.
        EXPECT_TRUE(got.body == payload.substr(0, c.size));

        std::int64_t sum = 0, last = 0;
        // Each report must carry some bytes and a total equal to the sum so far. For the 102400
        // bytes from memory, steps of 65536 and 36864 would have to give totals of 65536 and
        // 102400. The empty body must give no report at all, since a step of 0 bytes fails here.
        for (const auto& [bytes, total, expected] : recorder->sent) {
            sum += bytes;
            EXPECT_GT(bytes, 0);
            EXPECT_EQ(total, sum);
            EXPECT_GT(total, last);
            EXPECT_EQ(expected, static_cast<std::int64_t>(c.size));
            last = total;
        }
        EXPECT_EQ(sum, static_cast<std::int64_t>(c.size));
        // Progress has to be told while the body goes out and not once the answer is there. If no
        // report came, the search gives end(), which is not before the response, and the check
        // fails. The empty body has nothing to report and is left out.
        if (c.size > 0) {
            auto firstResponse =
                std::find(recorder->events.begin(), recorder->events.end(), "response");
            EXPECT_LT(std::find(recorder->events.begin(), recorder->events.end(), "sent"),
                      firstResponse);
        }
    }
}

TEST(UrlConnectionTest, AStreamShorterThanItsLengthFailsTheRequest) {
    testing_support::TempDir dir;
    std::ofstream(dir / "short", std::ios::binary) << "0123456789";
    // Waits for the 20 bytes announced and does not answer, so the failure has to come from the
    // client's own side.
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.waitForClose();
    });
    struct Case {
        const char* name;
        std::shared_ptr<platform::InputStream> stream;
    };
    const Case cases[] = {
        {"short file", std::make_shared<platform::FileInputStream>(dir / "short")},
        {"missing file", std::make_shared<platform::FileInputStream>(dir / "missing")},
        {"no stream", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UrlRequest request(server.url("/"));
        request.method = UrlRequest::Method::Post;
        // Announces 20 bytes where the file holds 10. A missing file and a null stream must end
        // with the same error through the delegate, not by throwing from here or from start().
        request.setBodyStream(c.stream, 20);
        auto recorder = std::make_shared<Recorder>();
        auto connection = UrlConnection::start(request, recorder);
        ASSERT_TRUE(runUntilDone(*recorder));
        EXPECT_EQ(recorder->error, UrlError::RequestBodyStreamExhausted);
    }
}

TEST(UrlConnectionTest, CancelSilencesEveryLaterCallback) {
    // Where the delegate cancels: right after start, or from inside a callback.
    for (std::string point : {"start", "sent", "response", "data"}) {
        SCOPED_TRACE(point);
        const std::string big = testing_support::patternBytes(512 * 1024);
        // Answers with 512 KiB and then keeps the connection open, so when the cancel comes from
        // "sent" or "response" there is still something on its way that could wrongly reach the
        // delegate.
        ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            exchange.respond(200, big);
            exchange.waitForClose();
        });
        UrlRequest request(server.url("/"));
        request.method = UrlRequest::Method::Post;
        request.setBody(testing_support::patternBytes(256 * 1024));
        auto recorder = std::make_shared<Recorder>();
        int calls = 0;
        // -1 means not cancelled yet. It also makes the hook cancel once, at the first event of
        // the name, though "sent" and "data" may come many times.
        int callsAtCancel = -1;
        recorder->after = [&](UrlConnection& connection, const std::string& event) {
            ++calls;
            if (event == point && callsAtCancel < 0) {
                connection.cancel();
                connection.cancel();  // twice is harmless
                callsAtCancel = calls;
            }
        };
        std::weak_ptr<Recorder> watched = recorder;
        // Moving the pointer in leaves the connection as the recorder's owner, so the weak pointer
        // shows when the connection lets go of it.
        auto connection = UrlConnection::start(request, std::move(recorder));
        if (point == "start") {
            connection->cancel();
            // Must be 0, as start() makes no callback itself; the final comparison then demands
            // that none came at all.
            callsAtCancel = calls;
        }
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return callsAtCancel >= 0; }, 10s));
        // The delegate is let go at once.
        EXPECT_TRUE(watched.expired());
        EXPECT_FALSE(connection->isActive());
        // The server sees the connection go (one cancelled at once never
        // reaches it), and nothing more reaches the delegate.
        if (point != "start") {
            ASSERT_TRUE(
                RunLoop::current().runUntil([&] { return server.finishedCount() == 1; }, 10s));
        }
        // The condition never holds, so this runs the loop for the full 50 ms and gives a late
        // callback its chance to show.
        RunLoop::current().runUntil([] { return false; }, 50ms);
        EXPECT_EQ(calls, callsAtCancel);
    }
}

TEST(UrlConnectionTest, FailuresCarryThePlatformErrorCodes) {
    testing_support::ClosedPort closed;
    // The handler picks the failure by target. "/short" promises 100 bytes and sends 9, so its
    // head is delivered before the connection is lost, while "/nothing" is lost without a head.
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        const std::string& target = exchange.request().target;
        if (target == "/to-ftp") {
            exchange.respond(302, "", {{"Location", "ftp://127.0.0.1/file"}});
        } else if (target == "/to-file") {
            exchange.respond(301, "", {{"Location", "file:///etc/passwd"}});
        } else if (target == "/short") {
            exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
        } else if (target == "/loop") {
            exchange.respond(302, "", {{"Location", "/loop"}});
        }
        // "/nothing": closes without a word.
    });
    struct Case {
        std::string url;
        int error;
    };
    // Both a first URL and a redirect to another scheme must be refused: a server must not be able
    // to send the client to a local file. "/loop" redirects to itself, so just the limit on
    // redirects ends it.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed.port()) + "/", UrlError::CannotConnectToHost},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/", UrlError::UnsupportedURL},
        {"file:///etc/passwd", UrlError::UnsupportedURL},
        {"http://", UrlError::BadURL},
        {"", UrlError::BadURL},
        {server.url("/to-ftp"), UrlError::UnsupportedURL},
        {server.url("/to-file"), UrlError::UnsupportedURL},
        {server.url("/nothing"), UrlError::NetworkConnectionLost},
        {server.url("/short"), UrlError::NetworkConnectionLost},
        {server.url("/loop"), UrlError::HTTPTooManyRedirects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto recorder = std::make_shared<Recorder>();
        auto connection = UrlConnection::start(UrlRequest(c.url), recorder);
        EXPECT_FALSE(recorder->completed());  // never from start() itself
        ASSERT_TRUE(runUntilDone(*recorder));
        EXPECT_EQ(recorder->error, c.error) << connection->errorText();
        EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "complete"), 1);
        // Left out for lost connections, because "/short" does deliver its head first. In the
        // other cases no head may be told, the redirect answers among them.
        if (c.error != UrlError::NetworkConnectionLost) {
            EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "response"), 0);
        }
    }
}

TEST(UrlConnectionTest, RedirectsOverHttpAreFollowedAndOnlyTheFinalHeadIsDelivered) {
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        if (exchange.request().target == "/first") {
            exchange.respond(302, "moved", {{"Location", "/second"}});
        } else {
            exchange.respond(200, "final:" + exchange.request().method, {{"X-Hop", "2"}});
        }
    });
    UrlRequest request(server.url("/first"));
    request.method = UrlRequest::Method::Post;
    request.setBody("payload");
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(request, recorder);
    ASSERT_TRUE(runUntilDone(*recorder));
    EXPECT_EQ(recorder->error, 0);
    EXPECT_EQ(recorder->status, 200);
    EXPECT_EQ(recorder->headers["X-Hop"], "2");
    // The fields of the first answer must not be mixed into those of the last.
    EXPECT_EQ(recorder->headers.count("Location"), 0u);
    // A POST answered by 302 goes on as a GET, as browsers do.
    EXPECT_EQ(recorder->body, "final:GET");
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "response"), 1);
}

TEST(UrlConnectionTest, IdleTimeOutCountsFromTheLastActivity) {
    // Time moves just when the test advances it, and the clock is in place before the request
    // starts, so the time-out is measured on it from the beginning.
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    std::atomic<bool> sendMore{false};
    ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
        // Announces 10 bytes, of which 8 are ever sent. The body cannot become complete, so the
        // time-out is what has to end the request.
        exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
        exchange.waitUntil([&] { return sendMore.load(); });
        exchange.write("678");
        exchange.waitForClose();
    });
    UrlRequest request(server.url("/slow"));
    request.timeout = 2000ms;
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(request, recorder);
    RunLoop& loop = RunLoop::current();
    ASSERT_TRUE(loop.runUntil([&] { return recorder->body == "12345"; }, 10s));

    // With a time-out of 2000 ms: 1500 ms after the first bytes is not idle long enough. The next
    // three bytes start the count again, so another 1500 ms, 3000 in all, still passes. The last
    // 600 ms make 2100 since those bytes, and the request ends.
    clock->advance(1500ms);
    EXPECT_FALSE(loop.runUntil([&] { return recorder->completed(); }, 50ms));
    sendMore = true;
    ASSERT_TRUE(loop.runUntil([&] { return recorder->body == "12345678"; }, 10s));
    clock->advance(1500ms);
    EXPECT_FALSE(loop.runUntil([&] { return recorder->completed(); }, 50ms));
    clock->advance(600ms);
    ASSERT_TRUE(runUntilDone(*recorder));
    EXPECT_EQ(recorder->error, UrlError::TimedOut);
    // The server sees the connection closed.
    EXPECT_TRUE(loop.runUntil([&] { return server.finishedCount() == 1; }, 10s));
}

// A POST of the payload by either road a body goes: from memory through
// libcurl, or from the file holding it by the kernel.
UrlRequest uploadOf(const std::string& url, const std::string& payload, bool fromFile,
                    const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    UrlRequest request(url);
    request.method = UrlRequest::Method::Post;
    request.timeout = timeout;
    request.followRedirects = false;  // a file then goes by the kernel
    if (fromFile) {
        request.setBodyStream(std::make_shared<platform::FileInputStream>(file), payload.size());
    } else {
        request.setBody(payload);
    }
    return request;
}

// What the peer takes is the request's activity: a body handed to the
// socket at once and drained by a slow link for seconds after is not idle,
// by either road a body goes (from memory through libcurl, or from a file
// by the kernel).
TEST(UrlConnectionTest, ABodyASlowLinkStillDrainsIsNotIdle) {
    // The link needs network namespaces, which the system may not let this process make; the case
    // then skips instead of failing.
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "network namespaces cannot be made here";
    }
    testing_support::VethLink link;
    ASSERT_TRUE(link.ok());
    // 256 KB/s: the body takes about 4 s to cross, most of it after its
    // last byte went to the socket.
    ASSERT_TRUE(link.side(0).exec(
        "tc qdisc add dev eth0 root tbf rate 2mbit burst 32kb latency 400ms"));
    const std::string payload = testing_support::patternBytes(1024 * 1024);
    testing_support::TempDir dir;
    std::ofstream(dir / "body", std::ios::binary) << payload;
    ScriptedHttpServer server(link.side(1));
    const std::string url = "http://" + testing_support::VethLink::address(1) + ":" +
                            std::to_string(server.port()) + "/upload";
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        // Carries the result out of the namespace, as the recorder lives inside the call. 1 stands
        // for not completed, as in Recorder.
        int error = 1;
        // A socket belongs to the network namespace it was made in, so the request is started and
        // run inside the sending side, whose traffic is held to the slow rate.
        ASSERT_TRUE(link.side(0).runInside([&] {
            // The time-out of one second is well under the four the body takes to cross. Counting
            // from the last write to the socket would end the request while the link still drains
            // it.
            UrlRequest request = uploadOf(url, payload, fromFile, dir / "body", 1000ms);
            auto recorder = std::make_shared<Recorder>();
            auto connection = UrlConnection::start(request, recorder);
            RunLoop::current().runUntil([&] { return recorder->completed(); }, 60s);
            error = recorder->error;
        }));
        EXPECT_EQ(error, 0);
        ASSERT_FALSE(server.requests().empty());
        // The server serves both rounds, so the last request is this round's.
        EXPECT_TRUE(server.requests().back().body == payload);
    }
}

// A peer that stops taking bytes leaves the request idle, however much of
// its body still waits in the socket: it times out at its time-out.
TEST(UrlConnectionTest, ABodyThePeerStopsTakingTimesOut) {
    // 32 MiB, so that the sockets' buffers on both sides cannot take the whole body and the
    // sending has to stall.
    const std::string payload = testing_support::patternBytes(32 * 1024 * 1024);
    testing_support::TempDir dir;
    std::ofstream(dir / "body", std::ios::binary) << payload;
    std::atomic<bool> ended{false};
    // Reads the head, then nothing: the socket's buffers fill and stay full.
    ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
        // Holds the connection open without reading until the client has given up, so the error
        // can come from neither a close nor an answer.
        exchange.waitUntil([&] { return ended.load(); }, 60s);
    });
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        ended = false;
        UrlRequest request(server.url("/upload"));
        request.method = UrlRequest::Method::Post;
        request.timeout = 300ms;
        request.followRedirects = false;
        if (fromFile) {
            request.setBodyStream(std::make_shared<platform::FileInputStream>(dir / "body"),
                                  payload.size());
        } else {
            request.setBody(payload);
        }
        auto recorder = std::make_shared<Recorder>();
        auto connection = UrlConnection::start(request, recorder);
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return recorder->completed(); }, 30s));
        ended = true;
        EXPECT_EQ(recorder->error, UrlError::TimedOut);
        // The last running total, or 0 when nothing was reported, must stay below the body's size:
        // bytes the peer never took may not all be told as sent.
        EXPECT_LT(recorder->sent.empty() ? 0 : recorder->sent.back()[1],
                  static_cast<std::int64_t>(payload.size()));
    }
}

// A request given up before its answer, at its time-out or cancelled,
// resets its connection: what the kernel still held of its body is
// dropped, and the peer, going on reading, meets the reset instead of a
// body that could still arrive whole after the request was said failed.
TEST(UrlConnectionTest, ARequestGivenUpBeforeItsAnswerResetsItsConnection) {
    const std::string payload = testing_support::patternBytes(8 * 1024 * 1024);
    testing_support::TempDir dir;
    std::ofstream(dir / "body", std::ios::binary) << payload;
    // Non-blocking, so that accepting from inside the loop's condition returns at once while no
    // connection is there, and the loop can go on driving the request.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The small buffer is set on the listening socket and before listen(), because accepted
    // sockets take their size from it and the window is settled as the connection is made.
    ASSERT_GE(listener, 0);
    // The peer's buffer small: most of the body waits on our side.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";
    struct Case {
        const char* name;
        bool fromFile;
        bool cancel;  // else the time-out ends it
    } cases[] = {{"memory, timed out", false, false},
                 {"file, timed out", true, false},
                 {"memory, cancelled", false, true},
                 {"file, cancelled", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cancelled cases get a time-out of 60 s, longer than the 30 s waited below, so the
        // cancel and not the time-out ends them.
        UrlRequest request =
            uploadOf(url, payload, c.fromFile, dir / "body", c.cancel ? 60s : 300ms);
        auto recorder = std::make_shared<Recorder>();
        auto connection = UrlConnection::start(request, recorder);
        int accepted = -1;
        ASSERT_TRUE(RunLoop::current().runUntil(
            [&] {
                // The condition runs again and again while the loop drives the request, and takes
                // the connection in when it appears. It reads nothing from it, so the body stays
                // stuck in the buffers.
                if (accepted < 0) {
                    accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                }
                // The cancel waits for the first report of sent bytes, so it falls in the middle
                // of the body and not before the connection exists.
                return recorder->completed() || (c.cancel && !recorder->sent.empty());
            },
            30s));
        ASSERT_GE(accepted, 0);
        if (c.cancel) {
            connection->cancel();
        } else {
            EXPECT_EQ(recorder->error, UrlError::TimedOut);
        }
        // The peer now reads all there is: the end it meets says how the
        // connection ended.
        std::uint64_t read = 0;
        // 0 stands for an orderly end, which is what an ordinary close would give, and fails the
        // check below. Otherwise this is the error the read met, or ETIMEDOUT when nothing came
        // for ten seconds.
        int reason = 0;
        char bytes[65536];
        for (;;) {
            pollfd readable{accepted, POLLIN, 0};
            if (::poll(&readable, 1, 10000) <= 0) {
                reason = ETIMEDOUT;
                break;
            }
            ssize_t n = ::recv(accepted, bytes, sizeof bytes, 0);
            if (n == 0) {
                break;
            }
            if (n < 0) {
                reason = errno;
                break;
            }
            read += static_cast<std::uint64_t>(n);
        }
        ::close(accepted);
        EXPECT_EQ(reason, ECONNRESET) << std::strerror(reason) << " after " << read << " bytes";
        // The peer must not have been able to gather the whole 8 MiB of a request already told as
        // failed.
        EXPECT_LT(read, payload.size());
    }
    ::close(listener);
}

// libcurl sends a request again by itself, on a new connection, when a
// connection kept from an earlier request dies before any answer. A
// request sent at most once goes on a connection of its own: a server
// that met it and then failed sees it once, and the request ends as a
// connection lost, said to have gone out only when all of it did. Reads
// keep their kept connection.
TEST(UrlConnectionTest, ARequestSentAtMostOnceReachesTheServerOnceOnAConnectionOfItsOwn) {
    struct Case {
        const char* name;
        KeepingServer::Reset reset;
        std::string body;
        bool wentOut;
    };
    const Case cases[] = {
        {"reset after the command", KeepingServer::Reset::AfterRequest, "<delete/>", true},
        // Most of the body never left when the server reset.
        {"reset after the command's head", KeepingServer::Reset::AfterHead,
         testing_support::patternBytes(64 * 1024 * 1024), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepingServer server("/command", c.reset);
        // Runs one request to its end and gives its error with whether all of it went out. With a
        // body it is a POST sent at most once; without one, a plain GET that may use a kept
        // connection.
        auto run = [&](const std::string& target, const std::optional<std::string>& body) {
            UrlRequest request(server.url(target));
            if (body) {
                request.method = UrlRequest::Method::Post;
                request.setBody(*body);
                request.atMostOnce = true;
            }
            auto recorder = std::make_shared<Recorder>();
            auto connection = UrlConnection::start(request, recorder);
            EXPECT_TRUE(runUntilDone(*recorder));
            return std::make_pair(recorder->error.load(), connection->requestWentOut());
        };
        // The listings leave a kept connection behind. Without it the command would get a new
        // connection anyway, and the test would show nothing.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(run("/list", std::nullopt), std::make_pair(0, true));
        }
        // The two cases differ in the second value: 9 bytes were read whole before the reset,
        // while of 64 MiB the server had taken little more than the head.
        EXPECT_EQ(run("/command", c.body),
                  std::make_pair(static_cast<int>(UrlError::NetworkConnectionLost), c.wentOut));
        EXPECT_EQ(run("/list", std::nullopt).first, 0);

        auto seen = server.seen();
        std::vector<std::string> lines;
        for (const auto& request : seen) {
            lines.push_back(request.line);
        }
        // A command sent again by itself would appear here as a second "POST /command".
        ASSERT_EQ(lines, (std::vector<std::string>{"GET /list", "GET /list", "GET /list",
                                                   "POST /command", "GET /list"}));
        // The listings on one connection, the command on one of its own.
        EXPECT_EQ(seen[1].connection, seen[0].connection);
        EXPECT_EQ(seen[2].connection, seen[0].connection);
        EXPECT_NE(seen[3].connection, seen[0].connection);
    }
}

TEST(UrlConnectionTest, CallbacksRunOnTheThreadThatStartedTheRequest) {
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(200, testing_support::patternBytes(200 * 1024));
    });
    LoopThread first, second;
    std::vector<std::shared_ptr<Recorder>> recorders;
    // Given its four places before the threads start, so each writes its own element and the
    // vector does not move under them. The recorders are likewise all made before the first post.
    std::vector<std::shared_ptr<UrlConnection>> connections(4);
    for (int i = 0; i < 4; ++i) {
        recorders.push_back(std::make_shared<Recorder>());
    }
    for (int i = 0; i < 4; ++i) {
        // Requests 0 and 2 go to the first thread, 1 and 3 to the second, so each loop has two
        // requests at once. The posted function copies i, since it may run after the loop here has
        // moved on.
        LoopThread& thread = i % 2 == 0 ? first : second;
        thread.loop().post([&, i] {
            UrlRequest request(server.url("/" + std::to_string(i)));
            request.method = UrlRequest::Method::Post;
            request.setBody(testing_support::patternBytes(64 * 1024));
            connections[i] = UrlConnection::start(request, recorders[i]);
        });
    }
    ASSERT_TRUE(RunLoop::current().runUntil(
        [&] {
            return std::all_of(recorders.begin(), recorders.end(),
                               [](const auto& r) { return r->completed(); });
        },
        20s));
    // Hand the results over through the loops so the reads are ordered after the writes.
    for (int i = 0; i < 4; ++i) {
        LoopThread& thread = i % 2 == 0 ? first : second;
        thread.loop().performAndWait([&] {
            EXPECT_EQ(recorders[i]->error, 0);
            EXPECT_EQ(recorders[i]->body.size(), 200u * 1024);
            // A set of exactly one id: a single callback on another thread would add a second.
            EXPECT_EQ(recorders[i]->threads, std::set<pid_t>{thread.id()});
            // Released on the thread that started it, instead of by the vector's end on the main
            // thread.
            connections[i].reset();
        });
    }
}

TEST(UrlConnectionTest, ProcessProxyVariablesAreNotUsed) {
    ScriptedHttpServer proxy;
    ScriptedHttpServer target;
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    for (const char* name : names) {
        ::setenv(name, proxy.url().c_str(), 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(UrlRequest(target.url("/direct")), recorder);
    // The result is kept and asserted after the variables are removed, because a failed ASSERT
    // returns at once and would leave them set for the tests that follow.
    bool done = runUntilDone(*recorder);
    for (const char* name : names) {
        ::unsetenv(name);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(recorder->error, 0);
    EXPECT_EQ(target.requestCount(), 1u);
    EXPECT_EQ(proxy.requestCount(), 0u);
}

namespace {

// A python3 https server on 127.0.0.1 with a fresh self-signed certificate.
class TlsServer {
public:
    explicit TlsServer(const testing_support::TempDir& dir) {
        mCert = dir / "cert.pem";
        std::string key = dir / "key.pem";
        int status = -1;
        testing_support::runCommand(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                key + " -out " + mCert.string() + " 2>/dev/null",
            &status);
        if (status != 0) {
            return;
        }
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before python3 starts. The script flushes its port line, as output to a pipe is
        // otherwise held back while the server runs on.
        std::ofstream(dir / "serve.py") << R"(
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"secure"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its port to the pipe as standard output.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = dir / "serve.py";
        std::string certPath = mCert.string();
        char* argv[] = {const_cast<char*>("python3"), script.data(), certPath.data(), key.data(),
                        nullptr};
        if (posix_spawnp(&mPid, "python3", &actions, nullptr, argv, environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Our copy of the writing end is closed by now, so a child that failed to start or died
        // early gives the end of the file instead of a read that waits for ever. The line stays
        // empty then and the port 0.
        std::string line;
        char c;
        // Waiting for the line also waits for the server: it prints its port after the socket is
        // listening, so a request made right after the constructor can connect.
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        ::close(out[0]);
        mPort = line.empty() ? 0 : std::atoi(line.c_str());
    }
    ~TlsServer() {
        // The child is waited for after the signal, so that it neither outlives the test nor stays
        // as a zombie. -1 means none was started.
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    bool ok() const { return mPort > 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(mPort) + "/"; }
    const std::filesystem::path& cert() const { return mCert; }

private:
    std::filesystem::path mCert;
    pid_t mPid = -1;
    int mPort = 0;
};

}  // namespace

TEST(UrlConnectionTest, HttpsTrustsOnlyCertificatesThatVerify) {
    testing_support::TempDir dir;
    TlsServer server(dir);
    ASSERT_TRUE(server.ok());

    // A self-signed certificate that the request was not told about must be refused. The second
    // request goes to the same server and differs just in naming the certificate, so that is what
    // makes it pass.
    auto refused = std::make_shared<Recorder>();
    auto first = UrlConnection::start(UrlRequest(server.url()), refused);
    ASSERT_TRUE(runUntilDone(*refused));
    EXPECT_EQ(refused->error, UrlError::ServerCertificateUntrusted) << first->errorText();

    UrlRequest trusting(server.url());
    trusting.trustedCertificates = server.cert();
    auto accepted = std::make_shared<Recorder>();
    auto second = UrlConnection::start(trusting, accepted);
    ASSERT_TRUE(runUntilDone(*accepted));
    EXPECT_EQ(accepted->error, 0) << second->errorText();
    EXPECT_EQ(accepted->body, "secure");
}

TEST(UrlConnectionTest, WithoutFollowingARedirectIsTheFinalResponse) {
    ScriptedHttpServer elsewhere;
    ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(302, "moved", {{"Location", elsewhere.url("/second")}});
    });
    UrlRequest request(server.url("/first"));
    request.followRedirects = false;
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(request, recorder);
    ASSERT_TRUE(runUntilDone(*recorder));
    EXPECT_EQ(recorder->error, 0);
    // The redirect is delivered as an ordinary answer, with its own status, fields and body, and
    // the server it points to is never asked.
    EXPECT_EQ(recorder->status, 302);
    EXPECT_EQ(recorder->headers["Location"], elsewhere.url("/second"));
    EXPECT_EQ(recorder->body, "moved");
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST(UrlConnectionTest, ABodyBeyondTheBoundFailsTheRequestWithoutBeingKept) {
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        int error;
    };
    // The bound is 1000 bytes and still allows a body of exactly that size. An announced length
    // can give the excess away in the head, while in a chunked body it shows just by counting what
    // arrives, so both framings are tried on each side of the bound.
    const Case cases[] = {
        {"announced, one over", 1001, false, UrlError::DataLengthExceedsMaximum},
        {"chunked, one over", 1001, true, UrlError::DataLengthExceedsMaximum},
        {"announced, at the bound", 1000, false, 0},
        {"chunked, at the bound", 1000, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            std::string body = testing_support::patternBytes(c.size);
            if (!c.chunked) {
                exchange.respond(200, body);
                return;
            }
            exchange.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Chunk sizes are written in hexadecimal: a body of 1001 bytes goes out as ten chunks
            // of 100 ("64") and one of a single byte ("1").
            for (std::size_t at = 0; at < body.size(); at += 100) {
                std::string part = body.substr(at, 100);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                exchange.write(size + part + "\r\n");
            }
            exchange.write("0\r\n\r\n");
        });
        UrlRequest request(server.url("/"));
        request.maxResponseBytes = 1000;
        auto recorder = std::make_shared<Recorder>();
        auto connection = UrlConnection::start(request, recorder);
        ASSERT_TRUE(runUntilDone(*recorder));
        EXPECT_EQ(recorder->error, c.error);
        EXPECT_LE(recorder->body.size(), 1000u);
        if (c.error == 0) {
            EXPECT_EQ(recorder->body, testing_support::patternBytes(c.size));
        }
    }
}

TEST(UrlConnectionTest, EveryConnectionOfARequestAndItsRedirectsIsAdmittedFirst) {
    ScriptedHttpServer second;
    ScriptedHttpServer first([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(302, "", {{"Location", second.url("/second")}});
    });
    std::vector<std::pair<std::string, std::string>> asked;
    UrlRequest request(first.url("/first"));
    // An empty answer admits the address, and any other text refuses it and becomes the
    // connection's error text. Both arguments are views, so they are copied into strings to be
    // kept.
    request.admitAddress = [&](std::string_view url, std::string_view address) -> std::string {
        asked.emplace_back(url, address);
        // The port is looked for with its colon and the slash after it, so that 4000 does not
        // match a URL with port 40001.
        return url.find(":" + std::to_string(second.port()) + "/") == std::string_view::npos
                   ? ""
                   : "not that one";
    };
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(request, recorder);
    ASSERT_TRUE(runUntilDone(*recorder));
    EXPECT_EQ(recorder->error, UrlError::CannotConnectToHost);
    EXPECT_EQ(connection->errorText(), "not that one");
    // The refused redirect still leaves the first server with its one request; the second must not
    // see even that.
    EXPECT_EQ(first.requestCount(), 1u);
    EXPECT_EQ(second.requestCount(), 0u);
    // Asked once for each connection, in order, each time with the URL of that hop and not of the
    // first request.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(first.url("/first"), std::string("127.0.0.1")));
    EXPECT_EQ(asked[1], std::make_pair(second.url("/second"), std::string("127.0.0.1")));
    // Refused at the first address: nothing reaches the server at all.
    request.admitAddress = [](std::string_view, std::string_view) -> std::string { return "no"; };
    auto refused = std::make_shared<Recorder>();
    connection = UrlConnection::start(request, refused);
    ASSERT_TRUE(runUntilDone(*refused));
    EXPECT_EQ(refused->error, UrlError::CannotConnectToHost);
    // Still 1, from the first run: the refusal came before anything was sent.
    EXPECT_EQ(first.requestCount(), 1u);
}

namespace {

// Writes the body in the framing named: "announced" (Content-Length),
// "chunked" (64 KiB chunks) or "close" (the body ends with the connection).
void sendBody(ScriptedHttpServer::Exchange& exchange, const std::string& framing,
              const std::string& body) {
    if (framing == "announced") {
        exchange.respond(200, body);
    } else if (framing == "chunked") {
        exchange.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // 64 KiB is "10000" in hexadecimal. A body of 12 MiB and 123 bytes gives 192 such chunks
        // and a last one of 123 bytes, "7b".
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            std::string part = body.substr(at, 65536);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            // A failed write means the client has gone, as it does when a test cancels or crosses
            // its bound; the rest of the body is then not tried.
            if (!exchange.write(size + part + "\r\n")) {
                return;
            }
        }
        exchange.write("0\r\n\r\n");
    } else {
        // No length is given, so the client learns where the body ends from the close of the
        // connection.
        exchange.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        exchange.write(body);
    }
}

}  // namespace

// A peer that sends faster than the delegate takes the bytes: the body
// still arrives whole and in order, and the connection never holds more
// than a bounded part of it (here the delegate stalls first, so the socket
// is full when reading goes on).
TEST(UrlConnectionTest, AFastBodyArrivesWholeInBoundedPiecesWhateverItsFraming) {
    constexpr std::size_t kPieceBound = 2 * 1024 * 1024;
    const std::string body = testing_support::patternBytes(12 * 1024 * 1024 + 123);
    struct Case {
        const char* framing;
        bool reentrant;  // the delegate runs the loop again inside its data calls
    };
    const Case cases[] = {
        {"announced", false}, {"chunked", false}, {"close", false},
        {"announced", true},  {"chunked", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.framing) + (c.reentrant ? ", re-entrant" : ""));
        ScriptedHttpServer server(
            [&](ScriptedHttpServer::Exchange& exchange) { sendBody(exchange, c.framing, body); });
        auto recorder = std::make_shared<Recorder>();
        std::size_t largest = 0;
        std::size_t seen = 0;
        recorder->after = [&](UrlConnection&, const std::string& event) {
            if (event != "data") {
                return;
            }
            // The growth since the last data call is the size of this piece. A connection that
            // gathered the body while the delegate stalled would show it here as a piece beyond 2
            // MiB.
            largest = std::max(largest, recorder->body.size() - seen);
            // Moved on before the stall and the nested loop below, so that a data call arriving
            // inside them is measured by its own bytes.
            seen = recorder->body.size();
            if (recorder->dataCalls == 1) {
                std::this_thread::sleep_for(150ms);
            }
            // Running the loop from within the callback must neither lose bytes nor change their
            // order. Four calls of 20 ms are enough to meet a transfer in full flow without
            // slowing the whole body.
            if (c.reentrant && recorder->dataCalls <= 4) {
                RunLoop::current().runUntil([] { return false; }, 20ms);
            }
        };
        auto connection = UrlConnection::start(UrlRequest(server.url("/big")), recorder);
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return recorder->completed(); }, 60s));
        EXPECT_EQ(recorder->error, 0) << connection->errorText();
        EXPECT_EQ(recorder->body.size(), body.size());
        EXPECT_TRUE(recorder->body == body);
        EXPECT_LE(largest, kPieceBound);
        EXPECT_EQ(recorder->events.back(), "complete");
    }
}

// A request ended while curl holds received bytes back (by a cancel from
// a data call, or by the response bound crossed in a later piece, also in
// the piece curl hands back on resuming) ends cleanly, and the next request
// on the thread arrives whole.
TEST(UrlConnectionTest, ARequestEndedWhileBytesAreHeldBackLeavesTheNextOneWhole) {
    const std::string body = testing_support::patternBytes(8 * 1024 * 1024);
    const std::string next = testing_support::patternBytes(3 * 1024 * 1024 + 5);
    struct Case {
        const char* name;
        std::uint64_t bound;  // 0: cancelled from the second data call
    };
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // The bounds lie at several distances past 1 MiB, from 1048577 bytes up, so that the crossing
    // falls at different places in the pieces that arrive after the stall.
    const Case cases[] = {
        {"cancel", 0},
        {"bound past 3 MiB", 3 * kMiB + 1},
        {"bound just past 1 MiB", kMiB + 1},
        {"bound past 1 MiB + 5000", kMiB + 5000},
        {"bound past 1 MiB + 20011", kMiB + 20011},
        {"bound past 1 MiB + 70001", kMiB + 70001},
        {"bound past 1 MiB + 150001", kMiB + 150001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(
            [&](ScriptedHttpServer::Exchange& exchange) { sendBody(exchange, "chunked", body); });
        UrlRequest request(server.url("/big"));
        // In the cancel case this is 0, which sets no bound: the request gets as far as its second
        // data call.
        request.maxResponseBytes = c.bound;
        auto recorder = std::make_shared<Recorder>();
        bool cancelled = false;
        recorder->after = [&](UrlConnection& connection, const std::string& event) {
            // The stall in the first data call lets the server get ahead, so there are more bytes
            // waiting when the request is ended.
            if (event == "data" && recorder->dataCalls == 1) {
                std::this_thread::sleep_for(50ms);
            } else if (event == "data" && c.bound == 0) {
                connection.cancel();
                cancelled = true;
            }
        };
        auto connection = UrlConnection::start(request, recorder);
        ASSERT_TRUE(
            RunLoop::current().runUntil([&] { return cancelled || recorder->completed(); }, 30s));
        if (c.bound == 0) {
            // A cancelled request is not told as completed, so the loop above had to watch the
            // flag as well.
            EXPECT_FALSE(recorder->completed());
        } else {
            EXPECT_EQ(recorder->error, UrlError::DataLengthExceedsMaximum);
            EXPECT_LE(recorder->body.size(), c.bound);
        }
        // However the request ended, what was delivered must be an unbroken beginning of the body,
        // with nothing skipped or given twice.
        EXPECT_EQ(recorder->body, body.substr(0, recorder->body.size()));
        EXPECT_FALSE(connection->isActive());

        // A new server with another body, asked from the same thread. Bytes or a paused state left
        // over from the ended request would show here as a wrong body, an error or a request that
        // does not end.
        ScriptedHttpServer second(
            [&](ScriptedHttpServer::Exchange& exchange) { sendBody(exchange, "close", next); });
        auto after = std::make_shared<Recorder>();
        auto followUp = UrlConnection::start(UrlRequest(second.url("/next")), after);
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return after->completed(); }, 30s));
        EXPECT_EQ(after->error, 0);
        EXPECT_TRUE(after->body == next);
    }
}
