// What a run of the command-line cloud client says: its exit status, its
// one-line reason, and output that cannot be written; against the
// stand-in on this machine's loopback.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "platform/FolderHold.h"
#include "support/TempDir.h"

using testing_support::runCommand;

namespace {

class CloudCliOutputTest : public cloud_testing::CloudCli {};

TEST_F(CloudCliOutputTest, ExitStatusesNameTheFailure) {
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

// What a command prints is what it is for: output that cannot be written
// (a full disk, a closed standard output, a pipe whose reader has gone) is
// said once on standard error with the system's reason, and a command that
// did all else ends 10; a relayed file's line, the only place its numbered
// name is said, is given on standard error in its place. A command that
// failed keeps its own status, the loss said beside its failure. What was
// printed lands in none of the files the client keeps in its home.
TEST_F(CloudCliOutputTest, OutputThatCannotBeWrittenIsSaidAndIsNoSuccess) {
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

}  // namespace
