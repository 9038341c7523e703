#pragma once

// The engine's records and the functions its source files share. Users of
// the engine include mg_engine.h (C functions) or HttpServer.h (C++).

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/Text.h"
#include "peer/http/HttpFd.h"
#include "peer/http/mg_engine.h"

class HttpBodySink;
class HttpTlsLoader;
struct HttpWorker;
struct HttpLoop;
struct HttpHeadWaits;

constexpr int kMaxListeners = 10;  // at most kMaxListeners - 1 are used
constexpr int kMaxCallbacks = 20;  // at most kMaxCallbacks - 1 registrations
constexpr int kOptionCount = 24;
constexpr int kBufferSize = 8192;
// A worker reads a request body in pieces of up to this many bytes.
constexpr int kBodyPieceSize = 128 * 1024;
// The capacity a worker asks for its pipe, through which a body goes from
// the socket to a file (splice): the larger, the fewer calls per body.
constexpr int kBodyPipeSize = 1024 * 1024;
// The most bytes written to the file in one call: a whole pipe. The file
// system sizes its page-cache folios by the write, and the larger they are
// the less a byte costs it: 1 GiB over a veth link, received in writes of
// 128 KiB, 256 KiB and 1 MiB, took 1.35, 1.15 and 1.07 times as long as a
// plain splice(2) copy writing 1 MiB at a time (medians on four quiet
// cores). Some virtual machines pay for large folios after a pause, when
// the host must give back memory it took; the plain copy pays the same.
constexpr int kBodyWriteSize = kBodyPipeSize;
constexpr int kErrorBodySize = 1024;

// Option slots that the engine itself reads.
constexpr int kOptionPorts = 2;
constexpr int kOptionSslCert = 13;
constexpr int kOptionAcl = 15;
constexpr int kOptionMaxThreads = 21;
constexpr int kOptionIdleTime = 22;

// Callback keys: when a registration runs.
constexpr int kKeyOver = '1';
constexpr int kKeyGet = '2';
constexpr int kKeyPost = '3';
constexpr int kKeyPostData = '4';
constexpr int kKeyPostFinished = '5';
constexpr int kKeyUri = -1;

// An IPv4 socket address.
struct usa {
    std::uint32_t len = 0;
    union {
        sockaddr sa;
        sockaddr_in sin;
    } u{};
};

// A listening or an accepted socket. An accepted one carries its listener's
// local address and TLS flag, and whether it is counted among the
// connections the server holds (given back when it is closed).
struct mg_socket {
    int sock = -1;
    usa lsa;
    usa rsa;
    int is_ssl = 0;
    bool counted = false;
};

// A connection on its way to a worker: its head has arrived whole (or, on a
// TLS listener, its first bytes have, and the worker reads the head).
struct HttpJob {
    mg_socket sock;
    // The bytes read so far (kBufferSize): the head, maybe the body's start.
    std::unique_ptr<char[]> bytes;
    int len = 0;
    // Where they are: in bytes, or (served by the loop that read them) in
    // that loop's own buffer.
    char* data = nullptr;
    // Served by the loop that read the request whole, with nothing more
    // from the client at its last read: the close needs no look for more.
    bool drained = false;
    // Its handlers answer at once (the quick test lets it through) but it
    // did not arrive whole: only the client's pace holds its worker (an
    // upload's body).
    bool paced = false;
    // A paced one's decoded path, and how many of its body's bytes are still
    // to come from the client.
    std::string path;
    std::uint64_t rest = 0;
    // While it waits for its turn (paced_waiting): its number there, and
    // whether this side awaits it (the awaited test), -1 until asked.
    std::uint64_t id = 0;
    int awaited = -1;
};

struct mg_callback {
    Text uri_regex;
    mg_callback_t func = nullptr;
    int is_auth = 0;
    int key = 0;
    void* user_data = nullptr;
};

// Where a log goes: a file opened by an option, the process log (the error
// log until an option says otherwise), or nowhere.
struct mg_log_stream {
    enum class Kind { None, ProcessLog, File };
    struct Closer {
        void operator()(FILE* fp) const { std::fclose(fp); }
    };
    std::mutex mutex;
    // Changed under mutex; read without it to skip a log that goes nowhere.
    std::atomic<Kind> kind = Kind::None;
    std::unique_ptr<FILE, Closer> file;
};

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

using mg_log_callback_t = void (*)(const mg_connection* conn, const mg_request_info* info,
                                   const char* text);

struct mg_context {
    std::atomic<int> stop_flag{0};                 // 0 running, 1 stop requested, 2 stopped
    std::unique_ptr<SSL_CTX, SslCtxFree> ssl_ctx;  // under the ssl_cert option lock
    mg_log_stream access_log;
    mg_log_stream error_log;
    // Under the ports option lock; changed also under listeners_mutex, which
    // the event loops hold shared around an accept (no loop waits for
    // another's accept).
    std::shared_mutex listeners_mutex;
    std::array<mg_socket, kMaxListeners> listeners;
    int num_listeners = 0;
    int listeners_generation = 0;
    // Under the ports option lock: why the last ports list did not open a
    // listener for each of its entries ("port 2146: Address already in
    // use"); empty when it did.
    std::string ports_failure;
    // Under bind_mutex.
    std::array<mg_callback, kMaxCallbacks> callbacks;
    int num_callbacks = 0;
    // Changed, under bind_mutex, with every registration or removal (of the
    // quick test too): threads that serve keep a copy and take it again
    // when this moves.
    std::atomic<std::uint64_t> callbacks_generation{1};
    // Each value under its own option lock.
    std::array<Text, kOptionCount> options;
    // Whether an access list is set, changed under its option lock: without
    // one, an accept takes no lock for it.
    std::atomic<bool> has_acl{false};
    std::array<std::mutex, kOptionCount> opt_mutex;
    // Under thr_mutex: the cap and the live workers.
    int max_threads = 0;
    int num_threads = 0;
    std::mutex thr_mutex;
    std::condition_variable thr_cond;
    std::mutex bind_mutex;
    // Under thr_mutex: connections whose head is complete, waiting for a
    // worker, and the workers waiting for a connection (the last to wait
    // first).
    std::deque<HttpJob> ready;
    std::vector<HttpWorker*> idle_workers;
    // Under thr_mutex: per address, the connections served by workers or
    // queued for one.
    std::unordered_map<std::uint32_t, int> workers_by_address;
    // Under thr_mutex: paced connections (HttpJob::paced) served or queued
    // for a worker, in all and per address, and those waiting for their
    // turn beyond their share of the workers.
    int paced_held = 0;
    std::unordered_map<std::uint32_t, int> paced_by_address;
    std::deque<HttpJob> paced_waiting;
    // Under thr_mutex: per address, the paced connections cut to give their
    // place to one that waits, whose workers have not given it back yet.
    std::unordered_map<std::uint32_t, int> paced_giving_way;
    // How many wait there, read without the lock by the event loops, and
    // when one of them next looks for a body to give way.
    std::atomic<int> paced_waiting_count{0};
    std::atomic<std::int64_t> next_lag_look{0};
    // A descriptor kept open for the moment the process runs out of them:
    // closed, it lets a waiting connection be accepted and closed at once,
    // then it is opened again (under spare_mutex).
    std::mutex spare_mutex;
    HttpFd spare_fd;
    // Out of descriptors at the last accept, and the last worker start
    // failed: each such spell is logged once.
    std::atomic<bool> shedding{false};
    std::atomic<bool> start_failing{false};
    // The server's budget of descriptors: what the process's limit leaves
    // beyond those open when the server started and those left to the rest
    // of the process (descriptorsBesideServer). It bounds the workers (each
    // holding up to kWorkerDescriptors) and the connections open at once;
    // unbounded without a limit. The limit is read again every so often
    // (another process may set it, as prlimit does): when it was last read
    // (the steady clock's count), and what it was.
    long descriptors_at_start = 0;
    std::atomic<std::int64_t> budget_read{0};
    std::atomic<std::uint64_t> file_limit{~std::uint64_t{0}};
    std::atomic<int> budget_workers{INT_MAX};
    std::atomic<int> budget_connections{INT_MAX};
    // Under conns_mutex: the accepted connections not closed yet, in all and
    // per address (network byte order).
    std::mutex conns_mutex;
    int conns_open = 0;
    std::unordered_map<std::uint32_t, int> conns_by_address;
    // At the last accept the connections were at their bound and an address
    // gave one up: each such spell is logged once.
    std::atomic<bool> displacing{false};
    // Under bind_mutex: says which requests the event loop that read them
    // may serve itself, when they arrived whole (none without it).
    mg_quick_callback_t quick = nullptr;
    void* quick_data = nullptr;
    // Under bind_mutex: says which paced uploads this side awaits (none
    // without it).
    mg_awaited_callback_t awaited = nullptr;
    void* awaited_data = nullptr;
    pem_password_cb* ssl_password_callback = nullptr;
    mg_log_callback_t log_callback = nullptr;

    // Under the ssl_cert option lock.
    std::shared_ptr<HttpTlsLoader> tls_loader;
    // The event loops that accept connections and wait for their heads,
    // and the connections still waiting, counted per address.
    std::vector<std::shared_ptr<HttpLoop>> loops;
    std::shared_ptr<HttpHeadWaits> head_waits;
    // Every worker thread not yet joined, under thr_mutex, and how many of
    // them have ended (changed under it, read without it by the loops,
    // which join them).
    std::list<std::unique_ptr<HttpWorker>> workers;
    std::atomic<int> workers_done{0};
    // Connections not finished yet, so that a late finish finds them alive
    // and stop can finish what nobody did; in shards, each serving thread
    // keeping its connections in one, so that they seldom meet on a lock.
    struct alignas(64) OpenConnections {
        std::mutex mutex;
        std::unordered_map<std::uint64_t, std::shared_ptr<mg_connection>> byId;
    };
    std::array<OpenConnections, 16> open_connections;

    // The record through which messages about the whole server are logged.
    std::shared_ptr<mg_connection> server_conn;
    // Keeps the context alive until mg_stop; connections hold it too, so a
    // late call through a kept connection never touches freed memory.
    std::shared_ptr<mg_context> self;
};

struct mg_connection : std::enable_shared_from_this<mg_connection> {
    mg_request_info request_info{};
    mg_context* ctx = nullptr;
    SSL* ssl = nullptr;
    mg_socket client;
    std::time_t birth_time = 0;
    int free_post_data = 0;
    int embed_authorization = 0;
    std::atomic<std::uint64_t> num_bytes_sent{0};

    // Unique in the process; 0 for a server's own record.
    std::uint64_t id = 0;
    // Listed among the open connections, in that shard.
    bool listed = false;
    std::size_t open_shard = 0;
    // The http settings' time-outs when the connection was taken.
    int read_timeout_ms = 0;
    int head_timeout_ms = 0;
    int write_timeout_ms = 0;
    // The bound of a command body's whole time, and the least rate of a
    // file's body (bytes a second over each read time-out).
    int body_timeout_ms = 0;
    int file_body_min_rate = 0;
    // Set by the post callback: the body is a file's, bound by its rate
    // rather than by a whole time.
    std::atomic<bool> file_body{false};
    // Served by a worker as a paced connection (HttpJob::paced).
    bool paced = false;
    // While a file's body is read under its least rate: when the current
    // window began (the steady clock's count) and the bytes it brought, so
    // that a body that lags can be told from other threads.
    std::atomic<bool> body_rated{false};
    std::atomic<std::int64_t> body_window_start{0};
    std::atomic<std::uint64_t> body_window_bytes{0};
    // Its body is being read (the window above is its own).
    std::atomic<bool> body_streaming{false};
    // Cut so that its worker goes to a paced connection that waits; set
    // under thr_mutex and state_mutex while it is served, so that its
    // worker, which reads it once no longer serving, counts it given back.
    std::atomic<bool> gave_way{false};
    // Under state_mutex: where the body may be spliced to (set_body_sink),
    // taken by the serving thread when the body starts; body_started then
    // refuses later sinks, so that none outlives the body.
    std::shared_ptr<HttpBodySink> body_sink;
    bool body_started = false;
    // Taken when the connection outlives its serving (it is kept by a user
    // or not finished yet): only then can a call reach it after mg_stop.
    std::shared_ptr<mg_context> keep_ctx;
    // The head, NUL-terminated; the request record points into it.
    std::array<char, kBufferSize> head;

    // Lock order: write_mutex, then state_mutex; tls_mutex alone or inside
    // write_mutex. Writers hold write_mutex for a whole write; the socket is
    // closed only under both, so no write reaches a closed descriptor.
    std::mutex write_mutex;
    std::mutex state_mutex;
    std::mutex tls_mutex;
    std::atomic<bool> finishing{false};  // the first finish claimed it
    std::atomic<bool> cut{false};        // no more of the body is read (cut_connection)
    // The close needs no look for bytes the client sent more: the request
    // was read whole with nothing behind it just before a reply given at
    // once, or there is no reply (set by the serving thread before it).
    bool drained = false;
    // Under state_mutex.
    bool finished = false;  // the finish has run its over callback
    bool serving = false;   // a worker still serves it
    bool closed = false;
    HttpWorker* worker = nullptr;
    std::thread::id owner;
};

// Options (mg_options.cpp).
bool start_options(mg_context* ctx);
void release_options(mg_context* ctx);
int option_int(mg_context* ctx, int index, int fallback);
void close_all_listening_sockets(mg_context* ctx);
Text get_option(mg_context* ctx, const char* name);
std::vector<int> listening_ports(mg_context* ctx);
// The port of the first listener without TLS, or -1 when there is none.
int first_plain_port(mg_context* ctx);
std::string ports_failure(mg_context* ctx);
void log_access(const mg_connection* conn);
void log_to_error_stream(const mg_connection* conn, const mg_request_info* info, const char* text);
// Finds a registration under bind_mutex; false when there is none.
bool find_callback(mg_context* ctx, int key, mg_callback* out);
void add_callback(mg_context* ctx, int key, const char* uri_regex, mg_callback_t func,
                  void* user_data);

// TLS (mg_tls.cpp).
int set_ssl_option(mg_context* ctx, const char* path);
void set_tls_loader(mg_context* ctx, std::shared_ptr<HttpTlsLoader> loader);
// A server-side session on the non-blocking socket, or none (logged).
SSL* new_tls_session(mg_connection* conn);

// The engine (mg_engine.cpp).
// Claims the right to finish the connection: true for the first caller only.
bool claim_finish(mg_connection* conn);
// Gives the request's body a file to be spliced into (HttpBodySink.h);
// only before the body is streamed (from the post callback), else the sink
// is dropped at once.
void set_body_sink(mg_connection* conn, std::shared_ptr<HttpBodySink> sink);
// Writes for the holder of the claim, which mg_write refuses.
std::int64_t write_claimed(mg_connection* conn, const void* buf, std::size_t len);
// The rest of a claimed finish: the over callback, then the socket.
void complete_finish(mg_connection* conn);
std::string ip_text(const usa& address);
// Wakes the event loops so that they see new listeners or the stop flag.
void wake_master(mg_context* ctx);
int live_threads(mg_context* ctx);
int idle_threads(mg_context* ctx);
// Connections the event loops wait on for their head.
int head_waits(mg_context* ctx);
// Connections the server holds open, and the most the descriptors allow.
int held_connections(mg_context* ctx);
int connection_bound(mg_context* ctx);
// The decoded paths of the paced requests from the address (host byte
// order) whose heads have been read and that wait in the server's own queue
// for a worker.
std::vector<std::string> queued_paths(mg_context* ctx, std::uint32_t ip);
// Under thr_mutex: a connection of the address (network byte order) is no
// longer served nor queued.
void releaseAddress(mg_context* ctx, std::uint32_t ip);
// Under thr_mutex: the most workers alive at once.
int workerCap(const mg_context* ctx);
// Under thr_mutex: gives the connection to a waiting worker, or queues it;
// false when it would need a new worker and none can start.
bool handToWorker(mg_context* ctx, HttpJob& job);
// Ends a connection that never reached a worker: an error reply when
// asked, then the finish.
void endUnserved(mg_context* ctx, const mg_socket& sock, const char* bytes, int len, bool bad);

// Paced connections (mg_pacing.cpp).
// Under thr_mutex: how many workers paced connections may hold, queued ones
// included.
int pacedShare(const mg_context* ctx);
// Under thr_mutex: a paced connection of the address (network byte order)
// is served or queued for a worker, or no longer is.
void holdPaced(mg_context* ctx, std::uint32_t ip);
void releasePaced(mg_context* ctx, std::uint32_t ip);
// Under thr_mutex, by a worker that has just ended a paced connection:
// those waiting for their turn take the places free.
void admitWaitingPaced(mg_context* ctx);
// Some paced bodies give way to the paced connections that wait; takes
// thr_mutex itself.
void giveWayToWaiting(mg_context* ctx);
// While paced connections wait, the bodies under way are looked at this
// often at most for one to give way.
constexpr auto kLagLookEvery = std::chrono::milliseconds(100);
