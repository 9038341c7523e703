// The command-line cloud client's relay between two runs: each relayed file
// arrives once, whole and under its own name, however runs are cut short;
// against the stand-in on this machine's loopback.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using testing_support::runCommand;

namespace {

class CloudCliRelayReceiveTest : public cloud_testing::SignedInCloudCli {};

// One notice whose file cannot be fetched is told and passed over: the
// later ones are still received, and the exit is the first failure's.
// Names with control characters stay on their own output line.
TEST_F(CloudCliRelayReceiveTest, RelayReceiveGoesOnPastARefusedNoticeAndEscapesNames) {
    int status = -1;
    auto notice = [&](const std::string& path, const std::string& url) {
        return "<file src_userid=\"9001\" src_peerid=\"0a0b0c0d0e0f\" src_device=\"d\" "
               "src_computer_name=\"c\" dst_userid=\"9001\" dst_peerid=\"000000000000\" "
               "dst_device=\"d\" dst_computer_name=\"c\" src_path=\"" +
               path + "\" url=\"" + url + "\" read_type=\"0\"/>\n";
    };
    std::string response =
        "<Response time_interval=\"5\">\n" +
        notice("/.transport/gone.bin", mStandIn.base("/download/gone") + "?status=500") +
        notice("/.transport/two&#10;lines&#9;.bin", mStandIn.base("/download/ok") + "?size=7") +
        "</Response>\n";
    cloud_testing::standInPost(mStandIn, "/_relay/canned",
                               {{"type", "list_trans_file_req"}, {"response", response}});
    std::string said = client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 1) << errors();
    EXPECT_NE(errors().find("gone.bin"), std::string::npos) << errors();
    ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("received\t0a0b0c0d0e0f\t/.transport/two\\nlines\\t.bin\t", 0), 0u)
        << said;
    EXPECT_TRUE(std::filesystem::exists(mDir / "home/home/Documents/received/two\nlines\t.bin"));

    // A listing shows such a name on one line, a backslash written twice.
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/a\nb\\c.txt"}, {"type", 1},
                                {"size", 3}});
    EXPECT_EQ(client("ls /", &status), "entries\t1\tpages\t1\nfile\t3\ta\\nb\\\\c.txt\n");
}

// A relayed file of a name that a file relayed before had goes up under a
// name of its own, and arrives with its own bytes under that name. One
// whose download fails is said once, kept in the home and received at the
// next relay-receive.
TEST_F(CloudCliRelayReceiveTest, TwoRelayedFilesOfOneNameBothArriveWithTheirOwnBytes) {
    int status = -1;
    std::filesystem::create_directories(mDir / "out");
    const auto file = mDir / "out" / "rel.txt";
    const auto received = mDir / "home/home/Documents/received";
    auto bytesOf = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto send = [&](const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
        client("--interface lo relay-send 000000000000 " + shellQuoted(file.string()), &status);
        ASSERT_EQ(status, 0) << errors();
    };
    const std::pair<std::string, std::string> arrivals[] = {
        {"the first\n", "rel.txt"}, {"the second, other bytes\n", "rel (1).txt"}};
    for (const auto& [bytes, name] : arrivals) {
        SCOPED_TRACE(name);
        send(bytes);
        auto said = client("--interface lo relay-receive", &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(said.rfind("received\t000000000000\t/.transport/" + name + "\t" +
                                 (received / name).string() + "\t",
                             0),
                  0u)
            << said;
        EXPECT_EQ(bytesOf(received / name), bytes);
    }
    EXPECT_EQ(bytesOf(received / "rel.txt"), "the first\n");
    EXPECT_EQ(client("--interface lo relay-receive", &status), "");
    EXPECT_EQ(status, 0) << errors();

    mStandIn.fault({{"match", "/relay/share"}, {"status", 500}, {"times", 1}});
    send("the third\n");
    EXPECT_EQ(client("--interface lo relay-receive", &status), "");
    EXPECT_EQ(status, 1);
    std::string said = errors();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("(code 500); kept to try again at the next relay-receive"),
              std::string::npos)
        << said;
    auto got = client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_NE(got.find("\t" + (received / "rel (2).txt").string() + "\t"), std::string::npos)
        << got;
    EXPECT_EQ(bytesOf(received / "rel (2).txt"), "the third\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-relay-pending.json"));
}

// A relayed file never replaces another in the transport folder before the
// other device fetched it: one of a name taken there goes up under a
// numbered name, its notice names that path, and each arrives with its own
// bytes under the name it was sent as.
TEST_F(CloudCliRelayReceiveTest, RelayedFilesOfOneNameEachArriveWithTheirOwnBytes) {
    int status = -1;
    for (const char* folder : {"a", "b"}) {
        std::filesystem::create_directories(mDir / folder);
    }
    auto write = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    auto bytesOf = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Something else is in the transport folder under one of the names.
    write(mDir / "taken.txt", "not relayed\n");
    client("put " + shellQuoted((mDir / "taken.txt").string()) + " /.transport", &status);
    ASSERT_EQ(status, 0) << errors();

    struct Send {
        std::vector<std::pair<std::string, std::string>> files;  // local file, its bytes
        std::vector<std::string> cloudPaths;                     // where each goes
    };
    const Send sends[] = {
        {{{"a/dup.txt", "the first dup\n"}}, {"/.transport/dup.txt"}},
        {{{"a/dup.txt", "the second dup, other bytes\n"}}, {"/.transport/dup (1).txt"}},
        {{{"a/rel.txt", "rel from a\n"}, {"b/rel.txt", "rel from b\n"}},
         {"/.transport/rel.txt", "/.transport/rel (1).txt"}},
        {{{"a/taken.txt", "relayed taken\n"}}, {"/.transport/taken (1).txt"}},
    };
    std::map<std::string, std::string> expected;  // cloud path -> bytes
    for (const Send& send : sends) {
        std::string line = "--interface lo relay-send 000000000000";
        std::string out;
        for (std::size_t i = 0; i < send.files.size(); ++i) {
            write(mDir / send.files[i].first, send.files[i].second);
            line += " " + shellQuoted((mDir / send.files[i].first).string());
            out +=
                "sent\t" + (mDir / send.files[i].first).string() + "\t" + send.cloudPaths[i] + "\n";
            expected[send.cloudPaths[i]] = send.files[i].second;
        }
        EXPECT_EQ(client(line, &status), out);
        EXPECT_EQ(status, 0) << errors();
    }

    auto said = client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 0) << errors();
    const auto received = mDir / "home/home/Documents/received";
    std::istringstream lines(said);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        // received FROM CLOUDPATH LOCALFILE SHA256
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) {
            fields.push_back(field);
        }
        ASSERT_EQ(fields.size(), 5u);
        ASSERT_EQ(expected.count(fields[2]), 1u);
        std::string name = std::filesystem::path(fields[2]).filename().string();
        EXPECT_EQ(fields[3], (received / name).string());
        EXPECT_EQ(bytesOf(received / name), expected[fields[2]]);
        ++count;
    }
    EXPECT_EQ(count, expected.size());
    // The drive still has what was there under the taken name.
    client("get /.transport/taken.txt " + shellQuoted((mDir / "taken-now").string()), &status);
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(bytesOf(mDir / "taken-now"), "not relayed\n");
}

// Names of every kind go through the relay and arrive whole under the name
// they were sent as (a numbered one within the file system's 255 bytes),
// those that FAT could not hold too where the file system holds them;
// a name that the service's documents cannot carry is refused before
// anything is sent.
TEST_F(CloudCliRelayReceiveTest, RelayedFilesArriveUnderNamesOfEveryKind) {
    int status = -1;
    const std::string longName = std::string(251, 'l') + ".txt";
    const std::string longNumbered = std::string(247, 'l') + " (1).txt";
    struct Case {
        std::string name;
        std::string cloudName;  // where it goes up, and the name it arrives under
        std::string shown;      // the cloud name as the sent line shows it
    };
    const Case cases[] = {
        {"tab\there.txt", "tab\there.txt", "tab\\there.txt"},
        {"new\nline.txt", "new\nline.txt", "new\\nline.txt"},
        {"cr\rret.txt", "cr\rret.txt", "cr\\rret.txt"},
        {"back\\slash.txt", "back\\slash.txt", "back\\\\slash.txt"},
        {"q:r\"s*t<u>v?w|x.txt", "q:r\"s*t<u>v?w|x.txt", "q:r\"s*t<u>v?w|x.txt"},
        {"名字 中文.txt", "名字 中文.txt", "名字 中文.txt"},
        {".hidden", ".hidden", ".hidden"},
        {longName, longName, longName},
        {longName, longNumbered, longNumbered},
    };
    std::map<std::string, std::string> expected;  // arrival name -> bytes
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.shown);
        auto folder = mDir / ("n" + std::to_string(i));
        std::filesystem::create_directories(folder);
        const std::string bytes = "bytes of case " + std::to_string(i) + "\n";
        std::ofstream(folder / c.name, std::ios::binary) << bytes;
        auto said = client(
            "--interface lo relay-send 000000000000 " + shellQuoted((folder / c.name).string()),
            &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_NE(said.find("\t/.transport/" + c.shown + "\n"), std::string::npos) << said;
        expected[c.cloudName] = bytes;
    }
    auto said = client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(errors(), "");
    const auto received = mDir / "home/home/Documents/received";
    for (const auto& [name, bytes] : expected) {
        std::ifstream in(received / name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << said;
    }

    const std::pair<std::string, std::string> refused[] = {
        {"ctl\x01name.txt",
         "ctl\\x01name.txt: a name in the cloud cannot hold control "
         "characters other than tab, line feed and carriage return"},
        {"bad\xff\xfe.txt", ".txt: its name is not UTF-8 text, as a name in the cloud is"},
    };
    const auto requestsBefore = mStandIn.requests().size();
    for (const auto& [name, words] : refused) {
        SCOPED_TRACE(words);
        std::ofstream(mDir / name, std::ios::binary) << "never sent";
        client("--interface lo relay-send 000000000000 " + shellQuoted((mDir / name).string()),
               &status);
        EXPECT_EQ(status, 2);
        const std::string said = errors();
        EXPECT_NE(said.find(words), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    // Nothing was asked of the service about them, nor uploaded.
    const auto requests = mStandIn.requests();
    for (std::size_t r = requestsBefore; r < requests.size(); ++r) {
        EXPECT_EQ(requests[r].value("document", "").find("stat_req"), std::string::npos);
        EXPECT_NE(requests[r].value("path", "").rfind("/upload", 0), 0u);
    }
}

// A relayed file whose name the received folder holds already arrives whole
// under a numbered name, cut to fit the file system's 255 bytes: here one
// of 253 bytes is received twice, its transport file removed in between.
TEST_F(CloudCliRelayReceiveTest, ANameReceivedTwiceIsNumberedWithinTheFileSystemsLimit) {
    int status = -1;
    const std::string name = std::string(249, 'r') + ".txt";
    const std::string numbered = std::string(247, 'r') + " (1).txt";
    const auto received = mDir / "home/home/Documents/received";
    const std::string bytes[] = {"the first time\n", "the second time, other bytes\n"};
    const std::string arrived[] = {name, numbered};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto folder = mDir / ("s" + std::to_string(i));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << bytes[i];
        client("--interface lo relay-send 000000000000 " + shellQuoted((folder / name).string()),
               &status);
        ASSERT_EQ(status, 0) << errors();
        auto said = client("--interface lo relay-receive", &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(errors(), "");
        EXPECT_NE(
            said.find("\t/.transport/" + name + "\t" + (received / arrived[i]).string() + "\t"),
            std::string::npos)
            << said;
        client("rm " + shellQuoted("/.transport/" + name), &status);
        ASSERT_EQ(status, 0) << errors();
    }
    for (int i = 0; i < 2; ++i) {
        std::ifstream in(received / arrived[i], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes[i]) << i;
    }
}

// A relayed file whose name is longer than the file system holds (another
// client sent it) arrives whole under the name cut, its extension kept.
TEST_F(CloudCliRelayReceiveTest, ARelayedNameTooLongForTheFileSystemArrivesCut) {
    int status = -1;
    const std::string name = std::string(300, 'z') + ".txt";
    cloud_testing::standInPost(
        mStandIn, "/_relay/canned",
        {{"type", "list_trans_file_req"},
         {"response",
          "<Response time_interval=\"5\">\n<file src_userid=\"9001\" "
          "src_peerid=\"0a0b0c0d0e0f\" src_device=\"d\" src_computer_name=\"c\" "
          "dst_userid=\"9001\" dst_peerid=\"000000000000\" dst_device=\"d\" "
          "dst_computer_name=\"c\" src_path=\"/.transport/" +
              name + "\" url=\"" + mStandIn.base("/download/ok") +
              "?size=7\" read_type=\"0\"/>\n</Response>\n"}});
    auto said = client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(errors(), "");
    const auto arrived = mDir / "home/home/Documents/received" / (std::string(251, 'z') + ".txt");
    EXPECT_NE(said.find("\t" + arrived.string() + "\t"), std::string::npos) << said;
    std::error_code missing;
    EXPECT_EQ(std::filesystem::file_size(arrived, missing), 7u) << missing.message();
}

// A relayed file that does not fit into the received folder leaves no cut
// file there; the next relay-receive places the copy the first one stored
// in the cache, under the file's own name, without a second download.
TEST_F(CloudCliRelayReceiveTest, ARelayedFileThatDidNotFitArrivesWholeFromTheCacheNextTime) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    int status = -1;
    const auto file = mDir / "rbig.bin";
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    std::ofstream(file, std::ios::binary) << bytes;
    client("--interface lo relay-send 000000000000 " + shellQuoted(file.string()), &status);
    ASSERT_EQ(status, 0) << errors();
    auto downloads = [&] {
        std::size_t n = 0;
        for (const auto& r : mStandIn.requests()) {
            n += r.value("path", "").find("/share/") != std::string::npos;
        }
        return n;
    };
    const auto received = mDir / "home/home/Documents/received";
    {
        testing_support::SmallDisk small(received, 64 * 1024);
        ASSERT_TRUE(small.mounted());
        EXPECT_EQ(client("--interface lo relay-receive", &status), "");
        EXPECT_EQ(status, 6);
        EXPECT_EQ(errors().rfind("kestrova-cloud: relay-receive: cannot write " +
                                     (received / "rbig.bin").string() +
                                     ": No space left on device; kept to try again",
                                 0),
                  0u)
            << errors();
        EXPECT_TRUE(std::filesystem::is_empty(received));
    }
    // The notice is kept for the next run in its own fields.
    std::ifstream keptFile(mDir / "home/home/cloud-relay-pending.json");
    auto kept = nlohmann::json::parse(keptFile, nullptr, false);
    ASSERT_TRUE(kept.is_array() && kept.size() == 1u) << kept.dump();
    std::set<std::string> fields;
    for (const auto& [key, value] : kept[0].items()) {
        fields.insert(key);
    }
    EXPECT_EQ(fields,
              (std::set<std::string>{"userId", "fromPeerId", "fromDevice", "fromComputerName",
                                     "path", "url", "tries", "cached", "cachedSha256",
                                     "storingAt"}));
    EXPECT_EQ(kept[0].value("userId", ""), "9001");
    // Where its file was being stored, which it is not.
    EXPECT_EQ(kept[0].value("storingAt", ""), (received / "rbig.bin").string());
    EXPECT_EQ(kept[0].value("path", ""), "/.transport/rbig.bin");
    EXPECT_EQ(kept[0].value("tries", 0), 1);
    const std::size_t fetched = downloads();
    EXPECT_GT(fetched, 0u);
    auto said = client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_NE(said.find("\t" + (received / "rbig.bin").string() + "\t" +
                        runCommand("sha256sum < " + shellQuoted(file.string())).substr(0, 64)),
              std::string::npos)
        << said;
    EXPECT_EQ(runCommand("ls " + shellQuoted(received.string())), "rbig.bin\n");
    EXPECT_EQ(downloads(), fetched);
    EXPECT_EQ(runCommand("ls " +
                         shellQuoted((mDir / "home/home/Documents/Kestrova/Cache/Home/9001/"
                                             ".transport")
                                         .string())),
              "rbig.bin\n");
}

// A relay-receive cut short by a signal while it fetches the first of two
// files loses neither: the next run receives both. The cut try is no failed
// try (a single try is allowed here). A second run on the same home waits
// for the first, says so, and delivers nothing twice.
class CloudCliRelayRunsTest : public cloud_testing::SignedInCloudCli {
protected:
    void SetUp() override {
        SignedInCloudCli::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        auto settings = nlohmann::json::parse(
            runCommand("cat " + shellQuoted((mDir / "settings.json").string())));
        settings["relay"]["maxDownloadAttempts"] = 1;
        std::ofstream(mDir / "settings.json") << settings.dump();
    }
    // Relays files of these names, each holding its own name.
    void relay(const std::vector<std::string>& names) {
        std::string line = "--interface lo relay-send 000000000000";
        for (const auto& name : names) {
            std::ofstream(mDir / name, std::ios::binary) << name << "\n";
            line += " " + shellQuoted((mDir / name).string());
        }
        int status = -1;
        client(line, &status);
        ASSERT_EQ(status, 0) << errors();
    }
    // Starts relay-receive in the background under a tag: its pid, output,
    // standard error and status go to files named after the tag.
    void start(const std::string& tag) {
        auto file = [&](const char* what) { return shellQuoted((mDir / (tag + what)).string()); };
        // A background command of a shell ignores SIGINT unless told not to.
        runCommand("(env --default-signal=INT " + program(" --interface lo relay-receive") + " >" +
                   file(".out") + " 2>" + file(".err") + " </dev/null & echo $! >" + file(".pid") +
                   "; wait $!; echo $? >" + file(".status") + ") >/dev/null 2>&1 </dev/null &");
        EXPECT_TRUE(waitFor("[ -s " + file(".pid") + " ]"));
    }
    // Waits (a minute at most) for the shell test to hold.
    static bool waitFor(const std::string& test) {
        int status = -1;
        runCommand("for i in $(seq 1200); do " + test + " && exit 0; sleep 0.05; done; exit 1",
                   &status);
        return status == 0;
    }
    std::string read(const std::string& name) {
        std::ifstream in(mDir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The next fetch of a relayed file waits until the hold of that name is
    // released (a released name holds nothing more).
    void holdNextFetch(const std::string& hold) {
        mStandIn.fault({{"match", "/relay/share"}, {"hold", hold}, {"times", 1}});
    }
    bool fetchIsHeld() {
        return waitFor("[ \"$(curl -s --noproxy '*' " +
                       shellQuoted(mStandIn.base("/_control/faults")) +
                       ")\" = '{\"faults\": 0}' ]");
    }
    void release(const std::string& hold) {
        cloud_testing::standInPost(mStandIn, "/_control/release", {{"hold", hold}});
    }
    std::size_t receivedLines(const std::string& out) {
        return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    }
};

TEST_F(CloudCliRelayRunsTest, ARunCutShortByASignalLosesNoNotice) {
    const auto received = mDir / "home/home/Documents/received";
    for (const char* signal : {"INT", "TERM", "KILL"}) {
        SCOPED_TRACE(signal);
        const std::string tag = std::string("cut-") + signal;
        const std::vector<std::string> names = {tag + "-1.txt", tag + "-2.txt"};
        relay(names);
        holdNextFetch(tag);
        start(tag);
        ASSERT_TRUE(fetchIsHeld());
        runCommand(std::string("kill -") + signal + " $(cat " +
                   shellQuoted((mDir / (tag + ".pid")).string()) + ")");
        EXPECT_TRUE(waitFor("[ -s " + shellQuoted((mDir / (tag + ".status")).string()) + " ]"));
        release(tag);
        EXPECT_EQ(receivedLines(read(tag + ".out")), 0u);

        int status = -1;
        auto said = client("--interface lo relay-receive", &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(receivedLines(said), 2u) << said;
        for (const auto& name : names) {
            EXPECT_EQ(read("home/home/Documents/received/" + name), name + "\n") << name;
        }
        EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-relay-pending.json"));
    }
}

// The service marks the notices it lists read: a run killed while it waits
// for the listing, after the answer came and before it kept it, or whose
// answer was lost after the service listed, loses them, and nothing can
// bring them back. The next run says so, once, and where their files still
// are; get fetches them from there.
TEST_F(CloudCliRelayRunsTest, NoticesLostToARunKilledWhileListingAreSaid) {
    const std::string lost =
        "ended before it kept them: the notices listed then may be lost (their files stay in "
        "/.transport/, where get fetches them)\n";
    enum class Cut { Held, Listed, AnswerLost };
    const struct {
        const char* when;
        Cut cut;
    } cases[] = {{"while the service holds the listing", Cut::Held},
                 {"between the listing and its keeping", Cut::Listed},
                 {"its answer lost after the service listed", Cut::AnswerLost}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const std::string name = "lost" + std::to_string(++round) + ".txt";
        relay({name});
        int status = -1;
        if (c.cut == Cut::Held) {
            mStandIn.fault({{"match", "/portal"},
                            {"command", "list_trans_file_req"},
                            {"hold", name},
                            {"times", 1}});
            start(name);
            ASSERT_TRUE(fetchIsHeld());
            runCommand("kill -KILL $(cat " + shellQuoted((mDir / (name + ".pid")).string()) + ")");
            EXPECT_TRUE(waitFor("[ -s " + shellQuoted((mDir / (name + ".status")).string()) + " ]"));
            release(name);
            // Until the service has listed it to the run that is gone.
            EXPECT_TRUE(waitFor("curl -s --noproxy '*' " +
                                shellQuoted(mStandIn.base("/_relay/state")) +
                                " | grep -q '\"read_type\": 1'"));
        } else if (c.cut == Cut::Listed) {
            runCommand("KESTROVA_CLOUD_TEST_SIGNAL='listed 1 9' " +
                           program(" --interface lo relay-receive") + " >/dev/null 2>&1",
                       &status);
            EXPECT_NE(status, 0);
        } else {
            mStandIn.fault({{"match", "/portal"},
                            {"command", "list_trans_file_req"},
                            {"drop_after", true},
                            {"times", 1}});
            runCommand(program(" --interface lo relay-receive") + " >/dev/null 2>&1", &status);
            EXPECT_EQ(status, 4);
        }
        EXPECT_EQ(client("--interface lo relay-receive", &status), "");
        EXPECT_EQ(status, 0) << errors();
        const std::string said = errors();
        EXPECT_EQ(said.rfind("kestrova-cloud: relay-receive: the relay-receive that asked the "
                             "service for its notices at ",
                             0),
                  0u)
            << said;
        ASSERT_GE(said.size(), lost.size());
        EXPECT_EQ(said.substr(said.size() - lost.size()), lost) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // Said once.
        EXPECT_EQ(client("--interface lo relay-receive", &status), "");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(errors(), "");
        client("get /.transport/" + name + " " + shellQuoted((mDir / "fetched").string()),
               &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(read("fetched"), name + "\n");
    }
}

// A run ended while it wrote the kept notices leaves their new copy beside
// the file: the next run, holding the home's relay lock, removes it.
TEST_F(CloudCliRelayRunsTest, TheLeftoverOfACutWriteOfTheKeptNoticesIsRemoved) {
    const auto home = mDir / "home/home";
    std::filesystem::create_directories(home);
    std::ofstream(home / ".cloud-relay-pending.json.Ab12Cd", std::ios::binary) << "[{\"us";
    std::ofstream(home / ".cloud-session.json.Ab12Cd", std::ios::binary) << "another's";
    int status = -1;
    client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_FALSE(std::filesystem::exists(home / ".cloud-relay-pending.json.Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(home / ".cloud-session.json.Ab12Cd"));
}

TEST_F(CloudCliRelayRunsTest, ANoticeGivenUpIsSaidAsAPersonWouldSayIt) {
    relay({"once.txt"});
    mStandIn.fault({{"match", "/relay/share"}, {"status", 500}, {"times", 1}});
    int status = -1;
    EXPECT_EQ(client("--interface lo relay-receive", &status), "");
    EXPECT_EQ(status, 1);
    const std::string said = errors();
    EXPECT_EQ(said.rfind("kestrova-cloud: relay-receive: download of /.transport/once.txt: ", 0),
              0u)
        << said;
    EXPECT_NE(said.find("(code 500); given up after 1 try\n"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-relay-pending.json"));
}

// A relayed file's address that refuses the download (403) refuses that
// file: the session stays, and the file comes at the next run.
TEST_F(CloudCliRelayRunsTest, AnAddressThatRefusesTheDownloadLeavesTheSession) {
    auto settings =
        nlohmann::json::parse(runCommand("cat " + shellQuoted((mDir / "settings.json").string())));
    settings["relay"]["maxDownloadAttempts"] = 2;
    std::ofstream(mDir / "settings.json") << settings.dump();
    relay({"refused.txt"});
    mStandIn.fault({{"match", "/relay/share"}, {"status", 403}, {"times", 1}});
    int status = -1;
    EXPECT_EQ(client("--interface lo relay-receive", &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors().find("download of /.transport/refused.txt: the address refused the "
                            "download (code 403); kept to try again"),
              std::string::npos)
        << errors();
    auto said = client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(receivedLines(said), 1u) << said;
}

TEST_F(CloudCliRelayRunsTest, ASecondRunOnOneHomeWaitsForTheFirstAndDeliversNothingTwice) {
    relay({"kept.txt"});
    // Its first fetch fails: the notice is kept in the home.
    mStandIn.fault({{"match", "/relay/share"}, {"status", 503}, {"times", 1}});
    auto settings =
        nlohmann::json::parse(runCommand("cat " + shellQuoted((mDir / "settings.json").string())));
    settings["relay"]["maxDownloadAttempts"] = 3;
    std::ofstream(mDir / "settings.json") << settings.dump();
    int status = -1;
    client("--interface lo relay-receive", &status);
    ASSERT_EQ(status, 1) << errors();
    ASSERT_TRUE(std::filesystem::exists(mDir / "home/home/cloud-relay-pending.json"));
    relay({"new.txt"});

    holdNextFetch("first");
    start("first");
    ASSERT_TRUE(fetchIsHeld());
    start("second");
    EXPECT_TRUE(waitFor("grep -q 'waiting for another relay-receive' " +
                        shellQuoted((mDir / "second.err").string())))
        << read("second.err");
    release("first");
    for (const char* tag : {"first", "second"}) {
        EXPECT_TRUE(
            waitFor("[ -s " + shellQuoted((mDir / (std::string(tag) + ".status")).string()) + " ]"))
            << tag;
        EXPECT_EQ(read(std::string(tag) + ".status"), "0\n")
            << tag << ": " << read(std::string(tag) + ".err");
    }
    EXPECT_EQ(receivedLines(read("first.out")), 2u) << read("first.out");
    EXPECT_EQ(read("second.out"), "");
    const std::string waited = read("second.err");
    EXPECT_EQ(std::count(waited.begin(), waited.end(), '\n'), 1) << waited;
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/Documents/received/kept (1).txt"));
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-relay-pending.json"));
}

}  // namespace
