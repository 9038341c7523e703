// The command-line cloud client's relay, and the lines it prints of what a
// service says, against the stand-in on this machine's loopback: each file
// relayed arrives once and whole however a run is cut short, what a cut
// run leaves goes with the next, and each failure is said in words.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "cloud/road/CloudCliStandIn.h"
#include "support/FatDisk.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::startCommand;

namespace {

class CloudCliRelay : public cloud_testing::CloudCli {
protected:
    static std::string bytesOf(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    static std::vector<std::string> fieldsOf(const std::string& line) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) {
            fields.push_back(field);
        }
        return fields;
    }

    // The names in a folder, sorted; none when it is not there.
    static std::vector<std::string> namesIn(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void setting(const char* section, const char* key, const nlohmann::json& value) {
        auto settings = nlohmann::json::parse(bytesOf(mDir / "settings.json"));
        settings[section][key] = value;
        std::ofstream(mDir / "settings.json") << settings.dump();
    }

    // Relays files of these names from a folder of their own, each holding
    // its name and the bytes given; the output.
    std::string relay(const std::vector<std::string>& names, const std::string& bytes = "",
                      int* status = nullptr) {
        static int sends = 0;
        auto folder = mDir / ("send" + std::to_string(++sends));
        std::filesystem::create_directories(folder);
        std::string line = "--interface lo relay-send 000000000000";
        for (const auto& name : names) {
            std::ofstream(folder / name, std::ios::binary) << name << "\n" << bytes;
            line += " " + shellQuoted((folder / name).string());
        }
        int own = -1;
        auto said = client(line, status != nullptr ? status : &own);
        if (status == nullptr) {
            EXPECT_EQ(own, 0) << errors();
        }
        return said;
    }
    std::string receive(int* status) { return client("--interface lo relay-receive", status); }

    std::filesystem::path home() const { return mDir / "home/home"; }
    std::filesystem::path received() const { return home() / "Documents/received"; }
    std::filesystem::path cache() const { return home() / "Documents/Kestrova/Cache"; }
    std::filesystem::path kept() const { return home() / "cloud-relay-pending.json"; }
};

// What a service says of the account (its name, its id) reaches an output
// line only escaped: a control character or an escape sequence there
// neither reaches the terminal nor adds a field.
TEST_F(CloudCliRelay, TheServicesWordsOnOutputLinesAreEscaped) {
    const std::string name = "ca\x1b[2Jrol\x07\t\x01x";
    const std::string shown = "ca\\x1b[2Jrol\\x07\\t\\x01x";
    cloud_testing::addAccount(mStandIn, name, "90\t02");
    int status = -1;
    EXPECT_EQ(client("signin " + shellQuoted(name), &status, "s3cret pass\n"),
              "90\\t02\t" + shown + "\n");
    ASSERT_EQ(status, 0) << errors();
    auto lines = linesOf(client("info", &status));
    EXPECT_EQ(status, 0) << errors();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "user\t90\\t02\t" + shown);
}

// The names of the account's devices reach the listing as the service's
// other words do: a character that sets the direction of what follows
// (which would show the fields after it turned round) is escaped too.
TEST_F(CloudCliRelay, DeviceNamesFromTheServiceAreListedEscaped) {
    signIn();
    cloud_testing::standInPost(mStandIn, "/_relay/device",
                               {{"userid", "9001"},
                                {"peerid", "0badc0ffee00"},
                                {"device", "ann\u202egpj.exe\t"},
                                {"computer_name", "i\u2067Pad\u2069\\"}});
    int status = -1;
    const auto lines = linesOf(client("--interface lo devices", &status));
    ASSERT_EQ(status, 0) << errors();
    std::vector<std::string> listed;
    for (const auto& line : lines) {
        auto fields = fieldsOf(line);
        if (!fields.empty() && fields[0] == "0badc0ffee00") {
            ASSERT_EQ(fields.size(), 4u) << line;
            listed = {fields[1], fields[2]};
        }
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"ann\\xe2\\x80\\xaegpj.exe\\t",
                                                "i\\xe2\\x81\\xa7Pad\\xe2\\x81\\xa9\\\\"}));
}

// A nickname the account's other devices could not be told, or that the
// device program could not announce, is refused as a command line not
// understood, before anything is stored or sent.
TEST_F(CloudCliRelay, ANicknameThatCannotBeAnnouncedIsRefusedBeforeAnythingHappens) {
    signIn();
    const auto before = mStandIn.requests().size();
    const std::string refused[] = {
        "tab\there",
        "new\nline",
        "esc\x1b[2J",
        "bel\x07",
        "del\x7f",
        "c1\xc2\x85",
        "bad\xff utf",
        // No XML document carries these, and the relay's are XML.
        "nonchar\xef\xbf\xbf",
        "nonchar\xef\xbf\xbe",
        std::string(43, 'n'),
        std::string(14, 'n') + "名字名字名字名字名字",
    };
    for (const auto& nickname : refused) {
        SCOPED_TRACE(nickname);
        int status = -1;
        EXPECT_EQ(
            client("--interface lo --nickname " + shellQuoted(nickname) + " devices", &status), "");
        EXPECT_EQ(status, 2);
        const std::string said = errors();
        EXPECT_EQ(said.rfind("kestrova-cloud: --nickname ", 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_EQ(mStandIn.requests().size(), before);
    // Nothing of them was kept: the next command registers under the
    // device's own name.
    int status = -1;
    auto listed = client("--interface lo devices", &status);
    EXPECT_EQ(status, 0) << errors();
    for (const char* part : {"\\", "nnnn", "esc", "bel"}) {
        EXPECT_EQ(listed.find(part), std::string::npos) << listed;
    }
    // The longest name discovery announces goes.
    const std::string longest = std::string(12, 'n') + "名字名字名字名字名字";
    ASSERT_EQ(longest.size(), 42u);
    auto said = client("--interface lo --nickname " + shellQuoted(longest) + " devices", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_NE(said.find("\t" + longest + "\t"), std::string::npos) << said;
}

// Two reasons the system has: a cache without room for a relayed file,
// and a home without room for the relay registration.
TEST_F(CloudCliRelay, NoRoomForARelayedFileOrTheRegistrationSaysWhy) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    signIn();
    relay({"big.bin"}, std::string(100000, 'b'));
    {
        testing_support::SmallDisk small(cache(), 64 * 1024);
        ASSERT_TRUE(small.mounted());
        int status = -1;
        EXPECT_EQ(receive(&status), "");
        EXPECT_EQ(status, 6);
        const std::string said = errors();
        EXPECT_NE(said.find("/.transport/big.bin"), std::string::npos) << said;
        EXPECT_NE(said.find(": No space left on device"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    int status = -1;
    EXPECT_EQ(receive(&status).rfind("received\t", 0), 0u) << errors();
    EXPECT_EQ(status, 0) << errors();

    // The home itself full: the registration that the service took cannot
    // be kept.
    client("signout", &status);
    ASSERT_EQ(status, 0) << errors();
    testing_support::SmallDisk small(mDir / "home", 64 * 1024);
    ASSERT_TRUE(small.mounted());
    signIn();
    runCommand("dd if=/dev/zero of=" + shellQuoted((mDir / "home/fill").string()) +
               " bs=4096 count=64 2>/dev/null");
    client("--interface lo devices", &status);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(errors(), "kestrova-cloud: devices: cannot store the relay registration in " +
                            (home() / "cloud-relay.json").string() +
                            ": No space left on device\n");
}

// A relay registration the home holds but that cannot be read is said as
// one that cannot be read, with the system's reason, by each command that
// registers the device; it is left as it is.
TEST_F(CloudCliRelay, ARegistrationThatCannotBeReadIsSaidSoWhenRegistering) {
    signIn();
    const auto registration = home() / "cloud-relay.json";
    std::ofstream(mDir / "one.txt") << "one";
    const std::pair<const char*, std::string> commands[] = {
        {"devices", "devices"},
        {"relay-send", "relay-send 000000000000 " + shellQuoted((mDir / "one.txt").string())},
        {"relay-receive", "relay-receive"},
    };
    // What stands at the registration's name, how it is made, and why it
    // is not read.
    const struct {
        const char* kind;
        std::string make;
        std::string why;
    } kinds[] = {
        {"folder", "mkdir -p " + shellQuoted((registration / "x").string()), "Is a directory"},
        {"FIFO", "mkfifo " + shellQuoted(registration.string()), "it is a FIFO (a named pipe)"},
        {"link to a device", "ln -s /dev/null " + shellQuoted(registration.string()),
         "it is a device"},
        {"link to nothing", "ln -s nowhere " + shellQuoted(registration.string()),
         "a link to what is not there"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        std::filesystem::remove_all(registration);
        ASSERT_EQ(std::system(kind.make.c_str()), 0);
        const auto type = std::filesystem::symlink_status(registration).type();
        for (const auto& [name, command] : commands) {
            SCOPED_TRACE(name);
            int status = -1;
            EXPECT_EQ(client("--interface lo " + command, &status), "");
            EXPECT_EQ(status, 6);
            EXPECT_EQ(errors(), std::string("kestrova-cloud: ") + name +
                                    ": cannot read the relay registration in " +
                                    registration.string() + ": " + kind.why + "\n");
            EXPECT_EQ(std::filesystem::symlink_status(registration).type(), type);
        }
        // Not registered at the service either: a sign-out could not
        // know to undo it.
        EXPECT_FALSE(cloud_testing::standInCall(mStandIn, "/_relay/state")["devices"]
                         .value("9001", nlohmann::json::object())
                         .contains("000000000000"));
    }
}

// A failed try that a home without room could not note is said with the
// tries the home still holds for the notice: those of its last keeping, or
// none kept at all when the home could not keep it even once. The run
// stops itself (through the client's test hook) once the notices it
// listed are kept, and the home is filled meanwhile.
TEST_F(CloudCliRelay, AFailedTryTheHomeCouldNotNoteIsSaidAsTheHomeHoldsIt) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    testing_support::SmallDisk small(mDir / "home", 64 * 1024);
    ASSERT_TRUE(small.mounted());
    signIn();
    setting("relay", "maxDownloadAttempts", 3);
    const std::string fill = "dd if=/dev/zero of=" + shellQuoted((mDir / "home/fill").string()) +
                             " bs=4096 count=64 2>/dev/null";
    // Said as what it is: each notice's own line then says whether the
    // home holds it to try again.
    const std::string cannotKeep = "kestrova-cloud: relay-receive: cannot write the kept notices "
                                   "in " +
                                   kept().string() +
                                   ": No space left on device; it keeps what it held before";

    // Kept before its try: the next run finds it with no try counted, and
    // stores it.
    relay({"held.txt"});
    pid_t pid = startCommand(
        "KESTROVA_CLOUD_TEST_SIGNAL=" + shellQuoted("kept 1 " + std::to_string(SIGSTOP)) +
        " exec " + program(" --interface lo relay-receive") + " </dev/null >/dev/null 2>" +
        shellQuoted((mDir / "err").string()));
    ASSERT_GT(pid, 0);
    int ended = 0;
    ASSERT_EQ(::waitpid(pid, &ended, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(ended)) << ended << " " << errors();
    runCommand(fill);
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::waitpid(pid, &ended, 0), pid);
    ASSERT_TRUE(WIFEXITED(ended)) << ended;
    EXPECT_EQ(WEXITSTATUS(ended), 6);
    auto told = linesOf(errors());
    ASSERT_EQ(told.size(), 2u) << errors();
    EXPECT_EQ(told[0], cannotKeep);
    EXPECT_NE(told[1].find("/.transport/held.txt"), std::string::npos) << told[1];
    const std::string held = "; kept to try again at the next relay-receive (0 of 3 tries)";
    ASSERT_GE(told[1].size(), held.size());
    EXPECT_EQ(told[1].substr(told[1].size() - held.size()), held) << told[1];
    auto onDisk = nlohmann::json::parse(bytesOf(kept()));
    ASSERT_EQ(onDisk.size(), 1u) << onDisk;
    EXPECT_EQ(onDisk[0]["path"], "/.transport/held.txt");
    EXPECT_EQ(onDisk[0]["tries"], 0);
    std::filesystem::remove(mDir / "home/fill");
    int status = -1;
    EXPECT_EQ(linesOf(receive(&status)).size(), 1u);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(bytesOf(received() / "held.txt"), "held.txt\n");

    // Never kept: it is not said to be kept, and the next run has none.
    relay({"gone.txt"});
    runCommand(fill);
    receive(&status);
    EXPECT_EQ(status, 6);
    told = linesOf(errors());
    ASSERT_EQ(told.size(), 2u) << errors();
    EXPECT_EQ(told[0], cannotKeep);
    const std::string gone = "; not kept to try again";
    EXPECT_NE(told[1].find("/.transport/gone.txt"), std::string::npos) << told[1];
    ASSERT_GE(told[1].size(), gone.size());
    EXPECT_EQ(told[1].substr(told[1].size() - gone.size()), gone) << told[1];
    EXPECT_FALSE(std::filesystem::exists(kept()));
    std::filesystem::remove(mDir / "home/fill");
    EXPECT_EQ(receive(&status), "");
    EXPECT_EQ(status, 0) << errors();
    EXPECT_FALSE(std::filesystem::exists(received() / "gone.txt"));
}

// A damaged registration (cut, not JSON, empty, a NUL after it), and one an
// older client noted without its peer id, is written anew by the next
// registration, which the sign-out then reads: the device is unregistered
// there.
TEST_F(CloudCliRelay, ADamagedRegistrationIsWrittenAnewWhenRegistering) {
    signIn();
    const auto registration = home() / "cloud-relay.json";
    for (const std::string& damaged : {std::string("{\"userId\": \"90"), std::string("hello\n"),
                                      std::string(), std::string("{\"userId\":\"9001\"}\0", 18),
                                      std::string("{\"userId\":\"9001\"}\n")}) {
        SCOPED_TRACE(damaged);
        std::ofstream(registration, std::ios::trunc) << damaged;
        int status = -1;
        client("--interface lo devices", &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(nlohmann::json::parse(bytesOf(registration), nullptr, false),
                  nlohmann::json({{"userId", "9001"}, {"peerId", "000000000000"}}));
    }
}

// A relay registration that cannot be read (cut, not JSON, not a plain
// file, a link to a device that never ends or to nothing) is said at
// sign-out, which ends 6: the home is signed out all the same, and the
// device, whose registration is not known, stays registered. What is not a
// plain file is the user's and stays; a damaged file goes.
TEST_F(CloudCliRelay, ASignOutWithARegistrationThatCannotBeReadSaysSo) {
    const auto registration = home() / "cloud-relay.json";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
        bool stays = false;
    };
    const Case cases[] = {
        {"cut", [&] { std::ofstream(registration, std::ios::trunc) << "{\"userId\": \"90"; },
         "not JSON: it stops at line 1, column "},
        {"not JSON", [&] { std::ofstream(registration, std::ios::trunc) << "hello\n"; },
         "not JSON: it stops at line 1, column "},
        {"not a registration", [&] { std::ofstream(registration, std::ios::trunc) << "[1]\n"; },
         "not a relay registration"},
        {"a peer id that is not a text",
         [&] {
             std::ofstream(registration, std::ios::trunc)
                 << "{\"userId\":\"9001\",\"peerId\":7}\n";
         },
         "not a relay registration"},
        {"a FIFO",
         [&] {
             std::filesystem::remove(registration);
             ASSERT_EQ(::mkfifo(registration.c_str(), 0600), 0);
         },
         "it is a FIFO (a named pipe)", true},
        {"a link to an endless device",
         [&] {
             std::filesystem::remove(registration);
             std::filesystem::create_symlink("/dev/zero", registration);
         },
         "it is a device", true},
        {"a link to nothing",
         [&] {
             std::filesystem::remove(registration);
             std::filesystem::create_symlink("nowhere", registration);
         },
         "a link to what is not there", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        signIn();
        int status = -1;
        client("--interface lo devices", &status);
        ASSERT_EQ(status, 0) << errors();
        ASSERT_TRUE(std::filesystem::exists(registration));
        c.make();
        const auto type = std::filesystem::symlink_status(registration).type();
        client("signout", &status);
        EXPECT_EQ(status, 6);
        const std::string says = "kestrova-cloud: signout: signed out here, but cannot read the "
                                 "relay registration in " +
                                 registration.string() + ": " + c.reason;
        EXPECT_EQ(errors().substr(0, says.size()), says) << errors();
        EXPECT_NE(errors().find("; the device was not unregistered\n"), std::string::npos)
            << errors();
        EXPECT_FALSE(std::filesystem::exists(home() / "cloud-session.json"));
        client("info", &status);
        EXPECT_EQ(status, 3);
        EXPECT_TRUE(cloud_testing::standInCall(mStandIn, "/_relay/state")["devices"]
                        .value("9001", nlohmann::json::object())
                        .contains("000000000000"));
        EXPECT_EQ(std::filesystem::symlink_status(registration).type(),
                  c.stays ? type : std::filesystem::file_type::not_found);
        std::filesystem::remove(registration);
    }
}

// A timeline entry the service refuses is that file's: the files after it
// still go, each one's outcome is said, and a file that reached the drive
// is said to be there.
TEST_F(CloudCliRelay, ARefusedTimelineEntryIsSaidAndTheOtherFilesStillGo) {
    signIn();
    auto refuseNextEntry = [&] {
        cloud_testing::standInPost(mStandIn, "/_relay/canned",
                                   {{"type", "commit_batch_req"},
                                    {"status", 500},
                                    {"response", "<Response>\n</Response>\n"}});
    };
    refuseNextEntry();
    int status = -1;
    auto said = linesOf(relay({"a.txt", "b.txt"}, "", &status));
    EXPECT_EQ(status, 1);
    ASSERT_EQ(said.size(), 2u) << errors();
    EXPECT_EQ(fieldsOf(said[0]).back(), "/.transport/a.txt");
    EXPECT_EQ(fieldsOf(said[1]).back(), "/.transport/b.txt");
    auto told = linesOf(errors());
    ASSERT_EQ(told.size(), 1u) << errors();
    EXPECT_NE(told[0].find("/.transport/a.txt"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("timeline entry"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("(code 500)"), std::string::npos) << told[0];
    // Both files reached the other device.
    auto got = linesOf(receive(&status));
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(bytesOf(received() / "a.txt"), "a.txt\n");
    EXPECT_EQ(bytesOf(received() / "b.txt"), "b.txt\n");

    refuseNextEntry();
    std::ofstream(mDir / "up.txt") << "up";
    EXPECT_EQ(client("put " + shellQuoted((mDir / "up.txt").string()) + " /", &status),
              "/up.txt\n");
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors().find("/up.txt is in the drive"), std::string::npos) << errors();
    client("get /up.txt " + shellQuoted((mDir / "back.txt").string()), &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(bytesOf(mDir / "back.txt"), "up");
}

// A session the service ended while files are relayed is said once, with
// the files it kept from going: no later file could go.
TEST_F(CloudCliRelay, ASessionEndedWhileRelayingIsSaidOnce) {
    signIn();
    mStandIn.fault(
        {{"match", "/portal"}, {"command", "stat_req"}, {"expire", true}, {"times", 100}});
    int status = -1;
    EXPECT_EQ(relay({"a.txt", "b.txt", "c.txt", "d.txt"}, "", &status), "");
    EXPECT_EQ(status, 5);
    auto told = linesOf(errors());
    ASSERT_EQ(told.size(), 1u) << errors();
    EXPECT_NE(told[0].find("cannot send "), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("/a.txt: "), std::string::npos) << told[0];
    const std::string said = "the session expired (code 403); the 3 files after it were not sent";
    ASSERT_GE(told[0].size(), said.size());
    EXPECT_EQ(told[0].substr(told[0].size() - said.size()), said) << told[0];
    EXPECT_EQ(cloud_testing::standInCall(mStandIn, "/_relay/state")["notices"].size(), 0u);
}

// A received file's line is said once: the kept notices without it are
// written whole beside their file before the line goes out, so that all a
// run killed after the line leaves undone is one rename. (Killed in that
// instant, it is said again by the next run.) The run stops itself just
// after the line, through the client's test hook.
TEST_F(CloudCliRelay, TheKeptNoticesWithoutAReceivedFileAreReadyBeforeItsLine) {
    signIn();
    // Two notices kept by a run whose fetches failed; the first comes now.
    setting("relay", "maxDownloadAttempts", 3);
    relay({"first.txt", "second.txt"});
    mStandIn.fault({{"match", "/relay/share"}, {"status", 503}, {"times", 2}});
    int status = -1;
    receive(&status);
    ASSERT_EQ(status, 1) << errors();
    pid_t pid = startCommand(
        "KESTROVA_CLOUD_TEST_SIGNAL=" + shellQuoted("told 1 " + std::to_string(SIGSTOP)) +
        " exec " + program(" --interface lo relay-receive") + " </dev/null >" +
        shellQuoted((mDir / "out").string()) + " 2>" + shellQuoted((mDir / "err").string()));
    ASSERT_GT(pid, 0);
    // Not left stopped when the test ends early.
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } run{pid};
    int ended = 0;
    ASSERT_EQ(::waitpid(pid, &ended, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(ended)) << ended << " " << errors();
    EXPECT_EQ(linesOf(bytesOf(mDir / "out")).size(), 1u);
    // Beside the kept notices, which still hold both, the notices to come.
    std::vector<std::string> ready;
    for (const auto& name : namesIn(home())) {
        if (name.rfind(".cloud-relay-pending.json.", 0) == 0) {
            ready.push_back(name);
        }
    }
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(bytesOf(kept())).size(), 2u);
    auto next = nlohmann::json::parse(bytesOf(home() / ready[0]));
    ASSERT_EQ(next.size(), 1u) << next;
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::waitpid(pid, &ended, 0), pid);
    run.pid = -1;
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended << " " << errors();
    EXPECT_FALSE(std::filesystem::exists(home() / ready[0]));
    EXPECT_FALSE(std::filesystem::exists(kept()));
    EXPECT_EQ(linesOf(bytesOf(mDir / "out")).size(), 2u);
}

// A file of kept notices that cannot be read is said, and set aside under
// a name of its own with its bytes, never written over; the notices listed
// now still arrive.
TEST_F(CloudCliRelay, KeptNoticesThatCannotBeReadAreSaidAndSetAside) {
    signIn();
    const std::string damaged[] = {
        "[{\"userId\": \"9001\", \"path\": \"/.transport/lost.txt\", \"u",
        "{\"userId\": \"9001\"}",
        "[{\"userId\": \"9001\", \"fromPeerId\": \"000000000000\"}]",
        std::string("\x00\x01\xff garbage", 11),
    };
    for (std::size_t i = 0; i < std::size(damaged); ++i) {
        SCOPED_TRACE(i);
        const std::string name = "now" + std::to_string(i) + ".txt";
        relay({name});
        std::ofstream(kept(), std::ios::binary) << damaged[i];
        int status = -1;
        auto said = receive(&status);
        EXPECT_EQ(status, 6);
        EXPECT_EQ(linesOf(said).size(), 1u) << said;
        EXPECT_EQ(bytesOf(received() / name), name + "\n");
        auto told = linesOf(errors());
        ASSERT_EQ(told.size(), 1u) << errors();
        EXPECT_NE(told[0].find(kept().string() + " cannot be read"), std::string::npos)
            << told[0];
        // The bytes are where the line says they were put.
        auto at = told[0].find("set aside as ");
        ASSERT_NE(at, std::string::npos) << told[0];
        const std::string aside = told[0].substr(at + 13);
        EXPECT_EQ(bytesOf(aside), damaged[i]) << aside;
        EXPECT_FALSE(std::filesystem::exists(kept()));
    }
    // Each was set aside under a name of its own.
    std::size_t asides = 0;
    for (const auto& name : namesIn(home())) {
        asides += name.rfind("cloud-relay-pending.unreadable", 0) == 0;
    }
    EXPECT_EQ(asides, std::size(damaged));
}

// A relay-receive cut short at any step of storing a kept notice's file,
// by SIGKILL, SIGINT or SIGTERM, and run again, stores each file once and
// whole: the step is reached through the client's test hook, which sends
// the run the signal the N-th time it gets there. SIGINT and SIGTERM end
// the run between two files, and each file's arrival is then said once.
class CloudCliRelayCut : public CloudCliRelay, public ::testing::WithParamInterface<int> {};

TEST_P(CloudCliRelayCut, ARunCutShortAtAnyStepStoresEachFileOnce) {
    const int signal = GetParam();
    signIn();
    // The steps of a run, and how often a run of two files reaches each.
    const std::pair<const char*, int> steps[] = {{"listed", 1}, {"kept", 1},   {"fetched", 1},
                                                 {"placing", 2}, {"placed", 2}, {"told", 2},
                                                 {"dropped", 1}};
    int round = 0;
    for (const auto& [step, most] : steps) {
        // Killed between the listing and its keeping, a run loses what the
        // service listed once: the client cannot mend that, and the next run
        // says so (CloudCliRelayRunsTest.NoticesLostToARunKilledWhileListingAreSaid).
        if (signal == SIGKILL && std::string(step) == "listed") {
            continue;
        }
        for (int reached = 1; reached <= most; ++reached) {
            const std::string tag = std::string(step) + "-" + std::to_string(reached) + "-";
            SCOPED_TRACE(tag);
            const std::vector<std::string> names = {tag + "a.txt", tag + "b.txt"};
            relay(names, "round " + std::to_string(++round) + "\n");
            int status = -1;
            auto first = runCommand(
                "KESTROVA_CLOUD_TEST_SIGNAL=" +
                    shellQuoted(std::string(step) + " " + std::to_string(reached) + " " +
                           std::to_string(signal)) +
                    " " + program(" --interface lo relay-receive") + " 2>" +
                    shellQuoted((mDir / "err").string()),
                &status);
            EXPECT_NE(status, 0) << "the step was not reached";
            auto second = receive(&status);
            EXPECT_EQ(status, 0) << errors();
            for (const auto& name : names) {
                SCOPED_TRACE(name);
                std::size_t copies = 0;
                for (const auto& there : namesIn(received())) {
                    copies += there.rfind(tag, 0) == 0 &&
                              bytesOf(received() / there).find(name + "\n") == 0;
                }
                EXPECT_EQ(copies, 1u);
                EXPECT_EQ(bytesOf(received() / name),
                          name + "\nround " + std::to_string(round) + "\n");
                // Said on a line of either run, naming that very file; twice
                // only where SIGKILL gave no time between the line and the
                // kept notices' rewrite.
                std::size_t said = 0;
                for (const auto& line : linesOf(first + second)) {
                    auto fields = fieldsOf(line);
                    if (fields.size() == 5 && fields[2] == "/.transport/" + name) {
                        EXPECT_EQ(fields[3], (received() / name).string());
                        ++said;
                    }
                }
                if (signal == SIGKILL) {
                    EXPECT_GE(said, 1u);
                } else {
                    EXPECT_EQ(said, 1u);
                }
            }
            EXPECT_FALSE(std::filesystem::exists(kept()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CloudCliRelayCut, ::testing::Values(SIGKILL, SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL  ? "KILL"
                                                : info.param == SIGINT ? "INT"
                                                                       : "TERM");
                         });

// A relay-receive whose home has no room to keep its notices stores a
// kept notice's file only where it can say so for the next run: the next
// run, with room again, stores it once. A notice listed now, which the
// home could not keep, is stored at once (the service lists it only once).
TEST_F(CloudCliRelay, AFileStoredWhileTheHomeWasFullIsNotStoredAgain) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    testing_support::SmallDisk small(mDir / "home", 64 * 1024);
    ASSERT_TRUE(small.mounted());
    signIn();
    // The received files and the cache have room of their own.
    testing_support::SmallDisk roomyReceived(received(), 1024 * 1024);
    testing_support::SmallDisk roomyCache(cache(), 1024 * 1024);
    ASSERT_TRUE(roomyReceived.mounted() && roomyCache.mounted());
    setting("relay", "maxDownloadAttempts", 3);
    relay({"kept.txt"});
    mStandIn.fault({{"match", "/relay/share"}, {"status", 503}, {"times", 1}});
    int status = -1;
    receive(&status);
    ASSERT_EQ(status, 1) << errors();
    ASSERT_TRUE(std::filesystem::exists(kept()));

    relay({"new.txt"});
    runCommand("dd if=/dev/zero of=" + shellQuoted((mDir / "home/fill").string()) +
               " bs=4096 count=64 2>/dev/null");
    auto said = receive(&status);
    EXPECT_EQ(status, 6);
    EXPECT_NE(errors().find("No space left on device"), std::string::npos) << errors();
    std::filesystem::remove(mDir / "home/fill");
    said += receive(&status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(namesIn(received()), (std::vector<std::string>{"kept.txt", "new.txt"})) << said;
    EXPECT_EQ(linesOf(said).size(), 2u) << said;
    EXPECT_FALSE(std::filesystem::exists(kept()));
}

// A relayed file whose name the received folder's file system cannot hold
// for the characters in it (vfat and exFAT refuse " * : < > ? |) arrives
// whole under its safe form, each such character shown by "_", and its
// line says that name; a name the file system holds arrives as it is. The
// name came from another device: nothing here could choose another.
TEST_F(CloudCliRelay, ANameAFatDiskCannotHoldArrivesUnderItsSafeForm) {
    if (!testing_support::FatDisk::available()) {
        GTEST_SKIP() << "mounting a FAT disk needs root";
    }
    signIn();
    // Its safe form taken, a name is numbered as any taken name is.
    const std::pair<std::string, std::string> cases[] = {
        {"q:r.txt", "q_r.txt"},
        {"st*r?.txt", "st_r_.txt"},
        {"a\"b<c>d|e.txt", "a_b_c_d_e.txt"},
        {"taken?.txt", "taken_ (1).txt"},
        {"plain.txt", "plain.txt"}};
    for (auto kind : {testing_support::FatDisk::Kind::Vfat, testing_support::FatDisk::Kind::Exfat}) {
        const std::string disk = testing_support::FatDisk::name(kind);
        SCOPED_TRACE(disk);
        testing_support::FatDisk fat(received(), kind);
        ASSERT_TRUE(fat.mounted()) << fat.error();
        // Names of their own on each disk: the transport folder keeps the
        // earlier ones.
        std::ofstream(received() / (disk + "-taken_.txt")) << "there before\n";
        std::vector<std::string> sent;
        std::map<std::string, std::string> stored;
        for (const auto& [name, safe] : cases) {
            sent.push_back(disk + "-" + name);
            stored["/.transport/" + sent.back()] = disk + "-" + safe;
        }
        relay(sent);
        int status = -1;
        auto said = linesOf(receive(&status));
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(errors(), "");
        ASSERT_EQ(said.size(), sent.size()) << errors();
        for (const auto& line : said) {
            auto fields = fieldsOf(line);
            ASSERT_EQ(fields.size(), 5u) << line;
            ASSERT_EQ(stored.count(fields[2]), 1u) << line;
            const auto local = received() / stored[fields[2]];
            EXPECT_EQ(fields[3], local.string()) << line;
            EXPECT_EQ(bytesOf(local), fields[2].substr(std::string("/.transport/").size()) + "\n")
                << line;
        }
        EXPECT_EQ(bytesOf(received() / (disk + "-taken_.txt")), "there before\n");
        std::vector<std::string> names{disk + "-taken_.txt"};
        for (const auto& [path, name] : stored) {
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(namesIn(received()), names);
        EXPECT_FALSE(std::filesystem::exists(kept())) << bytesOf(kept());
    }
}

// A relay-receive cut short while it downloads leaves nothing that the
// next run, or a file of the drive, would find in its way: the next run
// removes what it left, and the file arrives under its own name, the
// cache holding it under that name alone.
TEST_F(CloudCliRelay, WhatADownloadCutShortLeftGoesAndTakesNoName) {
    signIn();
    int round = 0;
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const std::string name = "slow" + std::to_string(++round) + ".bin";
        // Its first fetch sends a first piece and then nothing.
        cloud_testing::standInPost(
            mStandIn, "/_relay/canned",
            {{"type", "list_trans_file_req"},
             {"response",
              "<Response time_interval=\"5\">\n<file src_userid=\"9001\" "
              "src_peerid=\"0a0b0c0d0e0f\" src_device=\"d\" src_computer_name=\"c\" "
              "dst_userid=\"9001\" dst_peerid=\"000000000000\" dst_device=\"d\" "
              "dst_computer_name=\"c\" src_path=\"/.transport/" +
                  name + "\" url=\"" + mStandIn.base("/download/" + name) +
                  "?size=100000\" read_type=\"0\"/>\n</Response>\n"}});
        mStandIn.fault({{"match", "/download/" + name}, {"args", {{"stall", "20000"}}},
                        {"times", 1}});
        std::set<std::string> before;
        std::error_code none;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cache(), none)) {
            before.insert(entry.path().string());
        }
        pid_t pid = startCommand("exec " + program(" --interface lo relay-receive") +
                                 " >/dev/null 2>/dev/null </dev/null");
        ASSERT_GT(pid, 0);
        // Until its first piece is on disk, beside what earlier rounds left.
        auto piecesOnDisk = [&] {
            std::vector<std::string> found;
            std::error_code ignored;
            for (std::filesystem::recursive_directory_iterator it(cache(), ignored), end;
                 !ignored && it != end; it.increment(ignored)) {
                std::error_code unknown;
                if (it->is_regular_file(unknown) && it->file_size(unknown) > 1024 &&
                    before.count(it->path().string()) == 0) {
                    found.push_back(it->path().string());
                }
            }
            return found;
        };
        std::vector<std::string> partial;
        for (int i = 0; i < 1200 && partial.empty(); ++i) {
            partial = piecesOnDisk();
            if (partial.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_EQ(partial.size(), 1u);
        // Nowhere a file of the drive could have its copy.
        EXPECT_EQ(partial[0].find(cache().string() + "/Home/"), std::string::npos) << partial[0];
        ::kill(pid, signal);
        int ended = 0;
        ASSERT_EQ(::waitpid(pid, &ended, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == signal) << ended;

        int status = -1;
        auto said = receive(&status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_NE(said.find("\t" + (received() / name).string() + "\t"), std::string::npos)
            << said;
        EXPECT_EQ(std::filesystem::file_size(received() / name), 100000u);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cache())) {
            if (entry.is_regular_file()) {
                left.push_back(entry.path().filename().string());
            }
        }
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << testing::PrintToString(left);
        for (const auto& file : left) {
            EXPECT_EQ(file.find("~tmp"), std::string::npos) << file;
            EXPECT_EQ(file.find(" (2)"), std::string::npos) << file;
        }
    }
}

}  // namespace
