// What a peer sees on the wire: status lines and error pages byte for byte,
// heads in pieces, URIs, headers and POST bodies as the callbacks get them.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "HttpTestSupport.h"
#include "peer/http/HttpReply.h"
#include "support/TempDir.h"

using http_test::errorReply;
using http_test::exchange;
using http_test::okReply;
using http_test::RawTcpClient;
using http_test::RecordingServer;
using Requests = std::vector<RecordingServer::Request>;

namespace {

// Lets the server see a head arrive in separate reads.
void letItArrive() {
    // Without the pause, two sends could reach the server in a single read. The test would still
    // pass, but it would no longer cover a head that comes in parts.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

}  // namespace

// A request that can not be parsed is echoed in its error page between brackets, line breaks
// included, so the expected text repeats the request. The 505, 404 and NUL pages carry a fixed
// text instead.
TEST(HttpServerConformanceTest, ErrorRepliesAreExactAndRunNoCallback) {
    RecordingServer server;
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
        {"OPTIONS / HTTP/1.1\r\n\r\n",
         errorReply(400, "Bad Request", "Can not parse request: [OPTIONS / HTTP/1.1\r\n\r\n]")},
        {"GET noslash HTTP/1.1\r\n\r\n",
         errorReply(400, "Bad Request", "Can not parse request: [GET noslash HTTP/1.1\r\n\r\n]")},
        {"GET / HTTP/1.1x\r\n\r\n",
         errorReply(400, "Bad Request", "Can not parse request: [GET / HTTP/1.1x\r\n\r\n]")},
        {"get / HTTP/1.1\r\n\r\n",
         errorReply(400, "Bad Request", "Can not parse request: [get / HTTP/1.1\r\n\r\n]")},
        // The URI does not run on into the next line to find a version there.
        {"GET /x\r\nFoo: HTTP/1.1\r\n\r\n",
         errorReply(400, "Bad Request",
                    "Can not parse request: [GET /x\r\nFoo: HTTP/1.1\r\n\r\n]")},
        {"GET / HTTP/1.2\r\n\r\n",
         errorReply(505, "HTTP version not supported", "Weird HTTP version")},
        {"GET / HTTP/2.0\r\n\r\n",
         errorReply(505, "HTTP version not supported", "Weird HTTP version")},
        {"GET / HTTP/0.9\r\n\r\n",
         errorReply(505, "HTTP version not supported", "Weird HTTP version")},
        // An escaped NUL would cut the path short: /ok.txt%00junk is not /ok.txt.
        {"POST /ok.txt%00junk HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         errorReply(400, "Bad Request", "NUL in the request URI")},
        {"HEAD / HTTP/1.1\r\n\r\n", errorReply(404, "Not Found", "File not found")},
        {"PUT /f HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         errorReply(404, "Not Found", "File not found")},
        {"DELETE /f HTTP/1.0\r\n\r\n", errorReply(404, "Not Found", "File not found")},
        // A body length that is negative, not a number or beyond 63 bits.
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
         errorReply(400, "Bad Request",
                    "Can not parse request: [POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n]")},
        {"POST / HTTP/1.1\r\ncontent-length: 12ab\r\n\r\n",
         errorReply(400, "Bad Request",
                    "Can not parse request: [POST / HTTP/1.1\r\ncontent-length: 12ab\r\n\r\n]")},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         errorReply(400, "Bad Request",
                    "Can not parse request: [POST / HTTP/1.1\r\nContent-Length: "
                    "99999999999999999999\r\n\r\n]")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchange(server.port(), c.request), c.reply) << c.request;
    }
    // All cases share this one server, so a callback run for any of them would have left a request
    // here.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpServerConformanceTest, ErrorPageIsCutAtItsSizeWithTheRightLength) {
    RecordingServer server;
    // A line longer than the head buffer: never complete, answered 400 with
    // the first bytes received, the page cut to 1023 bytes.
    std::string longLine = "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
    std::string reply = exchange(server.port(), longLine);
    // The first blank line ends the head. The request's own blank line can not be mistaken for it,
    // since it lies past the cut of the page.
    auto split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    std::string body = reply.substr(split + 4);
    EXPECT_EQ(body.size(), 1023u);
    EXPECT_NE(reply.find("Content-Length: 1023\r\n"), std::string::npos);
    // rfind() from position 0 tests for a prefix. The page's own text up to the bracket takes 47
    // bytes, so 976 of the 1023 are left for the request, and the closing bracket is cut off.
    EXPECT_EQ(body.rfind("Error 400: Bad Request\nCan not parse request: [GET /aaa", 0), 0u);
}

// The breaks fall inside the URI and inside a header name, so the server has to join the reads
// before it takes either apart.
TEST(HttpServerConformanceTest, HeadInSeveralReadsIsReadWhole) {
    RecordingServer server;
    RawTcpClient client(server.port());
    client.send("GET /split");
    letItArrive();
    client.send("?x HTTP/1.1\r\nHo");
    letItArrive();
    client.send("st: a\r\n\r\n");
    EXPECT_EQ(client.readAll(), okReply("ok"));
    Requests requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/split?x");
    EXPECT_EQ(requests[0].headers,
              (std::vector<std::pair<std::string, std::string>>{{"Host", "a"}}));
}

TEST(HttpServerConformanceTest, HeadLeftIncompleteIsRefusedAndNothingIsSilent) {
    RecordingServer server;
    {
        RawTcpClient client(server.port());
        // The last header line is complete but the blank line that would end the head is missing.
        client.send("GET / HTTP/1.1\r\nHost: a\r\n");
        // Closing the sending side tells the server that no more will come, while the reply can
        // still be read.
        client.shutdownWrite();
        EXPECT_EQ(client.readAll(),
                  errorReply(400, "Bad Request",
                             "Can not parse request: [GET / HTTP/1.1\r\nHost: a\r\n]"));
    }
    {
        // A peer that closes without sending a byte gets no error page, unlike the one above that
        // sent part of a head.
        RawTcpClient client(server.port());
        client.shutdownWrite();
        EXPECT_EQ(client.readAll(), "");
    }
    EXPECT_TRUE(server.requests().empty());
}

// Escapes are decoded before dots are looked at, so /%2e%2e/etc loses its dots too. A ".." is
// taken out where it is a whole segment, and the segment before it stays: /a/../b gives /a//b, not
// /b. A run of slashes or backslashes in the sent URI keeps its first character, while the double
// slash left by a removed ".." stays. A plus is not a space, and malformed escapes are kept as
// they are.
TEST(HttpServerConformanceTest, UriIsDecodedAndNormalisedWithItsQuery) {
    RecordingServer server;
    struct Case {
        const char* sent;
        const char* seen;
    } cases[] = {
        {"/qz_server_info?cmd", "/qz_server_info?cmd"},
        {"/a%20b", "/a b"},
        {"/a+b", "/a+b"},
        {"/a/../b", "/a//b"},
        {"//x\\\\/y", "/x\\y"},
        {"/%2e%2e/etc", "//etc"},
        {"/..", "/"},
        {"/a/..?q", "/a/?q"},
        {"/..../x", "/..../x"},
        {"/..notes.txt", "/..notes.txt"},
        {"/%zz%4", "/%zz%4"},
    };
    // The requests go one after another, each reply read before the next is sent, so that the i-th
    // request recorded belongs to the i-th case.
    for (const Case& c : cases) {
        std::string request = std::string("GET ") + c.sent + " HTTP/1.0\r\n\r\n";
        EXPECT_EQ(exchange(server.port(), request), okReply("ok")) << c.sent;
    }
    Requests requests = server.requests();
    // The loop below indexes cases by the position in requests, so the counts must match before it
    // runs.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].uri, cases[i].seen) << cases[i].sent;
    }
}

// Of H0 to H69 the last six are dropped without an error, and H63 is the last one kept.
TEST(HttpServerConformanceTest, HeadersKeepTheFirst64AndStayWithinTheirLines) {
    RecordingServer server;
    std::string many = "GET /many HTTP/1.1\r\n";
    for (int i = 0; i < 70; ++i) {
        many += "H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    }
    many += "\r\n";
    exchange(server.port(), many);
    // A name ends at the first space or colon: "Two Words: x" becomes the name Two with the value
    // "Words: x", while "a:b" keeps its colon. A line with no colon gives an empty value and does
    // not take the next line for one.
    exchange(server.port(),
             "GET /odd HTTP/1.1\r\nNoColonHere\r\nHost : a:b\r\nTwo Words: x\r\nEmpty:\r\n\r\n");
    Requests requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[0].headers.size(), 64u);
    EXPECT_EQ(requests[0].headers[63], (std::pair<std::string, std::string>{"H63", "v63"}));
    EXPECT_EQ(requests[1].headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"NoColonHere", ""}, {"Host", "a:b"}, {"Two", "Words: x"}, {"Empty", ""}}));
}

// With a body length the server reads on until it is reached; without one, the bytes that came
// with the head are the body. Bytes beyond the announced length in the same read are handed over
// as well: 15 arrive for an announced 10, and the reply is "got 15".
TEST(HttpServerConformanceTest, PostBodyReachesTheCallbacksAsReceived) {
    struct Case {
        const char* name;
        std::string head;
        std::string withHead;
        std::string later;
        std::vector<std::string> firstPieces;  // the pieces up to the later bytes
        std::string whole;
    } cases[] = {
        {"head and body in one read",
         "POST /u HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
         "hello",
         "",
         {"hello"},
         "hello"},
        {"head alone", "POST /u HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "", "hello", {""}, "hello"},
        {"no length", "POST /u HTTP/1.1\r\n\r\n", "abc", "", {"abc"}, "abc"},
        {"length in capitals is not read",
         "POST /u HTTP/1.1\r\nCONTENT-LENGTH: 3\r\n\r\n",
         "abc",
         "",
         {"abc"},
         "abc"},
        {"more than announced in one read",
         "POST /u HTTP/1.1\r\nContent-Length: 10\r\n\r\n",
         "123456789012345",
         "",
         {"123456789012345"},
         "123456789012345"},
    };
    for (const Case& c : cases) {
        // A server for each case, so that requests[0] is the request of this case.
        RecordingServer server;
        RawTcpClient client(server.port());
        client.send(c.head + c.withHead);
        if (!c.later.empty()) {
            // The empty first piece shows that the head was taken with no body yet. Sending the
            // later bytes before that could put them in the same read as the head.
            ASSERT_TRUE(server.waitFor([](const Requests& r) {
                return !r.empty() && !r[0].pieces.empty();
            })) << c.name;
            client.send(c.later);
        }
        EXPECT_EQ(client.readAll(), okReply("got " + std::to_string(c.whole.size()))) << c.name;
        Requests requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const auto& pieces = requests[0].pieces;
        // std::equal below reads as many pieces as firstPieces holds, so there must be at least
        // that many. More are allowed, since the later bytes may come in several.
        ASSERT_GE(pieces.size(), c.firstPieces.size()) << c.name;
        EXPECT_TRUE(std::equal(c.firstPieces.begin(), c.firstPieces.end(), pieces.begin()))
            << c.name;
        std::string whole;
        for (const std::string& piece : pieces) {
            whole += piece;
        }
        EXPECT_EQ(whole, c.whole) << c.name;
        EXPECT_TRUE(requests[0].ended) << c.name;
        // The finish is counted, so a second call for the same request would show.
        EXPECT_EQ(requests[0].finished, 1) << c.name;
    }
}

TEST(HttpServerConformanceTest, PostBodyEndsWhenThePeerStopsEarly) {
    RecordingServer server;
    RawTcpClient client(server.port());
    // Nine of the 100 announced bytes are sent. The body still ends in the normal way, with a
    // reply that counts what came.
    client.send("POST /short HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly this");
    client.shutdownWrite();
    EXPECT_EQ(client.readAll(), okReply("got 9"));
    Requests requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].ended);
}

TEST(HttpServerConformanceTest, CurlUploadAndBinaryReplyTravelByteForByte) {
    testing_support::TempDir dir;
    std::string upload;
    for (int i = 0; i < 300000; ++i) {
        // The i / 7 term shifts the pattern from one 256 bytes to the next, so that blocks in the
        // wrong order do not look right.
        upload.push_back(static_cast<char>((i * 31 + i / 7) % 256));
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before curl reads it.
    std::ofstream(dir / "upload.bin", std::ios::binary) << upload;

    // The length is needed: without it the string would end at the NUL after one byte. The blank
    // line inside checks that a body is not taken for the end of a head.
    std::string binary("a\0b\r\n\r\nc\xff", 9);
    HttpServer::Handlers extra;
    extra.onGet = [&](const HttpConnection& conn) {
        HttpReply reply;
        reply.reason = "OK";
        reply.headers = {{"Content-Type", "application/octet-stream"}, {"Connection", "close"}};
        // Both cookies go into one Cookie line, each followed by "; ", after the Content-Length
        // that the reply adds by itself.
        reply.cookies = {{"peer", "1"}, {"name", "x"}};
        reply.body = binary;
        conn.respond(reply);
    };
    RecordingServer server(extra);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port());

    int status = 0;
    // The empty Expect header keeps curl from asking for a 100 Continue before it sends the body.
    std::string out =
        testing_support::runCommand("curl -sS -H 'Expect:' --data-binary @" +
                                        (dir / "upload.bin").string() + " " + url + "/upload.bin",
                                    &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "got " + std::to_string(upload.size()));
    Requests requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string received;
    for (const std::string& piece : requests[0].pieces) {
        received += piece;
    }
    // Compared as a bool, so that a failure does not print 300000 binary bytes.
    EXPECT_TRUE(received == upload);

    // curl writes the head to its output, which is compared below, and the body to a file, so the
    // NUL in it does not pass through the command's output.
    std::string head = testing_support::runCommand(
        "curl -sS -D - -o " + (dir / "reply.bin").string() + " " + url + "/bin", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(head,
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
              "Content-Length: 9\r\nCookie: peer=1; name=x; \r\n\r\n");
    std::ifstream in(dir / "reply.bin", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, binary);
}

TEST(HttpServerConformanceTest, RepliesWithLineBreaksOrNulInNamesOrValuesAreRefused) {
    struct Case {
        const char* name;
        HttpReply reply;
    };
    // Starts from a reply that is otherwise fine and changes one thing, so a refusal can only come
    // from that change.
    auto with = [](auto change) {
        HttpReply reply;
        reply.reason = "OK";
        change(reply);
        return reply;
    };
    std::vector<Case> cases = {
        {"header value with CR LF", with([](HttpReply& r) {
             // Written out as it stands, this value would end its line and add a Set-Cookie header
             // of its own.
             r.headers = {{"X", "a\r\nSet-Cookie: evil=1"}};
         })},
        {"header name with LF", with([](HttpReply& r) {
             r.headers = {{"X\nY", "a"}};
         })},
        {"header value with NUL", with([](HttpReply& r) {
             // The explicit length keeps the NUL and the byte after it in the string.
             r.headers = {{"X", std::string("a\0b", 3)}};
         })},
        {"empty header name", with([](HttpReply& r) {
             r.headers = {{"", "a"}};
         })},
        {"cookie value with CR", with([](HttpReply& r) {
             r.cookies = {{"id", "1\r"}};
         })},
        {"cookie name with NUL", with([](HttpReply& r) {
             r.cookies = {{std::string("i\0d", 3), "1"}};
         })},
        {"reason with LF", with([](HttpReply& r) { r.reason = "OK\nX: y"; })},
        {"status of four digits", with([](HttpReply& r) { r.status = 1000; })},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.reply.serialize().has_value()) << c.name;
    }

    // A refused reply writes nothing and leaves the connection open.
    HttpServer::Handlers extra;
    extra.onGet = [&](const HttpConnection& conn) {
        EXPECT_FALSE(conn.respond(cases[0].reply));
        EXPECT_FALSE(conn.isFinished());
        // No reply was written to end the exchange, so the callback ends it itself and the client
        // reads nothing.
        conn.finish();
    };
    RecordingServer server(extra);
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), "");

    HttpReply fine;
    fine.status = 404;
    // The given length gives way to the body's real one, 3. The reason is left unset, and the
    // status line keeps the space before it.
    fine.headers = {{"Content-Length", "999"}};
    fine.body = "abc";
    EXPECT_EQ(fine.serialize(), "HTTP/1.1 404 \r\nContent-Length: 3\r\n\r\nabc");
}
