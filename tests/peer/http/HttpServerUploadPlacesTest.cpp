// Uploads beyond the places the server gives them wait for one; while an
// upload this side awaits waits, an address that holds at least two places
// more than the waiting one's own gives up its slowest, and nothing else
// makes an upload give way: one place an address, a waiting upload nobody
// awaits, or one whose client has gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "support/TempDir.h"

using http_test::eventually;
using http_test::HttpLogCapture;
using http_test::PacedSender;
using http_test::RawTcpClient;
using http_test::RecordingServer;

namespace {

using namespace std::chrono_literals;

// Three places for uploads: a quarter of four workers stays for the rest.
constexpr int kWorkers = 4;
constexpr std::size_t kPlaces = 3;
// Uploads send pieces of 100 bytes: 2000 bytes at 1000 a second, or a slow
// one 1000 at 250 a second, well above the least rate, so that none lags
// behind it.
constexpr std::size_t kBody = 2000;
constexpr std::size_t kSlowBody = 1000;

struct Upload {
    std::string source;  // the client's address
    std::string path;
    bool slow = false;
    bool gone = false;  // a waiting one whose client closes at once

    std::size_t size() const { return slow ? kSlowBody : kBody; }
};

// A client uploading: its connection and its pace.
struct Uploading {
    std::unique_ptr<RawTcpClient> client;
    std::unique_ptr<PacedSender> pace;
};

Uploading startUpload(int port, const Upload& upload) {
    Uploading started;
    started.client = std::make_unique<RawTcpClient>(port, upload.source);
    // The head and a first byte: the rest is yet to come, so that the
    // upload waits for its client and holds a place.
    started.client->send("POST " + upload.path + " HTTP/1.1\r\nContent-Length: " +
                         std::to_string(upload.size()) + "\r\n\r\nb");
    if (upload.gone) {
        started.client.reset();
        return started;
    }
    started.pace = std::make_unique<PacedSender>(
        *started.client, std::string(upload.size() - 1, 'b'), 100, upload.slow ? 400ms : 100ms);
    return started;
}

bool bodyWhole(const std::string& reply, const Upload& upload) {
    return reply.ends_with("got " + std::to_string(upload.size()));
}

struct Case {
    const char* name;
    std::vector<Upload> held;  // take every place, in this order
    Upload waiting;
    // Which of the held give their place to the waiting one.
    std::vector<std::size_t> givingWay;
};

TEST(HttpServerUploadPlacesTest, AnAddressHoldingTwoMoreThanAnAwaitedUploadsGivesUpItsSlowest) {
    testing_support::ScopedSettings settings([](platform::Settings& s) {
        s.http.maxThreads = kWorkers;
        s.http.fileBodyMinBytesPerSecond = 100;
    });
    const Case cases[] = {
        {"one address holds every place: its slowest gives way",
         {{"127.0.0.2", "/awaited/a"},
          {"127.0.0.2", "/awaited/b", true},
          {"127.0.0.2", "/awaited/c"}},
         {"127.0.0.3", "/awaited/w"},
         {1}},
        {"one place to an address, as a peer that sends one file at a time holds",
         {{"127.0.0.2", "/awaited/a"},
          {"127.0.0.4", "/awaited/b", true},
          {"127.0.0.5", "/awaited/c"}},
         {"127.0.0.3", "/awaited/w"},
         {}},
        {"the waiting one's address holds one less than the most",
         {{"127.0.0.2", "/awaited/a"},
          {"127.0.0.2", "/awaited/b", true},
          {"127.0.0.3", "/awaited/c"}},
         {"127.0.0.3", "/awaited/w"},
         {}},
        {"no offer awaits the waiting upload",
         {{"127.0.0.2", "/awaited/a"},
          {"127.0.0.2", "/awaited/b", true},
          {"127.0.0.2", "/awaited/c"}},
         {"127.0.0.3", "/made-up"},
         {}},
        {"the waiting upload's client has gone",
         {{"127.0.0.2", "/awaited/a"},
          {"127.0.0.2", "/awaited/b", true},
          {"127.0.0.2", "/awaited/c"}},
         {"127.0.0.3", "/awaited/w", false, true},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpLogCapture log;
        HttpServer::Handlers extra;
        extra.quick = [](std::string_view, std::string_view) { return true; };
        extra.onPost = [](const HttpConnection& conn) { conn.markFileBody(); };
        extra.awaited = [](const std::string&, std::string_view uri) {
            return uri.starts_with("/awaited/");
        };
        RecordingServer server(extra);
        std::vector<Uploading> held;
        for (const Upload& upload : c.held) {
            held.push_back(startUpload(server.port(), upload));
        }
        ASSERT_TRUE(
            server.waitFor([](const auto& requests) { return requests.size() == kPlaces; }));
        Uploading waiting = startUpload(server.port(), c.waiting);

        if (c.waiting.gone) {
            // It leaves the queue, and no held upload gives way for it.
            EXPECT_TRUE(eventually(
                [&] { return server.server().queuedUploads(c.waiting.source).empty(); }, 5s));
        } else if (c.givingWay.empty()) {
            EXPECT_TRUE(eventually([&] {
                return server.server().queuedUploads(c.waiting.source) ==
                       std::vector<std::string>{c.waiting.path};
            }));
        }
        std::vector<std::string> replies;
        for (Uploading& upload : held) {
            replies.push_back(upload.client->readAll(20s));
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
            bool gaveWay = std::count(c.givingWay.begin(), c.givingWay.end(), i) != 0;
            EXPECT_EQ(bodyWhole(replies[i], c.held[i]), !gaveWay)
                << c.held[i].path << ": " << replies[i];
        }
        EXPECT_EQ(log.contains("gives way"), !c.givingWay.empty());
        if (c.waiting.gone) {
            continue;
        }
        std::string reply = waiting.client->readAll(20s);
        EXPECT_TRUE(bodyWhole(reply, c.waiting)) << reply;
    }
}

}  // namespace
