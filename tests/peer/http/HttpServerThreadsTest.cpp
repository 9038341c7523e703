// Worker threads, connections finished from other threads, time-outs for
// idle and slow clients, stopping, and writes to peers that went away.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "peer/http/HttpBodySink.h"
#include "peer/http/HttpReply.h"
#include "peer/http/mg_engine.h"
#include "support/TempDir.h"

using http_test::errorReply;
using http_test::eventually;
using http_test::exchange;
using http_test::okReply;
using http_test::PacedSender;
using http_test::RawTcpClient;
using http_test::RecordingServer;
using http_test::Signal;
using Requests = std::vector<RecordingServer::Request>;

namespace {

// Handlers that hold every GET until the test lets them go, counting how
// many are held at once.
struct Gate {
    Signal signal;
    int inside = 0;
    int most = 0;
    bool open = false;

    void hold() {
        signal.notify([&] { most = std::max(most, ++inside); });
        signal.waitUntil([&] { return open; }, std::chrono::seconds(30));
        signal.notify([&] { --inside; });
    }
    void release() {
        signal.notify([&] { open = true; });
    }
    bool waitInside(int n) {
        return signal.waitUntil([&] { return inside == n; }, std::chrono::seconds(20));
    }
};

HttpServer::Handlers gated(Gate& gate) {
    HttpServer::Handlers extra;
    extra.onGet = [&gate](const HttpConnection& conn) {
        gate.hold();
        HttpReply reply;
        reply.reason = "OK";
        reply.body = "held";
        conn.respond(reply);
    };
    return extra;
}

// A body's file that takes every byte: a temporary file, written through.
class TakingSink : public HttpBodySink {
public:
    explicit TakingSink(int fd) : mFd(fd) {}
    int fd() const override { return mFd; }
    std::uint64_t room() override { return 1 << 20; }
    bool landed(std::uint64_t) override { return true; }
    void failed(int) override {}

private:
    int mFd;
};

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace

TEST(HttpServerThreadsTest, HundredBlockedCallbacksEachHoldOnlyTheirWorker) {
    // All from one address here: its share of the workers is not capped.
    testing_support::ScopedSettings settings(
        [](platform::Settings& s) { s.http.workersPerAddress = 0; });
    Gate gate;
    RecordingServer server(gated(gate));
    std::vector<std::unique_ptr<RawTcpClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<RawTcpClient>(server.port()));
        clients.back()->send("GET /held HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(gate.waitInside(100));
    EXPECT_EQ(server.server().liveThreads(), 100);
    gate.release();
    for (auto& client : clients) {
        EXPECT_EQ(client->readAll(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld");
    }
    EXPECT_EQ(gate.most, 100);
}

TEST(HttpServerThreadsTest, MaxThreadsCapsTheWorkersAndTheQueueKeepsTheRest) {
    Gate gate;
    RecordingServer server(gated(gate));
    ASSERT_EQ(server.server().setOption("max_threads", "2"), 1);
    // More than the queue holds, so that the master waits for room too.
    std::vector<std::unique_ptr<RawTcpClient>> clients;
    for (int i = 0; i < 25; ++i) {
        clients.push_back(std::make_unique<RawTcpClient>(server.port()));
        clients.back()->send("GET /q HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(gate.waitInside(2));
    EXPECT_EQ(server.server().liveThreads(), 2);
    gate.release();
    for (auto& client : clients) {
        EXPECT_EQ(client->readAll(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld");
    }
    EXPECT_EQ(gate.most, 2);
    EXPECT_EQ(server.server().liveThreads(), 2);
}

TEST(HttpServerThreadsTest, IdleWorkerIsReusedBeforeANewOneStarts) {
    RecordingServer server;
    for (int i = 0; i < 5; ++i) {
        // The worker has gone back to wait for work before the next request.
        ASSERT_TRUE(i == 0 || eventually([&] { return server.server().idleThreads() == 1; }));
        EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
        EXPECT_EQ(server.server().liveThreads(), 1);
    }
}

TEST(HttpServerThreadsTest, QuickRequestsThatArriveWholeAreServedWithoutAWorker) {
    // The test sees the decoded path: an escaped form of a slow path is
    // still slow.
    std::vector<std::string> asked;
    std::mutex mutex;
    HttpServer::Handlers extra;
    extra.quick = [&](std::string_view method, std::string_view uri) {
        std::scoped_lock lock(mutex);
        asked.emplace_back(std::string(method) + " " + std::string(uri));
        return uri != "/slow";
    };
    RecordingServer server(extra);
    EXPECT_EQ(exchange(server.port(), "GET /fast HTTP/1.1\r\n\r\n"), okReply("ok"));
    EXPECT_EQ(exchange(server.port(), "POST /fast HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"),
              okReply("got 3"));
    EXPECT_EQ(server.server().liveThreads(), 0);

    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    const std::vector<Case> toWorkers = {
        {"slow path", "GET /slow HTTP/1.1\r\n\r\n", okReply("ok")},
        {"escaped slow path", "GET /%73low HTTP/1.1\r\n\r\n", okReply("ok")},
        {"body not all there", "POST /fast HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc", ""},
    };
    for (const Case& c : toWorkers) {
        SCOPED_TRACE(c.name);
        RawTcpClient client(server.port());
        client.send(c.request);
        if (c.reply.empty()) {
            // A worker took the head and the first piece and waits for the
            // rest of the body.
            ASSERT_TRUE(server.waitFor([](const Requests& requests) {
                return !requests.empty() && requests.back().method == "POST" &&
                       requests.back().pieces.size() == 1;
            }));
            client.send("d");
            EXPECT_EQ(client.readAll(), okReply("got 4"));
        } else {
            EXPECT_EQ(client.readAll(), c.reply);
            EXPECT_GE(server.server().liveThreads(), 1);
        }
    }
    // The body not all there is asked about too: its answer says which
    // share of the workers it takes.
    std::scoped_lock lock(mutex);
    EXPECT_EQ(asked, (std::vector<std::string>{"GET /fast", "POST /fast", "GET /slow", "GET /slow",
                                               "POST /fast"}));
}

TEST(HttpServerThreadsTest, IdleWorkerEndsAfterTheIdleTime) {
    testing_support::ScopedSettings settings([](platform::Settings& s) { s.http.idleTimeMs = 0; });
    RecordingServer server;
    EXPECT_EQ(server.server().option("idle_time"), "0");
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
    EXPECT_TRUE(eventually([&] { return server.server().liveThreads() == 0; }));
    // A new connection starts a new worker.
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
}

// Workers that served bodies into files (each made a pipe for them, beside
// its wake-up descriptor) and then ended for want of work give back what
// they held as they end, not when a later connection comes.
TEST(HttpServerThreadsTest, AWorkerThatEndsGivesBackItsDescriptors) {
    constexpr int kClients = 20;
    testing_support::ScopedSettings settings([](platform::Settings& s) { s.http.idleTimeMs = 0; });
    testing_support::TempDir dir;
    int file = ::open((dir / "bodies").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    HttpServer::Handlers extra;
    extra.onPost = [file](const HttpConnection& conn) {
        conn.setBodySink(std::make_shared<TakingSink>(file));
    };
    RecordingServer server(extra);
    const std::size_t before = openDescriptors();
    std::vector<std::unique_ptr<RawTcpClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawTcpClient>(server.port()));
        clients.back()->send("POST /body HTTP/1.1\r\nContent-Length: 2000\r\n\r\n");
    }
    ASSERT_TRUE(server.waitFor([](const auto& requests) { return requests.size() == kClients; }));
    EXPECT_GE(server.server().liveThreads(), kClients);
    for (auto& client : clients) {
        client->send(std::string(2000, 'b'));
    }
    for (auto& client : clients) {
        EXPECT_TRUE(client->readAll().starts_with("HTTP/1.1 200 OK")) << "a body went unanswered";
    }
    clients.clear();
    EXPECT_TRUE(eventually([&] { return server.server().liveThreads() == 0; }));
    // The loops may hold a connection's descriptor for a moment after its
    // worker let it go; every worker's would be three descriptors more.
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; }))
        << openDescriptors() << " descriptors open, " << before << " before";
    ::close(file);
}

TEST(HttpServerThreadsTest, FinishFromAnotherThreadDuringABodyAnswersAndEndsIt) {
    Signal signal;
    HttpConnection held;
    HttpServer::Handlers extra;
    extra.onPost = [&](const HttpConnection& conn) { signal.notify([&] { held = conn; }); };
    extra.onBodyEnd = [](const HttpConnection& conn) {
        // Answering again after the time-out's answer does nothing.
        EXPECT_FALSE(conn.respond(HttpReply{}));
    };
    RecordingServer server(extra);
    RawTcpClient client(server.port());
    client.send("POST /big HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'x'));
    ASSERT_TRUE(signal.waitUntil([&] { return held.valid(); }));
    ASSERT_TRUE(
        server.waitFor([](const Requests& r) { return !r.empty() && !r[0].pieces.empty(); }));

    // The answer a time-out gives, from a thread of its own, while the
    // worker waits for the rest of the body.
    HttpReply refusal;
    refusal.status = 400;
    refusal.reason = "Bad Request";
    std::thread([&] { EXPECT_TRUE(held.respond(refusal)); }).join();
    EXPECT_EQ(client.readAll(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(server.waitFor([](const Requests& r) { return r[0].ended && r[0].finished == 1; }));

    // The handle stays safe: a late reply reaches nobody, not even a new
    // connection that got the same descriptor.
    RawTcpClient next(server.port());
    next.send("GET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(held.write("LATE"), 0);
    held.finish();
    EXPECT_EQ(next.readAll(), okReply("ok"));
    EXPECT_EQ(server.requests()[0].finished, 1);
}

TEST(HttpServerThreadsTest, FinishingTwiceRunsTheOverCallbackOnce) {
    HttpServer::Handlers extra;
    extra.onGet = [](const HttpConnection& conn) {
        conn.write("HTTP/1.1 204 No Content\r\n\r\n");
        finish_connection(conn.raw());
        finish_connection(conn.raw());
        conn.finish();
        EXPECT_EQ(conn.write("more"), 0);
    };
    RecordingServer server(extra);
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_TRUE(
        server.waitFor([](const Requests& r) { return r.size() == 1 && r[0].finished == 1; }));
}

TEST(HttpServerThreadsTest, AnswerAfterTheCallbacksReturnedStillReachesTheClient) {
    Signal signal;
    HttpConnection held;
    HttpServer::Handlers extra;
    extra.onGet = [&](const HttpConnection& conn) { signal.notify([&] { held = conn; }); };
    RecordingServer server(extra);
    RawTcpClient client(server.port());
    client.send("GET /later HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(signal.waitUntil([&] { return held.valid(); }));
    // The worker may take other connections meanwhile.
    EXPECT_EQ(exchange(server.port(), "POST / HTTP/1.1\r\n\r\n"), okReply("got 0"));
    HttpReply reply;
    reply.reason = "OK";
    reply.body = "late";
    EXPECT_TRUE(held.respond(reply));
    EXPECT_EQ(client.readAll(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
}

TEST(HttpServerThreadsTest, StopWakesIdleAndBusyWorkersAndClosesEverything) {
    Gate gate;
    Signal signal;
    HttpConnection unfinished;
    int overs = 0;
    HttpServer::Handlers extra;
    extra.onGet = [&](const HttpConnection& conn) {
        if (conn.uri() == "/held") {
            gate.hold();
            EXPECT_FALSE(conn.respond(HttpReply{}));  // the server stopped
        } else if (conn.uri() == "/unfinished") {
            signal.notify([&] { unfinished = conn; });
        } else {
            conn.respond(HttpReply{});
        }
    };
    extra.onFinished = [&](const HttpConnection& conn) {
        if (conn.uri() == "/unfinished") {
            signal.notify([&] { ++overs; });
        }
    };
    auto server = std::make_unique<RecordingServer>(extra);
    int port = server->port();
    // The half head waits on an event loop, not on a worker.
    ASSERT_EQ(server->server().setOption("max_threads", "2"), 1);

    exchange(port, "GET /idle HTTP/1.1\r\n\r\n");  // leaves an idle worker
    RawTcpClient halfHead(port);                   // busy reading a head
    halfHead.send("GET /half HTTP/1.1\r\n");
    RawTcpClient halfBody(port);  // busy reading a body
    halfBody.send("POST /body HTTP/1.1\r\nContent-Length: 50\r\n\r\nabc");
    RawTcpClient later(port);  // its callback returned without finishing
    later.send("GET /unfinished HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(signal.waitUntil([&] { return unfinished.valid(); }));
    RawTcpClient held(port);  // held in its callback
    held.send("GET /held HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(gate.waitInside(1));
    ASSERT_TRUE(server->waitFor([](const Requests& r) {
        return std::any_of(r.begin(), r.end(), [](const auto& q) { return q.uri == "/body"; });
    }));
    // Both workers busy: the next two wait in the queue.
    RawTcpClient queued1(port);
    queued1.send("GET /q1 HTTP/1.1\r\n\r\n");
    RawTcpClient queued2(port);
    queued2.send("GET /q2 HTTP/1.1\r\n\r\n");

    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    // The held callback is waited for: it is let go once its connection has
    // been shut down, and then can no longer answer.
    EXPECT_TRUE(held.closedByServer());
    gate.release();
    stopped.get();
    EXPECT_EQ(queued1.readAll(), "");
    EXPECT_EQ(queued2.readAll(), "");
    EXPECT_TRUE(halfHead.closedByServer());
    EXPECT_TRUE(halfBody.closedByServer());
    EXPECT_TRUE(later.closedByServer());
    EXPECT_EQ(overs, 1);
    EXPECT_TRUE(unfinished.isFinished());
    EXPECT_EQ(unfinished.write("x"), 0);
    EXPECT_FALSE(RawTcpClient(port).connected());
}

TEST(HttpServerThreadsTest, IdleAndSlowClientsCannotHoldAWorker) {
    testing_support::ScopedSettings settings(
        [](platform::Settings& s) { s.http.readTimeoutMs = 300; });
    RecordingServer server;
    {
        RawTcpClient idle(server.port());
        EXPECT_EQ(idle.readAll(), "");
    }
    {
        RawTcpClient half(server.port());
        half.send("GET / HTTP/1.1\r\n");
        EXPECT_EQ(half.readAll(),
                  errorReply(400, "Bad Request", "Can not parse request: [GET / HTTP/1.1\r\n]"));
    }
    {
        // A byte at a time, each within the read time-out: the head as a
        // whole still has to arrive within it.
        RawTcpClient slow(server.port());
        std::string head = "GET / HTTP/1.1\r\nX: " + std::string(200, 'a');
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (char c : head) {
                if (done || !slow.send(std::string(1, c))) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::string reply = slow.readAll();
        done = true;
        writer.join();
        EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    }
    {
        RawTcpClient stalled(server.port());
        stalled.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
        EXPECT_EQ(stalled.readAll(), okReply("got 2"));
    }
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
}

TEST(HttpServerThreadsTest, WritingToAPeerThatWentAwayRaisesNoSigpipe) {
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, &previous);

    Signal signal;
    bool gone = false;
    std::int64_t written = -1;
    HttpServer::Handlers extra;
    extra.onGet = [&](const HttpConnection& conn) {
        signal.waitUntil([&] { return gone; });
        std::string big(1 << 20, 'x');
        std::int64_t total = 0;
        for (int i = 0; i < 4; ++i) {
            total += conn.write(big);
        }
        conn.finish();
        signal.notify([&] { written = total; });
    };
    RecordingServer server(extra);
    {
        RawTcpClient client(server.port());
        client.send("GET / HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(server.waitFor([](const Requests& r) { return r.size() == 1; }));
        client.reset();
    }
    signal.notify([&] { gone = true; });
    ASSERT_TRUE(signal.waitUntil([&] { return written >= 0; }));
    EXPECT_LT(written, 4 << 20);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(HttpServerThreadsTest, IdleConnectionsHoldNoWorkerAndCannotStarveTheServer) {
    // All from one address, and all queued for four workers at the end.
    testing_support::ScopedSettings settings([](platform::Settings& s) {
        s.http.headWaitsPerAddress = 0;
        s.http.workersPerAddress = 0;
    });
    RecordingServer server;
    ASSERT_EQ(server.server().setOption("max_threads", "4"), 1);
    // Ten times the workers: silent ones and ones stuck inside their head.
    std::vector<std::unique_ptr<RawTcpClient>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawTcpClient>(server.port()));
        if (i % 2 == 1) {
            idle.back()->send("GET /half HTTP/1.1\r\n");
        }
    }
    ASSERT_TRUE(eventually([&] { return server.server().headWaits() == 40; }));
    EXPECT_EQ(exchange(server.port(), "GET /now HTTP/1.1\r\n\r\n"), okReply("ok"));
    EXPECT_EQ(server.server().liveThreads(), 1);
    // Each is still served once its head is whole.
    for (int i = 0; i < 40; ++i) {
        idle[static_cast<std::size_t>(i)]->send(i % 2 == 1 ? "\r\n" : "GET / HTTP/1.1\r\n\r\n");
    }
    for (auto& client : idle) {
        EXPECT_EQ(client->readAll(), okReply("ok"));
    }
    EXPECT_EQ(server.server().headWaits(), 0);
}

TEST(HttpServerThreadsTest, AtTheCapAnAddressLosesItsOldestWaitingConnection) {
    testing_support::ScopedSettings settings(
        [](platform::Settings& s) { s.http.headWaitsPerAddress = 3; });
    Gate gate;
    RecordingServer server(gated(gate));
    const std::string peer = "127.0.0.5";
    // Connections past their head do not count, however many.
    std::vector<std::unique_ptr<RawTcpClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawTcpClient>(server.port(), peer));
        held.back()->send("GET /held HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(gate.waitInside(4));

    std::vector<std::unique_ptr<RawTcpClient>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawTcpClient>(server.port(), peer));
        ASSERT_TRUE(eventually([&] { return server.server().headWaits() == i + 1; }));
    }
    RawTcpClient other(server.port(), "127.0.0.6");
    ASSERT_TRUE(eventually([&] { return server.server().headWaits() == 4; }));

    // The newest is kept; the oldest of that address goes.
    RawTcpClient newest(server.port(), peer);
    EXPECT_TRUE(waiting[0]->closedByServer());
    EXPECT_TRUE(eventually([&] { return server.server().headWaits() == 4; }));

    gate.release();
    for (auto& client : held) {
        EXPECT_EQ(client->readAll(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld");
    }
    for (RawTcpClient* client : {waiting[1].get(), waiting[2].get(), &newest, &other}) {
        client->send("GET /late HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client->readAll(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld");
    }
}

TEST(HttpServerThreadsTest, TheHeadTimeOutBoundsHeadsButNotBodies) {
    testing_support::ScopedSettings settings(
        [](platform::Settings& s) { s.http.headTimeoutMs = 300; });
    RecordingServer server;
    RawTcpClient silent(server.port());
    RawTcpClient half(server.port());
    half.send("GET / HTTP/1.1\r\n");
    RawTcpClient slowBody(server.port());
    slowBody.send("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");
    EXPECT_EQ(silent.readAll(), "");
    EXPECT_EQ(half.readAll(),
              errorReply(400, "Bad Request", "Can not parse request: [GET / HTTP/1.1\r\n]"));
    // Well past the head time-out, the body's rest is still taken.
    slowBody.send("cd");
    EXPECT_EQ(slowBody.readAll(), okReply("got 4"));
}

TEST(HttpServerThreadsTest, ManyHeadsExpiringTogetherAllCloseUnderAChangedTimeOut) {
    RecordingServer server;
    // Changed while the server runs: the connections after it get it.
    testing_support::ScopedSettings settings(
        [](platform::Settings& s) { s.http.headTimeoutMs = 300; });
    // Many more than a loop closes per wake-up, all due at nearly once.
    std::vector<std::unique_ptr<RawTcpClient>> silent;
    for (int i = 0; i < 60; ++i) {
        silent.push_back(std::make_unique<RawTcpClient>(server.port()));
    }
    for (auto& client : silent) {
        EXPECT_TRUE(client->closedByServer(std::chrono::seconds(5)));
    }
    EXPECT_TRUE(eventually([&] { return server.server().headWaits() == 0; }));
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
}

TEST(HttpServerThreadsTest, BytesBehindAQuickRequestDoNotCostItsReply) {
    HttpServer::Handlers extra;
    extra.quick = [](std::string_view, std::string_view) { return true; };
    RecordingServer server(extra);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"nothing behind", "GET / HTTP/1.1\r\n\r\n"},
        {"a second request behind", "GET / HTTP/1.1\r\n\r\nGET /more HTTP/1.1\r\n\r\n"},
        {"more stray bytes behind than one read takes",
         "GET / HTTP/1.1\r\n\r\n" + std::string(20000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawTcpClient client(server.port());
        client.send(c.bytes);
        // The reply, then a normal close: a reset could destroy a reply
        // still on its way.
        std::string reply;
        int end = -1;
        std::array<char, 4096> buf{};
        pollfd pfd{client.fd(), POLLIN, 0};
        while (::poll(&pfd, 1, 10000) == 1) {
            ssize_t n = ::recv(client.fd(), buf.data(), buf.size(), 0);
            if (n <= 0) {
                end = n == 0 ? 0 : errno;
                break;
            }
            reply.append(buf.data(), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(reply, okReply("ok"));
        EXPECT_EQ(end, 0) << std::strerror(end);
    }
    EXPECT_EQ(server.server().liveThreads(), 0);
}

TEST(HttpServerThreadsTest, ACommandBodyIsBoundByTimeAndAFileBodyByALeastRate) {
    testing_support::ScopedSettings settings([](platform::Settings& s) {
        s.http.readTimeoutMs = 400;
        s.http.bodyTimeoutMs = 600;
        s.http.fileBodyMinBytesPerSecond = 1000;
    });
    HttpServer::Handlers extra;
    extra.onPost = [](const HttpConnection& conn) {
        if (conn.uri().starts_with("/file")) {
            conn.markFileBody();
        }
    };
    RecordingServer server(extra);
    // A byte every 100 ms keeps every read within its time-out, but a
    // command's body as a whole has 600 ms; a file's has no such bound and
    // is cut only when it comes slower than 1000 bytes a second.
    RawTcpClient command(server.port());
    command.send("POST /cmd HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    RawTcpClient slowFile(server.port());
    slowFile.send("POST /file-slow HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    RawTcpClient fastFile(server.port());
    const std::string fast(3000, 'f');  // 3000 bytes over about 1.5 s: 2000 a second
    fastFile.send("POST /file-fast HTTP/1.1\r\nContent-Length: 3000\r\n\r\n");
    {
        PacedSender commandBytes(command, std::string(100, 'c'), 1, std::chrono::milliseconds(100));
        PacedSender slowBytes(slowFile, std::string(100, 's'), 1, std::chrono::milliseconds(100));
        PacedSender fastBytes(fastFile, fast, 100, std::chrono::milliseconds(50));
        std::string commandReply = command.readAll();
        std::string slowReply = slowFile.readAll();
        EXPECT_TRUE(commandReply.starts_with("HTTP/1.1 200 OK")) << commandReply;
        EXPECT_EQ(commandReply.find("got 100"), std::string::npos) << commandReply;
        EXPECT_TRUE(slowReply.starts_with("HTTP/1.1 200 OK")) << slowReply;
        EXPECT_EQ(slowReply.find("got 100"), std::string::npos) << slowReply;
        EXPECT_EQ(fastFile.readAll(), okReply("got 3000"));
    }
    // Without a read time-out a command's body still has its whole time.
    testing_support::ScopedSettings noReadBound(
        [](platform::Settings& s) { s.http.readTimeoutMs = 0; });
    RawTcpClient stalled(server.port());
    stalled.send("POST /cmd HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    EXPECT_EQ(stalled.readAll(std::chrono::seconds(5)), okReply("got 2"));
}

TEST(HttpServerThreadsTest, OneAddressHoldsAtMostItsShareOfTheWorkersAndOthersAreServed) {
    testing_support::ScopedSettings settings(
        [](platform::Settings& s) { s.http.workersPerAddress = 2; });
    Gate gate;
    RecordingServer server(gated(gate));
    std::vector<std::unique_ptr<RawTcpClient>> greedy;
    for (int i = 0; i < 2; ++i) {
        greedy.push_back(std::make_unique<RawTcpClient>(server.port(), "127.0.0.1"));
        greedy.back()->send("GET /held HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(gate.waitInside(2));
    // One more from the same address is closed unserved at once...
    RawTcpClient beyond(server.port(), "127.0.0.1");
    beyond.send("GET /beyond HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(beyond.closedByServer(std::chrono::seconds(5)));
    // ...while another address still gets a worker.
    RawTcpClient other(server.port(), "127.0.0.2");
    other.send("GET /other HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(gate.waitInside(3));
    gate.release();
    for (auto& client : greedy) {
        EXPECT_EQ(client->readAll(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld");
    }
    EXPECT_EQ(other.readAll(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld");
    // Its workers given back, the address is served again. A worker gives
    // its address back just after its reply has gone, so a client that asks
    // again the moment it has read the reply may still find the share taken.
    std::string reply;
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reply.empty() && std::chrono::steady_clock::now() < bound) {
        RawTcpClient again(server.port(), "127.0.0.1");
        again.send("GET /again HTTP/1.1\r\n\r\n");
        reply = again.readAll();
    }
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld");
}
