#include "peer/task/TpReceivedFile.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer/PeerFileName.h"
#include "platform/FileName.h"
#include "support/FatDisk.h"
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

// A file system that refuses a DEL in a name (FUSE's FAT) still takes the
// parts: they are named in plain characters instead, a form no received
// file takes (it is numbered, in either case, as FAT reads one for the
// other), and one left behind goes at the next start.
TEST(TpReceivedFileTest, PartsOnADiskThatRefusesADelTakeANameNoReceivedFileTakes) {
    if (!testing_support::FatDisk::available()) {
        GTEST_SKIP() << "mounting a FAT image needs root";
    }
    testing_support::TempDir dir;
    auto folder = dir / "fat";
    testing_support::FatDisk disk(folder, testing_support::FatDisk::Kind::Vfat);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const std::pair<std::string, std::string> received[] = {
        {"a.txt", "a.txt"},
        {".kestrova-receiving~0123456789abcdef", ".kestrova-receiving~0123456789abcdef (1)"},
        {".KESTROVA-RECEIVING~0123456789ABCDEE", ".KESTROVA-RECEIVING~0123456789ABCDEE (1)"},
        {".kestrova-receiving~0123", ".kestrova-receiving~0123"},
    };
    for (const auto& [name, stored] : received) {
        SCOPED_TRACE(name);
        auto file = TpReceivedFile::create((folder / name).string(), 3);
        ASSERT_TRUE(file);
        EXPECT_TRUE(TpReceivedFile::isPartName(file->temporaryName())) << file->temporaryName();
        ASSERT_TRUE(file->write("abc"));
        ASSERT_TRUE(file->commit());
        EXPECT_EQ(contents(folder / stored), "abc");
    }
    auto left = TpReceivedFile::create((folder / "b.txt").string(), 3);
    ASSERT_TRUE(left);
    // What a receiver killed in the middle leaves.
    const std::string part = left->temporaryName();
    left.reset();
    std::ofstream(folder / part) << "ab";
    // Older versions' received files could take the plain form: without a
    // history to ask it stays, and it goes once the history names no
    // received file of that path.
    EXPECT_EQ(TpReceivedFile::removeLeftovers(folder.string(), {}), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / part));
    EXPECT_EQ(TpReceivedFile::removeLeftovers(folder.string(),
                                              [](const std::string&) { return false; }),
              1);
    std::set<std::string> stored;
    for (const auto& [name, kept] : received) {
        stored.insert(kept);
    }
    EXPECT_EQ(namesIn(folder), stored);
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
// name.
TEST(TpReceivedFileTest, ANameThatFindsAFileOfTheSameTransferTakesANumberedName) {
    testing_support::TempDir dir;
    auto folder = dir / "files";
    auto folders = std::make_unique<TpReceiveFolders>();
    auto put = [&](TpReceiveFolders& transfer, const std::string& name, const std::string& body,
                   const TpReceivedFile::Taken& taken = {}) {
        auto file = TpReceivedFile::create((folder / name).string(), body.size(), &transfer);
        EXPECT_TRUE(file && file->write(body) && file->commit(taken));
        return file ? file->number() : -1;
    };
    ASSERT_EQ(put(*folders, "Case.txt", "upper"), 0);
    // Taken by a file of the transfer yet to come: passed over too.
    std::filesystem::create_hard_link(folder / "Case.txt", folder / "case.txt");
    EXPECT_EQ(put(*folders, "case.txt", "lower",
                  [](const std::string& name) { return name == "case (1).txt"; }),
              2);
    EXPECT_EQ(contents(folder / "Case.txt"), "upper");
    EXPECT_EQ(contents(folder / "case (2).txt"), "lower");
    // The file it put by a name is not replaced by that name either.
    EXPECT_EQ(put(*folders, "case (2).txt", "again"), 1);
    EXPECT_EQ(contents(folder / "case (2).txt"), "lower");
    EXPECT_EQ(contents(folder / "case (2) (1).txt"), "again");

    // Nor by a file of another transfer while this one is under way; once
    // it has ended, a file of the name from another transfer is replaced.
    TpReceiveFolders other;
    EXPECT_EQ(put(other, "Case.txt", "meanwhile"), 1);
    EXPECT_EQ(contents(folder / "Case.txt"), "upper");
    EXPECT_EQ(contents(folder / "Case (1).txt"), "meanwhile");
    folders.reset();
    TpReceiveFolders later;
    EXPECT_EQ(put(later, "Case.txt", "newer"), 0);
    EXPECT_EQ(contents(folder / "Case.txt"), "newer");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Case.txt", "Case (1).txt", "case.txt",
                                                      "case (2).txt", "case (2) (1).txt"}));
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

// A transfer opens its folder once, and its files are made through that
// descriptor: a link put in the place of the folder, or of one above it,
// sends no byte elsewhere. A file whose folder its path no longer leads to
// fails when whole, leaving nothing, rather than take a name where its
// path would not find it; one whose path leads there through a link (the
// folder moved to another disk and linked) takes its name.
TEST(TpReceivedFileTest, ATransfersFolderIsOpenedOnceAndAFileItsPathNoLongerFindsFails) {
    testing_support::TempDir dir;
    auto outside = dir / "outside";
    std::filesystem::create_directories(outside);
    auto home = dir / "home";
    auto folder = home / "files";
    struct Case {
        std::string what;
        // Moves what was at `from` to `to`, and puts a link to `link` in
        // its place (none: no link).
        std::filesystem::path from, to, link;
        bool found;  // the path still leads to the folder
        std::filesystem::path moved;  // where the folder is then
    };
    const Case cases[] = {
        {"its folder moved, a link in its place", folder, home / "moved", outside, false,
         home / "moved"},
        {"the folder above moved, a link in its place", home, dir / "away", outside, false,
         dir / "away" / "files"},
        {"its folder moved away", folder, dir / "gone", {}, false, dir / "gone"},
        {"its folder moved, a link to where it went", folder, dir / "disk", dir / "disk", true,
         dir / "disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TpReceiveFolders folders;
        // Made when missing, then kept.
        auto first = TpReceivedFile::create((folder / "a.bin").string(), 3, &folders);
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->write("abc"));
        ASSERT_TRUE(first->commit());
        auto second = TpReceivedFile::create((folder / "b.bin").string(), 2, &folders);
        ASSERT_TRUE(second);
        std::filesystem::rename(c.from, c.to);
        if (!c.link.empty()) {
            std::filesystem::create_directory_symlink(c.link, c.from);
        }
        ASSERT_TRUE(second->write("de"));
        EXPECT_EQ(second->commit(), c.found);
        EXPECT_TRUE(std::filesystem::is_empty(outside));
        if (c.found) {
            EXPECT_EQ(contents(folder / "b.bin"), "de");
            EXPECT_EQ(namesIn(c.moved), (std::set<std::string>{"a.bin", "b.bin"}));
        } else {
            EXPECT_EQ(second->error(), ESTALE);
            EXPECT_EQ(TpReceivedFile::failureText((folder / "b.bin").string(), ESTALE),
                      folder.string() + " was moved away while the file arrived");
            second.reset();
            EXPECT_EQ(namesIn(c.moved), (std::set<std::string>{"a.bin"}));
        }
        if (c.link == outside && c.from == folder) {
            // Another transfer opens the folder anew, and the link is refused.
            TpReceiveFolders next;
            EXPECT_FALSE(TpReceivedFile::create((folder / "c.bin").string(), 1, &next));
            EXPECT_TRUE(std::filesystem::is_empty(outside));
        }
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(c.to);
    }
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
    testing_support::SmallDisk noInodes(dir / "noinodes", 64 * 1024, 1);
    ASSERT_TRUE(noInodes.mounted());
    struct Case {
        std::filesystem::path path;
        std::string line;
    } const cases[] = {
        {dir / "plain.bin" / "a.bin", "cannot open the folder of \"" +
                                          (dir / "plain.bin" / "a.bin").string() +
                                          "\": Not a directory (20)"},
        {dir / "ro" / "a.bin",
         "cannot create \"" + (dir / "ro" / "a.bin").string() + "\": Read-only file system (30)"},
        // Its folder is to be made where no more files fit: that is said,
        // not the folder missing after it.
        {dir / "noinodes" / "other" / "a.bin",
         "cannot open the folder of \"" + (dir / "noinodes" / "other" / "a.bin").string() +
             "\": No space left on device (28)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        testing_support::LogCapture log;
        EXPECT_FALSE(TpReceivedFile::create(c.path.string(), 3));
        EXPECT_TRUE(log.contains(c.line)) << testing::PrintToString(log.lines());
    }
}
