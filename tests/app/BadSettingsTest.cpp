// Settings given on the command line that are not JSON, or hold a value
// that does not fit, refuse the start of each of the three programs alike:
// status 2, standard error saying where the JSON stops or which value does
// not fit.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <string>

#include "app/AppDriver.h"
#include "support/DeviceAgent.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using testing_support::NetNamespace;
using testing_support::TempDir;

namespace {

constexpr int kCommandLineNotUnderstood = 2;

TEST(BadSettings, EachProgramRefusesThemWithTheUsageStatusAndSaysWhy) {
    if (!NetNamespace::available()) {
        GTEST_SKIP() << "network namespaces cannot be made here";
    }
    // In a namespace of their own: a program that started after all stays
    // off the machine's network.
    NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    TempDir dir;
    const struct {
        const char* name;
        std::string program;
        const char* after;  // what follows the options
    } programs[] = {
        {"kestrova", KESTROVA_PROGRAM, ""},
        {"kestrova-device", testing_support::DeviceAgent::devicePath(), ""},
        {"kestrova-cloud", KESTROVA_CLOUD_PROGRAM, " info"},
    };
    const struct {
        const char* settings;
        const char* says;
    } settings[] = {
        {"{bad", "--settings is not JSON: it stops at line 1, column 2: syntax error"},
        {R"({"discovery": {"port": 0}})",
         "the settings do not fit: /discovery/port = 0 is not a whole number from 1 to 65535"},
        // Past a double's range: no number at all to the parser.
        {R"({"discovery": {"port": 1e3001}})",
         "--settings is not JSON: it holds a number too large to read: number overflow parsing "
         "'1e3001'"},
    };
    for (const auto& program : programs) {
        for (const auto& given : settings) {
            SCOPED_TRACE(std::string(program.name) + " " + given.settings);
            const auto run = testing_support::runCommandApart(
                "ip netns exec " + ns.name() +
                    " env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 timeout 60 " +
                    program.program + " --home " + (dir / "h").string() + " --settings " +
                    appdriver::quoted(given.settings) + program.after,
                dir / "err");
            const std::string& said = run.err;
            EXPECT_EQ(run.status, kCommandLineNotUnderstood) << run.out << said;
            EXPECT_NE(said.find(std::string(program.name) + ": " + given.says), std::string::npos)
                << said;
            // Refused, not kept at its default as a settings file's value is.
            EXPECT_EQ(said.find("keeping"), std::string::npos) << said;
        }
    }
}

// A configuration folder that an earlier run under sudo made (root's,
// mode 0700): each of the four programs says that its settings file
// cannot be read, and why, and runs on the built-in values to the status
// its table gives what it was asked, never aborting.
TEST(BadSettings, AConfigurationFolderOfAnotherUserIsSaidByEachProgram) {
    if (::geteuid() != 0 || !NetNamespace::available()) {
        GTEST_SKIP() << "another user's folder, and a namespace, need root";
    }
    NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    TempDir dir;
    constexpr int kNobody = 65534;
    ::chmod(dir.path().c_str(), 0755);
    for (const char* folder : {"h", "xdg"}) {
        std::filesystem::create_directories(dir / folder);
        ASSERT_EQ(::chown((dir / folder).c_str(), kNobody, kNobody), 0);
    }
    // Root's, as sudo leaves it.
    for (const auto& config : {dir / "h/config", dir / "xdg/kestrova"}) {
        std::filesystem::create_directories(config);
        ::chmod(config.c_str(), 0700);
    }
    const std::string home = " --home " + (dir / "h").string();
    const struct {
        const char* name;
        std::string command;
        std::filesystem::path settings;
        int status;
    } programs[] = {
        {"kestrova", std::string(KESTROVA_PROGRAM) + home + " --screenshots " +
                         (dir / "h/shots").string(),
         dir / "h/config/settings.json", 0},
        {"kestrova-device",
         testing_support::DeviceAgent::devicePath() + home + " --control --no-discover",
         dir / "h/config/settings.json", 0},
        {"kestrova-cloud", std::string(KESTROVA_CLOUD_PROGRAM) + home + " info",
         dir / "h/config/settings.json", 3},
        {"kestrova-identity", std::string(KESTROVA_BUILD_DIR) + "/kestrova-identity",
         dir / "xdg/kestrova/settings.json", 0},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const auto run = testing_support::runCommandApart(
            "ip netns exec " + ns.name() +
                " setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=" +
                (dir / "h").string() + " XDG_CONFIG_HOME=" + (dir / "xdg").string() +
                " QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 timeout 120 " +
                program.command,
            dir / "err");
        EXPECT_EQ(run.status, program.status) << run.out << run.err;
        EXPECT_NE(run.err.find("settings: cannot read " + program.settings.string() +
                               ": Permission denied; using the built-in values"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    }
}

}  // namespace
