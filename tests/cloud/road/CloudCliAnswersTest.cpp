// How the command-line cloud client reads the service's answers to its
// commands: failures said in words with their statuses, refusals, and
// answers lost or late after a command went out; against the stand-in on
// this machine's loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "platform/FileUtil.h"
#include "support/SilentPort.h"
#include "support/TempDir.h"

using testing_support::runCommand;

namespace {

class CloudCliAnswersTest : public cloud_testing::SignedInCloudCli {};

// Common failures say what happened in words, the code after them, and
// end with the statuses of docs/kestrova-cloud.md: a missing folder, entry or page is 7.
TEST_F(CloudCliAnswersTest, FailuresSayWhatHappenedInWords) {
    int status = -1;
    std::ofstream(mDir / "a.txt") << "a";
    client("put " + shellQuoted((mDir / "a.txt").string()) + " /", &status);
    ASSERT_EQ(status, 0) << errors();
    client("mkdir /docs", &status);
    ASSERT_EQ(status, 0) << errors();
    std::filesystem::create_directories(mDir / "docs");
    // A file of the name the upload would take is a folder there.
    client("mkdir /docs/a.txt", &status);
    ASSERT_EQ(status, 0) << errors();
    struct Case {
        std::string command;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"ls /nope", 7, "ls: listing of /nope: not found (code 404)"},
        {"ls / 2", 7, "ls: listing of /: no page 2 (it has 1)"},
        {"ls / 1x", 2, "usage"},
        {"timeline 99", 7, "timeline: no page 99 (it has 1)"},
        // Its first entry lies past what an int counts.
        {"timeline 999999999", 7, "timeline: no page 999999999 (it has 1)"},
        {"timeline 1x", 2, "usage"},
        {"ls /docs 99999999999999999999", 2, "ls: the page is a number from 1 to 999999999"},
        {"timeline 1000000000", 2, "timeline: the page is a number from 1 to 999999999"},
        {"ls / 0000000001", 0, ""},
        {"mkdir /docs", 1, "mkdir: /docs is there already (a folder)"},
        {"mkdir /a.txt", 1, "mkdir: /a.txt is there already (a file)"},
        {"mkdir /no/such", 7, "mkdir: no such folder /no to hold /no/such"},
        {"mkdir /a.txt/in", 1, "mkdir: /a.txt is a file, not a folder"},
        {"mv /a.txt /docs", 1,
         "mv: /docs is a folder; TO is the whole path of the new entry (code 3)"},
        {"mv /docs /docs/in", 1, "mv: /docs/in is /docs or inside it"},
        {"cp /nope.txt /b.txt", 7, "cp: no such entry: /nope.txt"},
        {"cp /a.txt /no/b.txt", 7, "cp: no such folder /no to hold /no/b.txt"},
        {"get /nope.txt x", 7, "get: no such entry: /nope.txt"},
        {"get /docs x", 1, "get: /docs is a folder, not a file"},
        {"thumb /docs 100 x", 1, "thumb: /docs is a folder, not a file"},
        {"put " + shellQuoted((mDir / "a.txt").string()) + " /a.txt", 1,
         "put: /a.txt is a file, not a folder"},
        {"put " + shellQuoted((mDir / "docs").string()) + " /", 6,
         "put: cannot read " + (mDir / "docs").string() + ": it is a folder"},
        {"put " + shellQuoted((mDir / "none").string()) + " /", 6,
         "put: cannot read " + (mDir / "none").string() + ": No such file or directory"},
        {"get /a.txt " + shellQuoted(mDir.path().string()), 6,
         "get: cannot write " + mDir.path().string() +
             ": it is a folder; LOCALFILE is the whole path of the new file"},
        {"mkdir " + shellQuoted("/tab\tname"), 0, ""},
        {"mkdir " + shellQuoted("/tab\tname"), 1, "mkdir: /tab\\tname is there already (a folder)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        client(c.command, &status);
        EXPECT_EQ(status, c.status);
        if (c.line == "usage") {
            EXPECT_NE(errors().find("the page is a number from 1"), std::string::npos) << errors();
        } else {
            EXPECT_EQ(errors(), c.line.empty() ? "" : "kestrova-cloud: " + c.line + "\n");
        }
    }
    // The name went as it is, and a listing shows it so; a file is listed
    // as itself.
    EXPECT_EQ(client("ls /", &status),
              "entries\t3\tpages\t1\ndir\t0\tdocs\ndir\t0\ttab\\tname\nfile\t1\ta.txt\n");
    EXPECT_EQ(client("ls /a.txt", &status), "entries\t1\tpages\t1\nfile\t1\ta.txt\n");
    EXPECT_EQ(status, 0) << errors();
    // The service refused a file where a folder was.
    client("put " + shellQuoted((mDir / "a.txt").string()) + " /docs", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: put: /docs/a.txt is a folder; a file does not take its "
                        "place\n");

    // The service unreachable, not answering in time, not set.
    auto settings =
        nlohmann::json::parse(runCommand("cat " + shellQuoted((mDir / "settings.json").string())));
    auto portal = settings["cloud"]["portalHost"];
    struct Place {
        nlohmann::json portalHost;
        int watchdogMs;
        bool slow;
        std::string words;
    };
    const Place places[] = {
        {"http://127.0.0.1:1/portal", 16000, false,
         "the service could not be reached (code -1004)"},
        {portal, 500, true, "the service did not answer in time (code 99999)"},
        {"", 16000, false,
         "the request was not sent: its address is not set or not a web address (not set: "},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.words);
        auto changed = settings;
        changed["cloud"]["portalHost"] = p.portalHost;
        changed["cloud"]["dataLoaderWatchdogMs"] = p.watchdogMs;
        std::ofstream(mDir / "settings.json") << changed.dump();
        if (p.slow) {
            mStandIn.fault({{"match", "/portal"}, {"delay", 3}});
        }
        client("ls /", &status);
        EXPECT_EQ(status, 4);
        EXPECT_EQ(errors().rfind("kestrova-cloud: ls: listing of /: " + p.words, 0), 0u)
            << errors();
    }
    EXPECT_NE(errors().find("cloud.portalHost"), std::string::npos) << errors();
}

// Where the service's refusal says nothing the client knows, it is said
// as it came, with 1.
TEST_F(CloudCliAnswersTest, ARefusalWhoseMeaningIsNotKnownIsSaidAsItCame) {
    int status = -1;
    client("mkdir /kept", &status);
    ASSERT_EQ(status, 0) << errors();
    struct Case {
        const char* command;
        std::int64_t answer;
        std::string line;
    };
    // Whatever the number: one the client's own codes also use, and ones
    // beyond an int (the last would wrap round to 0, done).
    const Case cases[] = {
        {"mkdir /new", 2, "mkdir: /new: the service refused (code 2)\n"},
        {"rm /kept", 3, "rm: /kept: the service refused (code 3)\n"},
        {"mv /kept /moved", 9, "mv: /kept to /moved: the service refused (code 9)\n"},
        {"mkdir /new", -1, "mkdir: /new: the service refused (code -1)\n"},
        {"rm /kept", 2147483648, "rm: /kept: the service refused (code 2147483648)\n"},
        {"mv /kept /moved", 4294967296,
         "mv: /kept to /moved: the service refused (code 4294967296)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        cloud_testing::standInPost(mStandIn, "/_drive/answer", {{"status", c.answer}});
        client(c.command, &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors(), "kestrova-cloud: " + c.line);
    }
}

// A command's status beyond 32 bits is a refusal whatever it would wrap to
// (0, 200 or 403): no command says done, nor that the session ended; one
// below 0 is none the service means: no usable answer.
TEST_F(CloudCliAnswersTest, ACommandStatusBeyondThirtyTwoBitsIsARefusal) {
    int status = -1;
    const auto file = mDir / "x.txt";
    std::ofstream(file) << "x\n";
    const std::string memo = "<batch class=\"memo\" batch_id=\"b1\" batch_time=\"0\" "
                             "memo_size=\"2\" memo_content=\"hi\"/>";
    struct Case {
        std::string command;
        std::string type;      // the command answered with the status
        std::string response;  // its Response text
    };
    const std::vector<Case> cases = {
        {"memo lost", "commit_batch_req", ""},
        {"timeline", "list_batch_req", "<Response num_batch=\"1\">" + memo + "</Response>"},
        {"--interface lo devices", "commit_login_dev_req", ""},
        {"--interface lo relay-send 000000000000 " + shellQuoted(file.string()),
         "commit_trans_file_req", ""},
    };
    const struct {
        std::int64_t status;
        int exit;
        const char* words;
    } statuses[] = {
        {4294967296LL, 1, "the service refused (code 2147483647)"},
        {4294967496LL, 1, "the service refused (code 2147483647)"},
        {4294967699LL, 1, "the service refused (code 2147483647)"},
        {-4294967096LL, 4, "no usable answer from the service (code -1)"},
    };
    for (const auto& wide : statuses) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command + " status " + std::to_string(wide.status));
            cloud_testing::standInPost(
                mStandIn, "/_relay/canned",
                {{"type", c.type}, {"status", wide.status}, {"response", c.response}});
            const std::string said = client(c.command, &status);
            EXPECT_EQ(status, wide.exit) << said << errors();
            EXPECT_NE(errors().find(wide.words), std::string::npos) << errors();
        }
        SCOPED_TRACE("signout status " + std::to_string(wide.status));
        mStandIn.fault(
            {{"match", "/portal"}, {"command", "logout_req"}, {"command_status", wide.status}});
        client("signout", &status);
        EXPECT_EQ(status, 1) << errors();
        EXPECT_NE(errors().find("the service refused the sign-out"), std::string::npos)
            << errors();
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
    }
}

// A status the service writes that one of the client's own codes holds
// (-101 a lost answer, -1100 an unreadable file, 2001 a cache that cannot be
// written) is not read as that code: the service wrote it.
TEST_F(CloudCliAnswersTest, ACommandStatusIsNeverReadAsOneOfTheClientsOwnCodes) {
    int status = -1;
    const struct {
        std::int64_t status;
        int exit;
        const char* words;
    } statuses[] = {
        {2001, 1, "memo: the service refused (code 2001)"},
        {2006, 1, "memo: the service refused (code 2006)"},
        {-101, 4, "memo: no usable answer from the service (code -1)"},
        {-1100, 4, "memo: no usable answer from the service (code -1)"},
        {99999, 4, "memo: no usable answer from the service (code -1)"},
        {0, 4, "memo: no usable answer from the service (code -1)"},
    };
    for (const auto& own : statuses) {
        SCOPED_TRACE(own.status);
        cloud_testing::standInPost(mStandIn, "/_relay/canned",
                                   {{"type", "commit_batch_req"}, {"status", own.status},
                                    {"response", ""}});
        const std::string said = client("memo lost", &status);
        EXPECT_EQ(status, own.exit) << said << errors();
        EXPECT_NE(errors().find(own.words), std::string::npos) << errors();
    }
    for (int unusable : {-101, 0}) {
        SCOPED_TRACE("signout status " + std::to_string(unusable));
        mStandIn.fault(
            {{"match", "/portal"}, {"command", "logout_req"}, {"command_status", unusable}});
        client("signout", &status);
        EXPECT_EQ(status, 1) << errors();
        EXPECT_NE(errors().find("the service refused the sign-out (its answer carries no status "
                                "the client can use)"),
                  std::string::npos)
            << errors();
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
    }
}

// A command the service carried out before the connection was reset goes
// out once, on a connection of its own: on a connection kept from the
// reads before it libcurl would send it again by itself, and the service
// carry it out twice. The run says that the answer was lost (or, when part
// of it came, cut short) and that the service may have carried the command
// out, with the status of no usable answer.
TEST_F(CloudCliAnswersTest, ACommandWhoseAnswerIsLostIsSentOnceAndSaidMaybeCarriedOut) {
    int status = -1;
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/gone.txt"}, {"type", 1},
                                {"size", 3}});
    std::ofstream(mDir / "rel.txt") << "relayed\n";
    const auto cloud = nlohmann::json::parse(
        platform::readFile(mDir / "home/home/cloud-session.json").value_or("{}"))["pondrel"]
                           .value("sessionId", "");
    // The portal commands of the type the service met from the entry on,
    // with the port of the connection each came on.
    auto met = [&](const std::string& type, std::size_t from) {
        std::vector<int> ports;
        const auto requests = mStandIn.requests();
        for (std::size_t r = from; r < requests.size(); ++r) {
            if (requests[r].value("document", "").find("<Command type=\"" + type + "\"") !=
                std::string::npos) {
                ports.push_back(requests[r].value("port", 0));
            }
        }
        return ports;
    };
    auto state = [&] {
        return nlohmann::json::parse(
            platform::readFile(mStandIn.stateDir() / "state.json").value_or("{}"));
    };
    const std::string lost =
        "the connection was lost after the command went out, before its answer: the service may "
        "have carried it out (code -101)";
    // Part of the answer came: it was cut short, not lost.
    const std::string cut =
        "the service's answer was cut short after the command went out: it may have carried it "
        "out (code -103)";
    struct Case {
        std::string command;
        const char* type;
        const char* fault;
        const std::string& said;
        std::function<bool()> carriedOut;
    };
    const Case cases[] = {
        {"rm /gone.txt", "commit_req", "drop_after", lost,
         [&] { return client("ls /", &status).find("gone.txt") == std::string::npos; }},
        {"memo " + shellQuoted("one memo"), "commit_batch_req", "drop_after", lost,
         [&] { return client("timeline", &status).find("\tone memo\n") != std::string::npos; }},
        {"mkdir /cut", "commit_req", "cut_after", cut,
         [&] { return client("ls /", &status).find("\tcut\n") != std::string::npos; }},
        {"memo " + shellQuoted("cut memo"), "commit_batch_req", "cut_after", cut,
         [&] { return client("timeline", &status).find("\tcut memo\n") != std::string::npos; }},
        {"--interface lo relay-send 000000000000 " + shellQuoted((mDir / "rel.txt").string()),
         "commit_trans_file_req", "drop_after", lost,
         [&] {
             return cloud_testing::standInCall(mStandIn, "/_relay/state")["notices"].size() == 1;
         }},
        {"--interface lo signout", "logout_req", "drop_after", lost,
         [&] { return !state()["clouds"].contains(cloud); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.fault);
        const std::size_t before = mStandIn.requests().size();
        mStandIn.fault({{"match", "/portal"}, {"command", c.type}, {c.fault, true}, {"times", 1}});
        client(c.command, &status);
        EXPECT_EQ(status, 4);
        const std::string said = errors();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        const auto commands = met(c.type, before);
        EXPECT_EQ(commands.size(), 1u);
        EXPECT_TRUE(c.carriedOut());
        // Not on a connection a read of the run had used before it.
        std::set<int> reads;
        for (const char* read : {"stat_req", "list_req", "list_login_dev_req"}) {
            for (int port : met(read, before)) {
                reads.insert(port);
            }
        }
        for (int port : commands) {
            EXPECT_EQ(reads.count(port), 0u) << port;
        }
    }
}

// A command whose answer does not come in time once the whole of it went
// out is as one whose answer was lost: the service may have carried it out,
// and the run says so rather than that it did not answer, whichever of the
// connection's time-out or the exchange's watchdog gave up. A command that
// could not reach the service (its queue of connections full, so that the
// connection never opens) did nothing there: it only was not answered in
// time.
TEST_F(CloudCliAnswersTest, ACommandWhoseAnswerIsLateIsSaidMaybeCarriedOut) {
    int status = -1;
    const auto settingsFile = mDir / "settings.json";
    const auto original = nlohmann::json::parse(platform::readFile(settingsFile).value_or("{}"));
    struct Case {
        std::string command;
        const char* type;
        const char* timeOut;  // the setting made shorter than the service's delay
        std::function<std::size_t()> heldTimes;
    };
    const Case cases[] = {
        {"memo " + shellQuoted("late memo"), "commit_batch_req", "urlLoaderTimeoutMs",
         [&] { return timesIn(client("timeline", &status), "\tlate memo\n"); }},
        {"mkdir /late", "commit_req", "dataLoaderWatchdogMs",
         [&] { return timesIn(client("ls /", &status), "\tlate\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto quick = original;
        quick["cloud"][c.timeOut] = 1000;
        std::ofstream(settingsFile) << quick.dump();
        const std::size_t before = mStandIn.requests().size();
        mStandIn.fault(
            {{"match", "/portal"}, {"command", c.type}, {"delay_after", 4}, {"times", 1}});
        client(c.command, &status);
        EXPECT_EQ(status, 4);
        const std::string said = errors();
        EXPECT_NE(said.find(": the service did not answer in time after the command went out: it "
                            "may have carried it out (code -102)\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(commandsMet(mStandIn, c.type, before), 1u);
        std::ofstream(settingsFile) << original.dump();
        EXPECT_EQ(c.heldTimes(), 1u) << errors();
    }

    // The only connection the port's queue holds is taken: the command's
    // never opens.
    testing_support::SilentPort silent(0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(silent.port()));
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    auto unreached = original;
    unreached["cloud"]["portalHost"] =
        "http://127.0.0.1:" + std::to_string(silent.port()) + "/portal";
    unreached["cloud"]["urlLoaderTimeoutMs"] = 1000;
    std::ofstream(settingsFile) << unreached.dump();
    client("memo " + shellQuoted("unsent memo"), &status);
    ::close(filler);
    EXPECT_EQ(status, 4);
    EXPECT_NE(errors().find(": the service did not answer in time (code -1001)\n"),
              std::string::npos)
        << errors();
}

}  // namespace
