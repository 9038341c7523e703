/*
 * Checks how a path's extension maps to a type code and categories, how existence is tested, and
 * how dated random file names are made. The type test drives every path through the code lookup
 * and all seven category predicates, then looks at the extension table itself. The name tests
 * install a ManualClock through ScopedClock before asking for names, because the date in a name
 * comes from the platform clock, and they work in a TempDir. The last test uses up a whole day's
 * numbers from several threads, then repeats the search in a folder that is almost full.
 */
#include "common/KSFileUtility.h"

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/TempDir.h"

using testing_support::TempDir;

TEST(KSFileUtilityTest, TypeCodesAndCategories) {
    struct Case {
        Text path;
        int code;
        // An empty string means no category at all, which is not the same as an unknown type:
        // "voice.m4a" has code 57 yet belongs to none.
        const char*
            categories;  // i image, v video, a audio, d document, z archive, p program, w web
    };
    // The lookup ignores case and goes by the last extension of the last path component:
    // "archive.tar.zip" counts as zip, while the dot in "/dir.jpg/file" belongs to a directory and
    // gives 0. A null or empty path also gives 0.
    const Case cases[] = {
        {"a.jpg", 2, "i"},
        {"/x/PHOTO.JPG", 2, "i"},
        {"b.jpeg", 5, "i"},
        {"c.Tiff", 7, "i"},
        {"movie.mkv", 41, "v"},
        {"clip.F4V", 46, "v"},
        {"song.flac", 45, "a"},
        {"voice.m4a", 57, ""},
        {"x.caf", 56, ""},
        {"notes.lrc", 43, "d"},
        {"a.pptx", 27, "d"},
        {"pack.7z", 31, "z"},
        {"seed.torrent", 32, "z"},
        {"setup.msi", 48, "p"},
        {"index.php", 53, "w"},
        {"a.tar", 0, ""},
        {"noextension", 0, ""},
        {"/dir.jpg/file", 0, ""},
        {"archive.tar.zip", 30, "z"},
        {std::nullopt, 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string what = textOrNull(c.path);
        EXPECT_EQ(KSFileUtility::detectFileType(c.path), c.code) << what;
        std::string cats = c.categories;
        // Each predicate is compared with this for true and false alike, so a type that slips into
        // a second category fails as surely as one missing from its own.
        auto has = [&](char k) { return cats.find(k) != std::string::npos; };
        EXPECT_EQ(KSFileUtility::isImageFile(c.path), has('i')) << what;
        EXPECT_EQ(KSFileUtility::isVedioFile(c.path), has('v')) << what;
        EXPECT_EQ(KSFileUtility::isAudioFile(c.path), has('a')) << what;
        EXPECT_EQ(KSFileUtility::isDocumentFile(c.path), has('d')) << what;
        EXPECT_EQ(KSFileUtility::isArchiveFile(c.path), has('z')) << what;
        EXPECT_EQ(KSFileUtility::isAppFile(c.path), has('p')) << what;
        EXPECT_EQ(KSFileUtility::isWWWWebFile(c.path), has('w')) << what;
    }
    // Every code 1 to 57 appears exactly once.
    std::set<int> codes;
    // 57 different integers with lowest 1 and highest 57 leave no gap in the range.
    for (const auto& e : KSFileUtility::kExtensions) {
        codes.insert(e.code);
    }
    EXPECT_EQ(codes.size(), 57u);
    EXPECT_EQ(*codes.begin(), 1);
    EXPECT_EQ(*codes.rbegin(), 57);
}

TEST(KSFileUtilityTest, FileExistence) {
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // checks. A directory counts as existing too.
    std::ofstream(dir / "f") << "x";
    EXPECT_TRUE(KSFileUtility::isFileExist((dir / "f").string()));
    EXPECT_TRUE(KSFileUtility::isFileExist(dir.path().string()));
    EXPECT_FALSE(KSFileUtility::isFileExist((dir / "missing").string()));
    EXPECT_FALSE(KSFileUtility::isFileExist(std::nullopt));
}

TEST(KSFileUtilityTest, RandomNameIsTheUtcDateAndANumber) {
    auto clock = std::make_shared<platform::ManualClock>();  // 2026-01-01 00:00 UTC
    platform::ScopedClock scoped(clock);
    TempDir dir;
    std::string folder = dir.path().string();
    struct Case {
        std::string folder;
        std::string extension;
        std::string suffix;
    };
    // The separator is added only where the folder lacks one, and characters such as "-", "_",
    // blank and ":" are dropped from the extension rather than replaced.
    const Case cases[] = {
        {folder, "jpg", ".jpg"},
        {folder + "/", "png", ".png"},    // one "/" between folder and name
        {folder, "my-ext_x", ".myextx"},  // "-" and "_" leave the extension
        {folder, "a b:c", ".abc"},
    };
    for (const Case& c : cases) {
        Text path = KSFileUtility::createRandomFileName(c.folder, c.extension);
        ASSERT_TRUE(path);
        std::string prefix = folder + "/20260101";
        ASSERT_EQ(path->compare(0, prefix.size(), prefix), 0) << *path;
        // What lies between date and suffix is the number. For "/t/2026010157.jpg" the prefix has
        // 11 characters and the suffix 4 of 17, which leaves the two of "57".
        std::string number =
            path->substr(prefix.size(), path->size() - prefix.size() - c.suffix.size());
        EXPECT_EQ(path->substr(path->size() - c.suffix.size()), c.suffix) << *path;
        // This stops the test on failure, because std::stoi below throws on an empty string.
        ASSERT_FALSE(number.empty()) << *path;
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << *path;
        EXPECT_LT(std::stoi(number), 10000);
        // Numbers carry no leading zeros, "7" and not "0007". The last test relies on this when it
        // builds occupied names with std::to_string.
        EXPECT_TRUE(number == "0" || number[0] != '0') << *path;
    }
    EXPECT_EQ(KSFileUtility::createRandomFileName(std::nullopt, "jpg"), std::nullopt);
}

TEST(KSFileUtilityTest, RandomNamesAreNeverHandedOutTwiceAndTheSearchEnds) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    TempDir dir;
    // Eight threads take 1250 names each: every name of the day, none twice.
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1250; ++i) {
                // Called outside the lock so that the threads really meet inside the generator;
                // the mutex guards only the set. The threads write no files, so keeping the names
                // apart is up to createRandomFileName alone.
                Text path = KSFileUtility::createRandomFileName(dir.path().string(), "dat");
                std::scoped_lock lock(mutex);
                EXPECT_TRUE(path);
                if (path) {
                    EXPECT_TRUE(names.insert(*path).second) << *path;
                }
            }
        });
    }
    // All threads must be done before the set is read without the lock.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(names.size(), 10000u);
    // All 10000 numbers of the day are gone: the search gives up.
    EXPECT_EQ(KSFileUtility::createRandomFileName(dir.path().string(), "dat"), std::nullopt);
    // Existing files are skipped too: only one number is left in this folder.
    TempDir other;
    // Occupies 9999 of the 10000 names, so the search has to reach 4321 whatever number it starts
    // from. The names used up above, in another folder and with another extension, do not count
    // against this one.
    for (int n = 0; n < 10000; ++n) {
        if (n != 4321) {
            std::ofstream(other / ("20260101" + std::to_string(n) + ".jpg"));
        }
    }
    EXPECT_EQ(KSFileUtility::createRandomFileName(other.path().string(), "jpg"),
              (other / "202601014321.jpg").string());
}
