// Settings given on the command line that are not JSON, or hold a value
// that does not fit, refuse the start of each of the three programs alike:
// status 2, standard error saying where the JSON stops or which value does
// not fit.
#include <gtest/gtest.h>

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

}  // namespace
