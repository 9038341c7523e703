#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "peer/http/HttpConnection.h"

struct mg_context;
class HttpTlsLoader;

// The peer HTTP server as one owned object: starts the engine, turns its
// callbacks into the handlers below and stops it (joining every thread) when
// it goes. Handlers run on the thread serving the connection (a worker, or
// for quick requests the event loop that read them) and may block a worker; a handler answers with
// HttpConnection::respond or finish, then or later from any thread.
class HttpServer {
public:
    struct Handlers {
        // The head of a GET request has been read.
        std::function<void(const HttpConnection&)> onGet;
        // The head of a POST request has been read; its body follows.
        std::function<void(const HttpConnection&)> onPost;
        // One piece of a POST body, as received (the first piece holds what
        // came with the head, possibly nothing).
        std::function<void(const HttpConnection&, std::span<const std::uint8_t>)> onBodyPiece;
        // The POST body ended, whole or not.
        std::function<void(const HttpConnection&)> onBodyEnd;
        // The connection is being finished, before its socket closes.
        std::function<void(const HttpConnection&)> onFinished;
        // Whether a request (method, decoded path) that arrived whole, head
        // and body, may be served on the thread that accepted it instead of
        // a worker: only when its handlers never block and answer briefly.
        // Without it every request goes to a worker. Asked too when the
        // body has not all arrived: a request it lets through then waits for
        // its client only, and such requests leave a quarter of the workers
        // to the rest.
        std::function<bool(std::string_view method, std::string_view uri)> quick;
        // Whether this side awaits an upload (a request the quick test let
        // through whose body has not all arrived) from the address (dotted)
        // to the decoded path, that waits for a worker beyond its share:
        // only such a one makes an address holding more workers than its own
        // give one up. Asked once for each upload that waits, on an event
        // loop. Without it no address gives one up for another.
        std::function<bool(const std::string& address, std::string_view uri)> awaited;
    };

private:
    struct PrivateTag {};

public:
    // A running server without listeners; none when the engine cannot start.
    static std::unique_ptr<HttpServer> start(Handlers handlers);
    HttpServer(Handlers handlers, PrivateTag) : mHandlers(std::move(handlers)) {}
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // As mg_set_option: -1 unknown name, 0 refused (and not stored), 1 set.
    int setOption(const std::string& name, const Text& value);
    Text option(const std::string& name) const;
    // Re-opens the listeners ("127.0.0.1:0" picks a free port).
    bool setPorts(const std::string& ports);
    // The ports the listeners are bound to, in list order.
    std::vector<int> listeningPorts() const;
    // The port of the first listener without TLS, in list order.
    std::optional<int> plainPort() const;
    // Why the last ports list did not open a listener for every entry
    // ("port 2146: Address already in use"); empty when it did.
    std::string portsFailure() const;
    // Worker threads alive, and those of them waiting for a connection.
    int liveThreads() const;
    int idleThreads() const;
    // Connections whose request head has not arrived yet.
    int headWaits() const;
    // The decoded paths of the uploads from the address (dotted) that wait
    // in the server's own queue for a worker, their heads read.
    std::vector<std::string> queuedUploads(const std::string& address) const;
    // Where the TLS set-up finds its library (tests).
    void setTlsLoader(std::shared_ptr<HttpTlsLoader> loader);

    mg_context* context() const { return mCtx; }

private:
    Handlers mHandlers;
    mg_context* mCtx = nullptr;
};
