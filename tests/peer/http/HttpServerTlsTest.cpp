// TLS listeners with a certificate made by the openssl command, and the
// set-up's refusals.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "HttpTestSupport.h"
#include "peer/http/HttpReply.h"
#include "peer/http/HttpTlsLoader.h"
#include "support/TempDir.h"

using http_test::HttpLogCapture;
using http_test::RawTcpClient;
using http_test::RecordingServer;
using testing_support::runCommand;

namespace {

// A self-signed certificate and its key in one PEM file.
std::string makeCertificate(const testing_support::TempDir& dir, const std::string& name) {
    // The files are named after the certificate, so calls with different names in one directory
    // leave separate keys and certificates that a test can combine anew.
    std::string key = (dir / (name + ".key")).string();
    std::string cert = (dir / (name + ".crt")).string();
    std::string pem = (dir / (name + ".pem")).string();
    // Starts as a failure, so that a status nobody wrote cannot pass the check below.
    int status = -1;
    // The key is left without a passphrase, so nothing prompts for one. The subject is the address
    // the tests connect to, and because the certificate signs itself, the same file can be curl's
    // --cacert. The && carries a failure of openssl into the status.
    runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                   key + " -out " + cert + " 2>/dev/null && cat " + cert + " " + key + " > " + pem,
               &status);
    EXPECT_EQ(status, 0);
    return pem;
}

// Answers the loader's two questions by comparing names and opens nothing itself, so a missing
// library or function can be played out on a machine that has them.
class MissingPiece : public HttpTlsLoader {
public:
    MissingPiece(std::string library, std::string function)
        : mLibrary(std::move(library)), mFunction(std::move(function)) {}
    bool loadLibrary(const std::string& library) override { return library != mLibrary; }
    // The library is ignored: the named function counts as missing wherever it is looked for.
    bool findFunction(const std::string&, const std::string& function) override {
        return function != mFunction;
    }

private:
    std::string mLibrary;
    std::string mFunction;
};

}  // namespace

TEST(HttpServerTlsTest, TlsPortServesRequestsWithTls12OrLater) {
    testing_support::TempDir dir;
    std::string pem = makeCertificate(dir, "server");
    // A TLS record carries at most 16384 bytes, so this body needs at least 13 of them and cannot
    // arrive in a single read of one record.
    std::ofstream(dir / "body.bin", std::ios::binary) << std::string(200000, 'z');
    RecordingServer server;
    // The certificate comes before the ports: without a usable one, setPorts refuses a port marked
    // with s, as the last test here checks.
    ASSERT_EQ(server.server().setOption("ssl_cert", pem), 1);
    // Port 0 lets the system pick a free one, and the s marks the TLS listener. The ports are
    // listed in this order, so ports[0] is TLS and ports[1] plain.
    ASSERT_TRUE(server.server().setPorts("127.0.0.1:0s,127.0.0.1:0"));
    auto ports = server.server().listeningPorts();
    std::string url = "https://127.0.0.1:" + std::to_string(ports[0]);
    // Peers are told the plain one.
    EXPECT_EQ(server.server().plainPort(), std::optional<int>(ports[1]));

    int status = -1;
    EXPECT_EQ(runCommand("curl -sS --cacert " + pem + " " + url + "/secure", &status), "ok");
    EXPECT_EQ(status, 0);
    // The empty Expect header stops curl from asking for a 100 Continue before it sends the body.
    // The reply states the number of bytes that reached the handlers.
    EXPECT_EQ(runCommand("curl -sS --cacert " + pem + " -H 'Expect:' --data-binary @" +
                             (dir / "body.bin").string() + " " + url + "/up",
                         &status),
              "got 200000");
    EXPECT_EQ(status, 0);
    // A client that offers only TLS 1.1 (with its own floor lowered) is
    // refused; the same client offering TLS 1.2 gets through.
    std::string connect = "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(ports[0]) +
                          " -cipher DEFAULT:@SECLEVEL=0 ";
    // The exit status tells whether the handshake worked. The echo in front gives s_client an
    // input that ends, so it does not sit waiting after a good handshake.
    runCommand(connect + "-tls1_1 >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);
    runCommand(connect + "-tls1_2 >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    // The plain port beside it stays plain.
    EXPECT_EQ(
        runCommand("curl -sS http://127.0.0.1:" + std::to_string(ports[1]) + "/plain", &status),
        "ok");

    // Begun only here, so the line awaited below is not looked for among those logged earlier in
    // the test.
    HttpLogCapture log;
    RawTcpClient plain(ports[0]);
    plain.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(plain.closedByServer());
    // Polled, because the client may see the close before the worker's line reaches the log.
    EXPECT_TRUE(
        http_test::eventually([&] { return log.contains("worker_thread: SSL handshake error"); }));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);  // the handshakes that failed made none
    // The order is certain, since each curl command ends before the next one starts.
    EXPECT_EQ(requests[0].uri, "/secure");
    EXPECT_EQ(requests[1].uri, "/up");
}

// The default action of SIGPIPE ends the process, so a write that raised it would stop the whole
// test run rather than fail one check.
TEST(HttpServerTlsTest, ClientGoneDuringATlsReplyRaisesNoSigpipe) {
    testing_support::TempDir dir;
    std::string pem = makeCertificate(dir, "server");
    http_test::Signal signal;
    // Stays at -1 until the handler has finished its writes. Like the signal, it is declared
    // outside the server's block because the handler refers to it from another thread.
    std::int64_t written = -1;
    HttpServer::Handlers extra;
    extra.onGet = [&](const HttpConnection& conn) {
        std::string big(1 << 20, 'x');
        std::int64_t total = 0;
        // Offers 64 pieces of 1 MiB, 67108864 bytes in all, so that writing is still under way
        // when the client leaves.
        for (int i = 0; i < 64; ++i) {
            total += conn.write(big);
        }
        conn.finish();
        signal.notify([&] { written = total; });
    };
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, &previous);
    {
        // The inner block ends the server before the earlier signal action is put back, so its
        // writes all happen under the default one.
        RecordingServer server(extra);
        ASSERT_EQ(server.server().setOption("ssl_cert", pem), 1);
        ASSERT_TRUE(server.server().setPorts("127.0.0.1:0s"));
        std::string url =
            "https://127.0.0.1:" + std::to_string(server.server().listeningPorts()[0]);
        // curl reads no status line in the first bytes and hangs up while
        // the writes go on.
        runCommand("curl -sS --cacert " + pem + " -o /dev/null " + url + " 2>/dev/null");
        ASSERT_TRUE(signal.waitUntil([&] { return written >= 0; }, std::chrono::seconds(60)));
        // A total below 64 MiB shows that the client did leave in the middle; had everything been
        // taken, the test would have proved nothing.
        EXPECT_LT(written, std::int64_t{64} << 20);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(HttpServerTlsTest, CertificateSetUpRefusesWhatItCannotUse) {
    testing_support::TempDir dir;
    std::string good = makeCertificate(dir, "good");
    std::string other = makeCertificate(dir, "other");
    // A certificate with somebody else's key.
    std::string mixed = (dir / "mixed.pem").string();
    runCommand("cat " + (dir / "good.crt").string() + " " + (dir / "other.key").string() + " > " +
               mixed);

    // One refusal for each row: what is wrong, the certificate file, the loader to use and the log
    // text that names the cause.
    struct Case {
        const char* name;
        std::string path;
        std::shared_ptr<HttpTlsLoader> loader;
        const char* logged;
    } cases[] = {
        {"no such file", (dir / "none.pem").string(), nullptr, "set_ssl_option: cannot open "},
        {"key does not match", mixed, nullptr, "set_ssl_option: cannot open "},
        {"no TLS library", good, std::make_shared<MissingPiece>("libssl.so", ""),
         "load_dll: cannot load libssl.so"},
        {"no crypto library", good, std::make_shared<MissingPiece>("libcrypto.so", ""),
         "load_dll: cannot load libcrypto.so"},
        {"a function missing", good, std::make_shared<MissingPiece>("", "SSL_CTX_new"),
         "load_dll: cannot find SSL_CTX_new"},
    };
    // A new server and a new log for each row, so no setting or line of one case can satisfy
    // another.
    for (const Case& c : cases) {
        RecordingServer server;
        HttpLogCapture log;
        server.server().setTlsLoader(c.loader);
        // setOption answers 0 for a refusal and 1 for success. A refused path must also not be
        // kept as the option's value, and a TLS port must then fail to open.
        EXPECT_EQ(server.server().setOption("ssl_cert", c.path), 0) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name;
        EXPECT_TRUE(log.contains("mg_set_option(ssl_cert): failure")) << c.name;
        EXPECT_EQ(server.server().option("ssl_cert"), std::nullopt) << c.name;
        EXPECT_FALSE(server.server().setPorts("127.0.0.1:0s")) << c.name;
        EXPECT_TRUE(log.contains("cannot add SSL socket")) << c.name;
    }
    // The counterpart to the refusals: an intact pair made the same way is accepted, and the TLS
    // port opens.
    RecordingServer server;
    EXPECT_EQ(server.server().setOption("ssl_cert", other), 1);
    EXPECT_TRUE(server.server().setPorts("127.0.0.1:0s"));
}
