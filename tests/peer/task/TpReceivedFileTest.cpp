#include "peer/task/TpReceivedFile.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer/PeerFileName.h"
#include "platform/FileName.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

// The names in the folder, hidden ones too.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(TpReceivedFileTest, WritesAtMostTheAnnouncedSizeAndLeavesNothingWhenNotWhole) {
    testing_support::TempDir dir;
    auto path = dir / "image" / "a.jpg";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "an older and longer file";
    {
        auto file = TpReceivedFile::create(path.string(), 6);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->write("abc"));
        EXPECT_FALSE(file->whole());
        EXPECT_FALSE(file->write("defgh"));
        EXPECT_TRUE(file->failed());
        EXPECT_FALSE(file->write("x"));
        EXPECT_EQ(file->written(), 6u);
        EXPECT_EQ(contents(path.parent_path() / file->temporaryName()), "abcdef");
        EXPECT_FALSE(file->commit());
    }
    // More than announced is not the file: the older one stays, and the
    // hidden file is gone.
    EXPECT_EQ(contents(path), "an older and longer file");
    EXPECT_EQ(namesIn(path.parent_path()), std::set<std::string>{"a.jpg"});
}

TEST(TpReceivedFileTest, AFileTakesItsNameOnlyOnceWhole) {
    testing_support::TempDir dir;
    auto folder = dir / "other";
    {
        // Cut in the middle: nothing under any name, hidden or not.
        auto file = TpReceivedFile::create((folder / "cut.bin").string(), 10);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->write("01234"));
        auto names = namesIn(folder);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.begin()->front(), '.') << *names.begin();
        EXPECT_FALSE(std::filesystem::exists(folder / "cut.bin"));
        EXPECT_FALSE(file->commit());
    }
    EXPECT_TRUE(namesIn(folder).empty());

    std::ofstream(folder / "whole.bin") << "older";
    auto file = TpReceivedFile::create((folder / "whole.bin").string(), 4);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write("new!"));
    EXPECT_EQ(contents(folder / "whole.bin"), "older");
    EXPECT_TRUE(file->commit());
    EXPECT_EQ(contents(folder / "whole.bin"), "new!");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"whole.bin"});
    file.reset();
    EXPECT_EQ(contents(folder / "whole.bin"), "new!");

    // A name up to the file system's limit still gets its hidden file.
    std::string longest(251, 'n');
    longest += ".bin";
    auto big = TpReceivedFile::create((folder / longest).string(), 1);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->write("x"));
    EXPECT_TRUE(big->commit());
    EXPECT_EQ(contents(folder / longest), "x");
}

// Every name a received file is kept under is a safe name (numbered or
// not): a part's name is none, so that no received file is ever taken for
// one, nor one for a received file.
TEST(TpReceivedFileTest, APartsNameIsNoNameAReceivedFileCanHave) {
    testing_support::TempDir dir;
    for (const std::string name : {"a.txt", ".kestrova-receiving-a.txt"}) {
        auto file = TpReceivedFile::create((dir / "other" / name).string(), 1);
        ASSERT_TRUE(file);
        EXPECT_FALSE(isSafeFileName(file->temporaryName())) << file->temporaryName();
        EXPECT_FALSE(isSafeFileName(platform::numberedFileName(file->temporaryName(), 1)));
    }
}

// A file kept apart replaces nothing: a file that took its name meanwhile
// stays, and the new one fails, saying why.
TEST(TpReceivedFileTest, AFileKeptApartNeverReplacesAnother) {
    testing_support::TempDir dir;
    auto folder = dir / "other";
    auto file = TpReceivedFile::create((folder / "apart.bin").string(), 3, nullptr, nullptr,
                                       TpReceivedFile::Replacing::Never);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write("new"));
    std::ofstream(folder / "apart.bin") << "older";
    EXPECT_FALSE(file->commit());
    EXPECT_EQ(file->error(), EEXIST);
    EXPECT_EQ(contents(folder / "apart.bin"), "older");
    file.reset();
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"apart.bin"});

    auto free = TpReceivedFile::create((folder / "free.bin").string(), 3, nullptr, nullptr,
                                       TpReceivedFile::Replacing::Never);
    ASSERT_TRUE(free);
    EXPECT_TRUE(free->write("new"));
    EXPECT_TRUE(free->commit());
    EXPECT_EQ(contents(folder / "free.bin"), "new");
}

// A name that finds a file another file of the same transfer put in place
// (here a second name of it, as a file system that folds letter case gives)
// never replaces that file: the later one takes the first free numbered
// name. A file of the name from another transfer is still replaced.
TEST(TpReceivedFileTest, ANameThatFindsAFileOfTheSameTransferTakesANumberedName) {
    testing_support::TempDir dir;
    auto folder = dir / "files";
    TpReceiveFolders folders;
    auto put = [&](TpReceiveFolders& transfer, const std::string& name, const std::string& body,
                   const TpReceivedFile::Taken& taken = {}) {
        auto file = TpReceivedFile::create((folder / name).string(), body.size(), &transfer);
        EXPECT_TRUE(file && file->write(body) && file->commit(taken));
        return file ? file->number() : -1;
    };
    ASSERT_EQ(put(folders, "Case.txt", "upper"), 0);
    // Taken by a file of the transfer yet to come: passed over too.
    std::filesystem::create_hard_link(folder / "Case.txt", folder / "case.txt");
    EXPECT_EQ(put(folders, "case.txt", "lower",
                  [](const std::string& name) { return name == "case (1).txt"; }),
              2);
    EXPECT_EQ(contents(folder / "Case.txt"), "upper");
    EXPECT_EQ(contents(folder / "case (2).txt"), "lower");
    // The file it put by a name is not replaced by that name either.
    EXPECT_EQ(put(folders, "case (2).txt", "again"), 1);
    EXPECT_EQ(contents(folder / "case (2).txt"), "lower");
    EXPECT_EQ(contents(folder / "case (2) (1).txt"), "again");

    TpReceiveFolders later;
    EXPECT_EQ(put(later, "Case.txt", "newer"), 0);
    EXPECT_EQ(contents(folder / "Case.txt"), "newer");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Case.txt", "case.txt", "case (2).txt",
                                                      "case (2) (1).txt"}));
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

TEST(TpReceivedFileTest, ATransfersFolderIsOpenedOnceAndALinkPutInItsPlaceLaterGoesUnused) {
    testing_support::TempDir dir;
    auto outside = dir / "outside";
    std::filesystem::create_directories(outside);
    auto home = dir / "home";
    auto folder = home / "files";
    TpReceiveFolders folders;

    // Made when missing, then kept: both files land in the folder it was.
    auto first = TpReceivedFile::create((folder / "a.bin").string(), 3, &folders);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->write("abc"));
    ASSERT_TRUE(first->commit());
    std::filesystem::rename(folder, home / "moved");
    std::filesystem::create_directory_symlink(outside, folder);
    auto second = TpReceivedFile::create((folder / "b.bin").string(), 2, &folders);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->write("de"));
    ASSERT_TRUE(second->commit());
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_EQ(namesIn(home / "moved"), (std::set<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(contents(home / "moved" / "b.bin"), "de");

    // Another transfer opens the folder anew, and the link is refused.
    TpReceiveFolders next;
    EXPECT_FALSE(TpReceivedFile::create((folder / "c.bin").string(), 1, &next));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST(TpReceivedFileTest, BytesWrittenThroughItsDescriptorCountAsItsOwn) {
    // Bytes another writer put at the file's offset (a body spliced from a
    // socket) count when told, after or between its own writes, under the
    // same rules: at most the announced size, and only a whole file takes
    // its name.
    struct Case {
        std::string what;
        std::vector<std::string> own;  // written by the file, before the others'
        std::vector<std::string> others;
        bool failAfter;  // the others' last write failed
        std::uint64_t room;
        bool whole;
    };
    const Case cases[] = {
        {"whole", {"ab"}, {"cdef", "gh"}, false, 0, true},
        {"short", {"ab"}, {"cd"}, false, 4, false},
        {"a failed write", {}, {"abcd"}, true, 0, false},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = dir / (std::to_string(&c - cases) + ".bin");
        auto file = TpReceivedFile::create(path.string(), 8);
        ASSERT_TRUE(file);
        std::string expected;
        for (const auto& bytes : c.own) {
            EXPECT_TRUE(file->write(bytes));
            expected += bytes;
        }
        for (const auto& bytes : c.others) {
            ASSERT_EQ(::write(file->fd(), bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            EXPECT_TRUE(file->wrote(bytes.size()));
            expected += bytes;
        }
        if (c.failAfter) {
            file->fail();
        }
        EXPECT_EQ(file->written(), expected.size());
        EXPECT_EQ(file->room(), c.room);
        EXPECT_EQ(file->whole(), c.whole);
        EXPECT_EQ(contents(dir / file->temporaryName()), expected);
        EXPECT_EQ(file->commit(), c.whole);
        EXPECT_EQ(std::filesystem::exists(path), c.whole);
        if (c.whole) {
            EXPECT_EQ(contents(path), expected);
            EXPECT_EQ(file->room(), 0u);
        }
    }
    // More than it still takes fails the file.
    auto file = TpReceivedFile::create((dir / "long.bin").string(), 4);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->wrote(3));
    EXPECT_FALSE(file->wrote(2));
    EXPECT_TRUE(file->failed());
    EXPECT_EQ(file->room(), 0u);
    EXPECT_FALSE(file->commit());
}

// Why a file could not be made is logged in the system's words beside its
// number.
TEST(TpReceivedFileTest, AFileThatCannotBeMadeIsLoggedWithTheSystemsReason) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "needs root to mount a read-only folder";
    }
    testing_support::TempDir dir;
    std::ofstream(dir / "plain.bin") << "x";
    testing_support::SmallDisk readOnly(dir / "ro", 64 * 1024);
    ASSERT_TRUE(readOnly.mounted());
    ASSERT_EQ(::mount("tmpfs", (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    struct Case {
        std::filesystem::path path;
        std::string line;
    } const cases[] = {
        {dir / "plain.bin" / "a.bin", "cannot open the folder of \"" +
                                          (dir / "plain.bin" / "a.bin").string() +
                                          "\": Not a directory (20)"},
        {dir / "ro" / "a.bin",
         "cannot create \"" + (dir / "ro" / "a.bin").string() + "\": Read-only file system (30)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        testing_support::LogCapture log;
        EXPECT_FALSE(TpReceivedFile::create(c.path.string(), 3));
        EXPECT_TRUE(log.contains(c.line)) << testing::PrintToString(log.lines());
    }
}
