// The bound on the engine's own requests, as its loaders meet it: requests
// beyond it wait for a place and are not failed for waiting, and
// host-information requests take part of the places, one to a peer.
#include "peer/http/TpRequestGate.h"

#include <algorithm>
#include <deque>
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

// The server has had `count` requests, and the gate holds `open` places and
// queues `waiting` requests: a request starts only once it holds a place,
// so none but those can reach the server now.
bool requestsReach(const ScriptedHttpServer& server, std::size_t count, std::size_t open,
                   std::size_t waiting) {
    auto& gate = TpRequestGate::shared();
    bool settled = RunLoop::current().runUntil(
        [&] {
            return server.requestCount() >= count && gate.open() == open &&
                   gate.waiting() == waiting;
        },
        10s);
    EXPECT_EQ(server.requestCount(), count);
    EXPECT_EQ(gate.open(), open);
    EXPECT_EQ(gate.waiting(), waiting);
    return settled && server.requestCount() == count;
}

// Requests that meet the gate itself: each owner a number, each start
// recorded in the order the places are given.
class Claims {
public:
    explicit Claims(std::size_t count) : mOwners(count) {}
    ~Claims() {
        for (const int& owner : mOwners) {
            TpRequestGate::shared().leave(&owner);
            RunLoop::current().cancelOwner(&owner);
        }
    }
    bool enter(std::size_t index, TpRequestGate::Kind kind, const std::string& key) {
        const int* owner = &mOwners[index];
        return TpRequestGate::shared().enter(owner, {kind, key}, RunLoop::currentShared(),
                                             [this, index] { mStarted.push_back(index); });
    }
    void leave(std::size_t index, bool answered = false) {
        TpRequestGate::shared().leave(&mOwners[index], answered);
    }
    // The starts the gate has posted, in order, once they ran.
    std::vector<std::size_t> started() {
        RunLoop::current().runOnce(0ms);
        return mStarted;
    }

private:
    std::vector<int> mOwners;
    std::vector<std::size_t> mStarted;
};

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
    ASSERT_TRUE(requestsReach(*silent, 2, 2, 1));

    // The two that run time out; the one that waited starts then, and
    // has its whole time-out from there.
    clock->advance(24001ms);
    ASSERT_TRUE(RunLoop::current().runUntil(
        [&] { return requests[0].ending->ended() && requests[1].ending->ended(); }, 10s));
    EXPECT_EQ(requests[0].ending->error(), platform::UrlError::TimedOut);
    EXPECT_FALSE(requests[2].ending->ended());
    ASSERT_TRUE(requestsReach(*silent, 3, 1, 0));
    // A millisecond short of it, once nothing posted waits and no timer is
    // due, the time-out is still ahead.
    clock->advance(23999ms);
    ASSERT_TRUE(RunLoop::current().runUntil(
        [] {
            auto next = RunLoop::current().nextDue();
            return !next || *next > platform::now();
        },
        10s));
    EXPECT_FALSE(requests[2].ending->ended());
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
    ASSERT_TRUE(requestsReach(*silent, 2, 2, 2));
    EXPECT_TRUE(TpRequestGate::shared().hostInformationWaiting("020000000001"));
    EXPECT_FALSE(TpRequestGate::shared().hostInformationWaiting("020000000002"));

    // A send goes at once, and so does the next.
    for (int i = 0; i < 2; ++i) {
        Request send = start(answering.url("/upload"));
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return send.ending->ended(); }, 10s));
        EXPECT_EQ(send.ending->error(), 0);
    }

    // The first ends without an answer: the peer never asked takes its
    // place, and its peer's second waits behind it.
    hostInfo[0].loader->cancel();
    ASSERT_TRUE(requestsReach(*silent, 3, 2, 1));
    EXPECT_TRUE(TpRequestGate::shared().hostInformationWaiting("020000000001"));
    EXPECT_EQ(silent->requests().back().target, "/");
    // A cancelled waiting request leaves the queue and is never sent.
    hostInfo[1].loader->cancel();
    EXPECT_EQ(TpRequestGate::shared().waiting(), 0u);
    EXPECT_FALSE(TpRequestGate::shared().hostInformationWaiting("020000000001"));
    hostInfo[3].loader->cancel();
    EXPECT_TRUE(requestsReach(*silent, 3, 1, 0));
    hostInfo[2].loader->cancel();
    EXPECT_EQ(TpRequestGate::shared().open(), 0u);
}

// A peer is asked in vain once its request held a place and left without
// an answer, not while it waits or is under way, and no longer once a
// request to it is answered.
TEST(TpRequestGateTest, APeerIsAskedInVainOnlyOnceItsRequestLeftWithoutAnAnswer) {
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.peer.maxOutgoingRequests = 2; });
    auto& gate = TpRequestGate::shared();
    const std::string held = "02000000a0b1";
    const std::string queued = "02000000a0b2";
    auto silent = silentServer();
    ScriptedHttpServer answering;
    Request running = start(silent->url("/"), held);
    Request waiting = start(silent->url("/"), queued);
    ASSERT_TRUE(requestsReach(*silent, 1, 1, 1));
    EXPECT_FALSE(gate.hostInformationAskedInVain(held));
    EXPECT_FALSE(gate.hostInformationAskedInVain(queued));

    waiting.loader->cancel();
    running.loader->cancel();
    ASSERT_TRUE(requestsReach(*silent, 1, 0, 0));
    EXPECT_TRUE(gate.hostInformationAskedInVain(held));
    EXPECT_FALSE(gate.hostInformationAskedInVain(queued));

    Request again = start(answering.url("/"), held);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return again.ending->ended(); }, 10s));
    EXPECT_EQ(again.ending->error(), 0);
    EXPECT_FALSE(gate.hostInformationAskedInVain(held));
}

// Whatever strangers cause (peers met to be asked for their host
// information, shares they offer), some places stay for the device's own
// requests, from a bound of two on.
TEST(TpRequestGateTest, RequestsStrangersCauseLeaveTheDevicesOwnAPlace) {
    using Kind = TpRequestGate::Kind;
    struct Case {
        int bound;
        std::size_t hostInformation;  // places they may hold
        std::size_t shareDownloads;
        std::size_t own;  // places left to the device's own
    };
    const Case cases[] = {{1, 1, 0, 0}, {2, 1, 0, 1},  {4, 2, 1, 1},
                          {8, 4, 2, 2}, {16, 8, 4, 4}, {40, 20, 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bound " + std::to_string(c.bound));
        testing_support::ScopedSettings bound(
            [&c](platform::Settings& s) { s.peer.maxOutgoingRequests = c.bound; });
        // A hundred made-up peers, then a hundred shares from as many hosts.
        Claims claims(200 + c.own + 1);
        for (std::size_t i = 0; i < 100; ++i) {
            claims.enter(i, Kind::HostInformation, "peer" + std::to_string(i));
        }
        for (std::size_t i = 100; i < 200; ++i) {
            claims.enter(i, Kind::ShareDownload, "host" + std::to_string(i));
        }
        auto counts = TpRequestGate::shared().counts();
        EXPECT_EQ(counts.openHostInformation, c.hostInformation);
        EXPECT_EQ(counts.openShareDownloads, c.shareDownloads);
        EXPECT_EQ(counts.waitingHostInformation, 100 - c.hostInformation);
        EXPECT_EQ(counts.waitingShareDownloads, 100 - c.shareDownloads);
        for (std::size_t i = 0; i < c.own; ++i) {
            EXPECT_TRUE(claims.enter(200 + i, Kind::Own, "")) << "own request " << i;
        }
        EXPECT_FALSE(claims.enter(200 + c.own, Kind::Own, ""));
        EXPECT_EQ(TpRequestGate::shared().open(), static_cast<std::size_t>(c.bound));
    }
    EXPECT_EQ(TpRequestGate::shared().open(), 0u);
    EXPECT_EQ(TpRequestGate::shared().waiting(), 0u);
}

TEST(TpRequestGateTest, ShareDownloadsTakeOnePlaceToAHost) {
    using Kind = TpRequestGate::Kind;
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.peer.maxOutgoingRequests = 16; });
    Claims claims(6);
    for (std::size_t i = 0; i < 5; ++i) {
        claims.enter(i, Kind::ShareDownload, "10.0.0.9");
    }
    EXPECT_TRUE(claims.enter(5, Kind::ShareDownload, "10.0.0.8"));
    auto counts = TpRequestGate::shared().counts();
    EXPECT_EQ(counts.openShareDownloads, 2u);
    EXPECT_EQ(counts.waitingShareDownloads, 4u);
    // The host's next takes the place its last gave back.
    claims.leave(0, true);
    EXPECT_EQ(claims.started(), std::vector<std::size_t>{1});
    claims.leave(5, true);
    EXPECT_EQ(claims.started(), std::vector<std::size_t>{1});
    EXPECT_EQ(TpRequestGate::shared().counts().openShareDownloads, 1u);
}

// Host information is asked of the newest peer met first, and of peers
// whose request already went unanswered last: a peer met after hundreds
// that never answer is asked at the next free place.
TEST(TpRequestGateTest, HostInformationAsksTheNewestPeerFirstAndOnesThatNeverAnsweredLast) {
    using Kind = TpRequestGate::Kind;
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.peer.maxOutgoingRequests = 4; });
    Claims claims(7);
    auto ask = [&](std::size_t index, const std::string& peer) {
        return claims.enter(index, Kind::HostInformation, peer);
    };
    EXPECT_TRUE(ask(0, "p0"));
    EXPECT_TRUE(ask(1, "p1"));
    EXPECT_FALSE(ask(2, "p2"));
    EXPECT_FALSE(ask(3, "p3"));
    EXPECT_FALSE(ask(4, "p4"));
    // p0 times out: the newest waiting goes.
    claims.leave(0);
    EXPECT_EQ(claims.started(), (std::vector<std::size_t>{4}));
    // p0 is asked again, and a new peer p5 is met after it.
    EXPECT_FALSE(ask(5, "p0"));
    EXPECT_FALSE(ask(6, "p5"));
    claims.leave(1);
    EXPECT_EQ(claims.started(), (std::vector<std::size_t>{4, 6}));
    // Answers free places too: the rest never asked, newest first, and p0,
    // which never answered, last.
    claims.leave(4, true);
    claims.leave(6, true);
    EXPECT_EQ(claims.started(), (std::vector<std::size_t>{4, 6, 3, 2}));
    claims.leave(3, true);
    EXPECT_EQ(claims.started(), (std::vector<std::size_t>{4, 6, 3, 2, 5}));
    claims.leave(5, true);
    claims.leave(2, true);
    EXPECT_EQ(TpRequestGate::shared().open(), 0u);
}

// Made-up peers keep coming, one for each place that frees: newest first
// alone would ask each new one and never the peer met before them. The
// peer is asked once as many newer ones as there are places went before it,
// at the next place but one at most.
TEST(TpRequestGateTest, APeerIsAskedWithinABoundWhileNewPeersKeepComing) {
    using Kind = TpRequestGate::Kind;
    constexpr std::size_t kBound = 4;  // two places for host information
    constexpr std::size_t kStream = 100;
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.peer.maxOutgoingRequests = static_cast<int>(kBound); });
    constexpr std::size_t kReal = 2;
    Claims claims(kStream + 3);
    EXPECT_TRUE(claims.enter(0, Kind::HostInformation, "stranger0"));
    EXPECT_TRUE(claims.enter(1, Kind::HostInformation, "stranger1"));
    EXPECT_FALSE(claims.enter(kReal, Kind::HostInformation, "real"));
    std::deque<std::size_t> open = {0, 1};  // oldest first
    std::size_t given = 0;                  // places given since the real peer waits
    std::vector<std::size_t> started;
    for (std::size_t next = 3; next < kStream + 3; ++next) {
        EXPECT_FALSE(claims.enter(next, Kind::HostInformation, "stranger" + std::to_string(next)));
        // The oldest open one times out; its place goes to a waiting one.
        claims.leave(open.front());
        open.pop_front();
        started = claims.started();
        ASSERT_EQ(started.size(), ++given);
        if (started.back() == kReal) {
            break;
        }
        open.push_back(started.back());
    }
    EXPECT_EQ(std::count(started.begin(), started.end(), kReal), 1);
    EXPECT_LE(given, kBound + 2);
}
