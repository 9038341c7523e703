#include "peer/EngineHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "peer/PeerNotifications.h"
#include "peer/TpDeviceContext.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "peer/TpProxyDevice.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/http/TpRequestGate.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/ssdp/QzSsdpServer.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "platform/RunLoop.h"
#include "platform/TextUtil.h"
#include "support/ClosedPort.h"
#include "support/SqliteShell.h"

namespace engine_test {

// ---- LoopbackWifi

LoopbackWifi::LoopbackWifi() : front(std::make_shared<TpHttpInterface>()) {
    // The fixture's settings ask for port 0, which lets the system pick a free one, so the real
    // number is read back from the server. A port of 0 here means that it listens nowhere.
    auto ports = front->listeningPorts();
    port = ports.empty() ? 0 : ports.front();
    local = std::make_shared<TpPeer>();
    local->setMPeerId(kLocalPeerId);
    local->setMDeviceName("本机");
    local->setMIp("127.0.0.1");
    local->setMPort(std::to_string(port));
    local->setMOsVersion("6.1.0");
    local->setMUiVersion("1.0");
    local->setMProductType(TpProductIPhone);
    local->setMDeviceType(TpDeviceTypeWifi);
}

LoopbackWifi::~LoopbackWifi() {
    front->stopServer();
}

// The mutex lets the engine record a call on one thread while the test reads on another; calls()
// hands out a copy, so its caller holds no lock.
void LoopbackWifi::note(const std::string& call) {
    std::scoped_lock lock(mMutex);
    mCalls.push_back(call);
}

std::vector<std::string> LoopbackWifi::calls() const {
    std::scoped_lock lock(mMutex);
    return mCalls;
}

void LoopbackWifi::startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    {
        // The block ends this lock before note() takes the same mutex; a plain mutex locked twice
        // by one thread would deadlock.
        std::scoped_lock lock(mMutex);
        mDelegate = std::move(delegate);
    }
    ++discoverStarts;
    note("startDiscover");
}

void LoopbackWifi::stopDiscover() {
    {
        std::scoped_lock lock(mMutex);
        mDelegate.reset();
    }
    ++discoverStops;
    note("stopDiscover");
}

void LoopbackWifi::setServerDelegate(std::shared_ptr<ITpServerDelegate> delegate) {
    front->setServerDelegate(std::move(delegate));
}

void LoopbackWifi::setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    // The server gets what desktopsFor() makes of the delegate, not the delegate itself. The one
    // that meet(), update() and miss() call comes from startDiscoverWithDelegate().
    front->setDiscoverDelegate(desktopsFor(std::move(delegate)));
}

void LoopbackWifi::onPeerAnswered(const std::string& peerId) {
    note("answered " + peerId);
    desktopAnswered(peerId);
}

void LoopbackWifi::readAhead(const std::string& path) {
    {
        std::scoped_lock lock(mMutex);
        // Keeps the file name alone, "a.txt" for "/tmp/x/outbox/a.txt", so a test can compare it
        // without knowing the folder.
        mReadAheads.push_back(std::filesystem::path(path).filename().string());
    }
    TpWifiContext::readAhead(path);
}

bool LoopbackWifi::heardAnotherAt(const std::string& peerId, const std::string& ip,
                                  const std::string& port) const {
    // Without a receiver the answer is false.
    return receiver && receiver->heardAnotherAt(peerId, ip, port);
}

std::vector<std::string> LoopbackWifi::readAheads() const {
    std::scoped_lock lock(mMutex);
    return mReadAheads;
}

void LoopbackWifi::onAppWillEnterForeground() {
    ++foregrounds;
    note("foreground");
}

void LoopbackWifi::onAppDidEnterBackground() {
    ++backgrounds;
    note("background");
}

// The returned shared pointer keeps the delegate alive through a callback even if stopDiscover()
// drops it meanwhile. The callback also runs without the lock, so it may call back into this
// object.
std::shared_ptr<ITpDiscoveraDelegate> LoopbackWifi::discoverDelegate() const {
    std::scoped_lock lock(mMutex);
    return mDelegate;
}

// Before discovery starts or after it stops there is no delegate, and the peer is dropped without
// an error; update() and miss() do the same.
void LoopbackWifi::meet(const std::shared_ptr<TpPeer>& peer) {
    if (auto delegate = discoverDelegate()) {
        delegate->onMeetDevice(peer);
    }
}

void LoopbackWifi::update(const std::shared_ptr<TpPeer>& peer) {
    if (auto delegate = discoverDelegate()) {
        delegate->onUpdateDevice(peer);
    }
}

void LoopbackWifi::miss(const std::shared_ptr<TpPeer>& peer) {
    if (auto delegate = discoverDelegate()) {
        delegate->onMissDevice(peer);
    }
}

// ---- NotificationLog

NotificationLog::NotificationLog() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {kTransferFinishUpdateUiNotification, kFileTransferFinishNotification,
                             kFileTransferOutTimeNotification, kFileTransferRejectNotification}) {
        // The last argument is the key by which the destructor removes these observers; left
        // registered, they would write into a destroyed log.
        center.addObserver(
            name, nullptr,
            [this](const platform::Notification& note) {
                // The thread is asked about here, as only the delivering thread can answer.
                // Whether an object came at all is kept apart from the typed pointer.
                Entry entry{note.name, note.objectAs<TpTaskInfo>(), note.object.has_value(),
                            platform::RunLoop::isMainThread()};
                std::scoped_lock lock(mMutex);
                mEntries.push_back(std::move(entry));
            },
            this);
    }
}

NotificationLog::~NotificationLog() {
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
}

std::vector<NotificationLog::Entry> NotificationLog::entries() const {
    std::scoped_lock lock(mMutex);
    return mEntries;
}

std::vector<std::string> NotificationLog::names() const {
    std::vector<std::string> names;
    for (const auto& entry : entries()) {
        names.push_back(entry.name);
    }
    return names;
}

std::size_t NotificationLog::count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& entry : entries()) {
        n += entry.name == name ? 1 : 0;
    }
    return n;
}

// ---- PeerCall

std::map<std::string, std::string> Reply::cookies() const {
    // The header looked up is "Cookie", not "Set-Cookie". A missing header and one that does not
    // parse both give an empty map.
    auto found = headers.find("Cookie");
    if (found == headers.end()) {
        return {};
    }
    return HTTPTools::cookieWithString(found->second).value_or(HTTPTools::Cookies());
}

std::shared_ptr<PeerCall> PeerCall::post(const std::string& url, std::string body,
                                         const std::map<std::string, std::string>& cookies) {
    auto call = std::make_shared<PeerCall>();
    call->mLoader = std::make_shared<TpURLLoader>();
    call->mLoader->setUrl(url);
    for (const auto& [key, value] : cookies) {
        call->mLoader->addCookieWithKey(key, value);
    }
    call->mLoader->setHttpMethodPostWithData(std::move(body));
    // Set before run(), so that no callback can come before there is a delegate to take it.
    call->mLoader->setMDelegate(call);
    call->mLoader->run();
    return call;
}

// Runs the calling thread's loop instead of blocking it, so callbacks delivered on that loop can
// arrive while it waits.
bool PeerCall::wait(std::chrono::milliseconds bound) {
    return platform::RunLoop::current().runUntil([this] { return mReply.done; }, bound);
}

void PeerCall::onResponse(int status, const platform::HeaderFields& header, TpURLLoader*) {
    mReply.status = status;
    mReply.headers = header;
}

void PeerCall::onReceive(std::string_view data, TpURLLoader*) {
    // A body may come in several pieces, so each is appended.
    mReply.body += data;
}

void PeerCall::onComplete(int error, TpURLLoader*) {
    mReply.error = error;
    // Set last, as wait() looks at this alone. A failed call is done too; the error tells how it
    // ended.
    mReply.done = true;
}

std::map<std::string, std::string> remoteCookies(const std::string& peerId) {
    return {{"server_type", "kes_trova"},
            {"peer_id", peerId},
            {"ip", "127.0.0.1"},
            {"ks_port", "2146"},
            {"ks_auth", "0"},
            {"product_id", "25"},
            {"device_name", TpPeerInfo::encodeDeviceName("Remote")}};
}

// Pairs come in the map's key order, device_name first and server_type last. Each ends in "; ",
// the last one too, which lets uploadHead() append its transaction_id directly.
std::string remoteCookieHeader(const std::string& peerId) {
    std::string header;
    for (const auto& [key, value] : remoteCookies(peerId)) {
        header += key + "=" + value + "; ";
    }
    return header;
}

// Files of 3 and 5 bytes give file_num="2" and total_size="8". Names are escaped, since a quote or
// an ampersand in one would break the attribute.
std::string offerDocument(const std::vector<std::pair<std::string, std::uint64_t>>& files,
                          int type) {
    std::uint64_t total = 0;
    for (const auto& file : files) {
        total += file.second;
    }
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestrova version=\"1.0\">\r\n"
        "<Command type=\"send_file_req\">\r\n<Request file_num=\"" +
        std::to_string(files.size()) + "\" total_size=\"" + std::to_string(total) + "\" type=\"" +
        std::to_string(type) + "\"> \r\n";
    for (const auto& [name, size] : files) {
        text += "<file catolog=\"other\" name=\"" + platform::xmlAttributeEscaped(name) +
                "\" size=\"" +
                std::to_string(size) + "\" />\r\n";
    }
    return text + "</Request>\r\n</Command>\r\n</Kestrova>";
}

// Gives the head only: the caller sends the body of the stated length after it. The name goes into
// the request line as it is, so one with a space must come already encoded.
std::string uploadHead(const std::string& name, std::uint64_t length, const std::string& peerId) {
    return "POST /" + name +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + remoteCookieHeader(peerId) +
           "transaction_id=" + peerId + "_1_1\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

// ---- EngineFixture

EngineFixture::EngineFixture()
    : settings([](platform::Settings& s) { s.http.ports = "127.0.0.1:0"; }) {
    SMPDbUtil::releaseDefault();
    SMPDbUtil::setDatabaseFolder({});
    auto db = SMPDbUtil::defaultSMPDb();
    EXPECT_EQ(db->createDatabase(), 0);
    databasePath = db->databasePath();
    wifi = std::make_shared<LoopbackWifi>();
    TpDeviceContext::setContextForType(TpDeviceTypeWifi, wifi);
    taskManager = std::make_shared<TpTaskManager>();
    rerave = std::make_shared<TpRerave>(taskManager);
    monitor = std::make_shared<testing_support::ScriptedServerMonitor>();
    rerave->setReraveMonitor(monitor);
}

EngineFixture::~EngineFixture() {
    // The server's workers end first: nothing of the engine runs after.
    wifi->front->stopServer();
    // The engine was built on the task manager, so it goes first; the database is released last,
    // when neither is left to use it.
    rerave.reset();
    taskManager.reset();
    TpDeviceContext::setContextForType(TpDeviceTypeWifi, nullptr);
    SMPDbUtil::releaseDefault();
}

std::shared_ptr<TpPeer> EngineFixture::remotePeer(int port, const std::string& peerId) {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId(peerId);
    peer->setMDeviceName("Remote");
    peer->setMIp("127.0.0.1");
    peer->setMPort(std::to_string(port));
    peer->setMProductType(TpProductIPhone);
    peer->setMDeviceType(TpDeviceTypeWifi);
    return peer;
}

std::shared_ptr<TpPeer> EngineFixture::nearbyPeer(int port, const std::string& peerId) {
    rerave->startDiscover();
    // Met where nobody listens, then updated to where the test has it:
    // meeting a peer asks it for its host information, which the test's
    // server is not about; an update asks nobody again.
    {
        // Stays in scope until the wait below has ended, so it outlasts the request for host
        // information.
        testing_support::ClosedPort closed;
        wifi->meet(remotePeer(closed.port(), peerId));
        auto peer = remotePeer(port, peerId);
        wifi->update(peer);
        const std::string at = std::to_string(port);
        EXPECT_TRUE(runUntil([&] {
            auto counts = TpRequestGate::shared().counts();
            auto listed = rerave->mPeers();
            auto entry = listed.find(peerId);
            // The listing alone is not enough: a host information request still open or queued
            // could end later, in the middle of the test.
            return counts.openHostInformation == 0 && counts.waitingHostInformation == 0 &&
                   entry != listed.end() && entry->second->getPort() == at;
        })) << "discovery did not list "
            << peerId << " at port " << port;
        // Returned even when the wait failed, which is then only reported: gtest's ASSERT macros
        // cannot be used in a function that returns a value.
        return peer;
    }
}

std::string EngineFixture::engineUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(wifi->port) + path;
}

// The shell opens the database file on its own, so it sees what the engine has committed, not a
// transaction still open.
std::string EngineFixture::sql(const std::string& statement) const {
    int status = 0;
    // The engine may be writing meanwhile: the shell waits for it.
    std::string out =
        testing_support::sqliteShell(databasePath, ".timeout 5000\n" + statement, &status);
    EXPECT_EQ(status, 0) << statement;
    return out;
}

bool EngineFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    return platform::RunLoop::current().runUntil(done, bound);
}

std::string EngineFixture::localFile(const std::string& name, const std::string& bytes) const {
    auto folder = home.root() / "outbox";
    std::filesystem::create_directories(folder);
    auto path = folder / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. A file of the same name is overwritten.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// The same size and seed give the same bytes, so a test can make the expected content again
// instead of keeping it. Unsigned arithmetic wraps by definition. Bits 16 to 23 are taken because
// the low bits of such a generator repeat quickly: seed 0 starts at x = 1, the first step gives
// 1103527590, and the first byte is 0xC6.
std::string EngineFixture::bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string EngineFixture::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Asks the engine's own file manager, category included, so the expected path follows the same
// rules as the received file. When there is none, value() throws.
std::string EngineFixture::receivedPath(const std::string& name) {
    return TpFileManager().getReraveFilePath(name, TpFileManager::categoryOfFile(name)).value();
}

Reply EngineFixture::offer(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    auto call =
        PeerCall::post(engineUrl("/qz_server_info?cmd"), offerDocument(files), remoteCookies());
    // A call that does not finish in time is reported, and the reply then holds only what had
    // arrived.
    EXPECT_TRUE(call->wait());
    return call->reply();
}

ManualClockEngineFixture::ManualClockEngineFixture() {
    // The peers' own idle time-outs stay out of the way of the task's.
    platform::Settings::update([](platform::Settings& s) { s.peer.urlLoaderTimeoutMs = 3600000; });
    // The base fixture is complete by now, so the engine was built under the clock installed
    // before this one.
    platform::Clock::install(clock);
}

ManualClockEngineFixture::~ManualClockEngineFixture() {
    // Runs before the base destructor, so the engine shuts down on the real clock.
    platform::Clock::installReal();
}

}  // namespace engine_test
