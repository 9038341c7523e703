// Transfers between two device programs over one veth link between two
// network namespaces, against the same bytes uploaded by curl to nginx
// (WebDAV PUT, written to disk) across the same link, and for the big file
// against a plain copy of its bytes from a socket into a file with
// splice(2), the most the link and the disk can give:
// - one file of 1 GiB;
// - 5,000 files of 4 KiB, sent as one offer (curl with a connection per
//   file, as the devices' protocol does, and on one kept-alive connection);
// - 1,000 and 10,000 files of 4 KiB, for how the time per file grows.
// Ours is timed from the send asked of a sender that has already met the
// receiver to the receiving device's report of its last file done; curl
// from its process start to its exit; the plain copy from its connect to
// the last byte in the file. Every case runs once per round, and each
// figure is the median of the rounds' ratios, each ratio taken within one
// round; the cases of a comparison take turns at going first, each after a
// sync(2). Afterwards the receiver's history must hold a finished row for
// every file (read with sqlite3). The receiver's peak resident memory
// (VmHWM) says whether a body is ever held in memory whole, and at many
// files what each file's record costs; beside it what the receiver held
// when it was ready, before any transfer. Needs root.
// The environment may shrink a run: BENCH_ROUNDS (3), BENCH_BIG_MIB (1024),
// BENCH_SMALL_FILES (5000), BENCH_SCALE_FILES ("1000,10000"; empty skips
// the scaling case), BENCH_SMALL_KIB (4); KESTROVA_DEVICE_PROGRAM runs
// another build of the device program (or a profiler wrapped around it),
// for comparing two builds run by turns.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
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
constexpr int kRawPort = 8081;

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::vector<int> envInts(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    std::stringstream text(value != nullptr ? std::string(value) : fallback);
    std::vector<int> numbers;
    std::string item;
    while (std::getline(text, item, ',')) {
        if (!item.empty() && std::atoi(item.c_str()) > 0) {
            numbers.push_back(std::atoi(item.c_str()));
        }
    }
    return numbers;
}

struct Load {
    std::string name;
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
};

struct Figures {
    double seconds = 0;
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    long receiverPeakKib = 0;
    long receiverReadyKib = 0;  // resident before the transfer
    bool ok = false;
    double megabytesPerSecond() const { return seconds > 0 ? bytes / 1e6 / seconds : 0; }
    double filesPerSecond() const { return seconds > 0 ? files / seconds : 0; }
};

std::unique_ptr<VethLink> gLink;
fs::path gDir;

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

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- our devices

Figures sendWithDevices(const Load& load) {
    Figures figures;
    figures.files = load.files.size();
    figures.bytes = load.bytes;
    auto receiver = std::make_unique<DeviceAgent>(
        gLink->side(kReceiverSide), "Receiver", nlohmann::json::object(),
        std::vector<std::string>{"--accept", "--exit-after", "1"});
    // The sender discovers at once and is asked to send only once it has
    // met the receiver: its start and discovery are not the transfer's.
    auto sender = std::make_unique<DeviceAgent>(
        gLink->side(kSenderSide), "Sender", nlohmann::json::object(), std::vector<std::string>{});
    if (!receiver->ok() || !sender->ok()) {
        std::fprintf(stderr, "%s: a device did not start\n", load.name.c_str());
        return figures;
    }
    auto met = sender->waitFor(
        [](const DeviceAgent::Line& line) {
            return line.size() > 1 && (line[0] == "met" || line[0] == "updated") &&
                   std::find(line.begin(), line.end(), "Receiver") != line.end();
        },
        std::chrono::seconds(30));
    if (!met) {
        std::fprintf(stderr, "%s: the sender did not meet the receiver\n", load.name.c_str());
        return figures;
    }
    // The names one a line after "send PEER", ended by an empty line. The
    // receiver is named by its peer id: a device named by its nickname is
    // sent to only after others of the name had time to answer.
    std::string ask = "send " + (*met)[1] + "\n";
    for (const auto& file : load.files) {
        ask += file + "\n";
    }
    auto start = Clock::now();
    bool asked = sender->send(ask);
    auto result = asked ? receiver->waitFor(
                              [](const DeviceAgent::Line& line) {
                                  return !line.empty() && line[0] == "result";
                              },
                              std::chrono::minutes(10))
                        : std::nullopt;
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto sent = sender->waitFor(
        [](const DeviceAgent::Line& line) { return !line.empty() && line[0] == "result"; },
        std::chrono::minutes(1));
    sender->closeInput();
    bool senderDone = sender->waitExit(std::chrono::minutes(1)).has_value();
    bool receiverDone = receiver->waitExit(std::chrono::minutes(1)) == 0;
    auto peak = receiver->linesOf("peak-rss");
    figures.receiverPeakKib = peak.empty() ? 0 : std::atol(peak[0].at(1).c_str());
    figures.receiverReadyKib =
        peak.empty() || peak[0].size() < 3 ? 0 : std::atol(peak[0].at(2).c_str());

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
    figures.ok = result && result->size() > 3 && (*result)[3] == "done" && sent &&
                 sent->size() > 3 && (*sent)[3] == "done" && senderDone && receiverDone &&
                 done == load.files.size() && arrived == load.bytes;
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
    if (rows != std::to_string(load.files.size())) {
        std::printf("history %s: %s of %zu rows finished whole\n", load.name.c_str(), rows.c_str(),
                    load.files.size());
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
    fs::remove_all(dir);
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
    // The shell says the time as it makes way for curl: from there on the
    // time is curl's own, its start included, the namespace's entry not.
    int status = -1;
    std::string said =
        run("ip netns exec " + gLink->side(kSenderSide).name() +
                " sh -c 'date +START%s.%N; exec curl -sS --write-out \"%{http_code}\\n\" -K \"" +
                config.string() + "\"'",
            &status);
    double end = wallSeconds();
    std::size_t mark = said.find("START");
    double start = mark == std::string::npos ? end : std::atof(said.c_str() + mark + 5);
    figures.seconds = end - start;
    std::string codes = mark == std::string::npos ? said : said.substr(said.find('\n', mark) + 1);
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
    fs::remove_all(dir / "www");
    return figures;
}

// ---- a plain copy over the link

// The receiving side of the plain copy: what one connection brings is
// spliced through a pipe into a new file until the sender closes.
std::uint64_t spliceIntoFile(int connection, const fs::path& path) {
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int pipe[2];
    if (file < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
        if (file >= 0) {
            ::close(file);
        }
        return 0;
    }
    constexpr std::size_t kPiece = 1 << 20;
    ::fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(kPiece));
    std::uint64_t total = 0;
    for (;;) {
        ssize_t in = ::splice(connection, nullptr, pipe[1], nullptr, kPiece, SPLICE_F_MOVE);
        if (in <= 0) {
            break;
        }
        for (ssize_t left = in; left > 0;) {
            ssize_t out = ::splice(pipe[0], nullptr, file, nullptr, static_cast<std::size_t>(left),
                                   SPLICE_F_MOVE);
            if (out <= 0) {
                left = 0;
                in = -1;
                break;
            }
            left -= out;
            total += static_cast<std::uint64_t>(out);
        }
        if (in < 0) {
            break;
        }
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(file);
    return total;
}

Figures copyWithSplice(const Load& load) {
    Figures figures;
    figures.files = load.files.size();
    figures.bytes = load.bytes;
    int listener = -1;
    gLink->side(kReceiverSide).runInside([&] {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kRawPort);
        ::inet_pton(AF_INET, VethLink::address(kReceiverSide).c_str(), &address.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0) {
            ::close(listener);
            listener = -1;
        }
    });
    if (listener < 0) {
        std::fprintf(stderr, "the plain copy's listener could not be made\n");
        return figures;
    }
    fs::path target = gDir / "raw.bin";
    std::uint64_t received = 0;
    std::thread receiving([&] {
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            received = spliceIntoFile(connection, target);
            ::close(connection);
        }
    });
    std::uint64_t sent = 0;
    auto start = Clock::now();
    int connection = -1;
    gLink->side(kSenderSide).runInside([&] {
        connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kRawPort);
        ::inet_pton(AF_INET, VethLink::address(kReceiverSide).c_str(), &address.sin_addr);
        if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(connection);
            connection = -1;
        }
    });
    if (connection >= 0) {
        for (const auto& path : load.files) {
            int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            off_t offset = 0;
            struct stat st {};
            if (file >= 0 && ::fstat(file, &st) == 0) {
                while (offset < st.st_size) {
                    ssize_t n = ::sendfile(connection, file, &offset,
                                           static_cast<std::size_t>(st.st_size - offset));
                    if (n <= 0) {
                        break;
                    }
                    sent += static_cast<std::uint64_t>(n);
                }
            }
            if (file >= 0) {
                ::close(file);
            }
        }
        ::shutdown(connection, SHUT_WR);
    }
    receiving.join();
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (connection >= 0) {
        ::close(connection);
    }
    ::close(listener);
    fs::remove(target);
    figures.ok = sent == load.bytes && received == load.bytes;
    if (!figures.ok) {
        std::fprintf(stderr, "%s: the plain copy moved %llu of %llu bytes\n", load.name.c_str(),
                     static_cast<unsigned long long>(received),
                     static_cast<unsigned long long>(load.bytes));
    }
    return figures;
}

// ---- rounds and figures

// The cases of one comparison, each started with no written data of the
// one before still on its way to the disk, and first by turns from round
// to round: none of them always comes after the others' writes.
void inTurn(int round, const std::vector<std::function<void()>>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ::sync();
        cases[(i + static_cast<std::size_t>(round - 1)) % cases.size()]();
    }
}

double ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread spreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    std::size_t half = values.size() / 2;
    spread.median = values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

Load makeLoad(const std::string& name, const std::vector<std::string>& files, std::uint64_t each) {
    Load load;
    load.name = name;
    load.files = files;
    load.bytes = each * files.size();
    return load;
}

}  // namespace

int main() {
    if (!testing_support::NetNamespace::available()) {
        std::fprintf(stderr, "needs root and iproute2 for network namespaces\n");
        return 1;
    }
    if (run("for p in nginx curl cmp sqlite3; do command -v $p; done | wc -l").find('4') ==
        std::string::npos) {
        std::fprintf(stderr, "needs nginx, curl, cmp and sqlite3 (scripts/setup installs them)\n");
        return 1;
    }
    const int rounds = std::max(1, envInt("BENCH_ROUNDS", 3));
    const std::uint64_t bigBytes = static_cast<std::uint64_t>(envInt("BENCH_BIG_MIB", 1024)) << 20;
    const int smallFiles = envInt("BENCH_SMALL_FILES", 5000);
    const std::vector<int> scaleFiles = envInts("BENCH_SCALE_FILES", "1000,10000");
    const std::uint64_t smallBytes = static_cast<std::uint64_t>(envInt("BENCH_SMALL_KIB", 4)) << 10;

    testing_support::TempDir dir;
    gDir = dir.path();
    gLink = std::make_unique<VethLink>();
    if (!gLink->ok()) {
        std::fprintf(stderr, "the veth link could not be made\n");
        return 1;
    }
    fs::create_directories(gDir / "big");
    std::string bigPath = (gDir / "big" / "big.bin").string();
    writeRandomFile(bigPath, bigBytes, 1);
    Load big = makeLoad("big", {bigPath}, bigBytes);

    // The small files of every case are the first ones of one set.
    int most = smallFiles;
    for (int count : scaleFiles) {
        most = std::max(most, count);
    }
    fs::create_directories(gDir / "small");
    std::vector<std::string> smallPaths;
    for (int i = 0; i < most; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "small-%05d.bin", i);
        smallPaths.push_back((gDir / "small" / name).string());
        writeRandomFile(smallPaths.back(), smallBytes, 100 + static_cast<unsigned>(i));
    }
    auto firstOf = [&](int count) {
        return std::vector<std::string>(smallPaths.begin(), smallPaths.begin() + count);
    };
    Load small = makeLoad("small", firstOf(smallFiles), smallBytes);
    std::vector<Load> scaled;
    for (int count : scaleFiles) {
        scaled.push_back(makeLoad("scale-" + std::to_string(count), firstOf(count), smallBytes));
    }

    std::map<std::string, std::vector<double>> ratios;
    std::vector<double> peaks, readies, mostFilesPeaks;
    bool failed = false;
    for (int round = 1; round <= rounds && !failed; ++round) {
        std::printf("round %d of %d\n", round, rounds);
        Figures bigOurs, bigNginx, bigRaw, smallOurs, smallNginx, smallKept;
        inTurn(round, {[&] { bigOurs = sendWithDevices(big); },
                       [&] { bigNginx = uploadWithCurl(big, false); },
                       [&] { bigRaw = copyWithSplice(big); }});
        inTurn(round, {[&] { smallOurs = sendWithDevices(small); },
                       [&] { smallNginx = uploadWithCurl(small, false); },
                       [&] { smallKept = uploadWithCurl(small, true); }});
        std::vector<Figures> scaledOurs;
        for (const auto& load : scaled) {
            ::sync();
            scaledOurs.push_back(sendWithDevices(load));
        }
        failed = !bigOurs.ok || !bigNginx.ok || !bigRaw.ok || !smallOurs.ok || !smallNginx.ok ||
                 !smallKept.ok;
        for (const auto& figures : scaledOurs) {
            failed = failed || !figures.ok;
        }
        std::printf(
            "  1 x %llu MiB: ours %.2f s (%.0f MB/s, receiver VmHWM %.1f MiB, %.1f MiB when "
            "ready), nginx %.2f s (%.0f MB/s), plain copy %.2f s (%.0f MB/s)\n",
            static_cast<unsigned long long>(bigBytes >> 20), bigOurs.seconds,
            bigOurs.megabytesPerSecond(), bigOurs.receiverPeakKib / 1024.0,
            bigOurs.receiverReadyKib / 1024.0, bigNginx.seconds, bigNginx.megabytesPerSecond(),
            bigRaw.seconds, bigRaw.megabytesPerSecond());
        std::printf(
            "  %d x %llu KiB: ours %.2f s (%.0f files/s, receiver VmHWM %.1f MiB), nginx %.2f s "
            "(%.0f files/s), nginx kept alive %.2f s (%.0f files/s)\n",
            smallFiles, static_cast<unsigned long long>(smallBytes >> 10), smallOurs.seconds,
            smallOurs.filesPerSecond(), smallOurs.receiverPeakKib / 1024.0, smallNginx.seconds,
            smallNginx.filesPerSecond(), smallKept.seconds, smallKept.filesPerSecond());
        for (std::size_t i = 0; i < scaled.size(); ++i) {
            std::printf("  ours, %zu files: %.2f s (%.3f ms a file, receiver VmHWM %.1f MiB)\n",
                        scaled[i].files.size(), scaledOurs[i].seconds,
                        scaledOurs[i].seconds * 1000 / scaled[i].files.size(),
                        scaledOurs[i].receiverPeakKib / 1024.0);
        }
        if (failed) {
            break;
        }
        ratios["transfer_1gib"].push_back(
            ratio(bigOurs.megabytesPerSecond(), bigNginx.megabytesPerSecond()));
        ratios["transfer_1gib_link"].push_back(
            ratio(bigOurs.megabytesPerSecond(), bigRaw.megabytesPerSecond()));
        std::string smallName = "transfer_small_" + std::to_string(smallFiles);
        ratios[smallName].push_back(ratio(smallOurs.filesPerSecond(), smallNginx.filesPerSecond()));
        ratios[smallName + "_keepalive"].push_back(
            ratio(smallOurs.filesPerSecond(), smallKept.filesPerSecond()));
        if (scaled.size() >= 2) {
            // Time per file at the fewest files over that at the most.
            ratios["small_scaling"].push_back(
                ratio(scaledOurs.back().filesPerSecond(), scaledOurs.front().filesPerSecond()));
        }
        peaks.push_back(bigOurs.receiverPeakKib / 1024.0);
        readies.push_back(bigOurs.receiverReadyKib / 1024.0);
        if (!scaled.empty()) {
            mostFilesPeaks.push_back(scaledOurs.back().receiverPeakKib / 1024.0);
        }
        std::fflush(stdout);
    }
    gLink.reset();
    if (failed) {
        std::fprintf(stderr, "a transfer did not complete: no figures\n");
        return 1;
    }
    std::printf("\nMedians of %d rounds' ratios, ours / the other, [lowest, highest]\n", rounds);
    for (const auto& [name, values] : ratios) {
        Spread spread = spreadOf(values);
        std::printf("ratio %s %.3f  [%.3f, %.3f]\n", name.c_str(), spread.median, spread.low,
                    spread.high);
    }
    // The highest of the rounds: the peak is a bound, not a rate.
    Spread peak = spreadOf(peaks);
    std::printf("peak receiver_rss_mib %.1f  [%.1f, %.1f]\n", peak.high, peak.low, peak.high);
    Spread ready = spreadOf(readies);
    std::printf("peak receiver_ready_rss_mib %.1f  [%.1f, %.1f]\n", ready.high, ready.low,
                ready.high);
    if (!scaled.empty()) {
        Spread most = spreadOf(mostFilesPeaks);
        std::printf("peak receiver_rss_mib_%zu_files %.1f  [%.1f, %.1f]\n",
                    scaled.back().files.size(), most.high, most.low, most.high);
    }
    return 0;
}
