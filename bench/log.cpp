// The secret filter every log line passes: an ordinary line, and a cloud
// reply's whole document of secret fields (up to the 4 MiB a reply's
// document may inflate to), whose values the filter masks wherever else
// they stand on the line.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace {

// `count` fields secret="…" of 12-character values; with `distinct` below
// `count`, the values come round again.
std::string secretFields(long count, long distinct) {
    std::mt19937 random(11);
    std::string line = "cloud: reply <list>";
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> values;
    for (long i = 0; i < distinct; ++i) {
        std::string value(12, ' ');
        for (char& c : value) {
            c = letters[random() % (sizeof letters - 1)];
        }
        values.push_back(value);
    }
    for (long i = 0; i < count; ++i) {
        line += " secret=\"" + values[static_cast<std::size_t>(i % distinct)] + "\"";
    }
    return line + "</list>";
}

// The session's secrets, as a signed-in client registers them.
struct Secrets {
    Secrets() {
        for (const char* secret : kSecrets) {
            platform::addLogSecret(secret);
        }
    }
    ~Secrets() {
        for (const char* secret : kSecrets) {
            platform::removeLogSecret(secret);
        }
    }
    static constexpr const char* kSecrets[] = {"S3CR3TSESSION0123456789", "0123456789abcdef",
                                               "drive-70001", "hunter22hunter22"};
};

void BM_RedactOrdinaryLine(benchmark::State& state) {
    Secrets secrets;
    const std::string line =
        "cloud: request to http://127.0.0.1:8080/api/getFileList?path=%2Fphotos&page=3 took 12 ms, "
        "200, 48213 bytes";
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::redactLine(line));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
}
BENCHMARK(BM_RedactOrdinaryLine)->Unit(benchmark::kMicrosecond);

// A line of secret fields: range(0) of them, range(1) distinct values.
void BM_RedactSecretFields(benchmark::State& state) {
    Secrets secrets;
    const std::string line = secretFields(state.range(0), state.range(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::redactLine(line));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
    state.counters["MiB"] = static_cast<double>(line.size()) / (1 << 20);
}
BENCHMARK(BM_RedactSecretFields)
    ->Args({1000, 1000})
    ->Args({4000, 4000})
    ->Args({16000, 16000})
    ->Args({16000, 100})
    ->Args({190000, 190000})
    ->Args({190000, 1000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
