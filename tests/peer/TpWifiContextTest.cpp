/*
 * Drives the Wi-Fi transport against an HTTP server on the loopback address and compares what went
 * over the wire with what the listener heard. A typical test builds a request, sends it through
 * the fixture to a peer at the server's port, and turns the current run loop until the listener
 * holds a completion. Only then does it read the listener's record and the requests the server
 * kept. The transport is registered for its device type during a test and unregistered afterwards,
 * so no test inherits another's context.
 */
#include "peer/TpWifiContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "peer/TpPeer.h"
#include "peer/TpServerRequest.h"
#include "peer/TpWifiConnection.h"
#include "peer/http/HttpReply.h"
#include "peer/http/HttpTestSupport.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/TpPeerInfo.h"
#include "platform/FileUtil.h"
#include "platform/RunLoop.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using http_test::RecordingServer;
using platform::RunLoop;

namespace {

// The Wi-Fi transport with a fixed local device instead of discovery's.
class LocalWifi : public TpWifiContext {
public:
    // Null until SetUp fills it. The values held here are the ones the GET test expects to find in
    // the Cookie header.
    std::shared_ptr<TpPeer> local;
    std::shared_ptr<TpPeer> getCurrentPeer() override { return local; }
};

// Records what a connection reports, and can cancel that connection from inside a callback. Each
// callback stores its values before it calls note, so the data of the event that triggers a cancel
// is already recorded.
class Listener : public ITpConnectionDelegate {
public:
    // Kinds of callback in order, with direct repeats collapsed by note, so the expected lists do
    // not depend on how many pieces a body arrives in.
    std::vector<std::string> events;
    int status = 0;
    platform::HeaderFields headers;
    std::string body;
    // Sum of the step sizes given to onDataSent; the callback passes an increment, not a running
    // total. After a whole upload it equals the body size.
    std::uint64_t sent = 0;
    std::uint64_t allSize = 0;
    // A list and not a flag, so that a second completion shows up as a second entry.
    std::vector<int> completions;
    std::string cancelAt;  // the event after which the listener cancels

    void onResponseWithStatus(int s, const platform::HeaderFields& h, ITpConnection* c) override {
        status = s;
        headers = h;
        note("response", c);
    }
    void onDataSent(std::uint64_t n, std::uint64_t all, ITpConnection* c) override {
        sent += n;
        allSize = all;
        note("sent", c);
    }
    void onDataReceived(std::string_view data, ITpConnection* c) override {
        body += data;
        note("data", c);
    }
    void onCompletedWitErr(int error, ITpConnection* c) override {
        completions.push_back(error);
        note("complete", c);
    }

private:
    void note(const std::string& event, ITpConnection* connection) {
        if (events.empty() || events.back() != event) {
            events.push_back(event);
        }
        // An empty cancelAt matches no event name, so by default the listener never cancels.
        // Otherwise the cancel happens while the connection is still inside its own callback,
        // which is the case the cancel test needs.
        if (event == cancelAt) {
            connection->cancel();
        }
    }
};

// The sending device. The GET test repeats these values in its expected cookies, so a change here
// must be made there too; the device type is the one value set here that has no cookie.
std::shared_ptr<TpPeer> localPeer() {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId("a0b1c2d3e4f5");
    peer->setMDeviceName("客厅的手机");
    peer->setMIp("192.168.1.20");
    peer->setMPort("2146");
    peer->setMOsVersion("6.1.0");
    peer->setMUiVersion("1.0");
    peer->setMProductType(25);
    peer->setMDeviceType(1);
    return peer;
}

// The receiving device, placed on the loopback address. Its port is text, as in the peer's other
// fields, and must be the port of the running test server.
std::shared_ptr<TpPeer> target(int port) {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId("0f0e0d0c0b0a");
    peer->setMIp("127.0.0.1");
    peer->setMPort(std::to_string(port));
    peer->setMDeviceType(1);
    return peer;
}

// Matches the header name exactly, including its case. Without such a header it returns a visible
// marker, so a failed parse prints something readable.
std::string cookieHeaderOf(const RecordingServer::Request& request) {
    for (const auto& [name, value] : request.headers) {
        if (name == "Cookie") {
            return value;
        }
    }
    return "<none>";
}

class TpWifiContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        context->local = localPeer();
        // Registration is by device type and outlives a single test, which is why TearDown has to
        // put null back.
        TpDeviceContext::setContextForType(TpDeviceTypeWifi, context);
    }
    void TearDown() override { TpDeviceContext::setContextForType(TpDeviceTypeWifi, nullptr); }

    std::shared_ptr<ITpConnection> send(const std::shared_ptr<TpClientRequestInfo>& request,
                                        const std::shared_ptr<Listener>& listener, int port) {
        return context->sendRequest(request, target(port), listener);
    }
    // Callbacks arrive while the loop turns, so blocking here in any other way would keep the
    // completion from coming. The result is false when 20 seconds pass without one, and callers
    // assert on it before reading the listener.
    static bool runUntilComplete(const Listener& listener) {
        return RunLoop::current().runUntil([&] { return !listener.completions.empty(); }, 20s);
    }

    // Built with the fixture, which gtest creates anew for each test, so bytes read ahead in one
    // test cannot reach the next.
    std::shared_ptr<LocalWifi> context = std::make_shared<LocalWifi>();
};

TEST_F(TpWifiContextTest, AGetCarriesTheLocalHostInformationAndTheRequestsCookies) {
    RecordingServer server;
    auto request = std::make_shared<TpClientRequestInfo>();
    request->mUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/shared/文件.jpg";
    request->mMethod = "GET";
    request->mCookies["transaction_id"] = "a0b1c2d3e4f5_1_2";
    // Headers set on the request are expected to stay behind: only its cookies travel, merged with
    // those describing the local device.
    request->mHeaders["X-Not-Sent"] = "1";
    auto listener = std::make_shared<Listener>();
    auto connection = send(request, listener, server.port());
    // Stored as a std::string on purpose, since any_cast below throws unless the type matches
    // exactly.
    connection->setUserData(std::string("command"));
    ASSERT_TRUE(runUntilComplete(*listener));

    EXPECT_EQ(listener->completions, std::vector<int>{0});
    // A GET has no body, so no "sent" event belongs in the list.
    EXPECT_EQ(listener->events, (std::vector<std::string>{"response", "data", "complete"}));
    EXPECT_EQ(listener->status, 200);
    EXPECT_EQ(listener->body, "ok");
    EXPECT_EQ(std::any_cast<std::string>(connection->getUserData()), "command");

    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.uri, "/shared/文件.jpg");
    for (const auto& [name, value] : seen.headers) {
        EXPECT_NE(name, "X-Not-Sent");
    }
    std::string cookie = cookieHeaderOf(seen);
    auto cookies = HTTPTools::cookieWithString(cookie);
    ASSERT_TRUE(cookies) << cookie;
    // The device name travels as Base64 of its UTF-8 bytes: five characters of three bytes make 15
    // bytes, hence 20 letters without padding. The request's own transaction_id stands beside the
    // device's values.
    EXPECT_EQ(*cookies, (HTTPTools::Cookies{{"server_type", "kes_trova"},
                                            {"ip", "192.168.1.20"},
                                            {"ks_port", "2146"},
                                            {"ks_auth", "0"},
                                            {"peer_id", "a0b1c2d3e4f5"},
                                            {"product_id", "25"},
                                            {"device_name", "5a6i5Y6F55qE5omL5py6"},
                                            {"os_version", "6.1.0"},
                                            {"sw_version", "1.0"},
                                            {"transaction_id", "a0b1c2d3e4f5_1_2"}}));
    // Closes the circle: the receiving side's parser must turn the encoded name back into the
    // original text.
    auto sender = TpPeerInfo::createPeerFromCookies(cookie);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->getDeviceName(), "客厅的手机");
}

// Content in memory wins over a file path when both are set; the file is read only when mContent
// has no value. The two bodies differ in length, 12 and 10 bytes, so the server's "got 12" or "got
// 10" already tells which one was sent.
TEST_F(TpWifiContextTest, APostSendsItsBytesOrElseItsFile) {
    testing_support::TempDir dir;
    ASSERT_TRUE(platform::writeFileAtomically(dir / "photo.jpg", "file bytes"));
    struct Case {
        std::string name;
        std::optional<std::string> content;
        std::string body;
    };
    const Case cases[] = {
        {"bytes and a file", "memory bytes", "memory bytes"},
        {"a file only", std::nullopt, "file bytes"},
    };
    RecordingServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_shared<TpClientRequestInfo>();
        request->mUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/photo.jpg";
        request->mMethod = "POST";
        request->mContent = c.content;
        request->mFilePath = (dir / "photo.jpg").string();
        auto listener = std::make_shared<Listener>();
        // The returned connection is dropped at once, and the upload must still run to its
        // completion without the caller holding it.
        send(request, listener, server.port());
        ASSERT_TRUE(runUntilComplete(*listener));
        EXPECT_EQ(listener->completions, std::vector<int>{0});
        EXPECT_EQ(listener->body, "got " + std::to_string(c.body.size()));
        EXPECT_EQ(listener->sent, c.body.size());
        EXPECT_EQ(listener->allSize, c.body.size());
        // Requests run strictly one after another here, so the last one recorded belongs to this
        // case.
        auto seen = server.requests().back();
        EXPECT_EQ(seen.method, "POST");
        std::string received;
        for (const auto& piece : seen.pieces) {
            received += piece;
        }
        EXPECT_EQ(received, c.body);
    }
}

// A file read ahead is sent as it was read, by the next upload of its
// path only: another upload drops it, and it is never sent twice.
TEST_F(TpWifiContextTest, BytesReadAheadGoOnceWithTheNextUploadOfTheirPath) {
    testing_support::TempDir dir;
    const std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string();
    ASSERT_TRUE(platform::writeFileAtomically(a, "a as read ahead"));
    ASSERT_TRUE(platform::writeFileAtomically(b, "b"));
    RecordingServer server;
    // Uploads the file at the path and returns the bytes the server received. A failed wait is
    // only an EXPECT because the ASSERT macros return without a value, which a lambda returning a
    // string does not allow.
    auto upload = [&](const std::string& path) {
        auto request = std::make_shared<TpClientRequestInfo>();
        request->mUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/up";
        request->mMethod = "POST";
        request->mFilePath = path;
        auto listener = std::make_shared<Listener>();
        send(request, listener, server.port());
        EXPECT_TRUE(runUntilComplete(*listener));
        auto seen = server.requests().back();
        std::string received;
        for (const auto& piece : seen.pieces) {
            received += piece;
        }
        return received;
    };

    context->readAhead(a);
    // Changing the file after the read ahead makes the source of the bytes visible: the first
    // upload must give the old text, and the second, with nothing kept any more, the new one.
    ASSERT_TRUE(platform::writeFileAtomically(a, "a as it is now"));
    EXPECT_EQ(upload(a), "a as read ahead");
    EXPECT_EQ(upload(a), "a as it is now");

    context->readAhead(a);
    EXPECT_EQ(upload(b), "b");
    // Had the upload of b left the kept bytes in place, the next upload of a would give "a as it
    // is now" instead of this text.
    ASSERT_TRUE(platform::writeFileAtomically(a, "a changed again"));
    EXPECT_EQ(upload(a), "a changed again");

    // Nothing is kept of a file too large to send from memory.
    ASSERT_TRUE(platform::writeFileAtomically(b, std::string(100 * 1024, 'b')));
    // The file is 102400 bytes at this moment. Shrinking it afterwards shows that neither its old
    // bytes nor its old size was remembered.
    context->readAhead(b);
    ASSERT_TRUE(platform::writeFileAtomically(b, "b, small now"));
    EXPECT_EQ(upload(b), "b, small now");
}

TEST_F(TpWifiContextTest, AFileOverFourGiBIsAnnouncedWhole) {
    testing_support::TempDir dir;
    // 5 * 2^30 + 123 = 5368709243, which does not fit in 32 bits. A length cut to 32 bits would
    // appear as 1073741947, so the header check below tells the two apart.
    const std::int64_t size = (5ll << 30) + 123;  // sparse: no disk blocks
    {
        int fd = ::open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Extending an empty file this way gives it its full length without writing any data.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    // The server reads a little of the body and then answers and finishes.
    std::atomic<std::uint64_t> taken{0};
    HttpServer::Handlers handlers;
    handlers.onBodyPiece = [&](const HttpConnection& conn, std::span<const std::uint8_t> piece) {
        // The sum is compared after adding the new piece, so the answer goes out with the piece
        // that brings the total to 65536 bytes or more, long before the body ends.
        if ((taken += piece.size()) >= 64 * 1024) {
            HttpReply reply;
            reply.reason = "OK";
            reply.body = "enough";
            conn.respond(reply);
        }
    };
    handlers.onBodyEnd = [](const HttpConnection&) {};
    RecordingServer server(handlers);
    auto request = std::make_shared<TpClientRequestInfo>();
    request->mUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";
    request->mMethod = "POST";
    request->mFilePath = (dir / "big.bin").string();
    auto listener = std::make_shared<Listener>();
    send(request, listener, server.port());
    ASSERT_TRUE(runUntilComplete(*listener));
    // Whatever the client made of the early answer, it ended once: nothing
    // more came while a later request ran to its end on the same loop.
    ASSERT_TRUE(server.waitFor([](const auto& all) { return all.at(0).finished == 1; }));
    // No method is set, and none of the later request's results matter beyond its completion: it
    // only gives a stray second completion of the upload time to arrive.
    auto later = std::make_shared<TpClientRequestInfo>();
    later->mUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/later";
    auto after = std::make_shared<Listener>();
    send(later, after, server.port());
    ASSERT_TRUE(runUntilComplete(*after));
    EXPECT_EQ(listener->completions.size(), 1u);

    auto seen = server.requests().at(0);
    std::string length;
    for (const auto& [name, value] : seen.headers) {
        if (name == "Content-Length") {
            length = value;
        }
    }
    EXPECT_EQ(length, "5368709243");
    EXPECT_GE(taken.load(), 64u * 1024);
    EXPECT_LT(taken.load(), static_cast<std::uint64_t>(size));
    // The total is announced in full even though the transfer stops early. As allSize is set only
    // by onDataSent, this also shows that at least one progress report came.
    EXPECT_EQ(listener->allSize, static_cast<std::uint64_t>(size));
    EXPECT_LT(listener->sent, static_cast<std::uint64_t>(size));
}

TEST_F(TpWifiContextTest, AfterCancelTheListenerHearsNothingMore) {
    // The server answers only when the test lets it.
    http_test::Signal gate;
    bool open = false;
    HttpServer::Handlers handlers;
    handlers.onGet = [&](const HttpConnection& conn) {
        // Holds the server's handler, not the test's run loop, so the test can go on while the
        // answer is held back. The flag is read in waitUntil and changed only inside notify.
        gate.waitUntil([&] { return open; });
        HttpReply reply;
        reply.reason = "OK";
        reply.body = std::string(256 * 1024, 'r');
        conn.respond(reply);
    };
    // Declared after the gate and the flag, which its handler captures by reference, and so
    // destroyed before them.
    RecordingServer server(handlers);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";

    struct Case {
        std::string name, cancelAt;
    };
    const Case cases[] = {
        {"before any answer", ""}, {"at the response", "response"}, {"at the data", "data"}};
    // Requests sent so far over all cases. Each case adds two, the cancelled one and the later
    // one, so the waits below look for 1, 3 and 5 recorded requests.
    std::size_t served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_shared<TpClientRequestInfo>();
        request->mUrl = url;
        auto listener = std::make_shared<Listener>();
        listener->cancelAt = c.cancelAt;
        auto connection = send(request, listener, server.port());
        ++served;
        ASSERT_TRUE(
            RunLoop::current().runUntil([&] { return server.requests().size() == served; }, 10s));
        // Cancels from outside any callback while the server still holds the answer. The other
        // cases leave the cancel to the listener itself.
        if (c.cancelAt.empty()) {
            connection->cancel();
        }
        // Needed after an early cancel as well: the handler is still waiting, and the request
        // could not finish on the server while the gate is shut.
        gate.notify([&] { open = true; });
        if (!c.cancelAt.empty()) {
            ASSERT_TRUE(RunLoop::current().runUntil(
                [&] { return !listener->events.empty() && listener->events.back() == c.cancelAt; },
                10s));
        }
        // Events heard up to the cancel: none, then "response", then "response" and "data" in the
        // three cases. The number must not grow afterwards.
        std::size_t heard = listener->events.size();
        ASSERT_TRUE(server.waitFor([&](const auto& all) { return all.back().finished == 1; }));
        // A later request on the same loop runs to its end; the cancelled
        // one said nothing meanwhile.
        gate.notify([&] { open = true; });
        auto after = std::make_shared<Listener>();
        send(request, after, server.port());
        ++served;
        ASSERT_TRUE(runUntilComplete(*after));
        EXPECT_EQ(after->completions, std::vector<int>{0});
        EXPECT_EQ(listener->events.size(), heard);
        EXPECT_TRUE(listener->completions.empty());
        // Shut again, so that the next case's request is held before its answer too.
        gate.notify([&] { open = false; });
    }
}

TEST_F(TpWifiContextTest, AFailedRequestCompletesOnceWithItsErrorCode) {
    auto request = std::make_shared<TpClientRequestInfo>();
    // Port 1 on the loopback address is expected to have no listener, so the connection is refused
    // and no server is needed.
    request->mUrl = "http://127.0.0.1:1/qz_server_info?cmd";
    request->mMethod = "POST";
    request->mContent = "<Kestrova/>";
    auto listener = std::make_shared<Listener>();
    send(request, listener, 1);
    ASSERT_TRUE(runUntilComplete(*listener));
    EXPECT_EQ(listener->completions, std::vector<int>{platform::UrlError::CannotConnectToHost});
    // No "sent" or "response" may come before the completion, although the request has a body.
    EXPECT_EQ(listener->events, std::vector<std::string>{"complete"});
}

TEST_F(TpWifiContextTest, AWifiConnectionHasNoLoaderDelegate) {
    struct Delegate : TpURLLoaderDelegate {};
    // Held in a local variable so that it outlives the check; a null result therefore cannot come
    // from the delegate having been destroyed.
    auto delegate = std::make_shared<Delegate>();
    TpWifiConnection connection(std::make_shared<Listener>());
    connection.setMDelegate(delegate);
    EXPECT_EQ(connection.getMDelegate(), nullptr);
}

}  // namespace
