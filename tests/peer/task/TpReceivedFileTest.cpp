#include "peer/task/TpReceivedFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

TEST(TpReceivedFileTest, WritesAtMostTheAnnouncedSizeAndReplacesAnOlderFile) {
    testing_support::TempDir dir;
    auto path = dir / "image" / "a.jpg";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "an older and longer file";
    auto file = TpReceivedFile::create(path.string(), 6);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write("abc"));
    EXPECT_FALSE(file->whole());
    EXPECT_FALSE(file->write("defgh"));
    EXPECT_TRUE(file->failed());
    EXPECT_FALSE(file->write("x"));
    EXPECT_EQ(file->written(), 6u);
    EXPECT_EQ(contents(path), "abcdef");
}

TEST(TpReceivedFileTest, RefusesWhatIsNotARegularFileInARealFolder) {
    testing_support::TempDir dir;
    auto outside = dir / "outside";
    std::filesystem::create_directories(outside);
    auto home = dir / "home";
    std::filesystem::create_directories(home / "other");
    std::filesystem::create_directory_symlink(outside, home / "linked");
    std::filesystem::create_symlink(outside / "target", home / "other" / "link.bin");
    ASSERT_EQ(::mkfifo((home / "other" / "fifo.bin").c_str(), 0600), 0);
    std::filesystem::create_directories(home / "other" / "folder.bin");

    const std::filesystem::path refused[] = {
        home / "linked" / "a.bin",     home / "other" / "link.bin", home / "other" / "fifo.bin",
        home / "other" / "folder.bin", home / "other" / "..",       home / "other" / "bad\x01name",
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(TpReceivedFile::create(path.string(), 3));
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // A missing folder is made.
    EXPECT_TRUE(TpReceivedFile::create((home / "new" / "a.bin").string(), 3));
}
