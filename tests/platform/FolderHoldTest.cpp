// The hold of a data folder: one holder at a time, named to the others,
// or any number that share it and keep a sole holder out; never kept by a
// program the holder starts, never left behind by a holder that died.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/FolderHold.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::FolderHold;

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FolderHoldTest, OneHolderAtATimeAndTheOthersAreToldWhoHoldsIt) {
    testing_support::TempDir folder;
    auto first = FolderHold::take(folder.path(), "kestrova");
    ASSERT_EQ(first.outcome, FolderHold::Outcome::Taken) << first.error;
    ASSERT_NE(first.hold, nullptr);
    const std::string me = std::to_string(::getpid());
    EXPECT_EQ(fileText(folder / FolderHold::kLockFile), me + " kestrova\n");

    // A second hold in this very process is a second holder all the same.
    auto second = FolderHold::take(folder.path(), "kestrova-device");
    EXPECT_EQ(second.outcome, FolderHold::Outcome::Held);
    EXPECT_EQ(second.hold, nullptr);
    EXPECT_EQ(second.holder.pid, ::getpid());
    EXPECT_EQ(second.holder.program, "kestrova");
    EXPECT_EQ(second.holder.describe(), "kestrova (pid " + me + ")");
    // The refused one wrote nothing over the holder's name.
    EXPECT_EQ(fileText(folder / FolderHold::kLockFile), me + " kestrova\n");

    auto asked = FolderHold::holder(folder.path());
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->describe(), "kestrova (pid " + me + ")");

    first.hold.reset();
    EXPECT_FALSE(FolderHold::holder(folder.path()).has_value());
    auto third = FolderHold::take(folder.path(), "kestrova-device");
    EXPECT_EQ(third.outcome, FolderHold::Outcome::Taken);
    EXPECT_EQ(fileText(folder / FolderHold::kLockFile), me + " kestrova-device\n");
}

// A data folder that cannot be made is said as such, with its reason,
// whether the hold is sole or shared: not as a lock file that is missing.
TEST(FolderHoldTest, AFolderThatCannotBeMadeIsSaidWithItsReason) {
    testing_support::TempDir dir;
    std::ofstream(dir / "file") << "not a folder";
    for (const fs::path& folder : {dir / "file", dir / "file" / "home"}) {
        SCOPED_TRACE(folder.string());
        const std::string says =
            "cannot make the data folder " + folder.string() + ": Not a directory";
        auto sole = FolderHold::take(folder, "kestrova");
        EXPECT_EQ(sole.outcome, FolderHold::Outcome::Failed);
        EXPECT_EQ(sole.error, says);
        auto shared = FolderHold::takeShared(folder);
        EXPECT_EQ(shared.outcome, FolderHold::Outcome::Failed);
        EXPECT_EQ(shared.error, says);
    }
    // A folder that is missing is made, as before.
    auto made = FolderHold::take(dir / "new" / "home", "kestrova");
    EXPECT_EQ(made.outcome, FolderHold::Outcome::Taken) << made.error;
}

// Asking makes no file, and a lock file that nobody holds (its holder
// ended) names nobody.
TEST(FolderHoldTest, AskingWhoHoldsTheFolderTakesAndWritesNothing) {
    testing_support::TempDir folder;
    EXPECT_FALSE(FolderHold::holder(folder.path()).has_value());
    EXPECT_TRUE(fs::is_empty(folder.path()));

    std::ofstream(folder / FolderHold::kLockFile) << "4242 kestrova\n";
    EXPECT_FALSE(FolderHold::holder(folder.path()).has_value());
    auto taken = FolderHold::take(folder.path(), "kestrova");
    EXPECT_EQ(taken.outcome, FolderHold::Outcome::Taken);
    // Asked while held, and the hold stays whole.
    EXPECT_TRUE(FolderHold::holder(folder.path()).has_value());
    EXPECT_EQ(FolderHold::take(folder.path(), "x").outcome, FolderHold::Outcome::Held);
}

// Runs of the cloud client share the folder: none of them turns another
// away, and while any holds it no sole holder takes it, nor does one take
// it beside a sole holder. A shared holder writes no name, so the text a
// sole holder left stays and names nobody while the folder is shared.
TEST(FolderHoldTest, SharedHoldersStandTogetherAndNoSoleHolderBesideThem) {
    testing_support::TempDir folder;
    const std::string me = std::to_string(::getpid());
    ASSERT_EQ(FolderHold::take(folder.path(), "kestrova").outcome, FolderHold::Outcome::Taken);
    const std::string earlier = me + " kestrova\n";
    ASSERT_EQ(fileText(folder / FolderHold::kLockFile), earlier);

    auto first = FolderHold::takeShared(folder.path());
    ASSERT_EQ(first.outcome, FolderHold::Outcome::Taken) << first.error;
    ASSERT_NE(first.hold, nullptr);
    auto second = FolderHold::takeShared(folder.path());
    ASSERT_EQ(second.outcome, FolderHold::Outcome::Taken) << second.error;
    EXPECT_EQ(fileText(folder / FolderHold::kLockFile), earlier);
    // Asking who holds it finds the shared holders, named by their kind.
    auto asked = FolderHold::holder(folder.path());
    ASSERT_TRUE(asked.has_value());
    EXPECT_TRUE(asked->shared);
    EXPECT_EQ(asked->pid, 0);

    auto refused = FolderHold::take(folder.path(), "kestrova-device");
    EXPECT_EQ(refused.outcome, FolderHold::Outcome::Held);
    EXPECT_EQ(refused.hold, nullptr);
    EXPECT_TRUE(refused.holder.shared);
    EXPECT_EQ(refused.holder.pid, 0);
    EXPECT_EQ(refused.holder.program, "");
    EXPECT_EQ(refused.holder.describe(), "the command-line cloud client (kestrova-cloud)");
    EXPECT_EQ(fileText(folder / FolderHold::kLockFile), earlier);

    // One shared holder is enough to keep a sole one out.
    first.hold.reset();
    EXPECT_TRUE(FolderHold::take(folder.path(), "kestrova").holder.shared);
    second.hold.reset();
    auto sole = FolderHold::take(folder.path(), "kestrova-device");
    ASSERT_EQ(sole.outcome, FolderHold::Outcome::Taken);

    auto late = FolderHold::takeShared(folder.path());
    EXPECT_EQ(late.outcome, FolderHold::Outcome::Held);
    EXPECT_EQ(late.hold, nullptr);
    EXPECT_FALSE(late.holder.shared);
    EXPECT_EQ(late.holder.describe(), "kestrova-device (pid " + me + ")");
    ASSERT_TRUE(FolderHold::holder(folder.path()).has_value());
    EXPECT_EQ(FolderHold::holder(folder.path())->program, "kestrova-device");
}

// The client may be the first program on a new home: it makes the lock
// file, closed to others as a sole holder makes it, and leaves it empty.
TEST(FolderHoldTest, ASharedHolderMakesTheLockFileAndLeavesItEmpty) {
    testing_support::TempDir folder;
    auto shared = FolderHold::takeShared(folder.path());
    ASSERT_EQ(shared.outcome, FolderHold::Outcome::Taken) << shared.error;
    struct stat made {};
    ASSERT_EQ(::lstat((folder / FolderHold::kLockFile).c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_EQ(made.st_size, 0);
    auto refused = FolderHold::take(folder.path(), "kestrova");
    EXPECT_EQ(refused.outcome, FolderHold::Outcome::Held);
    EXPECT_TRUE(refused.holder.shared);
    EXPECT_EQ(fileText(folder / FolderHold::kLockFile), "");
}

// A holder that has not written its name yet, or a file of something else,
// is still a holder; only the message knows less.
TEST(FolderHoldTest, AHolderWithoutItsNameIsDescribedAsWhatIsKnown) {
    FolderHold::Holder unknown;
    EXPECT_EQ(unknown.describe(), "another program (its pid not written yet)");
    FolderHold::Holder device{77, "kestrova-device"};
    EXPECT_EQ(device.describe(), "kestrova-device (pid 77)");
}

TEST(FolderHoldTest, AProgramTheHolderStartsDoesNotKeepTheHold) {
    testing_support::TempDir folder;
    auto taken = FolderHold::take(folder.path(), "kestrova");
    ASSERT_EQ(taken.outcome, FolderHold::Outcome::Taken);
    // A program started as the application starts the file opener.
    pid_t child = 0;
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    taken.hold.reset();
    EXPECT_FALSE(FolderHold::holder(folder.path()).has_value());
    EXPECT_EQ(FolderHold::take(folder.path(), "kestrova").outcome, FolderHold::Outcome::Taken);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// However the holder ends, the kernel lets go of its hold: here it is
// killed while holding, in a process of its own.
TEST(FolderHoldTest, AHolderKilledWhileHoldingBlocksNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The killed process runs this test again from its start: it is told
    // the folder, and makes none of its own that its death would leave.
    constexpr const char* kFolder = "KESTROVA_TEST_HOLD_FOLDER";
    std::optional<testing_support::TempDir> own;
    fs::path folder;
    if (const char* given = std::getenv(kFolder)) {
        folder = given;
    } else {
        own.emplace();
        folder = own->path();
        ::setenv(kFolder, folder.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            auto held = FolderHold::take(folder, "kestrova-device");
            if (held.outcome == FolderHold::Outcome::Taken) {
                // The test binary's own home of this process, which a
                // process that is killed cannot remove as it ends.
                std::error_code ignored;
                fs::remove_all(std::getenv("HOME"), ignored);
                ::raise(SIGKILL);
            }
            std::exit(1);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(kFolder);
    // Its name is still in the file; it decides nothing.
    EXPECT_NE(fileText(folder / FolderHold::kLockFile).find(" kestrova-device\n"),
              std::string::npos);
    EXPECT_FALSE(FolderHold::holder(folder).has_value());
    EXPECT_EQ(FolderHold::take(folder, "kestrova").outcome, FolderHold::Outcome::Taken);
}

// The folder is the user's own; a link planted at the lock file's name is
// not followed to make or lock a file elsewhere, by a sole holder or a
// shared one.
TEST(FolderHoldTest, ALinkAtTheLockFilesNameIsNotFollowed) {
    using Take = FolderHold::Result (*)(const fs::path&);
    const std::pair<const char*, Take> takers[] = {
        {"sole", [](const fs::path& folder) { return FolderHold::take(folder, "kestrova"); }},
        {"shared", [](const fs::path& folder) { return FolderHold::takeShared(folder); }},
    };
    for (const auto& [kind, take] : takers) {
        SCOPED_TRACE(kind);
        testing_support::TempDir folder;
        testing_support::TempDir elsewhere;
        fs::create_symlink(elsewhere / "planted", folder / FolderHold::kLockFile);
        auto taken = take(folder.path());
        EXPECT_EQ(taken.outcome, FolderHold::Outcome::Failed);
        EXPECT_NE(taken.error.find((folder / FolderHold::kLockFile).string()), std::string::npos)
            << taken.error;
        EXPECT_FALSE(fs::exists(elsewhere / "planted"));
    }
}

// A lock file that is not a plain file (a FIFO, a folder) is said with a
// reason at once: opening a FIFO must not wait for a writer that never
// comes.
TEST(FolderHoldTest, ALockFileThatIsNotAPlainFileIsSaidAtOnce) {
    using Take = FolderHold::Result (*)(const fs::path&);
    const std::pair<const char*, Take> takers[] = {
        {"sole", [](const fs::path& folder) { return FolderHold::take(folder, "kestrova"); }},
        {"shared", [](const fs::path& folder) { return FolderHold::takeShared(folder); }},
        {"asked",
         [](const fs::path& folder) {
             FolderHold::Result asked;
             asked.outcome = FolderHold::holder(folder) ? FolderHold::Outcome::Held
                                                        : FolderHold::Outcome::Failed;
             return asked;
         }},
    };
    struct Kind {
        const char* name;
        bool (*make)(const fs::path&);
        const char* reason;
    };
    const Kind kinds[] = {
        {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "it is a FIFO (a named pipe)"},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); }, "Is a directory"},
    };
    for (const auto& kind : kinds) {
        for (const auto& [taker, take] : takers) {
            SCOPED_TRACE(std::string(kind.name) + " " + taker);
            testing_support::TempDir folder;
            const fs::path file = folder / FolderHold::kLockFile;
            ASSERT_TRUE(kind.make(file));
            // Asked in a child of its own, so that a wait that never ends
            // fails the test instead of hanging it.
            const std::string expected =
                std::string(taker) == "asked" ? ""
                                              : "cannot open " + file.string() + ": " + kind.reason;
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto taken = take(folder.path());
                ::_exit(taken.outcome == FolderHold::Outcome::Failed && taken.error == expected
                            ? 0
                            : 1);
            }
            int status = -1;
            bool ended = false;
            for (int i = 0; i < 1000 && !ended; ++i) {
                ended = ::waitpid(child, &status, WNOHANG) == child;
                if (!ended) {
                    ::usleep(10000);
                }
            }
            if (!ended) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
            }
            EXPECT_TRUE(ended) << "still opening the lock file after 10 s";
            EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "not said as: " << expected;
            EXPECT_EQ(fs::symlink_status(file).type(),
                      std::string(kind.name) == "fifo" ? fs::file_type::fifo
                                                       : fs::file_type::directory);
        }
    }
}

}  // namespace
