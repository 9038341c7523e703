// The command-line cloud client's sign-in, its exit statuses and its
// one-line reasons, against the stand-in on this machine's loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/StandInControl.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"

using testing_support::runCommand;

namespace {

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

class CloudCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        nlohmann::json settings = {{"cloud",
                                    {{"memberHost", mStandIn.base("/member")},
                                     {"verifyHost", mStandIn.base("/verify")},
                                     {"portalHost", mStandIn.base("/portal")},
                                     {"feedbackHost", mStandIn.base("/feedback")},
                                     {"referer", "http://cloud.example/"}}}};
        std::ofstream(mDir / "settings.json") << settings.dump();
        cloud_testing::standInPost(
            mStandIn, "/_account/add",
            {{"name", "carol"}, {"password", "s3cret pass"}, {"userid", "9001"}});
    }

    // Runs the client with the lines on standard input; its output.
    std::string client(const std::string& command, int* status, const std::string& input = "") {
        std::string line = std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
                           shellQuoted((mDir / "home").string()) + " --settings " +
                           shellQuoted((mDir / "settings.json").string()) + " " + command;
        line = (input.empty() ? std::string("true") : "printf %s " + shellQuoted(input)) + " | " +
               line + " 2>" + shellQuoted((mDir / "err").string());
        return runCommand(line, status);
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
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"nosuch", "", 2, "unknown command nosuch"},
        {"mv /a", "", 2, "usage: mv FROM TO"},
        {"timeline", "", 3, "not signed in"},
        {"signin carol", "", 2, "no password on standard input"},
        {"signin carol", "wrong\n", 8, "wrong account name or password"},
        {"signin dave", "x\n", 8, ""},
        {"timeline 0", "", 3, "not signed in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int status = -1;
        client(c.command, &status, c.input);
        EXPECT_EQ(status, c.status);
        std::string said = errors();
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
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
