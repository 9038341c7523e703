// Throughput of the codecs beside the raw library call doing the same work
// in the same run; the table at the end gives our time over the library's.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <libxml/parser.h>
#include <openssl/evp.h>

#include "common/GzipUtility.h"
#include "common/UIImageThumbnail.h"
#include "common/XMLParser.h"
#include "common/ks_base64.h"
#include "common/ks_cid.h"
#include "common/ks_common.h"
#include "platform/Image.h"

namespace {

// A cloud file-list reply of 2000 entries, about 300 KB.
const std::string& replyXml() {
    // The lambda runs once, on the first call, so later callers share the same bytes and no
    // measured loop pays for building them.
    static const std::string xml = [] {
        std::string s =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Pondrel>\r\n"
            "<Command type=\"getFileList\" status=\"200\"/>\r\n<Response>\r\n";
        for (int i = 0; i < 2000; ++i) {
            // Names, sizes and thumbnail numbers change from entry to entry (sizes run from 100000
            // to 173963), while the rest repeats. The entity after the child element also gives
            // the XML parsers an escape and some text to handle.
            s += "<File name=\"photo_" + std::to_string(i) +
                 ".jpg\" path=\"/\xe6\x89\x8b\xe6\x9c\xba\xe7\x9b\xb8\xe5\x86\x8c/\" size=\"" +
                 std::to_string(100000 + i * 37) +
                 "\" cid=\"0123456789ABCDEF0123456789ABCDEF01234567\" "
                 "time=\"2026-01-01 12:00:00\"><Thumb url=\"http://img.invalid/t/" +
                 std::to_string(i) + "\"/>&amp;note</File>\r\n";
        }
        return s + "</Response>\r\n</Pondrel>\r\n";
    }();
    return xml;
}

// One megabyte of reply text: what a large command body compresses like.
const std::string& body() {
    // Each copy is far longer than deflate's 32 KB window, so a copy can't be matched against the
    // one before it and the text compresses much like a single reply.
    static const std::string text = replyXml() + replyXml() + replyXml() + replyXml();
    return text;
}

const std::string& member() {
    // Both decompression benchmarks read this one member, so they inflate identical input. It
    // comes from our own compressor, and building it also builds body() and replyXml().
    static const std::string m = *GzipUtility::compressDataEx(body());
    return m;
}

// Buffers are kept by size, so benchmarks asking for the same size share one buffer. Adding
// another size to a std::map doesn't move existing entries, so references handed out earlier stay
// valid.
const std::string& randomBytes(std::size_t size) {
    static std::map<std::size_t, std::string> cache;
    auto& s = cache[size];
    if (s.empty()) {
        // A fixed seed gives the same bytes in every run, which keeps runs comparable.
        std::mt19937 random(3);
        s.resize(size);
        for (char& c : s) {
            c = static_cast<char>(random());
        }
    }
    return s;
}

// A 12-megapixel photo (4000 x 3000): smooth light with grain, quality 90.
const std::string& photo() {
    static const std::string jpeg = [] {
        platform::Image image(4000, 3000, 3);
        std::mt19937 random(5);
        for (int y = 0; y < 3000; ++y) {
            std::uint8_t* row = image.row(y);
            for (int x = 0; x < 4000; ++x) {
                // The remainder is 0 to 16, so the grain is -8 to 8. One value is drawn for each
                // pixel and added to all three channels.
                int grain = static_cast<int>(random() % 17) - 8;
                // Red rises from left to right: x = 2000 gives 127 and x = 3999 gives 254.
                // Clamping comes before the cast, because 254 + 8 = 262 would otherwise wrap round
                // to 6.
                row[x * 3] = static_cast<std::uint8_t>(std::clamp(x * 255 / 4000 + grain, 0, 255));
                row[x * 3 + 1] =
                    static_cast<std::uint8_t>(std::clamp(y * 255 / 3000 + grain, 0, 255));
                // Blue is a chequerboard of 200-pixel squares: x = 250, y = 0 gives 1 + 0, which
                // is odd, so 200; x = 250, y = 250 gives 2, so 60. This puts hard edges among the
                // smooth gradients.
                row[x * 3 + 2] = static_cast<std::uint8_t>(
                    std::clamp(((x / 200 + y / 200) % 2 ? 200 : 60) + grain, 0, 255));
            }
        }
        return *image.encodeJpeg(90);
    }();
    return jpeg;
}

constexpr int kThumbBox = 240;
// Shared by our thumbnails and the libjpeg one, so the encoding step is asked for the same quality
// on both sides.
constexpr int kThumbQuality = 80;

// ---- gzip ----

void GzipCompressOurs(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(GzipUtility::compressDataEx(body()));
    }
    // The rate counts uncompressed bytes, as its zlib partner does. The table in main derives its
    // time ratio from the two rates, so both sides of a pair must count the same bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
}

void GzipCompressZlib(benchmark::State& state) {
    // Allocated once outside the loop, so the raw side isn't charged for its output buffer. It
    // must hold the whole member, since deflate is called only once.
    std::string out(body().size() + 1024, '\0');
    for (auto _ : state) {
        // A new stream for each iteration puts zlib's set-up and tear-down into the measured time.
        // Zeroing it selects zlib's default allocators.
        z_stream z{};
        // Window bits of 31 are 15 for a 32 KB window plus 16 for a gzip header and trailer
        // instead of the zlib ones.
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body().data()));
        z.avail_in = static_cast<uInt>(body().size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        deflateEnd(&z);
        benchmark::DoNotOptimize(z.total_out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
}

void GzipDecompressOurs(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(GzipUtility::decompressDataEx(member()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
}

void GzipDecompressZlib(benchmark::State& state) {
    // The unpacked length is known beforehand, so one inflate call with Z_FINISH has room for
    // everything.
    std::string out(body().size(), '\0');
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 31);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member().data()));
        z.avail_in = static_cast<uInt>(member().size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(z.total_out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
}

// ---- content id (a file just below the whole-file limit, in memory) ----

void ContentIdOurs(benchmark::State& state) {
    // 61439 is 60 * 1024 - 1. The SHA-1 benchmark asks for the same size and so hashes the same
    // cached buffer.
    const std::string& bytes = randomBytes(61439);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ks_common::getCidByNSData(bytes));
    }
    state.SetBytesProcessed(state.iterations() * 61439);
}

void ContentIdSha1(benchmark::State& state) {
    const std::string& bytes = randomBytes(61439);
    unsigned char digest[20];
    for (auto _ : state) {
        // One plain SHA-1 over all the bytes, including the digest context's set-up; anything our
        // function does beyond that shows in the ratio.
        EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * 61439);
}

// ---- base64 (a long device name) ----

void Base64EncodeOurs(benchmark::State& state) {
    const std::string& bytes = randomBytes(765);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ks_base64_encode(bytes));
    }
    state.SetBytesProcessed(state.iterations() * 765);
}

void Base64EncodeOpenssl(benchmark::State& state) {
    const std::string& bytes = randomBytes(765);
    // 765 bytes are 255 groups of three, which encode to 1020 characters without padding; with the
    // terminating zero that OpenSSL adds, 1021 bytes are used.
    unsigned char out[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(out, reinterpret_cast<const unsigned char*>(bytes.data()), 765));
    }
    state.SetBytesProcessed(state.iterations() * 765);
}

void Base64DecodeOurs(benchmark::State& state) {
    const std::string text = ks_base64_encode(randomBytes(765));
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ks_base64_decode(text.c_str(), out));
    }
    // Counts the 765 decoded bytes, not the longer base64 text; the OpenSSL side does the same.
    state.SetBytesProcessed(state.iterations() * 765);
}

void Base64DecodeOpenssl(benchmark::State& state) {
    const std::string text = ks_base64_encode(randomBytes(765));
    unsigned char out[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(state.iterations() * 765);
}

// ---- XML ----

void XmlReaderOurs(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(XMLParser::dictionaryForXMLData(replyXml(), nullptr));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(replyXml().size()));
}

void XmlReaderLibxml2Tree(benchmark::State& state) {
    for (auto _ : state) {
        // Parsing builds the whole document tree, and freeing it inside the loop is part of the
        // measured time. XML_PARSE_NONET forbids network access.
        xmlDocPtr doc = xmlReadMemory(replyXml().data(), static_cast<int>(replyXml().size()),
                                      nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(replyXml().size()));
}

// ---- thumbnail of a 12-megapixel photo ----

void ThumbnailOurs(benchmark::State& state) {
    for (auto _ : state) {
        // The box is passed to the decoder as well as to the thumbnail call;
        // ThumbnailOursFullDecode differs only in leaving it out here.
        auto image = platform::Image::decode(photo(), {kThumbBox, kThumbBox, 0});
        auto shared = std::make_shared<const platform::Image>(std::move(*image));
        auto thumb = UIImageThumbnail::thumbnailWithImageWithOutScale(shared, kThumbBox, kThumbBox);
        benchmark::DoNotOptimize(thumb->encodeJpeg(kThumbQuality));
    }
    state.SetItemsProcessed(state.iterations());
    // These are bytes of the compressed JPEG, not of pixels. The item rate set above is thumbnails
    // per second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(photo().size()));
}

// libjpeg alone: decode at the same DCT scale and encode what came out.
void ThumbnailLibjpeg(benchmark::State& state) {
    // Kept across iterations: the size is the same each time, so only the first resize has to
    // allocate.
    std::vector<std::uint8_t> pixels;
    for (auto _ : state) {
        jpeg_decompress_struct in;
        jpeg_error_mgr inError;
        // The error manager must be in place before the create call, which may already report
        // through it. The standard one ends the process on a fatal error, so the calls below have
        // no error paths.
        in.err = jpeg_std_error(&inError);
        jpeg_create_decompress(&in);
        jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(photo().data()), photo().size());
        jpeg_read_header(&in, TRUE);
        // Set between reading the header, which fills in defaults, and starting decompression,
        // which fixes the output size. One eighth of 4000 x 3000 is 500 x 375, so the stride is
        // 1500 bytes. No further resize to kThumbBox follows on this side.
        in.scale_num = 1;
        in.scale_denom = 8;
        in.out_color_space = JCS_RGB;
        jpeg_start_decompress(&in);
        std::size_t stride = in.output_width * 3;
        pixels.resize(stride * in.output_height);
        while (in.output_scanline < in.output_height) {
            JSAMPROW row = pixels.data() + stride * in.output_scanline;
            jpeg_read_scanlines(&in, &row, 1);
        }
        jpeg_compress_struct out;
        jpeg_error_mgr outError;
        out.err = jpeg_std_error(&outError);
        jpeg_create_compress(&out);
        // A null pointer with size zero makes libjpeg allocate the output buffer and grow it as
        // needed; it then belongs to the caller.
        unsigned char* memory = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&out, &memory, &size);
        out.image_width = in.output_width;
        out.image_height = in.output_height;
        out.input_components = 3;
        out.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, so that is set first; the quality comes
        // afterwards because this call would reset it.
        jpeg_set_defaults(&out);
        jpeg_set_quality(&out, kThumbQuality, TRUE);
        jpeg_start_compress(&out, TRUE);
        while (out.next_scanline < out.image_height) {
            JSAMPROW row = pixels.data() + stride * out.next_scanline;
            jpeg_write_scanlines(&out, &row, 1);
        }
        jpeg_finish_compress(&out);
        jpeg_destroy_compress(&out);
        jpeg_finish_decompress(&in);
        jpeg_destroy_decompress(&in);
        benchmark::DoNotOptimize(size);
        // Destroying the compressor doesn't release the output buffer, so without this each
        // iteration would leak one JPEG.
        std::free(memory);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(photo().size()));
}

// What scaling on decode saves: our thumbnail from a full-size decode.
void ThumbnailOursFullDecode(benchmark::State& state) {
    for (auto _ : state) {
        // Without a box, all 4000 x 3000 pixels are decoded, 36 million bytes at three channels,
        // before the thumbnail is made.
        auto image = platform::Image::decode(photo());
        auto shared = std::make_shared<const platform::Image>(std::move(*image));
        auto thumb = UIImageThumbnail::thumbnailWithImageWithOutScale(shared, kThumbBox, kThumbBox);
        benchmark::DoNotOptimize(thumb->encodeJpeg(kThumbQuality));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(photo().size()));
}

// The function names registered here are the keys main looks up in its pairs table, so a rename
// has to be made in both places.
BENCHMARK(GzipCompressOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(GzipCompressZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(GzipDecompressOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(GzipDecompressZlib)->Unit(benchmark::kMicrosecond);
BENCHMARK(ContentIdOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(ContentIdSha1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64EncodeOurs);
BENCHMARK(Base64EncodeOpenssl);
BENCHMARK(Base64DecodeOurs);
BENCHMARK(Base64DecodeOpenssl);
BENCHMARK(XmlReaderOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(XmlReaderLibxml2Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(ThumbnailOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ThumbnailLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(ThumbnailOursFullDecode)->Unit(benchmark::kMillisecond);

// Prints results to the console as usual while keeping a copy of each run under its benchmark
// name, for main to pair up afterwards. When a name is reported more than once, the last run
// replaces the earlier ones.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            results[run.benchmark_name()] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Run> results;
};

// Gives 0 for a counter the benchmark didn't set, such as items_per_second outside the thumbnail
// benchmarks; main uses that to leave the column out.
double counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    auto it = run.counters.find(name);
    return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Built before timing starts.
    (void)member();
    (void)photo();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const std::pair<const char*, const char*> pairs[] = {
        {"GzipCompressOurs", "GzipCompressZlib"},
        {"GzipDecompressOurs", "GzipDecompressZlib"},
        {"ContentIdOurs", "ContentIdSha1"},
        {"Base64EncodeOurs", "Base64EncodeOpenssl"},
        {"Base64DecodeOurs", "Base64DecodeOpenssl"},
        {"XmlReaderOurs", "XmlReaderLibxml2Tree"},
        {"ThumbnailOurs", "ThumbnailLibjpeg"},
        {"ThumbnailOursFullDecode", "ThumbnailLibjpeg"},
    };
    std::printf("\n%-24s %12s %12s %10s %12s\n", "work (ours / raw)", "ours MB/s", "raw MB/s",
                "time ratio", "ours items/s");
    for (const auto& [ours, raw] : pairs) {
        auto a = collector.results.find(ours);
        auto b = collector.results.find(raw);
        // A command-line filter can leave out either side of a pair; such a row is skipped.
        if (a == collector.results.end() || b == collector.results.end()) {
            continue;
        }
        double oursRate = counter(a->second, "bytes_per_second") / 1e6;
        double rawRate = counter(b->second, "bytes_per_second") / 1e6;
        double items = counter(a->second, "items_per_second");
        // Both sides count the same bytes, so the inverse ratio of rates is the ratio of times: 50
        // MB/s for ours against 100 raw prints 2.00, meaning ours takes twice as long. A missing
        // rate prints 0 instead of dividing by zero.
        std::printf("%-24s %12.1f %12.1f %10.2f", ours, oursRate, rawRate,
                    oursRate > 0 ? rawRate / oursRate : 0.0);
        if (items > 0) {
            std::printf(" %12.1f", items);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
