#include "platform/FileUtil.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>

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

// The hidden files that copies into the folder left there, or hold.
std::vector<std::string> hiddenIn(const std::filesystem::path& folder) {
    std::vector<std::string> hidden;
    for (const auto& name : namesIn(folder)) {
        if (name.rfind(".kestrova-copy-", 0) == 0) {
            hidden.push_back(name);
        }
    }
    return hidden;
}

// A copy in a process of its own, after `before` has set it up; the child
// ends with the copy's error, or by a signal.
pid_t copyInChild(const std::filesystem::path& from, const std::filesystem::path& to,
                  const std::function<void()>& before = [] {}) {
    pid_t child = ::fork();
    if (child == 0) {
        before();
        ::_exit(platform::copyFileWhole(from, to, true).error);
    }
    return child;
}

// The copy's bytes stop at this size: the write past it raises SIGXFSZ,
// which ends the process by default (without a core) or runs its handler.
void stopWritingAt(rlim_t bytes) {
    const struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    const struct rlimit size {bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &size);
}

// Stops itself where its copy's next write goes past the limit, its hidden
// file half written; a SIGTERM then ends it as a program that ends on that
// signal should, taking with it what its copies under way wrote.
void stopMidwayUntilTerminated() {
    stopWritingAt(100000);
    std::signal(SIGXFSZ, [](int) { ::raise(SIGSTOP); });
    std::signal(SIGTERM, [](int) {
        platform::removeCopiesUnderWay();
        ::_exit(128 + SIGTERM);
    });
}

int endOf(pid_t child) {
    int status = -1;
    if (::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return status;
}

// Runs a function as nobody in a child; its int results, or -2 where the
// child could not become nobody.
constexpr uid_t kNobody = 65534;

template <std::size_t N>
std::array<int, N> asNobody(const std::function<std::array<int, N>()>& run) {
    int results[2];
    std::array<int, N> got;
    got.fill(-2);
    if (::pipe(results) != 0) {
        return got;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        std::array<int, N> out;
        out.fill(-2);
        if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
            ::setresuid(kNobody, kNobody, kNobody) == 0) {
            out = run();
        }
        (void)!::write(results[1], out.data(), sizeof out);
        ::_exit(0);
    }
    ::close(results[1]);
    if (::read(results[0], got.data(), sizeof got) != static_cast<ssize_t>(sizeof got)) {
        got.fill(-2);
    }
    ::close(results[0]);
    endOf(child);
    return got;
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

// A copy onto a FAT disk (through FUSE here) that a signal cuts short
// leaves nothing for good: one killed (SIGXFSZ here, as SIGKILL would)
// leaves its hidden file, which the next copy into the folder removes, while
// the hidden file of a copy still under way in another process stays; a
// program that ends on SIGTERM removes its own at once. What the copies were
// to replace keeps its bytes until one of them ends whole.
TEST(FileUtilTest, ACopyCutShortOnAFatDiskLeavesNothingForGood) {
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
        std::ofstream(disk / "a.bin") << "old";

        const int killed = endOf(copyInChild(dir / "source", disk / "a.bin", [] { stopWritingAt(100000); }));
        ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGXFSZ) << killed;
        const auto left = hiddenIn(disk);
        ASSERT_EQ(left.size(), 1u) << "the cut copy left nothing to remove";
        EXPECT_EQ(bytesOf(disk / "a.bin"), "old");

        // A copy under way in another process, stopped with its hidden file
        // half written: as the first copy of its process into the folder it
        // removed the cut one's, and only its own is there.
        pid_t underWay = copyInChild(dir / "source", disk / "a.bin", stopMidwayUntilTerminated);
        const std::unique_ptr<pid_t, void (*)(pid_t*)> reaped(&underWay, [](pid_t* pid) {
            if (*pid > 0 && ::kill(*pid, SIGKILL) == 0) {
                endOf(*pid);
            }
        });
        int stopped = -1;
        ASSERT_EQ(::waitpid(underWay, &stopped, WUNTRACED), underWay);
        ASSERT_TRUE(WIFSTOPPED(stopped)) << stopped;
        const auto held = hiddenIn(disk);
        ASSERT_EQ(held.size(), 1u) << testing::PrintToString(namesIn(disk));

        const int next = endOf(copyInChild(dir / "source", disk / "b.bin"));
        EXPECT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0) << next;
        EXPECT_EQ(hiddenIn(disk), held);
        EXPECT_EQ(bytesOf(disk / "a.bin"), "old");

        ::kill(underWay, SIGTERM);
        ::kill(underWay, SIGCONT);
        const int ended = endOf(std::exchange(underWay, 0));
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 128 + SIGTERM) << ended;
        EXPECT_EQ(namesIn(disk), std::vector<std::string>({"a.bin", "b.bin"}));
        EXPECT_EQ(bytesOf(disk / "a.bin"), "old");
        EXPECT_EQ(runCommand("cmp " + (dir / "source").string() + " " + (disk / "b.bin").string() +
                             " && echo same"),
                  "same\n");
    }
}

// Run as another user (nobody), a copy replaces only what cp would write
// and keeps its owner: a file of root's open to all is refused, since its
// owner cannot be kept, and the user's own read-only one as cp refuses it;
// each keeps its bytes and owner. A file with a second name is replaced
// under the name given, the other keeping the old bytes.
TEST(FileUtilTest, AReplacedFileKeepsItsOwnerOrIsNotReplaced) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of two users need root";
    }
    testing_support::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);
    std::ofstream(dir / "source") << "new bytes";
    ::chmod((dir / "source").c_str(), 0644);
    const auto make = [&](const char* name, mode_t mode, uid_t owner) {
        std::ofstream(out / name) << "old";
        ASSERT_EQ(::chmod((out / name).c_str(), mode), 0);
        ASSERT_EQ(::chown((out / name).c_str(), owner, owner), 0);
    };
    make("roots", 0666, 0);
    make("readonly", 0444, kNobody);
    make("linked", 0644, kNobody);
    std::filesystem::create_hard_link(out / "linked", out / "other");
    struct Case {
        const char* name;
        int error;
        bool owner;
        const char* after;
        uid_t uid;
        mode_t mode;
    };
    const Case cases[] = {
        {"roots", EPERM, true, "old", 0, 0666},
        {"readonly", EACCES, false, "old", kNobody, 0444},
        {"linked", 0, false, "new bytes", kNobody, 0644},
    };
    const auto results = asNobody<2 * std::size(cases)>([&] {
        std::array<int, 2 * std::size(cases)> got{};
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            auto copied = platform::copyFileWhole(dir / "source", out / cases[i].name, true);
            got[2 * i] = copied.error;
            got[2 * i + 1] = copied.owner;
        }
        return got;
    });
    ASSERT_NE(results[0], -2) << "the child could not become nobody";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(results[2 * i], c.error) << std::strerror(results[2 * i]);
        EXPECT_EQ(results[2 * i + 1] != 0, c.owner);
        EXPECT_EQ(bytesOf(out / c.name), c.after);
        struct stat st {};
        ASSERT_EQ(::stat((out / c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    EXPECT_EQ(bytesOf(out / "other"), "old");
    EXPECT_EQ(namesIn(out), std::vector<std::string>({"linked", "other", "readonly", "roots"}));
}
