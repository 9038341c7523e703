/*
 * Drives a TpHttpInterface over real loopback connections and checks both ends of each exchange:
 * the bytes a client reads back and the calls a server delegate receives. A request arrives on one
 * of the server's threads, where ScriptedDelegate records it under its Signal and then runs the
 * answer the test installed; that answer fills in the response and sends it. The test thread
 * meanwhile waits on the same Signal or reads the socket until the server closes. The fixture
 * gives each test its own front, delegate and port, so an answer has to be installed before the
 * request that needs it is sent.
 */
#include "peer/http/TpHttpInterface.h"

#include <fcntl.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "peer/TpPeer.h"
#include "peer/http/HttpBodySink.h"
#include "peer/http/HttpFd.h"
#include "peer/http/ITpServerDelegate.h"
#include "peer/http/TpHttpServerRequest.h"
#include "peer/http/TpHttpServerResponse.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/TpPeerInfo.h"
#include "platform/FileUtil.h"
#include "support/TempDir.h"

using http_test::RawTcpClient;
using http_test::Signal;

namespace {

using RequestPtr = std::shared_ptr<TpServerRequest>;

// A server delegate that records what it hears and answers through the
// test's functions.
class ScriptedDelegate : public ITpServerDelegate {
public:
    using Answer = std::function<void(const RequestPtr&)>;
    // The answers may change while workers run (they are read under the lock).
    void setOnHead(Answer answer) {
        // Going through notify puts the assignment under the same lock that onClientRequest holds
        // while it copies the answer, so a worker gets the old function or the new one, not a
        // half-assigned one.
        signal.notify([&] { onHead = std::move(answer); });
    }
    void setOnComplete(Answer answer) {
        signal.notify([&] { onComplete = std::move(answer); });
    }

    // All that the delegate has heard so far. heads holds shared pointers, which keeps every
    // recorded request alive; that is what makes the raw pointers in the other members usable as
    // identities, since a later request cannot be given the address of an earlier one.
    struct Seen {
        std::vector<RequestPtr> heads;
        std::map<const TpServerRequest*, std::string> bodies;
        // Counts body pieces that came with a null request. They have no key in bodies, so they
        // are tallied here, and a test can assert that none came.
        int piecesWithoutRequest = 0;
        std::vector<const TpServerRequest*> completed;
        std::vector<const TpServerRequest*> killed;
    };

    bool onClientRequest(RequestPtr request) override {
        // The answer is copied out under the lock and run after it is released. Answers call
        // snapshot(), which takes the same non-recursive mutex, so running one inside notify would
        // deadlock; a slow answer would also block each test thread waiting on the delegate.
        Answer answer;
        signal.notify([&] {
            // Recorded before the answer runs, so a waiter can see the head while its answer is
            // still at work.
            seen.heads.push_back(request);
            answer = onHead;
        });
        if (answer) {
            answer(request);
        }
        return true;
    }
    bool onClientData(std::string_view data, RequestPtr request) override {
        signal.notify([&] {
            if (request) {
                // Pieces are appended in the order they arrive; operator[] starts an empty string
                // at the first one. A request whose body brought no piece here has no entry at
                // all, which readers of bodies must allow for.
                seen.bodies[request.get()] += data;
            } else {
                ++seen.piecesWithoutRequest;
            }
        });
        return request != nullptr;
    }
    bool onCompletedRequest(RequestPtr request) override {
        Answer answer;
        signal.notify([&] {
            // Completion is recorded before the answer runs. A test can therefore wait for
            // completed to grow and know that the request is whole but not yet answered, as the
            // test with the 300 ms store does.
            seen.completed.push_back(request.get());
            answer = onComplete;
        });
        if (answer) {
            answer(request);
        }
        return true;
    }
    void onKillRequest(RequestPtr request) override {
        // The tests take this call as the sign that a connection is over: they wait for killed to
        // reach the expected count and only then check the front's count of live requests.
        signal.notify([&] { seen.killed.push_back(request.get()); });
    }

    // Returns a copy, so the caller can look through it without the lock while workers go on
    // recording. The request pointers in it still refer to the live, shared requests.
    Seen snapshot() {
        Seen copy;
        signal.read([&] { copy = seen; });
        return copy;
    }
    bool waitFor(const std::function<bool(const Seen&)>& done) {
        // The condition runs with the lock held and sees seen itself, not a copy. It must not call
        // back into this delegate, for snapshot() would wait on the lock its own thread holds.
        return signal.waitUntil([&] { return done(seen); });
    }

private:
    Signal signal;
    Seen seen;
    Answer onHead;
    Answer onComplete;
};

// Collects the devices the front reports as met. Reports come from server threads while the test
// reads, so both sides take the mutex and all() hands out a copy of the list; updates and misses
// are ignored.
class MetDevices : public ITpDiscoveraDelegate {
public:
    void onMeetDevice(std::shared_ptr<TpPeer> peer) override {
        std::scoped_lock lock(mutex);
        met.push_back(peer);
    }
    void onUpdateDevice(std::shared_ptr<TpPeer>) override {}
    void onMissDevice(std::shared_ptr<TpPeer>) override {}
    std::vector<std::shared_ptr<TpPeer>> all() {
        std::scoped_lock lock(mutex);
        return met;
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<TpPeer>> met;
};

// Builds a whole POST whose Content-Length is the real body size: "bytes" gives 5. Each line in
// extraHeaders must bring its own CRLF, because the length line follows it directly and would
// otherwise run into it.
std::string post(const std::string& uri, const std::string& body,
                 const std::string& extraHeaders = "") {
    return "POST " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A file that a request's body goes into straight from the socket, as the
// receiving engine gives one; what it is told landed is counted, and a
// look may be taken as each landing is told.
class FileSink : public HttpBodySink {
public:
    // Creates the file or empties an existing one, so the landed count starts from an empty file.
    // The HttpFd member owns the descriptor; fd() merely lends it.
    explicit FileSink(const std::filesystem::path& path)
        : mFile(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}

    int fd() const override { return mFile.get(); }
    // A constant 1 GiB, whatever has landed already, so the 200000-byte bodies used here do not
    // run out of room.
    std::uint64_t room() override { return std::uint64_t(1) << 30; }
    bool landed(std::uint64_t bytes) override {
        // The hook is given the running total, not the size of this landing: landings of 1000 and
        // then 500 bytes call it with 1000 and 1500. The count is atomic because the test thread
        // reads it while a server thread adds to it.
        landedBytes += bytes;
        if (onLanded) {
            onLanded(landedBytes);
        }
        return true;
    }
    void failed(int) override {}

    std::atomic<std::uint64_t> landedBytes{0};
    std::function<void(std::uint64_t)> onLanded;  // set before the body starts

private:
    HttpFd mFile;
};

// A phone (product type 25) with a name outside ASCII, so a test that reads the name back from a
// reply's cookies also shows that it survives the encoding.
std::shared_ptr<TpPeer> chinesePeer() {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId("a0b1c2d3e4f5");
    peer->setMDeviceName("客厅的手机");
    peer->setMIp("192.168.1.20");
    peer->setMPort("2146");
    peer->setMProductType(25);
    return peer;
}

// Member order matters here. The home and the settings come before the front because the front is
// already listening once constructed, as SetUp relies on; it therefore has to find the loopback
// address in place. Destruction runs the other way, so the front goes before the settings and the
// home.
class TpHttpFrontTest : public ::testing::Test {
protected:
    void SetUp() override {
        front->setServerDelegate(delegate);
        // front() on an empty vector is undefined, so a front that failed to listen ends the test
        // here instead of going on with a bad port.
        ASSERT_FALSE(front->listeningPorts().empty());
        port = front->listeningPorts().front();
    }
    // Stops the server while the delegate and the settings still exist, as members are destroyed
    // only after TearDown.
    void TearDown() override { front->stopServer(); }

    testing_support::TempHome home;
    // Port 0 makes the system pick a free port, which lets test runs share a machine; the port
    // really used is read back in SetUp.
    testing_support::ScopedSettings loopback{
        [](platform::Settings& s) { s.http.ports = "127.0.0.1:0"; }};
    std::shared_ptr<TpHttpInterface> front = std::make_shared<TpHttpInterface>();
    std::shared_ptr<ScriptedDelegate> delegate = std::make_shared<ScriptedDelegate>();
    int port = 0;
};

// Each case fills in a response through build and compares the complete reply, head and body, so a
// change in header order, spacing or the closing blank line fails too.
TEST_F(TpHttpFrontTest, RepliesAreWrittenByteForByte) {
    struct Case {
        std::string name;
        std::function<void(TpServerResponse&)> build;
        std::string wire;
    };
    const Case cases[] = {
        {"ok with a body and a cookie",
         [](TpServerResponse& r) {
             r.setMResponseStatus(200);
             r.mResponseData = "abc";
             r.mCookies["a"] = "1";
         },
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n"
         "Content-Type: text/html\r\nCookie: a=1; \r\n\r\nabc"},
        {"a status stored directly has the same reason",
         [](TpServerResponse& r) {
             r.mResponseStatus = 200;
             r.mResponseData = "x";
         },
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n"
         "Content-Type: text/html\r\n\r\nx"},
        {"not found has no reason", [](TpServerResponse& r) { r.setMResponseStatus(404); },
         "HTTP/1.1 404 \r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"},
        {"bad request with two cookies",
         [](TpServerResponse& r) {
             r.setMResponseStatus(400);
             // The cookies are set in one order and expected in the order of their names, a before
             // transaction_id, each followed by a semicolon and a space.
             r.mCookies["transaction_id"] = "p_1_2";
             r.mCookies["a"] = "1";
         },
         "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/html\r\n"
         "Cookie: a=1; transaction_id=p_1_2; \r\n\r\n"},
        {"a body is sent whole, NUL bytes and all",
         [](TpServerResponse& r) {
             r.setMResponseStatus(200);
             // The explicit length is needed because a plain literal would end at the NUL. The
             // expected reply is counted the same way: 82 bytes of head, blank line included, plus
             // these 5 make 87.
             r.mResponseData = std::string("x\0\xff y", 5);
         },
         std::string("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n"
                     "Content-Type: text/html\r\n\r\nx\0\xff y",
                     87)},
        {"lines that could split the head are left out",
         [](TpServerResponse& r) {
             // Everything set here except the good cookie must be missing from the reply: a header
             // with a line break in its value or its name, cookies with a NUL or a CR, and the
             // message, whose loss leaves the reason empty after "200 ". The length of 99 gives
             // way to the real one, 0.
             r.setMResponseStatus(200);
             r.mResponseHeaders["X-Evil"] = "1\r\nSet-Cookie: stolen=1";
             r.mResponseHeaders["X\nBad"] = "1";
             r.mResponseHeaders["Content-Length"] = "99";
             r.mCookies["good"] = "1";
             r.mCookies["bad"] = std::string("1\0x", 3);
             r.mCookies["worse\r"] = "1";
             r.mResponseMessage = "OK\r\nX-Injected: 1";
         },
         "HTTP/1.1 200 \r\nConnection: close\r\nContent-Length: 0\r\n"
         "Content-Type: text/html\r\nCookie: good=1; \r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing c by reference works because exchange() returns after the reply has been read,
        // and the next pass or the code after the loop installs a new answer before another
        // request is sent.
        delegate->setOnHead([&](const RequestPtr& request) {
            c.build(*request->mResponse);
            request->mResponse->response();
        });
        EXPECT_EQ(http_test::exchange(port, "GET /x HTTP/1.1\r\n\r\n"), c.wire);
    }
    // curl reads the same bytes.
    delegate->setOnHead([&](const RequestPtr& request) {
        cases[0].build(*request->mResponse);
        request->mResponse->response();
    });
    // With -i curl prints the head as well, and --raw leaves the body undecoded, so its output can
    // be compared with the same expected bytes.
    EXPECT_EQ(testing_support::runCommand(
                  "curl -s -i --raw http://127.0.0.1:" + std::to_string(port) + "/x"),
              cases[0].wire);
}

// mResponseData goes first and the file follows it, both under one Content-Length: 5 bytes of
// "head:" plus 3000 of file make 3005. When the file is missing the reply is still a 200 and its
// length covers the 5 bytes alone.
TEST_F(TpHttpFrontTest, AFileReplyStreamsTheFileAfterTheBody) {
    testing_support::TempDir dir;
    std::string file;
    for (int i = 0; i < 3000; ++i) {
        // The pattern repeats every 251 bytes, which does not line up with power-of-two buffer
        // sizes, so a block that is repeated, skipped or moved shows up as a difference.
        file.push_back(static_cast<char>(i % 251));
    }
    ASSERT_TRUE(platform::writeFileAtomically(dir / "shared.bin", file));
    struct Case {
        std::string path;
        std::string wire;
    };
    const Case cases[] = {
        {(dir / "shared.bin").string(),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3005\r\n"
         "Content-Type: text/html\r\n\r\nhead:" +
             file},
        {(dir / "missing.bin").string(),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n"
         "Content-Type: text/html\r\n\r\nhead:"},
    };
    for (const Case& c : cases) {
        delegate->setOnHead([&](const RequestPtr& request) {
            request->mResponse->setMResponseStatus(200);
            request->mResponse->mResponseData = "head:";
            request->mResponse->mResponseFilePath = c.path;
            request->mResponse->response();
        });
        // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary bytes;
        // the path names the case instead.
        EXPECT_TRUE(http_test::exchange(port, "GET /shared.bin HTTP/1.1\r\n\r\n") == c.wire)
            << c.path;
    }
}

TEST_F(TpHttpFrontTest, ARequestWithoutAStatusIsClosedWithoutAReply) {
    // The capture has to exist before the request is sent, or the line logged while answering
    // could be missed.
    http_test::HttpLogCapture log;
    delegate->setOnHead([](const RequestPtr& request) { request->mResponse->response(); });
    RawTcpClient client(port);
    client.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readAll(), "");
    EXPECT_TRUE(log.contains("no reply can be made with status 0"));
}

// The expected map shows the rules for headers: "cookie" is stored as "Cookie" while "COOKIE"
// keeps its spelling, the last of two Host lines wins, and both the header without a value and the
// one whose value is not valid UTF-8 are left out. The query stays part of the URL.
TEST_F(TpHttpFrontTest, RequestsCarryMethodUriAndHeadersAsReceived) {
    std::string key;
    delegate->setOnHead([&](const RequestPtr& request) {
        auto* http = dynamic_cast<TpHttpServerRequest*>(request.get());
        ASSERT_NE(http, nullptr);
        // The key under which the front files a request is its connection's id in decimal. The
        // lookup is made inside the answer, while the request is sure to be live.
        key = std::to_string(http->connection().id());
        EXPECT_EQ(front->requestForKey(key), request);
        request->mResponse->setMResponseStatus(200);
        request->mResponse->response();
    });
    http_test::exchange(port,
                        "GET /qz_server_info?cmd HTTP/1.1\r\ncookie: a=1\r\nCOOKIE: b=2\r\n"
                        "X-Empty:\r\nHost: h\r\nHost: second\r\nX-Name: \xe5\x90\x8d\r\n"
                        "X-Broken: \xff\r\n\r\n");
    auto seen = delegate->snapshot();
    ASSERT_EQ(seen.heads.size(), 1u);
    const RequestPtr& request = seen.heads[0];
    EXPECT_EQ(request->mMethod, "GET");
    EXPECT_EQ(request->mUrl, "/qz_server_info?cmd");
    EXPECT_EQ(request->mType, 1);
    EXPECT_EQ(request->mHeaders, (std::map<std::string, std::string>{
                                     {"Cookie", "a=1"},
                                     {"COOKIE", "b=2"},
                                     {"Host", "second"},
                                     {"X-Name", "名"},
                                 }));
    // Finishing the connection ended the request's entry.
    ASSERT_TRUE(delegate->waitFor([](const auto& s) { return s.killed.size() == 1; }));
    // The delegate's record still holds the request, so the null shows that the front has dropped
    // its own entry, not that the object was destroyed.
    EXPECT_EQ(front->requestForKey(key), nullptr);
    EXPECT_EQ(front->liveRequestCount(), 0u);
}

TEST_F(TpHttpFrontTest, BodiesReachTheDelegatePieceByPieceAndTheRequestEndsOnce) {
    std::string body;
    for (int i = 0; i < 100000; ++i) {
        body.push_back(static_cast<char>('a' + i % 26));
    }
    delegate->setOnComplete([&](const RequestPtr& request) {
        request->mResponse->setMResponseStatus(200);
        // Calls snapshot() from inside an answer, which works because the delegate runs answers
        // with its lock released.
        request->mResponse->mResponseData = std::to_string(delegate->snapshot().bodies.size());
        request->responseWithDevice(nullptr);
    });
    std::string reply = http_test::exchange(port, post("/photo.jpg", body));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    ASSERT_TRUE(delegate->waitFor([](const auto& s) { return s.killed.size() == 1; }));
    auto seen = delegate->snapshot();
    ASSERT_EQ(seen.heads.size(), 1u);
    EXPECT_EQ(seen.heads[0]->mMethod, "POST");
    // The pieces joined in order must equal the 100000 bytes sent, however the server happened to
    // split them. The two checks after this one also show that the request completed and ended
    // exactly once.
    EXPECT_TRUE(seen.bodies[seen.heads[0].get()] == body);
    EXPECT_EQ(seen.completed, std::vector<const TpServerRequest*>{seen.heads[0].get()});
    EXPECT_EQ(seen.killed, std::vector<const TpServerRequest*>{seen.heads[0].get()});
    EXPECT_EQ(seen.piecesWithoutRequest, 0);
    EXPECT_EQ(front->liveRequestCount(), 0u);
}

// A stop as an upload that came whole is still being stored (a slow disk, a
// busy history): its answer goes out once it is stored, however long past
// the grace that takes, and before the server stops.
TEST_F(TpHttpFrontTest, AWholeUploadStoredPastTheGraceIsAnsweredBeforeTheStop) {
    std::promise<void> stored;
    std::shared_future<void> storing = stored.get_future().share();
    delegate->setOnComplete([storing](const RequestPtr& request) {
        // Holds the worker inside the completion call, which stands for a slow store: the upload
        // has fully arrived but has no answer yet.
        storing.wait();
        request->mResponse->setMResponseStatus(200);
        request->responseWithDevice(nullptr);
    });
    std::string whole;
    std::thread wholeClient([&] { whole = http_test::exchange(port, post("/one.bin", "bytes")); });
    // Completion is recorded before the answer blocks, so from here on the upload is whole and
    // unanswered. Calling answerWholeUploads earlier could find nothing to wait for.
    ASSERT_TRUE(delegate->waitFor([](const auto& s) { return s.completed.size() == 1; }));

    std::thread storer([&] {
        // 300 ms is well past the 20 ms grace passed below, so the call returns true only if it
        // waits for an upload that is already whole beyond that grace.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stored.set_value();
    });
    EXPECT_TRUE(front->answerWholeUploads(std::chrono::milliseconds(20)));
    front->stopServer();
    storer.join();
    // The client thread writes whole, so it must be joined before the string is read.
    wholeClient.join();
    EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n")) << whole;
}

// The body of a file goes past the piece handler into its file: a stop
// cuts it there as it cuts one handed piece by piece, so that what came
// after the stop began is neither kept nor answered as kept.
TEST_F(TpHttpFrontTest, AStopCutsAnUploadGoingStraightIntoItsFile) {
    const std::string body(200000, 'x');
    const std::size_t before = 1000;
    auto sink = std::make_shared<FileSink>(home.root() / "one.part");
    delegate->setOnHead([sink](const RequestPtr& request) { request->setBodySink(sink); });
    // As the receiving engine does: 200 for a body told whole, else 400.
    delegate->setOnComplete([&](const RequestPtr& request) {
        // Body bytes can reach the server by two ways, as pieces to the delegate or straight into
        // the sink, so what was received is the sum of both.
        const std::size_t told =
            delegate->snapshot().bodies[request.get()].size() + sink->landedBytes;
        request->mResponse->setMResponseStatus(told == body.size() ? 200 : 400);
        request->responseWithDevice(nullptr);
    });
    RawTcpClient client(port);
    ASSERT_TRUE(client.connected());
    const std::string request = post("/one.bin", body);
    // The body is the tail of the request, so the difference in size is the length of the head.
    // The first send is then the head plus 1000 of the 200000 body bytes.
    const std::size_t head = request.size() - body.size();
    ASSERT_TRUE(client.send(std::string_view(request).substr(0, head + before)));
    // Waits until exactly those 1000 bytes are accounted for, by either way, so none of them is
    // still in flight when the cut is made. A body with no entry yet counts as 0.
    ASSERT_TRUE(delegate->waitFor([&](const auto& s) {
        auto piece = s.heads.empty() ? s.bodies.end() : s.bodies.find(s.heads[0].get());
        return (piece == s.bodies.end() ? 0 : piece->second.size()) + sink->landedBytes == before;
    }));
    const std::uint64_t landedBeforeTheStop = sink->landedBytes;

    front->cutUnendedUploads();
    // The result is not checked because the server may have closed the connection already. What
    // counts is that no 200 comes back and that the sink's count has not moved since the cut.
    client.send(std::string_view(request).substr(head + before));
    EXPECT_EQ(client.readAll().find("200 OK"), std::string::npos);
    EXPECT_EQ(sink->landedBytes, landedBeforeTheStop);
}

// Whole once its last bytes land in its file: from then on a stop answers
// it (its answer counted among those to wait for) rather than cutting it.
TEST_F(TpHttpFrontTest, AnUploadIsWholeOnceItsLastBytesLandInItsFile) {
    const std::string body(200000, 'x');
    auto sink = std::make_shared<FileSink>(home.root() / "one.part");
    // 99 is a value the front would not report for a single upload, so if the hook never saw the
    // end of the body the last check fails instead of passing by chance.
    std::atomic<std::size_t> unansweredAtTheEnd{99};
    sink->onLanded = [&](std::uint64_t landed) {
        std::size_t pieces = 0;
        for (const auto& [request, bytes] : delegate->snapshot().bodies) {
            pieces += bytes.size();
        }
        // True at the landing that completes the body: the pieces the delegate got plus the sink's
        // total reach 200000. The front is asked at that moment, before the completion answer, and
        // must already count the upload as whole and unanswered.
        if (pieces + landed == body.size()) {
            unansweredAtTheEnd = front->wholeUploadsUnanswered();
        }
    };
    delegate->setOnHead([sink](const RequestPtr& request) { request->setBodySink(sink); });
    delegate->setOnComplete([](const RequestPtr& request) {
        request->mResponse->setMResponseStatus(200);
        request->responseWithDevice(nullptr);
    });
    std::string reply = http_test::exchange(port, post("/one.bin", body));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    // Shows that the sink really took part; had the whole body come as pieces, the hook would not
    // have run.
    ASSERT_GT(sink->landedBytes, 0u);
    EXPECT_EQ(unansweredAtTheEnd, 1u);
}

TEST_F(TpHttpFrontTest, LiveConnectionsHaveTheirOwnKeysAndReplies) {
    // Two uploads wait for their bodies at the same time.
    delegate->setOnComplete([](const RequestPtr& request) {
        auto* http = static_cast<TpHttpServerRequest*>(request.get());
        request->mResponse->setMResponseStatus(200);
        request->mResponse->mResponseData = std::to_string(http->connection().id());
        request->responseWithDevice(nullptr);
    });
    RawTcpClient first(port);
    RawTcpClient second(port);
    // Each request announces one byte and holds it back, so both stay live together until the test
    // sends the bytes.
    first.send("POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
    second.send("POST /b HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
    ASSERT_TRUE(delegate->waitFor([](const auto& s) { return s.heads.size() == 2; }));
    EXPECT_EQ(front->liveRequestCount(), 2u);
    auto heads = delegate->snapshot().heads;
    std::map<std::string, std::string> keyOfUri;
    for (const auto& request : heads) {
        // The front hands out TpHttpServerRequest objects, which another test checks with a
        // dynamic_cast, so the static one is enough here.
        auto* http = static_cast<TpHttpServerRequest*>(request.get());
        keyOfUri[request->mUrl] = std::to_string(http->connection().id());
        EXPECT_EQ(front->requestForKey(keyOfUri[request->mUrl]), request);
    }
    EXPECT_NE(keyOfUri["/a"], keyOfUri["/b"]);
    // The second upload is finished first, so the replies cannot match their connections merely by
    // order of arrival. Each body is the id of the connection that made it, and each client must
    // read its own.
    second.send("y");
    first.send("x");
    EXPECT_TRUE(first.readAll().ends_with("\r\n\r\n" + keyOfUri["/a"]));
    EXPECT_TRUE(second.readAll().ends_with("\r\n\r\n" + keyOfUri["/b"]));
    ASSERT_TRUE(delegate->waitFor([](const auto& s) { return s.killed.size() == 2; }));
    EXPECT_EQ(front->liveRequestCount(), 0u);
}

TEST_F(TpHttpFrontTest, DesktopClientsAreMetWhereTheyReallyPostFrom) {
    auto met = std::make_shared<MetDevices>();
    front->setDiscoverDelegate(met);
    delegate->setOnComplete([](const RequestPtr& request) {
        request->mResponse->setMResponseStatus(200);
        request->responseWithDevice(nullptr);
    });
    struct Case {
        std::string name, uri, cookie;
        bool met;
    };
    const std::string desktop = "server_type=kes_trova; peer_id=PC-1; product_id=24; ks_port=2146";
    const Case cases[] = {
        {"desktop elsewhere", "/qz_server_info?cmd", desktop + "; ip=10.0.0.9", true},
        {"desktop where it says", "/qz_server_info?cmd", desktop + "; ip=127.0.0.1", false},
        {"desktop without ip", "/qz_server_info?cmd", desktop, false},
        {"phone", "/qz_server_info?cmd", "peer_id=a0b1c2d3e4f5; product_id=25; ip=10.0.0.9", false},
        {"no peer id", "/qz_server_info?cmd", "product_id=24; ip=10.0.0.9", false},
        {"unsafe peer id", "/qz_server_info?cmd", "peer_id=../x; product_id=24; ip=10.0.0.9",
         false},
        {"other path", "/qz_server_info?cmdx", desktop + "; ip=10.0.0.9", false},
        {"upload path", "/photo.jpg", desktop + "; ip=10.0.0.9", false},
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply =
            http_test::exchange(port, post(c.uri, "<Kestrova/>", "Cookie: " + c.cookie + "\r\n"));
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
        // Every piece of a desktop's command reports it; this body came in one.
        auto all = met->all();
        if (c.met) {
            ASSERT_GT(all.size(), expected);
            // Looks at the new reports alone; expected is the number already there after the
            // earlier cases.
            for (std::size_t i = expected; i < all.size(); ++i) {
                EXPECT_EQ(all[i]->getPeerId(), "PC-1");
                EXPECT_EQ(all[i]->getIp(), "127.0.0.1");
                EXPECT_EQ(all[i]->getDeviceType(), 1);
                EXPECT_EQ(all[i]->getPort(), "2146");
            }
            expected = all.size();
        }
        // For a case that must not be met, this shows that the list did not grow.
        EXPECT_EQ(all.size(), expected);
    }
}

// The status is set before the interrupt, yet the client must read nothing at all: interrupting
// drops a reply that was ready to go.
TEST_F(TpHttpFrontTest, AnInterruptClosesWithoutAStatusLine) {
    delegate->setOnComplete([](const RequestPtr& request) {
        request->mResponse->setMResponseStatus(200);
        request->interruptWithDevice(chinesePeer());
    });
    RawTcpClient client(port);
    client.send(post("/refused.jpg", "abc"));
    EXPECT_EQ(client.readAll(), "");
    EXPECT_TRUE(client.closedByServer());
    ASSERT_TRUE(delegate->waitFor([](const auto& s) { return s.killed.size() == 1; }));
}

TEST_F(TpHttpFrontTest, AReplyCarriesTheChosenDevicesHostInformation) {
    delegate->setOnComplete([](const RequestPtr& request) {
        request->mResponse->setMResponseStatus(200);
        request->mResponse->mCookies["transaction_id"] = "a0b1c2d3e4f5_1_2";
        request->responseWithDevice(chinesePeer());
    });
    std::string reply = http_test::exchange(port, post("/qz_server_info?cmd", "x"));
    auto start = reply.find("\r\nCookie: ");
    ASSERT_NE(start, std::string::npos) << reply;
    // "\r\nCookie: " is 10 characters long, so the value starts at start + 10 and runs to the next
    // line break. The search for that break begins at start + 2 to step over the one that was just
    // matched.
    std::string line = reply.substr(start + 10, reply.find("\r\n", start + 2) - start - 10);
    EXPECT_TRUE(line.ends_with("; ")) << line;
    auto cookies = HTTPTools::cookieWithString(line);
    ASSERT_TRUE(cookies);
    EXPECT_EQ((*cookies)["server_type"], "kes_trova");
    EXPECT_EQ((*cookies)["transaction_id"], "a0b1c2d3e4f5_1_2");
    EXPECT_EQ((*cookies)["product_id"], "25");
    // Reading the line back with the parser used for incoming cookies shows that a receiver can
    // rebuild the peer, name included.
    auto peer = TpPeerInfo::createPeerFromCookies(line);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->getPeerId(), "a0b1c2d3e4f5");
    EXPECT_EQ(peer->getDeviceName(), "客厅的手机");
}

// Once a request is answered, further answers and interrupts on it must do nothing, whether they
// come from the same callback or later, while another connection is being served.
TEST_F(TpHttpFrontTest, ASecondAnswerLeavesTheConnectionAlone) {
    Signal kept;
    RequestPtr answered;
    delegate->setOnComplete([&](const RequestPtr& request) {
        request->mResponse->setMResponseStatus(200);
        request->mResponse->mResponseData = "first";
        request->responseWithDevice(nullptr);
        request->mResponse->mResponseData = "second";
        request->responseWithDevice(chinesePeer());
        request->mResponse->response();
        request->interruptWithDevice(nullptr);
        request->mResponse->interrupt();
        // Publishes the request after all the extra calls. The client can have the full reply
        // while this callback is still running, so the test waits for this before it uses answered
        // or replaces the answer.
        kept.notify([&] { answered = request; });
    });
    std::string reply = http_test::exchange(port, post("/a", "1"));
    EXPECT_EQ(reply,
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n"
              "Content-Type: text/html\r\nCookie: product_id=0; server_type=kes_trova; "
              "\r\n\r\nfirst");
    ASSERT_TRUE(kept.waitUntil([&] { return answered != nullptr; }));

    // A late answer to the finished request, while the next connection is
    // being served, touches nothing of the new one.
    Signal headArrived;
    bool arrived = false;
    delegate->setOnComplete([&](const RequestPtr& request) {
        // Raised from the completion answer, so it tells that the second request's body has
        // arrived and its answer has begun.
        headArrived.notify([&] { arrived = true; });
        request->mResponse->setMResponseStatus(200);
        request->mResponse->mResponseData = "next";
        request->responseWithDevice(nullptr);
    });
    RawTcpClient next(port);
    next.send("POST /b HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
    // The new request is now live and waiting for its one byte, which is when a late answer could
    // reach the wrong connection.
    ASSERT_TRUE(delegate->waitFor([](const auto& s) { return s.heads.size() == 2; }));
    // The 500 and the interrupts go to the finished request. If one leaked across, the new client
    // would read another status or nothing instead of its own "next".
    answered->mResponse->setMResponseStatus(500);
    answered->mResponse->response();
    answered->mResponse->interrupt();
    answered->interruptWithDevice(nullptr);
    next.send("2");
    EXPECT_EQ(next.readAll(),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n"
              "Content-Type: text/html\r\nCookie: product_id=0; server_type=kes_trova; "
              "\r\n\r\nnext");
    EXPECT_TRUE(headArrived.waitUntil([&] { return arrived; }));
}

TEST_F(TpHttpFrontTest, TheServerStopsAndStartsAgain) {
    delegate->setOnHead([](const RequestPtr& request) {
        request->mResponse->setMResponseStatus(200);
        request->mResponse->mResponseData = "up";
        request->responseWithDevice(nullptr);
    });
    EXPECT_TRUE(front->isRunning());
    front->stopServer();
    EXPECT_FALSE(front->isRunning());
    EXPECT_TRUE(front->listeningPorts().empty());
    EXPECT_FALSE(RawTcpClient(port).connected());
    // While stopped, setPorts() reports failure and opens nothing; startServer() is what brings
    // the listener back.
    EXPECT_FALSE(front->setPorts());

    front->startServer();
    ASSERT_TRUE(front->isRunning());
    ASSERT_EQ(front->listeningPorts().size(), 1u);
    // The port has to be read again, since port 0 lets the system choose another one at each
    // start.
    int again = front->listeningPorts().front();
    EXPECT_TRUE(http_test::exchange(again, "GET / HTTP/1.1\r\n\r\n").ends_with("\r\n\r\nup"));
    // A running server keeps serving when it is started again.
    front->startServer();
    EXPECT_TRUE(front->isRunning());
}

TEST_F(TpHttpFrontTest, OnVersionFiveSystemsAStartKeepsAnOpenPortAndReopensAClosedOne) {
    front->setSystemVersionReader([] { return std::string("5.15.0-generic"); });
    delegate->setOnHead([](const RequestPtr& request) {
        request->mResponse->setMResponseStatus(200);
        request->mResponse->mResponseData = "up";
        request->responseWithDevice(nullptr);
    });
    // Opened before the second start and used after it, so the test also shows that a connection
    // made earlier is still served.
    RawTcpClient before(port);
    front->startServer();
    // Re-binding "127.0.0.1:0" would have picked another port.
    EXPECT_EQ(front->listeningPorts(), std::vector<int>{port});
    before.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(before.readAll().ends_with("\r\n\r\nup"));

    {
        // With an empty port list setPorts() closes the open port. The inner scope ends before the
        // next start, which then finds the loopback setting again and can reopen.
        testing_support::ScopedSettings none([](platform::Settings& s) { s.http.ports = ""; });
        EXPECT_TRUE(front->setPorts());
    }
    EXPECT_TRUE(front->listeningPorts().empty());
    front->startServer();
    ASSERT_EQ(front->listeningPorts().size(), 1u);
    EXPECT_TRUE(http_test::exchange(front->listeningPorts().front(), "GET / HTTP/1.1\r\n\r\n")
                    .ends_with("\r\n\r\nup"));
}

}  // namespace
