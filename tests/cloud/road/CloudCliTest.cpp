// The command-line cloud client's sign-in, its exit statuses and its
// one-line reasons, against the stand-in on this machine's loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliStandIn.h"
#include "cloud/transfer/BpUploadTask.h"
#include "platform/FileUtil.h"
#include "platform/FolderHold.h"
#include "support/ClosedPort.h"
#include "support/CloudStandIn.h"
#include "support/PseudoTerminal.h"
#include "support/SilentPort.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::startCommand;

namespace {

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// How often the part stands in the text.
std::size_t timesIn(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The commands of the type the stand-in met from its request number on.
std::size_t commandsMet(const testing_support::CloudStandIn& standIn, const std::string& type,
                        std::size_t from) {
    std::size_t n = 0;
    const auto requests = standIn.requests();
    for (std::size_t r = from; r < requests.size(); ++r) {
        n += requests[r].value("document", "").find("<Command type=\"" + type + "\"") !=
             std::string::npos;
    }
    return n;
}

}  // namespace

class CloudCliTest : public ::testing::Test {
protected:
    void SetUp() override { cloud_testing::setUpClient(mStandIn, mDir / "settings.json"); }

    // Runs the client with the lines on standard input; its output.
    std::string client(const std::string& command, int* status, const std::string& input = "") {
        std::string line = std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
                           shellQuoted((mDir / "home").string()) + " --settings " +
                           shellQuoted((mDir / "settings.json").string()) + " " + command;
        line = (input.empty() ? std::string("true") : "printf %s " + shellQuoted(input)) + " | " +
               line + " 2>" + shellQuoted((mDir / "err").string());
        return runCommand(line, status);
    }
    std::string program(const std::string& extra = "") {
        return std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
               shellQuoted((mDir / "home").string()) + " --settings " +
               shellQuoted((mDir / "settings.json").string()) + extra;
    }
    std::string errors() {
        std::ifstream in(mDir / "err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing_support::CloudStandIn mStandIn;
    testing_support::TempDir mDir;
};

TEST_F(CloudCliTest, ExitStatusesNameTheFailure) {
    struct Case {
        const char* command;
        const char* input;
        int status;
        std::string reason;
        const char* heldBy = nullptr;  // a program that holds the home's data folder
    };
    const std::string me = std::to_string(::getpid());
    const std::string data = (mDir / "home/home").string();
    const std::vector<Case> cases = {
        {"nosuch", "", 2, "unknown command nosuch"},
        {"mv /a", "", 2, "usage: mv FROM TO"},
        {"timeline", "", 3, "not signed in"},
        {"signin carol", "", 2, "no password on standard input"},
        {"signin carol", "wrong\n", 8, "wrong account name or password"},
        {"signin dave", "x\n", 8, ""},
        {"timeline 0", "", 3, "not signed in"},
        {"signin carol", "s3cret pass\n", 9,
         "not run: the data folder " + data + " is held by kestrova (pid " + me + ")", "kestrova"},
        {"info", "", 9, "is held by kestrova-device (pid " + me + ")", "kestrova-device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::unique_ptr<platform::FolderHold> hold;
        if (c.heldBy != nullptr) {
            std::filesystem::create_directories(data);
            hold = platform::FolderHold::take(data, c.heldBy).hold;
            ASSERT_NE(hold, nullptr);
        }
        int status = -1;
        client(c.command, &status, c.input);
        EXPECT_EQ(status, c.status);
        std::string said = errors();
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// Runs of this client share their hold of the home: while one waits for
// its password, another on the same home runs to its end, and both do
// their work.
TEST_F(CloudCliTest, TwoRunsOnOneHomeRunSideBySide) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    const std::string fifo = (mDir / "password").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open (both ways, so that opening it waits for nobody) until the
    // first run has had its turn.
    int password = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(password, 0);
    const std::string pidFile = (mDir / "first.pid").string();
    const std::string done = (mDir / "first.status").string();
    runCommand("(" + program(" signin carol") + " <" + shellQuoted(fifo) + " >" +
               shellQuoted((mDir / "first.out").string()) + " 2>&1 & echo $! >" +
               shellQuoted(pidFile) + "; wait $!; echo $? >" + shellQuoted(done) +
               ") >/dev/null 2>&1 </dev/null &");
    // Until the first run waits for its password, reading the fifo.
    runCommand("for i in $(seq 400); do [ -s " + shellQuoted(pidFile) +
               " ] && grep -q pipe_read /proc/$(cat " + shellQuoted(pidFile) +
               ")/wchan 2>/dev/null && break; sleep 0.05; done");
    EXPECT_NE(runCommand("cat /proc/$(cat " + shellQuoted(pidFile) + ")/wchan").find("pipe_read"),
              std::string::npos);
    auto info = client("info", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(info.rfind("user\t9001\tcarol\n", 0), 0u) << info;
    EXPECT_FALSE(std::filesystem::exists(done));
    const std::string line = "s3cret pass\n";
    ASSERT_EQ(::write(password, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(password);
    runCommand("for i in $(seq 600); do [ -s " + shellQuoted(done) +
               " ] && break; sleep 0.05; done");
    std::ifstream first(mDir / "first.out");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "9001\tcarol\n");
    EXPECT_EQ(runCommand("cat " + shellQuoted(done)), "0\n");
}

TEST_F(CloudCliTest, SignInWithAPictureKeepsTheSessionForLaterCommands) {
    int status = -1;
    for (int i = 0; i < 3; ++i) {  // wrong passwords make the service want a picture
        client("signin carol", &status, "nope\n");
        ASSERT_EQ(status, 8);
    }
    // The code is typed after the picture is saved: a reader that answers
    // from the service's own record of the picture it drew.
    std::string answer = "(printf 's3cret pass\\n'; for i in $(seq 100); do [ -s " +
                         shellQuoted((mDir / "home/home/verify-code.png").string()) +
                         " ] && break; sleep 0.1; done; curl -s --noproxy '*' " +
                         shellQuoted(mStandIn.base("/_account/codes")) +
                         " | python3 -c 'import json,sys; "
                         "print(list(json.load(sys.stdin)[\"pictures\"].values())[-1])')";
    std::string line = answer + " | " + KESTROVA_CLOUD_PROGRAM + " --home " +
                       shellQuoted((mDir / "home").string()) + " --settings " +
                       shellQuoted((mDir / "settings.json").string()) + " signin carol 2>" +
                       shellQuoted((mDir / "err").string());
    std::string said = runCommand(line, &status);
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(said, "9001\tcarol\n");
    EXPECT_NE(errors().find("verify-code.png"), std::string::npos);
    EXPECT_EQ(runCommand("file -b " + shellQuoted((mDir / "home/home/verify-code.png").string()))
                  .rfind("PNG image data", 0),
              0u);

    // The password went nowhere on disk.
    EXPECT_EQ(runCommand("grep -rl 's3cret' " + shellQuoted((mDir / "home").string())), "");
    auto info = client("info", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(info.rfind("user\t9001\tcarol\nspace\t", 0), 0u) << info;
    client("memo " + shellQuoted("one & two"), &status);
    EXPECT_EQ(status, 0) << errors();
    auto timeline = client("timeline", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_NE(timeline.find("\tmemo\t"), std::string::npos);
    EXPECT_NE(timeline.find("\tone & two\n"), std::string::npos);
    client("feedback " + shellQuoted("it works"), &status);
    EXPECT_EQ(status, 0) << errors();

    // The service ends the session: the command says so and it is gone.
    mStandIn.fault({{"match", "/portal"}, {"expire", true}});
    client("timeline", &status);
    EXPECT_EQ(status, 5);
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-session.json"));
    client("timeline", &status);
    EXPECT_EQ(status, 3);
}

// Files put into the drive show in their folder with their size, and come
// back byte for byte from the address the service gives them; the checks
// are sha256sum's and djpeg's, not the client's.
TEST_F(CloudCliTest, PutFilesAreListedAndComeBackWithGet) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

TEST_F(CloudCliTest, ThumbWritesADecodableJpegOfTheAskedSize) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// Sign-out is over once the service has been told: it waits for no
// answer that never comes (the default settings would make that 78 s).
// A command that was running meanwhile does not bring the session back.
TEST_F(CloudCliTest, SignOutEndsPromptlyAndStaysSignedOut) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    runCommand("timeout 40 " + program() + " signout", &status);
    EXPECT_EQ(status, 0) << "124: signout was still waiting after 40 s";
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-session.json"));

    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    // "info" is answered late (and refused): the service holds its request
    // until "signout" has run to its end.
    mStandIn.fault({{"match", "/portal/wireless_interface_netdisk"},
                    {"hold", "info"},
                    {"status", 500},
                    {"times", 1}});
    std::string held = "for i in $(seq 600); do [ \"$(curl -s --noproxy '*' " +
                       shellQuoted(mStandIn.base("/_control/faults")) +
                       ")\" = '{\"faults\": 0}' ] && break; sleep 0.05; done; ";
    std::string release = "curl -s --noproxy '*' -d '{\"hold\": \"info\"}' " +
                          shellQuoted(mStandIn.base("/_control/release")) + " >/dev/null; ";
    std::string said = runCommand("(" + program() + " info >/dev/null 2>&1; echo info $?) & " +
                                      held + "timeout 40 " + program() +
                                      " signout 2>/dev/null; echo signout $?; " + release + "wait",
                                  &status);
    EXPECT_EQ(said, "signout 0\ninfo 1\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-session.json"));
    client("info", &status);
    EXPECT_EQ(status, 3) << errors();
}

// A sign-in starts from no session, as after a sign-out: none of its
// requests carries the drive id of a session before it (the stand-in
// refuses one), while the home's session stays the home's until a new one
// is made. Later commands carry the new session's drive id.
TEST_F(CloudCliTest, ASignInCarriesNoDriveIdOfAnEarlierSession) {
    int status = -1;
    auto driveIds = [&](std::size_t from) {
        std::vector<std::string> sent;
        const auto requests = mStandIn.requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            const std::string cookie = requests[i]["headers"].value("Cookie", "");
            const auto at = cookie.find("xdriveid=");
            sent.push_back(at == std::string::npos
                               ? ""
                               : cookie.substr(at + 9, cookie.find(';', at) - at - 9));
        }
        return sent;
    };
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    client("info", &status);
    ASSERT_EQ(status, 0) << errors();
    const std::string first = driveIds(0).back();
    ASSERT_FALSE(first.empty());

    // Refused while signed in: the home keeps its session.
    client("signin carol", &status, "wrong\n");
    EXPECT_EQ(status, 8) << errors();
    client("info", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(driveIds(0).back(), first);

    for (const char* before : {"", "signout"}) {
        SCOPED_TRACE(*before ? before : "signed in");
        if (*before) {
            client(before, &status);
            ASSERT_EQ(status, 0) << errors();
        }
        const std::size_t from = mStandIn.requests().size();
        EXPECT_EQ(client("signin carol", &status, "s3cret pass\n"), "9001\tcarol\n");
        EXPECT_EQ(status, 0) << errors();
        for (const auto& sent : driveIds(from)) {
            EXPECT_EQ(sent, "");
        }
        client("info", &status);
        EXPECT_EQ(status, 0) << errors();
        const std::string now = driveIds(from).back();
        EXPECT_FALSE(now.empty());
        EXPECT_NE(now, first);
    }
}

// A sign-out ended by a signal while the service holds its answer leaves
// the home signed out.
TEST_F(CloudCliTest, ASignOutEndedByASignalLeavesTheHomeSignedOut) {
    for (int signal : {SIGKILL, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        int status = -1;
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
        const std::string hold = "signout " + std::to_string(signal);
        mStandIn.fault(
            {{"match", "/portal"}, {"command", "logout_req"}, {"hold", hold}, {"times", 1}});
        pid_t run = startCommand("exec " + program(" signout") + " 2>/dev/null");
        ASSERT_GT(run, 0);
        runCommand("for i in $(seq 600); do [ \"$(curl -s --noproxy '*' " +
                   shellQuoted(mStandIn.base("/_control/faults")) +
                   ")\" = '{\"faults\": 0}' ] && break; sleep 0.05; done");
        ::kill(run, signal);
        if (signal != SIGKILL) {
            // A deferred signal ends the run once the service answers.
            cloud_testing::standInPost(mStandIn, "/_control/release", {{"hold", hold}});
        }
        int ended = 0;
        ::waitpid(run, &ended, 0);
        cloud_testing::standInPost(mStandIn, "/_control/release", {{"hold", hold}});
        EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-session.json"));
        client("info", &status);
        EXPECT_EQ(status, 3) << errors();
    }
}

// A run answered after the home signed out and in as another member leaves
// the new session alone: one told its session expired forgets only its own,
// and one answered in full does not store its own over the new one.
TEST_F(CloudCliTest, ALateRunLeavesTheSessionOfALaterSignIn) {
    cloud_testing::standInPost(mStandIn, "/_account/add",
                               {{"name", "erin"}, {"password", "erin pass"}, {"userid", "9003"}});
    struct Case {
        const char* command;
        bool serviceKeepsSession;  // the service refuses to end the first session
        int lateStatus;
    };
    for (const Case& c : {Case{"ls /", false, 5}, Case{"mkdir /late", false, 5},
                          Case{"info", false, 5}, Case{"info", true, 0}}) {
        SCOPED_TRACE(c.command);
        int status = -1;
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
        if (c.serviceKeepsSession) {
            // What the late run learns differs from what carol's home held.
            cloud_testing::standInPost(mStandIn, "/_account/quota",
                                       {{"userid", "9001"}, {"used_space", 4 << 20}});
        }
        // A released name holds nothing more: one per case.
        const std::string hold = std::string("late ") + c.command +
                                 (c.serviceKeepsSession ? " kept" : "");
        mStandIn.fault({{"match", "/portal"}, {"hold", hold}, {"times", 1}});
        const std::string held = (mDir / "held").string();
        std::filesystem::remove(held);
        runCommand("(" + program(std::string(" ") + c.command) + " >/dev/null 2>" +
                   shellQuoted(held + ".err") + "; echo $? >" + shellQuoted(held) +
                   ") >/dev/null 2>&1 </dev/null &");
        runCommand("for i in $(seq 600); do [ \"$(curl -s --noproxy '*' " +
                   shellQuoted(mStandIn.base("/_control/faults")) +
                   ")\" = '{\"faults\": 0}' ] && break; sleep 0.05; done");
        if (c.serviceKeepsSession) {
            mStandIn.fault({{"match", "/portal"},
                            {"command", "logout_req"},
                            {"command_status", 500},
                            {"times", 1}});
        }
        client("signout", &status);
        EXPECT_EQ(status, c.serviceKeepsSession ? 1 : 0) << errors();
        client("signin erin", &status, "erin pass\n");
        ASSERT_EQ(status, 0) << errors();
        const auto erins = platform::readFile(mDir / "home/home/cloud-session.json");
        cloud_testing::standInPost(mStandIn, "/_control/release", {{"hold", hold}});
        runCommand("for i in $(seq 600); do [ -s " + shellQuoted(held) +
                   " ] && break; sleep 0.05; done");
        EXPECT_EQ(runCommand("cat " + shellQuoted(held)), std::to_string(c.lateStatus) + "\n")
            << runCommand("cat " + shellQuoted(held + ".err"));
        EXPECT_EQ(platform::readFile(mDir / "home/home/cloud-session.json"), erins);
        EXPECT_EQ(client("info", &status).substr(0, 10), "user\t9003\t") << errors();
        EXPECT_EQ(status, 0);
        client("signout", &status);
    }
}

// One notice whose file cannot be fetched is told and passed over: the
// later ones are still received, and the exit is the first failure's.
// Names with control characters stay on their own output line.
TEST_F(CloudCliTest, RelayReceiveGoesOnPastARefusedNoticeAndEscapesNames) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A name holding a control character that XML allows nowhere (ESC, \x01),
// as the service writes it back, raw or as a character reference, costs
// only itself: the listing, the timeline and the devices succeed and show it
// escaped beside the rest. Such a name cannot be named back (no cloud
// document carries it): rm refuses it before anything is sent. A reply
// broken otherwise is still unreadable.
TEST_F(CloudCliTest, ANameHoldingAControlXmlAllowsNowhereCostsOnlyItself) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    for (const char* path : {"/a\x1b[31mred.txt", "/\x01one.txt", "/plain\xef\x9c\x9b.txt"}) {
        cloud_testing::standInPost(mStandIn, "/_drive/put",
                                   {{"userid", "9001"}, {"path", path}, {"type", 1}, {"size", 3}});
    }
    const std::string listing = client("ls /", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(listing.rfind("entries\t3\tpages\t1\n", 0), 0u) << listing;
    // A private-use character the name holds itself comes back as it was.
    for (const char* line : {"file\t3\ta\\x1b[31mred.txt\n", "file\t3\t\\x01one.txt\n",
                             "file\t3\tplain\xef\x9c\x9b.txt\n"}) {
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    }
    const std::string named = shellQuoted("/a\x1b[31mred.txt");
    for (const std::string& command :
         {"rm " + named, "get " + named + " " + shellQuoted((mDir / "red.txt").string()),
          "mv " + named + " /moved.txt", "ls " + named}) {
        SCOPED_TRACE(command);
        client(command, &status);
        EXPECT_EQ(status, 2) << errors();
    }

    cloud_testing::standInPost(
        mStandIn, "/_relay/canned",
        {{"type", "list_batch_req"},
         {"response",
          "<Response num_batch=\"1\">\n<batch class=\"memo\" batch_id=\"b&#x1b;1\" "
          "batch_time=\"0\" memo_size=\"2\" memo_content=\"m&#27;[2J&#1;&#xF7FF;\"/>\n"
          "</Response>\n"}});
    EXPECT_EQ(client("timeline", &status),
              "batches\t1\n1970-01-01T00:00:00Z\tmemo\tb\\x1b1\tm\\x1b[2J\\x01\xef\x9f\xbf\n");
    EXPECT_EQ(status, 0) << errors();

    cloud_testing::standInPost(
        mStandIn, "/_relay/canned",
        {{"type", "list_login_dev_req"},
         {"response",
          "<Response>\n<dev userid=\"9001\" peerid=\"0a0b0c0d0e0f\" device=\"1\" "
          "computer_name=\"desk\x1b]0;top\" login_time=\"0\"/>\n</Response>\n"}});
    const std::string devices = client("devices", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_NE(devices.find("desk\\x1b]0;top"), std::string::npos) << devices;

    // Broken apart from the character: an element not closed, a control in
    // a name, a NUL.
    for (const std::string& response :
         {std::string("<Response num_batch=\"1\">\n<batch class=\"memo\" memo_content=\"m\x1b\">\n"),
          std::string("<Response num_batch=\"0\"><ba\x1btch/></Response>\n"),
          std::string("<Response num_batch=\"0\" x=\"&#0;\"></Response>\n")}) {
        SCOPED_TRACE(response);
        cloud_testing::standInPost(mStandIn, "/_relay/canned",
                                   {{"type", "list_batch_req"}, {"response", response}});
        client("timeline", &status);
        EXPECT_EQ(status, 4) << errors();
        EXPECT_NE(errors().find("could not be read"), std::string::npos) << errors();
    }
}

// What the service says of a timeline entry stays in its own field of one
// line, whatever it holds.
TEST_F(CloudCliTest, ATimelineLineHoldsWhatTheServiceSaysInItsOwnFields) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    cloud_testing::standInPost(
        mStandIn, "/_relay/canned",
        {{"type", "list_batch_req"},
         {"response",
          "<Response num_batch=\"1\">\n<batch class=\"memo\" batch_id=\"b1&#10;batches&#9;99\" "
          "batch_time=\"0\" memo_size=\"2\" memo_content=\"m&#13;\u009b2K\"/>\n</Response>\n"}});
    EXPECT_EQ(client("timeline", &status),
              "batches\t1\n1970-01-01T00:00:00Z\tmemo\tb1\\nbatches\\t99\tm\\r\\xc2\\x9b2K\n");
    EXPECT_EQ(status, 0) << errors();
}

// A number the service sends is shown only as the number it is: a time past
// what the clock holds is shown as the nearest it holds, a count is shown
// whole, and a count or a time that is no number, or one the client does not
// hold, is an answer it cannot use (4), never shown as a value.
TEST_F(CloudCliTest, ATimelineShowsOnlyTheNumbersTheServiceSent) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    struct Case {
        std::string numBatch, batchTime;
        int status;
        std::string said;  // standard output; its first line when status is 0
    };
    const std::string latest = "2262-04-11T23:47:16Z";
    const std::string earliest = "1677-09-21T00:12:44Z";
    const std::vector<Case> cases = {
        {"1", "9223372037", 0, latest},
        {"1", "99999999999", 0, latest},
        {"1", "9223372036854775808", 0, latest},
        {"1", "-9223372036854775808", 0, earliest},
        {"1", "1797541000", 0, "2026-12-17T20:56:40Z"},
        {"2147483598", "1797541000", 0, "batches\t2147483598"},
        {"2147483647", "1797541000", 0, "batches\t2147483647"},
        {"2147483648", "1797541000", 4, ""},
        {"4294967297", "1797541000", 4, ""},
        {"-5", "1797541000", 4, ""},
        {"-2147483648", "1797541000", 4, ""},
        {"lots", "1797541000", 4, ""},
        {"7lots", "1797541000", 4, ""},
        {"", "1797541000", 4, ""},
        {"1", "abc", 4, ""},
        {"1", "", 4, ""},
        {"1", "12x", 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("num_batch=\"" + c.numBatch + "\" batch_time=\"" + c.batchTime + "\"");
        cloud_testing::standInPost(
            mStandIn, "/_relay/canned",
            {{"type", "list_batch_req"},
             {"response", "<Response num_batch=\"" + c.numBatch +
                              "\"><batch class=\"memo\" batch_id=\"b1\" batch_time=\"" +
                              c.batchTime + "\" memo_size=\"2\" memo_content=\"hi\"/></Response>"}});
        const std::string said = client("timeline", &status);
        EXPECT_EQ(status, c.status) << said << errors();
        EXPECT_EQ(errors().find("runtime error"), std::string::npos) << errors();
        if (c.status == 0) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
            EXPECT_NE(errors().find("no usable answer from the service"), std::string::npos)
                << errors();
        }
    }
}

// A command's status beyond 32 bits is a refusal whatever it would wrap to
// (0, 200 or 403): no command says done, nor that the session ended; one
// below 0 is none the service means: no usable answer.
TEST_F(CloudCliTest, ACommandStatusBeyondThirtyTwoBitsIsARefusal) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, ACommandStatusIsNeverReadAsOneOfTheClientsOwnCodes) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A download or a thumbnail that times out is a network failure (4), as
// the help says, not a refusal of the service (1).
TEST_F(CloudCliTest, TransferTimeOutsExitWithTheNetworkStatus) {
    nlohmann::json quick = nlohmann::json::parse(runCommand(
        "cat " + shellQuoted((mDir / "settings.json").string())));
    quick["cloud"]["urlLoaderTimeoutMs"] = 500;
    quick["cloud"]["thumbWatchdogMs"] = 500;
    std::ofstream(mDir / "settings.json") << quick.dump();
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A second get of one file is served from the cache; a file put again
// under its name with other bytes, of the same size or another, comes with
// its new bytes: the cached copy is used only where the service's record
// shows it to be that file.
TEST_F(CloudCliTest, GetGivesTheServicesCurrentBytes) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A relayed file of a name that a file relayed before had goes up under a
// name of its own, and arrives with its own bytes under that name. One
// whose download fails is said once, kept in the home and received at the
// next relay-receive.
TEST_F(CloudCliTest, TwoRelayedFilesOfOneNameBothArriveWithTheirOwnBytes) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// The sequence docs/kestrova-cloud.md describes, a sign-in and a sign-out in a home that never
// registered for the relay, ends 0 without a word; a home that registered
// takes its device off the account's list; a refused unregistration is
// said, and the status is still the sign-out's.
TEST_F(CloudCliTest, ASignOutThatWentThroughEndsZero) {
    int status = -1;
    auto devices = [&] {
        return cloud_testing::standInCall(mStandIn, "/_relay/state")["devices"].value(
            "9001", nlohmann::json::object());
    };
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    client("--interface lo signout", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(errors(), "");
    client("info", &status);
    EXPECT_EQ(status, 3);

    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
        client("--interface lo devices", &status);
        ASSERT_EQ(status, 0) << errors();
        ASSERT_TRUE(devices().contains("000000000000")) << devices();
        if (refused) {
            cloud_testing::standInPost(
                mStandIn, "/_relay/canned",
                {{"type", "commit_login_dev_req"},
                 {"response", "<Response>\n<action status=\"7\"/>\n</Response>\n"}});
        }
        client("--interface lo signout", &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(errors(), refused ? "kestrova-cloud: signout: relay unregistration: the "
                                      "service refused (code 7)\n"
                                    : "");
        EXPECT_EQ(devices().contains("000000000000"), refused);
        client("info", &status);
        EXPECT_EQ(status, 3);
    }
}

// A home unregisters the device it registered, whatever interface its
// sign-out names (none: the device's network, another hardware address):
// the home notes the peer id it registered as. A registration an older
// client noted without it is unregistered as the peer id the sign-out
// names; where that is not the one registered, or there is none, the
// sign-out says that the device was not unregistered and why, with the
// sign-out's status, and without a peer id the service is not asked.
TEST_F(CloudCliTest, ASignOutUnregistersThePeerIdTheHomeRegistered) {
    const auto registration = mDir / "home/home/cloud-relay.json";
    auto devices = [&] {
        return cloud_testing::standInCall(mStandIn, "/_relay/state")["devices"].value(
            "9001", nlohmann::json::object());
    };
    // The relay's commands, the registry's among them.
    auto relayAsked = [&] {
        std::size_t n = 0;
        for (const auto& r : mStandIn.requests()) {
            n += r.value("path", "") == "/portal/wireless_interface_trans";
        }
        return n;
    };
    const std::string unnoted =
        "kestrova-cloud: signout: relay unregistration: the device was not unregistered: the "
        "relay registration in " +
        registration.string() + " does not note the peer id it was registered as, and ";
    struct Case {
        const char* what;
        bool older;             // the registration notes only the member
        const char* signOutAs;  // the options of the sign-out
        std::string says;       // empty: the device is unregistered
        bool asked = true;      // the service is asked to unregister it
    };
    const Case cases[] = {
        {"the same interface", false, "--interface lo ", ""},
        {"the device's network", false, "", ""},
        {"no such interface", false, "--interface nosuch0 ", ""},
        {"an older registration, the same interface", true, "--interface lo ", ""},
        {"an older registration, the device's network", true, "",
         unnoted + "the service did not take this device's, 02fc00000001, in its place (code 1)\n"},
        {"an older registration, no such interface", true, "--interface nosuch0 ",
         unnoted + "this device has none (give --interface with a hardware address)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = -1;
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
        client("--interface lo devices", &status);
        ASSERT_EQ(status, 0) << errors();
        ASSERT_TRUE(devices().contains("000000000000")) << devices();
        if (c.older) {
            std::ofstream(registration, std::ios::trunc) << "{\"userId\":\"9001\"}\n";
        }
        const std::size_t asked = relayAsked();
        client(std::string(c.signOutAs) + "signout", &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(errors(), c.says);
        EXPECT_EQ(devices().contains("000000000000"), !c.says.empty()) << devices();
        EXPECT_EQ(relayAsked(), asked + (c.asked ? 1 : 0));
        EXPECT_FALSE(std::filesystem::exists(registration));
        client("info", &status);
        EXPECT_EQ(status, 3);
        cloud_testing::standInPost(mStandIn, "/_relay/reset", nlohmann::json::object());
    }
}

// A sign-out the portal refuses in its answer's status (the exchange itself
// went through): said once, 1, the home signed out all the same.
TEST_F(CloudCliTest, ASignOutRefusedInTheAnswersStatusEndsOne) {
    int status = -1;
    for (int refusal : {500, 403, 404, 777}) {
        SCOPED_TRACE(refusal);
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
        const auto session = nlohmann::json::parse(
            platform::readFile(mDir / "home/home/cloud-session.json").value_or("{}"));
        const std::string cloud = session["pondrel"].value("sessionId", "");
        ASSERT_FALSE(cloud.empty()) << session;
        mStandIn.fault(
            {{"match", "/portal"}, {"command", "logout_req"}, {"command_status", refusal}});
        client("signout", &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors(),
                  "kestrova-cloud: signout: signed out here, but the service refused the "
                  "sign-out (status " +
                      std::to_string(refusal) + ")\n");
        EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-session.json"));
        client("info", &status);
        EXPECT_EQ(status, 3);
        // What the service was told: it keeps the cloud session it refused to end.
        const auto state = nlohmann::json::parse(
            platform::readFile(mStandIn.stateDir() / "state.json").value_or("{}"));
        EXPECT_TRUE(state["clouds"].contains(cloud));
    }
}

// Common failures say what happened in words, the code after them, and
// end with the statuses of docs/kestrova-cloud.md: a missing folder, entry or page is 7.
TEST_F(CloudCliTest, FailuresSayWhatHappenedInWords) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// ls lists the whole folder in one listing, however many pages it would
// fill, so that a folder changing meanwhile is not listed as a mix of two;
// a page is listed when asked for. The stand-in answers only the listing
// requests the client writes ("max" -1 from an offset, or 16 from a page's
// first entry).
TEST_F(CloudCliTest, LsListsTheWholeFolderAndAPageOnlyWhenAsked) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    cloud_testing::standInPost(mStandIn, "/_drive/synthetic",
                               {{"userid", "9001"}, {"path", "/many"}, {"count", 40}});
    auto listings = [&] {
        std::vector<std::string> lines;
        for (const auto& r : mStandIn.requests()) {
            const std::string document = r.value("document", "");
            if (document.find("list_req") != std::string::npos) {
                auto at = document.find("offset=");
                lines.push_back(document.substr(at, document.find(" orderby") - at));
            }
        }
        return lines;
    };
    struct Case {
        std::string command;
        std::size_t lines;
        std::string first;  // the first entry listed
        std::string wire;   // the listing's paging on the wire
    };
    const Case cases[] = {
        {"ls /many", 41, "file\t1\t照片000001.jpg", "offset=\"0\" max=\"-1\""},
        {"ls /many 1", 17, "file\t1\t照片000001.jpg", "offset=\"0\" max=\"16\""},
        {"ls /many 3", 9, "file\t253409\t歌曲000033.mp3", "offset=\"32\" max=\"16\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = listings().size();
        std::istringstream said(client(c.command, &status));
        EXPECT_EQ(status, 0) << errors();
        std::vector<std::string> lines;
        for (std::string line; std::getline(said, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines[0], "entries\t40\tpages\t3");
        EXPECT_EQ(lines[1], c.first);
        auto wire = listings();
        ASSERT_EQ(wire.size(), before + 1);
        EXPECT_EQ(wire.back(), c.wire);
    }
}

// The header counts the folder's entries as the service does, uploads that
// have not finished (status 3) among them, which no listing shows: standard
// error says how many of the listed ones were left out, so that a page that
// seems short, or empty, is not taken for a fault.
TEST_F(CloudCliTest, LsSaysHowManyUnfinishedUploadsItDidNotShow) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    auto put = [&](const std::string& name, int state) {
        cloud_testing::standInPost(mStandIn, "/_drive/put",
                                   {{"userid", "9001"}, {"path", "/pg/" + name}, {"type", 1},
                                    {"status", state}, {"content", name}});
    };
    put("a.bin", 3);
    for (int i = 1; i <= 16; ++i) {
        put("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", 0);
    }
    put("z.bin", 3);
    struct Case {
        std::string command;
        std::string header;
        std::size_t shown;  // entries listed under the header
        std::string last;   // the last line on standard output
        std::string said;   // standard error
    };
    const Case cases[] = {
        {"ls /pg", "entries\t18\tpages\t2", 16, "file\t7\tf16.txt",
         "kestrova-cloud: ls: 2 unfinished uploads not shown\n"},
        {"ls /pg 1", "entries\t18\tpages\t2", 15, "file\t7\tf15.txt",
         "kestrova-cloud: ls: 1 unfinished upload not shown\n"},
        {"ls /pg 2", "entries\t18\tpages\t2", 1, "file\t7\tf16.txt",
         "kestrova-cloud: ls: 1 unfinished upload not shown\n"},
        {"ls /pg/f01.txt", "entries\t1\tpages\t1", 1, "file\t7\tf01.txt", ""},
        {"ls /pg/a.bin", "entries\t1\tpages\t1", 0, "entries\t1\tpages\t1",
         "kestrova-cloud: ls: 1 unfinished upload not shown\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::istringstream said(client(c.command, &status));
        EXPECT_EQ(status, 0) << errors();
        std::vector<std::string> lines;
        for (std::string line; std::getline(said, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), c.shown + 1);
        EXPECT_EQ(lines[0], c.header);
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(errors(), c.said);
    }
    put("z.bin", 0);
    put("a.bin", 0);
    client("ls /pg 2", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors(), "");
}

// A file's listing is its look-up: when the service fails at that, ls says
// the failure, never that the file is not there.
TEST_F(CloudCliTest, LsOfAFileTheServiceCannotLookUpSaysWhy) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    cloud_testing::standInPost(mStandIn, "/_drive/put",
                               {{"userid", "9001"}, {"path", "/x.txt"}, {"type", 1},
                                {"status", 0}, {"content", "x"}});
    mStandIn.fault({{"match", "/portal"}, {"command", "stat_req"}, {"command_status", 500}});
    client("ls /x.txt", &status);
    EXPECT_EQ(status, 1) << errors();
    EXPECT_EQ(errors(), "kestrova-cloud: ls: /x.txt: the service failed (code 500)\n");
}

// A transfer that takes more than a moment shows its progress while standard
// error is a terminal (script gives the run one), as curl does: one line
// written again in place with the bytes, the rate and the time left, ended
// by a line end; nothing at all when standard error is no terminal.
TEST_F(CloudCliTest, ASlowTransferShowsItsProgressOnATerminalOnly) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, AProgressLineEndsBeforeTheInterruptionIsSaid) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// What a command prints is what it is for: output that cannot be written
// (a full disk, a closed standard output, a pipe whose reader has gone) is
// said once on standard error with the system's reason, and a command that
// did all else ends 10; a relayed file's line, the only place its numbered
// name is said, is given on standard error in its place. A command that
// failed keeps its own status, the loss said beside its failure. What was
// printed lands in none of the files the client keeps in its home.
TEST_F(CloudCliTest, OutputThatCannotBeWrittenIsSaidAndIsNoSuccess) {
    std::ofstream(mDir / "up.txt") << "up";
    std::ofstream(mDir / "relayed.txt") << "relayed";
    // Standard output /dev/full, or a pipe whose reader has gone before
    // anything is written (its writing end handed down to the shell).
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    struct Way {
        std::string redirection;
        std::string reason;
    };
    const Way ways[] = {{" >/dev/full", "No space left on device"},
                        {" >&-", "Bad file descriptor"},
                        {" >&" + std::to_string(ends[1]), "Broken pipe"}};
    auto refuseNextTimelineEntry = [&] {
        cloud_testing::standInPost(mStandIn, "/_relay/canned",
                                   {{"type", "commit_batch_req"},
                                    {"status", 500},
                                    {"response", "<Response>\n</Response>\n"}});
    };
    struct Case {
        std::string command;
        int status;
        bool lost;          // printed something that was lost
        std::string given;  // what standard error gives in place of the lost line
        std::function<void()> before = nullptr;
    };
    const std::string put = "put " + shellQuoted((mDir / "up.txt").string());
    const std::string relayed = (mDir / "relayed.txt").string();
    int round = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.reason);
        std::filesystem::remove_all(mDir / "home");
        const std::string folder = "/round" + std::to_string(++round);
        const Case cases[] = {
            {"--help", 10, true, ""},
            {"signin carol", 10, true, ""},
            {"info", 10, true, ""},
            {"mkdir " + folder, 0, false, ""},
            {put + " " + folder, 10, true, ""},
            {"ls " + folder, 10, true, ""},
            {"ls " + folder + "/nope", 7, false, ""},
            {"memo " + shellQuoted("a memo"), 10, true, ""},
            {"timeline", 10, true, ""},
            {"--interface lo devices", 10, true, ""},
            {"--interface lo relay-send 000000000000 " + shellQuoted(relayed), 10, true,
             "sent\t" + relayed + "\t/.transport/relayed"},
            {"--interface lo relay-receive", 10, true, "received\t000000000000\t/.transport/relayed"},
            {"--interface lo relay-receive", 0, false, ""},
            {put + " --replace " + folder, 2, false, ""},
            {"put --replace " + shellQuoted((mDir / "up.txt").string()) + " " + folder, 1, true, "",
             refuseNextTimelineEntry},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            if (c.before) {
                c.before();
            }
            int status = -1;
            // bash: dash takes no descriptor above 9.
            runCommand("bash -c " + shellQuoted("printf 's3cret pass\\n' | " +
                                                program(" " + c.command) + way.redirection +
                                                " 2>" + shellQuoted((mDir / "err").string())),
                       &status);
            EXPECT_EQ(status, c.status) << errors();
            const std::string said = errors();
            // Named with the command: its first word past the options.
            std::string name = c.command.substr(0, c.command.find(' '));
            if (name == "--interface") {
                name = c.command.substr(15, c.command.find(' ', 15) - 15);
            }
            const std::string loss = "kestrova-cloud: " + (name == "--help" ? "" : name + ": ") +
                                     "cannot write to standard output: " + way.reason;
            const std::size_t at = said.find(loss);
            if (!c.lost) {
                EXPECT_EQ(said.find("standard output"), std::string::npos) << said;
                continue;
            }
            ASSERT_NE(at, std::string::npos) << said;
            EXPECT_TRUE(at == 0 || said[at - 1] == '\n') << said;
            EXPECT_EQ(said.find("standard output", at + loss.size()), std::string::npos) << said;
            if (!c.given.empty()) {
                EXPECT_NE(said.find("\n" + c.given), std::string::npos) << said;
            }
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mDir / "home")) {
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(in)), {});
                EXPECT_EQ(text.find("usage:"), std::string::npos) << entry.path();
                EXPECT_EQ(text.find("\tup.txt\n"), std::string::npos) << entry.path();
            }
        }
        // Signed in all the same, and the file put and received.
        int status = -1;
        EXPECT_NE(client("ls " + folder, &status).find("file\t2\tup.txt\n"), std::string::npos);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(
                                    mDir / "home/home/Documents/received"),
                                std::filesystem::directory_iterator()),
                  1);
    }
    ::close(ends[1]);
}

// A relayed file never replaces another in the transport folder before the
// other device fetched it: one of a name taken there goes up under a
// numbered name, its notice names that path, and each arrives with its own
// bytes under the name it was sent as.
TEST_F(CloudCliTest, RelayedFilesOfOneNameEachArriveWithTheirOwnBytes) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, RelayedFilesArriveUnderNamesOfEveryKind) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, ANameReceivedTwiceIsNumberedWithinTheFileSystemsLimit) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, ARelayedNameTooLongForTheFileSystemArrivesCut) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A relay-receive cut short by a signal while it fetches the first of two
// files loses neither: the next run receives both. The cut try is no failed
// try (a single try is allowed here). A second run on the same home waits
// for the first, says so, and delivers nothing twice.
class CloudCliRelayRunsTest : public CloudCliTest {
protected:
    void SetUp() override {
        CloudCliTest::SetUp();
        auto settings = nlohmann::json::parse(
            runCommand("cat " + shellQuoted((mDir / "settings.json").string())));
        settings["relay"]["maxDownloadAttempts"] = 1;
        std::ofstream(mDir / "settings.json") << settings.dump();
        int status = -1;
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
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

// A file that does not fit where it goes leaves nothing under its name,
// and a file that was there keeps its bytes: the reason is the system's.
TEST_F(CloudCliTest, AFullDiskLeavesNoCutFileAndSaysWhy) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, WhatARunCutShortLeftInTheCacheGoesWithTheNextRun) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A relayed file that does not fit into the received folder leaves no cut
// file there; the next relay-receive places the copy the first one stored
// in the cache, under the file's own name, without a second download.
TEST_F(CloudCliTest, ARelayedFileThatDidNotFitArrivesWholeFromTheCacheNextTime) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A name that no cloud document can carry (a C0 control other than tab
// and line ends, U+FFFE or U+FFFF, bytes that are no UTF-8) is refused
// before anything is sent, with the status of a command line not
// understood; one the documents carry goes.
TEST_F(CloudCliTest, ANameNoCloudDocumentCanCarryIsRefusedBeforeItIsSent) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    std::filesystem::create_directories(mDir / "local");
    std::ofstream(mDir / "local" / "ctl\x01name.txt") << "x";
    struct Case {
        std::string command;
        std::string line;
    };
    const std::string name = "the name ";
    const std::string cannot = " cannot go to the service: it holds ";
    const std::string carry = ", which a cloud document cannot carry\n";
    const Case cases[] = {
        {"mkdir $'/ctl\\x01name'", "mkdir: " + name + "/ctl\\x01name" + cannot + "\\x01" + carry},
        {"mkdir $'/bad\\xffname'", "mkdir: " + name + "/bad\\xffname" + cannot + "\\xff" + carry},
        {"mkdir $'/nul\\x1f'", "mkdir: " + name + "/nul\\x1f" + cannot + "\\x1f" + carry},
        {"mkdir $'/no\\xef\\xbf\\xbe'", "mkdir: " + name + "/no\xef\xbf\xbe" + cannot + "U+FFFE" + carry},
        {"ls $'/\\x02'", "ls: " + name + "/\\x02" + cannot + "\\x02" + carry},
        {"rm $'/\\x02'", "rm: " + name + "/\\x02" + cannot + "\\x02" + carry},
        {"mv /a $'/\\x02'", "mv: " + name + "/\\x02" + cannot + "\\x02" + carry},
        {"get $'/\\x02' x", "get: " + name + "/\\x02" + cannot + "\\x02" + carry},
        // The memo's text is no name.
        {"memo $'a\\x07b'", "memo: the memo a\\x07b" + cannot + "\\x07" + carry},
        {"put " + shellQuoted((mDir / "local" / "ctl\x01name.txt").string()) + " /",
         "put: " + name + "ctl\\x01name.txt" + cannot + "\\x01" + carry},
    };
    const std::size_t before = mStandIn.requests().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        runCommand("bash -c " + shellQuoted(program(" " + c.command) + " 2>" +
                                            shellQuoted((mDir / "err").string())),
                   &status);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(errors(), "kestrova-cloud: " + c.line);
    }
    EXPECT_EQ(mStandIn.requests().size(), before) << "nothing was sent";
    // Tab, line ends and the controls of the second range go as they are.
    client("mkdir $'/ok\\t\\xc2\\x85'", &status);
    runCommand("bash -c " + shellQuoted(program(" mkdir $'/ok\\t\\xc2\\x85'") + " 2>" +
                                        shellQuoted((mDir / "err").string())),
               &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(client("ls /", &status), "entries\t1\tpages\t1\ndir\t0\tok\\t\\xc2\\x85\n");
}

// Where the service's refusal says nothing the client knows, it is said
// as it came, with 1.
TEST_F(CloudCliTest, ARefusalWhoseMeaningIsNotKnownIsSaidAsItCame) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A local file written, cut or grown while put reads it is said so, with
// the local file status, and the service keeps none of it: never a mix of
// old and new bytes reported done.
TEST_F(CloudCliTest, ALocalFileChangedWhileItIsSentIsNotKeptAsDone) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, TwoPutsOfOneNameAtOnceNeverBothSucceed) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, AFileTheUserCannotReadIsNotSent) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// Without a service that answers, sign-in and sign-out end with the
// network status and say so; the sign-out still signs the home out.
TEST_F(CloudCliTest, SignInAndOutWithoutAServiceSayItWasNotReached) {
    auto settings =
        nlohmann::json::parse(runCommand("cat " + shellQuoted((mDir / "settings.json").string())));
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    client("--interface lo devices", &status);
    ASSERT_EQ(status, 0) << errors();
    testing_support::ClosedPort closed;
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed.port());
    auto away = settings;
    for (const char* role : {"memberHost", "verifyHost", "portalHost"}) {
        away["cloud"][role] = nowhere + "/" + role;
    }
    std::ofstream(mDir / "settings.json") << away.dump();
    client("--interface lo signout", &status);
    EXPECT_EQ(status, 4);
    // Neither the relay unregistration nor the sign-out reached it.
    EXPECT_EQ(errors(),
              "kestrova-cloud: signout: signed out here, but the service was told neither of the "
              "relay unregistration nor of the sign-out: the service could not be reached (code "
              "-1004); it still holds the session\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-session.json"));
    client("info", &status);
    EXPECT_EQ(status, 3);

    client("signin carol", &status, "s3cret pass\n");
    EXPECT_EQ(status, 4);
    EXPECT_EQ(errors(), "kestrova-cloud: signin: the service could not be reached (code -1004)\n");
    auto slow = settings;
    slow["cloud"]["dataLoaderWatchdogMs"] = 500;
    std::ofstream(mDir / "settings.json") << slow.dump();
    mStandIn.fault({{"match", "/member"}, {"delay", 3}, {"times", 2}});
    client("signin carol", &status, "s3cret pass\n");
    EXPECT_EQ(status, 4);
    EXPECT_EQ(errors(),
              "kestrova-cloud: signin: the service did not answer in time (code 99999)\n");

    // Signed in, then the service goes before the sign-out.
    std::ofstream(mDir / "settings.json") << settings.dump();
    mStandIn.control("clear", nlohmann::json::object());
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    std::ofstream(mDir / "settings.json") << away.dump();
    client("signout", &status);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(errors(),
              "kestrova-cloud: signout: signed out here, but the service was not told: the "
              "service could not be reached (code -1004); it still holds the session\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-session.json"));

    // A service that refuses the sign-out: said once, with 1.
    std::ofstream(mDir / "settings.json") << settings.dump();
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    mStandIn.fault({{"match", "/"}, {"status", 500}, {"times", 10}});
    client("signout", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: signout: signed out here, but the service refused the "
                        "sign-out: the service failed (code 500)\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "home/home/cloud-session.json"));
}

// A sign-in answered with what cannot be read (a bare 200 without the
// cookies that carry its result) ends with the status of an unreadable
// answer, as the other commands do.
TEST_F(CloudCliTest, ASignInAnsweredWithWhatCannotBeReadEndsFour) {
    int status = -1;
    mStandIn.fault({{"match", "/member/sec2login"}, {"bare", true}});
    client("signin carol", &status, "s3cret pass\n");
    EXPECT_EQ(status, 4);
    EXPECT_EQ(errors(),
              "kestrova-cloud: signin: the member service gave no usable answer (code -1)\n");
    client("info", &status);
    EXPECT_EQ(status, 3);
}

// A sign-in the service answers with HTTP status 403, on its member step
// or on its cloud step, is refused: there is no session yet that could
// have expired.
TEST_F(CloudCliTest, ASignInAnswered403IsRefusedNotExpired) {
    const nlohmann::json places[] = {
        {{"match", "/member"}},
        {{"match", "/portal"}, {"command", "login_req"}},
    };
    for (nlohmann::json fault : places) {
        SCOPED_TRACE(fault.dump());
        fault["status"] = 403;
        mStandIn.fault(fault);
        int status = -1;
        EXPECT_EQ(client("signin carol", &status, "s3cret pass\n"), "");
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors(), "kestrova-cloud: signin: the service refused (code 403)\n");
        client("info", &status);
        EXPECT_EQ(status, 3);
    }
}

// Names of every kind a person gives files go up, are listed on one line,
// come back under their own name and are moved, copied and removed.
TEST_F(CloudCliTest, NamesOfEveryKindGoUpAndComeBack) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    std::filesystem::create_directories(mDir / "up");
    std::filesystem::create_directories(mDir / "down");
    const std::string longName = std::string(251, 'L') + ".txt";
    const std::pair<std::string, std::string> names[] = {
        {"t\tab.txt", "t\\tab.txt"},       {"n\nl.txt", "n\\nl.txt"},
        {"c\rr.txt", "c\\rr.txt"},         {"back\\slash.txt", "back\\\\slash.txt"},
        {"中文名.txt", "中文名.txt"},      {".hidden.txt", ".hidden.txt"},
        {longName, longName},
    };
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(shown);
        const std::string bytes = "the bytes of " + name;
        std::ofstream(mDir / "up" / name, std::ios::binary) << bytes;
        EXPECT_EQ(client("put " + shellQuoted((mDir / "up" / name).string()) + " /n", &status),
                  "/n/" + shown + "\n");
        ASSERT_EQ(status, 0) << errors();
        EXPECT_EQ(client("ls " + shellQuoted("/n/" + name), &status),
                  "entries\t1\tpages\t1\nfile\t" + std::to_string(bytes.size()) + "\t" + shown +
                      "\n");
        client("get " + shellQuoted("/n/" + name) + " " + shellQuoted((mDir / "down" / name).string()),
               &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(platform::readFile(mDir / "down" / name), bytes);
        client("mv " + shellQuoted("/n/" + name) + " " + shellQuoted("/n/x" + name),
               &status);
        EXPECT_EQ(status, 0) << errors();
        client("cp " + shellQuoted("/n/x" + name) + " " + shellQuoted("/n/" + name),
               &status);
        EXPECT_EQ(status, 0) << errors();
        client("rm " + shellQuoted("/n/x" + name), &status);
        EXPECT_EQ(status, 0) << errors();
        client("rm " + shellQuoted("/n/" + name), &status);
        EXPECT_EQ(status, 0) << errors();
    }
    EXPECT_EQ(runCommand("find " + shellQuoted((mDir / "home/home/Documents/Kestrova/Cache").string()) +
                         " -name '.kestrova-cloud-*'"),
              "");
}

// A home with no room left: a sign-in that cannot store its session says
// so with the system's reason and claims nothing on standard output.
TEST_F(CloudCliTest, AHomeWithoutRoomClaimsNoSignIn) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    testing_support::SmallDisk small(mDir / "home", 64 * 1024);
    ASSERT_TRUE(small.mounted());
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
    client("signout", &status);
    ASSERT_EQ(status, 0) << errors();
    runCommand("dd if=/dev/zero of=" + shellQuoted((mDir / "home/fill").string()) +
               " bs=4096 count=64 2>/dev/null");
    EXPECT_EQ(client("signin carol", &status, "s3cret pass\n"), "");
    EXPECT_EQ(status, 6);
    EXPECT_EQ(errors(), "kestrova-cloud: signin: cannot store the session in " +
                            (mDir / "home/home/cloud-session.json").string() +
                            ": No space left on device\n");
    client("info", &status);
    EXPECT_EQ(status, 3);
}

// Two runs fetching one thumbnail at once: the one whose download finds
// the other's file in place takes that file.
TEST_F(CloudCliTest, TwoRunsFetchingOneThumbnailBothGiveIt) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A command the service carried out before the connection was reset goes
// out once, on a connection of its own: on a connection kept from the
// reads before it libcurl would send it again by itself, and the service
// carry it out twice. The run says that the answer was lost (or, when part
// of it came, cut short) and that the service may have carried the command
// out, with the status of no usable answer.
TEST_F(CloudCliTest, ACommandWhoseAnswerIsLostIsSentOnceAndSaidMaybeCarriedOut) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
TEST_F(CloudCliTest, ACommandWhoseAnswerIsLateIsSaidMaybeCarriedOut) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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

// A put's query, asked after the body went up, only reads: one whose answer
// does not come in time is asked again after the query interval, as one
// whose connection is lost or that the service fails on is, and the put ends
// as the upload ended, with its timeline entry made once. A service silent,
// or failing, past the queries asked again leaves unknown whether it took
// the file in, and the run says that it may have.
TEST_F(CloudCliTest, APutWhoseQueryIsLateEndsAsTheUploadEnded) {
    int status = -1;
    client("signin carol", &status, "s3cret pass\n");
    ASSERT_EQ(status, 0) << errors();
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
