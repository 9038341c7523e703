// The facade: the nearby-device table fed by discovery events, the
// host-information requests it makes, discovery control, lifecycle
// listeners and the list of received files.

#include "peer/TpRerave.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "peer/EngineHarness.h"
#include "peer/TpFileManager.h"
#include "peer/TpProxyDevice.h"
#include "peer/TpReraveDiscoveraProxy.h"
#include "peer/db/FileInfoTable.h"
#include "peer/processor/TpClientProcessor.h"
#include "peer/processor/TpProcessor.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskManager.h"
#include "platform/FreeMemory.h"
#include "support/ClosedPort.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using namespace engine_test;
using testing_support::ScriptedHttpServer;

namespace {

class TpReraveTest : public EngineFixture {
protected:
    // Delivers the event from another thread, as the discovery receiver
    // does, and lets the main loop run it.
    void fromDiscovery(const std::function<void()>& event) {
        std::thread(event).join();
        platform::RunLoop::current().runOnce(0ms);
    }
    std::shared_ptr<TpPeer> device(const std::string& peerId, const std::string& name = "Remote",
                                   int type = TpDeviceTypeWifi) const {
        auto peer = remotePeer(hostInfo.port(), peerId);
        peer->setMDeviceName(name);
        peer->setMDeviceType(type);
        return peer;
    }
    // Host-information requests the peers received, once the count holds
    // (and stays so for a moment).
    bool askedTimes(std::size_t n) {
        return runUntil([&] { return hostInfo.requestCount() >= n; }, 5s) &&
               !runUntil([&] { return hostInfo.requestCount() > n; }, 50ms);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : rerave->getDeviceList()) {
            all.push_back(textOrNull(entry->getDeviceName()));
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    ScriptedHttpServer hostInfo{[](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(200, "");
    }};
};

TEST_F(TpReraveTest, AMetDeviceIsListedOnceAndAskedForItsHostInformationOnce) {
    EXPECT_TRUE(rerave->getDeviceList().empty());
    rerave->startDiscover();
    fromDiscovery([&] { wifi->meet(device(kRemotePeerId, "First")); });
    ASSERT_TRUE(runUntil([&] { return names() == std::vector<std::string>{"First"}; }));
    auto copy = rerave->getDeviceList().at(0);

    fromDiscovery([&] { wifi->meet(device(kRemotePeerId, "Second")); });
    ASSERT_TRUE(runUntil([&] { return names() == std::vector<std::string>{"Second"}; }));
    // Copies handed out earlier do not change.
    EXPECT_EQ(copy->getDeviceName(), "First");
    EXPECT_TRUE(askedTimes(1));
    auto request = hostInfo.requests().at(0);
    EXPECT_EQ(request.target, "/qz_server_info?cmd");
    EXPECT_NE(request.body.find("<Command type=\"server_info_req\">"), std::string::npos);
    EXPECT_NE(request.body.find("peer_id=\"" + std::string(kLocalPeerId) + "\""),
              std::string::npos);
    EXPECT_EQ(rerave->mIconTokens().size(), 1u);
    EXPECT_EQ(rerave->getMyDevice(), wifi->local);
}

TEST_F(TpReraveTest, UpdatesReplaceTheEntryAndClearingIconsAsksAgain) {
    rerave->startDiscover();
    auto peer = device(kRemotePeerId);
    fromDiscovery([&] { wifi->meet(peer); });
    ASSERT_TRUE(askedTimes(1));
    auto entry = rerave->mPeers().at(kRemotePeerId);

    rerave->clearAllIcon();
    fromDiscovery([&] { wifi->meet(peer); });
    EXPECT_TRUE(askedTimes(1));  // still in the table: not asked again
    EXPECT_EQ(rerave->mPeers().at(kRemotePeerId), entry);

    fromDiscovery([&] { wifi->update(peer); });
    EXPECT_TRUE(askedTimes(2));
    EXPECT_NE(rerave->mPeers().at(kRemotePeerId), entry);
    fromDiscovery([&] { wifi->update(peer); });
    EXPECT_TRUE(askedTimes(2));

    fromDiscovery([&] { wifi->miss(peer); });
    EXPECT_TRUE(rerave->getDeviceList().empty());
    rerave->clearAllIcon();
    fromDiscovery([&] { wifi->meet(peer); });
    EXPECT_TRUE(askedTimes(3));
    EXPECT_EQ(names(), std::vector<std::string>{"Remote"});
}

TEST_F(TpReraveTest, MissedAndUnreachableDevicesLeaveTheTable) {
    rerave->startDiscover();
    fromDiscovery([&] { wifi->miss(device("111111111111")); });
    fromDiscovery([&] { wifi->meet(device("111111111111", "One")); });
    fromDiscovery([&] { wifi->meet(device("222222222222", "Two")); });
    // A record of a type no transport reaches is dropped at once.
    fromDiscovery([&] { wifi->meet(device("333333333333", "Nowhere", 0)); });
    ASSERT_TRUE(runUntil([&] { return names().size() == 2; }));
    fromDiscovery([&] { wifi->miss(device("111111111111")); });
    EXPECT_TRUE(runUntil([&] { return names() == std::vector<std::string>{"Two"}; }));
}

TEST_F(TpReraveTest, StoppedDiscoveryHearsNothingMoreFromItsProxy) {
    rerave->startDiscover();
    rerave->startDiscover();
    EXPECT_EQ(wifi->discoverStarts, 1);
    EXPECT_EQ(rerave->mReraveStatus(), 1);
    auto peer = device(kRemotePeerId);
    fromDiscovery([&] { wifi->meet(peer); });
    ASSERT_TRUE(askedTimes(1));

    rerave->restartDiscover();
    EXPECT_TRUE(rerave->getDeviceList().empty());
    EXPECT_EQ(wifi->discoverStarts, 2);
    fromDiscovery([&] { wifi->meet(peer); });
    EXPECT_EQ(names(), std::vector<std::string>{"Remote"});
    EXPECT_TRUE(askedTimes(1));  // the host-information records are kept

    auto proxy = wifi->discoverDelegate();
    // An event already on its way when discovery stops is dropped too.
    std::thread([&] { proxy->onMeetDevice(device("444444444444", "Late")); }).join();
    rerave->stopDiscover();
    EXPECT_EQ(rerave->mReraveStatus(), 0);
    EXPECT_FALSE(rerave->mProxy());
    EXPECT_TRUE(rerave->getDeviceList().empty());
    fromDiscovery([&] { proxy->onMeetDevice(peer); });
    EXPECT_FALSE(runUntil([&] { return !rerave->getDeviceList().empty(); }, 100ms));

    rerave->stopDiscover();
    rerave->restartDiscover();
    EXPECT_EQ(wifi->discoverStops, 1);
    EXPECT_EQ(wifi->discoverStarts, 2);
}

TEST_F(TpReraveTest, ADesktopClientPostingFromElsewhereIsMetOnlyWhileDiscovering) {
    auto post = [&] {
        auto cookies = remoteCookies("d0d1d2d3d4d5");
        cookies["product_id"] = "24";
        cookies["ip"] = "10.9.8.7";
        cookies["ks_port"] = std::to_string(hostInfo.port());
        cookies["device_name"] = "RGVzaw==";  // "Desk"
        auto call = PeerCall::post(engineUrl("/qz_server_info?cmd"),
                                   "<Kestrova><Command type=\"nothing\"/></Kestrova>", cookies);
        EXPECT_TRUE(call->wait());
        EXPECT_EQ(call->reply().status, 400);
    };
    rerave->startDiscover();
    post();
    ASSERT_TRUE(runUntil([&] { return names() == std::vector<std::string>{"Desk"}; }));
    EXPECT_EQ(rerave->getDeviceList().at(0)->getIp(), "127.0.0.1");
    rerave->stopDiscover();
    post();
    EXPECT_FALSE(runUntil([&] { return !rerave->getDeviceList().empty(); }, 100ms));
}

TEST_F(TpReraveTest, HostInformationRecordsStayBoundedAndPeersThatAnsweredStay) {
    testing_support::ScopedSettings small(
        [](platform::Settings& s) { s.discovery.maxHostInfoRecords = 4; });
    rerave->startDiscover();
    // One peer answers; the transport hears of it.
    const std::string answering = "aaaaaaaaaaa1";
    fromDiscovery([&] { wifi->meet(device(answering, "Answers")); });
    ASSERT_TRUE(runUntil([&] {
        auto calls = wifi->calls();
        return std::find(calls.begin(), calls.end(), "answered " + answering) != calls.end();
    }));
    // Ten more from the same address never give their information.
    ScriptedHttpServer refusing{[](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(404, "");
    }};
    for (int i = 0; i < 10; ++i) {
        auto silent = device("bbbbbbbbbbb" + std::to_string(i), "Silent");
        silent->setMPort(std::to_string(refusing.port()));
        fromDiscovery([&] { wifi->meet(silent); });
    }
    ASSERT_TRUE(runUntil([&] { return names().size() == 11; }));
    auto records = rerave->mIconTokens();
    EXPECT_EQ(records.size(), 4u);
    EXPECT_TRUE(records.contains(answering));
    EXPECT_TRUE(records.contains("bbbbbbbbbbb9"));
    EXPECT_FALSE(records.contains("bbbbbbbbbbb0"));
    // The requests of records given up went with them.
    EXPECT_TRUE(runUntil([&] { return rerave->mProcessor()->mClient()->commandCount() <= 4; }));
    // A peer given up is asked again when it comes back.
    fromDiscovery([&] { wifi->miss(device("bbbbbbbbbbb0")); });
    fromDiscovery([&] { wifi->meet(device("bbbbbbbbbbb0", "Back")); });
    EXPECT_TRUE(askedTimes(2));
    EXPECT_TRUE(rerave->mIconTokens().contains("bbbbbbbbbbb0"));
    EXPECT_TRUE(rerave->mIconTokens().contains(answering));
}

// A peer the device sends files to stands with those that answered, so
// that strangers cannot push it out of the tables while it is sent to,
// even when it did not give its host information.
TEST_F(TpReraveTest, APeerSentToIsKeptAsOneThatAnswered) {
    ScriptedHttpServer refusing{[](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(404, "");
    }};
    const std::string peerId = "ccccccccccc1";
    auto peer = device(peerId, "Refuses");
    peer->setMPort(std::to_string(refusing.port()));
    rerave->startDiscover();
    fromDiscovery([&] { wifi->meet(peer); });
    ASSERT_TRUE(runUntil([&] { return refusing.requestCount() == 1 && names().size() == 1; }));
    auto told = [&] {
        auto calls = wifi->calls();
        return std::find(calls.begin(), calls.end(), "answered " + peerId) != calls.end();
    };

    testing_support::TempDir outbox;
    const auto file = outbox.path() / "a.txt";
    std::ofstream(file) << "hello";
    rerave->sendFiles({file.string()}, rerave->getDeviceList().at(0));
    EXPECT_TRUE(runUntil(told));
}

TEST_F(TpReraveTest, TheHostInformationRequestOfARecordGivenUpIsBrokenOff) {
    testing_support::ScopedSettings small(
        [](platform::Settings& s) { s.discovery.maxHostInfoRecords = 2; });
    // Peers that take the request and never answer: each request waits for
    // its time-out unless the engine lets it go.
    std::atomic<int> closedByEngine{0};
    ScriptedHttpServer silent{[&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        if (exchange.waitForClose(60s)) {
            ++closedByEngine;
        }
    }};
    silent.serveConcurrently();
    rerave->startDiscover();
    for (int i = 0; i < 5; ++i) {
        auto peer = device("ccccccccccc" + std::to_string(i), "Silent");
        peer->setMPort(std::to_string(silent.port()));
        fromDiscovery([&] { wifi->meet(peer); });
        ASSERT_TRUE(runUntil([&] { return silent.requestCount() == std::size_t(i) + 1; }));
    }
    // The three given up for the two newest are closed; those two wait on.
    EXPECT_TRUE(runUntil([&] { return closedByEngine == 3; }));
    EXPECT_FALSE(runUntil([&] { return closedByEngine > 3; }, 100ms));
    EXPECT_EQ(rerave->mIconTokens().size(), 2u);
}

// A flood of new peers starts and breaks off its host-information requests
// in bursts, and the allocator keeps what a burst freed: the memory is
// handed back to the system once the burst is over (the delay after the
// last record given up), in one release however many records the burst gave
// up, and again after a later flood; a flood that never pauses has it handed
// back five delays after it began. Peers that fit never ask for a release.
class TpReraveFloodTest : public ManualClockEngineFixture {
protected:
    TpReraveFloodTest() {
        platform::setFreeMemoryRelease([this] { ++releases; });
        rerave->startDiscover();
    }
    ~TpReraveFloodTest() override { platform::setFreeMemoryRelease(nullptr); }

    // New peers met in one burst, their requests refused.
    void flood(int count) {
        std::thread([&] {
            for (int i = 0; i < count; ++i, ++met) {
                char id[13];
                std::snprintf(id, sizeof id, "ee%010d", met);
                wifi->meet(remotePeer(refusing.port(), id));
            }
        }).join();
        ASSERT_TRUE(runUntil([&] { return rerave->mPeers().size() == std::size_t(met); }));
    }
    // The releases made by the time the loop has run for a moment.
    int releasesNow() {
        runUntil([] { return false; }, 50ms);
        return releases;
    }

    testing_support::ScopedSettings small{[](platform::Settings& s) {
        s.discovery.maxHostInfoRecords = 4;
        s.discovery.memoryReleaseDelayMs = 2000;
    }};
    testing_support::ClosedPort refusing;
    int met = 0;
    int releases = 0;
};

TEST_F(TpReraveFloodTest, TheMemoryOfABurstIsHandedBackOnceItIsOver) {
    flood(4);
    advance(5000ms);
    EXPECT_EQ(releasesNow(), 0);

    flood(20);
    EXPECT_EQ(rerave->mIconTokens().size(), 4u);
    advance(1500ms);
    flood(3);  // the same burst goes on
    advance(1999ms);
    EXPECT_EQ(releasesNow(), 0);
    advance(1ms);
    EXPECT_EQ(releasesNow(), 1);
    advance(5000ms);
    EXPECT_EQ(releasesNow(), 1);

    // A flood that never pauses for the delay.
    for (int ask = 0; ask < 7; ++ask) {
        flood(1);
        EXPECT_EQ(releasesNow(), 1);
        advance(1500ms);
    }
    // Its first ask was 10.5 s ago: answered at 10 s.
    EXPECT_EQ(releasesNow(), 2);
}

// A request still waiting when the engine goes is broken off with it: the
// request's connection, whose delegate the client side is, keeps neither
// alive.
TEST_F(TpReraveTest, AHostInformationRequestStillWaitingGoesWithTheEngine) {
    std::atomic<bool> closedByEngine{false};
    ScriptedHttpServer silent{[&](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        closedByEngine = exchange.waitForClose(60s);
    }};
    silent.serveConcurrently();
    rerave->startDiscover();
    auto peer = device("ddddddddddd0", "Silent");
    peer->setMPort(std::to_string(silent.port()));
    fromDiscovery([&] { wifi->meet(peer); });
    ASSERT_TRUE(runUntil([&] { return silent.requestCount() == 1; }));
    const std::weak_ptr<TpClientProcessor> client = rerave->mProcessor()->mClient();
    rerave->stopDiscover();
    rerave.reset();
    EXPECT_TRUE(runUntil([&] { return client.expired() && closedByEngine; }, 5s));
}

TEST_F(TpReraveTest, DesktopClientsBeyondTheirQuotaTakeThePlaceOfTheOldest) {
    testing_support::ScopedSettings small(
        [](platform::Settings& s) { s.discovery.maxDesktopClients = 2; });
    // None of them gives its host information, so only recency counts.
    ScriptedHttpServer refusing{[](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(404, "");
    }};
    auto post = [&](const std::string& peerId, const std::string& base64Name) {
        auto cookies = remoteCookies(peerId);
        cookies["product_id"] = "24";
        cookies["ip"] = "10.9.8.7";
        cookies["ks_port"] = std::to_string(refusing.port());
        cookies["device_name"] = base64Name;
        auto call = PeerCall::post(engineUrl("/qz_server_info?cmd"),
                                   "<Kestrova><Command type=\"nothing\"/></Kestrova>", cookies);
        EXPECT_TRUE(call->wait());
    };
    rerave->startDiscover();
    // Three desktops behind one address: the third is met, the first leaves.
    post("d00000000001", "T25l");  // "One"
    post("d00000000002", "VHdv");  // "Two"
    ASSERT_TRUE(runUntil([&] { return names().size() == 2; }));
    post("d00000000003", "VGhyZWU=");  // "Three"
    EXPECT_TRUE(runUntil([&] { return names() == std::vector<std::string>{"Three", "Two"}; }));
    // Heard again, a desktop is the most recent.
    post("d00000000002", "VHdv");
    post("d00000000001", "T25l");
    EXPECT_TRUE(runUntil([&] { return names() == std::vector<std::string>{"One", "Two"}; }));
}

TEST_F(TpReraveTest, TheDiscoveryMaskStartsAndStopsTheTransport) {
    rerave->setDiscoverDeviceType(TpRerave::kDefaultDiscoverType);
    rerave->setDiscoverDeviceType(0);
    EXPECT_EQ(rerave->getDiscoverDeviceType(), 0u);
    EXPECT_TRUE(wifi->calls().empty());
    rerave->startDiscover();
    EXPECT_EQ(wifi->discoverStarts, 0);

    rerave->setDiscoverDeviceType(2);
    EXPECT_EQ(wifi->discoverStarts, 1);
    auto listeners = rerave->mAppListeners();
    EXPECT_EQ(listeners.size(), 2u);
    EXPECT_EQ(listeners.at(0), std::static_pointer_cast<ITpReraveApp>(taskManager));
    fromDiscovery([&] { wifi->meet(device(kRemotePeerId)); });
    ASSERT_TRUE(runUntil([&] { return names().size() == 1; }));

    rerave->setDiscoverDeviceType(0);
    EXPECT_EQ(wifi->discoverStops, 1);
    // The entry stays, with nothing left in it.
    auto list = rerave->getDeviceList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0]->getIp());
    EXPECT_EQ(rerave->mAppListeners().size(), 1u);
}

TEST_F(TpReraveTest, LifecycleListenersAreToldInOrderWithoutDuplicates) {
    struct Recorder : ITpReraveApp {
        std::vector<std::string>* log;
        void onAppWillEnterForeground() override { log->push_back("foreground"); }
        void onAppDidEnterBackground() override { log->push_back("background"); }
        void onAppWillTerminate() override { log->push_back("terminate"); }
    };
    std::vector<std::string> log;
    auto recorder = std::make_shared<Recorder>();
    recorder->log = &log;
    rerave->addAppListener(recorder);
    rerave->addAppListener(recorder);
    rerave->addAppListener(nullptr);
    rerave->onAppWillTerminate();
    rerave->onAppWillEnterForeground();
    EXPECT_EQ(log, (std::vector<std::string>{"terminate", "foreground"}));
    EXPECT_EQ(wifi->calls(), (std::vector<std::string>{"startDiscover", "foreground"}));
    rerave->removeAppListener(recorder);
    rerave->onAppDidEnterBackground();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(wifi->backgrounds, 0);
}

TEST_F(TpReraveTest, ChangedHostInformationIsSentToEveryListedDevice) {
    rerave->startDiscover();
    fromDiscovery([&] { wifi->meet(device("111111111111")); });
    fromDiscovery([&] { wifi->meet(device("222222222222")); });
    ASSERT_TRUE(askedTimes(2));
    rerave->sendChangeMyDeviceInfo();
    EXPECT_TRUE(askedTimes(4));
}

TEST_F(TpReraveTest, ReceivedFilesOnDiskAndInTheHistoryAreMerged) {
    auto onDisk = [](const std::string& name) {
        std::string path = receivedPath(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << name;
        return path;
    };
    auto stored = [](const std::string& name, const std::string& path) {
        auto file = std::make_shared<TpFileInfo>();
        file->setMName(name);
        file->setMLocalPath(path);
        file->setMTaskId("t_1_1");
        file->setMStatus(TpFileStatusDone);
        FileInfoTable().insertItem(file);
    };
    // Nothing on disk: the stored records as they are.
    stored("gone.jpg", receivedPath("gone.jpg"));
    auto images = rerave->getFileListForType(TpFileManager::kCategoryImage);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->mName(), "gone.jpg");

    std::string kept = onDisk("kept.jpg");
    std::string bare = onDisk("bare.jpg");
    std::string text = onDisk("notes.txt");
    stored("kept.jpg", kept);
    images = rerave->getFileListForType(TpFileManager::kCategoryImage);
    std::map<std::string, std::string> byPath;
    for (const auto& file : images) {
        byPath[textOrNull(file->mLocalPath())] = textOrNull(file->mName());
    }
    EXPECT_EQ(byPath,
              (std::map<std::string, std::string>{
                  {kept, "kept.jpg"}, {bare, "(null)"}, {receivedPath("gone.jpg"), "gone.jpg"}}));
    auto all = rerave->getAllFileList();
    EXPECT_EQ(all.size(), 4u);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [&](const auto& file) { return file->mLocalPath() == text; }));
}

}  // namespace
