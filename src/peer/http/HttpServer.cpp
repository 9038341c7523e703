/*
 * Runs the engine as one owned object and turns its C callbacks into calls of the handlers. Each
 * callback gets back a pointer to the server's own Handlers and wraps the raw connection in a
 * handle. The server starts without listeners, so the callbacks are in place before ports are
 * opened and requests arrive. The other methods pass their question or setting on to the engine.
 */
#include "peer/http/HttpServer.h"

#include <arpa/inet.h>

#include <array>

#include "peer/http/HttpTlsLoader.h"
#include "peer/http/mg_context.h"

namespace {

HttpServer::Handlers& handlersOf(void* userData) {
    return *static_cast<HttpServer::Handlers*>(userData);
}

void onGet(mg_connection* conn, const mg_request_info*, void* userData) {
    handlersOf(userData).onGet(HttpConnection(conn));
}

void onPost(mg_connection* conn, const mg_request_info*, void* userData) {
    handlersOf(userData).onPost(HttpConnection(conn));
}

void onBodyEnd(mg_connection* conn, const mg_request_info*, void* userData) {
    handlersOf(userData).onBodyEnd(HttpConnection(conn));
}

void onFinished(mg_connection* conn, const mg_request_info*, void* userData) {
    handlersOf(userData).onFinished(HttpConnection(conn));
}

// Here the last argument is the chunk, not the user data, which the chunk carries itself. The span
// points at the chunk's bytes without copying them, so a handler that keeps them must copy.
void onBodyPiece(mg_connection* conn, const mg_request_info*, void* arg) {
    const auto* chunk = static_cast<const mg_post_chunk*>(arg);
    handlersOf(chunk->user_data)
        .onBodyPiece(HttpConnection(conn), std::span<const std::uint8_t>(
                                               reinterpret_cast<const std::uint8_t*>(chunk->data),
                                               static_cast<std::size_t>(chunk->len)));
}

bool isQuick(const mg_request_info* info, void* userData) {
    return handlersOf(userData).quick(info->request_method, info->uri);
}

std::string dotted(std::uint32_t ip) {
    in_addr address{htonl(ip)};
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &address, text.data(), text.size());
    return text.data();
}

bool isAwaited(std::uint32_t ip, const char* uri, void* userData) {
    return handlersOf(userData).awaited(dotted(ip), uri);
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start(Handlers handlers) {
    auto server = std::make_unique<HttpServer>(std::move(handlers), PrivateTag{});
    server->mCtx = mg_start();
    if (server->mCtx == nullptr) {
        return nullptr;
    }
    // The engine keeps this address. It stays right when the unique_ptr is moved, because the
    // server object itself does not move.
    Handlers* h = &server->mHandlers;
    // A handler left empty is not registered: calling an empty std::function would throw on the
    // engine's thread.
    if (h->onGet) {
        mg_set_get_callback(server->mCtx, &onGet, h);
    }
    if (h->onPost) {
        mg_set_post_callback(server->mCtx, &onPost, h);
    }
    if (h->onBodyPiece) {
        mg_set_post_data_callback(server->mCtx, &onBodyPiece, h);
    }
    if (h->onBodyEnd) {
        mg_set_post_finished_callback(server->mCtx, &onBodyEnd, h);
    }
    if (h->onFinished) {
        mg_set_over_callback(server->mCtx, &onFinished, h);
    }
    if (h->quick) {
        mg_set_quick_callback(server->mCtx, &isQuick, h);
    }
    if (h->awaited) {
        mg_set_awaited_callback(server->mCtx, &isAwaited, h);
    }
    return server;
}

HttpServer::~HttpServer() {
    if (mCtx == nullptr) {
        return;
    }
    // The engine stops here, in the destructor's body, while mHandlers still exists: members are
    // destroyed only afterwards, and the threads use them until they are joined.
    mg_stop(mCtx);
}

int HttpServer::setOption(const std::string& name, const Text& value) {
    // A missing value is passed as a null pointer, which is distinct from an empty string.
    return mg_set_option(mCtx, name.c_str(), value ? value->c_str() : nullptr);
}

Text HttpServer::option(const std::string& name) const {
    return get_option(mCtx, name.c_str());
}

bool HttpServer::setPorts(const std::string& ports) {
    return mg_set_ports(mCtx, ports.c_str()) == 1;
}

std::vector<int> HttpServer::listeningPorts() const {
    return listening_ports(mCtx);
}

std::optional<int> HttpServer::plainPort() const {
    int port = first_plain_port(mCtx);
    return port < 0 ? std::nullopt : std::optional<int>(port);
}

std::string HttpServer::portsFailure() const {
    return ports_failure(mCtx);
}

int HttpServer::liveThreads() const {
    return live_threads(mCtx);
}

int HttpServer::idleThreads() const {
    return idle_threads(mCtx);
}

int HttpServer::headWaits() const {
    return head_waits(mCtx);
}

std::vector<std::string> HttpServer::queuedUploads(const std::string& address) const {
    in_addr ip{};
    // inet_pton gives 1 only for a well-formed dotted address; other text yields an empty list.
    if (::inet_pton(AF_INET, address.c_str(), &ip) != 1) {
        return {};
    }
    return queued_paths(mCtx, ntohl(ip.s_addr));
}

void HttpServer::setTlsLoader(std::shared_ptr<HttpTlsLoader> loader) {
    set_tls_loader(mCtx, std::move(loader));
}
