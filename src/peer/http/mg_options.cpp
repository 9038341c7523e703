// The server's named options with their defaults and setters, the listening
// ports, the access control list, the error and access logs, form variables
// and header look-up.

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "peer/http/mg_context.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

using mg_option_setter = int (*)(mg_context* ctx, const char* value);

// A row ties a public name to a slot number and, where storing the text is not enough, to a setter
// that acts on it. A setter returns 0 to refuse a value and nonzero to accept it.
struct mg_option {
    const char* name;
    const char* description;
    // Null means the table supplies no value, so the slot stays unset unless start_options or a
    // later mg_set_option fills it.
    const char* default_value;
    // The slot in both ctx->options and ctx->opt_mutex, not the position in the table: "dir_list"
    // is the fifth row but uses slot 3. Two rows with the same number would overwrite each other's
    // value.
    int index;
    // Runs with the lock of its own slot held. mg_set_option calls it before storing the new text,
    // so a setter must work from its argument and not from ctx->options.
    mg_option_setter setter;
};

int set_ports_option(mg_context* ctx, const char* list);
int set_kv_list_option(mg_context* ctx, const char* list);
int set_gpass_option(mg_context* ctx, const char* path);
int set_uid_option(mg_context* ctx, const char* uid);
int set_access_log_option(mg_context* ctx, const char* path);
int set_error_log_option(mg_context* ctx, const char* path);
int set_admin_uri_option(mg_context* ctx, const char* uri);
int set_acl_option(mg_context* ctx, const char* acl);
int set_max_threads_option(mg_context* ctx, const char* value);

// In the order the administration page lists them. The defaults of
// "max_threads" and "idle_time" come from the http settings.
constexpr mg_option kOptions[] = {
    {"root", "\tWeb root directory", nullptr, 0, nullptr},
    {"index_files", "Index files", "index.html,index.htm,index.cgi", 1, nullptr},
    {"ssl_cert", "SSL certificate file", nullptr, kOptionSslCert, &set_ssl_option},
    {"ports", "Listening ports", nullptr, kOptionPorts, &set_ports_option},
    {"dir_list", "Directory listing", "yes", 3, nullptr},
    {"protect", "URI to htpasswd mapping", nullptr, 17, &set_kv_list_option},
    {"cgi_ext", "CGI extensions", ".cgi,.pl,.php", 4, nullptr},
    {"cgi_interp", "CGI interpreter to use with all CGI scripts", nullptr, 5, nullptr},
    {"cgi_env", "Custom CGI enviroment variables", nullptr, 6, &set_kv_list_option},
    {"ssi_ext", "SSI extensions", ".shtml,.shtm", 7, nullptr},
    {"auth_realm", "Authentication domain name", "example.com", 8, nullptr},
    {"auth_gpass", "Global passwords file", nullptr, 9, &set_gpass_option},
    {"auth_PUT", "PUT,DELETE auth file", nullptr, 10, nullptr},
    {"uid", "\tRun as user", nullptr, 16, &set_uid_option},
    {"access_log", "Access log file", nullptr, 11, &set_access_log_option},
    {"error_log", "Error log file", nullptr, 12, &set_error_log_option},
    {"aliases", "Path=URI mappings", nullptr, 14, &set_kv_list_option},
    {"admin_uri", "Administration page URI", nullptr, 20, &set_admin_uri_option},
    {"acl", "\tAllow/deny IP addresses/subnets", nullptr, kOptionAcl, &set_acl_option},
    {"max_threads", "Maximum simultaneous threads to spawn", nullptr, kOptionMaxThreads,
     &set_max_threads_option},
    {"idle_time", "Time in seconds connection stays idle", nullptr, kOptionIdleTime, nullptr},
    {"mime_types", "Comma separated list of ext=mime_type pairs", nullptr, 23, &set_kv_list_option},
};

constexpr const char* kEngineName = "Kestrova peer HTTP server";
constexpr const char* kEngineVersion = "1.0";
constexpr int kListenBacklog = 128;
// If the working directory's path does not fit, getcwd fails and start_options falls back to "."
// as the root.
constexpr std::size_t kCwdSize = 1024;

// Matches the whole name, case included. Null and unknown names both give null, so callers can
// pass on a name they have not checked. The result points into the constant table and needs no
// lock or release.
const mg_option* find_option(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const mg_option& option : kOptions) {
        if (std::strcmp(option.name, name) == 0) {
            return &option;
        }
    }
    return nullptr;
}

// The context's own connection object, used to report messages that belong to no client. The
// context keeps ownership.
mg_connection* server(mg_context* ctx) {
    return ctx->server_conn.get();
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Measures first, then writes, so the result has no fixed limit. For "%d" with 404, the first pass
// returns 3, the buffer gets 4 bytes for the digits and the terminator, and the last resize drops
// the terminator. A formatting error gives an empty string.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

bool is_byte(int n) {
    return n >= 0 && n <= 255;
}

// Fills the address of one "a.b.c.d:port" or "port" entry (a trailing "s"
// marks TLS and is not part of the number).
bool parse_port_entry(const std::string& entry, usa* address, int* port) {
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    *address = usa{};
    address->len = sizeof(address->u.sin);
    address->u.sin.sin_family = AF_INET;
    if (std::sscanf(entry.c_str(), "%d.%d.%d.%d:%d", &a, &b, &c, &d, port) == 5) {
        if (!is_byte(a) || !is_byte(b) || !is_byte(c) || !is_byte(d)) {
            return false;
        }
        address->u.sin.sin_addr.s_addr =
            htonl((static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
                  (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d));
    } else if (std::sscanf(entry.c_str(), "%d", port) == 1) {
        address->u.sin.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        return false;
    }
    // Checked before the cast to 16 bits, which would turn 65536 into 0. Port 0 itself is allowed
    // and asks the system to choose.
    if (*port < 0 || *port > 65535) {
        return false;
    }
    address->u.sin.sin_port = htons(static_cast<std::uint16_t>(*port));
    return true;
}

// The ports entries whose failure to bind the log has told, until they bind:
// a service started again and again on a taken port says so once.
std::mutex gUnboundMutex;
std::set<std::string> gUnboundSaid;

// Whether a failure to bind the entry is to be logged now (the first since
// it last bound).
bool firstFailureToBind(const std::string& entry) {
    std::scoped_lock lock(gUnboundMutex);
    // Insertion succeeds for an entry not yet in the set, so the first call for "8080" gives true
    // and later ones false until bound() erases it.
    return gUnboundSaid.insert(entry).second;
}

void bound(const std::string& entry) {
    std::scoped_lock lock(gUnboundMutex);
    gUnboundSaid.erase(entry);
}

// Returns a non-blocking listening socket that the caller must close, or -1 with the reason in
// why. The address is both input and output: on success it holds what was really bound.
int open_listening_port(mg_context* ctx, usa* address, int port, std::string* why, bool say) {
    HttpFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    int on = 1;
    // The chain stops at the first step that fails, so errno read right after it belongs to that
    // step. SO_REUSEADDR has to be set before bind to have an effect on it.
    if (!sock.valid() || ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(sock.get(), &address->u.sa, address->len) != 0 ||
        ::listen(sock.get(), kListenBacklog) != 0) {
        *why = std::strerror(errno);
        // Silences the log line alone; why is filled in either way, so ports_failure still gets
        // the reason.
        if (say) {
            cry_routine(server(ctx), "%s(%d): %s", "mg_open_listening_port", port, why->c_str());
        }
        return -1;
    }
    // With port 0 the system picks one; the listener records which.
    socklen_t len = sizeof(address->u.sin);
    // A failure here is not fatal: the socket already listens, and the address keeps the requested
    // port.
    if (::getsockname(sock.get(), &address->u.sa, &len) == 0) {
        address->len = len;
    }
    return sock.release();
}

// Runs under the ports option lock.
int set_ports_option(mg_context* ctx, const char* list) {
    // The old sockets go first so that a port present in both the old and new lists can be bound
    // again. They are not reopened if the new list fails, and listeners added before the failing
    // entry stay open.
    close_all_listening_sockets(ctx);
    ctx->ports_failure.clear();
    int success = 1;
    mg_vec vec{};
    while ((list = next_option(list, &vec, nullptr)) != nullptr) {
        std::string entry(vec.ptr, vec.len);
        // The loop stops accepting entries once kMaxListeners - 1 are open, leaving the last array
        // slot unused.
        if (ctx->num_listeners >= kMaxListeners - 1) {
            cry_routine(server(ctx), "%s", "Too many listeninig sockets");
            ctx->ports_failure = "port " + entry + ": too many listeners";
            success = 0;
            break;
        }
        bool isSsl = !entry.empty() && entry.back() == 's';
        mg_socket listener;
        int port = 0;
        // The reason reported when parsing fails, since open_listening_port then does not run to
        // replace it.
        std::string why = "not a port";
        const bool parsed = parse_port_entry(entry, &listener.lsa, &port);
        // The entry is recorded as failed before the bind is tried, and bound() below takes it out
        // again on success. The short circuit keeps unparsable entries out of that set, so they
        // are logged at every attempt.
        const bool say = !parsed || firstFailureToBind(entry);
        if (!parsed ||
            (listener.sock = open_listening_port(ctx, &listener.lsa, port, &why, say)) == -1) {
            if (say) {
                cry_routine(server(ctx), "cannot bind to %.*s", static_cast<int>(vec.len), vec.ptr);
            }
            ctx->ports_failure = "port " + entry + ": " + why;
            success = 0;
            break;
        }
        bound(entry);
        bool haveTls = false;
        if (isSsl) {
            // Taken while the ports lock is held, so code holding the certificate lock must not
            // wait for the ports lock. The certificate has to be loaded by now, which is why
            // "ssl_cert" stands before "ports" in kOptions.
            std::scoped_lock lock(ctx->opt_mutex[kOptionSslCert]);
            haveTls = ctx->ssl_ctx != nullptr;
        }
        // The socket is open but not yet in ctx->listeners, so close_all_listening_sockets would
        // not find it and it must be closed here.
        if (isSsl && !haveTls) {
            ::close(listener.sock);
            cry_routine(
                server(ctx),
                "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option");
            ctx->ports_failure = "port " + entry + ": no TLS certificate";
            success = 0;
            break;
        }
        listener.is_ssl = isSsl ? 1 : 0;
        // The entry and the count change under both the ports option lock and listeners_mutex, so
        // a reader holding either one sees them agree.
        std::scoped_lock changing(ctx->listeners_mutex);
        ctx->listeners[static_cast<std::size_t>(ctx->num_listeners++)] = listener;
    }
    // Done after a failure too, because the old listeners are gone and some new ones may have been
    // added.
    wake_master(ctx);
    return success;
}

// Only validates: nothing is parsed into a structure, and the caller keeps the text. One pair with
// an empty key or value refuses the whole list.
int set_kv_list_option(mg_context* ctx, const char* list) {
    // A separate cursor leaves list at the start, so the error message can show the full text.
    const char* rest = list;
    mg_vec key{};
    mg_vec value{};
    while ((rest = next_option(rest, &key, &value)) != nullptr) {
        if (key.len == 0 || value.ptr == nullptr || value.len == 0) {
            cry(server(ctx), "Invalid list specified: [%s], expecting key1=value1,key2=value2,...",
                list);
            return 0;
        }
    }
    return 1;
}

// Null is accepted and clears the option; otherwise the path must exist at the moment it is set.
int set_gpass_option(mg_context* /*ctx*/, const char* path) {
    struct stat st {};
    return (path == nullptr || ::stat(path, &st) == 0) ? 1 : 0;
}

int set_uid_option(mg_context* ctx, const char* uid) {
    if (uid == nullptr) {
        return 0;
    }
    passwd pw{};
    passwd* found = nullptr;
    // Backs the strings that pw points to, so it has to live as long as pw is used.
    std::vector<char> buffer(16384);
    // An unknown name can return 0 with found left null, so both results need checking.
    if (::getpwnam_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        cry(server(ctx), "%s: unknown user [%s]", "set_uid_option", uid);
        return 0;
    }
    // The group must change before the user: once setuid has given up root, the process may no
    // longer change its group. Table order matters as well, since "uid" comes after "ports", so
    // low ports are bound first, and before the log rows, whose files are opened as the new user.
    if (::setgid(pw.pw_gid) == -1) {
        cry(server(ctx), "%s: setgid(%s): %s", "set_uid_option", uid, std::strerror(errno));
        return 0;
    }
    if (::setuid(pw.pw_uid) == -1) {
        cry(server(ctx), "%s: setuid(%s): %s", "set_uid_option", uid, std::strerror(errno));
        return 0;
    }
    return 1;
}

int open_log_file(mg_context* ctx, mg_log_stream& stream, const char* path) {
    FILE* fp = nullptr;
    if (path != nullptr) {
        // Opened before the lock is taken and before the stream is touched, so a bad path leaves
        // the current log working. The mode appends and closes the file on exec.
        fp = std::fopen(path, "ae");
        if (fp == nullptr) {
            cry(server(ctx), "%s(%s): %s", "open_log_file", path, std::strerror(errno));
            return 0;
        }
    }
    std::scoped_lock lock(stream.mutex);
    // The file and its kind change together under the mutex that the writers hold, so Kind::File
    // implies an open file. A null path gives Kind::None, even where the stream went to the
    // process log before.
    stream.file.reset(fp);
    stream.kind = fp != nullptr ? mg_log_stream::Kind::File : mg_log_stream::Kind::None;
    return 1;
}

int set_access_log_option(mg_context* ctx, const char* path) {
    return open_log_file(ctx, ctx->access_log, path);
}

int set_error_log_option(mg_context* ctx, const char* path) {
    return open_log_file(ctx, ctx->error_log, path);
}

// Null gives an empty string, which admin_page relies on for missing form fields. Double quotes
// are escaped because option values are placed inside double-quoted attributes.
std::string html_escape(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        switch (*p) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += *p;
        }
    }
    return out;
}

// The administration page. Registered under a URI pattern, which the request
// loop never serves; kept for a user of the engine that dispatches by URI.
void admin_page(mg_connection* conn, const mg_request_info* ri, void* /*user_data*/) {
    mg_context* ctx = conn->ctx;
    std::string message;
    if (ri->request_method != nullptr && std::strcmp(ri->request_method, "POST") == 0) {
        char* name = mg_get_var(conn, "o");
        char* value = mg_get_var(conn, "v");
        if (name == nullptr || mg_set_option(ctx, name, value) == -1) {
            message = format("<p style=\"color: red\">Error setting option \"%s\"</p>",
                             html_escape(name).c_str());
        } else {
            message = format("<p style=\"color: green\">Saved: %s=%s</p>",
                             html_escape(name).c_str(), html_escape(value).c_str());
        }
        // mg_get_var hands back heap copies, or null for an absent variable, which free accepts.
        std::free(name);
        std::free(value);
    }
    std::string page =
        format("<html><body><h1>%s %s</h1>%s<table>", kEngineName, kEngineVersion, message.c_str());
    for (const mg_option& option : kOptions) {
        Text value;
        {
            // The value is copied under its lock, so the formatting below does not hold it.
            std::scoped_lock lock(ctx->opt_mutex[static_cast<std::size_t>(option.index)]);
            value = ctx->options[static_cast<std::size_t>(option.index)];
        }
        page += format(
            "<form method=\"post\"><tr><td>%s</td><td>%s</td>"
            "<td><input type=\"text\" name=\"v\" value=\"%s\"></td>"
            "<td><input type=\"submit\" value=\"save\"></td>"
            "<input type=\"hidden\" name=\"o\" value=\"%s\"></tr></form>",
            option.name, html_escape(option.description).c_str(),
            html_escape(value ? value->c_str() : "").c_str(), option.name);
    }
    page += "</table></body></html>";
    // The page is built whole beforehand because its size goes into Content-Length. The body then
    // goes through mg_write, so a percent sign in an option value is not taken as a format.
    mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %zu\r\n\r\n",
              page.size());
    mg_write(conn, page.data(), page.size());
}

int set_admin_uri_option(mg_context* ctx, const char* uri) {
    if (uri == nullptr) {
        return 0;
    }
    mg_set_uri_callback(ctx, uri, &admin_page, nullptr);
    return 1;
}

// A trial run with address 0: whether that address is allowed does not matter, only that check_acl
// did not return -1 for bad syntax.
int set_acl_option(mg_context* ctx, const char* acl) {
    return (acl == nullptr || check_acl(ctx, acl, 0) != -1) ? 1 : 0;
}

int set_max_threads_option(mg_context* ctx, const char* value) {
    // A missing, non-numeric or non-positive value would leave the server
    // unable to serve anything.
    if (value == nullptr) {
        return 0;
    }
    char* end = nullptr;
    long n = std::strtol(value, &end, 10);
    // Refuses text without digits (end did not move) and trailing text such as "8x". strtol
    // returns its extreme values on overflow, so the range test refuses those as well.
    if (end == value || *end != '\0' || n < 1 || n > 100000) {
        return 0;
    }
    std::scoped_lock lock(ctx->thr_mutex);
    ctx->max_threads = static_cast<int>(n);
    return 1;
}

// Finds the first variable with that name, ignoring case, in form-encoded text, and returns its
// decoded value. For "a=1&b=x%20y" and "b", it matches at offset 4, starts the value at 6 and
// decodes the 5 bytes up to the end. A present but empty variable gives an empty string, not
// nullopt.
std::optional<std::string> find_var(const char* src, std::size_t len, const char* name) {
    std::size_t nameLen = std::strlen(name);
    const char* end = src + len;
    // The bound keeps p[nameLen] inside the buffer, so the text needs no terminator.
    for (const char* p = src; p + nameLen < end; ++p) {
        // A name counts only at the start or right after '&'; otherwise "b" would also match
        // inside "ab=1".
        if ((p == src || p[-1] == '&') && p[nameLen] == '=' &&
            mg_strncasecmp(name, p, nameLen) == 0) {
            p += nameLen + 1;
            const char* stop =
                static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
            if (stop == nullptr) {
                stop = end;
            }
            std::size_t srcLen = static_cast<std::size_t>(stop - p);
            // Decoding does not lengthen the text, so its encoded length plus one for a terminator
            // is enough. The resize then trims to the decoded length.
            std::string out(srcLen + 1, '\0');
            out.resize(url_decode(p, srcLen, out.data(), out.size(), true));
            return out;
        }
    }
    return std::nullopt;
}

// Port failures go out as routine lines because their reason is available through ports_failure.
void set_option_failed(mg_context* ctx, const mg_option& option) {
    if (option.index == kOptionPorts) {
        cry_routine(server(ctx), "%s(%s): failure", "mg_set_option", option.name);
    } else {
        cry(server(ctx), "%s(%s): failure", "mg_set_option", option.name);
    }
}

}  // namespace

bool start_options(mg_context* ctx) {
    auto settings = platform::settings();
    for (const mg_option& option : kOptions) {
        if (option.default_value != nullptr) {
            ctx->options[static_cast<std::size_t>(option.index)] = option.default_value;
        }
    }
    ctx->options[kOptionMaxThreads] = std::to_string(settings->http.maxThreads);
    // Whole seconds, rounded down: 30500 ms becomes 30, and less than 1000 ms becomes 0.
    ctx->options[kOptionIdleTime] = std::to_string(settings->http.idleTimeMs / 1000);
    // Setters run in table order, after all defaults are in place, and the certificate, ports and
    // user rows depend on that order. The first refusal ends the start; what earlier setters did,
    // such as opening listeners, is left for the caller to undo.
    for (const mg_option& option : kOptions) {
        std::size_t index = static_cast<std::size_t>(option.index);
        if (option.setter == nullptr || !ctx->options[index]) {
            continue;
        }
        std::scoped_lock lock(ctx->opt_mutex[index]);
        if (option.setter(ctx, ctx->options[index]->c_str()) == 0) {
            set_option_failed(ctx, option);
            return false;
        }
    }
    // With no root given, the working directory at start is stored as text, so a later chdir does
    // not move the web root.
    if (!ctx->options[0]) {
        std::array<char, kCwdSize> cwd{};
        if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            cry(server(ctx), "%s: getcwd: %s", "mg_start", std::strerror(errno));
            ctx->options[0] = ".";
        } else {
            ctx->options[0] = cwd.data();
        }
    }
    return true;
}

// Clears values, callbacks, logs and the TLS context, but does not close listeners;
// close_all_listening_sockets does that. The locks are taken one at a time, so no ordering between
// them is needed here.
void release_options(mg_context* ctx) {
    for (std::size_t i = 0; i < ctx->options.size(); ++i) {
        std::scoped_lock lock(ctx->opt_mutex[i]);
        ctx->options[i].reset();
    }
    ctx->has_acl = false;
    {
        std::scoped_lock lock(ctx->bind_mutex);
        // Raised under the same lock as the clearing, so a holder of an earlier generation number
        // can tell that the callbacks changed.
        ++ctx->callbacks_generation;
        for (mg_callback& callback : ctx->callbacks) {
            callback = mg_callback{};
        }
        ctx->num_callbacks = 0;
    }
    for (mg_log_stream* stream : {&ctx->access_log, &ctx->error_log}) {
        std::scoped_lock lock(stream->mutex);
        stream->file.reset();
        stream->kind = mg_log_stream::Kind::None;
    }
    std::scoped_lock lock(ctx->opt_mutex[kOptionSslCert]);
    ctx->ssl_ctx.reset();
}

int option_int(mg_context* ctx, int index, int fallback) {
    std::scoped_lock lock(ctx->opt_mutex[static_cast<std::size_t>(index)]);
    const Text& value = ctx->options[static_cast<std::size_t>(index)];
    // The fallback covers an unset option only; atoi turns text without a leading number into 0.
    // The conversion happens while the lock still protects the referenced value.
    return value ? std::atoi(value->c_str()) : fallback;
}

// Slots are reset as well as closed, because the system may give the same descriptor number to
// another file. The generation goes up even when the list was empty.
void close_all_listening_sockets(mg_context* ctx) {
    std::scoped_lock changing(ctx->listeners_mutex);
    for (int i = 0; i < ctx->num_listeners; ++i) {
        mg_socket& listener = ctx->listeners[static_cast<std::size_t>(i)];
        ::close(listener.sock);
        listener = mg_socket{};
    }
    ctx->num_listeners = 0;
    ++ctx->listeners_generation;
}

// Returns a copy, so the caller needs no lock. An unknown name and an unset option both give
// nullopt.
Text get_option(mg_context* ctx, const char* name) {
    const mg_option* option = find_option(name);
    if (option == nullptr) {
        return std::nullopt;
    }
    std::scoped_lock lock(ctx->opt_mutex[static_cast<std::size_t>(option->index)]);
    return ctx->options[static_cast<std::size_t>(option->index)];
}

// Reports the ports read back after binding, so an entry of "0" shows the number the system
// picked.
std::vector<int> listening_ports(mg_context* ctx) {
    std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
    std::vector<int> ports;
    for (int i = 0; i < ctx->num_listeners; ++i) {
        ports.push_back(ntohs(ctx->listeners[static_cast<std::size_t>(i)].lsa.u.sin.sin_port));
    }
    return ports;
}

// Follows the order of the ports list. Gives -1 when there are no listeners or all of them use
// TLS.
int first_plain_port(mg_context* ctx) {
    std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
    for (int i = 0; i < ctx->num_listeners; ++i) {
        const mg_socket& listener = ctx->listeners[static_cast<std::size_t>(i)];
        if (listener.is_ssl == 0) {
            return ntohs(listener.lsa.u.sin.sin_port);
        }
    }
    return -1;
}

// Empty when the last attempt to set the ports succeeded.
std::string ports_failure(mg_context* ctx) {
    std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
    return ctx->ports_failure;
}

// Returns -1 for an unknown name, 0 when the setter refused the value, and nonzero otherwise. A
// refusal leaves the stored text alone, though the setter may already have acted: a failed ports
// change has closed the old listeners.
int mg_set_option(mg_context* ctx, const char* name, const char* value) {
    const mg_option* option = find_option(name);
    if (option == nullptr) {
        cry(server(ctx), "%s: No such option: [%s]", "mg_set_option",
            name != nullptr ? name : "(null)");
        return -1;
    }
    std::size_t index = static_cast<std::size_t>(option->index);
    int result = 1;
    {
        std::scoped_lock lock(ctx->opt_mutex[index]);
        if (option->setter != nullptr) {
            result = option->setter(ctx, value);
        }
        if (result != 0) {
            ctx->options[index] = value != nullptr ? Text(value) : std::nullopt;
            // has_acl follows whether a list is stored, and changes under the same lock as the
            // text.
            if (static_cast<int>(index) == kOptionAcl) {
                ctx->has_acl = value != nullptr;
            }
        }
    }
    // Logged after the block, so the option's lock is no longer held for this line.
    if (result == 0) {
        set_option_failed(ctx, *option);
    }
    return result;
}

// Opens the ports without storing the text, so get_option("ports") keeps its earlier value. The
// reason for a failure is read through ports_failure.
int mg_set_ports(mg_context* ctx, const char* ports) {
    std::scoped_lock lock(ctx->opt_mutex[kOptionPorts]);
    return set_ports_option(ctx, ports);
}

int check_acl(mg_context* ctx, const char* list, std::uint32_t remote_ip) {
    int verdict = '-';
    mg_vec vec{};
    while ((list = next_option(list, &vec, nullptr)) != nullptr) {
        char flag = 0;
        int a = 0;
        int b = 0;
        int c = 0;
        int d = 0;
        int consumed = 0;
        int mask = 32;
        // %n stores how many characters were read but does not count as a conversion, so success
        // is 5. It marks where a "/mask" would begin.
        if (std::sscanf(vec.ptr, "%c%d.%d.%d.%d%n", &flag, &a, &b, &c, &d, &consumed) != 5) {
            cry(server(ctx), "%s: subnet must be [+|-]x.x.x.x[/x]", "check_acl");
            return -1;
        }
        if (flag != '+' && flag != '-') {
            cry(server(ctx), "%s: flag must be + or -: [%s]", "check_acl", vec.ptr);
            return -1;
        }
        if (!is_byte(a) || !is_byte(b) || !is_byte(c) || !is_byte(d)) {
            cry(server(ctx), "%s: bad ip address: [%s]", "check_acl", vec.ptr);
            return -1;
        }
        // Without a slash the mask stays 32, so the entry names a single host.
        if (vec.ptr[consumed] == '/' && std::sscanf(vec.ptr + consumed, "/%d", &mask) == 1 &&
            (mask < 0 || mask > 32)) {
            cry(server(ctx), "%s: bad subnet mask: %d [%s]", "check_acl", mask, vec.ptr);
            return -1;
        }
        std::uint32_t subnet = (static_cast<std::uint32_t>(a) << 24) |
                               (static_cast<std::uint32_t>(b) << 16) |
                               (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
        // Shifting a 32-bit value by 32 is undefined, so mask 0 is handled apart and matches any
        // address. Mask 16 gives 0xffff0000.
        std::uint32_t bits = mask == 0 ? 0 : 0xffffffffu << (32 - mask);
        if (subnet == (remote_ip & bits)) {
            verdict = flag;
        }
    }
    return verdict == '+' ? 1 : 0;
}

namespace {

void write_error_line(const mg_connection* conn, const mg_request_info* info, const char* text,
                      bool routine);

void vcry(mg_connection* conn, bool routine, const char* fmt, va_list args) {
    if (conn == nullptr || conn->ctx == nullptr) {
        return;
    }
    std::array<char, kErrorBodySize> text{};
    // A longer message is cut to fit and stays terminated.
    std::vsnprintf(text.data(), text.size(), fmt, args);
    mg_log_callback_t log = conn->ctx->log_callback;
    // The callback's signature has no room for the routine flag, so the built-in logger is
    // bypassed to pass it on. A custom callback receives routine lines like any others.
    if (routine && log == &log_to_error_stream) {
        write_error_line(conn, &conn->request_info, text.data(), true);
    } else if (log != nullptr) {
        log(conn, &conn->request_info, text.data());
    }
}

}  // namespace

void cry(mg_connection* conn, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vcry(conn, false, fmt, args);
    va_end(args);
}

// A port the server cannot listen on is said by whoever set the ports, in
// its own words with the system's reason (ports_failure): the library's
// lines about it are routine steps, in the process log only when it is
// kept whole.
void cry_routine(mg_connection* conn, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vcry(conn, true, fmt, args);
    va_end(args);
}

// vcry compares the log callback with this function's address, so installing a wrapper around it
// would lose the routine distinction.
void log_to_error_stream(const mg_connection* conn, const mg_request_info* info, const char* text) {
    write_error_line(conn, info, text, false);
}

namespace {

void write_error_line(const mg_connection* conn, const mg_request_info* info, const char* text,
                      bool routine) {
    mg_context* ctx = conn->ctx;
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::wallNow().time_since_epoch())
            .count();
    std::string line = format("[%010lu] [error] [client %s] ", static_cast<unsigned long>(seconds),
                              ip_text(conn->client.rsa).c_str());
    // The method is null when the message concerns no parsed request, as with lines from the
    // server's own connection.
    if (info->request_method != nullptr) {
        line += format("%s %s: ", info->request_method, info->uri != nullptr ? info->uri : "");
    }
    line += text;
    // Held through the write, so the file cannot be replaced or closed between the check of its
    // kind and its use.
    std::scoped_lock lock(ctx->error_log.mutex);
    switch (ctx->error_log.kind) {
        case mg_log_stream::Kind::File:
            std::fprintf(ctx->error_log.file.get(), "%s\n", platform::redactLine(line).c_str());
            // Flushed per line, so the line has left the process's buffer if it ends abruptly.
            std::fflush(ctx->error_log.file.get());
            break;
        case mg_log_stream::Kind::ProcessLog:
            if (routine) {
                platform::traceLine(line);
            } else {
                platform::logLine(line);
            }
            break;
        case mg_log_stream::Kind::None:
            break;
    }
}

}  // namespace

void log_access(const mg_connection* conn) {
    mg_context* ctx = conn->ctx;
    const mg_request_info& ri = conn->request_info;
    if (ctx->access_log.kind != mg_log_stream::Kind::File) {
        return;
    }
    std::scoped_lock lock(ctx->access_log.mutex);
    // Checked again because the log may have been closed or replaced while waiting for the lock.
    // The first check spares the lock when access logging is off.
    if (ctx->access_log.kind != mg_log_stream::Kind::File) {
        return;
    }
    std::string record =
        format("\n%d \n%s %s HTTP/%d.%d", ri.status_code,
               ri.request_method != nullptr ? ri.request_method : "-",
               ri.uri != nullptr ? ri.uri : "-", ri.http_version_major, ri.http_version_minor);
    if (ri.query_string != nullptr) {
        record += ri.query_string;
    }
    for (const char* name : {"Referer", "User-Agent"}) {
        const char* value = mg_get_header(conn, name);
        // A missing header is written as a bare dash and a present one in quotes, so a client that
        // really sent "-" can be told apart.
        record +=
            value == nullptr ? format("\n%s:%s", name, " -") : format("\n%s: \"%s\"", name, value);
    }
    record += '\n';
    std::fputs(platform::redactLine(record).c_str(), ctx->access_log.file.get());
    std::fflush(ctx->access_log.file.get());
}

// The first header with the name wins, ignoring case. The pointer belongs to the connection's
// request data and must not be freed or kept beyond it.
const char* mg_get_header(const mg_connection* conn, const char* name) {
    const mg_request_info& ri = conn->request_info;
    for (int i = 0; i < ri.num_headers; ++i) {
        if (mg_strcasecmp(name, ri.http_headers[i].name) == 0) {
            return ri.http_headers[i].value;
        }
    }
    return nullptr;
}

// Returns a copy that the caller must free, or null when the variable is absent. A value
// containing a decoded zero byte ends there, since the copy is made from a C string.
char* mg_get_var(const mg_connection* conn, const char* name) {
    const mg_request_info& ri = conn->request_info;
    std::optional<std::string> value;
    if (ri.query_string != nullptr) {
        value = find_var(ri.query_string, std::strlen(ri.query_string), name);
    }
    if (ri.post_data != nullptr) {
        if (auto posted =
                find_var(ri.post_data, static_cast<std::size_t>(ri.post_data_len), name)) {
            // The body is searched second and replaces a match from the query string, so a posted
            // value wins when both carry the name.
            value = std::move(posted);
        }
    }
    return value ? mg_strdup(value->c_str()) : nullptr;
}
