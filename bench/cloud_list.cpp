// The command-line client's `ls` of a whole folder against the stand-in
// cloud service, at two folder sizes: the peak resident memory of the
// process (ru_maxrss) listing the folder, beside that of an `ls /` of a
// folder of a few entries in the same run, and what the listing's reply
// document takes (the bytes of the XML the service sends, inflated). The
// figure is the peak over the `ls /` one, as a multiple of the listing.
// BENCH_ENTRIES (2000,8000) sets the folder sizes, comma-separated (a
// listing past cloud.replyMaxDocumentBytes, 4 MiB, some 8,600 entries of
// the stand-in's, is refused); BENCH_ROUNDS (3) the runs of each `ls`.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/CloudStandIn.h"
#include "support/TempDir.h"

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::vector<int> entryCounts() {
    const char* given = std::getenv("BENCH_ENTRIES");
    std::stringstream in(given != nullptr && *given != '\0' ? given : "2000,8000");
    std::vector<int> counts;
    for (std::string item; std::getline(in, item, ',');) {
        if (int n = std::atoi(item.c_str()); n > 0) {
            counts.push_back(n);
        }
    }
    return counts;
}

struct Run {
    int status = -1;
    long peakKb = -1;
};

// Runs the program with its arguments, standard output to /dev/null and
// standard error to errFile: its exit status and its peak resident memory.
Run runProgram(const std::vector<std::string>& args, const std::filesystem::path& errFile) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Run run;
    if (child < 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKb = usage.ru_maxrss;
    }
    return run;
}

// The inflated bytes of the listing's reply, from the line the client logs
// under --verbose: "cloud: reply " and the document with its line ends
// written as "\n" (one byte each; the stand-in's names hold no other
// character the log escapes).
long replyBytes(const std::filesystem::path& errFile) {
    std::ifstream in(errFile);
    const std::string prefix = "cloud: reply ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0 && line.find("list_resp") != std::string::npos) {
            long escapes = 0;
            for (std::size_t at = line.find("\\n"); at != std::string::npos;
                 at = line.find("\\n", at + 2)) {
                ++escapes;
            }
            return static_cast<long>(line.size() - prefix.size()) - escapes;
        }
    }
    return -1;
}

long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main() {
    const int rounds =
        std::max(1, std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 3);
    testing_support::CloudStandIn standIn;
    testing_support::TempDir root;
    const std::string home = (root / "home").string();
    const std::string settings = (root / "settings.json").string();
    const std::filesystem::path errFile = root / "stderr.txt";
    std::ofstream(settings) << nlohmann::json{
        {"cloud",
         {{"memberHost", standIn.base("/member")},
          {"verifyHost", standIn.base("/verify")},
          {"portalHost", standIn.base("/portal")},
          {"referer", "http://cloud.example/"}}}}.dump();
    const std::string program = KESTROVA_CLOUD_PROGRAM;
    auto control = [&](const std::string& path, const nlohmann::json& body) {
        return testing_support::runCommand("curl -s --noproxy '*' -d " + quoted(body.dump()) +
                                           " " + quoted(standIn.base(path)));
    };
    control("/_account/add", {{"name", "bench"}, {"password", "bench pass"}, {"userid", "20011"}});
    int status = -1;
    testing_support::runCommand("printf 'bench pass\\n' | " + quoted(program) + " --home " +
                                    quoted(home) + " --settings " + quoted(settings) +
                                    " signin bench >/dev/null",
                                &status);
    if (status != 0) {
        std::printf("the client could not sign in (%d)\n", status);
        return 1;
    }
    const std::vector<int> counts = entryCounts();
    for (int count : counts) {
        control("/_drive/synthetic",
                {{"userid", "20011"}, {"path", "/list" + std::to_string(count)}, {"count", count}});
    }
    auto ls = [&](const std::string& folder, bool verbose) {
        std::vector<std::string> args = {program, "--home", home, "--settings", settings};
        if (verbose) {
            args.emplace_back("--verbose");
        }
        args.insert(args.end(), {"ls", folder});
        return runProgram(args, errFile);
    };
    for (int count : counts) {
        const std::string folder = "/list" + std::to_string(count);
        const Run measured = ls(folder, true);
        const long bytes = replyBytes(errFile);
        if (measured.status != 0 || bytes <= 0) {
            std::printf("ls %s: exit %d, no listing read\n", folder.c_str(), measured.status);
            continue;
        }
        std::vector<long> peaks;
        std::vector<long> bases;
        for (int round = 0; round < rounds; ++round) {
            const Run base = ls("/", false);
            const Run listed = ls(folder, false);
            if (base.status != 0 || listed.status != 0) {
                std::printf("ls %s round %d: exits %d and %d\n", folder.c_str(), round,
                            base.status, listed.status);
                continue;
            }
            std::printf("ls %-10s round %d: peak %6.1f MiB, ls / %6.1f MiB, over it %5.2f times "
                        "the listing\n",
                        folder.c_str(), round, listed.peakKb / 1024.0, base.peakKb / 1024.0,
                        (listed.peakKb - base.peakKb) * 1024.0 / static_cast<double>(bytes));
            peaks.push_back(listed.peakKb);
            bases.push_back(base.peakKb);
        }
        if (peaks.empty()) {
            continue;
        }
        const long peak = median(peaks);
        const long base = median(bases);
        std::printf("ls of %d entries (listing %.2f MiB): median peak %.1f MiB, ls / %.1f MiB: "
                    "%.1f MiB over it, %.2f times the listing\n",
                    count, bytes / 1048576.0, peak / 1024.0, base / 1024.0, (peak - base) / 1024.0,
                    (peak - base) * 1024.0 / static_cast<double>(bytes));
    }
    return 0;
}
