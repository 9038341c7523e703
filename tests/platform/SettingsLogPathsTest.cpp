/*
 * Checks how settings are loaded, refused and restored, how secrets are masked in log lines, and
 * how the program's folders are chosen and closed to others. Many tests plant a file or folder,
 * have the platform read or choose anew, and compare both the result and the line logged about it,
 * so a LogCapture has to stand before the call it listens to. Settings, log sink and environment
 * are shared by the whole process; scoped helpers or explicit calls put them back. Tests that need
 * mounts or folders of other owners skip themselves where these cannot be had.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SettingsGiven.h"
#include "platform/UserDefaults.h"
#include "support/FatDisk.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using platform::Settings;
using testing_support::ScopedSettings;
using testing_support::TempHome;

namespace {

namespace fs = std::filesystem;

// A user the tests give folders to: nobody.
constexpr uid_t kOtherUser = 65534;

// Sets an environment variable for the life of the scope.
class ScopedPathsEnv {
public:
    // Without a value the variable is removed for the scope, which is not the same as setting it
    // to an empty text.
    ScopedPathsEnv(const char* name, const std::optional<std::string>& value) : mName(name) {
        if (const char* old = std::getenv(name)) {
            // Copied at once, since the text getenv() points to may change with the next setenv()
            // of the same name.
            mOld = old;
        }
        set(value);
    }
    // A variable that was not set before has no old value, so it is removed again and not left
    // empty.
    ~ScopedPathsEnv() { set(mOld); }
    // A copy would put the old value back a second time, perhaps over one set since.
    ScopedPathsEnv(const ScopedPathsEnv&) = delete;
    ScopedPathsEnv& operator=(const ScopedPathsEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(mName, value->c_str(), 1);
        } else {
            ::unsetenv(mName);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* mName;
    std::optional<std::string> mOld;
};

// Looks at the name itself and does not follow a link, so a link to a good folder is not taken for
// the folder. If the name is missing the struct stays zeroed, and S_ISDIR is then false.
struct stat pathsLstat(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Mode and owner are given to the last folder of the path only; parents made on the way keep the
// mode the umask leaves them.
void makeFolder(const fs::path& path, mode_t mode, uid_t owner) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    // The group is left as it is by -1. A failed chown marks the test as failed but lets it go on.
    if (::lchown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
        ADD_FAILURE() << "chown " << path;
    }
}

// A real folder of this user's, mode 0700.
void expectPrivate(const fs::path& path) {
    struct stat st = pathsLstat(path);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, ::geteuid()) << path;
    // 07777 takes in the sticky, setuid and setgid bits too, so the mode must be 0700 and nothing
    // more.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
}

// Whose the folder is in which the temporary folder would be made.
enum class BaseOwner { ThisUser, Root, AnotherUser };

// Worked out at run time because the answer depends on who runs the tests: for root, ThisUser and
// Root are both 0, and for nobody (65534) another user is 65533.
uid_t uidOf(BaseOwner owner) {
    switch (owner) {
        case BaseOwner::ThisUser:
            return ::geteuid();
        case BaseOwner::Root:
            return 0;
        case BaseOwner::AnotherUser:
            break;
    }
    // Run as nobody, another user is the one before.
    return ::geteuid() == kOtherUser ? kOtherUser - 1 : kOtherUser;
}

// The name is taken below a folder of this user's or root's that is closed
// to others' writes or sticky; below any other (another user's, sticky or
// not: its owner may rename what others made there) nothing is made and a
// line says why. `othersFolders` runs the rows whose folder must be given
// to a user other than this one, else the rest.
void checkFolderBases(bool othersFolders) {
    // A row is one kind of base folder; `taken` says whether a private folder may be made in it.
    // Sticky matters only when others may write: it stops them from renaming what is not theirs,
    // but does not stop the owner of the base.
    struct Case {
        const char* what;
        mode_t mode;
        BaseOwner owner;
        bool taken;
    };
    const Case cases[] = {
        {"this user's, closed to others' writes", 0755, BaseOwner::ThisUser, true},
        {"this user's, anyone's to write, sticky", 01777, BaseOwner::ThisUser, true},
        {"root's, anyone's to write, sticky as /tmp", 01777, BaseOwner::Root, true},
        {"root's, closed to others' writes", 0755, BaseOwner::Root, true},
        {"another user's, anyone's to write, sticky", 01777, BaseOwner::AnotherUser, false},
        {"anyone's to write", 0777, BaseOwner::ThisUser, false},
        {"the group's to write", 0775, BaseOwner::ThisUser, false},
        {"another user's", 0755, BaseOwner::AnotherUser, false},
    };
    testing_support::TempDir dir;
    int index = 0;
    int run = 0;
    for (const Case& c : cases) {
        const uid_t owner = uidOf(c.owner);
        // Picks rows by who runs the test. For user 1000, root's rows and another user's need
        // `othersFolders`; for root, root's rows count as its own and only the two of another user
        // are left for `othersFolders`.
        if ((owner != ::geteuid()) != othersFolders) {
            continue;
        }
        ++run;
        SCOPED_TRACE(c.what);
        // A fresh base for each row that runs, so that nothing made for one row can be found by
        // the next.
        const fs::path base = dir / ("base-" + std::to_string(++index));
        makeFolder(base, c.mode, owner);
        testing_support::LogCapture log;
        const fs::path got = platform::Paths::privateFolder(base / "kestrova-0");
        if (c.taken) {
            EXPECT_EQ(got, base / "kestrova-0");
            expectPrivate(got);
        } else {
            EXPECT_TRUE(got.empty()) << got;
            // Refusing has to come before making: a folder made and then given up would still
            // stand here.
            EXPECT_TRUE(fs::is_empty(base));
            char mode[8];
            // The leading 0 is written by hand, so 0775 comes out as "0775" and 01777 as "01777";
            // both fit the 8 bytes with their end.
            std::snprintf(mode, sizeof mode, "0%03o", static_cast<unsigned>(c.mode));
            EXPECT_TRUE(log.contains("not below " + base.string() +
                                     ", which lets others rename what is in it (mode " + mode +
                                     ", user " + std::to_string(owner) + ")"))
                << (log.lines().empty() ? "" : log.lines()[0]);
        }
    }
    // Rows are passed over by owner, so without this a run that chose none would pass having
    // checked nothing.
    EXPECT_GT(run, 0);
}

}  // namespace

TEST(SettingsTest, CompiledDefaultsAreTheSystemsValues) {
    TempHome home;
    // The fresh home holds no settings file, so what is read here are the values built into the
    // program.
    auto s = platform::settings();
    EXPECT_EQ(s->discovery.port, 2012);
    EXPECT_EQ(s->discovery.group, "239.255.255.250");
    EXPECT_EQ(s->http.ports, "2146");
    EXPECT_EQ(s->identity.hotspotInterface, "ap0");
    EXPECT_EQ(s->identity.scramblerKey, "Plomber_tortilla_of_mirkwood_lemon");
    // 64 << 20 is 67108864 bytes, 64 MiB.
    EXPECT_EQ(s->codec.gzipMaxOutput, 64u << 20);
}

TEST(SettingsTest, ASettingsFileOverridesOnlyWhatItNames) {
    TempHome home;
    ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json",
                                              R"({"discovery": {"port": 3012}})"));
    // The settings are kept in memory once loaded; without a reset the file just written would go
    // unnoticed.
    Settings::reset();
    EXPECT_EQ(platform::settings()->discovery.port, 3012);
    EXPECT_EQ(platform::settings()->discovery.requestPort, 2015);

    ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json",
                                              R"({"discovery": {"port": "not a number"}})"));
    Settings::reset();
    // The port is back at the built-in 2012 and not at the 3012 of the file before: a reset starts
    // from the defaults, not from the values last in use.
    EXPECT_EQ(platform::settings()->discovery.port, 2012);
}

// Each bad value is left out with a line naming its key; the compiled
// default stays and the file's other values still count.
TEST(SettingsTest, ValuesOfTheWrongTypeOrOutOfRangeKeepTheirDefaults) {
    // `key` is the path the log line must name, and `isDefault` looks only at the field the bad
    // value was meant for.
    struct Case {
        const char* json;
        const char* key;
        std::function<bool(const Settings&)> isDefault;
    };
    // The expected values are taken from a fresh Settings and not written out again. The checks
    // below hold it by reference, so it has to outlive them.
    const Settings defaults;
    // The port 4294969308 is 2^32 + 2012: cut to 32 bits it would be the default itself. For that
    // row the value alone proves nothing, and it is the logged key and the refused apply() that
    // show it was turned down.
    const Case cases[] = {
        {R"({"discovery": {"port": 1e300}})", "/discovery/port",
         [&](const Settings& s) { return s.discovery.port == defaults.discovery.port; }},
        {R"({"discovery": {"port": 70000}})", "/discovery/port",
         [&](const Settings& s) { return s.discovery.port == defaults.discovery.port; }},
        {R"({"discovery": {"requestPort": 0}})", "/discovery/requestPort",
         [&](const Settings& s) {
             return s.discovery.requestPort == defaults.discovery.requestPort;
         }},
        {R"({"discovery": {"port": 4294969308}})", "/discovery/port",
         [&](const Settings& s) { return s.discovery.port == defaults.discovery.port; }},
        {R"({"codec": {"imageMaxPixels": -1}})", "/codec/imageMaxPixels",
         [&](const Settings& s) {
             // Zero is a value this limit takes, as the end of the test shows, so -1 is the first
             // one below its range.
             return s.codec.imageMaxPixels == defaults.codec.imageMaxPixels;
         }},
        {R"({"codec": {"gzipMaxOutput": -1}})", "/codec/gzipMaxOutput",
         [&](const Settings& s) { return s.codec.gzipMaxOutput == defaults.codec.gzipMaxOutput; }},
        {R"({"codec": {"xmlMaxInput": 2.5}})", "/codec/xmlMaxInput",
         [&](const Settings& s) { return s.codec.xmlMaxInput == defaults.codec.xmlMaxInput; }},
        {R"({"http": {"maxThreads": -5}})", "/http/maxThreads",
         [&](const Settings& s) { return s.http.maxThreads == defaults.http.maxThreads; }},
        {R"({"http": {"maxThreads": 0}})", "/http/maxThreads",
         [&](const Settings& s) { return s.http.maxThreads == defaults.http.maxThreads; }},
        {R"({"http": {"ports": 8080}})", "/http/ports",
         [&](const Settings& s) { return s.http.ports == defaults.http.ports; }},
        {R"({"peer": {"taskTimeoutMs": true}})", "/peer/taskTimeoutMs",
         [&](const Settings& s) { return s.peer.taskTimeoutMs == defaults.peer.taskTimeoutMs; }},
        {R"({"peer": {"taskTimeoutMs": -1}})", "/peer/taskTimeoutMs",
         [&](const Settings& s) { return s.peer.taskTimeoutMs == defaults.peer.taskTimeoutMs; }},
        {R"({"reachability": {"cellularPrefixes": ["wwan", 3]}})", "/reachability/cellularPrefixes",
         [&](const Settings& s) {
             // One wrong item refuses the whole list; it is not shortened to the items that fit.
             return s.reachability.cellularPrefixes == defaults.reachability.cellularPrefixes;
         }},
        {R"({"log": {"target": "/etc/passwd"}})", "/log/target",
         [&](const Settings& s) { return s.log.target == defaults.log.target; }},
        {R"({"discovery": []})", "/discovery",
         [&](const Settings& s) { return s.discovery.port == defaults.discovery.port; }},
        {R"({"storage": {"busyTimeoutMs": null}})", "/storage/busyTimeoutMs",
         [&](const Settings& s) {
             // A null is a value of the wrong type like any other, refused with a line, and not a
             // silent way to ask for the default.
             return s.storage.busyTimeoutMs == defaults.storage.busyTimeoutMs;
         }},
        // Loop waits and periods, just below their least values.
        {R"({"discovery": {"selectTimeoutMs": 9}})", "/discovery/selectTimeoutMs",
         [&](const Settings& s) {
             // The least value is 10, so 9 is the nearest one refused; the file at the end of the
             // test gives 10 and has it taken.
             return s.discovery.selectTimeoutMs == defaults.discovery.selectTimeoutMs;
         }},
        {R"({"discovery": {"requestIdleMs": 9}})", "/discovery/requestIdleMs",
         [&](const Settings& s) {
             return s.discovery.requestIdleMs == defaults.discovery.requestIdleMs;
         }},
        {R"({"discovery": {"memoryReleaseDelayMs": 99}})", "/discovery/memoryReleaseDelayMs",
         [&](const Settings& s) {
             return s.discovery.memoryReleaseDelayMs == defaults.discovery.memoryReleaseDelayMs;
         }},
        {R"({"cloud": {"uploadQueryIntervalMs": 0}})", "/cloud/uploadQueryIntervalMs",
         [&](const Settings& s) {
             // The least period here is 1 ms, so 0 is the first value refused.
             return s.cloud.uploadQueryIntervalMs == defaults.cloud.uploadQueryIntervalMs;
         }},
        {R"({"device": {"progressPollMs": 9}})", "/device/progressPollMs",
         [&](const Settings& s) {
             return s.device.progressPollMs == defaults.device.progressPollMs;
         }},
        {R"({"shake": {"waitMs": 9}})", "/shake/waitMs",
         [&](const Settings& s) { return s.shake.waitMs == defaults.shake.waitMs; }},
        {R"({"photos": {"backupListingRetryMs": 99}})", "/photos/backupListingRetryMs",
         [&](const Settings& s) {
             return s.photos.backupListingRetryMs == defaults.photos.backupListingRetryMs;
         }},
        // The window: one of the two screen heights, held one of four ways.
        {R"({"ui": {"screenHeight": 500}})", "/ui/screenHeight",
         [&](const Settings& s) { return s.ui.screenHeight == defaults.ui.screenHeight; }},
        {R"({"ui": {"screenHeight": 100000}})", "/ui/screenHeight",
         [&](const Settings& s) { return s.ui.screenHeight == defaults.ui.screenHeight; }},
        {R"({"ui": {"orientation": 0}})", "/ui/orientation",
         [&](const Settings& s) { return s.ui.orientation == defaults.ui.orientation; }},
        {R"({"ui": {"orientation": 9}})", "/ui/orientation",
         [&](const Settings& s) { return s.ui.orientation == defaults.ui.orientation; }},
    };
    TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        nlohmann::json file = nlohmann::json::parse(c.json);
        // A good value put beside the bad one in every row, to show that the rest of the file
        // still counts. Where the row has a "device" object already, the key joins it.
        file["device"]["leaveGraceMs"] = 123;
        ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json",
                                                  file.dump()));
        // Set up before the reset, or the line about the bad value could be written with nobody
        // listening.
        testing_support::LogCapture log;
        Settings::reset();
        auto s = platform::settings();
        EXPECT_TRUE(c.isDefault(*s));
        EXPECT_EQ(s->device.leaveGraceMs, 123);
        EXPECT_TRUE(log.contains(c.key));
        // Applied from code, the same value changes nothing.
        EXPECT_FALSE(Settings::apply(nlohmann::json::parse(c.json)));
        // The refused apply() leaves the values loaded from the file in place; it does not fall
        // back to the defaults.
        EXPECT_EQ(platform::settings()->device.leaveGraceMs, 123);
    }
    // Values at the ends of their ranges are taken.
    ASSERT_TRUE(platform::writeFileAtomically(
        platform::Paths::config() / "settings.json",
        R"({"discovery": {"port": 65535, "requestPort": 1, "selectTimeoutMs": 10,
                          "requestIdleMs": 10, "memoryReleaseDelayMs": 100},
            "codec": {"imageMaxPixels": 0}, "cloud": {"uploadQueryIntervalMs": 1},
            "device": {"progressPollMs": 10}, "shake": {"waitMs": 10},
            "photos": {"backupListingRetryMs": 100},
            "peer": {"avatarMaxBytes": 18446744073709551615}, "log": {"target": "none"},
            "ui": {"screenHeight": 480, "orientation": 4}})"));
    // The file just written takes effect only with this reset; until then the last row's values
    // are in use.
    Settings::reset();
    auto s = platform::settings();
    EXPECT_EQ(s->discovery.port, 65535);
    EXPECT_EQ(s->discovery.requestPort, 1);
    EXPECT_EQ(s->discovery.selectTimeoutMs, 10);
    EXPECT_EQ(s->discovery.requestIdleMs, 10);
    EXPECT_EQ(s->discovery.memoryReleaseDelayMs, 100);
    EXPECT_EQ(s->cloud.uploadQueryIntervalMs, 1);
    EXPECT_EQ(s->device.progressPollMs, 10);
    EXPECT_EQ(s->shake.waitMs, 10);
    EXPECT_EQ(s->photos.backupListingRetryMs, 100);
    EXPECT_EQ(s->codec.imageMaxPixels, 0u);
    // This is 2^64 - 1, the largest value of the type. It comes back exact, which it would not if
    // it were read through a double.
    EXPECT_EQ(s->peer.avatarMaxBytes, 18446744073709551615ull);
    EXPECT_EQ(s->log.target, "none");
    EXPECT_EQ(s->ui.screenHeight, 480);
    EXPECT_EQ(s->ui.orientation, 4);
    // The file above set the target to "none"; it is put back here so that the choice does not
    // outlast the test.
    Settings::update([](Settings& s) { s.log.target = "stderr"; });
}

TEST(SettingsTest, ADocumentNestedTooDeepIsRefusedWhole) {
    TempHome home;
    // The port comes first and is good by itself, so a reader that applied values as it met them
    // would take 3012 before it came to the depth. The brackets are balanced, which leaves the
    // depth as the only reason to refuse.
    std::string deep = R"({"discovery": {"port": 3012}, "x": )" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json", deep));
    testing_support::LogCapture log;
    Settings::reset();
    EXPECT_EQ(platform::settings()->discovery.port, 2012);
    EXPECT_TRUE(log.contains("nested deeper"));
}

// A number too large for any type (past a double's range) is a file that
// cannot be read, left out whole and said, not a crash; --settings refuses
// it in the same words.
TEST(SettingsTest, ANumberTooLargeForItsTypeIsSaidAndLeftOut) {
    TempHome home;
    // 1e3001 is past the range of a double, about 1.8e308, so the parser itself gives up and the
    // whole text is lost. The 1e300 of an earlier test does fit a double: there the file is read
    // and only that one value is refused by its key.
    const std::string text = R"({"discovery": {"port": 1e3001}})";
    ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json", text));
    testing_support::LogCapture log;
    Settings::reset();
    EXPECT_EQ(platform::settings()->discovery.port, 2012);
    EXPECT_TRUE(log.contains("settings.json is not JSON: it holds a number too large to read: "
                             "number overflow parsing '1e3001'"))
        << (log.lines().empty() ? "" : log.lines()[0]);
    std::string error;
    EXPECT_FALSE(platform::applyGivenSettings(text, &error));
    // Compared whole, to hold --settings to the same reason as the log line above, with only the
    // name of the source changed.
    EXPECT_EQ(error, "--settings is not JSON: it holds a number too large to read: number "
                     "overflow parsing '1e3001'");
}

// A settings file is read whole: one with a NUL byte inside is not JSON,
// left out whole and said, and --settings refuses it (a file or the text).
TEST(SettingsTest, ASettingsFileWithANulByteIsNotJson) {
    TempHome home;
    // The length is given because a literal taken as a C string would end at its NUL: 29
    // characters of JSON, the NUL as the 30th, and 7 more make 37. The part before the NUL is good
    // JSON with port 2013, so a reader that stopped there would show 2013 and not 2012.
    const std::string text("{\"discovery\": {\"port\": 2013}}\0garbage", 37);
    const auto own = platform::Paths::config() / "settings.json";
    ASSERT_TRUE(platform::writeFileAtomically(own, text));
    testing_support::LogCapture log;
    Settings::reset();
    EXPECT_EQ(platform::settings()->discovery.port, 2012);
    EXPECT_TRUE(log.contains("settings.json is not JSON: it holds a NUL byte at line 1, column 30"))
        << (log.lines().empty() ? "" : log.lines()[0]);
    std::string error;
    EXPECT_FALSE(platform::applyGivenSettings(own.string(), &error));
    EXPECT_EQ(error, "the settings file " + own.string() +
                         " is not JSON: it holds a NUL byte at line 1, column 30");
    EXPECT_FALSE(platform::applyGivenSettings(std::string("{}\n\n  \0", 7), &error));
    EXPECT_EQ(error, "--settings is not JSON: it holds a NUL byte at line 3, column 3");
    EXPECT_EQ(platform::settings()->discovery.port, 2012);
}

// A settings file that cannot be read says the system's reason, as
// --settings does, whether $KESTROVA_SETTINGS names it or it is in its
// own place; none at its own place is said by nobody.
TEST(SettingsTest, ASettingsFileThatCannotBeReadSaysWhy) {
    TempHome home;
    const auto own = platform::Paths::config() / "settings.json";
    // With no name the variable is removed, and the settings file is looked for at its own place.
    struct Case {
        const char* what;
        std::optional<std::string> named;  // $KESTROVA_SETTINGS
        bool folderAtOwnPlace;
        std::string says;  // empty: nothing
    };
    const Case cases[] = {
        {"none named", (home.root() / "none.json").string(), false,
         "settings: cannot read " + (home.root() / "none.json").string() +
             ": No such file or directory; using the built-in values"},
        {"a folder named", home.root().string(), false,
         "settings: cannot read " + home.root().string() +
             ": Is a directory; using the built-in values"},
        {"a folder at its own place", std::nullopt, true,
         "settings: cannot read " + own.string() + ": Is a directory; using the built-in values"},
        {"none at its own place", std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Takes away the folder that an earlier row may have put at the settings file's place; the
        // last row needs nothing there. That there is often nothing to remove is no error.
        std::filesystem::remove_all(own, ignored);
        if (c.folderAtOwnPlace) {
            std::filesystem::create_directories(own);
        }
        // Has to stand before the reset, which looks up where the settings file is.
        ScopedPathsEnv named("KESTROVA_SETTINGS", c.named);
        testing_support::LogCapture log;
        Settings::reset();
        EXPECT_EQ(platform::settings()->discovery.port, 2012);
        if (c.says.empty()) {
            // Having no settings file is the ordinary case, so nothing is logged. A file named by
            // the variable was asked for, so its absence is said.
            EXPECT_EQ(log.count("settings:"), 0u);
        } else {
            EXPECT_TRUE(log.contains(c.says)) << (log.lines().empty() ? "" : log.lines()[0]);
        }
    }
}

// What is not a plain file at a settings or preferences name (a device
// that never ends, a FIFO with or without a writer, a socket) or a file far
// larger than such a file is never read: the settings file, --settings and
// the preferences each say why, and go on as for a file they cannot read.
TEST(SettingsTest, WhatIsNotAPlainFileOrIsTooLargeIsSaidAndNotRead) {
    TempHome home;
    const fs::path fifo = home.root() / "fifo.json";
    // This FIFO has no writer: a plain open for reading would wait for one and hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path fed = home.root() / "fed.json";
    ASSERT_EQ(::mkfifo(fed.c_str(), 0600), 0);
    // A writer that never closes: read to its end, it would never end.
    const int writer = ::open(fed.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The 8 bytes are the start of a JSON object, so there is something to read, and then neither
    // more nor an end while the writer stays open.
    ASSERT_EQ(::write(writer, "{\"ui\": {", 8), 8);
    const fs::path socketPath = home.root() / "socket.json";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding is what makes the socket's name in the folder; nobody has to listen or connect for
    // the file type to be seen.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const fs::path large = home.root() / "large.json";
    { std::ofstream(large) << "{}"; }
    // One byte over the limit, the smallest size that is refused. Growing the file this way writes
    // no data, so the test need not produce all those bytes.
    fs::resize_file(large, platform::kSettingsFileMaxBytes + 1);
    const std::string tooLarge =
        "larger than " + std::to_string(platform::kSettingsFileMaxBytes) + " bytes";
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo.string(), "it is a FIFO (a named pipe)"},
        {large.string(), tooLarge},
        {socketPath.string(), "it is a socket"},
        {"/dev/zero", "it is a device"},
        {fed.string(), "it is a FIFO (a named pipe)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing_support::LogCapture log;
        {
            // The variable is set around the reset alone, so the name must be picked up there; the
            // checks after the block run without it.
            ScopedPathsEnv named("KESTROVA_SETTINGS", c.path);
            Settings::reset();
        }
        EXPECT_EQ(platform::settings()->discovery.port, 2012);
        EXPECT_TRUE(log.contains("settings: cannot read " + c.path + ": " + c.reason +
                                 "; using the built-in values"))
            << (log.lines().empty() ? "" : log.lines()[0]);
        std::string error;
        // Given as an argument, the same path must be refused with the same reason. Here nothing
        // is put in its place, so the message ends with the reason.
        EXPECT_FALSE(platform::applyGivenSettings(c.path, &error));
        EXPECT_EQ(error, "cannot read the settings file " + c.path + ": " + c.reason);
        // The preferences take the path directly. They cannot refuse to exist, so they say why and
        // start empty, which the missing key below confirms.
        platform::UserDefaults preferences(c.path);
        EXPECT_TRUE(log.contains("UserDefaults: cannot read " + c.path + ": " + c.reason +
                                 "; starting empty"));
        EXPECT_FALSE(preferences.stringForKey("userDevNickName"));
    }
    ::close(writer);
    ::close(listener);
    // Loads once more without the variable, so that the settings in use do not stem from the last
    // of these paths.
    Settings::reset();
}

TEST(SettingsTest, ScopedOverridesAreRestoredAndReadersKeepTheirSnapshot) {
    TempHome home;
    // Holds on to the settings as they are now. A change puts new settings in place and leaves
    // these alone, so a reader keeps one consistent set for as long as it holds the pointer.
    auto before = platform::settings();
    {
        ScopedSettings scoped([](Settings& s) { s.peer.taskTimeoutMs = 50; });
        EXPECT_EQ(platform::settings()->peer.taskTimeoutMs, 50);
        EXPECT_EQ(before->peer.taskTimeoutMs, 30000);
        // A settings document has to be an object; an empty array is refused and not taken as "no
        // changes".
        EXPECT_FALSE(Settings::apply(nlohmann::json::array()));
        // Applied inside the scope but not through it. The old port comes back as well when the
        // scope ends, so the scope restores the settings as a whole and not just the field it
        // changed.
        EXPECT_TRUE(Settings::apply({{"http", {{"ports", "8080"}}}}));
        EXPECT_EQ(platform::settings()->http.ports, "8080");
    }
    EXPECT_EQ(platform::settings()->peer.taskTimeoutMs, 30000);
    EXPECT_EQ(platform::settings()->http.ports, "2146");
}

TEST(SettingsTest, TheGenerationMovesWithEveryChangeAndOnlyThen) {
    TempHome home;
    std::uint64_t start = platform::settingsGeneration();
    // Reading alone must not move the generation, or those who compare it to notice changes would
    // see one at each look.
    platform::settings();
    EXPECT_EQ(platform::settingsGeneration(), start);
    // Declared outside the block because it is compared once more after the scope has ended.
    std::uint64_t changed = 0;
    {
        ScopedSettings scoped([](Settings& s) { s.http.headTimeoutMs = 300; });
        changed = platform::settingsGeneration();
        EXPECT_NE(changed, start);
        // A refused change changes nothing.
        EXPECT_FALSE(Settings::apply(nlohmann::json::array()));
        EXPECT_EQ(platform::settingsGeneration(), changed);
        EXPECT_TRUE(Settings::apply({{"http", {{"readTimeoutMs", 400}}}}));
        EXPECT_NE(platform::settingsGeneration(), changed);
        changed = platform::settingsGeneration();
    }
    // Putting the old settings back is a change too: a reader that kept values from inside the
    // scope must learn that they are out of date.
    EXPECT_NE(platform::settingsGeneration(), changed);
    EXPECT_EQ(platform::settings()->http.headTimeoutMs, 10000);
}

TEST(LogTest, SecretsAreMaskedWhereverALineCarriesThem) {
    // A masked value keeps its first two characters, so that lines can still be told apart:
    // hunter22 becomes hu***. One as short as abc is hidden whole. Field names match in any case,
    // but only as whole names, so mysessionid is left alone.
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"Cookie: sessionid=ABCDEF0123456789; userid=42", "Cookie: sessionid=AB***; userid=42"},
        {"<Request userid=\"1\" sessionid=\"S3CR3TSESSION\"/>",
         "<Request userid=\"1\" sessionid=\"S3***\"/>"},
        {"{\"password\":\"hunter22\",\"user\":\"x\"}", "{\"password\":\"hu***\",\"user\":\"x\"}"},
        {"PASSWORD: abc", "PASSWORD: ***"},
        {"<Response total_space=\"5\" cookie=\"drive-70001\"/>",
         "<Response total_space=\"5\" cookie=\"dr***\"/>"},
        {"Cookie: xdriveid=drive-70001; sessionid=ABCDEF0123456789",
         "Cookie: xdriveid=dr***; sessionid=AB***"},
        {"mysessionid=keep", "mysessionid=keep"},
        {"no secrets here", "no secrets here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::redactLine(c.line), c.expected) << c.line;
    }

    std::vector<std::string> lines;
    // The sink is handed a view, so the line is copied into the vector to be looked at after the
    // call.
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    // A registered secret is masked wherever its characters stand, even inside a longer run:
    // x0123456789abcdefx becomes x01***x. It needs no field name before it, and after it is
    // removed the same text is written in full.
    platform::addLogSecret("0123456789abcdef");
    platform::logf("key %s in %d places: %s\n", "0123456789abcdef", 2, "x0123456789abcdefx");
    platform::removeLogSecret("0123456789abcdef");
    platform::logf("gone %s", "0123456789abcdef");
    // The sink refers to the local vector, so it must be taken away before the test returns.
    platform::setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    // The format ended in a line break, which the sink does not get.
    EXPECT_EQ(lines[0], "key 01*** in 2 places: x01***x");
    EXPECT_EQ(lines[1], "gone 0123456789abcdef");
}

// A field's value is masked wherever else it stands on its line as a whole
// token: before or after its field, in an address, beside punctuation; not
// inside a longer run of letters, digits and underscores, and not at all
// when it is too short to tell from ordinary words.
TEST(LogTest, AFieldsValueIsMaskedWhereverElseItStandsOnItsLine) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // Fields are found first and their values then looked for on the whole line, so a copy before
    // its field is masked too. The shortest value masked elsewhere is 4 characters: abcd is, abc
    // is not. Values match by exact case, so ABCD1234 stays. Where one value begins another, as
    // 12345678 does 1234567890, both are masked whole and no tail such as 90 is left over.
    const Case cases[] = {
        {"cloud: reply <action transaction_id=\"a6762f0719eb575d\" "
         "url=\"http://127.0.0.1:8080/upload/a6762f0719eb575d\" nodeid=\"7f4e\"/>",
         "cloud: reply <action transaction_id=\"a6***\" url=\"http://127.0.0.1:8080/upload/a6***\" "
         "nodeid=\"7f4e\"/>"},
        {"POST /upload/a6762f0719eb575d?x=1 then transaction_id=a6762f0719eb575d",
         "POST /upload/a6***?x=1 then transaction_id=a6***"},
        {"sessionid=S3CR3TSESSION; (S3CR3TSESSION) /x/S3CR3TSESSION.txt 'S3CR3TSESSION'",
         "sessionid=S3***; (S3***) /x/S3***.txt 'S3***'"},
        {"secret=abcd1234 xabcd1234 abcd1234_x abcd12345 abcd1234x",
         "secret=ab*** xabcd1234 abcd1234_x abcd12345 abcd1234x"},
        {"secret=abcd1234 ABCD1234 abcd1234", "secret=ab*** ABCD1234 ab***"},
        {"password=abcd, again abcd and abcde", "password=***, again *** and abcde"},
        {"password=abc; user abc", "password=***; user abc"},
        {"sessionid=AAAA1111 secret=BBBB2222 at AAAA1111/BBBB2222",
         "sessionid=AA*** secret=BB*** at AA***/BB***"},
        {"sessionid=12345678 and sessionid=1234567890 in 1234567890-12345678",
         "sessionid=12*** and sessionid=12*** in 12***-12***"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::redactLine(c.line), c.expected) << c.line;
    }
}

TEST(LogTest, LongLinesAreWrittenWhole) {
    std::string captured;
    // Copies the line, because the view is only lent for the call.
    platform::setLogSink([&](std::string_view line) { captured = line; });
    // The mark after the 5000 letters shows that the end of a long line is kept, not just its
    // beginning.
    std::string big(5000, 'x');
    platform::logf("%s!", big.c_str());
    platform::setLogSink(nullptr);
    EXPECT_EQ(captured, big + "!");
}

TEST(PathsTest, AnInjectedRootHoldsEveryFolder) {
    TempHome home;
    // The expected paths are built from this root, with no variable of the environment in them.
    auto root = home.root();
    EXPECT_EQ(platform::Paths::home(), root / "home");
    EXPECT_EQ(platform::Paths::documents(), root / "home" / "Documents");
    EXPECT_EQ(platform::Paths::config(), root / "config");
    EXPECT_EQ(platform::Paths::temporary(), root / "tmp");
    // More than a path put together: the folder is there on the disk.
    EXPECT_TRUE(std::filesystem::is_directory(root / "home" / "Documents"));
}

TEST(PathsTest, WithoutARootTheXdgFoldersAreUsed) {
    // A plain temporary folder and not a TempHome, whose injected root would settle the paths
    // before the XDG variables counted.
    testing_support::TempDir dir;
    std::string data = (dir / "data").string(), config = (dir / "conf").string();
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The program adds a folder of its own name below the XDG folder and does not use that folder
    // itself.
    EXPECT_EQ(platform::Paths::home(), dir / "data" / "kestrova");
    EXPECT_EQ(platform::Paths::config(), dir / "conf" / "kestrova");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
}

// Where any local user may make a name first (/tmp), the name this user
// would take is taken only as a real folder of this user's that nobody else
// may enter; else a fresh one is made beside it, and a line says why.
TEST(PathsTest, ASharedFolderIsTakenOnlyWhenItIsThisUsersAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    testing_support::TempDir dir;
    const fs::path mine = dir / "mine";
    makeFolder(mine, 0700, ::geteuid());
    // Deliberately not made. A link to it dangles, so making a folder through the link would bring
    // this one into being, and the end of the test would see it.
    const fs::path nowhere = dir / "nowhere";
    // `plant` puts something at the wanted name before it is asked for; `why` is the reason the
    // log must give for passing it over.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        std::string why;  // empty: the name is taken
    };
    const uid_t me = ::geteuid();
    // Any right of the group or of others is enough to pass a folder over: 0750 lets the group
    // enter, 0703 gives the group nothing but lets others write and enter.
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, ""},
        {"this user's closed folder", [&](const fs::path& p) { makeFolder(p, 0700, me); }, ""},
        {"a link to this user's folder",
         [&](const fs::path& p) { fs::create_directory_symlink(mine, p); }, "is a link"},
        {"a link to where a folder would be made",
         [&](const fs::path& p) { fs::create_directory_symlink(nowhere, p); }, "is a link"},
        {"a folder the group may enter", [&](const fs::path& p) { makeFolder(p, 0750, me); },
         "is open to other users (mode 0750)"},
        {"a folder anyone may write to", [&](const fs::path& p) { makeFolder(p, 0703, me); },
         "is open to other users (mode 0703)"},
        {"another user's closed folder",
         [&](const fs::path& p) { makeFolder(p, 0700, kOtherUser); }, "belongs to user 65534"},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "is not a folder"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path wanted = dir / ("kestrova-" + std::to_string(++index));
        // Planted before the name is asked for, as another user who came first would have done.
        c.plant(wanted);
        testing_support::LogCapture log;
        const fs::path got = platform::Paths::privateFolder(wanted);
        if (c.why.empty()) {
            EXPECT_EQ(got, wanted);
            EXPECT_TRUE(log.lines().empty());
        } else {
            // The replacement stands in the same folder and keeps the wanted name as its
            // beginning: for kestrova-3 it is kestrova-3- and more.
            EXPECT_EQ(got.parent_path(), dir.path());
            EXPECT_TRUE(got.filename().string().starts_with(wanted.filename().string() + "-"))
                << got;
            EXPECT_TRUE(log.contains(wanted.string() + " " + c.why + ": using " + got.string()))
                << (log.lines().empty() ? "" : log.lines()[0]);
        }
        // Holds for both outcomes: whether the name was taken or replaced, the caller gets a real
        // folder closed to others.
        expectPrivate(got);
    }
    // No link was followed: nothing was made where they point.
    EXPECT_TRUE(fs::is_empty(mine));
    // The folder behind the link has also kept its mode, so nothing was changed through the link.
    EXPECT_EQ(pathsLstat(mine).st_mode & 07777, 0700u);
    EXPECT_FALSE(fs::exists(nowhere));
}

// A folder of this user's made where another user may rename it and put a
// link in its place is no private folder, however it is made.
TEST(PathsTest, NoFolderIsMadeWhereOthersMayRenameIt) {
    // Only rows whose base belongs to whoever runs the test, so no folder has to be given away and
    // any user can run them.
    checkFolderBases(false);
}

// The rows above whose folder must belong to root or another user: giving
// it away needs root.
TEST(PathsTest, NoFolderIsMadeWhereOthersMayRenameItInFoldersOfOtherOwners) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to root or another user needs root";
    }
    checkFolderBases(true);
}

// The data and configuration folders are the user's own: one found open to
// others is narrowed; another user's is left as it is.
TEST(PathsTest, AnExistingFolderOfThisUsersIsNarrowedTo0700) {
    testing_support::TempDir dir;
    // makeFolder() sets the mode of Documents alone, so the parent is opened by a chmod of its
    // own. Both must start open to show that both are narrowed.
    makeFolder(dir / "data" / "kestrova" / "Documents", 0755, ::geteuid());
    ::chmod((dir / "data" / "kestrova").c_str(), 0755);
    makeFolder(dir / "conf" / "kestrova", 0775, ::geteuid());
    ScopedPathsEnv data("XDG_DATA_HOME", (dir / "data").string());
    ScopedPathsEnv config("XDG_CONFIG_HOME", (dir / "conf").string());
    testing_support::LogCapture log;
    // One request for Documents has to narrow the folder above it as well, which the checks below
    // look at one by one.
    EXPECT_EQ(platform::Paths::documents(), dir / "data" / "kestrova" / "Documents");
    EXPECT_EQ(platform::Paths::config(), dir / "conf" / "kestrova");
    expectPrivate(dir / "data" / "kestrova");
    expectPrivate(dir / "data" / "kestrova" / "Documents");
    expectPrivate(dir / "conf" / "kestrova");
    EXPECT_TRUE(log.contains((dir / "conf" / "kestrova").string() +
                             " was open to other users (mode 0775): now 0700"));

    // Only root can give a folder away, so other users leave this part out and still run the rest.
    if (::geteuid() == 0) {
        makeFolder(dir / "theirs" / "kestrova", 0755, kOtherUser);
        ScopedPathsEnv theirs("XDG_DATA_HOME", (dir / "theirs").string());
        // Another user's folder is still the one returned, with its 0755 unchanged: the narrowing
        // is for this user's own folders.
        EXPECT_EQ(platform::Paths::home(), dir / "theirs" / "kestrova");
        EXPECT_EQ(pathsLstat(dir / "theirs" / "kestrova").st_mode & 07777, 0755u);
    }

    // From here the injected root decides, although the XDG variables of the outer scope are still
    // set.
    TempHome home;
    makeFolder(home.root() / "tmp", 0777, ::geteuid());
    EXPECT_EQ(platform::Paths::temporary(), home.root() / "tmp");
    expectPrivate(home.root() / "tmp");
}

// A folder open to others that cannot be narrowed (a read-only file
// system) is said as it is, with the reason, never as narrowed.
TEST(PathsTest, AFolderThatCannotBeNarrowedIsNotSaidToBe) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a read-only file system needs root";
    }
    testing_support::TempDir dir;
    testing_support::SmallDisk disk(dir / "conf", 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    // Made while the disk can still be written to; after the remount below neither the folder nor
    // its mode could be set up.
    makeFolder(dir / "conf" / "kestrova", 0775, ::geteuid());
    // The echo runs only if the mount succeeded, so its output stands in for the exit code.
    ASSERT_EQ(testing_support::runCommand("mount -o remount,ro " + (dir / "conf").string() +
                                          " && echo ro"),
              "ro\n");
    ScopedPathsEnv config("XDG_CONFIG_HOME", (dir / "conf").string());
    testing_support::LogCapture log;
    // The folder is still given to the caller: failing to close it is said in the log but does not
    // take the path away.
    EXPECT_EQ(platform::Paths::config(), dir / "conf" / "kestrova");
    EXPECT_EQ(pathsLstat(dir / "conf" / "kestrova").st_mode & 07777, 0775u);
    EXPECT_FALSE(log.contains("now 0700"));
    EXPECT_TRUE(log.contains((dir / "conf" / "kestrova").string() +
                             " is open to other users (mode 0775) and could not be closed: "
                             "Read-only file system"))
        << (log.lines().empty() ? "" : log.lines()[0]);
}

// On a file system that takes a change of mode and keeps its own (exFAT
// through FUSE) a folder open to others stays open: it is said so, once
// for each folder however often it is asked for, never as closed.
TEST(PathsTest, AFolderWhoseFileSystemKeepsItsModeIsSaidOpenOnce) {
    if (!testing_support::FatDisk::available()) {
        GTEST_SKIP() << "mounting a FAT disk needs root";
    }
    testing_support::TempDir dir;
    testing_support::FatDisk disk(dir / "disk", testing_support::FatDisk::Kind::Exfat);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const fs::path home = dir / "disk" / "kestrova";
    fs::create_directory(home);
    // The mount decides the mode on such a disk, so it is read and not assumed, and later compared
    // with itself.
    const mode_t mode = pathsLstat(home).st_mode & 07777;
    // With no right for the group or others there is nothing to narrow or to report, and the rest
    // of the test would have no subject.
    if ((mode & 077) == 0) {
        GTEST_SKIP() << "this exFAT mounts its folders closed to others";
    }
    ScopedPathsEnv data("XDG_DATA_HOME", (dir / "disk").string());
    testing_support::LogCapture log;
    // Asked for three times, each passing through two folders. Without a memory of what was said
    // that would make six lines; two are expected, one for each folder.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(platform::Paths::documents(), home / "Documents");
    }
    EXPECT_EQ(pathsLstat(home).st_mode & 07777, mode);
    EXPECT_EQ(log.count("open to other users"), 2u);
    EXPECT_FALSE(log.contains("now 0700"));
    char octal[8];
    std::snprintf(octal, sizeof octal, "0%03o", static_cast<unsigned>(mode));
    for (const fs::path& folder : {home, home / "Documents"}) {
        // The path is followed at once by " is open", so the line about Documents is not counted
        // for the folder above it.
        EXPECT_EQ(log.count("folder " + folder.string() + " is open to other users (mode " +
                            octal + ") and could not be closed: the file system keeps its mode"),
                  1u)
            << folder;
    }
}

// Without XDG_RUNTIME_DIR the temporary files go below $TMPDIR (here into
// a fresh folder, since a link stands at the name); the folder is chosen
// once, and stays when the environment changes. Run in a process of its
// own, which has chosen none yet.
TEST(PathsTest, TheTemporaryFolderIsChosenOncePerProcess) {
    // In this style the child runs the test program afresh and does not go on from a copy of this
    // process, where an earlier test may already have had the folder chosen.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child checks everything itself and answers by its exit code, 0 if all held, with the
    // three paths on stderr to read when it did not. std::exit() runs no destructors of local
    // objects, so both temporary folders are removed by hand before it. The link points to a
    // "bait" that does not exist: had it been followed to make a folder, bait would be there.
    EXPECT_EXIT(
        {
            testing_support::TempDir shared;
            testing_support::TempDir runtime;
            const fs::path wanted = shared / ("kestrova-" + std::to_string(::getuid()));
            fs::create_directory_symlink(shared / "bait", wanted);
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("TMPDIR", shared.path().c_str(), 1);
            const fs::path first = platform::Paths::temporary();
            ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
            const fs::path second = platform::Paths::temporary();
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("TMPDIR", (shared / "later").c_str(), 1);
            const fs::path third = platform::Paths::temporary();
            struct stat st = pathsLstat(first);
            bool ok = first.parent_path() == shared.path() &&
                      first.filename().string().starts_with(wanted.filename().string() + "-") &&
                      S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0 && second == first &&
                      third == first && !fs::exists(shared / "bait") &&
                      !fs::exists(shared / "later") && fs::is_empty(runtime.path());
            std::fprintf(stderr, "chosen %s, then %s, then %s\n", first.c_str(), second.c_str(),
                         third.c_str());
            std::fflush(stderr);
            std::error_code ec;
            fs::remove_all(shared.path(), ec);
            fs::remove_all(runtime.path(), ec);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "chosen ");
}
