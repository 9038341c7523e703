// The command-line cloud client's sign-in and sign-out, and the session a
// home keeps from one run to the next, against the stand-in on this
// machine's loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "platform/FileUtil.h"
#include "support/ClosedPort.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::startCommand;

namespace {

class CloudCliSignInTest : public cloud_testing::CloudCli {};

TEST_F(CloudCliSignInTest, SignInWithAPictureKeepsTheSessionForLaterCommands) {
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

// A sign-in starts from no session, as after a sign-out: none of its
// requests carries the drive id of a session before it (the stand-in
// refuses one), while the home's session stays the home's until a new one
// is made. Later commands carry the new session's drive id.
TEST_F(CloudCliSignInTest, ASignInCarriesNoDriveIdOfAnEarlierSession) {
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
TEST_F(CloudCliSignInTest, ASignOutEndedByASignalLeavesTheHomeSignedOut) {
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
TEST_F(CloudCliSignInTest, ALateRunLeavesTheSessionOfALaterSignIn) {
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

// The sequence docs/kestrova-cloud.md describes, a sign-in and a sign-out in a home that never
// registered for the relay, ends 0 without a word; a home that registered
// takes its device off the account's list; a refused unregistration is
// said, and the status is still the sign-out's.
TEST_F(CloudCliSignInTest, ASignOutThatWentThroughEndsZero) {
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
TEST_F(CloudCliSignInTest, ASignOutUnregistersThePeerIdTheHomeRegistered) {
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
TEST_F(CloudCliSignInTest, ASignOutRefusedInTheAnswersStatusEndsOne) {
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

// Without a service that answers, sign-in and sign-out end with the
// network status and say so; the sign-out still signs the home out.
TEST_F(CloudCliSignInTest, SignInAndOutWithoutAServiceSayItWasNotReached) {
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
TEST_F(CloudCliSignInTest, ASignInAnsweredWithWhatCannotBeReadEndsFour) {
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
TEST_F(CloudCliSignInTest, ASignInAnswered403IsRefusedNotExpired) {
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

// A home with no room left: a sign-in that cannot store its session says
// so with the system's reason and claims nothing on standard output.
TEST_F(CloudCliSignInTest, AHomeWithoutRoomClaimsNoSignIn) {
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

class CloudCliSessionTest : public cloud_testing::SignedInCloudCli {};

// Runs of this client share their hold of the home: while one waits for
// its password, another on the same home runs to its end, and both do
// their work.
TEST_F(CloudCliSessionTest, TwoRunsOnOneHomeRunSideBySide) {
    int status = -1;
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

// Sign-out is over once the service has been told: it waits for no
// answer that never comes (the default settings would make that 78 s).
// A command that was running meanwhile does not bring the session back.
TEST_F(CloudCliSessionTest, SignOutEndsPromptlyAndStaysSignedOut) {
    int status = -1;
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

}  // namespace
