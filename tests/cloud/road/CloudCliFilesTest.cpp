// The command-line cloud client and the files it meets: what is at a
// destination, the home's own files, the settings, the drive's names, and
// what a download's address answers. Against the stand-in on loopback.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/road/CloudCliFixture.h"
#include "support/FatDisk.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using testing_support::runCommand;

namespace {

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

class CloudCliFilesTest : public cloud_testing::SignedInCloudCli {
protected:
    // A file in the drive whose download gives the text.
    void driveFile(const std::string& path, const std::string& content,
                   const std::string& urlArgs = "") {
        nlohmann::json put = {{"userid", "9001"}, {"path", path}, {"type", 1},
                              {"content", content}};
        if (!urlArgs.empty()) {
            put["url_args"] = urlArgs;
        }
        cloud_testing::standInPost(mStandIn, "/_drive/put", put);
    }
    std::filesystem::path home() const { return mHome / "home"; }
    // Under the sanitizers a client with few descriptors runs without their
    // leak check, which needs descriptors of its own at the end and without
    // them fails the run, and with their vptr check made truthful: the check
    // looks at an object through a pipe, and where none can be made it took
    // any object for one with an invalid vptr. NAME=VALUE entries.
    static std::vector<std::string> limitedEnvironment() {
#ifdef KESTROVA_VPTR_CHECK_PIPE
        const char* given = std::getenv("ASAN_OPTIONS");
        return {
            "LD_PRELOAD=" KESTROVA_VPTR_CHECK_PIPE,
            "ASAN_OPTIONS=" + (given != nullptr && *given != '\0' ? std::string(given) + ":" : "") +
                "verify_asan_link_order=0:detect_leaks=0"};
#else
        return {};
#endif
    }
    static std::string limitedSanitizers() {
        std::string sanitizers;
        for (const std::string& entry : limitedEnvironment()) {
            sanitizers += shellQuoted(entry) + " ";
        }
        return sanitizers.empty() ? sanitizers : "env " + sanitizers;
    }
    // Runs the client with its limit of open files set in its own process
    // before it starts (nothing open but the standard three); its status,
    // with standard output in "out" and standard error in "err".
    int clientUnderLimit(int limit, const std::vector<std::string>& words) {
        std::vector<std::string> args = {KESTROVA_CLOUD_PROGRAM, "--home", (mDir / "home").string(),
                                         "--settings", (mDir / "settings.json").string()};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<std::string> environment = limitedEnvironment();
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view given(*entry);
            const bool replaced =
                std::any_of(environment.begin(), environment.end(), [&](const std::string& own) {
                    return given.substr(0, given.find('=') + 1) ==
                           std::string_view(own).substr(0, own.find('=') + 1);
                });
            if (!replaced) {
                environment.emplace_back(given);
            }
        }
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string out = (mDir / "out").string();
        const std::string err = (mDir / "err").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || outFd < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 ||
                ::dup2(errFd, 2) < 0 || ::close_range(3, ~0U, 0) != 0) {
                ::_exit(125);
            }
            const rlimit few{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
                ::_exit(125);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(126);
        }
        int status = -1;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Runs what follows with the module preloaded, which the sanitizers let
    // come first.
    static std::string preloading(const char* module) {
        const char* given = std::getenv("ASAN_OPTIONS");
        return "env LD_PRELOAD=" + shellQuoted(module) + " ASAN_OPTIONS=" +
               shellQuoted((given != nullptr && *given != '\0' ? std::string(given) + ":" : "") +
                         "verify_asan_link_order=0") +
               " ";
    }
    // Runs what follows as on a home on NFS (or a CIFS mount that locks
    // alike), where flock takes an exclusive lock only on a descriptor open
    // for writing.
    static std::string onNfs() { return preloading(KESTROVA_NFS_FLOCK); }
    // Runs the client under a limit of open files; its status, and its
    // output in the file "out".
    int clientLimited(int limit, const std::string& command) {
        int status = -1;
        runCommand(limitedSanitizers() + "prlimit --nofile=" + std::to_string(limit) + " " +
                       KESTROVA_CLOUD_PROGRAM + " --home " + shellQuoted((mDir / "home").string()) +
                       " --settings " + shellQuoted((mDir / "settings.json").string()) + " " +
                       command + " </dev/null >" + shellQuoted((mDir / "out").string()) + " 2>" +
                       shellQuoted((mDir / "err").string()),
                   &status);
        return status;
    }

    std::filesystem::path mHome = mDir / "home";  // what --home names
};

// A destination that is not a plain file is said and left as it is (as
// root, a device node would otherwise become a plain file); a link is
// followed and the file it leads to replaced, the link kept, as cp does; a
// file replaced keeps its mode.
TEST_F(CloudCliFilesTest, GetOntoWhatIsNotAPlainFileLeavesItAsItIs) {
    driveFile("/f.txt", "new bytes\n");
    const auto out = mDir / "out";
    std::filesystem::create_directories(out / "folder");
    ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0644), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((out / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    }
    std::filesystem::create_symlink("missing", out / "dangling");
    struct Case {
        const char* name;
        std::string words;
        std::filesystem::file_type type;
    };
    std::vector<Case> cases = {
        {"fifo", "it is a FIFO (a named pipe), which is not replaced",
         std::filesystem::file_type::fifo},
        {"dangling", "it is a link to what is not there", std::filesystem::file_type::symlink},
        {"folder", "it is a folder; LOCALFILE is the whole path of the new file",
         std::filesystem::file_type::directory},
    };
    if (root) {
        cases.push_back(
            {"null", "it is a device, which is not replaced", std::filesystem::file_type::character});
    }
    int status = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client("get /f.txt " + shellQuoted((out / c.name).string()), &status);
        EXPECT_EQ(status, 6);
        EXPECT_EQ(errors(), "kestrova-cloud: get: cannot write " + (out / c.name).string() + ": " +
                                c.words + "\n");
        EXPECT_EQ(std::filesystem::symlink_status(out / c.name).type(), c.type);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out / "missing")));
    if (root) {
        struct stat st {};
        ASSERT_EQ(::stat((out / "null").c_str(), &st), 0);
        EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    }

    // Through a link (two, one relative) to a file of the owner's alone.
    std::filesystem::create_directories(out / "real");
    std::ofstream(out / "real/target") << "old";
    ::chmod((out / "real/target").c_str(), 0600);
    std::filesystem::create_symlink("real/target", out / "near");
    std::filesystem::create_symlink(out / "near", out / "far");
    client("get /f.txt " + shellQuoted((out / "far").string()), &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(std::filesystem::read_symlink(out / "far"), out / "near");
    EXPECT_EQ(std::filesystem::read_symlink(out / "near"), "real/target");
    EXPECT_EQ(contentsOf(out / "real/target"), "new bytes\n");
    EXPECT_EQ(modeOf(out / "real/target"), 0600u);
    // A plain file keeps its mode.
    std::ofstream(out / "plain") << "old";
    ::chmod((out / "plain").c_str(), 0640);
    client("get /f.txt " + shellQuoted((out / "plain").string()), &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(contentsOf(out / "plain"), "new bytes\n");
    EXPECT_EQ(modeOf(out / "plain"), 0640u);
    // Nothing was left beside them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"dangling", "far",  "fifo", "folder",
                                         "near",     "plain", "real"};
    if (root) {
        expected.insert(expected.begin() + 5, "null");
    }
    EXPECT_EQ(names, expected);
}

// A name taken in the drive is refused in words, and what is there stays,
// unless --replace asks for it to go. The upload itself is as it was (its
// commit says overwrite "true"): the look-up before it is the client's.
TEST_F(CloudCliFilesTest, PutOntoATakenNameIsRefusedUnlessReplaceIsGiven) {
    const auto local = mDir / "a.txt";
    std::ofstream(local) << "first";
    int status = -1;
    EXPECT_EQ(client("put " + shellQuoted(local.string()) + " /docs", &status), "/docs/a.txt\n");
    ASSERT_EQ(status, 0) << errors();
    std::ofstream(local) << "second";
    EXPECT_EQ(client("put " + shellQuoted(local.string()) + " /docs", &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: put: /docs/a.txt is there already (a file); put "
                        "--replace replaces it\n");
    client("get /docs/a.txt " + shellQuoted((mDir / "got").string()), &status);
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(contentsOf(mDir / "got"), "first");

    EXPECT_EQ(client("put --replace " + shellQuoted(local.string()) + " /docs", &status),
              "/docs/a.txt\n");
    ASSERT_EQ(status, 0) << errors();
    client("get /docs/a.txt " + shellQuoted((mDir / "got").string()), &status);
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(contentsOf(mDir / "got"), "second");
    std::size_t commits = 0;
    for (const auto& r : mStandIn.requests()) {
        const std::string document = r.value("document", "");
        if (document.find("<action type=\"add_file\"") != std::string::npos) {
            ++commits;
            EXPECT_NE(document.find("overwrite=\"true\""), std::string::npos) << document;
        }
    }
    EXPECT_EQ(commits, 2u);

    client("put --again " + shellQuoted(local.string()) + " /docs", &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(errors().find("usage: put [--replace] LOCALFILE CLOUDFOLDER"), std::string::npos)
        << errors();
}

// A folder where a file of the home should be is said with the system's
// reason and the table's status, never a crash; nothing that the run
// cannot keep is taken from the service (a notice listed is marked read
// there), and a sign-out signs the home out all the same.
TEST_F(CloudCliFilesTest, AFolderInPlaceOfAHomeFileIsSaidNotCrashedOn) {
    int status = -1;
    // A relayed file waits to be received.
    std::ofstream(mDir / "rel.txt") << "relayed";
    client("--interface lo relay-send 000000000000 " + shellQuoted((mDir / "rel.txt").string()),
           &status);
    ASSERT_EQ(status, 0) << errors();

    const auto pending = home() / "cloud-relay-pending.json";
    std::filesystem::create_directories(pending / "kept");
    EXPECT_EQ(client("--interface lo relay-receive", &status), "");
    EXPECT_EQ(status, 6);
    EXPECT_EQ(errors(), "kestrova-cloud: relay-receive: cannot read the kept notices in " +
                            pending.string() + ": Is a directory\n");
    std::filesystem::remove_all(pending);
    auto received = client("--interface lo relay-receive", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(received.rfind("received\t", 0), 0u) << received;

    const auto session = home() / "cloud-session.json";
    std::filesystem::rename(session, mDir / "session.json");
    std::filesystem::create_directories(session / "x");
    client("ls /", &status);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(errors(), "kestrova-cloud: cannot read the session in " + session.string() +
                            ": Is a directory\n");
    std::filesystem::remove_all(session);
    std::filesystem::rename(mDir / "session.json", session);

    const auto settings = mDir / "home/config/settings.json";
    std::filesystem::create_directories(settings / "x");
    client("ls /", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(errors(), "settings: cannot read " + settings.string() +
                            ": Is a directory; using the built-in values\n");

    const auto registration = home() / "cloud-relay.json";
    std::filesystem::remove(registration);
    std::filesystem::create_directories(registration / "x");
    client("signout", &status);
    EXPECT_EQ(status, 6);
    EXPECT_NE(errors().find("kestrova-cloud: signout: signed out here, but cannot read the relay "
                            "registration in " +
                            registration.string() +
                            ": Is a directory; the device was not unregistered\n"),
              std::string::npos)
        << errors();
    EXPECT_FALSE(std::filesystem::exists(session));
    client("info", &status);
    EXPECT_EQ(status, 3);
}

// A FIFO, a link to a device or a link to nothing in place of the session
// is said with the table's status; in place of the kept notices it is said
// and set aside as any file of them that cannot be read. None is waited
// on, read without end or written over.
TEST_F(CloudCliFilesTest, WhatIsNotAPlainFileInPlaceOfAHomeFileIsNeitherWaitedOnNorRead) {
    const auto session = home() / "cloud-session.json";
    const auto pending = home() / "cloud-relay-pending.json";
    const auto aside = home() / "cloud-relay-pending.unreadable.json";
    const struct {
        const char* kind;
        const char* make;
        std::string why;
        std::string notices;  // why the kept notices cannot be read, never followed
    } kinds[] = {{"FIFO", "mkfifo", "it is a FIFO (a named pipe)", "it is a FIFO (a named pipe)"},
                 {"link to an endless device", "ln -s /dev/zero", "it is a device",
                  "it is a symbolic link"},
                 {"link to nothing", "ln -s nowhere", "a link to what is not there",
                  "it is a symbolic link"}};
    std::filesystem::rename(session, mDir / "session.json");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        const auto make = [&](const std::filesystem::path& file) {
            ASSERT_EQ(std::system((std::string(kind.make) + " " + shellQuoted(file.string())).c_str()),
                      0);
        };
        int status = -1;
        make(session);
        const auto type = std::filesystem::symlink_status(session).type();
        for (const char* command : {"ls /", "signin carol"}) {
            SCOPED_TRACE(command);
            EXPECT_EQ(client(command, &status, "s3cret pass\n"), "");
            EXPECT_EQ(status, 6);
            EXPECT_EQ(errors(), "kestrova-cloud: cannot read the session in " + session.string() +
                                    ": " + kind.why + "\n");
            EXPECT_EQ(std::filesystem::symlink_status(session).type(), type);
        }
        std::filesystem::remove(session);
        std::filesystem::copy_file(mDir / "session.json", session);

        make(pending);
        EXPECT_EQ(client("--interface lo relay-receive", &status), "");
        EXPECT_EQ(status, 6);
        EXPECT_EQ(errors(), "kestrova-cloud: relay-receive: " + pending.string() +
                                " cannot be read (" + kind.notices + "); set aside as " +
                                aside.string() + "\n");
        EXPECT_EQ(std::filesystem::symlink_status(aside).type(), type);
        std::filesystem::remove(aside);
        std::filesystem::remove(session);
    }
    std::filesystem::rename(mDir / "session.json", session);
}

// A number past a double's range in the settings: --settings refuses it
// with 2, the settings file leaves it out as any file that is not JSON;
// each says so, neither aborts.
TEST_F(CloudCliFilesTest, ASettingsNumberTooLargeForItsTypeIsSaid) {
    const auto big = mDir / "big.json";
    std::ofstream(big) << R"({"discovery": {"port": 1e3001}})";
    int status = -1;
    runCommand(std::string(KESTROVA_CLOUD_PROGRAM) + " --home " + shellQuoted((mDir / "home").string()) +
                   " --settings " + shellQuoted(big.string()) + " info 2>" +
                   shellQuoted((mDir / "err").string()),
               &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(errors(), "kestrova-cloud: the settings file " + big.string() +
                            " is not JSON: it holds a number too large to read: number overflow "
                            "parsing '1e3001'\n");
    std::filesystem::create_directories(mDir / "home/config");
    std::filesystem::copy_file(big, mDir / "home/config/settings.json");
    client("info", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_NE(errors().find("settings: " + (mDir / "home/config/settings.json").string() +
                            " is not JSON: it holds a number too large to read"),
              std::string::npos)
        << errors();
}

// A download's or a thumbnail's address answering 403 refused that file:
// said as the address's answer, and the home stays signed in (only a
// command's status 403 ends the session).
TEST_F(CloudCliFilesTest, AnAddressAnswering403LeavesTheHomeSignedIn) {
    driveFile("/locked.bin", "locked", "status=403");
    int status = -1;
    client("get /locked.bin " + shellQuoted((mDir / "out").string()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: get: download of /locked.bin: the address refused the "
                        "download (code 403)\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "out"));
    client("info", &status);
    EXPECT_EQ(status, 0) << errors();

    driveFile("/p.jpg", "a picture");
    mStandIn.fault({{"match", "/thumb/"},
                    {"redirect", mStandIn.base("/download/refused?status=403")}});
    client("thumb /p.jpg 100 " + shellQuoted((mDir / "p.jpg").string()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(),
              "kestrova-cloud: thumb: thumbnail: the address refused the download (code 403)\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "p.jpg"));
    client("info", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_TRUE(std::filesystem::exists(home() / "cloud-session.json"));
}

// The two statuses the service gives a meaning of their own, no space left
// in the drive and no traffic left to the account, are said in those words,
// for a download and for an upload the service refuses with them.
TEST_F(CloudCliFilesTest, NoSpaceAndNoTrafficAreSaidInWords) {
    std::ofstream(mDir / "up.txt") << "up\n";
    struct Case {
        int status;
        bool download;
        const char* words;
    };
    const Case cases[] = {
        {509, true, "the account has no traffic left"},
        {507, true, "the drive has no space left"},
        {507, false, "the drive has no space left"},
        {509, false, "the account has no traffic left"},
    };
    for (const Case& c : cases) {
        const std::string code = std::to_string(c.status);
        SCOPED_TRACE(code + (c.download ? " download" : " upload"));
        int status = -1;
        if (c.download) {
            driveFile("/r" + code + ".bin", "refused", "status=" + code);
            client("get /r" + code + ".bin " + shellQuoted((mDir / "out").string()), &status);
        } else {
            mStandIn.fault({{"match", "/portal"},
                            {"command", "commit_req"},
                            {"command_status", c.status}});
            client("put " + shellQuoted((mDir / "up.txt").string()) + " /", &status);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors(), "kestrova-cloud: " +
                                (c.download ? "get: download of /r" + code + ".bin"
                                            : "put: upload of " + (mDir / "up.txt").string()) +
                                ": " + c.words + " (code " + code + ")\n");
        EXPECT_FALSE(std::filesystem::exists(mDir / "out"));
    }
}

// A download that an address sends elsewhere, where a file of another size
// comes, is not taken for the drive's file: nothing is stored, neither at
// the destination nor in the cache.
TEST_F(CloudCliFilesTest, ARedirectedDownloadOfAnotherSizeIsNotStored) {
    driveFile("/r.bin", std::string(1000, 'r'));
    mStandIn.fault({{"match", "/download/"},
                    // Where a link needs no session, as a shared file's.
                    {"redirect", mStandIn.base("/share/other?size=1500")},
                    {"times", 1}});
    int status = -1;
    client("get /r.bin " + shellQuoted((mDir / "out").string()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: get: download of /r.bin: 1500 bytes came where the drive "
                        "lists 1000; nothing is stored\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "out"));
    EXPECT_EQ(runCommand("find " + shellQuoted((home() / "Documents").string()) + " -type f"), "");
    // The address itself gives the file.
    client("get /r.bin " + shellQuoted((mDir / "out").string()), &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(contentsOf(mDir / "out"), std::string(1000, 'r'));
}

// A get in a home that cannot be written says why: the file system's
// reason, not that a folder it could not make is missing.
TEST_F(CloudCliFilesTest, AGetInAReadOnlyHomeSaysWhy) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a read-only file system needs root";
    }
    driveFile("/f.txt", "bytes");
    const auto documents = home() / "Documents";
    testing_support::SmallDisk disk(documents, 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    ASSERT_EQ(runCommand("mount -o remount,ro " + shellQuoted(documents.string()) + " && echo ro"),
              "ro\n");
    int status = -1;
    client("get /f.txt " + shellQuoted((mDir / "out").string()), &status);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(errors(), "kestrova-cloud: get: cannot make a folder in the cache " +
                            (documents / "Kestrova/Cache/").string() +
                            ": Read-only file system\n");
}

// A sign-out whose session file cannot be removed tells the service all
// the same, then says that the home is still signed in, and why; a sign-in
// then takes the ended session's place.
TEST_F(CloudCliFilesTest, ASignOutThatCannotRemoveTheSessionSaysWhy) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a read-only file system needs root";
    }
    const auto session = nlohmann::json::parse(contentsOf(home() / "cloud-session.json"));
    const std::string cloud = session["pondrel"].value("sessionId", "");
    ASSERT_FALSE(cloud.empty()) << session;
    const auto kept = mDir / "kept";
    ASSERT_EQ(runCommand("cp -a " + shellQuoted(home().string()) + " " +
                         shellQuoted(kept.string()) + " && echo copied"),
              "copied\n");
    testing_support::SmallDisk disk(home(), 1 << 20);
    ASSERT_TRUE(disk.mounted());
    ASSERT_EQ(runCommand("cp -a " + shellQuoted((kept / ".").string()) + " " +
                         shellQuoted(home().string()) + " && mount -o remount,ro " +
                         shellQuoted(home().string()) + " && echo ro"),
              "ro\n");
    int status = -1;
    client("signout", &status);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(errors(), "kestrova-cloud: signout: cannot remove the session in " +
                            (home() / "cloud-session.json").string() +
                            ": Read-only file system; the home is still signed in\n");
    // The service was told: it holds the cloud session no more.
    const auto state = nlohmann::json::parse(contentsOf(mStandIn.stateDir() / "state.json"));
    EXPECT_FALSE(state["clouds"].contains(cloud));

    // The next sign-in starts from no session: it carries none of the
    // ended one's cookies (the stand-in refuses its drive id), and takes
    // the home's place.
    ASSERT_EQ(runCommand("mount -o remount,rw " + shellQuoted(home().string()) + " && echo rw"),
              "rw\n");
    EXPECT_EQ(client("signin carol", &status, "s3cret pass\n"), "9001\tcarol\n");
    EXPECT_EQ(status, 0) << errors();
    client("info", &status);
    EXPECT_EQ(status, 0) << errors();
}

// A sign-in result whose meaning the client does not know is said with
// the service's own code.
TEST_F(CloudCliFilesTest, AnUnknownSignInResultSaysTheServicesCode) {
    cloud_testing::standInPost(
        mStandIn, "/_account/add",
        {{"name", "dave"}, {"password", "pw"}, {"userid", "9002"}, {"result", 77}});
    int status = -1;
    EXPECT_EQ(client("signin dave", &status, "pw\n"), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: signin: the member service refused the sign-in with a "
                        "result of no known meaning (code 77)\n");
}

// Under a low limit of open files a get either gives the file or says the
// system's reason with a status of its table: never that a folder of the
// run's own was there already, nor only that the service could not be
// reached. From the lowest limit up to the first that suffices.
TEST_F(CloudCliFilesTest, UnderALimitOfOpenFilesAGetSaysTheSystemsReason) {
    const std::string bytes(300000, 'd');
    driveFile("/a.bin", bytes);
    const auto out = mDir / "out";
    const std::string sanitizers = limitedSanitizers();
    const std::string program = std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
                                shellQuoted((mDir / "home").string()) + " --settings " +
                                shellQuoted((mDir / "settings.json").string());
    int failures = 0;
    bool got = false;
    for (int limit = 5; limit <= 256 && !got; ++limit) {
        SCOPED_TRACE(limit);
        std::filesystem::remove_all(home() / "Documents/Kestrova/Cache");
        std::filesystem::remove(out);
        int status = -1;
        runCommand(sanitizers + "prlimit --nofile=" + std::to_string(limit) + " " + program +
                       " get /a.bin " +
                       shellQuoted(out.string()) + " </dev/null >/dev/null 2>" +
                       shellQuoted((mDir / "err").string()),
                   &status);
        if (status == 0) {
            got = true;
            EXPECT_EQ(contentsOf(out), bytes);
            continue;
        }
        ++failures;
        const std::string said = errors();
        EXPECT_TRUE(status == 4 || status == 6) << status << " " << said;
        EXPECT_NE(said.find("Too many open files"), std::string::npos) << said;
        EXPECT_EQ(said.find("File exists"), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_TRUE(got);
    EXPECT_GT(failures, 0);
    // No folder of a run that failed is left behind in the cache.
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(home() / "Documents/Kestrova/Cache", ignored)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".kestrova-cloud-", 0),
                  std::string::npos)
            << entry.path();
    }
}

// At each low limit of open files ls and get either do their work or end
// with a status of their table and one line that says the system's reason,
// never with a report of the sanitizers: an object the run still holds is
// not taken for a destroyed one where the limit leaves no descriptor. The
// limits are those at which they fail, and some at which they go through.
// (Below 4 the loader cannot open the program's libraries.)
TEST_F(CloudCliFilesTest, UnderLowLimitsOfOpenFilesLsAndGetSayTheirReasonAlone) {
    const std::string bytes(100000, 'd');
    driveFile("/a.bin", bytes);
    const auto got = mDir / "got.bin";
    struct Case {
        const char* name;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"ls", {"ls"}},
        {"get", {"get", "/a.bin", got.string()}},
    };
    std::vector<int> limits;
    for (int limit = 4; limit <= 19; ++limit) {
        limits.push_back(limit);
    }
    limits.push_back(40);
    for (const int limit : limits) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(limit));
            std::filesystem::remove_all(home() / "Documents/Kestrova/Cache");
            std::filesystem::remove(got);
            const int status = clientUnderLimit(limit, c.words);
            const std::string said = errors();
            if (status == 0) {
                EXPECT_EQ(said, "");
                if (c.words[0] == "get") {
                    EXPECT_EQ(contentsOf(got), bytes);
                } else {
                    EXPECT_NE(contentsOf(mDir / "out").find("a.bin"), std::string::npos);
                }
                continue;
            }
            EXPECT_TRUE(status == 4 || status == 6) << status << " " << said;
            EXPECT_EQ(said.rfind("kestrova-cloud: ", 0), 0u) << said;
            EXPECT_NE(said.find("Too many open files"), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_FALSE(std::filesystem::exists(got));
        }
    }
    // The highest limit is enough for both.
    EXPECT_EQ(clientUnderLimit(limits.back(), cases[1].words), 0) << errors();
}

// Under a low limit of open files a put either puts the file or says the
// system's reason with a status of its table: a file it could not open is
// a local file that cannot be read (6), never one that changed while it
// was read, and a connection without a descriptor is one that could not
// be opened, never an answer the service did not give nor a service out
// of reach. ls and info, at each limit below the first at
// which a put goes through, do the same. From the lowest limit up.
TEST_F(CloudCliFilesTest, UnderALimitOfOpenFilesAPutSaysTheSystemsReason) {
    const std::string bytes(200000, 'u');
    const auto local = mDir / "up.bin";
    std::ofstream(local, std::ios::binary) << bytes;
    int failures = 0;
    bool put = false;
    int limit = 5;
    for (; limit <= 256 && !put; ++limit) {
        SCOPED_TRACE(limit);
        const int status = clientLimited(limit, "put --replace " + shellQuoted(local.string()) + " /");
        if (status == 0) {
            put = true;
            continue;
        }
        ++failures;
        const std::string said = errors();
        EXPECT_TRUE(status == 4 || status == 6) << status << " " << said;
        EXPECT_NE(said.find("Too many open files"), std::string::npos) << said;
        EXPECT_EQ(said.find("changed while it was read"), std::string::npos) << said;
        EXPECT_EQ(said.find("(code -1)"), std::string::npos) << said;
        EXPECT_EQ(said.find("could not be reached"), std::string::npos) << said;
        if (said.find("cannot read") != std::string::npos) {
            EXPECT_EQ(status, 6) << said;
        }
    }
    EXPECT_TRUE(put);
    EXPECT_GT(failures, 0);
    EXPECT_EQ(contentsOf(local), bytes);
    int status = -1;
    EXPECT_NE(client("ls /", &status).find("up.bin"), std::string::npos);
    for (int below = 5; below < limit; ++below) {
        for (const std::string command : {"ls /", "info"}) {
            SCOPED_TRACE(command + " at " + std::to_string(below));
            status = clientLimited(below, command);
            if (status != 0) {
                // A home file it could not open is a local failure (6), a
                // connection without a descriptor one of the service (4).
                const bool local = errors().find("cannot read") != std::string::npos;
                EXPECT_EQ(status, local ? 6 : 4) << errors();
                EXPECT_NE(errors().find("Too many open files"), std::string::npos) << errors();
                // The service was never asked: the run had no descriptor
                // left for a connection.
                EXPECT_EQ(errors().find("could not be reached"), std::string::npos) << errors();
            }
        }
    }
}

// A get onto a FAT disk (a USB stick's; through FUSE here) that a signal
// cuts short while it copies leaves nothing for good: SIGINT and SIGTERM
// take what it wrote with them at once, and what SIGKILL leaves the next
// get into the folder removes; the file it was to replace keeps its bytes
// until a get ends whole. strace sends the signal as the copy reads the
// cached file, with part of it written.
TEST_F(CloudCliFilesTest, AGetCutShortOnAFatDiskLeavesNothingForGood) {
    if (!testing_support::FatDisk::available()) {
        GTEST_SKIP() << "mounting a FAT image needs root";
    }
    std::string bytes(3 << 20, 'a');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i * 7 % 26);
    }
    driveFile("/big.bin", bytes);
    int status = -1;
    client("get /big.bin " + shellQuoted((mDir / "first").string()), &status);
    ASSERT_EQ(status, 0) << errors();
    const auto cached = home() / "Documents/Kestrova/Cache/Home/9001/big.bin";
    ASSERT_TRUE(std::filesystem::exists(cached));
    const auto hiddenIn = [](const std::filesystem::path& folder) {
        std::vector<std::string> hidden;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind(".kestrova-copy-", 0) == 0) {
                hidden.push_back(entry.path().filename().string());
            }
        }
        return hidden;
    };
    for (auto kind : {testing_support::FatDisk::Kind::Vfat, testing_support::FatDisk::Kind::Exfat}) {
        SCOPED_TRACE(testing_support::FatDisk::name(kind));
        const auto disk = mDir / testing_support::FatDisk::name(kind);
        testing_support::FatDisk fat(disk, kind);
        ASSERT_TRUE(fat.mounted()) << fat.error();
        const auto dest = disk / "big.bin";
        for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"},
                                           std::pair{SIGKILL, "SIGKILL"}}) {
            SCOPED_TRACE(name);
            std::ofstream(dest) << "old";
            client("get /big.bin " + shellQuoted(dest.string()), &status, "",
                   "strace -f -qq -o /dev/null -P " + shellQuoted(cached.string()) +
                       " -e trace=read -e inject=read:signal=" + name + ":when=8 ");
            EXPECT_EQ(status, 128 + signal) << errors();
            EXPECT_EQ(contentsOf(dest), "old");
            EXPECT_EQ(hiddenIn(disk).size(), signal == SIGKILL ? 1u : 0u);
        }
        client("get /big.bin " + shellQuoted(dest.string()), &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_TRUE(hiddenIn(disk).empty());
        EXPECT_EQ(runCommand("cmp " + shellQuoted(cached.string()) + " " +
                             shellQuoted(dest.string()) + " && echo same"),
                  "same\n");
    }
}

// Run by another user (nobody), a get replaces only what cp would write
// into, and keeps its owner: root's file open to all is refused, as its
// owner cannot be kept, and the user's own read-only file as cp refuses it;
// each keeps its bytes and owner.
TEST_F(CloudCliFilesTest, AGetByAnotherUserKeepsTheOwnerOrReplacesNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of two users need root";
    }
    constexpr uid_t kNobody = 65534;
    driveFile("/f.txt", "new bytes\n");
    ::chmod(mDir.path().c_str(), 0755);
    ASSERT_EQ(runCommand("chown -R 65534:65534 " + shellQuoted((mDir / "home").string()) +
                         " && echo given"),
              "given\n");
    const auto out = mDir / "out";
    std::filesystem::create_directories(out);
    ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        std::string words;
    };
    const Case cases[] = {
        {"roots", 0666, 0,
         "a copy cannot keep the owner and group of the file there: Operation not permitted"},
        {"readonly", 0444, kNobody, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = out / c.name;
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
        int status = -1;
        client("get /f.txt " + shellQuoted(file.string()), &status, "",
               "setpriv --reuid=65534 --regid=65534 --clear-groups ");
        EXPECT_EQ(status, 6);
        EXPECT_EQ(errors(), "kestrova-cloud: get: cannot write " + file.string() + ": " + c.words +
                                "\n");
        EXPECT_EQ(contentsOf(file), "old");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                            std::filesystem::directory_iterator()),
              2);
}

// On a home on NFS, where an exclusive flock needs a descriptor open for
// writing, every command that locks runs: get fetches into a run folder of
// its own, locked through a file in it, and leaves none behind, removing
// the one a run that ended left; put and relay-receive take their locks of
// the home.
TEST_F(CloudCliFilesTest, OnAHomeWhoseLocksNeedWritableDescriptorsTheCommandsRun) {
    driveFile("/f.txt", "the bytes\n");
    const auto root = home() / "Documents/Kestrova/Cache";
    // What a run that ended (SIGKILL) left: its folder, its lock, a cut
    // download.
    std::filesystem::create_directories(root / ".kestrova-cloud-dead01");
    std::ofstream(root / ".kestrova-cloud-dead01/run.lock");
    std::ofstream(root / ".kestrova-cloud-dead01/1~tmp") << "a cut download";
    int status = -1;
    client("get /f.txt " + shellQuoted((mDir / "got").string()), &status, "", onNfs());
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(contentsOf(mDir / "got"), "the bytes\n");
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".kestrova-cloud-", 0), std::string::npos)
            << entry.path();
    }

    std::ofstream(mDir / "up.txt") << "up";
    EXPECT_EQ(client("put " + shellQuoted((mDir / "up.txt").string()) + " /docs", &status, "",
                     onNfs()),
              "/docs/up.txt\n");
    EXPECT_EQ(status, 0) << errors();
    client("--interface lo relay-send 000000000000 " + shellQuoted((mDir / "up.txt").string()),
           &status);
    ASSERT_EQ(status, 0) << errors();
    const auto received = client("--interface lo relay-receive", &status, "", onNfs());
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(received.rfind("received\t", 0), 0u) << received;
}

// On a home whose file system grants no lock (NFS whose lock service does
// not run), get ends with the lock's own reason, the folder it could not
// lock gone with it, and writes nothing.
TEST_F(CloudCliFilesTest, WhereNoLockIsGrantedAGetSaysWhyAndLeavesNoFolder) {
    driveFile("/f.txt", "the bytes\n");
    const auto root = home() / "Documents/Kestrova/Cache";
    int status = -1;
    client("get /f.txt " + shellQuoted((mDir / "got").string()), &status, "",
           preloading(KESTROVA_NO_FLOCK));
    EXPECT_EQ(status, 6);
    const std::string said = errors();
    const std::string start = "kestrova-cloud: get: cannot lock a folder in the cache " +
                              root.string() + "/ (" + root.string() + "/.kestrova-cloud-";
    EXPECT_EQ(said.rfind(start, 0), 0u) << said;
    EXPECT_TRUE(said.ends_with("/run.lock): No locks available\n")) << said;
    EXPECT_FALSE(std::filesystem::exists(mDir / "got"));
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".kestrova-cloud-", 0), std::string::npos)
            << entry.path();
    }
}

// On a home on vfat or exFAT a run that ends, done or failed, leaves no
// folder of its own in the cache: there a file removed while it is open
// stays under another name until it is closed, which kept a folder removed
// while its lock was held from going.
TEST_F(CloudCliFilesTest, OnAFatHomeARunLeavesNoFolderInTheCache) {
    if (!testing_support::FatDisk::available()) {
        GTEST_SKIP() << "mounting a FAT image needs root";
    }
    driveFile("/f.txt", "the bytes\n");
    driveFile("/locked.bin", "locked", "status=403");
    for (auto kind : {testing_support::FatDisk::Kind::Vfat, testing_support::FatDisk::Kind::Exfat}) {
        SCOPED_TRACE(testing_support::FatDisk::name(kind));
        const auto disk = mDir / testing_support::FatDisk::name(kind);
        testing_support::FatDisk fat(disk, kind);
        ASSERT_TRUE(fat.mounted()) << fat.error();
        mHome = disk / "kestrova";
        int status = -1;
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
        const auto root = home() / "Documents/Kestrova/Cache";
        for (const auto& [path, ends] : {std::pair{"/f.txt", 0}, std::pair{"/locked.bin", 1}}) {
            SCOPED_TRACE(path);
            client("get " + std::string(path) + " " + shellQuoted((mDir / "got").string()),
                   &status);
            EXPECT_EQ(status, ends) << errors();
            EXPECT_EQ(
                runCommand("ls -A " + shellQuoted(root.string()) + " | grep -c kestrova-cloud"),
                "0\n");
        }
        EXPECT_EQ(contentsOf(mDir / "got"), "the bytes\n");
    }
}

// An entry whose cache path the file system cannot hold (a name over 255
// bytes, which mv and mkdir make, or a whole path over 4096) is fetched all
// the same: it reaches the destination and is not kept in the cache, where
// the run's own folder goes with the run.
TEST_F(CloudCliFilesTest, AnEntryTooLongForTheCacheIsFetchedAllTheSame) {
    std::string deep;
    for (int i = 0; i < 17; ++i) {
        deep += "/" + std::string(250, static_cast<char>('c' + i));
    }
    const std::string cases[] = {
        "/nm/" + std::string(252, 'b') + ".txt",      // its name
        "/" + std::string(300, 'f') + "/x.txt",       // a folder of its path
        deep + "/y.txt",                              // its whole path
    };
    const auto root = home() / "Documents/Kestrova/Cache";
    const auto out = mDir / "out";
    std::filesystem::create_directories(out);
    int status = -1;
    for (const std::string& path : cases) {
        SCOPED_TRACE(path.substr(0, 40));
        const std::string bytes = "bytes of " + path.substr(0, 60) + "\n";
        driveFile(path, bytes);
        std::ofstream(mDir / "expected", std::ios::binary) << bytes;
        client("get " + shellQuoted(path) + " " + shellQuoted((out / "short.txt").string()),
               &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(runCommand("cmp " + shellQuoted((mDir / "expected").string()) + " " +
                             shellQuoted((out / "short.txt").string()) + " && echo same"),
                  "same\n");
        client("thumb " + shellQuoted(path) + " 100 " + shellQuoted((out / "short.jpg").string()),
               &status);
        EXPECT_EQ(status, 0) << errors();
        EXPECT_GT(std::filesystem::file_size(out / "short.jpg"), 0u);
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            EXPECT_EQ(entry.path().filename().string().rfind(".kestrova-cloud-", 0),
                      std::string::npos)
                << entry.path();
        }
        std::filesystem::remove(out / "short.txt");
        std::filesystem::remove(out / "short.jpg");
    }
}

// A put cut short (SIGKILL from strace as the body goes up, before its
// last byte) leaves the service keeping its upload unsettled (status 3),
// out of the folder's listing. The next put of the name is refused in
// words that say so, not as a file there, and a get or a thumb says that the
// file is not finished uploading (1), not that a connection failed; put
// --replace replaces it, and a get then gives its bytes.
TEST_F(CloudCliFilesTest, AnUploadCutShortHoldsItsNameUntilReplaced) {
    std::string bytes(2 << 20, 'a');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i * 11 % 26);
    }
    const auto local = mDir / "big.bin";
    std::ofstream(local, std::ios::binary) << bytes;
    int status = -1;
    client("put " + shellQuoted(local.string()) + " /docs", &status, "",
           "strace -f -qq -o /dev/null -P " + shellQuoted(local.string()) +
               " -e trace=sendfile -e inject=sendfile:signal=SIGKILL:when=2 ");
    ASSERT_EQ(status, 128 + SIGKILL) << errors();
    const auto tree = cloud_testing::standInCall(mStandIn, "/_drive/tree?userid=9001");
    ASSERT_TRUE(tree.contains("/docs/big.bin")) << tree.dump();
    EXPECT_EQ(tree["/docs/big.bin"].value("status", -1), 3);

    EXPECT_EQ(client("put " + shellQuoted(local.string()) + " /docs", &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: put: /docs/big.bin is held by an upload that has not "
                        "finished (one cut short, or another still under way); put --replace "
                        "replaces it\n");
    const auto out = mDir / "out";
    client("get /docs/big.bin " + shellQuoted(out.string()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: get: /docs/big.bin is not finished uploading (an upload "
                        "cut short, or one still under way); nothing is fetched\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    client("thumb /docs/big.bin 100 " + shellQuoted(out.string()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: thumb: /docs/big.bin is not finished uploading (an "
                        "upload cut short, or one still under way); nothing is fetched\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    EXPECT_EQ(client("put --replace " + shellQuoted(local.string()) + " /docs", &status),
              "/docs/big.bin\n");
    EXPECT_EQ(status, 0) << errors();
    client("get /docs/big.bin " + shellQuoted(out.string()), &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(runCommand("cmp " + shellQuoted(local.string()) + " " + shellQuoted(out.string()) +
                         " && echo same"),
              "same\n");
}

}  // namespace
