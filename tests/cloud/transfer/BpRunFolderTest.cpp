#include "cloud/transfer/BpRunFolder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/BpFileManager.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// What a process that ended left in the cache's root goes with the next
// run, whoever made it; the folder of a process that lives (another run,
// here flock(1) holding it) and this process's own stay.
TEST(BpRunFolder, WhatAnEndedProcessLeftGoesAndALiveOnesStays) {
    testing_support::TempHome home;
    const fs::path root = BpFileManager().rootDir();
    fs::create_directories(root / ".kestrova-cloud-dead01");
    std::ofstream(root / ".kestrova-cloud-dead01/3~tmp") << "a cut download";
    fs::create_directories(root / ".kestrova-cloud-alive1");
    std::ofstream(root / ".kestrova-cloud-alive1/1~tmp") << "a download under way";
    std::ofstream(root / ".kestrova-cloud-12345~tmp") << "an older version's";
    fs::create_directories(root / "Home/7/.transport");
    std::ofstream(root / "Home/7/.transport/a.bin~tmp") << "the drive's own a.bin~tmp";
    auto own = BpRunFolder::freshPath("~tmp");
    ASSERT_TRUE(own);
    std::ofstream(*own) << "this process's";

    // Another process holds its folder until told to end: the shell opens
    // it, flock(1) locks what the shell opened, and the shell becomes a
    // sleep that keeps it open.
    const std::string ready = (root / "ready").string();
    const std::string script = "exec 9<'" + (root / ".kestrova-cloud-alive1").string() +
                               "' && flock 9 && touch '" + ready + "' && exec sleep 600";
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) {
        ::usleep(50000);
    }
    ASSERT_TRUE(fs::exists(ready));
    fs::remove(ready);

    BpRunFolder::removeLeftovers();
    auto names = namesIn(root);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".kestrova-cloud-dead01"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".kestrova-cloud-12345~tmp"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".kestrova-cloud-alive1"), 1);
    EXPECT_TRUE(fs::exists(*own));
    EXPECT_TRUE(fs::exists(root / "Home/7/.transport/a.bin~tmp"));

    // Once it ends, its folder goes too.
    ::kill(holder, SIGTERM);
    int ended = 0;
    ASSERT_EQ(::waitpid(holder, &ended, 0), holder);
    BpRunFolder::removeLeftovers();
    EXPECT_FALSE(fs::exists(root / ".kestrova-cloud-alive1"));
    EXPECT_TRUE(fs::exists(*own));
    BpRunFolder::removeOwn();
    EXPECT_FALSE(fs::exists(fs::path(*own).parent_path()));
}
