#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Text.h"
#include "peer/TpDeviceContext.h"
#include "peer/http/HttpServer.h"

class ITpServerDelegate;
class TpHttpServerRequest;

// The peer HTTP server as the engine sees it: owns the server on the peer
// port (the http.ports setting, "2146"), turns each connection's callbacks
// into a TpHttpServerRequest and delegate calls, and reports desktop
// clients that post commands from an address other than the one they
// announce. Every callback runs on the worker thread serving its
// connection; delegates are called outside every lock of the front.
class TpHttpInterface : public ITpServer, public std::enable_shared_from_this<TpHttpInterface> {
public:
    // The path of peer commands.
    static constexpr std::string_view kCommandPath = "/qz_server_info?cmd";

    // The process's front, made (and its server started) on first use.
    static std::shared_ptr<TpHttpInterface> instance();
    // Where peers reach this process: the port of the first listener
    // without TLS of the process's front. None when the front is not made
    // (it is not made here) or has no such listener.
    static std::optional<int> peerPort();
    // The process's front when it is made, else none (it is not made here).
    static std::shared_ptr<TpHttpInterface> made();

    // Starts the server on the ports of the settings.
    TpHttpInterface();
    ~TpHttpInterface() override;
    TpHttpInterface(const TpHttpInterface&) = delete;
    TpHttpInterface& operator=(const TpHttpInterface&) = delete;

    void setServerDelegate(std::shared_ptr<ITpServerDelegate> delegate) override;
    // Not owned.
    void setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) override;

    // Starts a stopped server again. A running one on a system whose
    // version begins with "5" opens its port when it has none open (an open
    // one stays as it is), trying once more 5 s later on the calling
    // thread's run loop when that fails.
    TpHttpInterface& startServer();
    // Where the system's version is read (tests stand in another).
    void setSystemVersionReader(std::function<std::string()> reader);
    // Re-opens the listeners on the ports of the settings.
    bool setPorts();
    // Stops the server; blocks until every worker has ended. The server
    // delegate hears onServerStopping() first, so that it lets go of the
    // workers it holds.
    void stopServer();
    bool isRunning() const;
    // The ports the server listens on (a test may have asked for port 0).
    std::vector<int> listeningPorts() const;
    std::vector<std::string> queuedUploads(const std::string& address) const override;
    // Why the server does not listen on every port of its list ("port
    // 2146: Address already in use"); empty when it does or is stopped.
    std::string portsFailure() const;
    // Finishes the connection (its request entry goes with it).
    void closeConnection(const HttpConnection& connection);
    // The address of the host's name with ".local", or none.
    static Text localIPAddress();

    // The live request of a connection key, or none.
    std::shared_ptr<TpHttpServerRequest> requestForKey(const std::string& key) const;
    std::size_t liveRequestCount() const;
    // Uploads that arrived whole and whose answers have not gone out yet.
    std::size_t wholeUploadsUnanswered() const;
    // From now on an upload whose body has not ended is cut: what a stop
    // reports as unfinished cannot then arrive whole behind its report.
    void cutUnendedUploads();
    // Before a stop: cuts the uploads still arriving and runs the main loop
    // until those that arrived whole are answered. The grace is for the
    // answers' way out, counted from when no whole upload is being stored
    // any more: storing is the device's own work, which stopping the server
    // waits for anyway, and cutting its connection meanwhile would lose only
    // the answer of a file that was kept. True when every one was answered.
    bool answerWholeUploads(std::chrono::milliseconds grace);

private:
    void startEngine();
    std::shared_ptr<ITpServerDelegate> listener() const;
    std::shared_ptr<TpHttpServerRequest> lookup(const HttpConnection& connection) const;

    void resciveRequest(const HttpConnection& connection);
    void resciveRequestData(const HttpConnection& connection, std::span<const std::uint8_t> piece);
    void resciveRequestFinished(const HttpConnection& connection);
    void overRequest(const HttpConnection& connection);
    void noticeDesktop(const HttpConnection& connection,
                       const std::shared_ptr<TpHttpServerRequest>& request);
    // Counts more bytes of an upload's body, whether handed as a piece or
    // written straight into its file; whole once it has its announced
    // length. False, counting nothing, when a stop cuts it (its body had
    // not ended when the stop began), and when its last bytes are read after
    // the sender reset the connection: it gave the upload up (it stopped,
    // or waited in vain while this device stalled) and says it failed.
    bool countUploadBytes(const HttpConnection* connection, const std::string& key,
                          std::optional<std::uint64_t> length, std::uint64_t bytes);
    class CountedSink;

    mutable std::mutex mServerMutex;  // mServer; never held while it stops
    std::unique_ptr<HttpServer> mServer;

    std::function<std::string()> mSystemVersion;  // set before the server is used

    mutable std::mutex mDelegateMutex;
    std::shared_ptr<ITpServerDelegate> mListener;
    std::weak_ptr<ITpDiscoveraDelegate> mDiscoverListener;

    mutable std::mutex mRequestsMutex;
    std::unordered_map<std::string, std::shared_ptr<TpHttpServerRequest>> mRequests;
    std::unordered_set<std::string> mWholeUploads;                // keys of mRequests
    std::unordered_map<std::string, std::uint64_t> mUploadBytes;  // body bytes handed on
    std::size_t mUploadsBeingStored = 0;  // whole uploads in the delegate's hands
    bool mCuttingUploads = false;
};
