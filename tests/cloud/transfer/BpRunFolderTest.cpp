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

// Another process that holds what the shell opens with `opening` (its
// descriptor 9) until told to end: flock(1) locks it, and the shell becomes
// a sleep that keeps it open. Returns once the lock is taken.
pid_t holder(const std::string& opening, const fs::path& ready) {
    const std::string script = "exec 9" + opening + " && flock 9 && touch '" + ready.string() +
                               "' && exec sleep 600";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) {
        ::usleep(50000);
    }
    fs::remove(ready);
    return pid;
}

}  // namespace

// What a process that ended left in the cache's root goes with the next
// run, whoever made it; the folder of a process that lives (another run
// holding its lock file, or an older version's holding the folder itself,
// here flock(1) for each) and this process's own stay.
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

    fs::create_directories(root / ".kestrova-cloud-alive2");
    std::ofstream(root / ".kestrova-cloud-alive2/run.lock");
    std::ofstream(root / ".kestrova-cloud-alive2/1~tmp") << "a download under way";
    // Opened for reading and writing, as a lock file must be on NFS.
    const pid_t run = holder("<>'" + (root / ".kestrova-cloud-alive2/run.lock").string() + "'",
                             root / "ready");
    ASSERT_GT(run, 0);
    const pid_t older = holder("<'" + (root / ".kestrova-cloud-alive1").string() + "'", root / "ready");
    ASSERT_GT(older, 0);

    BpRunFolder::removeLeftovers();
    auto names = namesIn(root);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".kestrova-cloud-dead01"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".kestrova-cloud-12345~tmp"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".kestrova-cloud-alive1"), 1);
    EXPECT_TRUE(fs::exists(root / ".kestrova-cloud-alive2/1~tmp"));
    EXPECT_TRUE(fs::exists(*own));
    EXPECT_TRUE(fs::exists(root / "Home/7/.transport/a.bin~tmp"));

    // Once they end, their folders go too.
    for (pid_t pid : {run, older}) {
        ::kill(pid, SIGTERM);
        int ended = 0;
        ASSERT_EQ(::waitpid(pid, &ended, 0), pid);
    }
    BpRunFolder::removeLeftovers();
    EXPECT_FALSE(fs::exists(root / ".kestrova-cloud-alive1"));
    EXPECT_FALSE(fs::exists(root / ".kestrova-cloud-alive2"));
    EXPECT_TRUE(fs::exists(*own));
    BpRunFolder::removeOwn();
    EXPECT_FALSE(fs::exists(fs::path(*own).parent_path()));
}
