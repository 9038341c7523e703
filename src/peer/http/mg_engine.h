#pragma once

// The peer HTTP server engine: one context per server. Event loops, one per
// core, share the listeners: they accept connections and wait for each
// request head without holding a thread for it (a head time-out, and a cap
// per address on connections still waiting); a connection whose head is
// complete goes to a worker thread, which parses the head and streams the
// request to the registered callbacks. A request that arrived whole and that
// the quick test lets through is served by the loop itself, with no hand-off. The engine answers
// nothing itself except with an error reply; the user answers with mg_write/mg_printf and ends the
// connection with finish_connection. Options, ports, access control, logs and TLS are in
// mg_options.cpp and mg_tls.cpp; the paced requests' share of the workers, their turn and
// the bodies that give way to them in mg_pacing.cpp.
//
// Every connection is its own object. The raw pointer handed to a callback
// stays valid until the connection is finished and its last callback has
// returned; code that answers later, from another thread, keeps an
// HttpConnection (HttpConnection.h), which stays safe to use for ever:
// once a connection is finished every further write or finish does nothing.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct mg_context;
struct mg_connection;

constexpr int MG_MAX_HEADERS = 64;

// One request header; both texts point into the connection's head buffer.
struct mg_header {
    char* name;
    char* value;
};

// The parsed request. Method and URI point into the connection's head
// buffer; query string, post data and remote user are never set here.
struct mg_request_info {
    char* request_method;
    char* uri;
    char* query_string;
    char* post_data;
    char* remote_user;
    long remote_ip;   // host byte order
    int remote_port;  // host byte order
    int post_data_len;
    int http_version_major;
    int http_version_minor;
    int status_code;  // status of an error reply the engine sent, else 0
    int num_headers;
    mg_header http_headers[MG_MAX_HEADERS];
};

// One piece of a POST body, handed to the post-data callback as its third
// argument, with the registration's user data beside it. The bytes are
// valid only during the call.
struct mg_post_chunk {
    const char* data;
    int len;
    void* user_data;
};

// Every callback runs on the worker thread serving the connection. The third
// argument is the registration's user data, or the mg_post_chunk for the
// post-data callback.
using mg_callback_t = void (*)(mg_connection* conn, const mg_request_info* info, void* arg);

// Whether a request whose head and body arrived whole may be served by the
// event loop that read it rather than by a worker: only for requests whose
// callbacks never wait (for a user, a lock held long, a slow write). The
// record's texts are the parsed head, its URI decoded and normalised.
// Asked too of a plain request whose body has not all arrived: one it lets
// through holds its worker only for as long as its client takes to send
// (an upload's body); such requests leave a quarter of the workers (at
// least one, from two workers on) to the rest, so that those that wait for
// this side (an offer waiting for the user's answer) always find one.
using mg_quick_callback_t = bool (*)(const mg_request_info* info, void* user_data);

// Whether this side awaits a paced request that waits for its turn: the
// client's address (host byte order) and the request's decoded path. Only
// one it awaits makes an address that holds more workers than its own give
// one up (mg_set_awaited_callback).
using mg_awaited_callback_t = bool (*)(std::uint32_t remote_ip, const char* uri, void* user_data);

// A borrowed piece of a text (next_option).
struct mg_vec {
    const char* ptr;
    std::size_t len;
};

// Starts a server without listeners (set "ports" to open some); none when it
// cannot start.
mg_context* mg_start();
// Stops the server: closes the listeners and the queued connections, wakes
// and joins every thread (callbacks that block must be let go by their
// owner), finishes connections nobody finished, and releases the context.
void mg_stop(mg_context* ctx);

// Registrations: a null function removes the first matching registration.
void mg_set_over_callback(mg_context* ctx, mg_callback_t func, void* user_data);
void mg_set_get_callback(mg_context* ctx, mg_callback_t func, void* user_data);
void mg_set_post_callback(mg_context* ctx, mg_callback_t func, void* user_data);
void mg_set_post_data_callback(mg_context* ctx, mg_callback_t func, void* user_data);
void mg_set_post_finished_callback(mg_context* ctx, mg_callback_t func, void* user_data);
// Registered under a URI pattern; the request loop never runs these.
void mg_set_uri_callback(mg_context* ctx, const char* uri_regex, mg_callback_t func,
                         void* user_data);

// Sets (or, with a null function, removes) the quick-request test.
void mg_set_quick_callback(mg_context* ctx, mg_quick_callback_t func, void* user_data);
// Sets (or removes) the test of the paced requests this side awaits. Paced
// requests beyond their share of the workers wait, those of the address
// holding the fewest first; while one this side awaits waits, an address
// holding at least two more than its own gives one up (its slowest body is
// cut), so that each address's turn comes within moments while fewer
// addresses than places hold them. Asked on an event loop, with no lock of
// the engine held.
void mg_set_awaited_callback(mg_context* ctx, mg_awaited_callback_t func, void* user_data);

// Writes the bytes, as they are, to the connection; returns how many went
// out before a failure or the write time-out. Nothing is written once the
// connection is being finished.
std::int64_t mg_write(mg_connection* conn, const void* buf, std::size_t len);
int mg_printf(mg_connection* conn, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Streams up to len bytes of an open file in pieces of 1024 bytes.
void send_opened_file_stream(mg_connection* conn, FILE* fp, std::uint64_t len);
// Ends the connection: runs the over callback, then closes the socket (or,
// from another thread while the worker still serves it, shuts it down and
// lets the worker close it). Only the first call does anything.
void finish_connection(mg_connection* conn);
// Stops reading the request: the serving worker hands no more of the body to
// the callbacks and goes on to the request's end (the post-finished
// callback), so that the request is completed, answered and closed by the
// thread that serves it, never from under it. A connection that no worker
// serves any more is finished here. Callable from any thread.
void cut_connection(mg_connection* conn);
// Says, from the post callback, that the request's body is a file's: it is
// then bound by a least rate, measured over each read time-out, instead of
// the whole time that bounds a command's body.
void mark_file_body(mg_connection* conn);
// Sends an error reply and finishes the connection.
void send_error(mg_connection* conn, int status, const char* reason, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// -1 for an unknown name; else 1 (no setter), or the setter's 1 or 0. A value
// whose setter fails is not stored.
int mg_set_option(mg_context* ctx, const char* name, const char* value);
// Re-opens the listeners from the text without changing the stored "ports".
int mg_set_ports(mg_context* ctx, const char* ports);
const char* mg_get_header(const mg_connection* conn, const char* name);
// A copy of the form variable (the caller frees it), or none.
char* mg_get_var(const mg_connection* conn, const char* name);
// 1 allowed, 0 denied, -1 the list does not parse.
int check_acl(mg_context* ctx, const char* list, std::uint32_t remote_ip);
// The error log.
void cry(mg_connection* conn, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// As cry, for a line that records a routine step: the process log takes it
// only when it is kept whole.
void cry_routine(mg_connection* conn, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Text functions.
int mg_strcasecmp(const char* s1, const char* s2);
int mg_strncasecmp(const char* s1, const char* s2, std::size_t len);
char* mg_strdup(const char* str);
// The next comma-separated item of list in val (and, when eq_val is given,
// its key in val and what follows the first "=" in eq_val); the rest of the
// list, or none at its end.
const char* next_option(const char* list, mg_vec* val, mg_vec* eq_val);
std::size_t url_decode(const char* src, std::size_t src_len, char* dst, std::size_t dst_len,
                       bool is_form_url_encoded);
char* skip(char** buf, const char* delimiters);
bool match_regex(const char* text, const char* pattern);
