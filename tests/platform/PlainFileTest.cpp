// A plain file opened without waiting: what stands at the name is looked at
// before it is opened and what was opened is looked at again; only a plain
// file comes back open, a link followed or refused as asked.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/PlainFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::PlainFile;

// Opens on a thread of its own: an open that waits (on a FIFO without a
// writer) fails the test instead of hanging it, and a writer that comes and
// goes lets it go.
PlainFile openWithin(const fs::path& path, const PlainFile::Opening& how, const fs::path& fifo) {
    auto opened =
        std::async(std::launch::async, [path, how] { return PlainFile::open(path.string(), how); });
    const bool answered = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "still opening " << path << " after 10 s";
    if (!answered) {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    return opened.get();
}

std::string descriptorBytes(int fd) {
    std::string bytes(64, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

struct Outcome {
    PlainFile::Fault fault;
    int error;
    std::string why;
};

const Outcome kOpened{PlainFile::Fault::None, 0, ""};
const Outcome kLinkRefused{PlainFile::Fault::NotAFile, ELOOP, "Too many levels of symbolic links"};
const Outcome kFifo{PlainFile::Fault::NotAFile, EINVAL, "it is a FIFO (a named pipe)"};
const Outcome kMissing{PlainFile::Fault::NotThere, ENOENT, "No such file or directory"};

TEST(PlainFileTest, OnlyAPlainFileIsOpenedALinkFollowedOrRefusedAsAsked) {
    testing_support::TempDir dir;
    { std::ofstream(dir / "plain") << "plain bytes"; }
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(dir / "plain", dir / "to-plain");
    fs::create_symlink(fifo, dir / "to-fifo");
    fs::create_symlink(dir / "missing", dir / "dangling");

    struct Case {
        fs::path path;
        Outcome followed;
        Outcome notFollowed;
    } const cases[] = {
        {dir / "plain", kOpened, kOpened},
        {fifo, kFifo, kFifo},
        {dir / "folder",
         {PlainFile::Fault::NotAFile, EISDIR, "it is a folder"},
         {PlainFile::Fault::NotAFile, EISDIR, "it is a folder"}},
        {dir / "socket",
         {PlainFile::Fault::NotAFile, EINVAL, "it is a socket"},
         {PlainFile::Fault::NotAFile, EINVAL, "it is a socket"}},
        {"/dev/null",
         {PlainFile::Fault::NotAFile, EINVAL, "it is a device"},
         {PlainFile::Fault::NotAFile, EINVAL, "it is a device"}},
        {dir / "missing", kMissing, kMissing},
        {dir / "to-plain", kOpened, kLinkRefused},
        {dir / "to-fifo", kFifo, kLinkRefused},
        {dir / "dangling", kMissing, kLinkRefused},
    };
    for (const Case& c : cases) {
        for (const bool follow : {true, false}) {
            SCOPED_TRACE(c.path.string() + (follow ? ", followed" : ", not followed"));
            const Outcome& expected = follow ? c.followed : c.notFollowed;
            PlainFile file = openWithin(c.path, {.followLink = follow}, fifo);
            EXPECT_EQ(file.fault(), expected.fault);
            EXPECT_EQ(file.error(), expected.error);
            EXPECT_EQ(file.why(), expected.why);
            EXPECT_EQ(static_cast<bool>(file), expected.fault == PlainFile::Fault::None);
            if (!file) {
                continue;
            }
            EXPECT_TRUE(S_ISREG(file.status().st_mode));
            EXPECT_EQ(descriptorBytes(file.fd()), "plain bytes");
            // Never handed on to a program this one starts, and never
            // waited on.
            EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_NE(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
        }
    }
    // The default opening reads and follows a link.
    EXPECT_EQ(descriptorBytes(PlainFile::open((dir / "to-plain").string()).fd()), "plain bytes");
    ::close(listener);
}

// Opened for what it is asked (read, write, both), and a missing file made
// for its owner alone; never made through a link, nor over what is no
// plain file.
TEST(PlainFileTest, AFileIsOpenedForItsAccessAndMadeOnlyWhereNothingStands) {
    testing_support::TempDir dir;
    { std::ofstream(dir / "kept") << "kept"; }
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(dir / "target", dir / "dangling");
    using Access = PlainFile::Access;
    struct Case {
        std::string name;
        PlainFile::Opening how;
        bool readable;
        bool writable;
    } const cases[] = {
        {"made-read", {.access = Access::Read, .create = true}, true, false},
        {"made-both",
         {.access = Access::ReadWrite, .create = true, .followLink = false},
         true,
         true},
        {"made-write", {.access = Access::Write, .create = true}, false, true},
        {"kept", {.access = Access::Write}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        const bool made = !fs::exists(path);
        PlainFile file = openWithin(path, c.how, fifo);
        ASSERT_TRUE(file) << file.why();
        char byte = 0;
        EXPECT_EQ(::pread(file.fd(), &byte, 1, 0) >= 0, c.readable);
        EXPECT_EQ(::pwrite(file.fd(), "w", 1, 0) == 1, c.writable);
        if (made) {
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    // Without that leave, nothing is made.
    EXPECT_EQ(PlainFile::open((dir / "absent").string(), {.access = Access::ReadWrite}).error(),
              ENOENT);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "absent")));

    PlainFile throughLink = openWithin(
        dir / "dangling", {.access = Access::ReadWrite, .create = true, .followLink = false}, fifo);
    EXPECT_EQ(throughLink.error(), ELOOP);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "target")));
    PlainFile overFifo =
        openWithin(fifo, {.access = Access::ReadWrite, .create = true, .followLink = false}, fifo);
    EXPECT_EQ(overFifo.fault(), PlainFile::Fault::NotAFile);
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
}

}  // namespace
