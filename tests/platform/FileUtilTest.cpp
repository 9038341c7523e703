#include "platform/FileUtil.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/FatDisk.h"
#include "support/TempDir.h"

using testing_support::runCommand;

namespace {

std::string bytesOf(const std::filesystem::path& path) {
    return platform::readFile(path).value_or("(none)");
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A copy takes its name whole or not at all; what had the name stays
// unless it is to be replaced, and the failing step says which side it
// was on. cmp checks the bytes.
TEST(FileUtilTest, ACopyTakesItsNameWholeOrLeavesNothing) {
    testing_support::TempDir dir;
    std::string big(300001, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 % 256);
    }
    std::ofstream(dir / "source", std::ios::binary) << big;
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "out/folder");
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        bool replace;
        int error;
        bool reading;
        std::string after;  // the bytes under the target's name afterwards
    };
    const Case cases[] = {
        {"a new name", "source", "out/new", false, 0, false, big},
        {"a name taken, not replaced", "source", "out/taken", false, EEXIST, false, "old"},
        {"a name taken, replaced", "source", "out/replaced", true, 0, false, big},
        {"no source", "none", "out/nothing", true, ENOENT, true, "(none)"},
        {"a folder as source", "out", "out/nothing", true, EISDIR, true, "(none)"},
        {"no folder to hold it", "source", "out/no/such", true, ENOENT, false, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / "out/taken") << "old";
        std::ofstream(dir / "out/replaced") << "old";
        auto copied = platform::copyFileWhole(dir / c.from, dir / c.to, c.replace);
        EXPECT_EQ(copied.error, c.error);
        EXPECT_EQ(copied.reading, c.reading);
        EXPECT_EQ(bytesOf(dir / c.to).size(), c.after.size());
        EXPECT_TRUE(bytesOf(dir / c.to) == c.after);
        // Nothing beside the names the cases use.
        std::vector<std::string> names = namesIn(dir / "out");
        EXPECT_TRUE(names == std::vector<std::string>({"folder", "replaced", "taken"}) ||
                    names == std::vector<std::string>({"folder", "new", "replaced", "taken"}))
            << testing::PrintToString(names);
    }
    EXPECT_EQ(runCommand("cmp " + (dir / "source").string() + " " + (dir / "out/new").string() +
                         " && echo same"),
              "same\n");
}

// On FAT file systems (a USB stick's vfat or exFAT: no hard links, no file
// of no name, through FUSE no rename that refuses to replace) a copy still
// takes its name whole, never replaces a file it must not (also one whose
// name differs in case only, which FAT takes for the same), and leaves
// nothing beside it.
TEST(FileUtilTest, ACopyOnAFileSystemWithoutHardLinksTakesItsNameOrLeavesNothing) {
    if (!testing_support::FatDisk::available()) {
        GTEST_SKIP() << "mounting a FAT image needs root";
    }
    testing_support::TempDir dir;
    std::string big(300001, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 % 256);
    }
    std::ofstream(dir / "source", std::ios::binary) << big;
    for (auto kind : {testing_support::FatDisk::Kind::Vfat, testing_support::FatDisk::Kind::Exfat}) {
        SCOPED_TRACE(testing_support::FatDisk::name(kind));
        const auto disk = dir / testing_support::FatDisk::name(kind);
        testing_support::FatDisk fat(disk, kind);
        ASSERT_TRUE(fat.mounted()) << fat.error();
        std::ofstream(disk / "taken") << "old";
        std::ofstream(disk / "replaced") << "old";
        struct Case {
            const char* what;
            const char* to;
            bool replace;
            int error;
            const char* name;  // the file whose bytes are looked at
            std::string after;
        };
        const Case cases[] = {
            {"a new name", "new", false, 0, "new", big},
            {"a name taken, not replaced", "taken", false, EEXIST, "taken", "old"},
            {"a name taken in another case", "TAKEN", false, EEXIST, "taken", "old"},
            {"a name taken, replaced", "replaced", true, 0, "replaced", big},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            auto copied = platform::copyFileWhole(dir / "source", disk / c.to, c.replace);
            EXPECT_EQ(copied.error, c.error) << std::strerror(copied.error);
            EXPECT_FALSE(copied.reading);
            EXPECT_TRUE(bytesOf(disk / c.name) == c.after);
        }
        // A file replaced whole (preferences, a home on the stick) though
        // the file system keeps no modes.
        EXPECT_TRUE(platform::writeFileAtomically(disk / "written", "{}\n", 0644));
        EXPECT_EQ(bytesOf(disk / "written"), "{}\n");
        EXPECT_EQ(namesIn(disk), std::vector<std::string>({"new", "replaced", "taken", "written"}));
        EXPECT_EQ(runCommand("cmp " + (dir / "source").string() + " " + (disk / "new").string() +
                             " && echo same"),
                  "same\n");
    }
}

// Without /proc (a container, a chroot) and without leave to name a file
// by its descriptor (a user other than root), a copy still takes its name;
// a new file's mode is the one asked for less the umask, whichever way it
// was made. Run in a child of its own mount namespace, as nobody.
TEST(FileUtilTest, ACopyWithoutProcTakesItsNameWithTheModeTheUmaskLeaves) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace without /proc, and another user, need root";
    }
    testing_support::TempDir dir;
    constexpr uid_t kNobody = 65534;
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(::chown((dir / "out").c_str(), kNobody, kNobody), 0);
    std::ofstream(dir / "source") << "the bytes";
    ::chmod((dir / "source").c_str(), 0644);
    std::ofstream(dir / "out/replaced") << "old";
    ::chmod((dir / "out/replaced").c_str(), 0640);
    ASSERT_EQ(::chown((dir / "out/replaced").c_str(), kNobody, kNobody), 0);
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(results[0]);
        int errors[3] = {-1, -1, -1};
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::umount2("/proc", MNT_DETACH) == 0 && ::access("/proc/self", F_OK) != 0 &&
            ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
            ::setresuid(kNobody, kNobody, kNobody) == 0) {
            ::umask(077);
            errors[0] = platform::copyFileWhole(dir / "source", dir / "out/new", false).error;
            errors[1] = platform::copyFileWhole(dir / "source", dir / "out/replaced", true).error;
            errors[2] = platform::copyFileWhole(dir / "source", dir / "out/new", false).error;
        }
        (void)!::write(results[1], errors, sizeof errors);
        ::_exit(0);
    }
    ::close(results[1]);
    int errors[3] = {-2, -2, -2};
    EXPECT_EQ(::read(results[0], errors, sizeof errors), static_cast<ssize_t>(sizeof errors));
    ::close(results[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_NE(errors[0], -1) << "the child could not leave /proc and root behind";
    EXPECT_EQ(errors[0], 0) << std::strerror(errors[0]);
    EXPECT_EQ(errors[1], 0) << std::strerror(errors[1]);
    EXPECT_EQ(errors[2], EEXIST) << std::strerror(errors[2]);
    EXPECT_EQ(bytesOf(dir / "out/new"), "the bytes");
    EXPECT_EQ(bytesOf(dir / "out/replaced"), "the bytes");
    struct stat made {};
    ASSERT_EQ(::stat((dir / "out/new").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_EQ(made.st_uid, kNobody);
    struct stat replaced {};
    ASSERT_EQ(::stat((dir / "out/replaced").c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>({"new", "replaced"}));
}

// A file replaced keeps its owner and permissions, as one written over
// does; a new one under umask 077 is the owner's alone, as the file of no
// name is. What is not a regular file is never replaced.
TEST(FileUtilTest, AReplacedFileKeepsItsModeAndWhatIsNotAFileIsNotReplaced) {
    testing_support::TempDir dir;
    std::ofstream(dir / "source") << "new bytes";
    std::ofstream(dir / "kept") << "old";
    ::chmod((dir / "kept").c_str(), 0604);
    ASSERT_TRUE(platform::copyFileWhole(dir / "source", dir / "kept", true).ok());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(bytesOf(dir / "kept"), "new bytes");

    mode_t before = ::umask(077);
    auto copied = platform::copyFileWhole(dir / "source", dir / "private", false);
    ::umask(before);
    ASSERT_TRUE(copied.ok()) << std::strerror(copied.error);
    ASSERT_EQ(::stat((dir / "private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("kept", dir / "link");
    std::filesystem::create_directories(dir / "folder");
    struct Case {
        const char* name;
        int error;
        std::filesystem::file_type type;
    } cases[] = {
        {"fifo", EEXIST, std::filesystem::file_type::fifo},
        {"link", EEXIST, std::filesystem::file_type::symlink},
        {"folder", EISDIR, std::filesystem::file_type::directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::copyFileWhole(dir / "source", dir / c.name, true).error, c.error);
        EXPECT_EQ(std::filesystem::symlink_status(dir / c.name).type(), c.type);
    }
    EXPECT_EQ(namesIn(dir.path()),
              std::vector<std::string>({"fifo", "folder", "kept", "link", "private", "source"}));
}

// A folder is not read as an empty file, and its reason is the system's;
// a FIFO with no writer reads as nothing at once; a device, which may
// never end, is not read, also through a link.
TEST(FileUtilTest, AFileThatCannotBeReadSaysWhy) {
    testing_support::TempDir dir;
    errno = 0;
    EXPECT_EQ(platform::readFile(dir.path()), std::nullopt);
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    EXPECT_EQ(platform::readFile(dir / "none"), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform::readFile(dir / "fifo"), std::string());
    std::filesystem::create_symlink("/dev/zero", dir / "endless");
    for (const auto& device : {std::filesystem::path("/dev/zero"), dir / "endless"}) {
        SCOPED_TRACE(device);
        errno = 0;
        EXPECT_EQ(platform::readFile(device), std::nullopt);
        EXPECT_EQ(errno, EINVAL);
    }
}
