// Cloud transfers of 1 GiB against the stand-in cloud service, beside curl
// moving the same bytes to and from the same service in the same run:
//   upload    commit, the body streamed from disk, one query (0 ms apart);
//             curl posts the same file to the same body address;
//   download  the file through its temporary file into the cache; curl
//             fetches the same URL into a file beside it.
//   get       the command-line client's `get` of a file of the same size, a
//             process of its own: the download into the cache, then the copy
//             to the destination; then a second `get` of it, which finds the
//             copy in the cache and only copies it (what the cache costs);
//             curl fetches the same address into a file beside them.
// Prints MB/s of each, the ratio, the client's peak resident memory during
// each of its transfers (VmHWM, reset before each; not for `get`), and the
// CPU time (user + system) that the client and curl spent per GiB moved. Each
// round's ratio is taken from ours and curl's in that round; the summary is
// the median of the rounds' ratios with their lowest and highest.
// BENCH_ONLY=download, upload or get runs one of them only; BENCH_ROUNDS (3)
// sets the number of rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "cloud/box/BpFeedBox.h"
#include "cloud/transfer/BpTaskManager.h"
#include "common/BpFileManager.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
// 1 GiB, or $BENCH_MIB mebibytes (for profiling runs).
const std::uint64_t kSize =
    std::getenv("BENCH_MIB") ? std::stoull(std::getenv("BENCH_MIB")) << 20 : 1ull << 30;
const int kRounds =
    std::max(1, std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 3);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The median of the rounds' ratios, printed with their lowest and highest
// (and the peak memory, when it was measured).
void printRatios(const char* what, std::vector<double> ratios, long peak) {
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s median of %zu rounds: ratio %.2f  [%.2f, %.2f]", what, ratios.size(),
                median(ratios), ratios.front(), ratios.back());
    if (peak >= 0) {
        std::printf("  peak VmHWM %ld kB", peak);
    }
    std::printf("\n");
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Dirty pages of the files written before are flushed first, so that no
// transfer pays for another's writeback.
void settle() {
    std::system("sync");
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Kilobytes of a field of /proc/self/status ("VmHWM", "VmRSS").
long statusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

struct Listener : IBpDownloadListenner, IBpUploadListenner {
    int code = 1;
    bool done = false;
    void onDownloadCompleted(std::uint32_t, std::int32_t c) override {
        code = c;
        done = true;
    }
    void onUploadCompleted(std::uint32_t, std::int32_t c) override {
        code = c;
        done = true;
    }
};

bool wait(Listener& listener) {
    return platform::RunLoop::current().runUntil([&] { return listener.done; },
                                                 std::chrono::minutes(10));
}

double mbps(double seconds) {
    return static_cast<double>(kSize) / 1e6 / seconds;
}

// User + system seconds of this process (every thread), or of the children
// waited for so far.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds spent per GiB moved.
double perGib(double cpu) {
    return cpu * static_cast<double>(1ull << 30) / static_cast<double>(kSize);
}

bool runs(const char* direction) {
    const char* only = std::getenv("BENCH_ONLY");
    return only == nullptr || *only == '\0' || std::strcmp(only, direction) == 0;
}

// Runs a program's side of a round (curl's, or the command-line client's)
// after the machine settles: its wall time, the CPU it used and its exit
// status.
struct CurlRun {
    double seconds;
    double cpu;
    int status;
};

CurlRun timeCurl(const std::string& command) {
    settle();
    double cpu = cpuSeconds(RUSAGE_CHILDREN);
    auto start = Clock::now();
    int status = std::system(command.c_str());
    return {secondsSince(start), cpuSeconds(RUSAGE_CHILDREN) - cpu, status};
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The command-line client's get against curl of the same address, each a
// process of its own, side by side in each round; the first get downloads
// into the cache and copies the file out, the second finds it in the cache
// and only copies it.
void benchGet(const testing_support::CloudStandIn& standIn, const std::filesystem::path& root) {
    const std::filesystem::path home = root / "cli-home";
    const std::string settings = (root / "cli-settings.json").string();
    std::ofstream(settings) << nlohmann::json{
        {"cloud",
         {{"memberHost", standIn.base("/member")},
          {"verifyHost", standIn.base("/verify")},
          {"portalHost", standIn.base("/portal")},
          {"referer", "http://cloud.example/"}}}}.dump();
    const std::string program = std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
                                quoted(home.string()) + " --settings " + quoted(settings);
    auto control = [&](const std::string& path, const nlohmann::json& body) {
        return testing_support::runCommand("curl -s --noproxy '*' -d " + quoted(body.dump()) +
                                           " " + quoted(standIn.base(path)));
    };
    control("/_account/add", {{"name", "bench"}, {"password", "bench pass"}, {"userid", "20010"}});
    int status = -1;
    testing_support::runCommand("printf 'bench pass\\n' | " + program + " signin bench >/dev/null",
                                &status);
    if (status != 0) {
        std::printf("get: the client could not sign in (%d)\n", status);
        return;
    }
    control("/_drive/put", {{"userid", "20010"}, {"path", "/bench/get.bin"}, {"type", 1},
                            {"size", kSize}});
    auto tree = nlohmann::json::parse(
        testing_support::runCommand("curl -s --noproxy '*' " +
                                    quoted(standIn.base("/_drive/tree") + "?userid=20010")),
        nullptr, false);
    auto session = nlohmann::json::parse(
        testing_support::runCommand("cat " + quoted((home / "home/cloud-session.json").string())),
        nullptr, false);
    if (tree.is_discarded() || session.is_discarded()) {
        std::printf("get: no drive tree or session\n");
        return;
    }
    const std::string url = standIn.base("/download/") +
                            tree["/bench/get.bin"].value("key", "") + "?size=" +
                            std::to_string(kSize) + "&type=ipad";
    const std::string member = session["user"].value("sessionId", "");
    const std::string cache = (home / "home/Documents/Kestrova/Cache").string();
    const std::string ours = (root / "get.bin").string();
    const std::string again = (root / "again.bin").string();
    const std::string theirs = (root / "curl-get.bin").string();
    std::vector<double> ratios;
    std::vector<double> cacheShares;
    for (int round = 0; round < kRounds; ++round) {
        testing_support::runCommand("rm -rf " + quoted(cache) + " " + quoted(ours) + " " +
                                    quoted(again) + " " + quoted(theirs));
        auto fetched = timeCurl(program + " get /bench/get.bin " + quoted(ours));
        auto copied = timeCurl(program + " get /bench/get.bin " + quoted(again));
        auto curl = timeCurl("curl -sf --noproxy '*' -b " + quoted("sessionid=" + member) +
                             " -o " + quoted(theirs) + " " + quoted(url));
        const bool same =
            std::system(("cmp -s " + quoted(ours) + " " + quoted(theirs) + " && cmp -s " +
                         quoted(again) + " " + quoted(theirs))
                            .c_str()) == 0;
        const bool ok = fetched.status == 0 && copied.status == 0 && curl.status == 0 && same;
        std::printf(
            "get      round %d: ours %7.1f MB/s  curl %7.1f MB/s  ratio %.2f  "
            "cpu s/GiB ours %.2f curl %.2f  from the cache alone %.2f s (%.1f MB/s), "
            "%.0f%% of ours  (%s, %s, exits %d %d %d)\n",
            round, mbps(fetched.seconds), mbps(curl.seconds), curl.seconds / fetched.seconds,
            perGib(fetched.cpu), perGib(curl.cpu), copied.seconds, mbps(copied.seconds),
            100.0 * copied.seconds / fetched.seconds, ok ? "ok" : "FAILED",
            same ? "same bytes as curl" : "BYTES DIFFER", fetched.status, copied.status,
            curl.status);
        if (ok) {
            ratios.push_back(curl.seconds / fetched.seconds);
            cacheShares.push_back(copied.seconds / fetched.seconds);
        }
    }
    testing_support::runCommand("rm -rf " + quoted(cache) + " " + quoted(ours) + " " +
                                quoted(again) + " " + quoted(theirs));
    printRatios("get     ", ratios, -1);
    if (!cacheShares.empty()) {
        std::printf("get      the copy out of the cache alone: median %.0f%% of a get's time\n",
                    100.0 * median(cacheShares));
    }
}

}  // namespace

int main() {
    testing_support::TempHome home;
    testing_support::CloudStandIn standIn;
    platform::Settings::update([&](platform::Settings& s) {
        standIn.applyTo(s);
        s.cloud.uploadQueryIntervalMs = 0;
    });
    auto user = std::make_shared<User>();
    user->mUserId = "10086";
    user->mSessionId = "member-session-bench";
    BpFeedBox::instance().setUser(user);
    auto pondrel = std::make_shared<Pondrel>();
    pondrel->setMSessionID("cloud-session-bench");
    BpFeedBox::instance().setPondrel(pondrel);
    standIn.addMemberSession("member-session-bench", "10086", "cloud-session-bench");

    std::string source = (home.root() / "source.bin").string();
    std::string fill = "head -c " + std::to_string(kSize) + " /dev/urandom > '" + source + "'";
    if (std::system(fill.c_str()) != 0) {
        std::fprintf(stderr, "could not make the source file\n");
        return 1;
    }
    std::string sourceSha = testing_support::runCommand("sha256sum '" + source + "' | cut -c1-64");
    std::printf("baseline VmRSS %ld kB\n", statusKb("VmRSS"));

    std::vector<double> upRatios, downRatios;
    long peakUp = 0, peakDown = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (runs("upload")) {
            Listener up;
            settle();
            resetPeak();
            double cpu = cpuSeconds(RUSAGE_SELF);
            auto start = Clock::now();
            auto id = BpTaskManager::startUploadTaskByFile(
                source, "/bench/up" + std::to_string(round), std::string("10086"), std::nullopt,
                std::shared_ptr<Listener>(&up, [](auto*) {}));
            bool ok = wait(up) && up.code == 0;
            double ours = secondsSince(start);
            double ourCpu = cpuSeconds(RUSAGE_SELF) - cpu;
            peakUp = std::max(peakUp, statusKb("VmHWM"));
            BpTaskManager::stopUploadTask(id);
            std::string curlUp = "curl -s --noproxy '*' -o /dev/null -H 'Expect:' -X POST -T '" +
                                 source + "' '" + standIn.base("/upload/body") + "?type=ipad'";
            auto [theirs, theirCpu, curlStatus] = timeCurl(curlUp);
            std::printf(
                "upload   round %d: ours %7.1f MB/s  curl %7.1f MB/s  ratio %.2f  "
                "cpu s/GiB ours %.2f curl %.2f  (%s, curl %d)\n",
                round, mbps(ours), mbps(theirs), theirs / ours, perGib(ourCpu), perGib(theirCpu),
                ok ? "ok" : "FAILED", curlStatus);
            // A round that failed on either side has no ratio.
            if (ok && curlStatus == 0) {
                upRatios.push_back(theirs / ours);
            }
        }

        if (runs("download")) {
            std::string url = standIn.base("/download/big") + "?size=" + std::to_string(kSize);
            Listener down;
            std::string cloudPath = "/bench/down" + std::to_string(round);
            settle();
            resetPeak();
            double cpu = cpuSeconds(RUSAGE_SELF);
            auto start = Clock::now();
            BpTaskManager::startDownloadTaskByUrl(url, cloudPath, std::string("10086"),
                                                  std::shared_ptr<Listener>(&down, [](auto*) {}));
            bool ok = wait(down) && down.code == 0;
            double ours = secondsSince(start);
            double ourCpu = cpuSeconds(RUSAGE_SELF) - cpu;
            peakDown = std::max(peakDown, statusKb("VmHWM"));
            std::string local = *BpFileManager().getUserFilePath(std::string("10086"), cloudPath);
            std::string theirFile = (home.root() / "curl.bin").string();
            // With the member's session, as the stand-in asks of every
            // download; a refusal fails curl instead of timing its text.
            std::string curlDown =
                "curl -sf --noproxy '*' -b 'sessionid=member-session-bench' -o '" + theirFile +
                "' '" + url + "&type=ipad'";
            auto [theirs, theirCpu, curlStatus] = timeCurl(curlDown);
            bool same = std::system(("cmp -s '" + local + "' '" + theirFile + "'").c_str()) == 0;
            std::printf(
                "download round %d: ours %7.1f MB/s  curl %7.1f MB/s  ratio %.2f  "
                "cpu s/GiB ours %.2f curl %.2f  (%s, %s, curl %d)\n",
                round, mbps(ours), mbps(theirs), theirs / ours, perGib(ourCpu), perGib(theirCpu),
                ok ? "ok" : "FAILED", same ? "same bytes as curl" : "BYTES DIFFER", curlStatus);
            std::remove(local.c_str());
            std::remove(theirFile.c_str());
            if (ok && same && curlStatus == 0) {
                downRatios.push_back(theirs / ours);
            }
        }
    }
    if (runs("get")) {
        benchGet(standIn, home.root());
    }
    printRatios("upload  ", upRatios, peakUp);
    printRatios("download", downRatios, peakDown);
    std::printf("source sha256 %s\n", sourceSha.c_str());
    auto received =
        nlohmann::json::parse(testing_support::runCommand("curl -s --noproxy '*' '" +
                                                          standIn.base("/_transfer/uploads") + "'"),
                              nullptr, false);
    for (const auto& entry : received) {
        std::printf("stand-in received %s: %s bytes, sha256 %s\n", entry.value("path", "").c_str(),
                    entry["received"].dump().c_str(), entry["sha256"].dump().c_str());
    }
    return 0;
}
