/*
 * Exercises the JSON-backed key/value store through real files in temporary folders. Most tests
 * write through one instance and then open a second on the same path, so the values checked come
 * from disk and not from memory. The failure tests put an obstacle at the path, capture the log,
 * and check both the reported reason and that neither the old value nor the unreadable bytes are
 * lost. An unreadable file counts as empty when opened and is moved aside only by the first
 * change, so the order of opening, changing and checking matters.
 */
#include "platform/UserDefaults.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using platform::UserDefaults;
using testing_support::TempDir;
using testing_support::TempHome;

TEST(UserDefaultsTest, ValuesSurviveANewInstanceAndTheFileIsPrivate) {
    TempDir dir;
    auto file = dir / "prefs.json";
    {
        // The scope ends this instance before the file is opened again, so nothing below can be
        // answered from its memory.
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.stringForKey("name"));
        EXPECT_TRUE(defaults.setString("name", "小明的手机"));
        EXPECT_TRUE(defaults.setObject("record", {{"id", 7}, {"list", {1, 2}}}));
        EXPECT_TRUE(defaults.setString("gone", "x"));
        EXPECT_TRUE(defaults.removeObject("gone"));
    }
    UserDefaults again(file);
    EXPECT_EQ(again.stringForKey("name"), "小明的手机");
    EXPECT_EQ(again.objectForKey("record")["list"][1], 2);
    EXPECT_TRUE(again.objectForKey("gone").is_null());
    EXPECT_FALSE(again.stringForKey("record"));  // not a string

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: 0600 is read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UserDefaultsTest, AFailedWriteKeepsTheOldValue) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    UserDefaults defaults(dir / "sub" / "prefs.json");
    ASSERT_TRUE(defaults.setString("k", "old"));
    // The folder turns into a file: no write can succeed, even as root.
    std::filesystem::remove_all(dir / "sub");
    ASSERT_TRUE(platform::writeFileAtomically(dir / "sub", "x"));
    EXPECT_FALSE(defaults.setString("k", "new"));
    // The failed change must not stay in memory either, or readers would see a value that is gone
    // after a restart.
    EXPECT_EQ(defaults.stringForKey("k"), "old");
}

// A write that fails says the system's reason in the log, and leaves no
// temporary file behind.
TEST(UserDefaultsTest, AFailedWriteSaysTheSystemsReason) {
    {
        TempDir dir;
        std::filesystem::create_directory(dir / "sub");
        UserDefaults defaults(dir / "sub" / "prefs.json");
        std::filesystem::remove_all(dir / "sub");
        ASSERT_TRUE(platform::writeFileAtomically(dir / "sub", "x"));
        // Capturing starts after the setup, so the lines checked come from the failing write. The
        // block also ends this capture before the second half starts its own.
        testing_support::LogCapture log;
        EXPECT_FALSE(defaults.setString("k", "new"));
        EXPECT_TRUE(log.contains("UserDefaults: cannot write " + (dir / "sub/prefs.json").string() +
                                 ": Not a directory"))
            << (log.lines().empty() ? "" : log.lines().back());
    }
    // The skip leaves the test here, after the half that needs no special rights has already run.
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "a small disk needs root";
    }
    TempDir dir;
    testing_support::SmallDisk disk(dir / "full", 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    UserDefaults defaults(dir / "full" / "prefs.json");
    // This has to be saved while there is still room: it is the value the failed write must
    // preserve.
    ASSERT_TRUE(defaults.setString("k", "old"));
    {
        std::ofstream fill(dir / "full" / "fill", std::ios::binary);
        const std::string block(4096, 'f');
        // 32 blocks of 4096 bytes make 128 KiB, twice the size of the disk, so the loop ends at
        // the first write that fails and not by its count.
        for (int i = 0; i < 32 && fill.write(block.data(), block.size()); ++i) {
        }
    }
    testing_support::LogCapture log;
    // The value alone is 8192 bytes, two of the blocks above, so it cannot fit in a remainder too
    // small for one.
    EXPECT_FALSE(defaults.setString("k", std::string(8192, 'n')));
    EXPECT_TRUE(log.contains("UserDefaults: cannot write " + (dir / "full/prefs.json").string() +
                             ": No space left on device"))
        << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(defaults.stringForKey("k"), "old");
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(dir / "full")) {
        left.push_back(e.path().filename().string());
    }
    // A directory iterator gives no fixed order, so the names are sorted before the comparison.
    // Comparing the whole list catches a leftover temporary file whatever its name.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fill", "prefs.json"}));
}

TEST(UserDefaultsTest, ABrokenFileStartsEmptyAndNoTemporaryFilesAreLeft) {
    TempDir dir;
    auto file = dir / "prefs.json";
    ASSERT_TRUE(platform::writeFileAtomically(file, "{not json"));
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.objectForKey("anything").is_null());
    EXPECT_TRUE(defaults.setString("a", "b"));
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    // The second name is the broken original, moved aside by setString. Opening and reading alone
    // would have left it in place.
    EXPECT_EQ(left, (std::vector<std::string>{"prefs.json", "prefs.unreadable.json"}));
}

// Preferences that cannot be read are never written over: the first change
// sets them aside beside the file, numbered where that name is taken, and
// says so once with where.
TEST(UserDefaultsTest, PreferencesThatCannotBeReadAreSetAsideBeforeTheFirstChange) {
    TempDir dir;
    const auto file = dir / "prefs.json";
    // The label names the case in failure output, bytes is the whole file content, and why is the
    // exact text expected between the brackets of the log line.
    struct Case {
        const char* what;
        std::string bytes;
        std::string why;
    };
    // The cases share one folder and run in order, so each finds the files set aside by those
    // before it. Several hold a nickname that a lenient reader could still pick out, yet none of
    // it may be used. The first exceeds the limit because the filler alone is as long as the
    // limit. The "too deep" one reaches 41 levels: the object and 40 lists.
    const Case cases[] = {
        {"larger than the most",
         R"({"userDevNickName": "Big", "keep": ")" +
             std::string(platform::kSettingsFileMaxBytes, 'x') + "\"}",
         "larger than " + std::to_string(platform::kSettingsFileMaxBytes) + " bytes"},
        {"not JSON", "userDevNickName = Bob\nkeep = me\n", "not a JSON object"},
        {"cut short", R"({"userDevNickName":"Bob","keep":"me")", "cut short"},
        {"cut short in a key", R"({"userDevNickName": "Zed", "usern)", "cut short"},
        {"empty", "", "empty"},
        {"only blanks", " \n\t\n", "empty"},
        {"not UTF-8", "{\"userDevNickName\": \"Z\xff" "d\", \"keep\": \"me\"}", "not UTF-8"},
        // Well-formed UTF-8 whose escape stands for no character.
        {"a lone surrogate", R"({"userDevNickName": "\ud800X", "keep": "me"})",
         "not UTF-8: an escape names half a character"},
        {"a number too large", R"({"userDevNickName": "Bob", "n": 1e999})",
         "holds a number too large"},
        {"more after the object", R"({"userDevNickName": "Bob"} x)", "not a JSON object"},
        {"a list", R"([{"userDevNickName": "Bob"}])", "not a JSON object"},
        {"too deep", R"({"userDevNickName": "Bob", "deep": )" + std::string(40, '[') +
                         std::string(40, ']') + "}",
         "nests deeper than 32 levels"},
    };
    std::vector<std::pair<std::filesystem::path, std::string>> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::writeFileAtomically(file, c.bytes));
        testing_support::LogCapture log;
        {
            UserDefaults defaults(file);
            EXPECT_FALSE(defaults.stringForKey("userDevNickName"));
            // Two changes follow, since only the first may set the file aside. The second finds a
            // file this instance wrote itself, and the count of "set aside" below must stay at 1.
            EXPECT_TRUE(defaults.setString("userDevNickName", "vm"));
            EXPECT_TRUE(defaults.setString("another", "change"));
        }
        // The first case gets the plain name. After that the number equals the files already kept,
        // so the third case expects "prefs.unreadable (2).json".
        const auto aside =
            dir / (kept.empty() ? std::string("prefs.unreadable.json")
                                : "prefs.unreadable (" + std::to_string(kept.size()) + ").json");
        EXPECT_TRUE(log.contains("UserDefaults: " + file.string() + " could not be read (" +
                                 c.why + "); set aside as " + aside.string()))
            << (log.lines().empty() ? "" : log.lines().back());
        EXPECT_EQ(log.count("set aside"), 1u);
        // A position of 0 means the reason starts with these words. The oversized case is exempt
        // from the single-line check.
        if (c.why.rfind("larger than", 0) != 0) {
            // Said once: the line above is the only one about the file.
            EXPECT_EQ(log.count(file.string()), 1u);
        }
        kept.emplace_back(aside, c.bytes);
        // Every earlier file is read again in each round, so a later case that overwrote one of
        // them would fail here.
        for (const auto& [path, bytes] : kept) {
            // Not EXPECT_EQ: the large one would be printed whole.
            EXPECT_TRUE(platform::readFile(path) == bytes) << path;
        }
        UserDefaults again(file);
        EXPECT_EQ(again.stringForKey("userDevNickName"), "vm");
        EXPECT_EQ(again.stringForKey("another"), "change");
    }
}

TEST(UserDefaultsTest, ADocumentNestedTooDeepIsKeptAsideAndTheDefaultsStartEmpty) {
    // 33 is one level past the limit of 32. The far larger depths could exhaust the stack of a
    // reader that recursed once per level.
    for (int depth : {33, 5000, 100000}) {
        SCOPED_TRACE(depth);
        TempDir dir;
        auto file = dir / "prefs.json";
        // The outer object is itself one level, so depth - 1 lists bring the total to depth.
        std::string deep = R"({"name": "kept", "deep": )" + std::string(depth - 1, '[') +
                           std::string(depth - 1, ']') + "}";
        ASSERT_TRUE(platform::writeFileAtomically(file, deep));
        testing_support::LogCapture log;
        {
            UserDefaults defaults(file);
            EXPECT_FALSE(defaults.stringForKey("name"));
            EXPECT_TRUE(defaults.setString("a", "b"));
        }
        EXPECT_TRUE(log.contains("prefs.unreadable.json"));
        EXPECT_EQ(platform::readFile(dir / "prefs.unreadable.json"), deep);
        auto saved = platform::readFile(file);
        ASSERT_TRUE(saved);
        // The new file holds just the one small entry. Even the shortest document here, at depth
        // 33, is 90 bytes, so a size below 64 shows that nothing of it was carried over.
        EXPECT_LT(saved->size(), 64u);
        EXPECT_EQ(UserDefaults(file).stringForKey("a"), "b");
    }
    // As deep as allowed, with brackets inside texts that do not count.
    TempDir dir;
    auto file = dir / "prefs.json";
    // The object and 31 lists make exactly 32 levels. The text holds 11 opening brackets that are
    // never closed, so counting them would give 43 and wrongly refuse the file. Its escaped quote
    // must not be taken for the end of the text.
    std::string allowed =
        R"({"text": "[[[[{{{{\"[[[", "deep": )" + std::string(31, '[') + std::string(31, ']') + "}";
    ASSERT_TRUE(platform::writeFileAtomically(file, allowed));
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringForKey("text"), "[[[[{{{{\"[[[");
    EXPECT_TRUE(defaults.setString("a", "b"));
    // Checked after a change, because that is the moment an unreadable file would be moved.
    EXPECT_FALSE(std::filesystem::exists(dir / "prefs.unreadable.json"));
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    TempDir dir;
    // All threads share this one instance and write 100 different keys. A save built from a state
    // that lacked another thread's change, and landing last, would lose that key on disk.
    UserDefaults defaults(dir / "prefs.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; a
        // reference could mix up the key names.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                defaults.setString("k" + std::to_string(t) + "_" + std::to_string(i), "v");
            }
        });
    }
    // Joining first ensures that every write has finished before the file is read again.
    for (auto& t : threads)
        t.join();
    UserDefaults reread(dir / "prefs.json");
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(reread.stringForKey("k" + std::to_string(t) + "_" + std::to_string(i)), "v");
}

TEST(UserDefaultsTest, StandardDefaultsFollowTheApplicationRoot) {
    TempHome home;
    UserDefaults::standard().setString("where", "first");
    EXPECT_TRUE(std::filesystem::exists(platform::Paths::config() / "preferences.json"));
    {
        // The inner home moves the application root while it lives. standard() must then answer
        // from the new place and not from values loaded under the first one.
        TempHome other;
        EXPECT_FALSE(UserDefaults::standard().stringForKey("where"));
    }
}

// A folder where the preferences should be is said with the system's
// reason when it is read and once when changes cannot be kept.
TEST(UserDefaultsTest, AFolderInPlaceOfThePreferencesIsSaidWithItsReason) {
    TempDir dir;
    auto file = dir / "prefs.json";
    // The child keeps the folder from being empty, so a plain remove could not clear it out of the
    // way of a write.
    std::filesystem::create_directories(file / "x");
    // Capturing has to begin before the constructor, which is where the failed read is reported.
    testing_support::LogCapture log;
    UserDefaults defaults(file);
    EXPECT_TRUE(log.contains("UserDefaults: cannot read " + file.string() +
                             ": Is a directory; starting empty"));
    EXPECT_FALSE(defaults.setString("name", "x"));
    EXPECT_TRUE(log.contains("UserDefaults: cannot write " + file.string() + ": Is a directory"));
    EXPECT_FALSE(defaults.setString("other", "y"));
    // Both changes fail, but the second adds no line, so a lasting fault does not fill the log.
    EXPECT_EQ(log.count("cannot write"), 1u);
    EXPECT_FALSE(defaults.stringForKey("name"));
}
