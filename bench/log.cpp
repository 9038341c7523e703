// The secret filter every log line passes: an ordinary line, and a cloud
// reply's whole document of secret fields (up to the 4 MiB a reply's
// document may inflate to), whose values the filter masks wherever else
// they stand on the line: many short ones, values built to collide in a
// fixed hash, long ones sharing a long first part, one of megabytes. Beside
// the time, the most heap a call holds at once (peak_MiB), against the
// line's own size (MiB); a line is built at 1 MiB and at 4 MiB the same way,
// so that its growth with the line can be read.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Log.h"

namespace {

// The heap the process holds now and the most it held since reset.
std::atomic<std::size_t> gHeld{0};
std::atomic<std::size_t> gPeak{0};

void countAllocated(void* block) {
    const std::size_t held = gHeld.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = gPeak.load();
    while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    countAllocated(block);
    return block;
}

// Out of line: inlined into a caller, GCC takes its free() of a block from
// operator new for a mismatch.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    if (block != nullptr) {
        gHeld.fetch_sub(malloc_usable_size(block));
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

// `count` fields secret="…" of `size`-character values; with `distinct`
// below `count`, the values come round again.
std::string secretFields(long count, long distinct, std::size_t size = 12) {
    std::mt19937 random(11);
    std::string line = "cloud: reply <list>";
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> values;
    for (long i = 0; i < distinct; ++i) {
        std::string value(size, ' ');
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

// `mib` MiB of fields secret="…" whose values are letters and punctuation
// by turns, `size` characters each, every one distinct.
std::string alternatingValues(long size, long mib) {
    std::mt19937 random(13);
    const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    const char punctuation[] = ".-/:+";
    std::string line = "cloud: reply <list>";
    while (line.size() < static_cast<std::size_t>(mib << 20)) {
        line += " secret=\"";
        for (long i = 0; i < size; ++i) {
            line += i % 2 == 0 ? letters[random() % (sizeof letters - 1)]
                               : punctuation[random() % (sizeof punctuation - 1)];
        }
        line += "\"";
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

// Times the filter on `line`, with the most heap a call held beside it.
void redact(benchmark::State& state, const std::string& line) {
    Secrets secrets;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = gHeld.load();
        gPeak.store(before);
        benchmark::DoNotOptimize(platform::redactLine(line));
        peak = std::max(peak, gPeak.load() - before);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
    state.counters["MiB"] = static_cast<double>(line.size()) / (1 << 20);
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}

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
    redact(state, secretFields(state.range(0), state.range(1)));
}
BENCHMARK(BM_RedactSecretFields)
    ->Args({1000, 1000})
    ->Args({4000, 4000})
    ->Args({16000, 16000})
    ->Args({16000, 100})
    ->Args({190000, 190000})
    ->Args({190000, 1000})
    ->Unit(benchmark::kMillisecond);

// One secret value of range(0) MiB, secret="a.a.a.…", as a reply's document
// may hold it, searched for on the rest of the line too.
void BM_RedactOneLongValue(benchmark::State& state) {
    std::string line = "cloud: reply <list> secret=\"";
    while (line.size() < static_cast<std::size_t>(state.range(0) << 20)) {
        line += "a.";
    }
    redact(state, line + "\"</list>");
}
BENCHMARK(BM_RedactOneLongValue)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The lines that ask most of a search over them, of range(0) MiB: 70,000
// distinct values of 4 characters a MiB, the most texts; distinct values of
// 100 letters and punctuation by turns, the most symbols (a boundary after
// each character).
void BM_RedactShortDistinctValues(benchmark::State& state) {
    const long count = 70000 * state.range(0);
    redact(state, secretFields(count, count, 4));
}
BENCHMARK(BM_RedactShortDistinctValues)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RedactAlternatingValues(benchmark::State& state) {
    redact(state, alternatingValues(100, state.range(0)));
}
BENCHMARK(BM_RedactAlternatingValues)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The 8 bytes whose standard library hash (libstdc++'s, of a text of 8
// bytes) is `hash`: each of its steps undone.
std::uint64_t bytesHashingTo(std::uint64_t hash) {
    constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
    constexpr std::uint64_t kSeed = 0xc70f6907ull;
    std::uint64_t inverse = kMul;
    for (int i = 0; i < 6; ++i) {
        inverse *= 2 - kMul * inverse;
    }
    auto shiftMix = [](std::uint64_t v) { return v ^ (v >> 47); };
    const std::uint64_t before = shiftMix(shiftMix(hash) * inverse);
    const std::uint64_t data = (before * inverse) ^ (kSeed ^ (8 * kMul));
    return shiftMix(data * inverse) * inverse;
}

bool endsAValue(char c) {
    return std::strchr(";&, \t\r\n\"'<}", c) != nullptr || c == '\0';
}

// `count` distinct fields secret="…" of 8-byte values. Colliding: every
// value's standard library hash has its low 16 bits 0, so that a table of
// up to 65,536 slots hashed with it holds them all in one place, as anyone
// can build against a hash with no secret key; otherwise values drawn at
// random from the same bytes.
std::string eightByteValues(long count, bool colliding) {
    std::mt19937_64 random(17);
    std::string line = "cloud: reply <list>";
    char value[8];
    for (long kept = 0; kept < count;) {
        const std::uint64_t drawn = random();
        const std::uint64_t bytes = colliding ? bytesHashingTo(drawn << 16) : drawn;
        std::memcpy(value, &bytes, sizeof value);
        if (std::any_of(value, value + 8, endsAValue)) {
            continue;
        }
        if (colliding &&
            (std::hash<std::string_view>{}(std::string_view(value, 8)) & 0xffff) != 0) {
            return {};
        }
        line += " secret=\"";
        line.append(value, 8);
        line += "\"";
        ++kept;
    }
    return line + "</list>";
}

// 20,000 values, range(0) 1: built to collide in the standard library's
// hash; 0: ordinary ones.
void BM_RedactCollidingValues(benchmark::State& state) {
    const std::string line = eightByteValues(20000, state.range(0) == 1);
    if (line.empty()) {
        state.SkipWithError("the standard library's hash is not the one undone here");
        return;
    }
    redact(state, line);
}
BENCHMARK(BM_RedactCollidingValues)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(2) MiB of fields secret="…" of long distinct values of range(0)
// letters and digits whose first range(1) are the same in all, each standing
// again in an address (`at /u/…/`), as a transaction id does.
void BM_RedactLongValues(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto shared = static_cast<std::size_t>(state.range(1));
    std::mt19937 random(19);
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    auto draw = [&](std::size_t count) {
        std::string text(count, ' ');
        for (char& c : text) {
            c = letters[random() % (sizeof letters - 1)];
        }
        return text;
    };
    const std::string first = draw(shared);
    std::string line = "cloud: reply <list>";
    while (line.size() < static_cast<std::size_t>(state.range(2) << 20)) {
        const std::string value = first + draw(size - shared);
        line += " secret=\"" + value + "\" at /u/" + value + "/";
    }
    redact(state, line + "</list>");
}
BENCHMARK(BM_RedactLongValues)
    ->Args({1025, 0, 1})
    ->Args({1025, 0, 4})
    ->Args({2000, 1500, 1})
    ->Args({2000, 1500, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
