// The voice recorder's encoding: FFmpeg's AAC encoder as the recorder drives
// it (a tenth of a second of samples at a time) beside the ffmpeg program
// encoding the same WAV with "-c:a aac". Each prints the processor time it
// takes as a share of one core while recording in real time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/AacCodec.h"

namespace {

// One channel of 16-bit samples: 44,100 x 30 is 1,323,000 samples, or 2,646,000 bytes.
constexpr int kRecordingBenchRate = 44100;
constexpr double kRecordingBenchSeconds = 30;

// The lowest n bytes of v, least significant first, as WAV wants them: 44100 is 0xAC44, so n = 2
// gives 44 AC and n = 4 gives 44 AC 00 00.
std::string recordingBenchLe(std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.push_back(char((v >> (8 * i)) & 0xff));
    }
    return s;
}

// Thirty seconds of a voice-like tone with a slow vibrato.
const std::string& recordingBenchSamples() {
    // Built once, on the first call; both benchmarks ask for it before their loops, so making the
    // tone is not measured.
    static const std::string pcm = [] {
        std::string s;
        auto frames = static_cast<std::size_t>(kRecordingBenchSeconds * kRecordingBenchRate);
        double phase = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            double t = double(i) / kRecordingBenchRate;
            // The pitch swings between 190 and 250 Hz three times a second. Adding up the phase
            // sample by sample keeps the wave continuous while the pitch moves.
            phase += 2 * std::numbers::pi * (220 + 30 * std::sin(2 * std::numbers::pi * 3 * t)) /
                     kRecordingBenchRate;
            // The peaks add up to 15,000 at most, well inside 16 bits, so the cast cannot
            // overflow.
            auto v =
                static_cast<std::int16_t>(12000 * std::sin(phase) + 3000 * std::sin(3 * phase));
            s += recordingBenchLe(static_cast<std::uint16_t>(v), 2);
        }
        return s;
    }();
    return pcm;
}

const std::filesystem::path& recordingBenchWav() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "kestrova-bench-recording.wav";
        const auto& pcm = recordingBenchSamples();
        // The 16 bytes of the format chunk: PCM, one channel, the sample rate, 88,200 bytes a
        // second, 2 bytes a frame, 16 bits a sample.
        std::string fmt = recordingBenchLe(1, 2) + recordingBenchLe(1, 2) +
                          recordingBenchLe(kRecordingBenchRate, 4) +
                          recordingBenchLe(kRecordingBenchRate * 2, 4) + recordingBenchLe(2, 2) +
                          recordingBenchLe(16, 2);
        std::string body = "WAVEfmt " + recordingBenchLe(16, 4) + fmt + "data" +
                           recordingBenchLe(static_cast<std::uint32_t>(pcm.size()), 4) + pcm;
        // The RIFF size counts what follows it: 36 bytes of headers and the samples, 2,646,036 in
        // all.
        std::ofstream(p, std::ios::binary) << "RIFF" << recordingBenchLe(body.size(), 4) << body;
        return p;
    }();
    return path;
}

// User and system time together. For RUSAGE_CHILDREN the kernel counts only children that have
// ended and been waited for.
double recordingBenchCpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_RecorderEncoder(benchmark::State& state) {
    const auto& pcm = recordingBenchSamples();
    // 4,410 samples of 2 bytes are 8,820 bytes, so no sample is split and the tone takes 300
    // calls.
    const std::size_t chunk = kRecordingBenchRate / 10 * 2;
    double cpu = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        double before = recordingBenchCpuSeconds(RUSAGE_SELF);
        auto encoder = platform::AacEncoder::create(kRecordingBenchRate, 1);
        for (std::size_t at = 0; at < pcm.size(); at += chunk) {
            for (const auto& p : encoder->encode(std::string_view(pcm).substr(at, chunk))) {
                bytes += p.size();
            }
        }
        // Brings out the packets the encoder still holds; without it the tail would be missing
        // from both time and bit rate.
        for (const auto& p : encoder->flush()) {
            bytes += p.size();
        }
        cpu += recordingBenchCpuSeconds(RUSAGE_SELF) - before;
    }
    // Mean processor time of one pass over the length of the sound: 0.6 s over 3 passes is 0.2 s
    // for 30 s, or 0.67 percent.
    state.counters["core_percent"] =
        100 * cpu / double(state.iterations()) / kRecordingBenchSeconds;
    state.counters["kbit_per_s"] =
        double(bytes) * 8 / 1000 / double(state.iterations()) / kRecordingBenchSeconds;
}
BENCHMARK(BM_RecorderEncoder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FfmpegProgramAac(benchmark::State& state) {
    const auto& wav = recordingBenchWav();
    auto out = std::filesystem::temp_directory_path() / "kestrova-bench-recording.aac";
    double cpu = 0;
    for (auto _ : state) {
        double before = recordingBenchCpuSeconds(RUSAGE_CHILDREN);
        pid_t pid = fork();
        if (pid == 0) {
            // One thread, to compare with one core; -y overwrites the previous pass's output
            // without asking.
            execlp("ffmpeg", "ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", wav.c_str(),
                   "-c:a", "aac", "-f", "adts", out.c_str(), static_cast<char*>(nullptr));
            // Reached only if exec fails. _exit keeps the child from running the parent's exit
            // handlers, and the status check below sees the 127.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg did not run");
            break;
        }
        // Read after waitpid, since the child's time is not counted before that.
        cpu += recordingBenchCpuSeconds(RUSAGE_CHILDREN) - before;
    }
    state.counters["core_percent"] =
        100 * cpu / double(state.iterations()) / kRecordingBenchSeconds;
    std::error_code ec;
    // Each pass overwrites the file, so its size is one pass's and is not divided by the
    // iterations as above. The ADTS frame headers are counted in it.
    state.counters["kbit_per_s"] =
        double(std::filesystem::file_size(out, ec)) * 8 / 1000 / kRecordingBenchSeconds;
    std::filesystem::remove(out, ec);
}
BENCHMARK(BM_FfmpegProgramAac)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
