/*
 * Connects the HTTP server to the peer code: the server's threads bring in heads, body pieces and
 * ends, which are filed by connection key and passed to the delegate. For uploads it also counts
 * the bytes, so that a stop can cut those still arriving and wait for the answers to those that
 * are whole. The server, the delegates and the request tables have a mutex each, and delegates are
 * called with none of the three held, so they may call back in.
 */
#include "peer/http/TpHttpInterface.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "peer/TpPeer.h"
#include "peer/http/HttpBodySink.h"
#include "peer/http/ITpServerDelegate.h"
#include "peer/http/TpHttpServerConnectionProxy.h"
#include "peer/http/TpHttpServerRequest.h"
#include "peer/processor/TpPeerInfo.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/SystemInfo.h"

namespace {

// Room reserved in advance, not a limit on the number of requests.
constexpr std::size_t kRequestsCapacity = 100;
constexpr auto kPortsRetryDelay = std::chrono::milliseconds(5000);

std::string keyOf(const HttpConnection& connection) {
    return TpHttpServerConnectionProxy(connection).mProxy();
}

// The body's length its head announces, when it announces one.
std::optional<std::uint64_t> declaredLength(const HttpConnection& connection) {
    auto length = connection.header("Content-Length");
    std::uint64_t bytes = 0;
    // from_chars fails on text without a leading digit and on a number beyond 64 bits; both count
    // as no announced length, and the upload is then whole only when its body ends.
    if (!length ||
        std::from_chars(length->data(), length->data() + length->size(), bytes).ec != std::errc()) {
        return std::nullopt;
    }
    return bytes;
}

// The process's front, and the lock under which it is made.
struct ProcessFront {
    std::mutex mutex;
    std::shared_ptr<TpHttpInterface> front;
};

ProcessFront& processFront() {
    static ProcessFront slot;
    return slot;
}

}  // namespace

// A file's sink whose landed bytes the front counts before the file is
// told of them: bytes that land after a stop began, in a body that had not
// ended, are not told, and the upload is cut there.
class TpHttpInterface::CountedSink : public HttpBodySink {
public:
    CountedSink(std::weak_ptr<TpHttpInterface> front, std::string key,
                std::optional<std::uint64_t> length, std::weak_ptr<TpHttpServerRequest> request,
                std::shared_ptr<HttpBodySink> sink)
        : mFront(std::move(front)),
          mKey(std::move(key)),
          mLength(length),
          mRequest(std::move(request)),
          mSink(std::move(sink)) {}

    int fd() const override { return mSink->fd(); }
    std::uint64_t room() override { return mSink->room(); }
    bool landed(std::uint64_t bytes) override {
        // Both references are weak, so the sink keeps neither the front nor the request alive.
        // Once the front is gone the bytes go to the file's sink uncounted; once the request is
        // gone they are counted without the look for a reset.
        auto front = mFront.lock();
        auto request = mRequest.lock();
        if (front && !front->countUploadBytes(request ? &request->connection() : nullptr, mKey,
                                              mLength, bytes)) {
            if (request) {
                request->cut();
            }
            // The bytes are already in the file, but its sink does not hear of them, so its own
            // count stays where it was.
            return false;
        }
        return mSink->landed(bytes);
    }
    void failed(int error) override { mSink->failed(error); }

private:
    std::weak_ptr<TpHttpInterface> mFront;
    std::string mKey;
    std::optional<std::uint64_t> mLength;
    std::weak_ptr<TpHttpServerRequest> mRequest;
    std::shared_ptr<HttpBodySink> mSink;
};

std::shared_ptr<TpHttpInterface> TpHttpInterface::instance() {
    ProcessFront& slot = processFront();
    std::scoped_lock lock(slot.mutex);
    if (!slot.front) {
        slot.front = std::make_shared<TpHttpInterface>();
    }
    return slot.front;
}

// Gives the front only if instance() has made it, so asking does not start a server.
std::shared_ptr<TpHttpInterface> TpHttpInterface::made() {
    ProcessFront& slot = processFront();
    std::scoped_lock lock(slot.mutex);
    return slot.front;
}

std::optional<int> TpHttpInterface::peerPort() {
    // The slot's lock is released again before the server's lock is taken, so the two are not held
    // together.
    std::shared_ptr<TpHttpInterface> front = made();
    if (!front) {
        return std::nullopt;
    }
    std::scoped_lock lock(front->mServerMutex);
    return front->mServer ? front->mServer->plainPort() : std::nullopt;
}

// The server starts while the object is being built, before a shared_ptr owns it. startEngine
// therefore must not use shared_from_this; its handlers capture the plain pointer.
TpHttpInterface::TpHttpInterface() : mSystemVersion(&platform::systemVersion) {
    mRequests.reserve(kRequestsCapacity);
    startEngine();
}

TpHttpInterface::~TpHttpInterface() {
    // The handlers hold this object's plain pointer, so the server's threads must be joined before
    // the members go.
    stopServer();
}

void TpHttpInterface::startEngine() {
    HttpServer::Handlers handlers;
    handlers.onGet = [this](const HttpConnection& c) { resciveRequest(c); };
    handlers.onPost = [this](const HttpConnection& c) { resciveRequest(c); };
    handlers.onBodyPiece = [this](const HttpConnection& c, std::span<const std::uint8_t> piece) {
        resciveRequestData(c, piece);
    };
    handlers.onBodyEnd = [this](const HttpConnection& c) { resciveRequestFinished(c); };
    handlers.onFinished = [this](const HttpConnection& c) { overRequest(c); };
    // A command may wait for the user's answer to an offer: it always has a
    // worker. Uploads and the rest answer at once and, when they arrived
    // whole, are served without a hand-off; those still arriving leave a
    // quarter of the workers to the commands.
    handlers.quick = [](std::string_view, std::string_view uri) { return uri != kCommandPath; };
    handlers.awaited = [this](const std::string& address, std::string_view uri) {
        auto delegate = listener();
        return delegate && delegate->awaitsUpload(address, uri);
    };
    auto server = HttpServer::start(std::move(handlers));
    if (!server) {
        platform::logLine("TpHttpInterface: the HTTP server cannot start");
        return;
    }
    // The result is not looked at: a server whose ports did not open is kept too, and setPorts can
    // open them later.
    server->setOption("ports", platform::settings()->http.ports);
    std::scoped_lock lock(mServerMutex);
    mServer = std::move(server);
}

void TpHttpInterface::setServerDelegate(std::shared_ptr<ITpServerDelegate> delegate) {
    std::scoped_lock lock(mDelegateMutex);
    mListener = std::move(delegate);
}

void TpHttpInterface::setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    std::scoped_lock lock(mDelegateMutex);
    // Held weakly: the front does not keep the discovery delegate alive.
    mDiscoverListener = delegate;
}

// Hands out a shared reference taken under the lock. The caller uses it after the lock is
// released, and the delegate lives through that call even if it is replaced meanwhile.
std::shared_ptr<ITpServerDelegate> TpHttpInterface::listener() const {
    std::scoped_lock lock(mDelegateMutex);
    return mListener;
}

TpHttpInterface& TpHttpInterface::startServer() {
    if (!isRunning()) {
        startEngine();
        return *this;
    }
    // Re-binding a port that is open would drop the connections waiting on
    // it for nothing.
    if (mSystemVersion().starts_with("5") && listeningPorts().empty() && !setPorts()) {
        // The front may be destroyed before the delay is over, so the task holds it weakly and
        // then does nothing.
        std::weak_ptr<TpHttpInterface> weak = weak_from_this();
        platform::RunLoop::current().postDelayed(kPortsRetryDelay, [weak] {
            if (auto self = weak.lock()) {
                self->setPorts();
            }
        });
    }
    return *this;
}

void TpHttpInterface::setSystemVersionReader(std::function<std::string()> reader) {
    mSystemVersion = std::move(reader);
}

bool TpHttpInterface::setPorts() {
    std::scoped_lock lock(mServerMutex);
    return mServer && mServer->setPorts(platform::settings()->http.ports);
}

void TpHttpInterface::stopServer() {
    // The server is moved out under the lock, so a second call finds none and returns, and
    // isRunning() is false while the stop is still going on.
    std::unique_ptr<HttpServer> stopping;
    {
        std::scoped_lock lock(mServerMutex);
        stopping = std::move(mServer);
    }
    if (!stopping) {
        return;
    }
    // Told before the server is destroyed: a worker that waits inside the delegate would otherwise
    // hold up the joining of the threads.
    if (auto delegate = listener()) {
        delegate->onServerStopping();
    }
    // Outside the lock: stopping waits for every worker, and a worker's
    // delegate may ask about the server.
    stopping.reset();
}

bool TpHttpInterface::isRunning() const {
    std::scoped_lock lock(mServerMutex);
    return mServer != nullptr;
}

std::vector<int> TpHttpInterface::listeningPorts() const {
    std::scoped_lock lock(mServerMutex);
    return mServer ? mServer->listeningPorts() : std::vector<int>();
}

std::string TpHttpInterface::portsFailure() const {
    std::scoped_lock lock(mServerMutex);
    return mServer ? mServer->portsFailure() : std::string();
}

void TpHttpInterface::closeConnection(const HttpConnection& connection) {
    // Finishing comes before the erasing, so that overRequest can still find the request and tell
    // the delegate. Erasing a key that is already gone does nothing.
    connection.finish();
    std::string key = keyOf(connection);
    std::scoped_lock lock(mRequestsMutex);
    mRequests.erase(key);
    mWholeUploads.erase(key);
    mUploadBytes.erase(key);
}

Text TpHttpInterface::localIPAddress() {
    std::array<char, 256> host{};
    // The last byte is held back, so the zeroed array stays terminated even if the name fills it.
    if (::gethostname(host.data(), host.size() - 1) != 0) {
        return std::nullopt;
    }
    // Looks up the device's own name in the local domain: a host called "phone" is resolved as
    // "phone.local".
    std::string name = std::string(host.data()) + ".local";
    addrinfo hints{};
    // Only IPv4 results are asked for, which is what makes the cast to sockaddr_in below valid.
    // The first result is used.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); error != 0) {
        platform::logf("resolv %s", ::gai_strerror(error));
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::array<char, INET_ADDRSTRLEN> text{};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) == nullptr) {
        return std::nullopt;
    }
    return std::string(text.data());
}

std::shared_ptr<TpHttpServerRequest> TpHttpInterface::requestForKey(const std::string& key) const {
    std::scoped_lock lock(mRequestsMutex);
    auto found = mRequests.find(key);
    return found == mRequests.end() ? nullptr : found->second;
}

std::vector<std::string> TpHttpInterface::queuedUploads(const std::string& address) const {
    std::scoped_lock lock(mServerMutex);
    return mServer ? mServer->queuedUploads(address) : std::vector<std::string>();
}

std::size_t TpHttpInterface::liveRequestCount() const {
    std::scoped_lock lock(mRequestsMutex);
    return mRequests.size();
}

std::size_t TpHttpInterface::wholeUploadsUnanswered() const {
    std::scoped_lock lock(mRequestsMutex);
    return mWholeUploads.size();
}

void TpHttpInterface::cutUnendedUploads() {
    std::scoped_lock lock(mRequestsMutex);
    // Set under the lock that countUploadBytes reads it under, so each piece counted later sees
    // it.
    mCuttingUploads = true;
}

// Starts the cutting, then runs the main loop until no whole upload is left unanswered. Gives
// false if the grace passes first. An upload counts as answered once overRequest or
// closeConnection takes its key out.
bool TpHttpInterface::answerWholeUploads(std::chrono::milliseconds grace) {
    cutUnendedUploads();
    using Clock = std::chrono::steady_clock;
    auto graceEnds = Clock::now() + grace;
    auto answered = [&] {
        std::scoped_lock lock(mRequestsMutex);
        // While a delegate is still busy with a completed upload, the deadline moves along. With a
        // grace of 2000 ms and a store last seen running at 5000 ms, the wait ends at 7000 ms, not
        // at 2000.
        if (mUploadsBeingStored > 0) {
            graceEnds = Clock::now() + grace;
        }
        return mWholeUploads.empty();
    };
    auto& loop = platform::RunLoop::main();
    // The time given to runUntil is worked out before it runs, whereas the test may move the
    // deadline meanwhile. A wait that runs out is therefore checked against the current deadline
    // and repeated if time is left. The maximum keeps the time from going negative.
    while (!loop.runUntil(answered, std::max(graceEnds - Clock::now(), Clock::duration::zero()))) {
        if (Clock::now() >= graceEnds) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<TpHttpServerRequest> TpHttpInterface::lookup(
    const HttpConnection& connection) const {
    return requestForKey(keyOf(connection));
}

void TpHttpInterface::resciveRequest(const HttpConnection& connection) {
    // Every body but a command document is a file being uploaded.
    if (connection.uri() != kCommandPath) {
        connection.markFileBody();
    }
    auto request = std::make_shared<TpHttpServerRequest>(connection);
    // A file's body may go straight from the socket into its file, past
    // the piece handler: it is counted, and cut by a stop, there as well.
    request->setSinkWrapper(
        [front = weak_from_this(), key = keyOf(connection), length = declaredLength(connection),
         cutting = std::weak_ptr<TpHttpServerRequest>(request)](
            std::shared_ptr<HttpBodySink> sink) -> std::shared_ptr<HttpBodySink> {
            return std::make_shared<CountedSink>(front, key, length, cutting, std::move(sink));
        });
    {
        // Filed before the delegate hears of it, so that a lookup by key made from the delegate's
        // call finds the request.
        std::scoped_lock lock(mRequestsMutex);
        mRequests[keyOf(connection)] = request;
    }
    if (auto delegate = listener()) {
        delegate->onClientRequest(request);
    }
}

void TpHttpInterface::resciveRequestData(const HttpConnection& connection,
                                         std::span<const std::uint8_t> piece) {
    // May be none, for example after closeConnection; the delegate is then still given the piece,
    // without a request.
    auto request = lookup(connection);
    if (connection.uri() == kCommandPath) {
        noticeDesktop(connection, request);
    } else {
        // An upload is whole once its last byte is handed on: from then on
        // a stop answers it; before, a stop cuts it.
        if (!countUploadBytes(&connection, keyOf(connection), declaredLength(connection),
                              piece.size())) {
            // The piece that was refused is not handed on, so the delegate sees the body end
            // before it.
            connection.cut();
            return;
        }
    }
    if (auto delegate = listener()) {
        delegate->onClientData(
            std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()), request);
    }
}

// Adds the bytes to the upload's count and marks it whole when the announced length is reached.
// With a length of 1000, pieces of 600 and 400 bring the count to 600 and then 1000, and the
// second marks it. A length of 0 is whole at the first, empty piece. False means the upload must
// be cut and the bytes not passed on.
bool TpHttpInterface::countUploadBytes(const HttpConnection* connection, const std::string& key,
                                       std::optional<std::uint64_t> length, std::uint64_t bytes) {
    std::scoped_lock lock(mRequestsMutex);
    // An upload that is already whole gets through during a stop, because its sender is still owed
    // an answer.
    if (mCuttingUploads && mWholeUploads.count(key) == 0) {
        return false;
    }
    std::uint64_t& got = mUploadBytes[key];
    // Asked only for the piece that would complete the upload. If the client has reset the
    // connection by then, the upload is not marked whole, and a stop does not wait for it.
    // clientReset takes the connection's state_mutex inside mRequestsMutex, so code holding
    // state_mutex must not take mRequestsMutex.
    if (length && got + bytes >= *length && got < *length && connection != nullptr &&
        connection->clientReset()) {
        return false;
    }
    got += bytes;
    if (length && got >= *length) {
        mWholeUploads.insert(key);
    }
    return true;
}

// Reports a desktop peer to the discovery delegate under the address its command came from, if
// that differs from the one in its cookies.
void TpHttpInterface::noticeDesktop(const HttpConnection& connection,
                                    const std::shared_ptr<TpHttpServerRequest>& request) {
    if (!request) {
        return;
    }
    auto cookie = request->mHeaders.find("Cookie");
    if (cookie == request->mHeaders.end()) {
        return;
    }
    // A desktop client posts its commands from an address other than the
    // one it announces; it is met where it really is.
    auto peer = TpPeerInfo::createPeerFromCookies(cookie->second);
    std::string address = connection.remoteAddress();
    // The peer is left alone if it is no desktop, if it has no address or id, or if it already
    // announces the address it is seen at.
    if (!peer || peer->getProductType() != TpProductDesktop || !peer->getIp() ||
        *peer->getIp() == address || !peer->getPeerId()) {
        return;
    }
    std::shared_ptr<ITpDiscoveraDelegate> discover;
    {
        std::scoped_lock lock(mDelegateMutex);
        // The weak reference is turned into a strong one under the lock, and the call is made
        // after the lock is released.
        discover = mDiscoverListener.lock();
    }
    if (!discover) {
        return;
    }
    // The changes go into a copy, so the peer read from the cookies keeps the address it
    // announced.
    auto met = peer->copy();
    met->setMIp(address);
    met->setMDeviceType(TpDeviceTypeWifi);
    discover->onMeetDevice(met);
}

void TpHttpInterface::resciveRequestFinished(const HttpConnection& connection) {
    auto request = lookup(connection);
    if (!request) {
        return;
    }
    const bool upload = connection.uri() != kCommandPath;
    if (upload) {
        std::scoped_lock lock(mRequestsMutex);
        // This also covers a body without an announced length and one that ended short: both wait
        // for an answer from here on. For an upload already marked, the insert changes nothing.
        mWholeUploads.insert(keyOf(connection));
        // Raised before the delegate runs and lowered after it returns, which is how
        // answerWholeUploads knows that a slow store is still at work. The key stays in
        // mWholeUploads beyond that, until the connection is finished.
        ++mUploadsBeingStored;
    }
    if (auto delegate = listener()) {
        delegate->onCompletedRequest(request);
    }
    if (upload) {
        // The lock is not held over the delegate's call, which may take long and would block the
        // counting of other uploads.
        std::scoped_lock lock(mRequestsMutex);
        --mUploadsBeingStored;
    }
}

void TpHttpInterface::overRequest(const HttpConnection& connection) {
    std::string key = keyOf(connection);
    auto request = requestForKey(key);
    if (!request) {
        return;
    }
    if (auto delegate = listener()) {
        // The request is still filed during this call, so the delegate can look it up by key.
        delegate->onKillRequest(request);
    }
    std::scoped_lock lock(mRequestsMutex);
    // The table was unlocked while the delegate ran, so the entry may have gone or been replaced.
    // Only the request that was found above is taken out, together with its upload records.
    if (auto found = mRequests.find(key); found != mRequests.end() && found->second == request) {
        mRequests.erase(found);
        mWholeUploads.erase(key);
        mUploadBytes.erase(key);
    }
}
