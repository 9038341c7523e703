#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "peer/TpPeer.h"
#include "peer/TpWifiContext.h"
#include "peer/http/TpHttpInterface.h"
#include "peer/http/TpURLLoader.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlConnection.h"
#include "support/RawTcpClient.h"
#include "support/ScriptedServerMonitor.h"
#include "support/TempDir.h"

class QzSsdpServer;
class TpRerave;
class TpTaskInfo;
class TpTaskManager;

namespace engine_test {

using testing_support::RawTcpClient;

inline constexpr const char* kLocalPeerId = "a0b1c2d3e4f5";
inline constexpr const char* kRemotePeerId = "0f0e0d0c0b0a";

// The Wi-Fi transport of the engine under test: its own HTTP server on a
// free loopback port, a fixed local device, and discovery that only
// records who listens.
class LoopbackWifi : public TpWifiContext {
public:
    LoopbackWifi();
    ~LoopbackWifi() override;

    std::shared_ptr<TpPeer> getCurrentPeer() override { return local; }
    void startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) override;
    void stopDiscover() override;
    void setServerDelegate(std::shared_ptr<ITpServerDelegate> delegate) override;
    void setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) override;
    void onAppWillEnterForeground() override;
    void onAppDidEnterBackground() override;
    // Noted as "answered ID"; desktop clients hear it, discovery is not run.
    void onPeerAnswered(const std::string& peerId) override;
    // Noted in readAheads, then read as the transport does.
    void readAhead(const std::string& path) override;
    // Asks the receiver a test feeds texts to, when there is one.
    bool heardAnotherAt(const std::string& peerId, const std::string& ip,
                        const std::string& port) const override;
    std::vector<std::string> queuedUploads(const std::string& address) const override {
        return front->queuedUploads(address);
    }

    std::shared_ptr<ITpDiscoveraDelegate> discoverDelegate() const;
    // Calls the discovery delegate as the discovery thread would.
    void meet(const std::shared_ptr<TpPeer>& peer);
    void update(const std::shared_ptr<TpPeer>& peer);
    void miss(const std::shared_ptr<TpPeer>& peer);

    std::shared_ptr<TpHttpInterface> front;
    std::shared_ptr<TpPeer> local;
    // Discovery's receiver, for a test that hands it texts as they come
    // from the network (set before any send, on the main thread).
    std::shared_ptr<QzSsdpServer> receiver;
    int port = 0;
    std::atomic<int> discoverStarts{0};
    std::atomic<int> discoverStops{0};
    std::atomic<int> foregrounds{0};
    std::atomic<int> backgrounds{0};
    // Every lifecycle and discovery call, in order ("start", "stop", ...).
    std::vector<std::string> calls() const;
    void note(const std::string& call);
    // The paths read ahead of their uploads, in order.
    std::vector<std::string> readAheads() const;

private:
    mutable std::mutex mMutex;
    std::shared_ptr<ITpDiscoveraDelegate> mDelegate;
    std::vector<std::string> mCalls;
    std::vector<std::string> mReadAheads;
};

// The transfer notifications as they are posted: the copy each carries and
// whether it came on the main thread.
class NotificationLog {
public:
    struct Entry {
        std::string name;
        std::shared_ptr<TpTaskInfo> task;
        bool hasObject = false;
        bool onMain = false;
    };
    NotificationLog();
    ~NotificationLog();
    NotificationLog(const NotificationLog&) = delete;
    NotificationLog& operator=(const NotificationLog&) = delete;

    std::vector<Entry> entries() const;
    std::vector<std::string> names() const;
    std::size_t count(const std::string& name) const;

private:
    mutable std::mutex mMutex;
    std::vector<Entry> mEntries;
};

// A request the test sends as the peer, through the engine's own URL
// loader on the main loop.
struct Reply {
    bool done = false;
    int error = 0;
    int status = 0;
    platform::HeaderFields headers;
    std::string body;
    // The cookies of the reply's "Cookie" line.
    std::map<std::string, std::string> cookies() const;
};

class PeerCall : public TpURLLoaderDelegate, public std::enable_shared_from_this<PeerCall> {
public:
    // A POST of the body to the URL, with the cookies.
    static std::shared_ptr<PeerCall> post(const std::string& url, std::string body,
                                          const std::map<std::string, std::string>& cookies);
    // Runs the main loop until the reply has come (bounded).
    bool wait(std::chrono::milliseconds bound = std::chrono::seconds(20));
    const Reply& reply() const { return mReply; }
    bool done() const { return mReply.done; }

    void onResponse(int status, const platform::HeaderFields& header, TpURLLoader*) override;
    void onReceive(std::string_view data, TpURLLoader*) override;
    void onComplete(int error, TpURLLoader*) override;

private:
    std::shared_ptr<TpURLLoader> mLoader;
    Reply mReply;
};

// The host-information cookies of the remote peer (as its requests carry
// them).
std::map<std::string, std::string> remoteCookies(const std::string& peerId = kRemotePeerId);
std::string remoteCookieHeader(const std::string& peerId = kRemotePeerId);
// A "send_file_req" of the names and sizes as written, unchecked (tab and
// line ends as character references, as this engine writes them).
std::string offerDocument(const std::vector<std::pair<std::string, std::uint64_t>>& files,
                          int type = 0);

// The head of an upload of `name` announcing `length` body bytes, from the
// remote peer.
std::string uploadHead(const std::string& name, std::uint64_t length,
                       const std::string& peerId = kRemotePeerId);

// The engine in the test process: a fresh home and history database, the
// loopback transport in place of the Wi-Fi one, a task manager and a
// facade of their own, and a scripted monitor.
class EngineFixture : public ::testing::Test {
protected:
    EngineFixture();
    ~EngineFixture() override;

    // The peer the engine sends to (a scripted server on this port).
    static std::shared_ptr<TpPeer> remotePeer(int port, const std::string& peerId = kRemotePeerId);
    // The same, listed by discovery (started when it is not running): the
    // engine sends only to a peer discovery lists, where it lists it.
    std::shared_ptr<TpPeer> nearbyPeer(int port, const std::string& peerId = kRemotePeerId);
    std::string engineUrl(const std::string& path) const;
    // Rows of the history database through the sqlite3 command.
    std::string sql(const std::string& statement) const;
    // Runs the main loop until the condition holds (bounded).
    static bool runUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds bound = std::chrono::seconds(20));
    // A local file of the bytes, for sending.
    std::string localFile(const std::string& name, const std::string& bytes) const;
    static std::string bytes(std::size_t size, unsigned seed = 1);
    static std::string readFile(const std::string& path);
    // Where a received file of that name lands.
    static std::string receivedPath(const std::string& name);

    // Offers the files to the engine as the remote peer and waits for the
    // answer.
    Reply offer(const std::vector<std::pair<std::string, std::uint64_t>>& files);

    testing_support::TempHome home;
    testing_support::ScopedSettings settings;
    std::shared_ptr<LoopbackWifi> wifi;
    std::shared_ptr<TpTaskManager> taskManager;
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<testing_support::ScriptedServerMonitor> monitor;
    NotificationLog notes;
    std::string databasePath;
};

// The same with time standing still until the test advances it.
class ManualClockEngineFixture : public EngineFixture {
protected:
    ManualClockEngineFixture();
    ~ManualClockEngineFixture() override;
    void advance(std::chrono::milliseconds by) { clock->advance(by); }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
};

}  // namespace engine_test
