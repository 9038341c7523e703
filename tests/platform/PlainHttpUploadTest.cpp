#include "platform/PlainHttpUpload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/FileInputStream.h"
#include "platform/RunLoop.h"
#include "platform/UrlConnection.h"
#include "support/ClosedPort.h"
#include "support/LoopThread.h"
#include "support/PatternBytes.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using platform::PlainHttpUpload;
using platform::RunLoop;
using platform::UrlConnection;
using platform::UrlError;
using platform::UrlRequest;
using testing_support::ScriptedHttpServer;

namespace {

// What an upload told its delegate; "sent" events in a row count once.
struct UploadRecord : platform::UrlConnectionDelegate {
    std::vector<std::string> events;
    int status = 0;
    std::string body;
    std::int64_t sentSum = 0;
    std::int64_t sentTotal = 0;
    std::int64_t expected = -1;
    int error = 1;  // 1: not completed
    std::function<void(UrlConnection&, const std::string&)> after;

    bool completed() const { return error != 1; }
    bool responded() const {
        return std::find(events.begin(), events.end(), "response") != events.end();
    }
    void note(UrlConnection& connection, const std::string& event) {
        if (event != "sent" || events.empty() || events.back() != "sent") {
            events.push_back(event);
        }
        if (after) {
            after(connection, event);
        }
    }
    void connectionDidReceiveResponse(UrlConnection& c, int s,
                                      const platform::HeaderFields&) override {
        status = s;
        note(c, "response");
    }
    void connectionDidSendBodyData(UrlConnection& c, std::int64_t bytes, std::int64_t total,
                                   std::int64_t whole) override {
        sentSum += bytes;
        sentTotal = total;
        expected = whole;
        note(c, "sent");
    }
    void connectionDidReceiveData(UrlConnection& c, std::string_view data) override {
        body += data;
        note(c, "data");
    }
    void connectionDidComplete(UrlConnection& c, int e) override {
        error = e;
        note(c, "complete");
    }
};

// A file read as FileInputStream reads it, counting the reads. Hiding its
// descriptor leaves the upload to libcurl, which reads it: the same request
// then goes out both ways.
class CountingFileStream : public platform::InputStream {
public:
    CountingFileStream(const std::filesystem::path& path, bool showDescriptor)
        : mFile(path), mShow(showDescriptor) {}
    std::int64_t read(std::uint8_t* buffer, std::size_t size) override {
        ++reads;
        return mFile.read(buffer, size);
    }
    bool rewind() override { return mFile.rewind(); }
    int fileDescriptor() const override { return mShow ? mFile.fileDescriptor() : -1; }

    int reads = 0;

private:
    platform::FileInputStream mFile;
    bool mShow;
};

enum class Road { Curl, Plain };

const char* nameOf(Road road) {
    return road == Road::Curl ? "libcurl" : "plain";
}

struct Uploaded {
    std::shared_ptr<UploadRecord> record;
    std::shared_ptr<CountingFileStream> stream;
    std::shared_ptr<UrlConnection> connection;
};

// A POST of the file's first length bytes, without redirects, as a peer
// sends a file.
UrlRequest uploadRequest(const std::string& url, const std::filesystem::path& file,
                         std::uint64_t length, Road road,
                         std::shared_ptr<CountingFileStream>* stream = nullptr) {
    UrlRequest request(url);
    request.method = UrlRequest::Method::Post;
    request.followRedirects = false;
    auto counting = std::make_shared<CountingFileStream>(file, road == Road::Plain);
    request.setBodyStream(counting, length);
    if (stream != nullptr) {
        *stream = counting;
    }
    return request;
}

Uploaded startUpload(UrlRequest request) {
    Uploaded upload;
    upload.record = std::make_shared<UploadRecord>();
    upload.stream = std::static_pointer_cast<CountingFileStream>(request.bodyStream());
    upload.connection = UrlConnection::start(std::move(request), upload.record);
    return upload;
}

Uploaded runUpload(UrlRequest request) {
    Uploaded upload = startUpload(std::move(request));
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return upload.record->completed(); }, 60s));
    return upload;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// SIGPIPE as a process gets it by default (ends it), for the life of the
// scope: the gtest process would not show a signal that is ignored.
class DefaultSigpipe {
public:
    DefaultSigpipe() {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &byDefault, &mPrevious);
    }
    ~DefaultSigpipe() { ::sigaction(SIGPIPE, &mPrevious, nullptr); }
    DefaultSigpipe(const DefaultSigpipe&) = delete;
    DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;

private:
    struct sigaction mPrevious {};
};

}  // namespace

TEST(PlainHttpUploadTest, TheHeadAndBodyAreThoseLibcurlSendsForTheSameRequest) {
    testing_support::TempDir dir;
    const std::string payload = testing_support::patternBytes(3 * 1024 * 1024 + 17);
    writeBytes(dir / "body", payload);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::string host;
        std::string target;  // after "http://host:port"
        Fields fields;
        std::size_t size;
    };
    const Case cases[] = {
        {"a peer's file",
         "127.0.0.1",
         "/upload?name=a.bin",
         {{"file_name", "YS5iaW4="},
          {"Content-Length", "1"},
          {"Cookie", ""},
          {"X-Blank", " \t"},
          {"Connection", "close"}},
         payload.size()},
        {"no path", "127.0.0.1", "", {}, 1000},
        {"dot segments and escapes", "127.0.0.1", "/a/./b/../c%20d?x=1&y=%7E", {}, 100},
        {"its own Accept and Content-Type",
         "127.0.0.1",
         "/",
         {{"accept", "text/plain"}, {"Content-Type", "application/octet-stream"}},
         10},
        {"an empty file", "127.0.0.1", "/empty", {{"X-Size", "0"}}, 0},
        {"a host name", "localhost", "/named", {}, 10},
        {"a host name in capitals", "LocalHost", "/named", {}, 10},
        {"a short IPv4 address", "127.1", "/short", {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        std::string url = "http://" + c.host + ":" + std::to_string(server.port()) + c.target;
        std::vector<Uploaded> uploads;
        for (Road road : {Road::Curl, Road::Plain}) {
            SCOPED_TRACE(nameOf(road));
            UrlRequest request = uploadRequest(url, dir / "body", c.size, road);
            for (const auto& [name, value] : c.fields) {
                ASSERT_TRUE(request.setValue(name, value));
            }
            ASSERT_EQ(PlainHttpUpload::headFor(request).has_value(), road == Road::Plain);
            uploads.push_back(runUpload(request));
            const UploadRecord& record = *uploads.back().record;
            EXPECT_EQ(record.error, 0) << uploads.back().connection->errorText();
            EXPECT_EQ(record.status, 200);
            EXPECT_EQ(record.body, "ok");
            EXPECT_EQ(record.sentSum, static_cast<std::int64_t>(c.size));
            EXPECT_EQ(record.sentTotal, static_cast<std::int64_t>(c.size));
            if (c.size > 0) {
                EXPECT_EQ(record.expected, static_cast<std::int64_t>(c.size));
                EXPECT_EQ(record.events.front(), "sent");
            }
            EXPECT_EQ(record.events.back(), "complete");
            if (road == Road::Plain) {
                // Not a byte of the body came through user space.
                EXPECT_EQ(uploads.back().stream->reads, 0);
                ASSERT_EQ(server.requestCount(), 2u);
                EXPECT_EQ(PlainHttpUpload::headFor(request), server.requests()[1].head);
            } else if (c.size > 0) {
                EXPECT_GT(uploads.back().stream->reads, 0);
            }
        }
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].head, requests[0].head);
        EXPECT_TRUE(requests[0].body == payload.substr(0, c.size));
        EXPECT_TRUE(requests[1].body == payload.substr(0, c.size));
    }
}

TEST(PlainHttpUploadTest, HeadsFollowTheTableOfTheirRequests) {
    testing_support::TempDir dir;
    writeBytes(dir / "body", "x");
    struct Case {
        std::string url;
        std::vector<std::pair<std::string, std::string>> fields;
        std::uint64_t length;
        std::string head;
    };
    const Case cases[] = {
        {"http://10.0.0.2:2146/upload_file",
         {{"filename", "YS5iaW4="}, {"Content-Length", "5"}, {"Cookie", "device=1;"}},
         5,
         "POST /upload_file HTTP/1.1\r\nHost: 10.0.0.2:2146\r\nAccept: */*\r\n"
         "filename: YS5iaW4=\r\nCookie: device=1;\r\nContent-Length: 5\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n\r\n"},
        {"http://Example.org/a/../b?q",
         {{"Cookie", ""}},
         0,
         "POST /b?q HTTP/1.1\r\nHost: Example.org\r\nAccept: */*\r\nCookie:\r\n"
         "Content-Length: 0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"},
        {"http://h:80",
         {{"Accept", " "}},
         1099511627776,
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1099511627776\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        UrlRequest request = uploadRequest(c.url, dir / "body", c.length, Road::Plain);
        for (const auto& [name, value] : c.fields) {
            ASSERT_TRUE(request.setValue(name, value));
        }
        EXPECT_EQ(PlainHttpUpload::headFor(request), c.head);
    }
}

TEST(PlainHttpUploadTest, RequestsWhoseHeadIsNotPlainToForeseeStayWithLibcurl) {
    testing_support::TempDir dir;
    writeBytes(dir / "body", "0123456789");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* name;
        std::function<void(UrlRequest&)> change;
        bool plain;
    };
    auto field = [](const char* name, const char* value) {
        return [=](UrlRequest& request) { request.setValue(name, value); };
    };
    auto url = [](const char* to) { return [=](UrlRequest& request) { request.url = to; }; };
    const Case cases[] = {
        {"a plain upload", [](UrlRequest&) {}, true},
        {"a folder's descriptor (its reads fail as libcurl's would)",
         [&](UrlRequest& request) {
             request.setBodyStream(std::make_shared<platform::FileInputStream>(dir / "folder"), 10);
         },
         true},
        {"https", url("https://127.0.0.1:8443/up"), false},
        {"redirects followed", [](UrlRequest& request) { request.followRedirects = true; }, false},
        {"a body in memory", [](UrlRequest& request) { request.setBody("0123456789"); }, false},
        {"a stream without a descriptor",
         [&](UrlRequest& request) {
             request.setBodyStream(std::make_shared<CountingFileStream>(dir / "body", false), 10);
         },
         false},
        {"a missing file",
         [&](UrlRequest& request) {
             request.setBodyStream(std::make_shared<platform::FileInputStream>(dir / "none"), 10);
         },
         false},
        {"a GET", [](UrlRequest& request) { request.method = UrlRequest::Method::Get; }, false},
        {"its own Host", field("host", "elsewhere"), false},
        {"its own Transfer-Encoding", field("Transfer-Encoding", "chunked"), false},
        {"its own Expect", field("Expect", "100-continue"), false},
        {"a field name with a semicolon", field("a;b", "v"), false},
        {"credentials in the URL", url("http://user:secret@127.0.0.1:2146/up"), false},
        {"an IPv6 address", url("http://[::1]:2146/up"), false},
        {"a space in the path", url("http://127.0.0.1:2146/a b"), false},
        {"a byte beyond ASCII in the path", url("http://127.0.0.1:2146/\xc3\xa4"), false},
        {"a host name ending in a dot", url("http://localhost.:2146/up"), false},
        {"another scheme", url("ftp://127.0.0.1/up"), false},
        {"no URL", url(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UrlRequest request =
            uploadRequest("http://127.0.0.1:2146/up", dir / "body", 10, Road::Plain);
        c.change(request);
        EXPECT_EQ(PlainHttpUpload::headFor(request).has_value(), c.plain);
    }
}

// A server that answers early, oddly or not at all: the plain upload ends
// with what libcurl reports for the same exchange.
TEST(PlainHttpUploadTest, AnEarlyOrOddAnswerEndsTheUploadAsLibcurlEndsIt) {
    testing_support::TempDir dir;
    // More than the socket buffers hold while the server takes nothing.
    const std::uint64_t size = 12ull << 20;
    writeBytes(dir / "body", testing_support::patternBytes(size));
    using Exchange = ScriptedHttpServer::Exchange;
    // Larger than a connection holds for its delegate: reading pauses and
    // goes on.
    const std::string large = testing_support::patternBytes((3 << 20) + 5);
    struct Case {
        const char* name;
        ScriptedHttpServer::Script script;
        int error;
        int status;  // 0: no response delivered
        std::string body;
        std::uint64_t maxResponseBytes = 0;
        bool wholeBodySent = false;
    };
    const Case cases[] = {
        {"an error answer on a closing connection, the rest taken unread",
         [](Exchange& e) {
             e.respond(413, "too big");
             e.waitForClose();
         },
         0, 413, "too big"},
        {"a whole answer on a closing connection before the body ends",
         [](Exchange& e) {
             e.respond(200, "early");
             e.waitForClose();
         },
         0, 200, "early"},
        {"an error answer on a kept connection",
         [](Exchange& e) {
             e.write("HTTP/1.1 500 Broken\r\nContent-Length: 4\r\n\r\nbad!");
             e.waitForClose();
         },
         0, 500, "bad!"},
        {"a success answer on a kept connection, the body taken after it",
         [](Exchange& e) {
             e.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngood");
             e.readWholeBody();
         },
         0, 200, "good", 0, true},
        {"the peer closes after a MiB without a word", [](Exchange& e) { e.readBody(1 << 20); },
         UrlError::NetworkConnectionLost, 0, ""},
        {"no answer after the whole body", [](Exchange& e) { e.readWholeBody(); },
         UrlError::NetworkConnectionLost, 0, ""},
        {"a chunked answer",
         [](Exchange& e) {
             e.readWholeBody();
             e.write(
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "5\r\nfirst\r\n6;ext=1\r\nsecond\r\n0\r\nX-Trailer: t\r\n\r\n");
         },
         0, 200, "firstsecond", 0, true},
        {"an answer ended by closing",
         [](Exchange& e) {
             e.readWholeBody();
             e.write("HTTP/1.1 200 OK\r\n\r\nuntil the end");
         },
         0, 200, "until the end", 0, true},
        {"a large answer",
         [&](Exchange& e) {
             e.readWholeBody();
             e.respond(200, large);
         },
         0, 200, large, 0, true},
        {"an interim answer first",
         [](Exchange& e) {
             e.readWholeBody();
             e.write(
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n"
                 "\r\nok");
         },
         0, 201, "ok", 0, true},
        {"an answer cut short",
         [](Exchange& e) {
             e.readWholeBody();
             e.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         },
         UrlError::NetworkConnectionLost, 200, "abc"},
        {"an answer that is not http",
         [](Exchange& e) {
             e.readWholeBody();
             e.write("nonsense\r\n\r\n");
         },
         UrlError::UnsupportedURL, 0, ""},
        {"an announced answer beyond the bound",
         [](Exchange& e) {
             e.readWholeBody();
             e.respond(200, "too long");
         },
         UrlError::DataLengthExceedsMaximum, 0, "", 4},
        {"a chunked answer growing beyond the bound",
         [](Exchange& e) {
             e.readWholeBody();
             e.write(
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
                 "5\r\ndefgh\r\n0\r\n\r\n");
         },
         UrlError::DataLengthExceedsMaximum, 200, "abc", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Road road : {Road::Curl, Road::Plain}) {
            SCOPED_TRACE(nameOf(road));
            ScriptedHttpServer server(c.script);
            UrlRequest request = uploadRequest(server.url("/up"), dir / "body", size, road);
            request.maxResponseBytes = c.maxResponseBytes;
            Uploaded upload = runUpload(request);
            const UploadRecord& record = *upload.record;
            EXPECT_EQ(record.error, c.error) << upload.connection->errorText();
            EXPECT_EQ(record.responded() ? record.status : 0, c.status);
            EXPECT_TRUE(record.body == c.body) << record.body.size() << " bytes";
            EXPECT_EQ(record.events.back(), "complete");
            if (c.wholeBodySent) {
                EXPECT_EQ(record.sentTotal, static_cast<std::int64_t>(size));
            }
            if (road == Road::Plain) {
                EXPECT_EQ(upload.stream->reads, 0);
            }
        }
    }
}

TEST(PlainHttpUploadTest, AFileThatEndsEarlyOrCannotBeReadExhaustsTheBody) {
    testing_support::TempDir dir;
    writeBytes(dir / "short", "0123456789");
    std::filesystem::create_directory(dir / "folder");
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.waitForClose();
    });
    for (const char* name : {"short", "folder"}) {
        SCOPED_TRACE(name);
        UrlRequest request(server.url("/up"));
        request.method = UrlRequest::Method::Post;
        request.followRedirects = false;
        request.setBodyStream(std::make_shared<platform::FileInputStream>(dir / name), 20);
        ASSERT_TRUE(PlainHttpUpload::headFor(request));
        auto record = std::make_shared<UploadRecord>();
        auto connection = UrlConnection::start(request, record);
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return record->completed(); }, 10s));
        EXPECT_EQ(record->error, UrlError::RequestBodyStreamExhausted) << connection->errorText();
        EXPECT_FALSE(record->responded());
    }
}

// A stream asked, before its last bytes go, whether they may: one that says
// no (its source changed) ends the body there, one byte short, on either
// road; one that says yes sends it whole. Asked once.
TEST(PlainHttpUploadTest, AStreamThatWithholdsItsLastBytesEndsTheBodyShortOnEitherRoad) {
    class Asking : public CountingFileStream {
    public:
        Asking(const std::filesystem::path& path, bool plain, bool mayGo)
            : CountingFileStream(path, plain), mMayGo(mayGo) {}
        bool lastBytesMayGo() override {
            ++asked;
            return mMayGo;
        }
        int asked = 0;

    private:
        bool mMayGo;
    };
    testing_support::TempDir dir;
    const std::string bytes = testing_support::patternBytes(300000);
    writeBytes(dir / "file", bytes);
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        if (exchange.request().body.size() == exchange.contentLength()) {
            exchange.respond(200, "ok");
        } else {
            exchange.waitForClose();
        }
    });
    for (Road road : {Road::Curl, Road::Plain}) {
        for (bool mayGo : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(road)) + (mayGo ? " may go" : " withheld"));
            std::size_t before = server.requestCount();
            UrlRequest request(server.url("/up"));
            request.method = UrlRequest::Method::Post;
            request.followRedirects = false;
            auto stream = std::make_shared<Asking>(dir / "file", road == Road::Plain, mayGo);
            request.setBodyStream(stream, bytes.size());
            auto record = std::make_shared<UploadRecord>();
            auto connection = UrlConnection::start(request, record);
            ASSERT_TRUE(RunLoop::current().runUntil([&] { return record->completed(); }, 20s));
            EXPECT_EQ(stream->asked, 1);
            ASSERT_TRUE(RunLoop::current().runUntil(
                [&] { return server.finishedCount() == before + 1; }, 10s));
            std::string got = server.requests().at(before).body;
            if (mayGo) {
                EXPECT_EQ(record->error, 0) << connection->errorText();
                EXPECT_EQ(got, bytes);
            } else {
                EXPECT_EQ(record->error, UrlError::RequestBodyStreamExhausted);
                EXPECT_LT(got.size(), bytes.size());
                EXPECT_EQ(got, bytes.substr(0, got.size()));
                EXPECT_FALSE(record->responded());
            }
        }
    }
}

TEST(PlainHttpUploadTest, ConnectingFailsAsBeforeAndAnUnadmittedAddressHearsNothing) {
    testing_support::TempDir dir;
    writeBytes(dir / "body", testing_support::patternBytes(1000));
    testing_support::ClosedPort refusing;
    ScriptedHttpServer server;

    UrlRequest refused = uploadRequest("http://127.0.0.1:" + std::to_string(refusing.port()) + "/",
                                       dir / "body", 1000, Road::Plain);
    Uploaded first = runUpload(refused);
    EXPECT_EQ(first.record->error, UrlError::CannotConnectToHost);

    UrlRequest unadmitted = uploadRequest(server.url("/up"), dir / "body", 1000, Road::Plain);
    std::vector<std::string> asked;
    unadmitted.admitAddress = [&](std::string_view url, std::string_view address) {
        asked.push_back(std::string(url) + " " + std::string(address));
        return std::string("not this one");
    };
    Uploaded second = runUpload(unadmitted);
    EXPECT_EQ(second.record->error, UrlError::CannotConnectToHost);
    EXPECT_EQ(second.connection->errorText(), "not this one");
    EXPECT_EQ(asked, std::vector<std::string>{server.url("/up") + " 127.0.0.1"});

    unadmitted.admitAddress = [](std::string_view, std::string_view) { return std::string(); };
    Uploaded third = runUpload(unadmitted);
    EXPECT_EQ(third.record->error, 0);
    EXPECT_EQ(server.requestCount(), 1u);
    for (const Uploaded* upload : {&first, &second}) {
        EXPECT_EQ(upload->record->events, std::vector<std::string>{"complete"});
    }
}

// The time-out counts from the last byte that moved either way, while the
// peer stops taking the body and while it keeps its answer back.
TEST(PlainHttpUploadTest, APeerThatStallsTimesTheUploadOut) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    testing_support::TempDir dir;
    const std::uint64_t size = 32ull << 20;
    writeBytes(dir / "body", testing_support::patternBytes(size));
    struct Case {
        const char* name;
        bool takeBody;
    };
    for (const Case& c : {Case{"the body is not taken", false}, Case{"no answer comes", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> bodyTaken{false};
        std::atomic<bool> ended{false};
        ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
            if (c.takeBody) {
                exchange.readWholeBody();
                bodyTaken = true;
            }
            exchange.waitUntil([&] { return ended.load(); }, 30s);
        });
        UrlRequest request = uploadRequest(server.url("/up"), dir / "body", size, Road::Plain);
        request.timeout = 2000ms;
        Uploaded upload = startUpload(request);
        RunLoop& loop = RunLoop::current();
        ASSERT_TRUE(loop.runUntil(
            [&] { return upload.record->sentTotal > 0 && (!c.takeBody || bodyTaken); }, 20s));
        // Time goes on only while nothing moves: the idle check then finds
        // the whole time-out passed.
        for (int step = 0; step < 200 && !upload.record->completed(); ++step) {
            clock->advance(1000ms);
            loop.runUntil([&] { return upload.record->completed(); }, 20ms);
        }
        ended = true;
        ASSERT_TRUE(upload.record->completed());
        EXPECT_EQ(upload.record->error, UrlError::TimedOut);
        EXPECT_EQ(upload.stream->reads, 0);
        EXPECT_TRUE(loop.runUntil([&] { return server.finishedCount() == 1; }, 30s));
    }
}

TEST(PlainHttpUploadTest, CancelMidBodySilencesTheUploadAndHangsUp) {
    testing_support::TempDir dir;
    const std::uint64_t size = 64ull << 20;
    writeBytes(dir / "body", testing_support::patternBytes(size));
    std::atomic<std::uint64_t> taken{0};
    ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
        while (exchange.readBody(1 << 20).size() == 1u << 20) {
            taken += 1 << 20;
        }
        exchange.respond(200, "too late");
    });
    Uploaded upload =
        startUpload(uploadRequest(server.url("/up"), dir / "body", size, Road::Plain));
    int calls = 0;
    int callsAtCancel = -1;
    upload.record->after = [&](UrlConnection& connection, const std::string& event) {
        ++calls;
        if (event == "sent" && callsAtCancel < 0) {
            connection.cancel();
            callsAtCancel = calls;
        }
    };
    std::weak_ptr<UploadRecord> watched = upload.record;
    std::shared_ptr<UploadRecord> record = std::move(upload.record);
    RunLoop& loop = RunLoop::current();
    ASSERT_TRUE(loop.runUntil([&] { return callsAtCancel >= 0; }, 10s));
    record.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(upload.connection->isActive());
    ASSERT_TRUE(loop.runUntil([&] { return server.finishedCount() == 1; }, 10s));
    loop.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, callsAtCancel);
    EXPECT_LT(taken.load(), size);
    EXPECT_EQ(upload.stream->reads, 0);
}

// Driven by hand over a socket pair, without libcurl: the response framing
// however the bytes are split, and a peer gone under sendfile(2).
TEST(PlainHttpUploadTest, TheResponseIsFramedWhateverPiecesItArrivesIn) {
    struct Told : PlainHttpUpload::Listener {
        std::vector<std::uint64_t> sent;
        int status = 0;
        int heads = 0;
        std::string body;
        void plainUploadSent(std::uint64_t total) override { sent.push_back(total); }
        void plainUploadResponse(const platform::ResponseHead& head) override {
            status = head.status();
            ++heads;
        }
        void plainUploadData(std::string_view bytes) override { body += bytes; }
    };
    struct Case {
        const char* name;
        std::string reply;
        int error;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloIGNORED", 0, 200, "hello"},
        {"chunked after an interim answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n"
         "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
         0, 200, "abc0123456789"},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", 0, 204, ""},
        {"until closed", "HTTP/1.0 200 OK\r\n\r\nto the end", 0, 200, "to the end"},
        {"a broken chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         UrlError::NetworkConnectionLost, 200, ""},
        {"a chunk longer than it said",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
         UrlError::NetworkConnectionLost, 200, "ab"},
        {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Le", UrlError::NetworkConnectionLost, 0,
         ""},
        {"nothing", "", UrlError::NetworkConnectionLost, 0, ""},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair),
                      0);
            // No body and no head to send: only the response is left.
            PlainHttpUpload upload(pair[0], "", -1, 0, 0);
            Told told;
            for (std::size_t at = 0; at < c.reply.size() && !upload.result(); at += piece) {
                std::string_view part = std::string_view(c.reply).substr(at, piece);
                ASSERT_EQ(::send(pair[1], part.data(), part.size(), 0),
                          static_cast<ssize_t>(part.size()));
                upload.onReady(POLLIN, told);
            }
            ::close(pair[1]);
            if (!upload.result()) {
                upload.onReady(POLLIN | POLLHUP, told);
            }
            ASSERT_TRUE(upload.result());
            EXPECT_EQ(upload.result()->error, c.error) << upload.result()->text;
            EXPECT_EQ(told.heads, c.status != 0 ? 1 : 0);
            EXPECT_EQ(told.status, c.status);
            EXPECT_EQ(told.body, c.body);
            EXPECT_EQ(upload.events(), 0);
            EXPECT_TRUE(told.sent.empty());
        }
    }
}

TEST(PlainHttpUploadTest, APeerGoneUnderTheBodyRaisesNoSignal) {
    testing_support::TempDir dir;
    writeBytes(dir / "body", testing_support::patternBytes(1 << 20));
    platform::FileInputStream file(dir / "body");
    DefaultSigpipe byDefault;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    struct Silent : PlainHttpUpload::Listener {
        void plainUploadSent(std::uint64_t) override {}
        void plainUploadResponse(const platform::ResponseHead&) override {}
        void plainUploadData(std::string_view) override {}
    } silent;
    PlainHttpUpload upload(pair[0], "", file.fileDescriptor(), 1 << 20, 0);
    upload.onReady(POLLOUT, silent);
    ASSERT_TRUE(upload.result());
    EXPECT_EQ(upload.result()->error, UrlError::NetworkConnectionLost) << upload.result()->text;
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// Each thread's uploads run on its own loop, and a thread that ends with an
// upload under way lets it go and hangs up.
TEST(PlainHttpUploadTest, UploadsBelongToTheThreadThatStartedThem) {
    testing_support::TempDir dir;
    const std::uint64_t size = 4ull << 20;
    writeBytes(dir / "body", testing_support::patternBytes(size));
    struct Threaded : platform::UrlConnectionDelegate {
        std::atomic<int> error{1};
        std::atomic<std::int64_t> sent{0};
        std::atomic<pid_t> foreignThread{0};
        pid_t own = 0;
        void check() {
            pid_t now = static_cast<pid_t>(::syscall(SYS_gettid));
            if (now != own) {
                foreignThread = now;
            }
        }
        void connectionDidSendBodyData(UrlConnection&, std::int64_t, std::int64_t total,
                                       std::int64_t) override {
            check();
            sent = total;
        }
        void connectionDidComplete(UrlConnection&, int e) override {
            check();
            error = e;
        }
    };
    std::atomic<bool> release{false};
    ScriptedHttpServer server([&](ScriptedHttpServer::Exchange& exchange) {
        if (exchange.request().target == "/stall") {
            exchange.waitUntil([&] { return release.load(); }, 30s);
            return;
        }
        exchange.readWholeBody();
        exchange.respond(200, "ok");
    });
    server.serveConcurrently();
    auto first = std::make_unique<testing_support::LoopThread>();
    auto second = std::make_unique<testing_support::LoopThread>();
    auto ending = std::make_unique<testing_support::LoopThread>();
    struct Started {
        testing_support::LoopThread* thread;
        std::string target;
        std::shared_ptr<Threaded> delegate = std::make_shared<Threaded>();
        std::shared_ptr<UrlConnection> connection = nullptr;
    };
    std::vector<Started> started = {
        {first.get(), "/one"}, {second.get(), "/two"}, {ending.get(), "/stall"}};
    for (Started& s : started) {
        s.delegate->own = s.thread->id();
        s.thread->loop().performAndWait([&] {
            s.connection = UrlConnection::start(
                uploadRequest(server.url(s.target), dir / "body", size, Road::Plain), s.delegate);
        });
    }
    RunLoop& loop = RunLoop::current();
    ASSERT_TRUE(loop.runUntil(
        [&] { return started[0].delegate->error != 1 && started[1].delegate->error != 1; }, 30s));
    ASSERT_TRUE(loop.runUntil([&] { return started[2].delegate->sent > 0; }, 30s));
    for (const Started& s : started) {
        EXPECT_EQ(s.delegate->foreignThread, 0) << s.target;
    }
    EXPECT_EQ(started[0].delegate->error, 0);
    EXPECT_EQ(started[1].delegate->error, 0);

    std::weak_ptr<Threaded> stalled = started[2].delegate;
    started[2].delegate.reset();
    ending.reset();  // the thread ends with its upload under way
    EXPECT_TRUE(stalled.expired());
    EXPECT_EQ(started[2].connection.use_count(), 1);
    EXPECT_FALSE(started[2].connection->isActive());
    started[2].connection.reset();
    release = true;
    EXPECT_TRUE(loop.runUntil([&] { return server.finishedCount() == 3; }, 30s));
    for (auto* thread : {&first, &second}) {
        (*thread)->loop().performAndWait([&] {
            for (Started& s : started) {
                if (s.thread == thread->get()) {
                    s.connection.reset();
                }
            }
        });
    }
}
