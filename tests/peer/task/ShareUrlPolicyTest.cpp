// The addresses a share offer's URL may be fetched from: the peer chose the
// URL, so only public addresses, the peer itself and the allowed hosts are
// reached, redirects included.
#include "peer/task/ShareUrlPolicy.h"

#include <gtest/gtest.h>

#include "peer/http/TpURLLoader.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "support/LogCapture.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using platform::UrlError;
using testing_support::LogCapture;
using testing_support::ScopedSettings;
using testing_support::ScriptedHttpServer;

namespace {

TEST(ShareUrlPolicyTest, OnlyPublicUnicastAddressesArePublic) {
    struct Case {
        const char* address;
        bool isPublic;
    };
    const Case cases[] = {
        {"8.8.8.8", true},
        {"203.0.114.1", true},
        {"2a00:1450::1", true},
        {"::ffff:8.8.4.4", true},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"0.0.0.0", false},
        {"224.0.0.251", false},
        {"255.255.255.255", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"fc00::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:192.168.0.1", false},
        {"2001:db8::1", false},
        {"not an address", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPublicAddress(c.address), c.isPublic) << c.address;
    }
}

TEST(ShareUrlPolicyTest, AllowedHostsAndThePeerItselfMayBePrivate) {
    const std::vector<std::string> allowed = {"drive.example.net"};
    struct Case {
        const char* url;
        const char* address;
        const char* peer;
        bool admitted;
    };
    const Case cases[] = {
        {"https://drive.example.net/s/1", "10.0.0.5", "192.168.1.20", true},
        {"https://DRIVE.example.net:8443/s/1", "127.0.0.1", "", true},
        {"https://drive.example.net.evil.test/s/1", "10.0.0.5", "192.168.1.20", false},
        {"http://192.168.1.20:2146/file", "192.168.1.20", "192.168.1.20", true},
        {"http://192.168.1.21:2146/file", "192.168.1.21", "192.168.1.20", false},
        {"http://router.lan/admin", "192.168.1.1", "192.168.1.20", false},
        {"http://metadata/", "169.254.169.254", "192.168.1.20", false},
        {"http://public.example.org/f", "93.184.215.14", "192.168.1.20", true},
        {"http://[::1]:80/", "::1", "192.168.1.20", false},
        {"not a url", "10.0.0.1", "", false},
    };
    for (const Case& c : cases) {
        // An empty string means admitted; any other text is the reason for the refusal.
        std::string refusal = shareUrlRefusal(c.url, c.address, c.peer, allowed);
        EXPECT_EQ(refusal.empty(), c.admitted) << c.url << " at " << c.address << ": " << refusal;
    }
}

TEST(ShareUrlPolicyTest, WithoutHostsOfItsOwnTheCloudServiceHostsAreAllowed) {
    // The settings hold whole URLs, of which only the host counts: scheme, port and path are
    // dropped, while the case is kept as written ("Avatars").
    ScopedSettings cloud([](platform::Settings& s) {
        s.cloud.portalHost = "http://drive.example.net:8800/portal";
        s.cloud.avatarHost = "https://Avatars.example.net/a";
    });
    EXPECT_EQ(allowedShareHosts(),
              (std::vector<std::string>{"drive.example.net", "Avatars.example.net"}));
    // With an empty peer and a private address, only the host list can admit this URL, so the
    // answer shows which list is in force.
    EXPECT_TRUE(shareUrlAdmitter("")("http://drive.example.net:8800/s/1", "10.0.0.5").empty());

    // Hosts of its own replace the cloud's.
    ScopedSettings own([](platform::Settings& s) { s.peer.shareUrlHosts = {"files.lan"}; });
    EXPECT_EQ(allowedShareHosts(), std::vector<std::string>{"files.lan"});
    EXPECT_FALSE(shareUrlAdmitter("")("http://drive.example.net:8800/s/1", "10.0.0.5").empty());
}

// The error starts at 1 so that fetch() can tell a load still under way from one that ended, with
// 0 or with an error code.
struct ShareOutcome {
    int status = 0;
    int error = 1;  // 1: not completed
    std::string body;
};

// Writes into an outcome owned by the caller, which has to outlive the recorder. The body may come
// in several pieces, so each is appended.
class ShareRecorder : public TpURLLoaderDelegate {
public:
    explicit ShareRecorder(ShareOutcome& outcome) : mOutcome(outcome) {}
    void onResponse(int status, const platform::HeaderFields&, TpURLLoader*) override {
        mOutcome.status = status;
    }
    void onReceive(std::string_view data, TpURLLoader*) override { mOutcome.body += data; }
    void onComplete(int error, TpURLLoader*) override { mOutcome.error = error; }

private:
    ShareOutcome& mOutcome;
};

// Fetches the URL as a share download does, offered by the peer address.
ShareOutcome fetch(const std::string& url, const std::string& peer) {
    ShareOutcome outcome;
    auto recorder = std::make_shared<ShareRecorder>(outcome);
    auto loader = std::make_shared<TpURLLoader>();
    loader->setUrl(url);
    loader->setMDelegate(recorder);
    // Set before run(), so that the very first connection is already put to the policy.
    loader->setAdmitAddress(shareUrlAdmitter(peer));
    loader->run();
    // The loader reports through this thread's run loop, which therefore has to be run here. After
    // 10 s the wait gives up and the error is still 1.
    EXPECT_TRUE(platform::RunLoop::current().runUntil([&] { return outcome.error != 1; }, 10s));
    return outcome;
}

TEST(ShareUrlPolicyTest, AShareDownloadReachesOnlyWhatThePolicyAdmitsRedirectsIncluded) {
    testing_support::TempHome home;
    ScriptedHttpServer files([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(200, "file bytes");
    });
    // From the offering peer itself, though loopback.
    ShareOutcome fromPeer = fetch(files.url("/f"), "127.0.0.1");
    EXPECT_EQ(fromPeer.error, 0);
    EXPECT_EQ(fromPeer.body, "file bytes");
    // The request count is the evidence in the steps below: it grows only when something really
    // reached this server.
    EXPECT_EQ(files.requestCount(), 1u);

    // A loopback address that is neither the peer nor an allowed host.
    {
        LogCapture log;
        ShareOutcome refused = fetch(files.url("/f"), "192.168.7.7");
        // A refusal looks like a failed connection to the caller. The status keeps its initial 0
        // because no response came, and the unchanged count shows that no request was sent.
        EXPECT_EQ(refused.error, UrlError::CannotConnectToHost);
        EXPECT_EQ(refused.status, 0);
        EXPECT_TRUE(log.contains("share download refused"));
        EXPECT_TRUE(log.contains("127.0.0.1"));
        EXPECT_EQ(files.requestCount(), 1u);
    }

    // An allowed host by name; its redirect to an address that is not
    // allowed is refused before anything is sent there.
    ScopedSettings allowed([](platform::Settings& s) { s.peer.shareUrlHosts = {"LocalHost"}; });
    // The URL says "localhost" and the setting "LocalHost", so the match has to ignore case. The
    // peer address differs from the loopback one and cannot be what admits it.
    std::string named = "http://localhost:" + std::to_string(files.port()) + "/f";
    ShareOutcome byName = fetch(named, "192.168.7.7");
    EXPECT_EQ(byName.error, 0);
    EXPECT_EQ(files.requestCount(), 2u);

    ScriptedHttpServer redirecting([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(302, "", {{"Location", files.url("/internal")}});
    });
    // A new capture, so that the line logged by the earlier refusal cannot satisfy the check at
    // the end.
    LogCapture log;
    ShareOutcome redirected =
        fetch("http://localhost:" + std::to_string(redirecting.port()) + "/s", "192.168.7.7");
    EXPECT_EQ(redirected.error, UrlError::CannotConnectToHost);
    // The first hop was admitted and answered with the 302; only the second was stopped, so the
    // file server stays at two requests.
    EXPECT_EQ(redirecting.requestCount(), 1u);
    EXPECT_EQ(files.requestCount(), 2u);
    EXPECT_TRUE(log.contains("share download refused"));
}

}  // namespace
