// A file body spliced from the socket into the file that the post handler
// gives as its sink: what lands, what is still handed as pieces, short and
// long bodies, sinks that fail or stop, the least rate, and TLS, which keeps
// the pieces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HttpTestSupport.h"
#include "peer/http/HttpBodySink.h"
#include "peer/http/HttpFd.h"
#include "peer/http/HttpReply.h"
#include "platform/FileUtil.h"
#include "support/PatternBytes.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using http_test::HttpLogCapture;
using http_test::RawTcpClient;
using http_test::RecordingServer;
using testing_support::runCommand;
using Requests = std::vector<RecordingServer::Request>;

namespace {

// A file as a body's sink, taking at most `room` bytes, noting what it is
// told.
class FileSink : public HttpBodySink {
public:
    FileSink(HttpFd file, std::uint64_t room, bool stopAtFirst = false)
        : mFile(std::move(file)), mRoom(room), mStopAtFirst(stopAtFirst) {}

    int fd() const override { return mFile.get(); }
    std::uint64_t room() override { return mRoom - landedBytes; }
    bool landed(std::uint64_t bytes) override {
        landedBytes += bytes;
        ++landings;
        return !mStopAtFirst;
    }
    void failed(int error) override { failure = error; }

    std::atomic<std::uint64_t> landedBytes{0};
    std::atomic<int> landings{0};
    std::atomic<int> failure{0};

private:
    HttpFd mFile;
    std::uint64_t mRoom;
    bool mStopAtFirst;
};

std::string postHead(const std::string& uri, std::uint64_t length) {
    return "POST " + uri + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A server whose POSTs to a path with a sink get it (and are file bodies),
// answering with what went as pieces and what landed in the sink.
class SinkServer {
public:
    explicit SinkServer(HttpServer::Handlers extra = {}) : mServer(handlers(std::move(extra))) {}

    void give(const std::string& uri, std::shared_ptr<FileSink> sink) {
        std::scoped_lock lock(mMutex);
        mSinks[uri] = std::move(sink);
    }
    RecordingServer& server() { return mServer; }
    int port() const { return mServer.port(); }
    // Waits until the body of the request to that path has started (its
    // first piece, perhaps empty, was handed).
    bool bodyStarted(const std::string& uri) {
        return mServer.waitFor([&](const Requests& requests) {
            for (const auto& request : requests) {
                if (request.uri == uri && !request.pieces.empty()) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    HttpServer::Handlers handlers(HttpServer::Handlers extra) {
        extra.onPost = [this](const HttpConnection& conn) {
            conn.markFileBody();
            std::shared_ptr<FileSink> sink;
            {
                std::scoped_lock lock(mMutex);
                auto found = mSinks.find(conn.uri());
                if (found != mSinks.end()) {
                    sink = found->second;
                }
            }
            if (sink) {
                conn.setBodySink(sink);
            }
        };
        extra.onBodyEnd = [this](const HttpConnection& conn) {
            std::size_t pieces = 0;
            for (const auto& request : mServer.requests()) {
                if (request.id == conn.id()) {
                    for (const auto& piece : request.pieces) {
                        pieces += piece.size();
                    }
                }
            }
            std::uint64_t landed = 0;
            {
                std::scoped_lock lock(mMutex);
                auto found = mSinks.find(conn.uri());
                if (found != mSinks.end()) {
                    landed = found->second->landedBytes;
                }
            }
            HttpReply reply;
            reply.reason = "OK";
            reply.body = "pieces " + std::to_string(pieces) + " landed " + std::to_string(landed);
            conn.respond(reply);
        };
        return extra;
    }

    std::mutex mMutex;
    std::map<std::string, std::shared_ptr<FileSink>> mSinks;
    RecordingServer mServer;
};

HttpFd createFile(const std::filesystem::path& path) {
    return HttpFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

std::string bodyOf(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

}  // namespace

TEST(HttpBodySinkTest, TheRestOfABodyLandsInTheSinkAsFarAsItTakesBytes) {
    struct Case {
        std::string what;
        std::size_t size;      // announced
        std::uint64_t room;    // what the sink takes
        std::size_t withHead;  // sent with the head
        std::size_t sent;      // all that is sent before the client stops sending
        bool stopAtFirst;      // the sink takes no more after its first landing
        std::size_t landed;    // 0: only checked to be between 1 and sent - withHead
    };
    const Case cases[] = {
        {"whole", 300000, 300000, 100, 300000, false, 299900},
        {"short: the client stops sending", 300000, 300000, 100, 50100, false, 50000},
        {"more than the sink takes", 5000, 1000, 100, 5000, false, 1000},
        {"the sink says stop", 3000000, 3000000, 100, 3000000, true, 0},
    };
    testing_support::TempDir dir;
    SinkServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string uri = "/file-" + std::to_string(&c - cases);
        auto path = dir / uri.substr(1);
        auto sink = std::make_shared<FileSink>(createFile(path), c.room, c.stopAtFirst);
        server.give(uri, sink);
        const std::string body = testing_support::patternBytes(c.size);

        RawTcpClient client(server.port());
        ASSERT_TRUE(client.connected());
        client.send(postHead(uri, c.size) + body.substr(0, c.withHead));
        ASSERT_TRUE(server.bodyStarted(uri));
        // The rest comes after the head was taken: none of it is in the
        // bytes read with the head.
        std::thread rest(
            [&] { client.send(std::string_view(body).substr(c.withHead, c.sent - c.withHead)); });
        if (c.sent < c.size) {
            rest.join();
            ASSERT_TRUE(http_test::eventually([&] { return sink->landedBytes == c.landed; }));
            client.shutdownWrite();
        }
        std::string reply = client.readAll();
        if (rest.joinable()) {
            rest.join();
        }
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;

        std::uint64_t landed = sink->landedBytes;
        if (c.landed != 0) {
            EXPECT_EQ(landed, c.landed);
        } else {
            EXPECT_GT(landed, 0u);
            EXPECT_LT(landed, c.sent - c.withHead);
            EXPECT_EQ(sink->landings, 1);
        }
        EXPECT_EQ(sink->failure, 0);
        // The file holds exactly what landed, the bytes after those that
        // came with the head; the rest went as pieces, or not at all.
        EXPECT_EQ(platform::readFile(path).value_or(""), body.substr(c.withHead, landed));
        std::size_t pieces = c.stopAtFirst ? c.withHead : c.sent - landed;
        EXPECT_EQ(bodyOf(reply),
                  "pieces " + std::to_string(pieces) + " landed " + std::to_string(landed));
    }
}

TEST(HttpBodySinkTest, ASinkWhoseWritesFailEndsTheBodyAndHearsTheError) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    testing_support::TempDir dir;
    testing_support::SmallDisk small(dir / "small", 64 * 1024);
    ASSERT_TRUE(small.mounted());
    struct Case {
        std::string what;
        HttpFd file;
        int error;
        std::uint64_t most;  // at most this much lands before the failure
    };
    Case cases[] = {
        {"a full disk", createFile(dir / "small" / "big.bin"), ENOSPC, 64 * 1024},
        {"a closed descriptor", HttpFd(), EBADF, 0},
    };
    SinkServer server;
    const std::string body = testing_support::patternBytes(1000000);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string uri = "/fail-" + std::to_string(&c - cases);
        auto sink = std::make_shared<FileSink>(std::move(c.file), body.size());
        server.give(uri, sink);
        RawTcpClient client(server.port());
        client.send(postHead(uri, body.size()));
        ASSERT_TRUE(server.bodyStarted(uri));
        // The client may be refused the rest of its body: it sends from a
        // thread of its own and the reply is read meanwhile.
        std::thread rest([&] { client.send(body); });
        std::string reply = client.readAll();
        rest.join();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
        EXPECT_EQ(sink->failure, c.error);
        EXPECT_LE(sink->landedBytes, c.most);
        // Nothing more was read once the sink failed: no pieces after it.
        EXPECT_EQ(bodyOf(reply), "pieces 0 landed " + std::to_string(sink->landedBytes));
        if (c.error == ENOSPC) {
            EXPECT_EQ(platform::readFile(dir / "small" / "big.bin").value_or(""),
                      body.substr(0, sink->landedBytes));
        }
    }
    // The worker's pipe was not left holding the failed bytes: the next
    // body lands whole.
    auto next = std::make_shared<FileSink>(createFile(dir / "next.bin"), 200000);
    server.give("/next", next);
    RawTcpClient client(server.port());
    client.send(postHead("/next", 200000));
    ASSERT_TRUE(server.bodyStarted("/next"));
    client.send(body.substr(0, 200000));
    EXPECT_EQ(bodyOf(client.readAll()), "pieces 0 landed 200000");
    EXPECT_EQ(platform::readFile(dir / "next.bin").value_or(""), body.substr(0, 200000));
}

TEST(HttpBodySinkTest, ASplicedBodyKeepsTheLeastRate) {
    testing_support::ScopedSettings settings([](platform::Settings& s) {
        s.http.readTimeoutMs = 400;
        s.http.fileBodyMinBytesPerSecond = 1000;
    });
    testing_support::TempDir dir;
    HttpLogCapture log;
    SinkServer server;
    auto slowSink = std::make_shared<FileSink>(createFile(dir / "slow.bin"), 100);
    auto fastSink = std::make_shared<FileSink>(createFile(dir / "fast.bin"), 3000);
    server.give("/slow", slowSink);
    server.give("/fast", fastSink);
    // A byte every 100 ms stays within each read's time-out but is slower
    // than 1000 bytes a second; 100 bytes every 50 ms is faster.
    RawTcpClient slow(server.port());
    slow.send(postHead("/slow", 100));
    RawTcpClient fast(server.port());
    fast.send(postHead("/fast", 3000));
    ASSERT_TRUE(server.bodyStarted("/slow"));
    ASSERT_TRUE(server.bodyStarted("/fast"));
    const std::string slowBody(100, 's');
    const std::string fastBody = testing_support::patternBytes(3000);
    std::atomic<bool> stop{false};
    auto pace = [&stop](RawTcpClient& client, const std::string& bytes, std::size_t piece,
                        std::chrono::milliseconds every) {
        for (std::size_t at = 0; at < bytes.size() && !stop; at += piece) {
            if (!client.send(std::string_view(bytes).substr(at, piece))) {
                break;
            }
            std::this_thread::sleep_for(every);
        }
    };
    std::thread slowBytes(pace, std::ref(slow), slowBody, 1, std::chrono::milliseconds(100));
    std::thread fastBytes(pace, std::ref(fast), fastBody, 100, std::chrono::milliseconds(50));
    std::string slowReply = slow.readAll();
    std::string fastReply = fast.readAll();
    stop = true;
    slowBytes.join();
    fastBytes.join();
    EXPECT_TRUE(slowReply.starts_with("HTTP/1.1 200 OK\r\n")) << slowReply;
    EXPECT_LT(slowSink->landedBytes, 100u);
    EXPECT_TRUE(log.contains("a file's body came slower than 1000 bytes a second"));
    EXPECT_EQ(bodyOf(fastReply), "pieces 0 landed 3000");
    EXPECT_EQ(platform::readFile(dir / "fast.bin").value_or(""), fastBody);
}

TEST(HttpBodySinkTest, ATlsBodyIsHandedAsPiecesWithASinkGiven) {
    testing_support::TempDir dir;
    std::string key = (dir / "server.key").string();
    std::string cert = (dir / "server.crt").string();
    std::string pem = (dir / "server.pem").string();
    int status = -1;
    runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                   key + " -out " + cert + " 2>/dev/null && cat " + cert + " " + key + " > " + pem,
               &status);
    ASSERT_EQ(status, 0);
    std::ofstream(dir / "body.bin", std::ios::binary) << testing_support::patternBytes(200000);
    SinkServer server;
    auto sink = std::make_shared<FileSink>(createFile(dir / "landed.bin"), 200000);
    server.give("/up", sink);
    ASSERT_EQ(server.server().server().setOption("ssl_cert", pem), 1);
    ASSERT_TRUE(server.server().server().setPorts("127.0.0.1:0s"));
    std::string url =
        "https://127.0.0.1:" + std::to_string(server.server().server().listeningPorts().at(0));
    EXPECT_EQ(runCommand("curl -sS --cacert " + pem + " -H 'Expect:' --data-binary @" +
                             (dir / "body.bin").string() + " " + url + "/up",
                         &status),
              "pieces 200000 landed 0");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sink->landings, 0);
    EXPECT_EQ(platform::readFile(dir / "landed.bin").value_or(""), "");
}

TEST(HttpBodySinkTest, ASinkIsLetGoWhenTheBodyEndsAndOneGivenLaterIsRefused) {
    testing_support::TempDir dir;
    std::weak_ptr<FileSink> late;
    HttpConnection kept;
    std::atomic<bool> over{false};
    HttpServer::Handlers extra;
    extra.onFinished = [&](const HttpConnection& conn) {
        // Given once the body is over: dropped at once.
        auto sink = std::make_shared<FileSink>(createFile(dir / "late.bin"), 10);
        late = sink;
        conn.setBodySink(sink);
        kept = conn;
        over = true;
    };
    SinkServer server(extra);
    auto sink = std::make_shared<FileSink>(createFile(dir / "body.bin"), 20);
    std::weak_ptr<FileSink> given = sink;
    server.give("/body", std::move(sink));
    RawTcpClient client(server.port());
    client.send(postHead("/body", 20));
    ASSERT_TRUE(server.bodyStarted("/body"));
    client.send(testing_support::patternBytes(20));
    EXPECT_EQ(bodyOf(client.readAll()), "pieces 0 landed 20");
    ASSERT_TRUE(http_test::eventually([&] { return over.load(); }));
    // The connection is still held, its sinks are not.
    EXPECT_TRUE(kept.valid());
    server.give("/body", nullptr);
    EXPECT_TRUE(given.expired());
    EXPECT_TRUE(late.expired());
}
