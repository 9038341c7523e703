// Transfers between two device programs over one veth link between two
// network namespaces, against the same bytes uploaded by curl to nginx
// (WebDAV PUT, written to disk) across the same link:
// - one file of 1 GiB;
// - 1,000 files of 4 KiB, sent as one offer;
// ours timed from the offer reaching the receiver to the receiving device's
// report of the finished transfer (the sender's start before it, with
// discovery, is reported apart), curl from its start to its last reply.
// curl opens a new connection per file (Connection: close, as the devices'
// protocol does); the kept-alive figure is printed beside it. Afterwards
// the receiver's history must hold a finished row for every file (read
// with sqlite3). The receiver's peak resident memory (VmHWM) says whether a
// body is ever held in memory whole. Needs root. The environment may shrink
// a run: BENCH_BIG_MIB (1024), BENCH_SMALL_FILES (1000), BENCH_SMALL_KIB (4);
// KESTROVA_DEVICE_PROGRAM runs another build of the device program (or a
// profiler wrapped around it), for comparing two builds run by turns.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/DeviceAgent.h"
#include "support/NamespaceTcp.h"
#include "support/TempDir.h"
#include "support/VethLink.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::DeviceAgent;
using testing_support::VethLink;

constexpr int kSenderSide = 0;
constexpr int kReceiverSide = 1;
constexpr int kNginxPort = 8080;

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

struct Load {
    std::string name;
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
};

struct Figures {
    double seconds = 0;
    double startSeconds = 0;  // ours: from the sender's start to the offer
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    long receiverPeakKib = 0;
    bool ok = false;
    double megabytesPerSecond() const { return seconds > 0 ? bytes / 1e6 / seconds : 0; }
    double filesPerSecond() const { return seconds > 0 ? files / seconds : 0; }
};

std::unique_ptr<VethLink> gLink;
fs::path gDir;
std::map<std::string, Load> gLoads;
std::map<std::string, Figures> gFigures;  // "ours/big", "nginx/small", ...

// Random bytes written in blocks: the file is never whole in memory here
// either.
void writeRandomFile(const fs::path& path, std::uint64_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) {
            word = random();
        }
        auto n = std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

std::string run(const std::string& command, int* status = nullptr) {
    return testing_support::runCommand(command, status);
}

// ---- our devices

Figures sendWithDevices(const Load& load) {
    Figures figures;
    figures.files = load.files.size();
    figures.bytes = load.bytes;
    auto receiver = std::make_unique<DeviceAgent>(
        gLink->side(kReceiverSide), "Receiver", nlohmann::json::object(),
        std::vector<std::string>{"--accept", "--exit-after", "1"});
    if (!receiver->ok()) {
        return figures;
    }
    std::vector<std::string> arguments = {"--send", "Receiver"};
    arguments.insert(arguments.end(), load.files.begin(), load.files.end());
    auto start = Clock::now();
    auto sender = std::make_unique<DeviceAgent>(gLink->side(kSenderSide), "Sender",
                                                nlohmann::json::object(), arguments);
    receiver->waitFor(
        [](const DeviceAgent::Line& line) { return !line.empty() && line[0] == "offer"; },
        std::chrono::minutes(1));
    auto offered = Clock::now();
    auto result = receiver->waitFor(
        [](const DeviceAgent::Line& line) { return !line.empty() && line[0] == "result"; },
        std::chrono::minutes(10));
    figures.seconds = std::chrono::duration<double>(Clock::now() - offered).count();
    figures.startSeconds = std::chrono::duration<double>(offered - start).count();
    bool senderDone = sender->waitExit(std::chrono::minutes(1)) == 0;
    bool receiverDone = receiver->waitExit(std::chrono::minutes(1)) == 0;
    auto peak = receiver->linesOf("peak-rss");
    figures.receiverPeakKib = peak.empty() ? 0 : std::atol(peak[0].at(1).c_str());

    // What arrived: every file done, the bytes counted from the files.
    std::uint64_t arrived = 0;
    std::size_t done = 0;
    for (const auto& line : receiver->linesOf("file")) {
        if (line.size() > 7 && line[3] == "1") {
            ++done;
            std::error_code error;
            arrived += fs::file_size(line[7], error);
        }
    }
    figures.ok = result && result->size() > 3 && (*result)[3] == "done" && senderDone &&
                 receiverDone && done == load.files.size() && arrived == load.bytes;
    if (figures.ok && load.files.size() == 1) {
        int same = -1;
        run("cmp -s '" + load.files[0] + "' '" + receiver->linesOf("file")[0][7] + "'", &same);
        figures.ok = same == 0;
    }
    if (!figures.ok) {
        std::fprintf(stderr, "%s: the devices' transfer did not complete (%zu of %zu files)\n",
                     load.name.c_str(), done, load.files.size());
    }
    // The receiver's history, read by sqlite3: a finished row for each file
    // whose progress is its size.
    std::string rows = "none";
    for (const auto& entry : fs::recursive_directory_iterator(receiver->home())) {
        if (entry.path().filename() == "Rerave.db") {
            rows = run("sqlite3 -batch '" + entry.path().string() +
                       "' 'select count(*) from fileInfo where mStatus=1 and mProgress=mSize'");
            while (!rows.empty() && rows.back() == '\n') {
                rows.pop_back();
            }
        }
    }
    std::printf("history %s: %s of %zu rows finished whole\n", load.name.c_str(), rows.c_str(),
                load.files.size());
    if (rows != std::to_string(load.files.size())) {
        figures.ok = false;
    }
    return figures;
}

// ---- nginx and curl

// nginx with WebDAV PUT in the receiver's namespace, one worker, writing
// what it is sent below its folder; stopped when the object goes.
class Nginx {
public:
    explicit Nginx(const fs::path& dir) : mDir(dir) {
        fs::create_directories(mDir / "www");
        fs::create_directories(mDir / "tmp");
        std::string d = mDir.string();
        std::ofstream(mDir / "nginx.conf")
            << "worker_processes 1;\n"
            << "user root;\n"
            << "pid " << d << "/nginx.pid;\n"
            << "error_log " << d << "/error.log warn;\n"
            << "events { worker_connections 1024; }\n"
            << "http {\n"
            << "  access_log off;\n"
            << "  client_body_temp_path " << d << "/tmp;\n"
            << "  proxy_temp_path " << d << "/tmp;\n"
            << "  fastcgi_temp_path " << d << "/tmp;\n"
            << "  uwsgi_temp_path " << d << "/tmp;\n"
            << "  scgi_temp_path " << d << "/tmp;\n"
            << "  server {\n"
            << "    listen " << VethLink::address(kReceiverSide) << ":" << kNginxPort << ";\n"
            << "    location /up/ {\n"
            << "      root " << d << "/www;\n"
            << "      dav_methods PUT;\n"
            << "      create_full_put_path on;\n"
            << "      client_max_body_size 0;\n"
            << "    }\n"
            << "  }\n"
            << "}\n";
        std::vector<std::string> args = {"ip",
                                         "netns",
                                         "exec",
                                         gLink->side(kReceiverSide).name(),
                                         "nginx",
                                         "-p",
                                         d,
                                         "-c",
                                         d + "/nginx.conf",
                                         "-g",
                                         "daemon off;"};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawnp(&mPid, "ip", nullptr, nullptr, argv.data(), environ) != 0) {
            mPid = -1;
            return;
        }
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!mReady && Clock::now() < deadline) {
            testing_support::NamespaceTcp probe(gLink->side(kSenderSide),
                                                VethLink::address(kReceiverSide), kNginxPort);
            mReady = probe.connected();
            if (!mReady) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~Nginx() {
        if (mPid > 0) {
            ::kill(mPid, SIGQUIT);
            int status = 0;
            ::waitpid(mPid, &status, 0);
        }
    }
    bool ready() const { return mReady; }
    fs::path stored(const std::string& name) const { return mDir / "www" / "up" / name; }

private:
    fs::path mDir;
    pid_t mPid = -1;
    bool mReady = false;
};

Figures uploadWithCurl(const Load& load, bool keepAlive) {
    Figures figures;
    figures.files = load.files.size();
    figures.bytes = load.bytes;
    fs::path dir = gDir / ("nginx-" + load.name + (keepAlive ? "-keepalive" : ""));
    Nginx nginx(dir);
    if (!nginx.ready()) {
        std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", dir.c_str());
        return figures;
    }
    // One curl for all the files, which uploads them one after another,
    // on one kept-alive connection or on a new one for each.
    fs::path config = dir / "curl.conf";
    {
        std::ofstream out(config);
        if (!keepAlive) {
            out << "header = \"Connection: close\"\n";  // for every file
        }
        for (const auto& file : load.files) {
            out << "upload-file = \"" << file << "\"\n"
                << "url = \"http://" << VethLink::address(kReceiverSide) << ":" << kNginxPort
                << "/up/" << fs::path(file).filename().string() << "\"\n"
                << "output = \"/dev/null\"\n";
        }
    }
    int status = -1;
    auto start = Clock::now();
    std::string codes =
        run("ip netns exec " + gLink->side(kSenderSide).name() +
                " curl -sS --write-out '%{http_code}\\n' -K '" + config.string() + "'",
            &status);
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t arrived = 0;
    for (const auto& file : load.files) {
        std::error_code error;
        arrived += fs::file_size(nginx.stored(fs::path(file).filename().string()), error);
    }
    std::size_t created = 0;
    for (std::size_t at = codes.find("201"); at != std::string::npos;
         at = codes.find("201", at + 3)) {
        ++created;
    }
    figures.ok = status == 0 && created == load.files.size() && arrived == load.bytes;
    if (!figures.ok) {
        std::fprintf(stderr, "%s: curl to nginx did not complete (status %d, %zu created)\n",
                     load.name.c_str(), status, created);
    }
    return figures;
}

void measure(benchmark::State& state, const std::string& side, const std::string& load) {
    for (auto _ : state) {
        Figures figures = side == "ours" ? sendWithDevices(gLoads[load])
                                         : uploadWithCurl(gLoads[load], side == "nginx-keepalive");
        state.SetIterationTime(figures.seconds);
        gFigures[side + "/" + load] = figures;
        if (!figures.ok) {
            state.SkipWithError("the transfer did not complete");
            break;
        }
        state.counters["MB_per_s"] = figures.megabytesPerSecond();
        state.counters["files_per_s"] = figures.filesPerSecond();
        if (side == "ours") {
            state.counters["receiver_peak_MiB"] = figures.receiverPeakKib / 1024.0;
            state.counters["device_start_s"] = figures.startSeconds;
        }
    }
}

double ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0;
}

void printTable() {
    std::printf(
        "\nTransfers over one veth link between two namespaces: the device programs "
        "against curl PUT to nginx (WebDAV, to disk)\n");
    std::printf("%-26s %10s %10s %12s %10s %10s %12s %9s %14s\n", "", "ours s", "ours MB/s",
                "ours files/s", "nginx s", "nginx MB/s", "nginx files/s", "ours/nginx",
                "receiver VmHWM");
    for (const auto& [name, load] : gLoads) {
        const Figures& o = gFigures["ours/" + name];
        const Figures& n = gFigures["nginx/" + name];
        std::string label = std::to_string(load.files.size()) + " x " +
                            std::to_string(load.bytes / load.files.size() / 1024) + " KiB";
        std::printf("%-26s %10.2f %10.1f %12.1f %10.2f %10.1f %12.1f %9.2f %11.1f MiB\n",
                    label.c_str(), o.seconds, o.megabytesPerSecond(), o.filesPerSecond(), n.seconds,
                    n.megabytesPerSecond(), n.filesPerSecond(),
                    ratio(o.megabytesPerSecond(), n.megabytesPerSecond()),
                    o.receiverPeakKib / 1024.0);
    }
    const Figures& kept = gFigures["nginx-keepalive/small"];
    std::printf("small, nginx on one kept-alive connection: %.2f s, %.1f files/s\n", kept.seconds,
                kept.filesPerSecond());
    for (const auto& [name, load] : gLoads) {
        std::printf("device start before the offer, %s: %.3f s\n", name.c_str(),
                    gFigures["ours/" + name].startSeconds);
    }
    // Ours over the peer's throughput, one figure a line.
    const Figures& bigOurs = gFigures["ours/big"];
    std::printf("ratio transfer_1gib %.3f\n",
                ratio(bigOurs.megabytesPerSecond(), gFigures["nginx/big"].megabytesPerSecond()));
    std::printf("peak receiver_rss_mib %.1f\n", bigOurs.receiverPeakKib / 1024.0);
    const Figures& smallOurs = gFigures["ours/small"];
    std::printf("ratio transfer_small %.3f\n",
                ratio(smallOurs.filesPerSecond(), gFigures["nginx/small"].filesPerSecond()));
    std::printf("ratio transfer_small_keepalive %.3f\n",
                ratio(smallOurs.filesPerSecond(), kept.filesPerSecond()));
}

}  // namespace

int main(int argc, char** argv) {
    if (!testing_support::NetNamespace::available()) {
        std::fprintf(stderr, "needs root and iproute2 for network namespaces\n");
        return 1;
    }
    if (run("for p in nginx curl cmp; do command -v $p; done | wc -l").find('3') ==
        std::string::npos) {
        std::fprintf(stderr, "needs nginx, curl and cmp (scripts/setup installs them)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    const std::uint64_t bigBytes = static_cast<std::uint64_t>(envInt("BENCH_BIG_MIB", 1024)) << 20;
    const int smallFiles = envInt("BENCH_SMALL_FILES", 1000);
    const std::uint64_t smallBytes = static_cast<std::uint64_t>(envInt("BENCH_SMALL_KIB", 4)) << 10;

    testing_support::TempDir dir;
    gDir = dir.path();
    gLink = std::make_unique<VethLink>();
    if (!gLink->ok()) {
        std::fprintf(stderr, "the veth link could not be made\n");
        return 1;
    }
    Load& big = gLoads["big"];
    big.name = "big";
    fs::create_directories(gDir / "big");
    big.files.push_back((gDir / "big" / "big.bin").string());
    writeRandomFile(big.files[0], bigBytes, 1);
    big.bytes = bigBytes;
    Load& small = gLoads["small"];
    small.name = "small";
    fs::create_directories(gDir / "small");
    for (int i = 0; i < smallFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "small-%04d.bin", i);
        small.files.push_back((gDir / "small" / name).string());
        writeRandomFile(small.files.back(), smallBytes, 100 + i);
        small.bytes += smallBytes;
    }

    const std::vector<std::pair<std::string, std::string>> runs = {{"big", "ours"},
                                                                   {"big", "nginx"},
                                                                   {"small", "ours"},
                                                                   {"small", "nginx"},
                                                                   {"small", "nginx-keepalive"}};
    for (const auto& [load, side] : runs) {
        benchmark::RegisterBenchmark((load + "/" + side).c_str(), measure, side, load)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    gLink.reset();
    benchmark::Shutdown();
    return 0;
}
