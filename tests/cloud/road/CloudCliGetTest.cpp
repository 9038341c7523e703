// The command-line cloud client's get and thumb: the service's current
// bytes through the cache, whole or not at all, and a transfer's progress
// on a terminal; against the stand-in on this machine's loopback.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "support/PseudoTerminal.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::startCommand;

namespace {

class CloudCliGetTest : public cloud_testing::SignedInCloudCli {};

TEST_F(CloudCliGetTest, ThumbWritesADecodableJpegOfTheAskedSize) {
    int status = -1;
    std::ofstream(mDir / "photo.jpg", std::ios::binary) << "not really a photo";
    client("put " + shellQuoted((mDir / "photo.jpg").string()) + " /", &status);
    ASSERT_EQ(status, 0) << errors();
    const std::vector<std::pair<int, std::string>> sizes = {{100, "72 72"}, {102, "180 135"}};
    for (const auto& [type, dimensions] : sizes) {
        SCOPED_TRACE(type);
        auto out = mDir / ("thumb-" + std::to_string(type) + ".jpg");
        client("thumb /photo.jpg " + std::to_string(type) + " " + shellQuoted(out.string()),
               &status);
        ASSERT_EQ(status, 0) << errors();
        // djpeg decodes it to a PPM whose second line is its size.
        EXPECT_EQ(runCommand("djpeg -pnm " + shellQuoted(out.string()) + " | sed -n 2p"),
                  dimensions + "\n");
    }
    // Again: the thumbnail in the cache, without a request.
    auto thumbs = [&] {
        std::size_t n = 0;
        for (const auto& r : mStandIn.requests()) {
            n += r.value("path", "").rfind("/thumb/", 0) == 0;
        }
        return n;
    };
    const std::size_t fetched = thumbs();
    client("thumb /photo.jpg 100 " + shellQuoted((mDir / "again.jpg").string()), &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(runCommand("djpeg -pnm " + shellQuoted((mDir / "again.jpg").string()) + " | sed -n 2p"),
              "72 72\n");
    EXPECT_EQ(thumbs(), fetched);
    client("thumb /nothing.jpg 100 " + shellQuoted((mDir / "none.jpg").string()), &status);
    EXPECT_EQ(status, 7) << errors();
    client("thumb /photo.jpg 99 " + shellQuoted((mDir / "none.jpg").string()), &status);
    EXPECT_EQ(status, 2) << errors();
    EXPECT_FALSE(std::filesystem::exists(mDir / "none.jpg"));
}

// A second get of one file is served from the cache; a file put again
// under its name with other bytes, of the same size or another, comes with
// its new bytes: the cached copy is used only where the service's record
// shows it to be that file.
TEST_F(CloudCliGetTest, GetGivesTheServicesCurrentBytes) {
    int status = -1;
    auto downloads = [&] {
        std::size_t n = 0;
        for (const auto& r : mStandIn.requests()) {
            n += r.value("path", "").rfind("/download/", 0) == 0;
        }
        return n;
    };
    auto bytesOf = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto local = mDir / "two.txt";
    // The last two differ in 10 bytes at offset 60,000 only, which their
    // size and content id (three blocks of 20,480 bytes) do not see.
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 % 256);
    }
    std::string changed = big;
    changed.replace(60000, 10, "0123456789");
    const std::string versions[] = {"first version\n", "other version\n",
                                    "a third, longer version\n", big, changed};
    for (std::size_t v = 0; v < std::size(versions); ++v) {
        SCOPED_TRACE(v);
        if (v == 1) {
            client("rm /docs/two.txt", &status);  // removed, then put again
            ASSERT_EQ(status, 0) << errors();
        }
        std::ofstream(local, std::ios::binary) << versions[v];
        client("put --replace " + shellQuoted(local.string()) + " /docs", &status);
        ASSERT_EQ(status, 0) << errors();
        const std::size_t before = downloads();
        // Again, and again to a destination that is there already.
        for (const char* name : {"g1", "g2", "g1"}) {
            client("get /docs/two.txt " + shellQuoted((mDir / name).string()), &status);
            ASSERT_EQ(status, 0) << name << ": " << errors();
            EXPECT_TRUE(bytesOf(mDir / name) == versions[v]) << name;
        }
        EXPECT_EQ(downloads(), before + 1) << "one download, then the cached copy";
    }
}

// Two runs fetching one thumbnail at once: the one whose download finds
// the other's file in place takes that file.
TEST_F(CloudCliGetTest, TwoRunsFetchingOneThumbnailBothGiveIt) {
    int status = -1;
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/p.jpg"}, {"type", 1}, {"size", 30}});
    mStandIn.fault({{"match", "/thumb"}, {"hold", "first"}, {"times", 1}});
    const std::string held = (mDir / "held").string();
    runCommand("(" + program(" thumb /p.jpg 104 " + shellQuoted((mDir / "a.jpg").string())) +
               " >/dev/null 2>" + shellQuoted(held + ".err") + "; echo $? >" + shellQuoted(held) +
               ") >/dev/null 2>&1 </dev/null &");
    runCommand("for i in $(seq 600); do [ \"$(curl -s --noproxy '*' " +
               shellQuoted(mStandIn.base("/_control/faults")) +
               ")\" = '{\"faults\": 0}' ] && break; sleep 0.05; done");
    client("thumb /p.jpg 104 " + shellQuoted((mDir / "b.jpg").string()), &status);
    EXPECT_EQ(status, 0) << errors();
    cloud_testing::standInPost(mStandIn, "/_control/release", {{"hold", "first"}});
    runCommand("for i in $(seq 600); do [ -s " + shellQuoted(held) + " ] && break; sleep 0.05; done");
    EXPECT_EQ(runCommand("cat " + shellQuoted(held)), "0\n")
        << runCommand("cat " + shellQuoted(held + ".err"));
    EXPECT_EQ(runCommand("cmp " + shellQuoted((mDir / "a.jpg").string()) + " " +
                         shellQuoted((mDir / "b.jpg").string()) + " && echo same"),
              "same\n");
}

// A download or a thumbnail that times out is a network failure (4), as
// the help says, not a refusal of the service (1).
TEST_F(CloudCliGetTest, TransferTimeOutsExitWithTheNetworkStatus) {
    nlohmann::json quick = nlohmann::json::parse(runCommand(
        "cat " + shellQuoted((mDir / "settings.json").string())));
    quick["cloud"]["urlLoaderTimeoutMs"] = 500;
    quick["cloud"]["thumbWatchdogMs"] = 500;
    std::ofstream(mDir / "settings.json") << quick.dump();
    int status = -1;
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/slow.jpg"}, {"type", 1},
                                {"size", 30}});
    for (const char* what : {"download", "thumb"}) {
        SCOPED_TRACE(what);
        mStandIn.fault({{"match", std::string("/") + what}, {"delay", 3}});
        auto out = mDir / (std::string("slow-") + what);
        client(std::string(what == std::string("thumb") ? "thumb /slow.jpg 100 " : "get /slow.jpg ") +
                   shellQuoted(out.string()),
               &status);
        EXPECT_EQ(status, 4) << errors();
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A file that does not fit where it goes leaves nothing under its name,
// and a file that was there keeps its bytes: the reason is the system's.
TEST_F(CloudCliGetTest, AFullDiskLeavesNoCutFileAndSaysWhy) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    int status = -1;
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/big.bin"}, {"type", 1},
                                {"size", 100000}});
    const auto disk = mDir / "small";
    testing_support::SmallDisk small(disk, 64 * 1024);
    ASSERT_TRUE(small.mounted());
    std::ofstream(disk / "kept.bin", std::ios::binary) << "the bytes that were there";
    for (const std::string name : {"out.bin", "kept.bin"}) {
        SCOPED_TRACE(name);
        client("get /big.bin " + shellQuoted((disk / name).string()), &status);
        EXPECT_EQ(status, 6);
        EXPECT_EQ(errors(), "kestrova-cloud: get: cannot write " + (disk / name).string() +
                                ": No space left on device\n");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(disk)) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"kept.bin"});
        ASSERT_EQ(std::filesystem::file_size(disk / "kept.bin"), 25u);
        EXPECT_EQ(runCommand("cat " + shellQuoted((disk / "kept.bin").string())),
                  "the bytes that were there");
    }

    // The cache itself full: the download says why, and leaves nothing.
    const auto cache = mDir / "home/home/Documents/Kestrova/Cache";
    testing_support::SmallDisk smallCache(cache, 64 * 1024);
    ASSERT_TRUE(smallCache.mounted());
    client("get /big.bin " + shellQuoted((mDir / "out.bin").string()), &status);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(errors(),
              "kestrova-cloud: get: download of /big.bin: cannot write into the cache: No space "
              "left on device (code 2003)\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "out.bin"));
    EXPECT_EQ(runCommand("find " + shellQuoted(cache.string()) + " -type f"), "");
    // A thumbnail into a cache with no room left at all.
    runCommand("dd if=/dev/zero of=" + shellQuoted((cache / "fill").string()) +
               " bs=4096 count=64 2>/dev/null");
    client("thumb /big.bin 100 " + shellQuoted((mDir / "thumb.jpg").string()), &status);
    EXPECT_EQ(status, 6);
    EXPECT_NE(errors().find(": No space left on device (code 200"), std::string::npos) << errors();
    EXPECT_FALSE(std::filesystem::exists(mDir / "thumb.jpg"));
}

// A get cut short by a signal while it downloads leaves its unfinished
// file; a run at the same time keeps its hands off it while the first
// lives, and the next run after its end, of any command, removes it, as it
// does a file an older version left there.
TEST_F(CloudCliGetTest, WhatARunCutShortLeftInTheCacheGoesWithTheNextRun) {
    int status = -1;
    // Its download sends a first piece and then nothing.
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/slow.bin"}, {"type", 1},
                                {"size", 100000}, {"url_args", "stall=20000"}});
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/quick.bin"}, {"type", 1},
                                {"size", 1000}});
    const auto cache = mDir / "home/home/Documents/Kestrova/Cache";
    auto leftovers = [&] {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(cache, ignored)) {
            if (entry.path().filename().string().rfind(".kestrova-cloud-", 0) == 0) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    };
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        pid_t pid = startCommand(
            "exec " + program(" get /slow.bin " + shellQuoted((mDir / "slow").string())) +
            " >/dev/null 2>&1 </dev/null");
        ASSERT_GT(pid, 0);
        // Until its first piece is on disk.
        runCommand("for i in $(seq 400); do find " + shellQuoted(cache.string()) +
                   " -maxdepth 2 -path '*/.kestrova-cloud-*' -name '*~tmp' | grep -q . && break;"
                   " sleep 0.05; done");
        ASSERT_FALSE(leftovers().empty());
        const auto during = leftovers();
        client("get /quick.bin " + shellQuoted((mDir / "quick").string()), &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(leftovers(), during) << "another run's download in progress stays";
        ::kill(pid, signal);
        int ended = 0;
        ASSERT_EQ(::waitpid(pid, &ended, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == signal) << ended;
        std::ofstream(cache / ".kestrova-cloud-99999~tmp") << "an older version's";
        // Any next run, whatever its command.
        client("info", &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(mDir / "slow"));
    }
}

// A transfer that takes more than a moment shows its progress while standard
// error is a terminal (script gives the run one), as curl does: one line
// written again in place with the bytes, the rate and the time left, ended
// by a line end; nothing at all when standard error is no terminal.
TEST_F(CloudCliGetTest, ASlowTransferShowsItsProgressOnATerminalOnly) {
    int status = -1;
    // 96 KiB a file, 32 KiB a second: three seconds each.
    for (const char* path : {"/slow.bin", "/quiet.bin"}) {
        cloud_testing::standInPost(mStandIn, "/_drive/put",
                                   {{"userid", "9001"}, {"path", path}, {"type", 1},
                                    {"size", 98304}, {"url_args", "rate=32768"}});
    }
    std::ofstream(mDir / "up.bin", std::ios::binary) << std::string(98304, 'u');
    cloud_testing::standInPost(mStandIn, "/_transfer/script",
                               {{"path", "/up.bin"}, {"body_rate", 32768}});
    auto onTerminal = [&](const std::string& command) {
        // What the terminal shows of standard error, its line ends as the
        // terminal's own.
        return runCommand("script -qec " +
                              shellQuoted(program(" " + command) + " >" +
                                          shellQuoted((mDir / "out").string())) +
                              " /dev/null",
                          &status);
    };
    struct Case {
        std::string command;
        std::string name;  // the command and its cloud path, as the line says them
    };
    const Case cases[] = {
        {"get /slow.bin " + shellQuoted((mDir / "slow.out").string()), "get /slow.bin"},
        {"put " + shellQuoted((mDir / "up.bin").string()) + " /", "put /up.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string shown = onTerminal(c.command);
        EXPECT_EQ(status, 0) << shown;
        // Lines written in place, each from the line's start.
        std::vector<std::string> lines;
        std::istringstream in(shown);
        for (std::string line; std::getline(in, line, '\r');) {
            if (!line.empty() && line != "\n") {
                lines.push_back(line);
            }
        }
        ASSERT_GE(lines.size(), 2u) << shown;
        const std::regex underWay(c.name +
                                  "  [0-9.]+ (B|KiB) of 96\\.0 KiB  [0-9]+%  [0-9.]+ (B|KiB)/s.*");
        EXPECT_TRUE(std::regex_match(lines.front(), underWay)) << lines.front();
        // The last says where it got and how long it took, and ends the line.
        const std::regex ended(c.name + "  96\\.0 KiB of 96\\.0 KiB  100%  [0-9.]+ (B|KiB)/s  "
                                        "0:00:0[1-9] *");
        EXPECT_TRUE(std::regex_match(lines.back(), ended)) << lines.back();
        EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
        if (c.name == "get /slow.bin") {
            // Somewhere under way it said the time left.
            EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(std::filesystem::file_size(mDir / "slow.out"), 98304u);
    // Standard error no terminal: not a byte of progress.
    client("get /quiet.bin " + shellQuoted((mDir / "quiet.out").string()), &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(std::filesystem::file_size(mDir / "quiet.out"), 98304u);
}

// A transfer ended by a ^C typed on its terminal, or by a SIGTERM, while
// its progress line is shown ends the line first: what says the
// interruption next (here the shell going on with its next command, as its
// prompt would) starts a line of its own. The run still ends by the
// signal; a relay-receive, which ends where it can, says so on a line of
// its own.
TEST_F(CloudCliGetTest, AProgressLineEndsBeforeTheInterruptionIsSaid) {
    // Its download sends a first piece and then nothing.
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"},
                                {"path", "/stalled.bin"},
                                {"type", 1},
                                {"size", 100000},
                                {"url_args", "stall=1000"}});
    // 1 MiB read 32 KiB a second: half a minute.
    std::ofstream(mDir / "up.bin", std::ios::binary) << std::string(1 << 20, 'u');
    cloud_testing::standInPost(mStandIn, "/_transfer/script",
                               {{"path", "/up.bin"}, {"body_rate", 32768}});
    auto relayNotice = [&] {
        cloud_testing::standInPost(
            mStandIn, "/_relay/canned",
            {{"type", "list_trans_file_req"},
             {"response",
              "<Response time_interval=\"5\">\n<file src_userid=\"9001\" "
              "src_peerid=\"0a0b0c0d0e0f\" src_device=\"d\" src_computer_name=\"c\" "
              "dst_userid=\"9001\" dst_peerid=\"000000000000\" dst_device=\"d\" "
              "dst_computer_name=\"c\" src_path=\"/.transport/stalled.bin\" url=\"" +
                  mStandIn.base("/download/stalled") +
                  "?size=100000&amp;stall=1000\" read_type=\"0\"/>\n</Response>\n"}});
    };
    struct Case {
        std::string command;
        std::string line;  // how the progress line begins
        int signal;
        bool typed;        // a ^C on the terminal, else a SIGTERM to its foreground
        std::string said;  // the run's own word of the interruption, if it says one
        std::function<void()> before = nullptr;
    };
    const Case cases[] = {
        {"get /stalled.bin " + shellQuoted((mDir / "got").string()), "get /stalled.bin  ", SIGINT,
         true, ""},
        {"get /stalled.bin " + shellQuoted((mDir / "got").string()), "get /stalled.bin  ", SIGTERM,
         false, ""},
        {"put " + shellQuoted((mDir / "up.bin").string()) + " /", "put /up.bin  ", SIGINT, true,
         ""},
        {"--interface lo relay-receive", "relay-receive /.transport/stalled.bin  ", SIGINT, true,
         "kestrova-cloud: relay-receive: ", relayNotice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + strsignal(c.signal));
        if (c.before) {
            c.before();
        }
        // The shell goes on past the signal, as an interactive one does. A
        // window wide enough for the whole name beside the figures.
        testing_support::PseudoTerminal terminal(
            "trap : INT TERM; " + program(" " + c.command) + " >/dev/null; echo \"next $?\"", 160);
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("\r" + c.line, std::chrono::minutes(1))) << terminal.shown();
        if (c.typed) {
            ASSERT_TRUE(terminal.type("\x03"));
        } else {
            ASSERT_EQ(::kill(-terminal.pid(), c.signal), 0);
        }
        const int ended = terminal.finish(std::chrono::minutes(1));
        const std::string shown = terminal.shown();
        ASSERT_TRUE(WIFEXITED(ended)) << ended << ": " << shown;
        // The line as the signal left it holds nothing else: the terminal's
        // echo of the ^C aside, what came next is on a line of its own.
        const std::size_t last = shown.rfind("\r" + c.line);
        const std::size_t lineEnd = shown.find('\n', last);
        ASSERT_NE(lineEnd, std::string::npos) << shown;
        const std::string progress = shown.substr(last, lineEnd - last);
        for (const char* words : {"next", "Terminated", "kestrova-cloud"}) {
            EXPECT_EQ(progress.find(words), std::string::npos) << shown;
        }
        // Ended by the signal, the shell's next command on a line of its own.
        EXPECT_NE(shown.find("\nnext " + std::to_string(128 + c.signal) + "\r\n"),
                  std::string::npos)
            << shown;
        if (!c.said.empty()) {
            EXPECT_NE(shown.find("\n" + c.said), std::string::npos) << shown;
        }
    }
}

}  // namespace
