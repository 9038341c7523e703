// The main job and its last step, the gallery, as the continuous
// integration runs them: each ends non-zero when one of its steps fails and
// names that step, while the steps that do not need it still run. The
// scripts themselves run, in a copy of the scripts folder whose other
// scripts (and cmake, and the programs the gallery starts) stand in with a
// status the test chooses; the gallery's namespace is its own and goes with
// it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/NetNamespace.h"
#include "support/TempDir.h"

#ifndef KESTROVA_SOURCE_DIR
#error "KESTROVA_SOURCE_DIR must name the source folder"
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::CommandRun;
using testing_support::TempDir;

// A stand-in command: notes that it ran in the log, says a line as a failed
// test would, and ends with the status.
void standIn(const fs::path& file, const fs::path& log, int status, const std::string& says = {}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n"
                        << "echo \"$(basename \"$0\") $*\" >>'" << log.string() << "'\n"
                        << (says.empty() ? "" : "echo '" + says + "'\n")
                        << "exit " << status << "\n";
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

struct MainJob : ::testing::Test {
    // The copy of the project that the job runs in: scripts/main itself,
    // every other step a stand-in ending with its status (0 unless given).
    CommandRun run(const std::map<std::string, int>& statuses) {
        const fs::path tree = dir / "tree";
        fs::create_directories(tree / "scripts");
        fs::copy_file(fs::path(KESTROVA_SOURCE_DIR) / "scripts" / "main", tree / "scripts" / "main",
                      fs::copy_options::overwrite_existing);
        for (const char* step : {"setup", "demo", "photo-road", "cloud-app-road", "app-screens"}) {
            auto found = statuses.find(step);
            standIn(tree / "scripts" / step, log, found == statuses.end() ? 0 : found->second);
        }
        auto cmake = statuses.find("cmake");
        standIn(dir / "bin" / "cmake", log, cmake == statuses.end() ? 0 : cmake->second);
        fs::remove(log);
        return testing_support::runCommandApart(
            "env PATH='" + (dir / "bin").string() + ":" + std::getenv("PATH") + "' bash '" +
                (tree / "scripts" / "main").string() + "'",
            dir / "err");
    }
    // The steps that ran, in order.
    std::vector<std::string> ran() const {
        std::vector<std::string> steps;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            steps.push_back(line.substr(0, line.find(' ')));
        }
        return steps;
    }

    TempDir dir;
    fs::path log = dir / "ran";
};

TEST_F(MainJob, EndsNonZeroWhenAnyStepFailsAndNamesIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the job runs its steps as root";
    }
    const std::vector<std::string> everyStep = {"setup", "cmake",          "cmake",
                                                "demo",  "photo-road",     "cloud-app-road",
                                                "app-screens"};
    CommandRun passed = run({});
    EXPECT_EQ(passed.status, 0) << passed.err;
    EXPECT_EQ(ran(), everyStep);
    EXPECT_NE(passed.out.find("the main job: every step passed"), std::string::npos) << passed.out;

    struct Case {
        std::string step;
        std::string named;
    } cases[] = {
        {"app-screens", "the gallery (scripts/app-screens)"},
        {"demo", "the two devices' demo (scripts/demo)"},
        {"photo-road", "the photo road (scripts/photo-road)"},
        {"cloud-app-road", "the cloud road (scripts/cloud-app-road)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        CommandRun failed = run({{c.step, 3}});
        EXPECT_EQ(failed.status, 1) << failed.err;
        EXPECT_NE(failed.err.find("the main job: " + c.named + " failed (status 3)"),
                  std::string::npos)
            << failed.err;
        EXPECT_NE(failed.err.find("the main job failed: 1 of its steps failed:\n  " + c.named),
                  std::string::npos)
            << failed.err;
        // The steps after it do not need it: they run all the same.
        EXPECT_EQ(ran(), everyStep);
    }

    // Nothing runs without the packages or the programs.
    CommandRun noSetup = run({{"setup", 2}});
    EXPECT_EQ(noSetup.status, 1);
    EXPECT_NE(noSetup.err.find("the main job: the setup (scripts/setup) failed (status 2)"),
              std::string::npos)
        << noSetup.err;
    EXPECT_EQ(ran(), std::vector<std::string>{"setup"});
    CommandRun noBuild = run({{"cmake", 1}});
    EXPECT_EQ(noBuild.status, 1);
    EXPECT_NE(noBuild.err.find("the main job: the build failed"), std::string::npos)
        << noBuild.err;
    EXPECT_EQ(ran(), (std::vector<std::string>{"setup", "cmake"}));
}

// The gallery writes every picture it can, and ends 1 when its screens test
// found a fault, naming it.
TEST_F(MainJob, TheGalleryEndsNonZeroWhenItsScreensTestFails) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "network namespaces cannot be made here";
    }
    const fs::path out = dir / "screens";
    standIn(dir / "bin" / "kestrova", log, 0);
    for (int status : {0, 1}) {
        SCOPED_TRACE(status);
        standIn(dir / "bin" / "app_tests", log, status,
                status == 0 ? "" : "tests/app/ScreensTest.cpp:1: Failure");
        standIn(dir / "bin" / "webview_tests", log, 0);
        fs::remove_all(out);
        CommandRun gallery = testing_support::runCommandApart(
            "env DISPLAY=:1 KESTROVA_PROGRAM='" + (dir / "bin" / "kestrova").string() +
                "' KESTROVA_SCREENS_TESTS='" + (dir / "bin" / "app_tests").string() +
                "' KESTROVA_WEB_SCREENS_TESTS='" + (dir / "bin" / "webview_tests").string() +
                "' '" + KESTROVA_SOURCE_DIR + "/scripts/app-screens' '" + out.string() + "'",
            dir / "err");
        EXPECT_EQ(gallery.status, status) << gallery.err;
        EXPECT_TRUE(fs::exists(out / "index.html"));
        if (status != 0) {
            EXPECT_NE(gallery.err.find("Failure"), std::string::npos) << gallery.err;
            EXPECT_NE(gallery.err.find("the gallery is made, but these found faults in it:\n  "
                                       "the screens test"),
                      std::string::npos)
                << gallery.err;
        }
    }
}

}  // namespace
