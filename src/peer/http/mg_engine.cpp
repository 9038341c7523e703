// The request loop: event loops that accept connections and read heads,
// worker threads, streaming a request to the callbacks, replies and
// finishing connections.

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "peer/RunDescriptors.h"
#include "peer/http/HttpBodySink.h"
#include "peer/http/mg_context.h"
#include "peer/http/mg_request_head.h"
#include "platform/Clock.h"
#include "platform/DescriptorCount.h"
#include "platform/Log.h"
#include "platform/Settings.h"

// A serving thread's copy of the registrations, so that looking one up takes
// no lock shared with the other threads: taken again when they change.
struct HttpCallbacks {
    struct Entry {
        int key = 0;
        mg_callback_t func = nullptr;
        void* user_data = nullptr;
    };
    std::uint64_t generation = 0;  // none taken yet
    std::array<Entry, kMaxCallbacks> entries{};
    int count = 0;
    mg_quick_callback_t quick = nullptr;
    void* quick_data = nullptr;
};

// A worker thread and what it keeps for its whole life.
struct HttpWorker {
    // Started with pthread_create, whose failure (out of threads or memory
    // when the server is flooded) is a code to handle, not an exception.
    pthread_t thread{};
    mg_context* ctx = nullptr;
    // Signalled when the connection it serves is finished from another
    // thread or the server stops, to end a wait for the client.
    HttpFd wake;
    // Set before wake is signalled, so that a request starts by emptying it
    // only when something was signalled.
    std::atomic<bool> woken{false};
    // Under thr_mutex: the thread has left its loop; a connection handed to
    // it while it waited.
    bool done = false;
    std::optional<HttpJob> job;
    // Signalled, under thr_mutex, when it is given a job or the server stops.
    std::condition_variable cond;
    // Body pieces are read into it.
    std::vector<char> buf = std::vector<char>(kBodyPieceSize);
    // The pipe a body goes through from the socket to its file (splice),
    // made at its first use and empty between pieces; pipeBytes is its
    // capacity.
    HttpFd pipeRead;
    HttpFd pipeWrite;
    int pipeBytes = 0;
    // Used by its own thread only.
    HttpCallbacks callbacks;
};

// An event loop that ran out of descriptors stops watching the listeners
// for this long rather than wake again and again for connections it cannot
// take.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// A connection whose head has not arrived yet, owned by the event loop that
// accepted it.
struct HttpHeadWait {
    mg_socket sock;
    std::uint32_t ip = 0;  // host byte order
    std::unique_ptr<char[]> bytes;
    int len = 0;
    std::chrono::steady_clock::time_point deadline;
    std::list<std::unique_ptr<HttpHeadWait>>::iterator pos;
    bool inScratch = false;   // its bytes are still in the loop's buffer
    bool drained = false;     // the last read took less than it asked
    bool registered = false;  // counted under its address, watched by epoll
    // Its epoll entry reports events. Entries report once: one that fired
    // needs no removal, since closing the socket removes it.
    bool armed = false;
    bool evicted = false;  // under its shard's mutex: closed for a newer one
};

// The connections waiting for their head, by address, oldest first; in
// shards so that the loops seldom meet on one lock.
struct HttpHeadWaits {
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<std::uint32_t, std::deque<HttpHeadWait*>> byAddress;
    };
    std::array<Shard, 16> shards;
    Shard& shardOf(std::uint32_t ip) { return shards[(ip * 2654435761u) >> 28]; }
};

// One event loop: accepts on every listener (shared with the other loops)
// and reads heads; a connection leaves it once its head is whole.
struct HttpLoop {
    std::thread thread;
    HttpFd epoll;
    HttpFd wake;
    int generation = -1;  // of the listeners it watches
    // In the order accepted, which is the order of their deadlines.
    std::list<std::unique_ptr<HttpHeadWait>> waiting;
    std::array<char, kBufferSize> scratch{};
    // A head parsed to ask the quick test.
    std::array<char, kBufferSize> headCopy{};
    // Serves the quick requests that arrive whole on this loop's thread.
    HttpWorker server;
    // The connections in waiting, changed by the loop's thread only.
    std::atomic<int> headWaits{0};
    // Out of descriptors: the listeners are left alone until then.
    std::optional<std::chrono::steady_clock::time_point> acceptResume;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kFileStreamPiece = 1024;
constexpr int kLoopPollMs = 1000;
// Connections accepted per wake-up: one, as each arrival wakes a loop that
// waits; a loop that took many would serve them one after the other while
// the other loops sit idle, and a late one waits for all before it.
constexpr int kAcceptBatch = 1;
// Heads that did not arrive in time, closed per wake-up.
constexpr int kExpiryBatch = 16;
constexpr std::uint64_t kWakeTag = 0;

std::atomic<std::uint64_t> gNextConnectionId{1};
constexpr std::uint64_t kIdBlock = 1024;

// A new connection id: each thread takes them in blocks, so that threads do
// not meet on one counter for each connection.
std::uint64_t nextConnectionId() {
    thread_local std::uint64_t next = 0;
    thread_local std::uint64_t end = 0;
    if (next == end) {
        next = gNextConnectionId.fetch_add(kIdBlock);
        end = next + kIdBlock;
    }
    return next++;
}

// The shard of the open connections that this thread lists its own in.
std::size_t ownOpenShard(mg_context* ctx) {
    static std::atomic<std::size_t> nextShard{0};
    thread_local std::size_t shard = nextShard.fetch_add(1);
    return shard % ctx->open_connections.size();
}

// The http settings that serving threads read for each connection, taken
// again only when the settings change.
struct HttpLimits {
    std::uint64_t generation = 0;  // none taken yet
    int readTimeoutMs = 0;
    int writeTimeoutMs = 0;
    int headTimeoutMs = 0;  // the shorter of the head's and the read's
    int headWaitsPerAddress = 0;
    int bodyTimeoutMs = 0;
    int fileBodyMinRate = 0;
    int workersPerAddress = 0;
};

int headTimeoutMs(const platform::Settings& settings);

const HttpLimits& limits() {
    thread_local HttpLimits cached;
    if (std::uint64_t generation = platform::settingsGeneration();
        generation != cached.generation) {
        auto settings = platform::settings();
        cached = {generation,
                  settings->http.readTimeoutMs,
                  settings->http.writeTimeoutMs,
                  headTimeoutMs(*settings),
                  settings->http.headWaitsPerAddress,
                  settings->http.bodyTimeoutMs,
                  settings->http.fileBodyMinBytesPerSecond,
                  settings->http.workersPerAddress};
    }
    return cached;
}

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

void wakeWorker(HttpWorker* worker) {
    worker->woken.store(true);
    signal(worker->wake);
}

void drainWorker(HttpWorker* worker) {
    worker->woken.store(false);
    drain(worker->wake);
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

// Waits for a serving worker's read until the socket is ready for want; a
// wake-up of the worker is taken and the read tried again. False once the
// deadline has passed.
bool awaitSocket(mg_connection* conn, HttpWorker* worker, short want,
                 SteadyClock::time_point deadline) {
    switch (waitFor(conn->client.sock, want, worker->wake.get(), deadline)) {
        case Wait::Ready:
            return true;
        case Wait::Timeout:
            return false;
        case Wait::Woken:
            drainWorker(worker);
            return true;
    }
    return true;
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
        if (!awaitSocket(conn, worker, want, deadline)) {
            return -2;
        }
    }
}

// The worker's pipe for splicing a body, made when it has none; false when
// none can be made (out of descriptors), and the body is read as usual.
bool bodyPipe(HttpWorker* worker) {
    if (worker->pipeRead.valid()) {
        return true;
    }
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    worker->pipeRead.reset(fds[0]);
    worker->pipeWrite.reset(fds[1]);
    // A smaller pipe (the system's bound for pipes may be lower) only takes
    // more calls.
    ::fcntl(fds[1], F_SETPIPE_SZ, kBodyPipeSize);
    worker->pipeBytes = std::max(::fcntl(fds[1], F_GETPIPE_SZ), 4096);
    return true;
}

// Dropped when bytes may be left in it: the next body gets an empty one.
void dropBodyPipe(HttpWorker* worker) {
    worker->pipeRead.reset();
    worker->pipeWrite.reset();
    worker->pipeBytes = 0;
}

// As pull, for a connection without TLS, moving up to len bytes from the
// socket into the worker's pipe (empty before); -3 when the socket cannot
// be spliced.
int spliceIn(mg_connection* conn, HttpWorker* worker, int len, SteadyClock::time_point deadline) {
    for (;;) {
        if (connectionEnded(conn)) {
            return -1;
        }
        ssize_t n = ::splice(conn->client.sock, nullptr, worker->pipeWrite.get(), nullptr,
                             static_cast<std::size_t>(len), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            return -3;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        if (!awaitSocket(conn, worker, POLLIN, deadline)) {
            return -2;
        }
    }
}

// Moves the len bytes in the worker's pipe into the file: how many went
// in, with the error when not all did.
std::uint64_t spliceOut(HttpWorker* worker, int fd, std::uint64_t len, int* error) {
    std::uint64_t moved = 0;
    while (moved < len) {
        ssize_t n =
            ::splice(worker->pipeRead.get(), nullptr, fd, nullptr,
                     static_cast<std::size_t>(std::min<std::uint64_t>(len - moved, kBodyWriteSize)),
                     SPLICE_F_MOVE);
        if (n > 0) {
            moved += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        *error = n == 0 ? EIO : errno;
        break;
    }
    return moved;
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
            drainWorker(worker);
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

// A counted connection's socket was closed: it holds no place among the
// server's connections any more.
void releaseConnection(mg_context* ctx, mg_socket& sock) {
    if (!sock.counted) {
        return;
    }
    sock.counted = false;
    std::scoped_lock lock(ctx->conns_mutex);
    --ctx->conns_open;
    if (auto found = ctx->conns_by_address.find(sock.rsa.u.sin.sin_addr.s_addr);
        found != ctx->conns_by_address.end() && --found->second <= 0) {
        ctx->conns_by_address.erase(found);
    }
}

// Closes the socket of a connection that never had a record.
void closeSocket(mg_context* ctx, mg_socket& sock) {
    ::close(sock.sock);
    sock.sock = -1;
    releaseConnection(ctx, sock);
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
        // Unread bytes from the client would turn the close into a reset
        // that could destroy the reply in flight: when there are some, the
        // reply is ended first and what the client still sends is read.
        // A request read whole, with nothing after it, just before a reply
        // given at once needs no look.
        std::array<char, 1024> discard{};
        if (!conn->drained && ::recv(fd, discard.data(), discard.size(), 0) > 0) {
            ::shutdown(fd, SHUT_WR);
            while (::recv(fd, discard.data(), discard.size(), 0) > 0) {
            }
        }
        ::close(fd);
        conn->client.sock = -1;
        releaseConnection(conn->ctx, conn->client);
    }
    conn->closed = true;
}

// The registrations' copy of the thread that serves for the context (its
// loop or worker thread), none on other threads.
thread_local mg_context* tServingContext = nullptr;
thread_local HttpCallbacks* tCallbacks = nullptr;

void serveFor(mg_context* ctx, HttpWorker* worker) {
    tServingContext = ctx;
    tCallbacks = &worker->callbacks;
}

// The thread's copy of the registrations, up to date.
HttpCallbacks& currentCallbacks(mg_context* ctx, HttpCallbacks& copy) {
    if (copy.generation != ctx->callbacks_generation.load(std::memory_order_acquire)) {
        std::scoped_lock lock(ctx->bind_mutex);
        copy.count = 0;
        for (int i = 0; i < ctx->num_callbacks; ++i) {
            const mg_callback& callback = ctx->callbacks[static_cast<std::size_t>(i)];
            copy.entries[static_cast<std::size_t>(copy.count++)] = {callback.key, callback.func,
                                                                    callback.user_data};
        }
        copy.quick = ctx->quick;
        copy.quick_data = ctx->quick_data;
        copy.generation = ctx->callbacks_generation.load();
    }
    return copy;
}

// The registration for the key, as find_callback finds it.
bool lookupCallback(mg_context* ctx, int key, HttpCallbacks::Entry* out) {
    if (tServingContext != ctx || tCallbacks == nullptr) {
        mg_callback callback;
        if (!find_callback(ctx, key, &callback)) {
            return false;
        }
        *out = {callback.key, callback.func, callback.user_data};
        return true;
    }
    const HttpCallbacks& copy = currentCallbacks(ctx, *tCallbacks);
    for (int i = 0; i < copy.count; ++i) {
        const HttpCallbacks::Entry& entry = copy.entries[static_cast<std::size_t>(i)];
        if (entry.key == 0 || entry.key == key) {
            *out = entry;
            return true;
        }
    }
    return false;
}

void runCallback(mg_connection* conn, int key) {
    HttpCallbacks::Entry callback;
    if (lookupCallback(conn->ctx, key, &callback)) {
        callback.func(conn, &conn->request_info, callback.user_data);
    }
}

// The body's sink, taken once when the body starts: none can be set after.
std::shared_ptr<HttpBodySink> takeBodySink(mg_connection* conn) {
    std::scoped_lock lock(conn->state_mutex);
    conn->body_started = true;
    return std::move(conn->body_sink);
}

void streamBody(mg_connection* conn, HttpWorker* worker, const char* first, int firstLen,
                std::uint64_t expected) {
    HttpCallbacks::Entry postData;
    bool deliver = lookupCallback(conn->ctx, kKeyPostData, &postData);
    int timeoutMs = conn->read_timeout_ms;
    // A command's body is bound by a whole time; a file's, whose size has no
    // bound, by a least rate over each read time-out instead.
    bool file = conn->file_body.load();
    auto whole = file ? SteadyClock::time_point::max() : deadlineAfter(conn->body_timeout_ms);
    bool rated = file && timeoutMs > 0 && conn->file_body_min_rate > 0;
    auto windowStart = SteadyClock::now();
    std::uint64_t windowBytes = 0;
    std::uint64_t delivered = 0;
    // The window as other threads see it (giveWayToWaiting).
    auto show = [&] {
        conn->body_window_start.store(windowStart.time_since_epoch().count());
        conn->body_window_bytes.store(windowBytes);
    };
    show();
    conn->body_rated = rated;
    conn->body_streaming = true;
    auto hand = [&](const char* data, int len) {
        if (deliver) {
            mg_post_chunk chunk{data, len, postData.user_data};
            postData.func(conn, &conn->request_info, &chunk);
        }
        delivered += static_cast<std::uint64_t>(len);
        windowBytes += static_cast<std::uint64_t>(len);
        conn->body_window_bytes.store(windowBytes);
    };
    // Whether the body kept its least rate over the window just ended; the
    // next window starts.
    auto keptRate = [&](SteadyClock::time_point now) {
        auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart);
        bool kept = windowBytes * 1000 >= static_cast<std::uint64_t>(conn->file_body_min_rate) *
                                              static_cast<std::uint64_t>(elapsedMs.count());
        windowStart = now;
        windowBytes = 0;
        show();
        return kept;
    };
    // A connection finished by a callback (a refused upload) is served no
    // further: no more reads from it and no more pieces.
    if (!conn->finishing.load() && !conn->cut.load()) {
        hand(first, firstLen);
    }
    // The rest goes straight into the sink's file when there is one, as far
    // as it takes bytes; TLS bodies, and what the sink does not take (more
    // bytes than it expects), are read and handed as pieces.
    std::shared_ptr<HttpBodySink> sink = takeBodySink(conn);
    bool splicing = sink && conn->ssl == nullptr && delivered < expected && bodyPipe(worker);
    // The n bytes in the pipe go to the sink's file; false when no more of
    // the body is taken.
    auto land = [&](int n) {
        delivered += static_cast<std::uint64_t>(n);
        windowBytes += static_cast<std::uint64_t>(n);
        conn->body_window_bytes.store(windowBytes);
        int error = 0;
        std::uint64_t moved = spliceOut(worker, sink->fd(), static_cast<std::uint64_t>(n), &error);
        bool more = moved == 0 || sink->landed(moved);
        if (moved < static_cast<std::uint64_t>(n)) {
            dropBodyPipe(worker);
            sink->failed(error);
            return false;
        }
        return more;
    };
    while (delivered < expected && !conn->finishing.load()) {
        auto deadline = std::min(deadlineAfter(timeoutMs), whole);
        auto windowEnd = rated ? windowStart + std::chrono::milliseconds(timeoutMs)
                               : SteadyClock::time_point::max();
        std::uint64_t room = splicing ? std::min({sink->room(), expected - delivered,
                                                  static_cast<std::uint64_t>(worker->pipeBytes)})
                                      : 0;
        int n = room > 0
                    ? spliceIn(conn, worker, static_cast<int>(room), std::min(deadline, windowEnd))
                    : pull(conn, worker, worker->buf.data(), kBodyPieceSize,
                           std::min(deadline, windowEnd));
        if (n == -3) {
            splicing = false;
            continue;
        }
        auto now = SteadyClock::now();
        if (n == -2 && rated && now >= windowEnd && now < deadline) {
            if (!keptRate(now)) {
                cry(conn, "%s: a file's body came slower than %d bytes a second", "read_body",
                    conn->file_body_min_rate);
                break;
            }
            continue;
        }
        if (n <= 0) {
            if (n == -2 && now >= whole) {
                cry(conn, "%s: the body did not arrive in %d ms", "read_body",
                    conn->body_timeout_ms);
            }
            break;
        }
        if (room == 0) {
            hand(worker->buf.data(), n);
        } else if (!land(n)) {
            break;
        }
        if (rated && now >= windowEnd && !keptRate(now)) {
            cry(conn, "%s: a file's body came slower than %d bytes a second", "read_body",
                conn->file_body_min_rate);
            break;
        }
    }
    conn->body_rated = false;
    conn->body_streaming = false;
}

// The head time-out: the shorter of the head's and the read's, 0 for none.
int headTimeoutMs(const platform::Settings& settings) {
    int head = settings.http.headTimeoutMs;
    int read = settings.http.readTimeoutMs;
    return head <= 0 ? read : read <= 0 ? head : std::min(head, read);
}

// Reads the head on the worker (a TLS connection, whose head the event loop
// could not read): all of it within the head time-out, however it is split.
int readHead(mg_connection* conn, HttpWorker* worker, char* buf, int* headLen) {
    int len = 0;
    auto deadline = deadlineAfter(conn->head_timeout_ms);
    for (;;) {
        int n = pull(conn, worker, buf + len, kBufferSize - 1 - len, deadline);
        if (n <= 0) {
            break;
        }
        len += n;
        *headLen = request_head_length(buf, len);
        if (*headLen > 0 || len >= kBufferSize - 1) {
            break;
        }
    }
    return len;
}

// Serves the request whose first bytes are in buf (len of them, the head
// complete unless none were read yet); drained when the read that took them
// found nothing after them.
void processRequest(mg_connection* conn, HttpWorker* worker, char* buf, int len, bool drained) {
    mg_request_info& ri = conn->request_info;
    int headLen = len > 0 ? request_head_length(buf, len) : 0;
    if (len == 0) {
        buf = worker->buf.data();
        len = readHead(conn, worker, buf, &headLen);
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
        conn->drained = drained && headLen == len;
        runCallback(conn, kKeyGet);
        log_access(conn);
    } else if (method == "POST") {
        std::int64_t expected = request_content_length(&ri);
        if (expected < 0) {
            send_error(conn, 400, "Bad Request", "Can not parse request: [%.*s]", len, buf);
            return;
        }
        conn->drained = drained && expected == len - headLen;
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

// At the end of its serving, on the serving thread (the context is alive):
// a connection that someone else still holds keeps the context alive too.
void keepContextIfKept(mg_context* ctx, const std::shared_ptr<mg_connection>& conn) {
    if (conn.use_count() > 1) {
        conn->keep_ctx = ctx->self;
    }
}

// Serves the job; true when its connection gave its place to one that
// waits (giveWay).
bool serve(mg_context* ctx, HttpWorker* worker, HttpJob& job) {
    const mg_socket& sock = job.sock;
    auto conn = std::make_shared<mg_connection>();
    conn->ctx = ctx;
    conn->client = sock;
    conn->id = nextConnectionId();
    conn->serving = true;
    conn->worker = worker;
    conn->owner = std::this_thread::get_id();
    const HttpLimits& now = limits();
    conn->read_timeout_ms = now.readTimeoutMs;
    conn->write_timeout_ms = now.writeTimeoutMs;
    conn->head_timeout_ms = now.headTimeoutMs;
    conn->body_timeout_ms = now.bodyTimeoutMs;
    conn->file_body_min_rate = now.fileBodyMinRate;
    conn->paced = job.paced;
    conn->open_shard = ownOpenShard(ctx);
    conn->listed = true;
    {
        auto& shard = ctx->open_connections[conn->open_shard];
        std::scoped_lock lock(shard.mutex);
        shard.byId.emplace(conn->id, conn);
    }
    if (worker->woken.exchange(false)) {
        drain(worker->wake);
    }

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
        processRequest(conn.get(), worker, job.data, job.data != nullptr ? job.len : 0,
                       job.drained);
    } else {
        finish_connection(conn.get());
    }

    bool closeNow = false;
    bool gaveWay = false;
    {
        std::scoped_lock lock(conn->state_mutex);
        conn->serving = false;
        conn->worker = nullptr;
        closeNow = conn->finished && !conn->closed;
        gaveWay = conn->gave_way.load();
    }
    if (closeNow) {
        closeConnection(conn.get());
    }
    keepContextIfKept(ctx, conn);
    return gaveWay;
}

bool startWorker(mg_context* ctx);

}  // namespace

// Under thr_mutex: a connection of the address (network byte order) is no
// longer served nor queued.
void releaseAddress(mg_context* ctx, std::uint32_t ip) {
    if (auto found = ctx->workers_by_address.find(ip); found != ctx->workers_by_address.end()) {
        if (--found->second <= 0) {
            ctx->workers_by_address.erase(found);
        }
    }
}

// Under thr_mutex: the most workers alive at once: the option's cap, or
// fewer where the descriptors leave room for fewer.
int workerCap(const mg_context* ctx) {
    return std::min(ctx->max_threads, ctx->budget_workers.load());
}

// Under thr_mutex: gives the connection to a waiting worker, or queues it; false when it would need a new worker and none
// can start (the connection is left to the caller).
bool handToWorker(mg_context* ctx, HttpJob& job) {
    if (!ctx->idle_workers.empty()) {
        HttpWorker* worker = ctx->idle_workers.back();
        ctx->idle_workers.pop_back();
        worker->job = std::move(job);
        worker->cond.notify_one();
        return true;
    }
    if (ctx->num_threads >= workerCap(ctx) || startWorker(ctx)) {
        ctx->ready.push_back(std::move(job));
        return true;
    }
    return false;
}

namespace {

// Under thr_mutex. Its thread is joined by the next look of an event loop
// (or the server's stop).
void workerExit(mg_context* ctx, HttpWorker* worker) {
    std::erase(ctx->idle_workers, worker);
    --ctx->num_threads;
    worker->done = true;
    ++ctx->workers_done;
    ctx->thr_cond.notify_all();
}

// What an ended worker held, given back as it ends: nobody wakes it or
// hands it a body any more, and a flood of connections leaves as many
// descriptors and buffers otherwise until the next worker starts.
void releaseWorker(HttpWorker* worker) {
    dropBodyPipe(worker);
    worker->wake.reset();
    std::vector<char>().swap(worker->buf);
}

void workerThread(mg_context* ctx, HttpWorker* worker) {
    serveFor(ctx, worker);
    for (;;) {
        int idleSeconds = option_int(ctx, kOptionIdleTime, 10);
        auto deadline = SteadyClock::now() + std::chrono::seconds(std::max(idleSeconds, 0)) +
                        std::chrono::seconds(1);
        HttpJob job;
        {
            std::unique_lock lock(ctx->thr_mutex);
            if (ctx->stop_flag.load() != 0) {
                workerExit(ctx, worker);
                lock.unlock();
                releaseWorker(worker);
                return;
            }
            if (!ctx->ready.empty()) {
                job = std::move(ctx->ready.front());
                ctx->ready.pop_front();
            } else {
                ctx->idle_workers.push_back(worker);
                worker->cond.wait_until(lock, deadline, [ctx, worker] {
                    return worker->job.has_value() || ctx->stop_flag.load() != 0;
                });
                if (!worker->job) {
                    workerExit(ctx, worker);
                    lock.unlock();
                    releaseWorker(worker);
                    return;
                }
                job = std::move(*worker->job);
                worker->job.reset();
            }
        }
        std::uint32_t ip = job.sock.rsa.u.sin.sin_addr.s_addr;
        bool paced = job.paced;
        bool gaveWay = serve(ctx, worker, job);
        std::scoped_lock lock(ctx->thr_mutex);
        releaseAddress(ctx, ip);
        if (paced) {
            if (gaveWay) {
                if (auto giving = ctx->paced_giving_way.find(ip);
                    giving != ctx->paced_giving_way.end() && --giving->second <= 0) {
                    ctx->paced_giving_way.erase(giving);
                }
            }
            releasePaced(ctx, ip);
            admitWaitingPaced(ctx);
        }
    }
}

// Under thr_mutex.
void reapWorkers(mg_context* ctx) {
    for (auto it = ctx->workers.begin(); it != ctx->workers.end();) {
        if ((*it)->done) {
            ::pthread_join((*it)->thread, nullptr);
            it = ctx->workers.erase(it);
        } else {
            ++it;
        }
    }
    ctx->workers_done = 0;
}

// Under thr_mutex. A failure is logged once for each spell of failures.
bool startWorker(mg_context* ctx) {
    reapWorkers(ctx);
    auto worker = std::make_unique<HttpWorker>();
    int failure = 0;
    worker->ctx = ctx;
    worker->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!worker->wake.valid()) {
        failure = errno;
    } else {
        failure = ::pthread_create(
            &worker->thread, nullptr,
            [](void* arg) -> void* {
                auto* self = static_cast<HttpWorker*>(arg);
                workerThread(self->ctx, self);
                return nullptr;
            },
            worker.get());
    }
    if (failure != 0) {
        if (!ctx->start_failing.exchange(true)) {
            cry(ctx->server_conn.get(), "Cannot start thread: %d", failure);
        }
        return false;
    }
    ctx->start_failing = false;
    ++ctx->num_threads;
    ctx->workers.push_back(std::move(worker));
    return true;
}

// Gives a connection whose head is complete to a waiting worker, or queues
// it and starts a worker for it while the cap allows. A connection is
// closed unserved when its address holds its share of the workers already,
// or when the worker it needs cannot start (out of descriptors or threads):
// nothing waits in the queue without a worker that will take it. A paced
// connection beyond the paced share waits for a paced one to end.
void dispatch(mg_context* ctx, HttpJob&& job, int perAddress) {
    std::unique_lock lock(ctx->thr_mutex);
    if (ctx->stop_flag.load() != 0) {
        lock.unlock();
        closeSocket(ctx, job.sock);
        return;
    }
    std::uint32_t ip = job.sock.rsa.u.sin.sin_addr.s_addr;
    int& held = ctx->workers_by_address[ip];
    if (perAddress > 0 && held >= perAddress) {
        lock.unlock();
        endUnserved(ctx, job.sock, nullptr, 0, false);
        return;
    }
    ++held;
    if (job.paced) {
        if (ctx->paced_held >= pacedShare(ctx)) {
            job.id = nextConnectionId();
            ctx->paced_waiting.push_back(std::move(job));
            ++ctx->paced_waiting_count;
            lock.unlock();
            giveWayToWaiting(ctx);
            return;
        }
        holdPaced(ctx, ip);
    }
    if (handToWorker(ctx, job)) {
        return;
    }
    releaseAddress(ctx, ip);
    if (job.paced) {
        releasePaced(ctx, ip);
    }
    lock.unlock();
    endUnserved(ctx, job.sock, nullptr, 0, false);
}

}  // namespace

// Ends a connection that never reached a worker the way the request loop
// ends one: an error reply when asked, then the finish (over callback).
void endUnserved(mg_context* ctx, const mg_socket& sock, const char* bytes, int len, bool bad) {
    auto conn = std::make_shared<mg_connection>();
    conn->ctx = ctx;
    conn->client = sock;
    conn->id = nextConnectionId();
    // The reply fits in the socket's buffer; a peer that reads nothing
    // cannot hold the loop.
    conn->write_timeout_ms = 1;
    conn->request_info.remote_ip = static_cast<long>(ntohl(sock.rsa.u.sin.sin_addr.s_addr));
    conn->request_info.remote_port = ntohs(sock.rsa.u.sin.sin_port);
    if (bad) {
        send_error(conn.get(), 400, "Bad Request", "Can not parse request: [%.*s]", len, bytes);
    } else {
        // Closed without a reply (silent past the time-out, gone, or put
        // out for a newer one): no reply that a reset could destroy, so
        // no look for more bytes.
        conn->drained = true;
        finish_connection(conn.get());
    }
    keepContextIfKept(ctx, conn);
}

namespace {

// Counts a connection under its address; at the cap the address's oldest
// waiting connection is shut down for reading: its loop then reads what it
// had sent already, serves it when that is a whole head (it had arrived,
// only not read yet) and closes it otherwise.
void registerWait(mg_context* ctx, HttpHeadWait* wait, int cap) {
    auto& shard = ctx->head_waits->shardOf(wait->ip);
    std::scoped_lock lock(shard.mutex);
    auto& waits = shard.byAddress[wait->ip];
    while (cap > 0 && static_cast<int>(waits.size()) >= cap) {
        HttpHeadWait* oldest = waits.front();
        waits.pop_front();
        oldest->evicted = true;
        ::shutdown(oldest->sock.sock, SHUT_RD);
    }
    waits.push_back(wait);
}

// Takes the connection out of its address's count; false when it was
// evicted meanwhile.
bool releaseWait(mg_context* ctx, HttpHeadWait* wait) {
    auto& shard = ctx->head_waits->shardOf(wait->ip);
    std::scoped_lock lock(shard.mutex);
    if (wait->evicted) {
        return false;
    }
    auto found = shard.byAddress.find(wait->ip);
    if (found != shard.byAddress.end()) {
        std::erase(found->second, wait);
        if (found->second.empty()) {
            shard.byAddress.erase(found);
        }
    }
    return true;
}

enum class HeadRead { More, Complete, Closed, Bad };

// Reads what the connection has sent so far.
HeadRead readSome(HttpLoop* loop, HttpHeadWait* wait) {
    if (wait->sock.is_ssl != 0) {
        // The worker does the handshake and reads the head.
        return HeadRead::Complete;
    }
    for (;;) {
        char* into = wait->bytes ? wait->bytes.get() + wait->len : loop->scratch.data();
        auto want = static_cast<std::size_t>(kBufferSize - 1 - wait->len);
        ssize_t n = ::recv(wait->sock.sock, into, want, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return HeadRead::More;
        }
        if (n <= 0) {
            return wait->len > 0 && n == 0 ? HeadRead::Bad : HeadRead::Closed;
        }
        wait->drained = static_cast<std::size_t>(n) < want;
        if (!wait->bytes && request_head_length(into, static_cast<int>(n)) > 0) {
            // Whole at the first read (the usual case): the bytes stay in
            // the loop's buffer until the connection leaves the loop.
            wait->inScratch = true;
            wait->len = static_cast<int>(n);
            return HeadRead::Complete;
        }
        if (!wait->bytes) {
            // Bytes are kept only for connections that send some.
            wait->bytes = std::make_unique_for_overwrite<char[]>(kBufferSize);
            std::memcpy(wait->bytes.get(), into, static_cast<std::size_t>(n));
        }
        wait->len += static_cast<int>(n);
        if (request_head_length(wait->bytes.get(), wait->len) > 0) {
            return HeadRead::Complete;
        }
        if (wait->len >= kBufferSize - 1) {
            return HeadRead::Bad;
        }
    }
}

enum class ServedBy { Loop, Worker, PacedWorker };

// Who serves the connection: the loop itself when it is a plain request
// whose head and body are all in its bytes, and that the quick test lets
// through (a head that does not parse is answered here as well, with an
// error reply); a worker otherwise, as a paced connection when the quick
// test lets it through (its decoded path and the bytes of its body still to
// come are put in the job).
ServedBy servedBy(mg_context* ctx, HttpLoop* loop, const HttpHeadWait& wait, const char* bytes,
                  HttpJob* job) {
    if (wait.sock.is_ssl != 0 || bytes == nullptr) {
        return ServedBy::Worker;
    }
    const HttpCallbacks& callbacks = currentCallbacks(ctx, loop->server.callbacks);
    mg_quick_callback_t quick = callbacks.quick;
    void* quickData = callbacks.quick_data;
    if (quick == nullptr) {
        return ServedBy::Worker;
    }
    int headLen = request_head_length(bytes, wait.len);
    if (headLen <= 0) {
        return ServedBy::Worker;
    }
    char* head = loop->headCopy.data();
    std::memcpy(head, bytes, static_cast<std::size_t>(headLen));
    head[headLen] = '\0';
    mg_request_info ri{};
    if (!parse_request_head(head, &ri) || !decode_uri(ri.uri)) {
        return ServedBy::Loop;
    }
    normalize_uri(ri.uri);
    std::int64_t expected =
        std::string_view(ri.request_method) == "POST" ? request_content_length(&ri) : 0;
    if (expected < 0) {
        return ServedBy::Loop;
    }
    if (!quick(&ri, quickData)) {
        return ServedBy::Worker;
    }
    if (expected <= wait.len - headLen) {
        return ServedBy::Loop;
    }
    job->path = ri.uri;
    job->rest = static_cast<std::uint64_t>(expected - (wait.len - headLen));
    return ServedBy::PacedWorker;
}

// The connection leaves the loop: to a worker, or closed.
void leaveLoop(mg_context* ctx, HttpLoop* loop, HttpHeadWait* wait, HeadRead how) {
    std::unique_ptr<HttpHeadWait> owned;
    bool evicted = false;
    if (wait->registered) {
        evicted = !releaseWait(ctx, wait);
        --loop->headWaits;
        if (wait->armed) {
            ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_DEL, wait->sock.sock, nullptr);
        }
        owned = std::move(*wait->pos);
        loop->waiting.erase(wait->pos);
    } else {
        owned.reset(wait);
    }
    char* bytes = owned->inScratch ? loop->scratch.data() : owned->bytes.get();
    // A plain connection put out for a newer one whose head had arrived is
    // served all the same: it was not waiting.
    if (how == HeadRead::Complete && (!evicted || owned->len > 0)) {
        HttpJob job;
        job.sock = owned->sock;
        job.bytes = std::move(owned->bytes);
        job.len = owned->len;
        job.data = bytes;
        ServedBy by = servedBy(ctx, loop, *owned, bytes, &job);
        job.paced = by == ServedBy::PacedWorker;
        if (by == ServedBy::Loop) {
            // It answers at once: the look for more at the close is left
            // out when nothing followed the request.
            job.drained = owned->drained;
            serve(ctx, &loop->server, job);
            return;
        }
        if (owned->inScratch) {
            job.bytes = std::make_unique_for_overwrite<char[]>(kBufferSize);
            std::memcpy(job.bytes.get(), bytes, static_cast<std::size_t>(owned->len));
        }
        job.data = job.bytes.get();
        dispatch(ctx, std::move(job), limits().workersPerAddress);
        return;
    }
    endUnserved(ctx, owned->sock, bytes, owned->len, how == HeadRead::Bad && !evicted);
}

bool arm(HttpLoop* loop, HttpHeadWait* wait, int op) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = wait;
    wait->armed = ::epoll_ctl(loop->epoll.get(), op, wait->sock.sock, &event) == 0;
    return wait->armed;
}

// Under nothing: the loop waits for a new connection's head. It is not read
// at once: a client writes its request only once it sees the connection,
// seldom before the accept, and a read that finds nothing costs a call.
void admit(mg_context* ctx, HttpLoop* loop, const mg_socket& sock, int timeoutMs, int cap) {
    auto wait = std::make_unique<HttpHeadWait>();
    wait->sock = sock;
    wait->ip = ntohl(sock.rsa.u.sin.sin_addr.s_addr);
    HttpHeadWait* raw = wait.get();
    raw->deadline = deadlineAfter(timeoutMs);
    if (!arm(loop, raw, EPOLL_CTL_ADD)) {
        leaveLoop(ctx, loop, wait.release(), HeadRead::Closed);
        return;
    }
    registerWait(ctx, raw, cap);
    raw->registered = true;
    ++loop->headWaits;
    loop->waiting.push_back(std::move(wait));
    raw->pos = std::prev(loop->waiting.end());
}

bool allowedByAcl(mg_context* ctx, const mg_socket& sock) {
    if (!ctx->has_acl.load()) {
        return true;
    }
    std::scoped_lock lock(ctx->opt_mutex[kOptionAcl]);
    const Text& acl = ctx->options[kOptionAcl];
    // A list that does not parse denies: an access list that fails open
    // would admit exactly those it was written to keep out.
    return !acl || check_acl(ctx, acl->c_str(), ntohl(sock.rsa.u.sin.sin_addr.s_addr)) == 1;
}

// How long the server goes by the descriptor limit it read: a call for each
// connection was a seventh of a small request's system calls, and the limit
// seldom changes (another process may set it, as prlimit does).
constexpr auto kFileLimitRefresh = std::chrono::milliseconds(100);

rlim_t fileLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// The bounds the budget gives under the limit: a worker for every
// kBudgetPerWorker descriptors, up to the option's cap (one at least), and
// what the workers leave to the connections. Each worker may hold
// kWorkerDescriptors at once, so that wake-ups, body pipes and the files
// uploads land in never take a descriptor that a connection counts on.
void setBudget(mg_context* ctx, rlim_t limit) {
    ctx->file_limit = limit;
    if (limit == RLIM_INFINITY || limit > static_cast<rlim_t>(INT_MAX)) {
        ctx->budget_workers = INT_MAX;
        ctx->budget_connections = INT_MAX;
        return;
    }
    long budget = static_cast<long>(limit) - ctx->descriptors_at_start - descriptorsBesideServer();
    long cap = 0;
    {
        std::scoped_lock lock(ctx->thr_mutex);
        cap = ctx->max_threads;
    }
    long workers = std::clamp(budget / kBudgetPerWorker, 1L, std::max(cap, 1L));
    ctx->budget_workers = static_cast<int>(workers);
    ctx->budget_connections = static_cast<int>(std::max(budget - kWorkerDescriptors * workers, 1L));
}

// Reads the limit again when it was last read long enough ago.
void refreshBudget(mg_context* ctx) {
    std::int64_t now = SteadyClock::now().time_since_epoch().count();
    std::int64_t last = ctx->budget_read.load();
    if (now - last < std::chrono::duration_cast<SteadyClock::duration>(kFileLimitRefresh).count() ||
        !ctx->budget_read.compare_exchange_strong(last, now)) {
        return;
    }
    setBudget(ctx, fileLimit());
}

// Whether the accepted descriptor lies in the reserve kept for the rest of
// the process: a connection accepted into it is closed at once, as one that
// finds none left is. Descriptors are handed out lowest first, so its
// number tells how many are open at least: the rest of the process went
// beyond what it was left.
bool inReserve(mg_context* ctx, int fd) {
    std::uint64_t limit = ctx->file_limit.load();
    return limit != RLIM_INFINITY &&
           static_cast<std::uint64_t>(fd) + kServerDescriptorReserve >= limit;
}

// One connection of the address (network byte order) that holds nothing yet
// gives way to a newcomer at the bound of connections: its oldest one still
// waiting for its head, else its newest upload waiting for a place. False
// when it has neither: its connections are being served, and a body under
// way gives way only to an upload this side awaits (giveWayToWaiting).
bool giveUpConnection(mg_context* ctx, std::uint32_t ip) {
    {
        auto& shard = ctx->head_waits->shardOf(ntohl(ip));
        std::scoped_lock lock(shard.mutex);
        if (auto found = shard.byAddress.find(ntohl(ip));
            found != shard.byAddress.end() && !found->second.empty()) {
            HttpHeadWait* oldest = found->second.front();
            found->second.pop_front();
            if (found->second.empty()) {
                shard.byAddress.erase(found);
            }
            // Its loop reads what it sent and closes it, as at the cap of
            // an address's waiting connections.
            oldest->evicted = true;
            ::shutdown(oldest->sock.sock, SHUT_RD);
            return true;
        }
    }
    std::optional<HttpJob> waiting;
    {
        std::scoped_lock lock(ctx->thr_mutex);
        auto newest = std::find_if(
            ctx->paced_waiting.rbegin(), ctx->paced_waiting.rend(),
            [ip](const HttpJob& job) { return job.sock.rsa.u.sin.sin_addr.s_addr == ip; });
        if (newest != ctx->paced_waiting.rend()) {
            waiting = std::move(*newest);
            ctx->paced_waiting.erase(std::next(newest).base());
            --ctx->paced_waiting_count;
            releaseAddress(ctx, ip);
        }
    }
    if (!waiting) {
        return false;
    }
    endUnserved(ctx, waiting->sock, nullptr, 0, false);
    return true;
}

enum class Held { Room, GaveWay, Refused };

// Counts an accepted connection among those the server holds. At their
// bound (what the descriptors leave room for), an address holding at least
// two more than the newcomer's gives one up for it (giveUpConnection), the
// one holding the most first: strangers that open connection after
// connection, or whose accepted uploads come slowly, would otherwise hold
// every descriptor the server has, and a peer's offer or its upload would be
// closed at once however long they waited. Refused when none gives way: the
// newcomer is to be closed.
Held holdConnection(mg_context* ctx, mg_socket& sock) {
    const std::uint32_t ip = sock.rsa.u.sin.sin_addr.s_addr;
    auto count = [ctx, ip, &sock] {
        ++ctx->conns_open;
        ++ctx->conns_by_address[ip];
        sock.counted = true;
    };
    std::vector<std::pair<int, std::uint32_t>> holders;
    {
        std::scoped_lock lock(ctx->conns_mutex);
        if (ctx->conns_open < ctx->budget_connections.load()) {
            count();
            return Held::Room;
        }
        auto found = ctx->conns_by_address.find(ip);
        int own = found == ctx->conns_by_address.end() ? 0 : found->second;
        for (const auto& [address, held] : ctx->conns_by_address) {
            if (held >= own + 2) {
                holders.emplace_back(held, address);
            }
        }
    }
    std::sort(holders.begin(), holders.end(), std::greater<>());
    auto giving = std::find_if(holders.begin(), holders.end(), [ctx](const auto& holder) {
        return giveUpConnection(ctx, holder.second);
    });
    if (giving == holders.end()) {
        return Held::Refused;
    }
    if (!ctx->displacing.exchange(true)) {
        usa holder;
        holder.u.sin.sin_addr.s_addr = giving->second;
        cry(ctx->server_conn.get(),
            "%s: %d connections are open, the most the descriptor limit (%llu) leaves room "
            "for: %s, holding %d, gives up one that waits for a connection from %s, and so on "
            "while that lasts",
            "accept_new_connection", ctx->budget_connections.load(),
            static_cast<unsigned long long>(ctx->file_limit.load()), ip_text(holder).c_str(),
            giving->first, ip_text(sock.rsa).c_str());
    }
    std::scoped_lock lock(ctx->conns_mutex);
    count();
    return Held::GaveWay;
}

bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Out of descriptors: takes the connection that waits on the listener
// through the spare descriptor's place and closes it at once, so that the
// client hears of it now rather than wait in the backlog. False when the
// spare is gone too (another thread took the descriptor it freed).
bool shedOne(mg_context* ctx, int listener) {
    std::scoped_lock lock(ctx->spare_mutex);
    if (!ctx->spare_fd.valid()) {
        ctx->spare_fd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!ctx->spare_fd.valid()) {
            return false;
        }
    }
    ctx->spare_fd.reset();
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    ctx->spare_fd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return fd >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED;
}

// Stops watching the listeners for a while: they wake this loop again only
// once descriptors may have been freed.
void pauseAccepting(mg_context* ctx, HttpLoop* loop) {
    std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
    for (int i = 0; i < ctx->num_listeners; ++i) {
        ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_DEL,
                    ctx->listeners[static_cast<std::size_t>(i)].sock, nullptr);
    }
    loop->acceptResume = SteadyClock::now() + kAcceptBackoff;
}

// Accepts what waits on the listener, a batch at most so that the
// connections already waiting get their turn and the other loops theirs.
// Out of descriptors, a waiting connection is closed at once, and the loop
// leaves the listeners alone for a while when it cannot even do that.
void acceptFrom(mg_context* ctx, HttpLoop* loop, std::size_t index) {
    const HttpLimits& now = limits();
    int timeoutMs = now.headTimeoutMs;
    int cap = now.headWaitsPerAddress;
    refreshBudget(ctx);
    for (int n = 0; n < kAcceptBatch && ctx->stop_flag.load() == 0; ++n) {
        mg_socket accepted;
        {
            std::shared_lock lock(ctx->listeners_mutex);
            if (index >= static_cast<std::size_t>(ctx->num_listeners)) {
                return;
            }
            const mg_socket& listener = ctx->listeners[index];
            socklen_t len = sizeof(accepted.rsa.u.sin);
            int fd =
                ::accept4(listener.sock, &accepted.rsa.u.sa, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0 && outOfDescriptors(errno)) {
                if (!ctx->shedding.exchange(true)) {
                    cry(ctx->server_conn.get(), "%s: %s: connections are closed unserved",
                        "accept_new_connection", std::strerror(errno));
                }
                if (!shedOne(ctx, listener.sock)) {
                    lock.unlock();
                    pauseAccepting(ctx, loop);
                }
                return;
            }
            if (fd < 0) {
                return;
            }
            if (inReserve(ctx, fd)) {
                ::close(fd);
                if (!ctx->shedding.exchange(true)) {
                    cry(ctx->server_conn.get(), "%s: %s: connections are closed unserved",
                        "accept_new_connection", std::strerror(EMFILE));
                }
                continue;
            }
            accepted.sock = fd;
            accepted.rsa.len = len;
            accepted.lsa = listener.lsa;
            accepted.is_ssl = listener.is_ssl;
        }
        if (!allowedByAcl(ctx, accepted)) {
            cry(ctx->server_conn.get(), "%s: %s is not allowed to connect", "accept_new_connection",
                ip_text(accepted.rsa).c_str());
            ::close(accepted.sock);
            continue;
        }
        Held held = holdConnection(ctx, accepted);
        if (held == Held::Refused) {
            ::close(accepted.sock);
            if (!ctx->shedding.exchange(true)) {
                cry(ctx->server_conn.get(),
                    "%s: %d connections are open, the most the descriptor limit (%llu) leaves "
                    "room for, and no address holds two more than a newcomer's: connections are "
                    "closed unserved",
                    "accept_new_connection", ctx->budget_connections.load(),
                    static_cast<unsigned long long>(ctx->file_limit.load()));
            }
            continue;
        }
        if (held == Held::Room) {
            // The spells of shortage are over.
            ctx->shedding = false;
            ctx->displacing = false;
        }
        admit(ctx, loop, accepted, timeoutMs, cap);
    }
}

// Watches the listeners opened since the last look. Closed ones left the
// epoll set with their descriptors.
void watchListeners(mg_context* ctx, HttpLoop* loop) {
    std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
    if (loop->generation == ctx->listeners_generation) {
        return;
    }
    loop->generation = ctx->listeners_generation;
    for (int i = 0; i < ctx->num_listeners; ++i) {
        epoll_event event{};
        // One loop wakes per new connection, not all of them.
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.u64 = static_cast<std::uint64_t>(i) + 1;
        ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD,
                    ctx->listeners[static_cast<std::size_t>(i)].sock, &event);
    }
}

int msUntil(SteadyClock::time_point deadline) {
    if (deadline == SteadyClock::time_point::max()) {
        return kLoopPollMs;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kLoopPollMs));
}

void loopThread(mg_context* ctx, HttpLoop* loop) {
    serveFor(ctx, &loop->server);
    std::array<epoll_event, 64> events{};
    watchListeners(ctx, loop);
    while (ctx->stop_flag.load() == 0) {
        if (loop->acceptResume && SteadyClock::now() >= *loop->acceptResume) {
            loop->acceptResume.reset();
            loop->generation = -1;
            watchListeners(ctx, loop);
        }
        int timeout =
            loop->waiting.empty() ? kLoopPollMs : msUntil(loop->waiting.front()->deadline);
        if (loop->acceptResume) {
            timeout = std::min(timeout, msUntil(*loop->acceptResume));
        }
        if (ctx->paced_waiting_count.load() > 0) {
            timeout = std::min(timeout, static_cast<int>(kLagLookEvery.count()));
        }
        int n = ::epoll_wait(loop->epoll.get(), events.data(), static_cast<int>(events.size()),
                             timeout);
        for (int i = 0; i < n && ctx->stop_flag.load() == 0; ++i) {
            std::uint64_t tag = events[static_cast<std::size_t>(i)].data.u64;
            if (tag == kWakeTag) {
                drain(loop->wake);
                watchListeners(ctx, loop);
            } else if (tag <= static_cast<std::uint64_t>(kMaxListeners)) {
                acceptFrom(ctx, loop, static_cast<std::size_t>(tag - 1));
            } else {
                auto* wait =
                    static_cast<HttpHeadWait*>(events[static_cast<std::size_t>(i)].data.ptr);
                wait->armed = false;
                HeadRead how = readSome(loop, wait);
                if (how == HeadRead::More && !arm(loop, wait, EPOLL_CTL_MOD)) {
                    how = HeadRead::Closed;
                }
                if (how != HeadRead::More) {
                    leaveLoop(ctx, loop, wait, how);
                }
            }
        }
        // Heads that did not arrive in time: a part of one is answered 400.
        // A few at a time, so that many expiring together (opened in one
        // burst) delay the requests in between only a little.
        auto now = SteadyClock::now();
        for (int n = 0; n < kExpiryBatch && !loop->waiting.empty() &&
                        loop->waiting.front()->deadline <= now && ctx->stop_flag.load() == 0;
             ++n) {
            HttpHeadWait* wait = loop->waiting.front().get();
            leaveLoop(ctx, loop, wait, wait->len > 0 ? HeadRead::Bad : HeadRead::Closed);
        }
        giveWayToWaiting(ctx);
        if (ctx->workers_done.load() > 0) {
            std::scoped_lock lock(ctx->thr_mutex);
            reapWorkers(ctx);
        }
    }
    while (!loop->waiting.empty()) {
        leaveLoop(ctx, loop, loop->waiting.front().get(), HeadRead::Closed);
    }
}

int loopCount() {
    if (int configured = platform::settings()->http.eventLoops; configured > 0) {
        return configured;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(cores, 1, 16);
}

bool startLoops(mg_context* ctx) {
    int count = loopCount();
    for (int i = 0; i < count; ++i) {
        auto loop = std::make_shared<HttpLoop>();
        loop->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
        loop->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        loop->server.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeTag;
        if (!loop->epoll.valid() || !loop->wake.valid() || !loop->server.wake.valid() ||
            ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->wake.get(), &event) != 0) {
            cry(ctx->server_conn.get(), "%s: %s", "start_thread", std::strerror(errno));
            return false;
        }
        ctx->loops.push_back(std::move(loop));
    }
    for (auto& loop : ctx->loops) {
        try {
            loop->thread = std::thread(loopThread, ctx, loop.get());
        } catch (const std::system_error& e) {
            cry(ctx->server_conn.get(), "%s: %s", "start_thread", e.what());
            return false;
        }
    }
    return true;
}

// The connections not finished yet, in the order of their ids.
std::vector<std::shared_ptr<mg_connection>> openConnections(mg_context* ctx) {
    std::vector<std::shared_ptr<mg_connection>> open;
    for (auto& shard : ctx->open_connections) {
        std::scoped_lock lock(shard.mutex);
        for (auto& [id, conn] : shard.byId) {
            open.push_back(conn);
        }
    }
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    return open;
}

}  // namespace

std::string ip_text(const usa& address) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &address.u.sin.sin_addr, text.data(), text.size());
    return text.data();
}

void wake_master(mg_context* ctx) {
    for (auto& loop : ctx->loops) {
        signal(loop->wake);
    }
}

int live_threads(mg_context* ctx) {
    std::scoped_lock lock(ctx->thr_mutex);
    return ctx->num_threads;
}

int idle_threads(mg_context* ctx) {
    std::scoped_lock lock(ctx->thr_mutex);
    return static_cast<int>(ctx->idle_workers.size());
}

std::vector<std::string> queued_paths(mg_context* ctx, std::uint32_t ip) {
    std::uint32_t address = htonl(ip);
    std::vector<std::string> paths;
    std::scoped_lock lock(ctx->thr_mutex);
    for (const auto* queue : {&ctx->paced_waiting, &ctx->ready}) {
        for (const HttpJob& job : *queue) {
            if (job.paced && job.sock.rsa.u.sin.sin_addr.s_addr == address) {
                paths.push_back(job.path);
            }
        }
    }
    return paths;
}

int held_connections(mg_context* ctx) {
    std::scoped_lock lock(ctx->conns_mutex);
    return ctx->conns_open;
}

int connection_bound(mg_context* ctx) {
    return ctx->budget_connections.load();
}

int head_waits(mg_context* ctx) {
    int total = 0;
    for (const auto& loop : ctx->loops) {
        total += loop->headWaits.load();
    }
    return total;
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
        ++ctx->callbacks_generation;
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

void mg_set_quick_callback(mg_context* ctx, mg_quick_callback_t func, void* user_data) {
    std::scoped_lock lock(ctx->bind_mutex);
    ++ctx->callbacks_generation;
    ctx->quick = func;
    ctx->quick_data = func != nullptr ? user_data : nullptr;
}

void mg_set_awaited_callback(mg_context* ctx, mg_awaited_callback_t func, void* user_data) {
    std::scoped_lock lock(ctx->bind_mutex);
    ctx->awaited = func;
    ctx->awaited_data = func != nullptr ? user_data : nullptr;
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
    ctx->head_waits = std::make_shared<HttpHeadWaits>();
    ctx->spare_fd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!start_options(ctx.get())) {
        close_all_listening_sockets(ctx.get());
        release_options(ctx.get());
        ctx->stop_flag = 2;
        ctx->server_conn.reset();
        ctx->self.reset();
        return nullptr;
    }
    if (!startLoops(ctx.get())) {
        mg_stop(ctx.get());
        return nullptr;
    }
    // What is open now is not the server's to spend.
    if (platform::DescriptorCount open = platform::countDescriptors(); open.limit != LONG_MAX) {
        ctx->descriptors_at_start = open.limit - open.free;
    }
    ctx->budget_read = SteadyClock::now().time_since_epoch().count();
    setBudget(ctx.get(), fileLimit());
    return ctx.get();
}

void mg_stop(mg_context* ctx) {
    if (ctx == nullptr) {
        return;
    }
    ctx->stop_flag = 1;
    // The loops close the connections still waiting for their head.
    wake_master(ctx);
    for (auto& loop : ctx->loops) {
        if (loop->thread.joinable()) {
            loop->thread.join();
        }
    }
    {
        std::scoped_lock lock(ctx->thr_mutex);
        for (HttpWorker* worker : ctx->idle_workers) {
            worker->cond.notify_one();
        }
    }
    {
        std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
        close_all_listening_sockets(ctx);
    }
    // Workers waiting for a client's bytes or for room to write wake now;
    // callbacks that block are waited for.
    std::vector<std::shared_ptr<mg_connection>> open = openConnections(ctx);
    for (auto& conn : open) {
        std::scoped_lock lock(conn->state_mutex);
        if (!conn->closed && conn->client.sock != -1) {
            ::shutdown(conn->client.sock, SHUT_RDWR);
        }
        if (conn->serving && conn->worker != nullptr) {
            wakeWorker(conn->worker);
        }
    }
    std::deque<HttpJob> ready;
    std::deque<HttpJob> paced;
    {
        std::scoped_lock lock(ctx->thr_mutex);
        ready = std::move(ctx->ready);
        paced = std::move(ctx->paced_waiting);
        ctx->paced_waiting_count = 0;
    }
    for (HttpJob& job : ready) {
        closeSocket(ctx, job.sock);
    }
    for (HttpJob& job : paced) {
        closeSocket(ctx, job.sock);
    }
    std::list<std::unique_ptr<HttpWorker>> workers;
    {
        std::scoped_lock lock(ctx->thr_mutex);
        workers = std::move(ctx->workers);
    }
    for (auto& worker : workers) {
        ::pthread_join(worker->thread, nullptr);
    }
    workers.clear();
    // Connections whose callbacks returned without finishing them.
    open = openConnections(ctx);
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
                wakeWorker(conn->worker);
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
    if (conn->listed) {
        auto& shard = ctx->open_connections[conn->open_shard];
        std::scoped_lock lock(shard.mutex);
        if (auto it = shard.byId.find(conn->id); it != shard.byId.end()) {
            entry = std::move(it->second);
            shard.byId.erase(it);
        }
    }
}

void finish_connection(mg_connection* conn) {
    if (conn == nullptr || !claim_finish(conn)) {
        return;
    }
    complete_finish(conn);
}

void set_body_sink(mg_connection* conn, std::shared_ptr<HttpBodySink> sink) {
    if (conn == nullptr) {
        return;
    }
    std::scoped_lock lock(conn->state_mutex);
    if (!conn->body_started) {
        conn->body_sink = std::move(sink);
    }
}

void mark_file_body(mg_connection* conn) {
    if (conn != nullptr) {
        conn->file_body = true;
    }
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
            wakeWorker(conn->worker);
        }
    }
    if (finishHere) {
        finish_connection(conn);
    }
}
