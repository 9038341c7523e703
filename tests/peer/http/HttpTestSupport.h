#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peer/http/HttpServer.h"
#include "support/RawTcpClient.h"

namespace http_test {

using testing_support::RawTcpClient;

// Sends the request on a new connection and returns all the server wrote.
std::string exchange(int port, std::string_view request);

// The exact bytes of one of the engine's error replies.
std::string errorReply(int status, std::string_view reason, std::string_view text);

// Lines of the process log, captured for the life of the object.
class HttpLogCapture {
public:
    HttpLogCapture();
    ~HttpLogCapture();
    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;

private:
    struct State;
    std::shared_ptr<State> mState;
};

// Waits for a condition that other threads make true, with a bound.
class Signal {
public:
    // Runs the change under the lock, then wakes the waiters.
    void notify(const std::function<void()>& change = {});
    // Runs the reader under the lock.
    void read(const std::function<void()>& reader);
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds bound = std::chrono::seconds(10));

private:
    std::mutex mMutex;
    std::condition_variable mCond;
};

// Polls a condition that no one signals (thread counts) until it holds or
// the bound passes.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(10));

// Sends the bytes in pieces of `piece`, one every `every`, until they are
// all sent, the server closes, or the test is done with it: a client's pace,
// on a thread of its own.
class PacedSender {
public:
    PacedSender(RawTcpClient& client, std::string bytes, std::size_t piece,
                std::chrono::milliseconds every);
    ~PacedSender();
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

private:
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

// A server on 127.0.0.1 (a free port) whose handlers record what they see
// and answer GETs and finished POSTs with a small 200, unless a test
// replaces them.
class RecordingServer {
public:
    struct Request {
        std::uint64_t id = 0;
        std::string method;
        std::string uri;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> pieces;
        bool ended = false;
        int finished = 0;
    };

    RecordingServer();
    explicit RecordingServer(HttpServer::Handlers extra);
    ~RecordingServer();

    HttpServer& server() { return *mServer; }
    int port() const { return mPort; }
    std::vector<Request> requests();
    // Waits until the condition holds for the recorded requests.
    bool waitFor(const std::function<bool(const std::vector<Request>&)>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Stops the server now (joins every thread).
    void stop();

private:
    Request& find(std::uint64_t id);

    std::vector<Request> mRequests;  // under mSignal
    Signal mSignal;
    std::unique_ptr<HttpServer> mServer;
    int mPort = 0;
};

// The reply the recording server gives.
std::string okReply(std::string_view body);

}  // namespace http_test
