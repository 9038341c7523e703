#include "peer/processor/TpClientProcessor.h"

#include <atomic>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "peer/EngineHarness.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "peer/http/TpRequestGate.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/ITpDeviceInfoListener.h"
#include "peer/processor/TpProcessor.h"
#include "peer/task/TpToken.h"
#include "platform/Settings.h"
#include "support/LogCapture.h"
#include "support/ScriptedHttpServer.h"
#include "support/SilentPort.h"
#include "support/TempDir.h"

using namespace engine_test;
using testing_support::ScriptedHttpServer;

namespace {

class InfoListener : public ITpDeviceInfoListener {
public:
    void onGetInfoForDeviceRet(std::shared_ptr<TpDevice> device, int retCode) override {
        codes.push_back(retCode);
        devices.push_back(device);
        avatarThen = TpFileManager().isAvatarExist(kRemotePeerId);
    }
    std::vector<int> codes;
    std::vector<std::shared_ptr<TpDevice>> devices;
    bool avatarThen = false;
};

std::string serverInfoResponse(const std::string& icon, const std::string& peerId = kRemotePeerId) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestrova version=\"1.0\">\r\n"
           "<Command type=\"server_info_resp\">\r\n<Request>\r\n<hostinfo "
           "server_type=\"kes_trova\" "
           "ip=\"127.0.0.1\" ks_port=\"2146\" ks_auth=\"0\" peer_id=\"" +
           peerId +
           "\" device_name=\"UmVtb3Rl\" os_version=\"1\" sw_verion=\"1\" product_id=\"25\">\r\n"
           "<icon type=\"jpg\">" +
           HTTPTools::base64StringFromData(icon) +
           "</icon>\r\n</hostinfo>\r\n</Request>\r\n</Command>\r\n</Kestrova>";
}

class TpClientProcessorTest : public EngineFixture {};
class TpClientProcessorTimeTest : public ManualClockEngineFixture {};

TEST_F(TpClientProcessorTest, HostInformationReachesTheListenerWithTheOutcome) {
    const std::string icon = bytes(200);
    struct Case {
        int status;
        std::string body;
        int code;
        bool avatar;
    };
    const Case cases[] = {{404, "", 404, false}, {200, serverInfoResponse(icon), 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedHttpServer peer([&](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            exchange.respond(c.status, c.body);
        });
        auto listener = std::make_shared<InfoListener>();
        auto client = rerave->mProcessor()->mClient();
        auto target = remotePeer(peer.port());
        ASSERT_TRUE(client->getInfoForDevice(target, listener));
        ASSERT_TRUE(runUntil([&] { return !listener->codes.empty(); }));
        EXPECT_EQ(listener->codes, std::vector<int>{c.code});
        EXPECT_EQ(listener->devices.at(0), target);
        EXPECT_EQ(listener->avatarThen, c.avatar);
        EXPECT_EQ(peer.requests().at(0).target, "/qz_server_info?cmd");
    }
    EXPECT_EQ(readFile(TpFileManager().getAvatarPath(kRemotePeerId).value()), icon);
    EXPECT_FALSE(rerave->mProcessor()->mClient()->getInfoForDevice(nullptr, nullptr));
    EXPECT_FALSE(rerave->sendFiles({}, nullptr));
}

// An answer that names another peer id than the one asked (in its cookie or
// in its document: whoever took the peer's address after it left) is not
// the asked peer's: its listener hears nothing, no avatar is stored, the
// request goes, said once, and the peer counts as asked in vain. One that
// names the peer asked, or no peer at all, is taken at its word.
TEST_F(TpClientProcessorTest, HostInformationAnsweredByAnotherPeerIdIsNotTheAskedPeers) {
    const std::string icon = bytes(200);
    const std::string other = "0a0b0c0d0e0f";
    struct Case {
        std::string asked;
        std::string cookie;    // the answer's cookie peer id; none when empty
        std::string document;  // the document's peer id
        bool taken;
    } const cases[] = {
        {"a20000000001", other, other, false},
        {"a20000000002", other, "a20000000002", false},
        {"a20000000003", "", other, false},
        {"a20000000004", "a20000000004", other, false},
        {"a20000000005", "a20000000005", "a20000000005", true},
        {"a20000000006", "", "a20000000006", true},
    };
    auto client = rerave->mProcessor()->mClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked + " cookie " + c.cookie + " document " + c.document);
        std::filesystem::remove(TpFileManager().getAvatarPath(other).value());
        ScriptedHttpServer peer([&](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            std::vector<std::pair<std::string, std::string>> headers;
            if (!c.cookie.empty()) {
                headers.emplace_back("Cookie", "server_type=kes_trova; peer_id=" + c.cookie + ";");
            }
            exchange.respond(200, serverInfoResponse(icon, c.document), headers);
        });
        const std::size_t before = client->commandCount();
        testing_support::LogCapture log;
        auto listener = std::make_shared<InfoListener>();
        ASSERT_TRUE(client->getInfoForDevice(remotePeer(peer.port(), c.asked), listener));
        ASSERT_TRUE(runUntil([&] {
            return peer.requestCount() == 1 && TpRequestGate::shared().counts().open == 0 &&
                   (!listener->codes.empty() || client->commandCount() == before);
        }));
        EXPECT_EQ(listener->codes, c.taken ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(client->commandCount(), before + (c.taken ? 1 : 0));
        EXPECT_EQ(TpFileManager().isAvatarExist(c.document), c.taken);
        EXPECT_EQ(TpRequestGate::shared().hostInformationAskedInVain(c.asked), !c.taken);
        EXPECT_EQ(log.count("another device answered the host-information request"),
                  c.taken ? 0u : 1u);
    }
}

TEST_F(TpClientProcessorTest, FinishedHostInformationRequestsStayBounded) {
    testing_support::ScopedSettings cap(
        [](platform::Settings& s) { s.discovery.maxHostInfoRecords = 3; });
    ScriptedHttpServer peer([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(200, "");
    });
    auto client = rerave->mProcessor()->mClient();
    const std::size_t before = client->commandCount();
    auto ask = [&](const std::string& peerId) {
        auto listener = std::make_shared<InfoListener>();
        ASSERT_TRUE(client->getInfoForDevice(remotePeer(peer.port(), peerId), listener));
        ASSERT_TRUE(runUntil([&] { return !listener->codes.empty(); }));
        EXPECT_EQ(listener->codes, std::vector<int>{0});
    };
    // Asked again, a peer keeps only its latest finished request.
    ask("a00000000001");
    ask("a00000000001");
    EXPECT_EQ(client->commandCount(), before + 1);
    // Beyond the bound the oldest peer's request goes.
    for (const char* id : {"a00000000002", "a00000000003", "a00000000004", "a00000000005"}) {
        ask(id);
    }
    EXPECT_EQ(client->commandCount(), before + 3);
}

TEST_F(TpClientProcessorTest, APeersReplyIsCutOffAtTheDocumentBoundAndRedirectsAreNotFollowed) {
    // A reply that never ends: the client must stop reading it at the
    // bound, not hold it all.
    constexpr std::uint64_t kBound = 256 * 1024;
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.codec.xmlMaxInput = kBound; });
    std::atomic<std::uint64_t> written{0};
    std::atomic<bool> cutOff{false};
    ScriptedHttpServer endless([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        while (written < (256u << 20)) {
            if (!exchange.write(chunk)) {
                cutOff = true;
                return;
            }
            written += 0x10000;
        }
    });
    auto listener = std::make_shared<InfoListener>();
    auto client = rerave->mProcessor()->mClient();
    ASSERT_TRUE(client->getInfoForDevice(remotePeer(endless.port()), listener));
    ASSERT_TRUE(runUntil([&] { return endless.finishedCount() == 1; }));
    EXPECT_TRUE(cutOff);
    EXPECT_LT(written, 64u << 20);
    EXPECT_FALSE(TpFileManager().isAvatarExist(kRemotePeerId));

    // A reply announcing more than the bound is refused from its head.
    ScriptedHttpServer announced([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(200, serverInfoResponse(bytes(kBound)));
    });
    ASSERT_TRUE(client->getInfoForDevice(remotePeer(announced.port()), listener));
    ASSERT_TRUE(runUntil([&] { return announced.finishedCount() == 1; }));
    EXPECT_FALSE(TpFileManager().isAvatarExist(kRemotePeerId));

    // The bound leaves room for the largest avatar in base64.
    const auto defaults = platform::Settings();
    EXPECT_GT(defaults.codec.xmlMaxInput, defaults.peer.avatarMaxBytes * 4 / 3 + 64 * 1024);

    // A redirect is the peer's answer, not a place to go.
    ScriptedHttpServer elsewhere;
    ScriptedHttpServer redirecting([&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(302, "", {{"Location", elsewhere.url("/qz_server_info?cmd")}});
    });
    ASSERT_TRUE(client->getInfoForDevice(remotePeer(redirecting.port()), listener));
    ASSERT_TRUE(runUntil([&] { return !listener->codes.empty(); }));
    EXPECT_EQ(listener->codes, std::vector<int>{302});
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// The command table is keyed by the command token's text: the peer's id,
// the second and a number below 1000. Commands to one peer within one
// second (here the clock stands still), host-information requests and
// offers alike, each keep a token of their own while they wait, where
// blind draws would put two under one key nearly always.
TEST_F(TpClientProcessorTimeTest, CommandsToOnePeerInOneSecondEachKeepATokenOfTheirOwn) {
    constexpr std::size_t kAsks = 120, kSends = 30;
    testing_support::SilentPort silent;
    auto peer = nearbyPeer(silent.port());
    auto client = rerave->mProcessor()->mClient();
    const std::size_t before = client->commandCount();
    const std::string path = localFile("a.txt", "abc");
    std::set<std::string> tokens;
    for (std::size_t i = 0; i < kAsks + kSends; ++i) {
        auto token = i % 5 == 0 ? client->sendFiles({path}, peer)
                                : client->getInfoForDevice(peer, std::make_shared<InfoListener>());
        ASSERT_TRUE(token);
        EXPECT_EQ(token->mPeerId(), kRemotePeerId);
        tokens.insert(token->mInnerToken());
    }
    EXPECT_EQ(tokens.size(), kAsks + kSends);
    EXPECT_EQ(client->commandCount(), before + kAsks + kSends);
    // Each is removed by its own token, and only that one goes.
    client->removeByToken(client->getInfoForDevice(peer, nullptr), peer);
    EXPECT_EQ(client->commandCount(), before + kAsks + kSends);
}

}  // namespace
