// The server's options, listening ports, access control list, logs,
// callback table and text functions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HttpTestSupport.h"
#include "peer/http/HttpReply.h"
#include "peer/http/mg_context.h"
#include "peer/http/mg_engine.h"
#include "support/TempDir.h"

using http_test::errorReply;
using http_test::exchange;
using http_test::HttpLogCapture;
using http_test::okReply;
using http_test::RawTcpClient;
using http_test::RecordingServer;

namespace {

// Reads the file byte for byte. A file that cannot be opened gives an empty string, so a missing
// log shows up as a failed comparison, not as an exception.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// An option with a default reads back as text, numbers included, while one without a default reads
// as nullopt and not as an empty string. The default root is the working directory of the process.
TEST(HttpServerOptionsTest, DefaultsAreInPlaceAtStart) {
    RecordingServer server;
    HttpServer& s = server.server();
    std::array<char, 1024> cwd{};
    ASSERT_NE(::getcwd(cwd.data(), cwd.size()), nullptr);
    EXPECT_EQ(s.option("root"), cwd.data());
    EXPECT_EQ(s.option("index_files"), "index.html,index.htm,index.cgi");
    EXPECT_EQ(s.option("dir_list"), "yes");
    EXPECT_EQ(s.option("cgi_ext"), ".cgi,.pl,.php");
    EXPECT_EQ(s.option("ssi_ext"), ".shtml,.shtm");
    EXPECT_EQ(s.option("max_threads"), "100");
    EXPECT_EQ(s.option("idle_time"), "10");
    EXPECT_EQ(s.option("ssl_cert"), std::nullopt);
    EXPECT_EQ(s.option("acl"), std::nullopt);
}

// The cases run in order on one server, so each starts from what the earlier ones left: the
// refused "a=1,b" must leave protect at "/a=/p,/b=/q", and the refused values of max_threads leave
// its default until "7" is taken. Results are 1 for stored, 0 for a refused value and -1 for an
// unknown name.
TEST(HttpServerOptionsTest, SettingOptionsReturnsTheSetterResultAndKeepsOnlyWhatSucceeded) {
    // Declared before the server so that it is destroyed after it: the directory outlives the
    // server whose options name files in it.
    testing_support::TempDir dir;
    std::ofstream(dir / "passwords") << "x";
    RecordingServer server;
    HttpServer& s = server.server();
    HttpLogCapture log;
    struct Case {
        const char* name;
        Text value;
        int result;
        const char* logged;  // a line that must appear, or none
    } cases[] = {
        {"no_such_option", "1", -1, "mg_set_option: No such option: [no_such_option]"},
        {"root", "/srv", 1, nullptr},
        {"cgi_interp", "/bin/sh", 1, nullptr},
        {"protect", "/a=/p,/b=/q", 1, nullptr},
        {"protect", "a=1,b", 0,
         "Invalid list specified: [a=1,b], expecting key1=value1,key2=value2,..."},
        {"mime_types", "=text/plain", 0, "Invalid list specified: [=text/plain]"},
        {"aliases", "", 1, nullptr},
        {"cgi_env", "A=", 0, "mg_set_option(cgi_env): failure"},
        {"auth_gpass", (dir / "missing").string(), 0, "mg_set_option(auth_gpass): failure"},
        {"auth_gpass", (dir / "passwords").string(), 1, nullptr},
        {"uid", "no-such-user-here", 0, "set_uid_option: unknown user [no-such-user-here]"},
        {"max_threads", std::nullopt, 0, nullptr},
        {"max_threads", "0", 0, nullptr},
        {"max_threads", "many", 0, nullptr},
        {"max_threads", "7", 1, nullptr},
        {"admin_uri", std::nullopt, 0, nullptr},
        {"admin_uri", "/admin", 1, nullptr},
        {"acl", "+1.2.3.4/33", 0, "check_acl: bad subnet mask: 33 [+1.2.3.4/33]"},
        {"acl", "-0.0.0.0/0,+127.0.0.1", 1, nullptr},
        {"access_log", (dir / "no" / "such" / "dir.log").string(), 0, "open_log_file("},
        {"idle_time", "20", 1, nullptr},
    };
    for (const Case& c : cases) {
        // Read before the call, as a refusal is judged by the option still having this value,
        // whatever the earlier cases set it to.
        Text before = s.option(c.name);
        EXPECT_EQ(s.setOption(c.name, c.value), c.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(s.option(c.name), c.value) << c.name;
        } else {
            EXPECT_EQ(s.option(c.name), before) << c.name << ": a refused value is not stored";
        }
        // The capture spans the whole table, so each expected line has to be distinct from those
        // of the other cases to prove anything.
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
    // The admin page is registered under its pattern only; a GET of that
    // URI goes to the GET callback like any other.
    EXPECT_EQ(exchange(server.port(), "GET /admin HTTP/1.1\r\n\r\n"), okReply("ok"));
}

TEST(HttpServerOptionsTest, AccessListVerdictsFollowTheLastMatchingEntry) {
    RecordingServer server;
    mg_context* ctx = server.server().context();
    HttpLogCapture log;
    auto ip = [](unsigned a, unsigned b, unsigned c, unsigned d) {
        return (a << 24) | (b << 16) | (c << 8) | d;
    };
    struct Case {
        const char* list;
        std::uint32_t address;
        int verdict;
        const char* logged;
    } cases[] = {
        {"-0.0.0.0/0,+192.168.1.0/24", ip(192, 168, 1, 7), 1, nullptr},
        {"-0.0.0.0/0,+192.168.1.0/24", ip(10, 0, 0, 1), 0, nullptr},
        {"+0.0.0.0/0", ip(8, 8, 8, 8), 1, nullptr},
        {"+10.0.0.1,-10.0.0.1", ip(10, 0, 0, 1), 0, nullptr},
        {"-10.0.0.0/8,+10.1.2.3", ip(10, 1, 2, 3), 1, nullptr},
        {"", ip(1, 2, 3, 4), 0, nullptr},
        {"+1.2.3.4/33", ip(1, 2, 3, 4), -1, "check_acl: bad subnet mask: 33 [+1.2.3.4/33]"},
        {"+1.2.3.4,x1.2.3.4", ip(1, 2, 3, 4), -1, "check_acl: flag must be + or -: [x1.2.3.4]"},
        {"+1.2.3", ip(1, 2, 3, 0), -1, "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+1.2.3.256", ip(1, 2, 3, 0), -1, "check_acl: bad ip address: [+1.2.3.256]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_acl(ctx, c.list, c.address), c.verdict) << c.list;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
}

TEST(HttpServerOptionsTest, AccessListDecidesAtAccept) {
    RecordingServer server;
    HttpLogCapture log;
    ASSERT_EQ(server.server().setOption("acl", "-0.0.0.0/0,+127.0.0.1"), 1);
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
    ASSERT_EQ(server.server().setOption("acl", "+0.0.0.0/0,-127.0.0.0/8"), 1);
    // A refused client gets no HTTP answer, just a closed connection, hence the empty text.
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), "");
    EXPECT_TRUE(log.contains("accept_new_connection: 127.0.0.1 is not allowed to connect"));
    // A list that does not parse is refused, and the one in force stays.
    EXPECT_EQ(server.server().setOption("acl", "+127.0.0.1/40"), 0);
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), "");
    // Null is a valid value here and lifts the list, unlike for max_threads and admin_uri, which
    // refuse it.
    EXPECT_EQ(server.server().setOption("acl", std::nullopt), 1);
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
    // The two admitted requests, the first and the last, are the ones that reached the callbacks.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpServerOptionsTest, PortsOpenListenersUpToTheirLimit) {
    RecordingServer server;
    HttpServer& s = server.server();
    HttpLogCapture log;

    // Port 0 has the system pick a free port, so two equal entries do not collide. The option
    // keeps the text as given; the ports really opened come from listeningPorts().
    ASSERT_EQ(s.setOption("ports", "127.0.0.1:0,127.0.0.1:0"), 1);
    auto ports = s.listeningPorts();
    ASSERT_EQ(ports.size(), 2u);
    for (int port : ports) {
        EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
    }
    EXPECT_EQ(s.option("ports"), "127.0.0.1:0,127.0.0.1:0");

    // A TLS entry without a certificate: the ports before it stay open.
    EXPECT_EQ(s.setPorts("127.0.0.1:0,127.0.0.1:0s"), false);
    EXPECT_TRUE(log.contains(
        "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option"));
    // The new list replaces the old one even when it fails: the two earlier listeners are closed,
    // and the entry before the bad one is open and serving.
    ASSERT_EQ(s.listeningPorts().size(), 1u);
    EXPECT_EQ(exchange(s.listeningPorts()[0], "GET / HTTP/1.1\r\n\r\n"), okReply("ok"));
    EXPECT_EQ(s.option("ports"), "127.0.0.1:0,127.0.0.1:0") << "mg_set_ports leaves the option";

    std::string ten;
    // Ten entries, one more than the limit. The nine that fit stay open although the call reports
    // failure.
    for (int i = 0; i < 10; ++i) {
        ten += (i ? "," : "") + std::string("127.0.0.1:0");
    }
    EXPECT_EQ(s.setPorts(ten), false);
    EXPECT_TRUE(log.contains("Too many listeninig sockets"));
    EXPECT_EQ(s.listeningPorts().size(), 9u);

    EXPECT_EQ(s.setPorts("bogus"), false);
    EXPECT_TRUE(log.contains("cannot bind to bogus"));
    // The first entry already fails, so nothing is opened, and the nine listeners from before are
    // gone as well.
    EXPECT_TRUE(s.listeningPorts().empty());

    // An assertion that ends the test, since the next line takes the first port from the list.
    // This server keeps the port open while the other one tries to bind it.
    ASSERT_TRUE(s.setPorts("127.0.0.1:0"));
    int taken = s.listeningPorts()[0];
    RecordingServer other;
    std::string entry = "127.0.0.1:" + std::to_string(taken);
    EXPECT_EQ(other.server().setPorts(entry), false);
    EXPECT_TRUE(log.contains("mg_open_listening_port(" + std::to_string(taken) +
                             "): Address already in use"));
    EXPECT_TRUE(log.contains("cannot bind to " + entry));

    // An empty list is a success that closes every listener.
    EXPECT_TRUE(s.setPorts(""));
    EXPECT_TRUE(s.listeningPorts().empty());
}

TEST(HttpServerOptionsTest, CallbackTableHoldsNineteenRegistrations) {
    mg_context* ctx = mg_start();
    ASSERT_NE(ctx, nullptr);
    HttpLogCapture log;
    // The last argument is the pointer given at registration. The callback has to finish the
    // connection itself, as the client reads until the close.
    auto answer = [](mg_connection* conn, const mg_request_info*, void* text) {
        mg_printf(conn, "HTTP/1.1 200 OK\r\n\r\n%s", static_cast<const char*>(text));
        finish_connection(conn);
    };
    mg_set_get_callback(ctx, answer, const_cast<char*>("first"));
    // With the GET callback these make 19. Equal patterns are not merged, so each takes an entry
    // of its own. "/x*" does not match the "/" requested below, so their null text is never
    // printed.
    for (int i = 0; i < 18; ++i) {
        mg_set_uri_callback(ctx, "/x*", answer, nullptr);
    }
    EXPECT_FALSE(log.contains("Too many callbacks! Increase MAX_CALLBACKS."));
    mg_set_get_callback(ctx, answer, const_cast<char*>("twentieth"));
    EXPECT_TRUE(log.contains("Too many callbacks! Increase MAX_CALLBACKS."));
    ASSERT_EQ(mg_set_ports(ctx, "127.0.0.1:0"), 1);
    int port = listening_ports(ctx)[0];
    // The twentieth registration was dropped and did not replace the first.
    EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\nfirst");
    // Removing the GET registration makes room; a new one is then found.
    mg_set_get_callback(ctx, nullptr, nullptr);
    mg_set_get_callback(ctx, answer, const_cast<char*>("again"));
    EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\nagain");
    // This context was started by hand, with no RecordingServer to stop it.
    mg_stop(ctx);
}

TEST(HttpServerOptionsTest, LogsRecordRequestsAndErrorsInTheirFiles) {
    testing_support::TempDir dir;
    RecordingServer server;
    ASSERT_EQ(server.server().setOption("access_log", (dir / "access.log").string()), 1);
    ASSERT_EQ(server.server().setOption("error_log", (dir / "error.log").string()), 1);
    exchange(server.port(), "GET /page HTTP/1.1\r\nReferer: http://a/\r\n\r\n");
    exchange(server.port(), "HEAD /h HTTP/1.0\r\nUser-Agent: probe\r\n\r\n");
    exchange(server.port(), "BREW / HTTP/1.1\r\n\r\n");
    // Stopped before the files are read, so that no worker is still writing to them.
    server.stop();

    // The GET answered by a callback is logged with status 0, the HEAD with its 404. BREW leaves
    // no entry here, just a line in the error log. A header that was sent is quoted; a missing one
    // is a bare dash.
    EXPECT_EQ(readText(dir / "access.log"),
              "\n0 \nGET /page HTTP/1.1\nReferer: \"http://a/\"\nUser-Agent: -\n"
              "\n404 \nHEAD /h HTTP/1.0\nReferer: -\nUser-Agent: \"probe\"\n");
    // "[" ten digits of seconds "] [error] [client 127.0.0.1] " and the text.
    std::vector<std::string> lines;
    std::istringstream errors(readText(dir / "error.log"));
    for (std::string line; std::getline(errors, line);) {
        // Guards the indexing below: "[" is at 0, the digits at 1 to 10 and "]" at 11. Cutting at
        // 11 drops the time, which differs from run to run.
        ASSERT_GT(line.size(), 12u);
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line.find_first_not_of("0123456789", 1), 11u) << line;
        lines.push_back(line.substr(11));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "] [error] [client 127.0.0.1] HEAD /h: Error 404: Not Found",
                         "] [error] [client 127.0.0.1] Error 400: Bad Request"}));
}

TEST(HttpServerOptionsTest, HeaderLookUpIgnoresCaseAndFormVariablesAreNotSet) {
    Text host;
    Text missing;
    // Starts as a non-null marker that is never dereferenced, so that null at the end proves the
    // callback ran and the look-up returned it.
    char* var = reinterpret_cast<char*>(1);
    HttpServer::Handlers extra;
    extra.onGet = [&](const HttpConnection& conn) {
        host = conn.header("HOST");
        missing = conn.header("Cookie");
        var = mg_get_var(conn.raw(), "cmd");
        conn.respond(HttpReply{});
    };
    RecordingServer server(extra);
    exchange(server.port(), "GET /qz_server_info?cmd=1 HTTP/1.1\r\nhost: peer\r\n\r\n");
    EXPECT_EQ(host, "peer");
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_EQ(var, nullptr);
}

// Patterns must cover the whole text, and "*" stands for any run of characters, slashes and the
// empty run included.
TEST(HttpServerOptionsTest, TextFunctionsBehaveAsDocumented) {
    struct Match {
        const char* text;
        const char* pattern;
        bool matches;
    } matches[] = {
        {"/admin", "/admin", true},
        {"/admin/x", "/admin*", true},
        {"/a/b/c", "/*/c", true},
        {"/admin", "/adm", false},
        {"", "*", true},
        {"abc", "a*d", false},
        {"aXbXc", "*X*X*", true},
        {"/x", "/x*y", false},
    };
    for (const Match& m : matches) {
        EXPECT_EQ(match_regex(m.text, m.pattern), m.matches) << m.text << " " << m.pattern;
    }

    // "+" becomes a space in form data alone, and a broken escape is copied as it stands. dstLen
    // includes the ending zero, so 4 leaves room for "abc".
    struct Decode {
        const char* src;
        bool form;
        std::size_t dstLen;
        const char* out;
    } decodes[] = {
        {"a%20b+c", false, 64, "a b+c"}, {"a%20b+c", true, 64, "a b c"}, {"%4", true, 64, "%4"},
        {"%zz", true, 64, "%zz"},        {"abcdef", false, 4, "abc"},
    };
    for (const Decode& d : decodes) {
        std::vector<char> dst(d.dstLen);
        url_decode(d.src, std::strlen(d.src), dst.data(), dst.size(), d.form);
        EXPECT_STREQ(dst.data(), d.out) << d.src;
    }

    EXPECT_EQ(mg_strcasecmp("Content-Length", "content-LENGTH"), 0);
    // Case is folded before comparing: by raw bytes "a" (97) would sort after "B" (66).
    EXPECT_LT(mg_strcasecmp("a", "B"), 0);
    EXPECT_GT(mg_strcasecmp("abc", "ab"), 0);
    EXPECT_EQ(mg_strncasecmp("HTTP/1.1", "http/2", 5), 0);
    char* copy = mg_strdup("text");
    EXPECT_STREQ(copy, "text");
    std::free(copy);

    const char* list = "a=1,b,=c";
    mg_vec key{};
    mg_vec value{};
    std::vector<std::pair<std::string, std::string>> items;
    // Each call returns the rest of the list, or null once no item is left. Key and value point
    // into the list without an ending zero, so their lengths must be used. "b" has no "=" and gets
    // a null value; "=c" yields an empty key, which the caller has to refuse if it minds.
    while ((list = next_option(list, &key, &value)) != nullptr) {
        items.emplace_back(std::string(key.ptr, key.len),
                           value.ptr ? std::string(value.ptr, value.len) : "(none)");
    }
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"a", "1"}, {"b", "(none)"}, {"", "c"}}));

    // An array and not a literal, because skip ends each word inside the text itself. It also
    // steps over the whole run of delimiters, so the three spaces after GET yield no empty words.
    char text[] = "GET   /x HTTP/1.1";
    char* cursor = text;
    EXPECT_STREQ(skip(&cursor, " "), "GET");
    EXPECT_STREQ(skip(&cursor, " "), "/x");
    EXPECT_STREQ(cursor, "HTTP/1.1");
}
