// Two command-line clients of one account, each with its own home and peer
// id, meet through the stand-in cloud service: they register as relay
// devices and see each other, A relays a file that B receives whole, A's
// memo and netdisk batch show in B's timeline, and both sign out.
//
// Everything runs in a network namespace of its own: the stand-in on its
// loopback, the two clients with a veth pair inside it as their Wi-Fi
// links (whose hardware addresses are their peer ids).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include "cloud/StandInControl.h"
#include "support/CloudStandIn.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

#ifndef KESTROVA_CLOUD_PROGRAM
#error "KESTROVA_CLOUD_PROGRAM must name the command-line cloud client"
#endif

using testing_support::runCommand;

namespace {

constexpr const char* kLinkA = "kra";
constexpr const char* kLinkB = "krb";
constexpr const char* kPeerA = "020000a1a101";
constexpr const char* kPeerB = "020000b2b202";
constexpr const char* kAccount = "road-user";
constexpr const char* kPassword = "road pass \"1\"";

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

}  // namespace

class CloudRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::NetNamespace::available()) {
            GTEST_SKIP() << "network namespaces cannot be made here";
        }
        mNamespace = std::make_unique<testing_support::NetNamespace>();
        ASSERT_TRUE(mNamespace->ok());
        ASSERT_TRUE(mNamespace->exec(std::string("ip link add ") + kLinkA +
                                     " address 02:00:00:a1:a1:01 type veth peer name " + kLinkB +
                                     " address 02:00:00:b2:b2:02"));
        ASSERT_TRUE(mNamespace->exec(std::string("ip link set ") + kLinkA + " up"));
        ASSERT_TRUE(mNamespace->exec(std::string("ip link set ") + kLinkB + " up"));
        mNamespace->runInside(
            [&] { mStandIn = std::make_unique<testing_support::CloudStandIn>(); });
        ASSERT_TRUE(mStandIn);
        nlohmann::json settings = {{"cloud",
                                    {{"memberHost", mStandIn->base("/member")},
                                     {"verifyHost", mStandIn->base("/verify")},
                                     {"registerHost", mStandIn->base("/register")},
                                     {"userInfoHost", mStandIn->base("/userinfo")},
                                     {"portalHost", mStandIn->base("/portal")},
                                     {"feedbackHost", mStandIn->base("/feedback")},
                                     {"avatarHost", mStandIn->base("/avatar")},
                                     {"referer", "http://cloud.example/"},
                                     {"uploadQueryIntervalMs", 100}}}};
        std::ofstream(mDir / "settings.json") << settings.dump();
        addAccount();
    }

    void TearDown() override {
        mStandIn.reset();
        mNamespace.reset();
    }

    // The account both clients sign in to.
    void addAccount();
    // Runs one client command in the namespace; its standard output.
    std::string client(char who, const std::string& command, int* status,
                       const std::string& input = "") {
        std::string home = (mDir / std::string(1, who)).string();
        std::string line = "ip netns exec " + mNamespace->name() + " " + KESTROVA_CLOUD_PROGRAM +
                           " --home " + shellQuoted(home) + " --settings " +
                           shellQuoted((mDir / "settings.json").string()) + " --interface " +
                           (who == 'A' ? kLinkA : kLinkB) + " --nickname " +
                           (who == 'A' ? "'Road A'" : "'Road B'") + " " + command;
        if (!input.empty()) {
            line = "printf '%s\\n' " + shellQuoted(input) + " | " + line;
        } else {
            line += " </dev/null";
        }
        return runCommand(line + " 2>" + shellQuoted(home + ".err"), status);
    }
    std::string errors(char who) {
        std::ifstream in(mDir / (std::string(1, who) + ".err"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void signIn(char who);

    testing_support::TempDir mDir;
    std::unique_ptr<testing_support::NetNamespace> mNamespace;
    std::unique_ptr<testing_support::CloudStandIn> mStandIn;
};

void CloudRoadTest::addAccount() {
    mNamespace->runInside([&] {
        cloud_testing::standInPost(
            *mStandIn, "/_account/add",
            {{"name", kAccount}, {"password", kPassword}, {"userid", "7001"}});
    });
}

void CloudRoadTest::signIn(char who) {
    int status = -1;
    auto said = client(who, std::string("signin ") + kAccount, &status, kPassword);
    ASSERT_EQ(status, 0) << errors(who);
    EXPECT_EQ(said, std::string("7001\t") + kAccount + "\n");
    auto session = mDir / std::string(1, who) / "home" / "cloud-session.json";
    ASSERT_TRUE(std::filesystem::exists(session));
    EXPECT_EQ(std::filesystem::status(session).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(CloudRoadTest, TwoClientsOfOneAccountRelayAFileAndShareTheTimeline) {
    signIn('A');
    signIn('B');
    ASSERT_FALSE(HasFatalFailure());
    int status = -1;

    // Both register and see each other.
    client('A', "devices", &status);
    ASSERT_EQ(status, 0) << errors('A');
    auto seen = lines(client('B', "devices", &status));
    ASSERT_EQ(status, 0) << errors('B');
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(fields(seen[0])[0], kPeerA);
    EXPECT_EQ(fields(seen[0])[1], "Road A");
    EXPECT_EQ(fields(seen[1])[0], kPeerB);
    seen = lines(client('A', "devices", &status));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(fields(seen[0])[0], kPeerA);  // registering again keeps the place
    EXPECT_EQ(fields(seen[1])[0], kPeerB);
    EXPECT_EQ(fields(seen[1])[1], "Road B");

    // A relays a file to B.
    auto file = mDir / "holiday photo.bin";
    {
        std::mt19937 random(17);
        std::string bytes(300000, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string expected = runCommand("sha256sum " + shellQuoted(file.string()) + " | cut -c1-64");
    expected = expected.substr(0, 64);
    auto sent = lines(client(
        'A', std::string("relay-send ") + kPeerB + " " + shellQuoted(file.string()), &status));
    ASSERT_EQ(status, 0) << errors('A');
    // A batch id names its second, taken within the send (after its upload):
    // an action in the second the send ended in could join its batch.
    const std::time_t sendSecond = std::time(nullptr);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(fields(sent[0])[2], "/.transport/holiday photo.bin");

    // A has nothing; B gets it once, whole.
    EXPECT_TRUE(lines(client('A', "relay-receive", &status)).empty());
    EXPECT_EQ(status, 0) << errors('A');
    auto got = lines(client('B', "relay-receive", &status));
    ASSERT_EQ(status, 0) << errors('B');
    ASSERT_EQ(got.size(), 1u);
    auto received = fields(got[0]);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[1], kPeerA);
    EXPECT_EQ(received[4], expected);
    EXPECT_EQ(runCommand("sha256sum " + shellQuoted(received[3]) + " | cut -c1-64").substr(0, 64),
              expected);
    EXPECT_TRUE(lines(client('B', "relay-receive", &status)).empty());

    // A's memo and netdisk batch are in B's timeline, newest first.
    while (std::time(nullptr) <= sendSecond) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client('A', "memo " + shellQuoted("milk & <eggs>"), &status);
    ASSERT_EQ(status, 0) << errors('A');
    auto timeline = lines(client('B', "timeline", &status));
    ASSERT_EQ(status, 0) << errors('B');
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[0], "batches\t2");
    auto memo = fields(timeline[1]);
    EXPECT_EQ(memo[1], "memo");
    EXPECT_EQ(memo[2].rfind(kPeerA, 0), 0u);
    EXPECT_EQ(memo[3], "milk & <eggs>");
    auto netdisk = fields(timeline[2]);
    EXPECT_EQ(netdisk[1], "netdisk");
    EXPECT_NE(netdisk[3].find("/.transport/holiday photo.bin"), std::string::npos);

    // Both leave; a command after that needs a sign-in.
    for (char who : {'A', 'B'}) {
        client(who, "signout", &status);
        EXPECT_EQ(status, 0) << errors(who);
        EXPECT_FALSE(
            std::filesystem::exists(mDir / std::string(1, who) / "home" / "cloud-session.json"));
    }
    client('B', "devices", &status);
    EXPECT_EQ(status, 3);
}
