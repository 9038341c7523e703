// The cloud client's command frame and loader beside the raw libraries and
// curl doing the same work in the same run:
//   frame   build (gzip member + AES-128-ECB) and open, MB/s of documents,
//           beside zlib's gzip stream and OpenSSL's EVP called directly;
//   loader  sequential GET requests per second against the stand-in cloud
//           service, beside one curl process fetching the same URLs.
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cloud/Util.h"
#include "cloud/loader/BpDataLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "common/NSDataEncryption.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file-list document of about 300 KB.
std::string document() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Pondrel version=\"1.0\">\n"
        "<Command type=\"list_resp\" status=\"200\">\n<Response>\n";
    // Only the number in the name and the size change from node to node, so the document is highly
    // repetitive and compresses far better than varied data; the MB/s figures hold for such input.
    for (int i = 0; i < 2000; ++i) {
        s += "<node name=\"photo_" + std::to_string(i) + ".jpg\" path=\"/album/\" size=\"" +
             std::to_string(100000 + i * 37) +
             "\" cid=\"0123456789ABCDEF0123456789ABCDEF01234567\" ctime=\"1700000000\"/>\n";
    }
    return s + "</Response>\n</Command>\n</Pondrel>\r\n";
}

// Compresses in a single deflate call. That works because deflateBound, asked after the init since
// it depends on the chosen settings, gives an output size that Z_FINISH cannot overrun. Adding 16
// to the window bits of 15 selects the gzip wrapper.
std::string rawGzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd releases the stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// expected must be at least the inflated size: the output does not grow, and a longer document
// would be cut off there. The caller passes the size of the document it compressed.
std::string rawGunzip(const std::string& in, std::size_t expected) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    std::string out(expected, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// key must point to 16 bytes. ECB takes no initialisation vector, hence the null pointer.
std::string rawAes(const std::string& in, const unsigned char* key, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
    // The default padding adds 1 to 16 bytes on encryption, so 100 bytes become 112 and 96 also
    // become 112. Decryption takes them off again.
    std::string out(in.size() + 16, '\0');
    int n = 0;
    int m = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(in.data()),
                     static_cast<int>(in.size()));
    // The final call writes the last block behind the n bytes already there, so the result is n +
    // m long.
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

void frameBench() {
    const std::string doc = document();
    const std::string session = "member-session-for-bench";
    const int rounds = 200;
    // Both directions are measured in bytes of the plain document, not of the smaller frame, so
    // build and open figures compare directly.
    double megabytes = static_cast<double>(doc.size()) * rounds / 1e6;

    auto start = Clock::now();
    // Gathers the size of every result and is printed at the end, so that the compiler cannot drop
    // the work being timed.
    std::size_t sink = 0;
    std::string frame;
    for (int i = 0; i < rounds; ++i) {
        frame = *BpXmlLoader::encodeFrame(doc, session);
        sink += frame.size();
    }
    double ourBuild = megabytes / secondsSince(start);
    // Opens the frame left by the last build round, with the session it was built with.
    start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        sink += BpXmlLoader::decodeFrame(frame, session)->size();
    }
    double ourOpen = megabytes / secondsSince(start);

    // MD5 gives the 16 bytes an AES-128 key needs. It is worked out once, outside the timed loops,
    // whereas encodeFrame and decodeFrame are handed the session each time and whatever they do
    // with it counts in their time.
    auto key = NSDataEncryption::md5(session);
    start = Clock::now();
    std::string rawFrame;
    for (int i = 0; i < rounds; ++i) {
        rawFrame = rawAes(rawGzip(doc), key.data(), true);
        sink += rawFrame.size();
    }
    double rawBuild = megabytes / secondsSince(start);
    start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        sink += rawGunzip(rawAes(rawFrame, key.data(), false), doc.size()).size();
    }
    double rawOpen = megabytes / secondsSince(start);

    // A ratio above 1 means the client's own code was the faster.
    std::printf("frame build: ours %8.1f MB/s  raw zlib+EVP %8.1f MB/s  ratio %.2f\n", ourBuild,
                rawBuild, ourBuild / rawBuild);
    std::printf("frame open:  ours %8.1f MB/s  raw zlib+EVP %8.1f MB/s  ratio %.2f\n", ourOpen,
                rawOpen, ourOpen / rawOpen);
    std::printf("(document %zu bytes, frame %zu bytes, %zu)\n", doc.size(), frame.size(), sink % 7);
}

void loaderBench() {
    testing_support::TempHome home;
    testing_support::CloudStandIn standIn;
    platform::Settings::update([&](platform::Settings& s) { standIn.applyTo(s); });
    const int requests = 300;
    // For curl only, whose addresses spell out type=ipad; the loader's are set without it.
    const std::string base = standIn.base("/feedback") + "/bench?type=ipad&n=";

    auto start = Clock::now();
    int done = 0;
    int failed = 0;
    // Each request is waited for before the next starts, so this measures the round trip and not
    // parallel throughput.
    for (int i = 0; i < requests; ++i) {
        auto loader = std::make_shared<BpDataLoader>();
        loader->setUrl(standIn.base("/feedback") + "/bench?n=" + std::to_string(i));
        bool finished = false;
        loader->setTarget([&](const std::shared_ptr<BpDataLoaderResult>& r) {
            finished = true;
            // A request that ends in an error counts as failed and also as done; one that passes
            // the 20 seconds without a callback counts as neither.
            failed += r->mErrCode != 0;
        });
        loader->run();
        platform::RunLoop::current().runUntil([&] { return finished; }, std::chrono::seconds(20));
        done += finished;
    }
    double ours = done / secondsSince(start);

    std::string command = "curl -s --noproxy '*'";
    for (int i = 0; i < requests; ++i) {
        // Each address needs its own -o, as curl applies the option to one address only. A single
        // process fetches them all, so its start-up is paid once and it can reuse its connection.
        command += " -o /dev/null '" + base + std::to_string(i) + "'";
    }
    start = Clock::now();
    // This is the raw wait status, not the exit code: on Linux, curl ending with 7 shows as 1792.
    int status = std::system(command.c_str());
    double theirs = requests / secondsSince(start);
    std::printf(
        "loader GET:  ours %8.1f req/s  curl %8.1f req/s  ratio %.2f  (%d done, %d "
        "failed, curl status %d)\n",
        ours, theirs, ours / theirs, done, failed, status);
}

}  // namespace

int main() {
    frameBench();
    loaderBench();
    return 0;
}
