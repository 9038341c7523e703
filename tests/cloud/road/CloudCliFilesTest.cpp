// The command-line cloud client and the files it meets: what is at a
// destination, the home's own files, the settings, the drive's names, and
// what a download's address answers. Against the stand-in on loopback.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cloud/StandInControl.h"
#include "support/CloudStandIn.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using testing_support::runCommand;

namespace cli_files {

std::string shellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

class CloudCliFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        nlohmann::json settings = {{"cloud",
                                    {{"memberHost", mStandIn.base("/member")},
                                     {"verifyHost", mStandIn.base("/verify")},
                                     {"portalHost", mStandIn.base("/portal")},
                                     {"feedbackHost", mStandIn.base("/feedback")},
                                     {"referer", "http://cloud.example/"},
                                     {"uploadQueryIntervalMs", 50}}}};
        std::ofstream(mDir / "settings.json") << settings.dump();
        cloud_testing::standInPost(
            mStandIn, "/_account/add",
            {{"name", "carol"}, {"password", "s3cret pass"}, {"userid", "9001"}});
        int status = -1;
        client("signin carol", &status, "s3cret pass\n");
        ASSERT_EQ(status, 0) << errors();
    }

    // Runs the client with the lines on standard input; its output.
    std::string client(const std::string& command, int* status, const std::string& input = "") {
        std::string line = std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
                           shellWord((mDir / "home").string()) + " --settings " +
                           shellWord((mDir / "settings.json").string()) + " " + command;
        line = (input.empty() ? std::string("true") : "printf %s " + shellWord(input)) + " | " +
               line + " 2>" + shellWord((mDir / "err").string());
        return runCommand(line, status);
    }
    std::string errors() { return contentsOf(mDir / "err"); }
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
    std::filesystem::path home() const { return mDir / "home/home"; }
    // Under the sanitizers a client with few descriptors runs without their
    // vptr check and leak check, which need descriptors of their own and
    // without them report what is not there.
    static std::string limitedSanitizers() {
        std::string sanitizers;
#ifdef KESTROVA_NO_VPTR_CHECK
        const char* given = std::getenv("ASAN_OPTIONS");
        sanitizers =
            "env LD_PRELOAD=" KESTROVA_NO_VPTR_CHECK " ASAN_OPTIONS=" +
            shellWord((given != nullptr && *given != '\0' ? std::string(given) + ":" : "") +
                      "verify_asan_link_order=0:detect_leaks=0") +
            " ";
#endif
        return sanitizers;
    }
    // Runs the client under a limit of open files; its status, and its
    // output in the file "out".
    int clientLimited(int limit, const std::string& command) {
        int status = -1;
        runCommand(limitedSanitizers() + "prlimit --nofile=" + std::to_string(limit) + " " +
                       KESTROVA_CLOUD_PROGRAM + " --home " + shellWord((mDir / "home").string()) +
                       " --settings " + shellWord((mDir / "settings.json").string()) + " " +
                       command + " </dev/null >" + shellWord((mDir / "out").string()) + " 2>" +
                       shellWord((mDir / "err").string()),
                   &status);
        return status;
    }

    testing_support::CloudStandIn mStandIn;
    testing_support::TempDir mDir;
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
        client("get /f.txt " + shellWord((out / c.name).string()), &status);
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
    client("get /f.txt " + shellWord((out / "far").string()), &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_EQ(std::filesystem::read_symlink(out / "far"), out / "near");
    EXPECT_EQ(std::filesystem::read_symlink(out / "near"), "real/target");
    EXPECT_EQ(contentsOf(out / "real/target"), "new bytes\n");
    EXPECT_EQ(modeOf(out / "real/target"), 0600u);
    // A plain file keeps its mode.
    std::ofstream(out / "plain") << "old";
    ::chmod((out / "plain").c_str(), 0640);
    client("get /f.txt " + shellWord((out / "plain").string()), &status);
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
    EXPECT_EQ(client("put " + shellWord(local.string()) + " /docs", &status), "/docs/a.txt\n");
    ASSERT_EQ(status, 0) << errors();
    std::ofstream(local) << "second";
    EXPECT_EQ(client("put " + shellWord(local.string()) + " /docs", &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: put: /docs/a.txt is there already (a file); put "
                        "--replace replaces it\n");
    client("get /docs/a.txt " + shellWord((mDir / "got").string()), &status);
    ASSERT_EQ(status, 0) << errors();
    EXPECT_EQ(contentsOf(mDir / "got"), "first");

    EXPECT_EQ(client("put --replace " + shellWord(local.string()) + " /docs", &status),
              "/docs/a.txt\n");
    ASSERT_EQ(status, 0) << errors();
    client("get /docs/a.txt " + shellWord((mDir / "got").string()), &status);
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

    client("put --again " + shellWord(local.string()) + " /docs", &status);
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
    client("--interface lo relay-send 000000000000 " + shellWord((mDir / "rel.txt").string()),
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
            ASSERT_EQ(std::system((std::string(kind.make) + " " + shellWord(file.string())).c_str()),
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
    runCommand(std::string(KESTROVA_CLOUD_PROGRAM) + " --home " + shellWord((mDir / "home").string()) +
                   " --settings " + shellWord(big.string()) + " info 2>" +
                   shellWord((mDir / "err").string()),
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
    client("get /locked.bin " + shellWord((mDir / "out").string()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: get: download of /locked.bin: the address refused the "
                        "download (code 403)\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "out"));
    client("info", &status);
    EXPECT_EQ(status, 0) << errors();

    driveFile("/p.jpg", "a picture");
    mStandIn.fault({{"match", "/thumb/"},
                    {"redirect", mStandIn.base("/download/refused?status=403")}});
    client("thumb /p.jpg 100 " + shellWord((mDir / "p.jpg").string()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(),
              "kestrova-cloud: thumb: thumbnail: the address refused the download (code 403)\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "p.jpg"));
    client("info", &status);
    EXPECT_EQ(status, 0) << errors();
    EXPECT_TRUE(std::filesystem::exists(home() / "cloud-session.json"));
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
    client("get /r.bin " + shellWord((mDir / "out").string()), &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors(), "kestrova-cloud: get: download of /r.bin: 1500 bytes came where the drive "
                        "lists 1000; nothing is stored\n");
    EXPECT_FALSE(std::filesystem::exists(mDir / "out"));
    EXPECT_EQ(runCommand("find " + shellWord((home() / "Documents").string()) + " -type f"), "");
    // The address itself gives the file.
    client("get /r.bin " + shellWord((mDir / "out").string()), &status);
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
    ASSERT_EQ(runCommand("mount -o remount,ro " + shellWord(documents.string()) + " && echo ro"),
              "ro\n");
    int status = -1;
    client("get /f.txt " + shellWord((mDir / "out").string()), &status);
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
    ASSERT_EQ(runCommand("cp -a " + shellWord(home().string()) + " " + shellWord(kept.string()) +
                         " && echo copied"),
              "copied\n");
    testing_support::SmallDisk disk(home(), 1 << 20);
    ASSERT_TRUE(disk.mounted());
    ASSERT_EQ(runCommand("cp -a " + shellWord((kept / ".").string()) + " " +
                         shellWord(home().string()) + " && mount -o remount,ro " +
                         shellWord(home().string()) + " && echo ro"),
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
    ASSERT_EQ(runCommand("mount -o remount,rw " + shellWord(home().string()) + " && echo rw"),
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
                                shellWord((mDir / "home").string()) + " --settings " +
                                shellWord((mDir / "settings.json").string());
    int failures = 0;
    bool got = false;
    for (int limit = 5; limit <= 256 && !got; ++limit) {
        SCOPED_TRACE(limit);
        std::filesystem::remove_all(home() / "Documents/Kestrova/Cache");
        std::filesystem::remove(out);
        int status = -1;
        runCommand(sanitizers + "prlimit --nofile=" + std::to_string(limit) + " " + program +
                       " get /a.bin " +
                       shellWord(out.string()) + " </dev/null >/dev/null 2>" +
                       shellWord((mDir / "err").string()),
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
        const int status = clientLimited(limit, "put --replace " + shellWord(local.string()) + " /");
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

}  // namespace cli_files
