#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/NetNamespace.h"

namespace testing_support {

// A small HTTP server on 127.0.0.1 for tests of clients. One thread accepts
// connections one after the other; for each it reads the request head,
// records the exact bytes and hands the connection to the script, which
// reads as much of the body as it wants and replies (or does not). Every
// blocking call gives up when the server stops.
class ScriptedHttpServer {
public:
    struct Request {
        std::string head;  // the exact bytes up to and including the empty line
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
        std::string body;                                          // the body bytes the script read

        // The first field of that name in any letter case.
        std::optional<std::string> header(std::string_view name) const;
        std::size_t count(std::string_view name) const;
    };

    class Exchange {
    public:
        const Request& request() const;
        std::uint64_t contentLength() const;
        // Reads up to n more body bytes; fewer when the client closed.
        std::string readBody(std::uint64_t n);
        // Reads the body the head announced.
        void readWholeBody();
        bool write(std::string_view bytes);
        // A whole reply with "Content-Length" and "Connection: close".
        bool respond(int status, std::string_view body,
                     const std::vector<std::pair<std::string, std::string>>& headers = {});
        // Waits (bounded) until the client has closed its end.
        bool waitForClose(std::chrono::milliseconds bound = std::chrono::seconds(10));
        // Waits (bounded) until done() is true; false when the server stops.
        bool waitUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(10));

    private:
        friend class ScriptedHttpServer;
        Exchange(ScriptedHttpServer& server, int fd, std::size_t index);
        bool waitReadable(std::chrono::milliseconds bound);

        ScriptedHttpServer& mServer;
        int mFd;
        std::size_t mIndex;
        std::string mBuffered;  // body bytes read with the head
        std::uint64_t mBodyRead = 0;
    };
    using Script = std::function<void(Exchange&)>;

    // The default script reads the whole body and replies 200 with "ok".
    explicit ScriptedHttpServer(Script script = {});
    // The same on every address of a test namespace (url() still names
    // 127.0.0.1: a peer there is reached at the host's address).
    explicit ScriptedHttpServer(const NetNamespace& ns, Script script = {});
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const { return mPort; }
    std::string url(std::string_view path = "/") const;
    void setScript(Script script);
    // From now on each connection is served on a thread of its own, for
    // clients that open connections ahead of their requests and leave them
    // idle (a browser's preconnects), which would hold up the next one.
    void serveConcurrently() { mConcurrent = true; }

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    // Connections whose script has returned and that are closed.
    std::size_t finishedCount() const;

private:
    void listenOn(std::uint32_t host);
    void serve();
    void handle(int fd);
    void update(std::size_t index, const std::function<void(Request&)>& change);
    bool stopping() const;

    int mListenFd = -1;
    int mStopFd = -1;
    int mPort = 0;
    mutable std::mutex mMutex;
    Script mScript;
    // A deque: a request taken while other connections are served stays
    // where it is (a vector would move it under the exchange reading it).
    std::deque<Request> mRequests;
    std::size_t mFinished = 0;
    std::thread mThread;
    std::atomic<bool> mConcurrent{false};
    std::vector<std::thread> mWorkers;  // only the serving thread adds
};

}  // namespace testing_support
