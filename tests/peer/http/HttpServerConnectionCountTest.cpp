// The server counts the connections it holds, to keep them within what the
// descriptor limit leaves room for: each one it accepts is counted while it
// is open and given back however it ends. A count left behind by one way of
// ending would shrink the room a little with each such connection, until
// the server closed every newcomer unserved.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "peer/http/mg_context.h"
#include "support/TempDir.h"

using http_test::eventually;
using http_test::HttpLogCapture;
using http_test::RawTcpClient;
using http_test::RecordingServer;

namespace {

using namespace std::chrono_literals;

int held(RecordingServer& server) {
    return held_connections(server.server().context());
}

struct Case {
    const char* name;
    // Opens the case's connections and returns them while the server holds
    // them all (`holding` of them).
    std::function<std::vector<std::unique_ptr<RawTcpClient>>(RecordingServer&)> open;
    int holding;
    // Brings them to their end.
    std::function<void(RecordingServer&, std::vector<std::unique_ptr<RawTcpClient>>&)> end;
};

std::unique_ptr<RawTcpClient> connectFrom(RecordingServer& server, const std::string& source,
                                          std::string_view bytes) {
    auto client = std::make_unique<RawTcpClient>(server.port(), source);
    if (!bytes.empty()) {
        client->send(bytes);
    }
    return client;
}

// The head of an upload of `size` bytes and its first byte: the rest is yet
// to come, so that it holds a place (or waits for one).
std::string uploadStart(const std::string& path, std::size_t size) {
    return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\nb";
}

TEST(HttpServerConnectionCountTest, EveryWayAConnectionEndsGivesBackItsCount) {
    testing_support::ScopedSettings settings([](platform::Settings& s) {
        // One place for uploads beside the worker kept for the rest.
        s.http.maxThreads = 2;
        s.http.headWaitsPerAddress = 2;
        s.http.headTimeoutMs = 300;
    });
    const Case cases[] = {
        {"served by a worker to its end",
         [](RecordingServer& server) {
             std::vector<std::unique_ptr<RawTcpClient>> clients;
             clients.push_back(connectFrom(server, "127.0.0.2", uploadStart("/awaited/a", 2)));
             return clients;
         },
         1,
         [](RecordingServer&, auto& clients) {
             clients[0]->send("b");
             EXPECT_TRUE(clients[0]->readAll(5s).ends_with("got 2"));
         }},
        {"served on its event loop, as it arrived whole",
         [](RecordingServer& server) {
             std::vector<std::unique_ptr<RawTcpClient>> clients;
             clients.push_back(connectFrom(server, "127.0.0.2", "GET /quick HTTP/1.1\r\n\r\n"));
             return clients;
         },
         0,
         [](RecordingServer&, auto& clients) {
             EXPECT_TRUE(clients[0]->readAll(5s).starts_with("HTTP/1.1 200"));
         }},
        {"silent until the head's time-out",
         [](RecordingServer& server) {
             std::vector<std::unique_ptr<RawTcpClient>> clients;
             clients.push_back(connectFrom(server, "127.0.0.2", ""));
             return clients;
         },
         1, [](RecordingServer&, auto& clients) { EXPECT_TRUE(clients[0]->closedByServer(5s)); }},
        {"gone before its head was whole",
         [](RecordingServer& server) {
             std::vector<std::unique_ptr<RawTcpClient>> clients;
             clients.push_back(connectFrom(server, "127.0.0.2", "GET /a HTT"));
             return clients;
         },
         1, [](RecordingServer&, auto& clients) { clients[0]->reset(); }},
        {"a head that cannot be read, answered 400",
         [](RecordingServer& server) {
             std::vector<std::unique_ptr<RawTcpClient>> clients;
             clients.push_back(connectFrom(server, "127.0.0.2", "\x01\x02\r\n\r\n"));
             return clients;
         },
         0,
         [](RecordingServer&, auto& clients) {
             EXPECT_TRUE(clients[0]->readAll(5s).starts_with("HTTP/1.1 400"));
         }},
        {"the oldest of an address's waiting heads, put out for a third",
         [](RecordingServer& server) {
             std::vector<std::unique_ptr<RawTcpClient>> clients;
             for (int i = 0; i < 3; ++i) {
                 clients.push_back(connectFrom(server, "127.0.0.2", "GET /a HTT"));
             }
             return clients;
         },
         2,
         [](RecordingServer&, auto& clients) {
             EXPECT_TRUE(clients[0]->closedByServer(5s));
             clients.clear();
         }},
        {"an upload waiting for a place, whose client leaves",
         [](RecordingServer& server) {
             std::vector<std::unique_ptr<RawTcpClient>> clients;
             clients.push_back(connectFrom(server, "127.0.0.2", uploadStart("/awaited/a", 2)));
             EXPECT_TRUE(server.waitFor([](const auto& requests) { return requests.size() == 1; }));
             clients.push_back(connectFrom(server, "127.0.0.3", uploadStart("/made-up", 2)));
             EXPECT_TRUE(eventually([&] {
                 return server.server().queuedUploads("127.0.0.3") ==
                        std::vector<std::string>{"/made-up"};
             }));
             return clients;
         },
         2,
         [](RecordingServer&, auto& clients) {
             clients[1]->reset();
             clients[0]->send("b");
             EXPECT_TRUE(clients[0]->readAll(5s).ends_with("got 2"));
             clients.clear();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpLogCapture log;
        HttpServer::Handlers extra;
        // Whole requests are served on their loop, and uploads take places.
        extra.quick = [](std::string_view, std::string_view) { return true; };
        extra.onPost = [](const HttpConnection& conn) { conn.markFileBody(); };
        extra.awaited = [](const std::string&, std::string_view uri) {
            return uri.starts_with("/awaited/");
        };
        RecordingServer server(extra);
        auto clients = c.open(server);
        EXPECT_TRUE(eventually([&] { return held(server) == c.holding; })) << held(server);
        c.end(server, clients);
        clients.clear();
        EXPECT_TRUE(eventually([&] { return held(server) == 0; })) << held(server);
    }
}

}  // namespace
