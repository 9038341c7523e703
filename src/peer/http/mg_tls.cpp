// TLS for listeners marked with "s": the ssl_cert option loads a certificate
// and its private key from one PEM file into a server context that speaks
// TLS 1.2 or later; each TLS connection gets a session on its socket.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "peer/http/HttpTlsLoader.h"
#include "peer/http/mg_context.h"

namespace {

// The functions the engine uses, by library, as the loader is asked for them.
constexpr const char* kSslLibrary = "libssl.so";
constexpr const char* kSslFunctions[] = {
    "SSL_free",
    "SSL_accept",
    "SSL_read",
    "SSL_write",
    "SSL_get_error",
    "SSL_set_bio",
    "SSL_new",
    "SSL_CTX_new",
    "TLS_server_method",
    "OPENSSL_init_ssl",
    "SSL_CTX_use_PrivateKey_file",
    "SSL_CTX_use_certificate_chain_file",
    "SSL_CTX_check_private_key",
    "SSL_CTX_set_default_passwd_cb",
    "SSL_CTX_free",
};
constexpr const char* kCryptoLibrary = "libcrypto.so";
constexpr const char* kCryptoFunctions[] = {"BIO_meth_new", "BIO_new", "ERR_clear_error"};

template <std::size_t N>
bool loadDll(mg_context* ctx, HttpTlsLoader& loader, const char* library,
             const char* const (&functions)[N]) {
    if (!loader.loadLibrary(library)) {
        cry(ctx->server_conn.get(), "%s: cannot load %s", "load_dll", library);
        return false;
    }
    for (const char* function : functions) {
        if (!loader.findFunction(library, function)) {
            cry(ctx->server_conn.get(), "%s: cannot find %s", "load_dll", function);
            return false;
        }
    }
    return true;
}

// The sessions' sockets are non-blocking and may be written from any
// thread: sends carry MSG_NOSIGNAL so that a peer that went away never
// raises SIGPIPE, which the library's own socket BIO would.
int bioWrite(BIO* bio, const char* data, int len) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int len) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::recv(fd, data, static_cast<std::size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(n);
}

long bioCtrl(BIO* /*bio*/, int cmd, long /*num*/, void* /*ptr*/) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* socketMethod() {
    // Made once and kept for the life of the process.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "peer socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_ctrl(m, bioCtrl);
        }
        return m;
    }();
    return method;
}

}  // namespace

void set_tls_loader(mg_context* ctx, std::shared_ptr<HttpTlsLoader> loader) {
    std::scoped_lock lock(ctx->opt_mutex[kOptionSslCert]);
    ctx->tls_loader = std::move(loader);
}

// Runs under the ssl_cert option lock.
int set_ssl_option(mg_context* ctx, const char* path) {
    if (path == nullptr) {
        ctx->ssl_ctx.reset();
        return 1;
    }
    HttpTlsLoader linked;
    HttpTlsLoader& loader = ctx->tls_loader ? *ctx->tls_loader : linked;
    if (!loadDll(ctx, loader, kSslLibrary, kSslFunctions) ||
        !loadDll(ctx, loader, kCryptoLibrary, kCryptoFunctions)) {
        return 0;
    }
    OPENSSL_init_ssl(0, nullptr);
    std::unique_ptr<SSL_CTX, SslCtxFree> sslCtx(SSL_CTX_new(TLS_server_method()));
    if (!sslCtx) {
        cry(ctx->server_conn.get(), "SSL_CTX_new error");
    } else {
        SSL_CTX_set_min_proto_version(sslCtx.get(), TLS1_2_VERSION);
        SSL_CTX_set_mode(sslCtx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
        if (ctx->ssl_password_callback != nullptr) {
            SSL_CTX_set_default_passwd_cb(sslCtx.get(), ctx->ssl_password_callback);
        }
        if (SSL_CTX_use_certificate_chain_file(sslCtx.get(), path) != 1 ||
            SSL_CTX_use_PrivateKey_file(sslCtx.get(), path, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(sslCtx.get()) != 1) {
            ERR_clear_error();
            cry(ctx->server_conn.get(), "%s: cannot open %s", "set_ssl_option", path);
            return 0;
        }
    }
    ctx->ssl_ctx = std::move(sslCtx);
    return 1;
}

SSL* new_tls_session(mg_connection* conn) {
    mg_context* ctx = conn->ctx;
    SSL* ssl = nullptr;
    {
        std::scoped_lock lock(ctx->opt_mutex[kOptionSslCert]);
        if (ctx->ssl_ctx) {
            ssl = SSL_new(ctx->ssl_ctx.get());
        }
    }
    if (ssl == nullptr) {
        cry(conn, "%s: SSL_new: %d", "worker_thread", static_cast<int>(ERR_get_error()));
        ERR_clear_error();
        return nullptr;
    }
    BIO_METHOD* method = socketMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        cry(conn, "%s: SSL_set_fd: %d", "worker_thread", static_cast<int>(ERR_get_error()));
        ERR_clear_error();
        SSL_free(ssl);
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(conn->client.sock)));
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    return ssl;
}
