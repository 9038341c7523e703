// The bound on the engine's own requests, as its loaders meet it: requests
// beyond it wait for a place and are not failed for waiting, and
// host-information requests take part of the places, one to a peer.
#include "peer/http/TpRequestGate.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer/http/TpURLLoader.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/UrlConnection.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using platform::RunLoop;
using testing_support::ScriptedHttpServer;

namespace {

// The end of one loader's request: its error, or 1 while it has none.
class Ending : public TpURLLoaderDelegate {
public:
    void onComplete(int error, TpURLLoader* /*loader*/) override { mError = error; }
    bool ended() const { return mError != 1; }
    int error() const { return mError; }

private:
    int mError = 1;
};

struct Request {
    std::shared_ptr<TpURLLoader> loader = std::make_shared<TpURLLoader>();
    std::shared_ptr<Ending> ending = std::make_shared<Ending>();
};

// A request of the URL, run now; a host-information one when a peer id is
// given.
Request start(const std::string& url, const std::string& hostInfoPeer = "") {
    Request request;
    request.loader->setUrl(url);
    if (!hostInfoPeer.empty()) {
        request.loader->setHostInformationOf(hostInfoPeer);
    }
    request.loader->setMDelegate(request.ending);
    request.loader->run();
    return request;
}

// A server that takes each request and never answers it, serving each
// connection on a thread of its own.
std::unique_ptr<ScriptedHttpServer> silentServer() {
    auto server = std::make_unique<ScriptedHttpServer>(
        [](ScriptedHttpServer::Exchange& exchange) { exchange.waitForClose(60s); });
    server->serveConcurrently();
    return server;
}

bool requestsReach(const ScriptedHttpServer& server, std::size_t count) {
    return RunLoop::current().runUntil([&] { return server.requestCount() >= count; }, 10s) &&
           !RunLoop::current().runUntil([&] { return server.requestCount() > count; }, 50ms);
}

}  // namespace

TEST(TpRequestGateTest, ARequestBeyondTheBoundWaitsAndItsTimeOutCountsFromItsStart) {
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.peer.maxOutgoingRequests = 2; });
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    auto silent = silentServer();
    std::vector<Request> requests;
    for (int i = 0; i < 3; ++i) {
        requests.push_back(start(silent->url("/" + std::to_string(i))));
    }
    ASSERT_TRUE(requestsReach(*silent, 2));

    // The two that run time out; the one that waited starts then, and
    // has its whole time-out from there.
    clock->advance(24001ms);
    ASSERT_TRUE(RunLoop::current().runUntil(
        [&] { return requests[0].ending->ended() && requests[1].ending->ended(); }, 10s));
    EXPECT_EQ(requests[0].ending->error(), platform::UrlError::TimedOut);
    EXPECT_FALSE(requests[2].ending->ended());
    ASSERT_TRUE(requestsReach(*silent, 3));
    clock->advance(23999ms);
    EXPECT_FALSE(RunLoop::current().runUntil([&] { return requests[2].ending->ended(); }, 50ms));
    clock->advance(2ms);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return requests[2].ending->ended(); }, 10s));
    EXPECT_EQ(requests[2].ending->error(), platform::UrlError::TimedOut);
    EXPECT_EQ(TpRequestGate::shared().open(), 0u);
}

TEST(TpRequestGateTest, HostInformationTakesHalfThePlacesOneToAPeerAndLeavesTheRestToSends) {
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.peer.maxOutgoingRequests = 4; });
    auto silent = silentServer();
    ScriptedHttpServer answering;
    // Two to one peer, one to each of two others: the first to each of two
    // peers run.
    std::vector<Request> hostInfo;
    for (const char* peerId : {"020000000001", "020000000001", "020000000002", "020000000003"}) {
        hostInfo.push_back(start(silent->url("/"), peerId));
    }
    ASSERT_TRUE(requestsReach(*silent, 2));
    EXPECT_EQ(TpRequestGate::shared().waiting(), 2u);

    // A send goes at once, and so does the next.
    for (int i = 0; i < 2; ++i) {
        Request send = start(answering.url("/upload"));
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return send.ending->ended(); }, 10s));
        EXPECT_EQ(send.ending->error(), 0);
    }

    // The first ends: its peer's second takes its place, not the one that
    // waits for another peer.
    hostInfo[0].loader->cancel();
    ASSERT_TRUE(requestsReach(*silent, 3));
    EXPECT_EQ(TpRequestGate::shared().waiting(), 1u);
    // A cancelled waiting request leaves the queue and is never sent.
    hostInfo[3].loader->cancel();
    EXPECT_EQ(TpRequestGate::shared().waiting(), 0u);
    hostInfo[1].loader->cancel();
    EXPECT_TRUE(requestsReach(*silent, 3));
    hostInfo[2].loader->cancel();
    EXPECT_EQ(TpRequestGate::shared().open(), 0u);
}
