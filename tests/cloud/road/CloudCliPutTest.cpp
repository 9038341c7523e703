// The command-line cloud client's put: files go up whole or not at all,
// against the stand-in on this machine's loopback.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "cloud/transfer/BpUploadTask.h"
#include "platform/FileUtil.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::startCommand;

namespace {

class CloudCliPutTest : public cloud_testing::SignedInCloudCli {};

// Files put into the drive show in their folder with their size, and come
// back byte for byte from the address the service gives them; the checks
// are sha256sum's and djpeg's, not the client's.
TEST_F(CloudCliPutTest, PutFilesAreListedAndComeBackWithGet) {
    int status = -1;
    auto sha256 = [](const std::filesystem::path& file) {
        return runCommand("sha256sum < " + shellQuoted(file.string())).substr(0, 64);
    };
    // Sizes around the body buffer and an empty file.
    std::filesystem::create_directories(mDir / "local");
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty.txt", 0}, {"one.bin", 1}, {"odd.bin", 8193}, {"big.bin", 300001}};
    for (const auto& [name, size] : files) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>((i * 131 + name.size()) % 256);
        }
        std::ofstream(mDir / "local" / name, std::ios::binary) << bytes;
        // Into a folder that does not exist yet: it is made on the way.
        EXPECT_EQ(
            client("put " + shellQuoted((mDir / "local" / name).string()) + " /docs/in", &status),
            "/docs/in/" + name + "\n");
        ASSERT_EQ(status, 0) << errors();
    }
    EXPECT_EQ(client("ls /docs", &status), "entries\t1\tpages\t1\ndir\t0\tin\n");
    auto listing = client("ls /docs/in", &status);
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(listing,
              "entries\t4\tpages\t1\nfile\t300001\tbig.bin\nfile\t0\tempty.txt\n"
              "file\t8193\todd.bin\nfile\t1\tone.bin\n");
    for (const auto& [name, size] : files) {
        SCOPED_TRACE(name);
        auto out = mDir / ("got-" + name);
        client("get /docs/in/" + name + " " + shellQuoted(out.string()), &status);
        ASSERT_EQ(status, 0) << errors();
        EXPECT_EQ(std::filesystem::file_size(out), size);
        EXPECT_EQ(sha256(out), sha256(mDir / "local" / name));
    }

    // Put again under the same name: one entry, the new size and bytes.
    std::ofstream(mDir / "local" / "one.bin", std::ios::binary) << "second version";
    client("put --replace " + shellQuoted((mDir / "local" / "one.bin").string()) + " /docs/in",
           &status);
    ASSERT_EQ(status, 0) << errors();
    listing = client("ls /docs/in", &status);
    EXPECT_NE(listing.find("entries\t4\t"), std::string::npos) << listing;
    EXPECT_NE(listing.find("file\t14\tone.bin\n"), std::string::npos) << listing;
    // A copy keeps the bytes it was made from, a move takes them along.
    client("cp /docs/in/one.bin /copy.bin", &status);
    ASSERT_EQ(status, 0) << errors();
    client("mv /docs/in/big.bin /moved.bin", &status);
    ASSERT_EQ(status, 0) << errors();
    client("get /copy.bin " + shellQuoted((mDir / "copy").string()), &status);
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(sha256(mDir / "copy"), sha256(mDir / "local" / "one.bin"));
    client("get /moved.bin " + shellQuoted((mDir / "moved").string()), &status);
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(sha256(mDir / "moved"), sha256(mDir / "local" / "big.bin"));

    // No entry, and a folder, have nothing to get.
    client("get /docs/in/big.bin " + shellQuoted((mDir / "none").string()), &status);
    EXPECT_EQ(status, 7) << errors();
    client("get /docs " + shellQuoted((mDir / "none").string()), &status);
    EXPECT_EQ(status, 1) << errors();
    EXPECT_FALSE(std::filesystem::exists(mDir / "none"));
}

// A local file written, cut or grown while put reads it is said so, with
// the local file status, and the service keeps none of it: never a mix of
// old and new bytes reported done.
TEST_F(CloudCliPutTest, ALocalFileChangedWhileItIsSentIsNotKeptAsDone) {
    int status = -1;
    // More than the connection's buffers hold, so that the service's held
    // read keeps the last bytes back until the file has changed.
    constexpr std::size_t kSize = 24 << 20;
    struct Case {
        const char* name;
        std::function<void(int fd)> change;
    };
    const std::string chunk(1 << 20, 'x');
    const Case cases[] = {
        {"shrunk", [](int fd) { ASSERT_EQ(::ftruncate(fd, 1000), 0); }},
        {"grown",
         [&](int fd) {
             ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), kSize),
                       static_cast<ssize_t>(chunk.size()));
         }},
        {"rewritten",
         [&](int fd) {
             ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), kSize - chunk.size()),
                       static_cast<ssize_t>(chunk.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = mDir / (std::string(c.name) + ".bin");
        {
            std::string bytes(kSize, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<char>((i * 7 + 3) % 251);
            }
            std::ofstream(file, std::ios::binary) << bytes;
        }
        mStandIn.fault({{"match", "/upload"}, {"hold", c.name}, {"times", 1}});
        pid_t run =
            startCommand("exec " + program(" put " + shellQuoted(file.string()) + " /" + c.name) +
                         " >/dev/null 2>" + shellQuoted((mDir / "err").string()));
        ASSERT_GT(run, 0);
        runCommand("for i in $(seq 600); do [ \"$(curl -s --noproxy '*' " +
                   shellQuoted(mStandIn.base("/_control/faults")) +
                   ")\" = '{\"faults\": 0}' ] && break; sleep 0.05; done");
        int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        c.change(fd);
        ::close(fd);
        cloud_testing::standInPost(mStandIn, "/_control/release", {{"hold", c.name}});
        int ended = 0;
        ASSERT_EQ(::waitpid(run, &ended, 0), run);
        ASSERT_TRUE(WIFEXITED(ended));
        EXPECT_EQ(WEXITSTATUS(ended), 6);
        EXPECT_EQ(errors(), "kestrova-cloud: put: upload of " + file.string() +
                                ": the local file changed while it was read; the service keeps "
                                "none of it (code -1101)\n");
        auto uploads = cloud_testing::standInCall(mStandIn, "/_transfer/uploads");
        ASSERT_TRUE(uploads.is_array());
        for (const auto& up : uploads) {
            EXPECT_FALSE(up.value("complete", true)) << up.dump();
        }
        EXPECT_EQ(client("ls /" + std::string(c.name), &status).find(".bin"), std::string::npos);
    }
}

// Two puts of one name at once without --replace: the second waits for the
// first, finds the name taken and says so (1); the drive keeps the bytes of
// the one that ended 0.
TEST_F(CloudCliPutTest, TwoPutsOfOneNameAtOnceNeverBothSucceed) {
    int status = -1;
    for (const char* side : {"a", "b"}) {
        std::filesystem::create_directories(mDir / side);
        std::ofstream(mDir / side / "x.bin") << "bytes of " << side << "\n";
    }
    auto put = [&](const char* side) {
        return startCommand(
            "exec " + program(" put " + shellQuoted((mDir / side / "x.bin").string()) + " /p") +
            " >/dev/null 2>" + shellQuoted((mDir / side / "err").string()));
    };
    // The first is held at its upload, after its look-up found the name free.
    mStandIn.fault({{"match", "/upload"}, {"hold", "first"}, {"times", 1}});
    pid_t first = put("a");
    ASSERT_GT(first, 0);
    runCommand("for i in $(seq 600); do [ \"$(curl -s --noproxy '*' " +
               shellQuoted(mStandIn.base("/_control/faults")) +
               ")\" = '{\"faults\": 0}' ] && break; sleep 0.05; done");
    pid_t second = put("b");
    ASSERT_GT(second, 0);
    // Until the second says it waits, or ends.
    int secondEnded = 0;
    bool ended = false;
    auto said = [&] {
        std::error_code missing;
        auto size = std::filesystem::file_size(mDir / "b/err", missing);
        return !missing && size > 0;
    };
    for (int i = 0; i < 600 && !ended && !said(); ++i) {
        ended = ::waitpid(second, &secondEnded, WNOHANG) == second;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cloud_testing::standInPost(mStandIn, "/_control/release", {{"hold", "first"}});
    int firstEnded = 0;
    ASSERT_EQ(::waitpid(first, &firstEnded, 0), first);
    if (!ended) {
        ASSERT_EQ(::waitpid(second, &secondEnded, 0), second);
    }
    auto errorsOf = [&](const char* side) {
        std::ifstream in(mDir / side / "err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(WEXITSTATUS(firstEnded), 0) << errorsOf("a");
    EXPECT_EQ(WEXITSTATUS(secondEnded), 1) << errorsOf("b");
    EXPECT_EQ(errorsOf("b"),
              "kestrova-cloud: put: waiting for another put on this home to end\n"
              "kestrova-cloud: put: /p/x.bin is there already (a file); put --replace replaces "
              "it\n");
    client("get /p/x.bin " + shellQuoted((mDir / "got").string()), &status);
    ASSERT_EQ(status, 0) << errors();
    std::ifstream in(mDir / "got");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes of a\n");
}

// A file the user cannot read is said so, with the local file status.
TEST_F(CloudCliPutTest, AFileTheUserCannotReadIsNotSent) {
    int status = -1;
    const auto file = mDir / "secret.txt";
    std::ofstream(file) << "not for reading";
    std::filesystem::permissions(file, std::filesystem::perms::none);
    // Root reads any file: the run goes without the capabilities that
    // pass over a file's mode.
    for (const char* command : {"put", "relay-send 000000000000"}) {
        SCOPED_TRACE(command);
        runCommand("setpriv --bounding-set=-dac_override,-dac_read_search " +
                       program(std::string(" --interface lo ") + command + " " +
                               shellQuoted(file.string()) + (command[0] == 'p' ? " /" : "")) +
                       " 2>" + shellQuoted((mDir / "err").string()),
                   &status);
        EXPECT_EQ(status, 6);
        EXPECT_EQ(errors(), "kestrova-cloud: " + std::string(command).substr(0, command[0] == 'p' ? 3 : 10) +
                                ": cannot read " + file.string() + ": Permission denied\n");
    }
}

// A put's query, asked after the body went up, only reads: one whose answer
// does not come in time is asked again after the query interval, as one
// whose connection is lost or that the service fails on is, and the put ends
// as the upload ended, with its timeline entry made once. A service silent,
// or failing, past the queries asked again leaves unknown whether it took
// the file in, and the run says that it may have.
TEST_F(CloudCliPutTest, APutWhoseQueryIsLateEndsAsTheUploadEnded) {
    int status = -1;
    const auto settingsFile = mDir / "settings.json";
    auto quick = nlohmann::json::parse(platform::readFile(settingsFile).value_or("{}"));
    quick["cloud"]["urlLoaderTimeoutMs"] = 1000;
    std::ofstream(settingsFile) << quick.dump();
    constexpr std::size_t kAllAsked = 1 + BpUploadTask::kMaxLateQueriesAskedAgain;
    const std::string lateText =
        "the service did not answer in time after the command went out: it may have carried it "
        "out (code -102)";
    const std::string lostText =
        "the connection was lost after the command went out, before its answer: the service may "
        "have carried it out (code -101)";
    struct Case {
        std::string name;
        nlohmann::json fault;
        int status;
        std::size_t queries;  // 0: not counted
        std::string said;     // when it fails
    };
    const Case cases[] = {
        {"late.txt", {{"delay_after", 3}, {"times", 1}}, 0, 2, ""},
        {"slow.txt", {{"delay", 3}, {"times", 1}}, 0, 0, ""},
        {"dropped.txt", {{"drop_after", true}, {"times", 1}}, 0, 0, ""},
        // More lost in a row than libcurl asks again by itself.
        {"dropped-thrice.txt", {{"drop_after", true}, {"times", 3}}, 0, 0, ""},
        // A query the service failed on changed nothing either.
        {"erred.txt", {{"status", 500}, {"times", 1}}, 0, 2, ""},
        // The body went up whole; the service failed on every question
        // after it: the file may be in the drive.
        {"erring.txt", {{"status", 503}, {"times", kAllAsked}}, 4, kAllAsked,
         "the service failed on each question whether it had taken the file in: the file may be "
         "in the drive (code -1110)"},
        {"silent.txt", {{"delay_after", 3}, {"times", kAllAsked}}, 4, kAllAsked, lateText},
        {"cut-off.txt", {{"drop_after", true}, {"times", 4 * kAllAsked}}, 4, 0, lostText},
    };
    std::filesystem::create_directories(mDir / "local");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto local = mDir / "local" / c.name;
        std::ofstream(local, std::ios::binary) << "the bytes of " << c.name << "\n";
        auto fault = c.fault;
        fault["match"] = "/portal";
        fault["command"] = "query_req";
        const std::size_t before = mStandIn.requests().size();
        mStandIn.fault(fault);
        const std::string printed = client("put " + shellQuoted(local.string()) + " /o", &status);
        EXPECT_EQ(status, c.status) << errors();
        if (c.queries != 0) {
            EXPECT_EQ(commandsMet(mStandIn, "query_req", before), c.queries);
        }
        if (c.status == 0) {
            EXPECT_EQ(printed, "/o/" + c.name + "\n");
            EXPECT_EQ(errors(), "");
        } else {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(errors(), "kestrova-cloud: put: upload of " + local.string() + ": " +
                                    c.said + "\n");
        }
        // The service took the file in whole either way.
        EXPECT_NE(client("ls /o", &status).find("\t" + c.name + "\n"), std::string::npos);
        const auto got = mDir / ("got-" + c.name);
        client("get /o/" + c.name + " " + shellQuoted(got.string()), &status);
        EXPECT_EQ(status, 0) << errors();
        runCommand("cmp -s " + shellQuoted(local.string()) + " " + shellQuoted(got.string()),
                   &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(timesIn(client("timeline", &status), "\t1 file(s) /o/" + c.name + "\n"),
                  c.status == 0 ? 1u : 0u);
    }
}

}  // namespace
