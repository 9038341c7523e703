// The user's home as the programs find it: HOME when it holds an absolute
// path, else the password database's entry for the user the process runs
// as, never another user's, and no home at all said so. Each case runs in
// a child of its own mount namespace, as a user of its own, with a password
// database of the test's bound over /etc/passwd there.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Paths.h"
#include "platform/PhotoLibrary.h"
#include "platform/Settings.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Users of the test's password database; one it does not list.
constexpr uid_t kWalker = 4230;
constexpr uid_t kNoHome = 4231;
constexpr uid_t kRelativeHome = 4232;
constexpr uid_t kUnlisted = 4239;

struct HomeFound {
    std::string home;
    std::string why;
    std::string data;
    std::string config;
    std::string pictures;
    bool ran = false;
};

// What the process finds as `uid`, with HOME as given (unset when empty of
// a value), the XDG folders unset, and `passwd` as the password database.
HomeFound findHomeAs(uid_t uid, const std::optional<std::string>& home, const fs::path& passwd) {
    int results[2];
    if (::pipe(results) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return {};
    }
    if (child == 0) {
        ::close(results[0]);
        std::string said;
        // The settings as they stand, read before the user changes.
        platform::Settings::update([](platform::Settings& s) { s.photos.libraryFolder = ""; });
        platform::Paths::clearRoot();
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
            ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
            ::setresuid(uid, uid, uid) == 0) {
            if (home) {
                ::setenv("HOME", home->c_str(), 1);
            } else {
                ::unsetenv("HOME");
            }
            for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_PICTURES_DIR"}) {
                ::unsetenv(name);
            }
            std::string why;
            const fs::path found = platform::Paths::userHome(&why);
            said = nlohmann::json{{"home", found.string()},
                                  {"why", why},
                                  {"data", platform::Paths::homeLocation().string()},
                                  {"config", platform::Paths::configLocation().string()},
                                  {"pictures", platform::PhotoLibrary::defaultFolder().string()}}
                       .dump();
        }
        (void)!::write(results[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(results[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(results[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    const auto answer = nlohmann::json::parse(said, nullptr, false);
    if (!answer.is_object()) {
        return {};
    }
    return {answer.value("home", ""), answer.value("why", ""),     answer.value("data", ""),
            answer.value("config", ""), answer.value("pictures", ""), true};
}

TEST(UserHomeTest, TheHomeIsHomeOrThePasswordDatabasesForThisUserAndNeverAnothers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a password database of the test's own, and another user, need root";
    }
    testing_support::TempDir dir;
    const fs::path walker = dir / "walker";
    const fs::path passwd = dir / "passwd";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n"
                          << "walker:x:" << kWalker << ":" << kWalker << "::" << walker.string()
                          << ":/bin/sh\n"
                          << "homeless:x:" << kNoHome << ":" << kNoHome << ":::/bin/sh\n"
                          << "drifter:x:" << kRelativeHome << ":" << kRelativeHome
                          << "::drifting:/bin/sh\n";
    ::chmod(passwd.c_str(), 0644);

    struct Case {
        const char* what;
        uid_t uid;
        std::optional<std::string> home;
        std::string found;  // empty: none, said
        std::string why;
    } cases[] = {
        {"HOME as set", kWalker, (dir / "elsewhere").string(), (dir / "elsewhere").string(), ""},
        {"HOME unset", kWalker, std::nullopt, walker.string(), ""},
        {"HOME empty", kWalker, "", walker.string(), ""},
        {"HOME relative", kWalker, "walker", walker.string(), ""},
        {"no entry", kUnlisted, std::nullopt, "",
         "no home folder: HOME is not set, and the password database has no entry for user " +
             std::to_string(kUnlisted)},
        {"no entry, HOME relative", kUnlisted, "relative", "",
         "no home folder: HOME (relative) is not an absolute path, and the password database "
         "has no entry for user " +
             std::to_string(kUnlisted)},
        {"an entry without a home", kNoHome, std::nullopt, "",
         "no home folder: HOME is not set, and the password database gives user " +
             std::to_string(kNoHome) + " no home"},
        {"an entry whose home is relative", kRelativeHome, std::nullopt, "",
         "no home folder: HOME is not set, and the password database gives user " +
             std::to_string(kRelativeHome) + " the home drifting, which is not an absolute path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HomeFound got = findHomeAs(c.uid, c.home, passwd);
        ASSERT_TRUE(got.ran) << "the child could not take the test's password database and user";
        EXPECT_EQ(got.home, c.found);
        EXPECT_EQ(got.why, c.why);
        if (c.found.empty()) {
            // Nowhere, rather than root's folders or the working folder.
            EXPECT_EQ(got.data, "");
            EXPECT_EQ(got.config, "");
            EXPECT_EQ(got.pictures, "");
        } else {
            EXPECT_EQ(got.data, c.found + "/.local/share/kestrova");
            EXPECT_EQ(got.config, c.found + "/.config/kestrova");
            EXPECT_EQ(got.pictures, c.found + "/Pictures");
        }
    }
}

}  // namespace
