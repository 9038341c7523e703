// The request loop: master thread, worker threads, reading a request,
// streaming it to the callbacks, replies and finishing connections.

#include <arpa/inet.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "peer/http/mg_context.h"
#include "peer/http/mg_request_head.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"

// A worker thread and what it keeps for its whole life.
struct HttpWorker {
    std::thread thread;
    // Signalled when the connection it serves is finished from another
    // thread or the server stops, to end a wait for the client.
    HttpFd wake;
    bool done = false;  // under thr_mutex: the thread has left its loop
    std::array<char, kBufferSize> buf{};
};

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kFileStreamPiece = 1024;
constexpr int kMasterPollMs = 1000;

std::atomic<std::uint64_t> gNextConnectionId{1};

SteadyClock::time_point deadlineAfter(int ms) {
    return ms > 0 ? SteadyClock::now() + std::chrono::milliseconds(ms)
                  : SteadyClock::time_point::max();
}

void signal(const HttpFd& fd) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd.get(), &one, sizeof one);
}

void drain(const HttpFd& fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd.get(), &count, sizeof count);
}

enum class Wait { Ready, Timeout, Woken };

// Waits until the socket is ready for the events, the wake descriptor is
// signalled, or the deadline passes.
Wait waitFor(int fd, short events, int wakeFd, SteadyClock::time_point deadline) {
    for (;;) {
        int ms = -1;
        if (deadline != SteadyClock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        }
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, ms);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wait::Woken;
        }
        if (n == 0) {
            if (ms >= 0 && SteadyClock::now() >= deadline) {
                return Wait::Timeout;
            }
            continue;
        }
        if (wakeFd >= 0 && fds[1].revents != 0) {
            return Wait::Woken;
        }
        return Wait::Ready;
    }
}

bool connectionEnded(mg_connection* conn) {
    return conn->finishing.load() || conn->cut.load() || conn->ctx->stop_flag.load() != 0;
}

// One read by the serving worker: the bytes read, 0 when the client closed,
// -1 on a failure or when the connection or the server ended, -2 when
// nothing came before the deadline.
int pull(mg_connection* conn, HttpWorker* worker, char* buf, int len,
         SteadyClock::time_point deadline) {
    for (;;) {
        if (connectionEnded(conn)) {
            return -1;
        }
        short want = POLLIN;
        if (conn->ssl != nullptr) {
            int n = 0;
            int err = SSL_ERROR_NONE;
            {
                std::scoped_lock lock(conn->tls_mutex);
                ERR_clear_error();
                n = SSL_read(conn->ssl, buf, len);
                if (n <= 0) {
                    err = SSL_get_error(conn->ssl, n);
                }
            }
            if (n > 0) {
                return n;
            }
            if (err == SSL_ERROR_WANT_WRITE) {
                want = POLLOUT;
            } else if (err != SSL_ERROR_WANT_READ) {
                ERR_clear_error();
                return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            }
        } else {
            ssize_t n = ::recv(conn->client.sock, buf, static_cast<std::size_t>(len), 0);
            if (n >= 0) {
                return static_cast<int>(n);
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return -1;
            }
        }
        switch (waitFor(conn->client.sock, want, worker->wake.get(), deadline)) {
            case Wait::Ready:
                break;
            case Wait::Timeout:
                return -2;
            case Wait::Woken:
                drain(worker->wake);
                break;
        }
    }
}

bool tlsHandshake(mg_connection* conn, HttpWorker* worker) {
    auto deadline = deadlineAfter(conn->read_timeout_ms);
    for (;;) {
        if (connectionEnded(conn)) {
            return false;
        }
        int n = 0;
        int err = SSL_ERROR_NONE;
        {
            std::scoped_lock lock(conn->tls_mutex);
            ERR_clear_error();
            n = SSL_accept(conn->ssl);
            if (n != 1) {
                err = SSL_get_error(conn->ssl, n);
            }
        }
        if (n == 1) {
            return true;
        }
        short want = err == SSL_ERROR_WANT_READ    ? POLLIN
                     : err == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                   : 0;
        if (want == 0) {
            ERR_clear_error();
            return false;
        }
        Wait wait = waitFor(conn->client.sock, want, worker->wake.get(), deadline);
        if (wait == Wait::Timeout) {
            return false;
        }
        if (wait == Wait::Woken) {
            drain(worker->wake);
        }
    }
}

// Writes under write_mutex, held by the caller: everything, or what went
// out before a failure or the write time-out (measured from the last
// progress).
std::int64_t writeLocked(mg_connection* conn, const char* buf, std::size_t len) {
    if (conn->closed) {
        return 0;
    }
    int timeoutMs = conn->write_timeout_ms;
    auto deadline = deadlineAfter(timeoutMs);
    std::size_t sent = 0;
    while (sent < len) {
        short want = POLLOUT;
        if (conn->ssl != nullptr) {
            int chunk = static_cast<int>(std::min<std::size_t>(len - sent, INT_MAX));
            int n = 0;
            int err = SSL_ERROR_NONE;
            {
                std::scoped_lock lock(conn->tls_mutex);
                ERR_clear_error();
                n = SSL_write(conn->ssl, buf + sent, chunk);
                if (n <= 0) {
                    err = SSL_get_error(conn->ssl, n);
                }
            }
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                deadline = deadlineAfter(timeoutMs);
                continue;
            }
            if (err == SSL_ERROR_WANT_READ) {
                want = POLLIN;
            } else if (err != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                break;
            }
        } else {
            ssize_t n = ::send(conn->client.sock, buf + sent, len - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                deadline = deadlineAfter(timeoutMs);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                break;
            }
        }
        if (waitFor(conn->client.sock, want, -1, deadline) != Wait::Ready) {
            break;
        }
    }
    return static_cast<std::int64_t>(sent);
}

// Closes the socket: by the serving worker, or by whoever finishes the
// connection once no worker serves it.
void closeConnection(mg_connection* conn) {
    std::scoped_lock writeLock(conn->write_mutex);
    std::scoped_lock stateLock(conn->state_mutex);
    if (conn->closed) {
        return;
    }
    if (conn->ssl != nullptr) {
        SSL_free(conn->ssl);
        conn->ssl = nullptr;
    }
    if (int fd = conn->client.sock; fd != -1) {
        ::shutdown(fd, SHUT_WR);
        // Reading what the client still sent keeps the close from turning
        // into a reset that could destroy the reply in flight.
        std::array<char, 1024> discard{};
        while (::recv(fd, discard.data(), discard.size(), 0) > 0) {
        }
        ::close(fd);
        conn->client.sock = -1;
    }
    conn->closed = true;
}

void runCallback(mg_connection* conn, int key) {
    mg_callback callback;
    if (find_callback(conn->ctx, key, &callback)) {
        callback.func(conn, &conn->request_info, callback.user_data);
    }
}

void streamBody(mg_connection* conn, HttpWorker* worker, const char* first, int firstLen,
                std::uint64_t expected) {
    mg_callback postData;
    bool deliver = find_callback(conn->ctx, kKeyPostData, &postData);
    int timeoutMs = conn->read_timeout_ms;
    std::uint64_t delivered = 0;
    auto hand = [&](const char* data, int len) {
        if (deliver) {
            mg_post_chunk chunk{data, len, postData.user_data};
            postData.func(conn, &conn->request_info, &chunk);
        }
        delivered += static_cast<std::uint64_t>(len);
    };
    // A connection finished by a callback (a refused upload) is served no
    // further: no more reads from it and no more pieces.
    if (!conn->finishing.load() && !conn->cut.load()) {
        hand(first, firstLen);
    }
    while (delivered < expected && !conn->finishing.load()) {
        int n = pull(conn, worker, worker->buf.data(), kBufferSize - 1, deadlineAfter(timeoutMs));
        if (n <= 0) {
            break;
        }
        hand(worker->buf.data(), n);
    }
}

void processRequest(mg_connection* conn, HttpWorker* worker) {
    mg_request_info& ri = conn->request_info;
    char* buf = worker->buf.data();
    int len = 0;
    int headLen = 0;
    // The whole head must arrive within one read time-out, however it is
    // split, so that a slow client cannot hold the worker.
    auto deadline = deadlineAfter(conn->read_timeout_ms);
    for (;;) {
        int n = pull(conn, worker, buf + len, kBufferSize - 1 - len, deadline);
        if (n <= 0) {
            break;
        }
        len += n;
        headLen = request_head_length(buf, len);
        if (headLen > 0 || len >= kBufferSize - 1) {
            break;
        }
    }
    if (headLen <= 0) {
        if (len == 0 || connectionEnded(conn)) {
            finish_connection(conn);
        } else {
            send_error(conn, 400, "Bad Request", "Can not parse request: [%.*s]", len, buf);
        }
        return;
    }

    std::memcpy(conn->head.data(), buf, static_cast<std::size_t>(headLen));
    conn->head[static_cast<std::size_t>(headLen)] = '\0';
    ri.remote_ip = static_cast<long>(ntohl(conn->client.rsa.u.sin.sin_addr.s_addr));
    ri.remote_port = ntohs(conn->client.rsa.u.sin.sin_port);
    if (!parse_request_head(conn->head.data(), &ri)) {
        ri.request_method = nullptr;
        ri.uri = nullptr;
        send_error(conn, 400, "Bad Request", "Can not parse request: [%.*s]", len, buf);
        return;
    }
    if (ri.http_version_major != 1 || (ri.http_version_minor != 0 && ri.http_version_minor != 1)) {
        send_error(conn, 505, "HTTP version not supported", "%s", "Weird HTTP version");
        log_access(conn);
        return;
    }
    conn->birth_time = std::chrono::system_clock::to_time_t(platform::wallNow());
    if (!decode_uri(ri.uri)) {
        send_error(conn, 400, "Bad Request", "%s", "NUL in the request URI");
        log_access(conn);
        return;
    }
    normalize_uri(ri.uri);

    std::string_view method = ri.request_method;
    if (method == "GET") {
        runCallback(conn, kKeyGet);
        log_access(conn);
    } else if (method == "POST") {
        std::int64_t expected = request_content_length(&ri);
        if (expected < 0) {
            send_error(conn, 400, "Bad Request", "Can not parse request: [%.*s]", len, buf);
            return;
        }
        runCallback(conn, kKeyPost);
        log_access(conn);
        streamBody(conn, worker, buf + headLen, len - headLen,
                   static_cast<std::uint64_t>(expected));
        runCallback(conn, kKeyPostFinished);
    } else {
        send_error(conn, 404, "Not Found", "%s", "File not found");
        log_access(conn);
    }
}

void serve(mg_context* ctx, HttpWorker* worker, const mg_socket& sock) {
    auto conn = std::make_shared<mg_connection>();
    conn->ctx = ctx;
    conn->keep_ctx = ctx->self;
    conn->client = sock;
    conn->id = gNextConnectionId.fetch_add(1);
    conn->serving = true;
    conn->worker = worker;
    conn->owner = std::this_thread::get_id();
    {
        auto settings = platform::settings();
        conn->read_timeout_ms = settings->http.readTimeoutMs;
        conn->write_timeout_ms = settings->http.writeTimeoutMs;
    }
    {
        std::scoped_lock lock(ctx->conn_mutex);
        ctx->open_connections[conn->id] = conn;
    }
    drain(worker->wake);
    conn->birth_time = std::chrono::system_clock::to_time_t(platform::wallNow());

    bool ready = true;
    if (sock.is_ssl != 0) {
        conn->ssl = new_tls_session(conn.get());
        if (conn->ssl == nullptr) {
            ready = false;
        } else if (!tlsHandshake(conn.get(), worker)) {
            cry(conn.get(), "%s: SSL handshake error", "worker_thread");
            ready = false;
        }
    }
    if (ready) {
        processRequest(conn.get(), worker);
    } else {
        finish_connection(conn.get());
    }
    // The last callback has returned and what is left is bounded: the
    // worker counts as idle from here, so that the master hands it the next
    // connection instead of starting a thread.
    {
        std::scoped_lock lock(ctx->thr_mutex);
        ++ctx->num_idle;
    }

    bool closeNow = false;
    {
        std::scoped_lock lock(conn->state_mutex);
        conn->serving = false;
        conn->worker = nullptr;
        closeNow = conn->finished && !conn->closed;
    }
    if (closeNow) {
        closeConnection(conn.get());
    }
}

void workerExit(mg_context* ctx, HttpWorker* worker) {
    --ctx->num_threads;
    worker->done = true;
    ctx->thr_cond.notify_all();
}

void workerThread(mg_context* ctx, HttpWorker* worker) {
    // A new worker is idle once it waits; one that served a connection
    // counted itself idle already (serve).
    bool countedIdle = false;
    for (;;) {
        int idleSeconds = option_int(ctx, kOptionIdleTime, 10);
        auto deadline = SteadyClock::now() + std::chrono::seconds(std::max(idleSeconds, 0)) +
                        std::chrono::seconds(1);
        mg_socket sock;
        {
            std::unique_lock lock(ctx->thr_mutex);
            if (!countedIdle) {
                ++ctx->num_idle;
            }
            countedIdle = true;
            bool got = ctx->empty_cond.wait_until(lock, deadline, [ctx] {
                return ctx->sq_head != ctx->sq_tail || ctx->stop_flag.load() != 0;
            });
            ctx->num_idle = std::max(ctx->num_idle - 1, 0);
            if (!got || ctx->stop_flag.load() != 0) {
                workerExit(ctx, worker);
                return;
            }
            sock = ctx->queue[static_cast<std::size_t>(ctx->sq_tail % kQueueSize)];
            ++ctx->sq_tail;
            while (ctx->sq_tail > kQueueSize) {
                ctx->sq_tail -= kQueueSize;
                ctx->sq_head -= kQueueSize;
            }
            ctx->full_cond.notify_one();
        }
        serve(ctx, worker, sock);
    }
}

// Under thr_mutex.
void reapWorkers(mg_context* ctx) {
    for (auto it = ctx->workers.begin(); it != ctx->workers.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = ctx->workers.erase(it);
        } else {
            ++it;
        }
    }
}

// Under thr_mutex.
void startWorker(mg_context* ctx) {
    reapWorkers(ctx);
    auto worker = std::make_unique<HttpWorker>();
    worker->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!worker->wake.valid()) {
        cry(ctx->server_conn.get(), "Cannot start thread: %d", errno);
        return;
    }
    try {
        worker->thread = std::thread(workerThread, ctx, worker.get());
    } catch (const std::system_error& e) {
        cry(ctx->server_conn.get(), "Cannot start thread: %d", e.code().value());
        return;
    }
    ++ctx->num_threads;
    ctx->workers.push_back(std::move(worker));
}

// Queues an accepted connection, waiting while the queue is full, and starts
// a worker for it unless an idle one will take it.
void putSocket(mg_context* ctx, const mg_socket& sock) {
    std::unique_lock lock(ctx->thr_mutex);
    ctx->full_cond.wait(lock, [ctx] {
        return ctx->sq_head - ctx->sq_tail < kQueueSize || ctx->stop_flag.load() != 0;
    });
    if (ctx->stop_flag.load() != 0) {
        ::close(sock.sock);
        return;
    }
    ctx->queue[static_cast<std::size_t>(ctx->sq_head % kQueueSize)] = sock;
    ++ctx->sq_head;
    if (ctx->sq_head - ctx->sq_tail > ctx->num_idle && ctx->num_threads < ctx->max_threads) {
        startWorker(ctx);
    }
    ctx->empty_cond.notify_one();
}

// Under the ports option lock. False when no connection was waiting.
bool acceptNewConnection(mg_context* ctx, const mg_socket& listener) {
    mg_socket accepted;
    socklen_t len = sizeof(accepted.rsa.u.sin);
    int fd = ::accept4(listener.sock, &accepted.rsa.u.sa, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    accepted.sock = fd;
    accepted.rsa.len = len;
    accepted.lsa = listener.lsa;
    accepted.is_ssl = listener.is_ssl;
    bool allowed = true;
    {
        std::scoped_lock lock(ctx->opt_mutex[kOptionAcl]);
        if (const Text& acl = ctx->options[kOptionAcl]) {
            // A list that does not parse denies: an access list that fails
            // open would admit exactly those it was written to keep out.
            allowed = check_acl(ctx, acl->c_str(), ntohl(accepted.rsa.u.sin.sin_addr.s_addr)) == 1;
        }
    }
    if (!allowed) {
        cry(ctx->server_conn.get(), "%s: %s is not allowed to connect", "accept_new_connection",
            ip_text(accepted.rsa).c_str());
        ::close(fd);
        return true;
    }
    putSocket(ctx, accepted);
    return true;
}

void masterThread(mg_context* ctx) {
    std::vector<pollfd> fds;
    while (ctx->stop_flag.load() == 0) {
        int generation = 0;
        fds.clear();
        {
            std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
            for (int i = 0; i < ctx->num_listeners; ++i) {
                fds.push_back({ctx->listeners[static_cast<std::size_t>(i)].sock, POLLIN, 0});
            }
            generation = ctx->listeners_generation;
        }
        fds.push_back({ctx->wake.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), kMasterPollMs) <= 0) {
            continue;
        }
        if (fds.back().revents != 0) {
            drain(ctx->wake);
        }
        if (ctx->stop_flag.load() != 0) {
            break;
        }
        std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
        // Listeners re-opened meanwhile: the descriptors polled may be gone.
        if (generation != ctx->listeners_generation) {
            continue;
        }
        for (int i = 0; i < ctx->num_listeners; ++i) {
            if ((fds[static_cast<std::size_t>(i)].revents & POLLIN) != 0) {
                // Everything already waiting, a queue's worth at most, so
                // that the other listeners get their turn.
                for (int n = 0; n < kQueueSize && ctx->stop_flag.load() == 0; ++n) {
                    if (!acceptNewConnection(ctx, ctx->listeners[static_cast<std::size_t>(i)])) {
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace

std::string ip_text(const usa& address) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &address.u.sin.sin_addr, text.data(), text.size());
    return text.data();
}

void wake_master(mg_context* ctx) {
    if (ctx->wake.valid()) {
        signal(ctx->wake);
    }
}

int live_threads(mg_context* ctx) {
    std::scoped_lock lock(ctx->thr_mutex);
    return ctx->num_threads;
}

int idle_threads(mg_context* ctx) {
    std::scoped_lock lock(ctx->thr_mutex);
    return ctx->num_idle;
}

bool find_callback(mg_context* ctx, int key, mg_callback* out) {
    std::scoped_lock lock(ctx->bind_mutex);
    for (int i = 0; i < ctx->num_callbacks; ++i) {
        const mg_callback& callback = ctx->callbacks[static_cast<std::size_t>(i)];
        if (callback.key == 0 || callback.key == key) {
            *out = callback;
            return true;
        }
    }
    return false;
}

void add_callback(mg_context* ctx, int key, const char* uri_regex, mg_callback_t func,
                  void* user_data) {
    {
        std::scoped_lock lock(ctx->bind_mutex);
        if (func == nullptr) {
            for (int i = 0; i < ctx->num_callbacks; ++i) {
                if (ctx->callbacks[static_cast<std::size_t>(i)].key == 0 ||
                    ctx->callbacks[static_cast<std::size_t>(i)].key == key) {
                    std::move(ctx->callbacks.begin() + i + 1,
                              ctx->callbacks.begin() + ctx->num_callbacks,
                              ctx->callbacks.begin() + i);
                    ctx->callbacks[static_cast<std::size_t>(--ctx->num_callbacks)] = mg_callback{};
                    break;
                }
            }
            return;
        }
        if (ctx->num_callbacks < kMaxCallbacks - 1) {
            mg_callback& callback = ctx->callbacks[static_cast<std::size_t>(ctx->num_callbacks++)];
            callback.uri_regex = uri_regex != nullptr ? Text(uri_regex) : std::nullopt;
            callback.func = func;
            callback.is_auth = 0;
            callback.key = key;
            callback.user_data = user_data;
            return;
        }
    }
    cry(ctx->server_conn.get(), "Too many callbacks! Increase MAX_CALLBACKS.");
}

void mg_set_over_callback(mg_context* ctx, mg_callback_t func, void* user_data) {
    add_callback(ctx, kKeyOver, nullptr, func, user_data);
}

void mg_set_get_callback(mg_context* ctx, mg_callback_t func, void* user_data) {
    add_callback(ctx, kKeyGet, nullptr, func, user_data);
}

void mg_set_post_callback(mg_context* ctx, mg_callback_t func, void* user_data) {
    add_callback(ctx, kKeyPost, nullptr, func, user_data);
}

void mg_set_post_data_callback(mg_context* ctx, mg_callback_t func, void* user_data) {
    add_callback(ctx, kKeyPostData, nullptr, func, user_data);
}

void mg_set_post_finished_callback(mg_context* ctx, mg_callback_t func, void* user_data) {
    add_callback(ctx, kKeyPostFinished, nullptr, func, user_data);
}

void mg_set_uri_callback(mg_context* ctx, const char* uri_regex, mg_callback_t func,
                         void* user_data) {
    if (uri_regex == nullptr) {
        return;
    }
    add_callback(ctx, kKeyUri, uri_regex, func, user_data);
}

mg_context* mg_start() {
    std::shared_ptr<mg_context> ctx;
    try {
        ctx = std::make_shared<mg_context>();
        ctx->server_conn = std::make_shared<mg_connection>();
    } catch (const std::bad_alloc&) {
        platform::logf("cannot allocate mongoose context");
        return nullptr;
    }
    ctx->self = ctx;
    ctx->server_conn->ctx = ctx.get();
    ctx->server_conn->client.rsa.u.sin.sin_family = AF_INET;
    ctx->error_log.kind = mg_log_stream::Kind::ProcessLog;
    ctx->log_callback = &log_to_error_stream;
    ctx->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!start_options(ctx.get())) {
        close_all_listening_sockets(ctx.get());
        release_options(ctx.get());
        ctx->stop_flag = 2;
        ctx->server_conn.reset();
        ctx->self.reset();
        return nullptr;
    }
    try {
        ctx->master = std::thread(masterThread, ctx.get());
    } catch (const std::system_error& e) {
        cry(ctx->server_conn.get(), "%s: %s", "start_thread", e.what());
    }
    return ctx.get();
}

void mg_stop(mg_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    ctx->stop_flag = 1;
    wake_master(ctx);
    { std::scoped_lock lock(ctx->thr_mutex); }
    ctx->empty_cond.notify_all();
    ctx->full_cond.notify_all();
    if (ctx->master.joinable()) {
        ctx->master.join();
    }
    {
        std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
        close_all_listening_sockets(ctx);
    }
    // Workers waiting for a client's bytes or for room to write wake now;
    // callbacks that block are waited for.
    std::vector<std::shared_ptr<mg_connection>> open;
    {
        std::scoped_lock lock(ctx->conn_mutex);
        for (auto& [id, conn] : ctx->open_connections) {
            open.push_back(conn);
        }
    }
    for (auto& conn : open) {
        std::scoped_lock lock(conn->state_mutex);
        if (!conn->closed && conn->client.sock != -1) {
            ::shutdown(conn->client.sock, SHUT_RDWR);
        }
        if (conn->serving && conn->worker != nullptr) {
            signal(conn->worker->wake);
        }
    }
    {
        std::scoped_lock lock(ctx->thr_mutex);
        for (; ctx->sq_tail != ctx->sq_head; ++ctx->sq_tail) {
            ::close(ctx->queue[static_cast<std::size_t>(ctx->sq_tail % kQueueSize)].sock);
        }
    }
    std::list<std::unique_ptr<HttpWorker>> workers;
    {
        std::scoped_lock lock(ctx->thr_mutex);
        workers = std::move(ctx->workers);
    }
    for (auto& worker : workers) {
        worker->thread.join();
    }
    workers.clear();
    // Connections whose callbacks returned without finishing them.
    open.clear();
    {
        std::scoped_lock lock(ctx->conn_mutex);
        for (auto& [id, conn] : ctx->open_connections) {
            open.push_back(conn);
        }
    }
    for (auto& conn : open) {
        finish_connection(conn.get());
    }
    open.clear();
    release_options(ctx);
    ctx->stop_flag = 2;
    ctx->server_conn.reset();
    // Connections kept by their users hold the context until they go.
    auto self = std::move(ctx->self);
    self.reset();
}

std::int64_t mg_write(mg_connection* conn, const void* buf, std::size_t len) {
    if (conn == nullptr || (buf == nullptr && len != 0)) {
        return 0;
    }
    std::scoped_lock lock(conn->write_mutex);
    if (conn->finishing.load()) {
        return 0;
    }
    return writeLocked(conn, static_cast<const char*>(buf), len);
}

std::int64_t write_claimed(mg_connection* conn, const void* buf, std::size_t len) {
    std::scoped_lock lock(conn->write_mutex);
    return writeLocked(conn, static_cast<const char*>(buf), len);
}

int mg_printf(mg_connection* conn, const char* fmt, ...) {
    std::array<char, kBufferSize> buf{};
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buf.data(), buf.size(), fmt, args);
    va_end(args);
    if (n < 0) {
        cry(conn, "vsnprintf error");
        return 0;
    }
    if (n >= static_cast<int>(buf.size())) {
        cry(conn, "truncating vsnprintf buffer: [%.*s]", 200, buf.data());
        n = static_cast<int>(buf.size()) - 1;
    }
    return static_cast<int>(mg_write(conn, buf.data(), static_cast<std::size_t>(n)));
}

void send_opened_file_stream(mg_connection* conn, FILE* fp, std::uint64_t len) {
    std::array<char, kFileStreamPiece> buf{};
    std::uint64_t sent = 0;
    while (sent < len) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), len - sent));
        std::size_t n = std::fread(buf.data(), 1, want, fp);
        if (n == 0) {
            break;
        }
        std::int64_t written = mg_write(conn, buf.data(), n);
        if (written > 0) {
            conn->num_bytes_sent += static_cast<std::uint64_t>(written);
            sent += static_cast<std::uint64_t>(written);
        }
        if (written != static_cast<std::int64_t>(n)) {
            break;
        }
    }
}

void send_error(mg_connection* conn, int status, const char* reason, const char* fmt, ...) {
    conn->request_info.status_code = status;
    std::array<char, kErrorBodySize> body{};
    int bodyLen = 0;
    if (status >= 200 && status != 204 && status != 304) {
        bodyLen = std::snprintf(body.data(), body.size(), "Error %d: %s", status, reason);
        bodyLen = std::clamp(bodyLen, 0, static_cast<int>(body.size()) - 1);
        cry(conn, "%s", body.data());
        if (bodyLen < static_cast<int>(body.size()) - 1) {
            body[static_cast<std::size_t>(bodyLen++)] = '\n';
            body[static_cast<std::size_t>(bodyLen)] = '\0';
        }
        va_list args;
        va_start(args, fmt);
        int n = std::vsnprintf(body.data() + bodyLen,
                               body.size() - static_cast<std::size_t>(bodyLen), fmt, args);
        va_end(args);
        if (n > 0) {
            bodyLen = std::min(bodyLen + n, static_cast<int>(body.size()) - 1);
        }
    }
    conn->num_bytes_sent = static_cast<std::uint64_t>(bodyLen);
    // Head and body leave in one write, the body as the bytes counted.
    std::array<char, kBufferSize> reply{};
    int headLen = std::snprintf(reply.data(), reply.size(),
                                "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\n"
                                "Content-Length: %d\r\nConnection: close\r\n\r\n",
                                status, reason, bodyLen);
    headLen = std::clamp(headLen, 0, static_cast<int>(reply.size()) - 1);
    int total = std::min(headLen + bodyLen, static_cast<int>(reply.size()));
    std::memcpy(reply.data() + headLen, body.data(), static_cast<std::size_t>(total - headLen));
    mg_write(conn, reply.data(), static_cast<std::size_t>(total));
    finish_connection(conn);
}

bool claim_finish(mg_connection* conn) {
    return !conn->finishing.exchange(true);
}

void complete_finish(mg_connection* conn) {
    mg_context* ctx = conn->ctx;
    runCallback(conn, kKeyOver);
    bool closeNow = false;
    {
        std::scoped_lock lock(conn->state_mutex);
        conn->finished = true;
        if (conn->serving && conn->owner != std::this_thread::get_id()) {
            // The worker may be reading this socket: end the reply here and
            // let the worker close the descriptor, so that nothing can touch
            // it once it is reused.
            if (!conn->closed && conn->client.sock != -1) {
                ::shutdown(conn->client.sock, SHUT_WR);
            }
            if (conn->worker != nullptr) {
                signal(conn->worker->wake);
            }
        } else {
            closeNow = true;
        }
    }
    if (closeNow) {
        closeConnection(conn);
    }
    // Dropped outside the lock: this may be the last reference to the
    // connection, and through it to the context.
    std::shared_ptr<mg_connection> entry;
    {
        std::scoped_lock lock(ctx->conn_mutex);
        if (auto it = ctx->open_connections.find(conn->id); it != ctx->open_connections.end()) {
            entry = std::move(it->second);
            ctx->open_connections.erase(it);
        }
    }
}

void finish_connection(mg_connection* conn) {
    if (conn == nullptr || !claim_finish(conn)) {
        return;
    }
    complete_finish(conn);
}

void cut_connection(mg_connection* conn) {
    if (conn == nullptr) {
        return;
    }
    bool finishHere = false;
    {
        std::scoped_lock lock(conn->state_mutex);
        if (conn->finished || conn->closed) {
            return;
        }
        conn->cut = true;
        if (!conn->serving) {
            finishHere = true;
        } else if (conn->worker != nullptr && conn->owner != std::this_thread::get_id()) {
            signal(conn->worker->wake);
        }
    }
    if (finishHere) {
        finish_connection(conn);
    }
}
