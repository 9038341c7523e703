/*
 * Exercises the state that BPSystem's static functions keep: member and drive records in the
 * preferences, the remembered password in the keychain, and the signed-in user and login status in
 * the process. Small lookups for sizes, orientation and device names, and the redirected log, are
 * covered as well. Tests that touch stored data first make a temporary home, and a keychain kept
 * in that home can be installed only after it. Keychain, orientation and login state belong to the
 * process, so a test sets what it relies on before checking it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ks_common.h"
#include "platform/Device.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "services/BPSystem.h"
#include "support/TempDir.h"

namespace {

// Fills the five fields a stored record requires. The nickname alone is optional here, so a test
// can start with a member that lacks one; sex and login status are left as constructed.
std::shared_ptr<User> member(const char* id, const char* name, std::optional<std::string> nick,
                             const char* jump, const char* session) {
    auto user = std::make_shared<User>();
    user->mUserId = id;
    user->mUserName = name;
    user->mNickName = std::move(nick);
    user->mJumpKey = jump;
    user->mSessionId = session;
    return user;
}

// Space comes before bandwidth, and the used amount before the total in both pairs. All four are
// the same integer type, so swapped arguments would still compile.
std::shared_ptr<Pondrel> drive(const char* id, const char* session, std::uint64_t used,
                               std::uint64_t all, std::uint64_t usedBand, std::uint64_t totalBand) {
    auto p = std::make_shared<Pondrel>();
    p->setMXDriveID(id);
    p->setMSessionID(session);
    p->mUsedSize = used;
    p->mAllSize = all;
    p->mUsedBandwidth = usedBand;
    p->mTotalBandwidth = totalBand;
    return p;
}

// The decimal is cut, not rounded: 1048575 / 1024 is 1023.999, which reads 1023.9K and not
// 1024.0K. Below 1024 there is no decimal, and a size past the P range gives no text.
TEST(BPSystem, ByteCountsCutToOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {0, "0B"},
        {10, "10B"},
        {1023, "1023B"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {1048575, "1023.9K"},
        {1048576, "1.0M"},
        {1ull << 50, "1.0P"},
        {1ull << 60, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BPSystem::formattedFileSize(c.bytes), c.text) << c.bytes;
    }
}

TEST(BPSystem, RecordsAreWrittenWholeAndLoadOnlyWhole) {
    testing_support::TempHome home;
    auto user = member("1001", "name", std::nullopt, "jump", "session");
    user->mCurLoginStatus = 1;
    EXPECT_EQ(BPSystem::writeUserInfoToPlist(user), -1);  // no nickname
    // The refused write left no key behind, not even for the id, which the member did have.
    EXPECT_FALSE(platform::UserDefaults::standard().stringForKey("writeUserToPlist_mUserId"));
    user->mNickName = "nick";
    EXPECT_EQ(BPSystem::writeUserInfoToPlist(user), 0);
    auto loaded = BPSystem::loadUserInfoFromPlist();
    ASSERT_TRUE(loaded);
    // Sex is not a required field: the member had none set, and the record loads with an empty
    // string for it.
    EXPECT_EQ(loaded->mSex, std::optional<std::string>(""));
    EXPECT_EQ(loaded->mCurLoginStatus, 1);

    // A total space of 0 counts as missing, so the write is refused although the other three
    // numbers are set.
    auto p = drive("drive", "sid", 5, 0, 7, 200);
    EXPECT_EQ(BPSystem::writePondrelInfoToPlist(p), -1);  // no total space
    p->mAllSize = 100;
    EXPECT_EQ(BPSystem::writePondrelInfoToPlist(p), 0);
    EXPECT_EQ(BPSystem::loadPondrelInfoFromPlist()->mTotalBandwidth, 200u);
    BPSystem::cleanPondrelInfoFromPlist();
    // Cleaning leaves the total bandwidth stored, as text, but removes enough of the rest that the
    // record no longer loads.
    EXPECT_EQ(
        platform::UserDefaults::standard().stringForKey("writePondrelToPlist_mTotalBandwidth"),
        "200");
    EXPECT_FALSE(BPSystem::loadPondrelInfoFromPlist());
}

// The stored member record is refused only for a field the member lacks;
// a field that is empty is written as it is, and the record then does not
// load: a member whose nickname is empty starts signed out after a
// restart, and the record an earlier member left does not stand in for it.
TEST(BPSystem, AMemberRecordIsRefusedOnlyForAMissingField) {
    using Field = std::optional<std::string> User::*;
    // Pairs each preference key with the member field it stores, so the loop can take away one
    // field at a time and look up its key.
    const struct {
        const char* key;
        Field field;
    } fields[] = {
        {"writeUserToPlist_mUserId", &User::mUserId},
        {"writeUserToPlist_mUserName", &User::mUserName},
        {"writeUserToPlist_mNickName", &User::mNickName},
        {"writeUserToPlist_mJumpKey", &User::mJumpKey},
        {"writeUserToPlist_mSessionId", &User::mSessionId},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.key);
        // A new home for each field keeps the record written in one round out of the next.
        testing_support::TempHome home;
        auto& defaults = platform::UserDefaults::standard();
        ASSERT_EQ(BPSystem::writeUserInfoToPlist(member("1001", "earlier", "nick", "j1", "s1")), 0);
        auto user = member("2002", "later", "later-nick", "j2", "s2");
        (*user).*f.field = std::nullopt;
        EXPECT_EQ(BPSystem::writeUserInfoToPlist(user), -1);
        // The fields are checked before anything is written: the earlier id 1001 survives even
        // when the missing field is the session id, the last in the table.
        EXPECT_EQ(defaults.stringForKey("writeUserToPlist_mUserId"), "1001");
        (*user).*f.field = "";
        EXPECT_EQ(BPSystem::writeUserInfoToPlist(user), 0);
        EXPECT_EQ(defaults.stringForKey(f.key), "");
        // The session id shows that the rest of the later record was written too: s2, or empty in
        // the round that empties the session id itself.
        EXPECT_EQ(defaults.stringForKey("writeUserToPlist_mSessionId"),
                  f.field == &User::mSessionId ? "" : "s2");
        EXPECT_FALSE(BPSystem::loadUserInfoFromPlist());
    }
}

// Reads the bytes unchanged, so searches see what is on disk; a file that cannot be opened gives
// an empty string.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The remembered password's keychain item, and the one of earlier versions,
// which held it unscrambled.
constexpr const char* kPasswordService = "Kestrova remembered password";
constexpr const char* kEarlierPasswordService = "Kestrova remembered account";

// The process keychain, kept in the home's configuration folder while the
// scope lives.
struct HomeKeychain {
    // Takes its path from the configuration folder at construction, so the temporary home must be
    // declared first. It is then also destroyed first, and the keychain is uninstalled while that
    // home still exists.
    HomeKeychain()
        : keychain(std::make_shared<platform::FileKeychain>(platform::Paths::config() /
                                                            "keychain.json")) {
        platform::Keychain::install(keychain);
    }
    ~HomeKeychain() { platform::Keychain::install(nullptr); }
    std::shared_ptr<platform::FileKeychain> keychain;
};

TEST(BPSystem, RememberedPasswordGoesToTheKeychainNeverThePreferences) {
    testing_support::TempHome home;
    HomeKeychain keys;
    // An empty password is refused rather than remembered.
    EXPECT_EQ(BPSystem::writeAccountInfoToPlist("me", ""), -1);
    // Multi-byte characters, spaces and quotes check that scrambling and storage return the
    // password byte for byte.
    const std::string password = "s3cret \xE5\xAF\x86\xE7\xA0\x81 \"quoted\"";
    EXPECT_EQ(BPSystem::writeAccountInfoToPlist("me", password), 0);
    auto& defaults = platform::UserDefaults::standard();
    EXPECT_FALSE(defaults.stringForKey("userpassword"));
    EXPECT_EQ(defaults.stringForKey("username"), "me");
    EXPECT_EQ(fileText(defaults.file()).find("s3cret"), std::string::npos);
    // The keychain file must be readable and writable by its owner and have no other permission
    // bit among the nine; an extra group or world bit would fail the equality.
    EXPECT_EQ(
        std::filesystem::status(keys.keychain->file()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The keychain holds it scrambled, as the preferences did.
    std::string kept;
    EXPECT_EQ(keys.keychain->find(kPasswordService, "me", &kept), platform::Keychain::kSuccess);
    // Comparing with a second scrambling works because the same text scrambles to the same result
    // each time.
    EXPECT_EQ(kept, ks_common::encryptCString(password));
    auto account = BPSystem::loadAccountInfoFromPlist();
    ASSERT_TRUE(account);
    EXPECT_EQ(*account, std::pair(std::string("me"), password));

    // Another account replaces the first, whose password goes.
    EXPECT_EQ(BPSystem::writeAccountInfoToPlist("you", "other"), 0);
    // With a null output only the status is asked for, which is enough to show that the item is
    // gone.
    EXPECT_EQ(keys.keychain->find(kPasswordService, "me", nullptr),
              platform::Keychain::kItemNotFound);
    EXPECT_EQ(BPSystem::loadAccountInfoFromPlist()->second, "other");
    BPSystem::cleanAccountInfoFromPlist();
    EXPECT_FALSE(BPSystem::loadAccountInfoFromPlist());
    EXPECT_EQ(fileText(keys.keychain->file()).find("other"), std::string::npos);
}

TEST(BPSystem, AnOlderScrambledPasswordMovesToTheKeychainOnce) {
    testing_support::TempHome home;
    HomeKeychain keys;
    auto& defaults = platform::UserDefaults::standard();
    // Builds the older layout by hand, with the name and the scrambled password both in the
    // preferences.
    defaults.setString("username", "old-hand");
    defaults.setString("userpassword", *ks_common::encryptCString("letmein"));
    BPSystem::moveRememberedPasswordToKeychain();
    EXPECT_FALSE(defaults.stringForKey("userpassword"));
    std::string kept;
    EXPECT_EQ(keys.keychain->find(kPasswordService, "old-hand", &kept),
              platform::Keychain::kSuccess);
    // The keychain item equals the scrambled text that was in the preferences, so loading can
    // unscramble it like one saved directly.
    EXPECT_EQ(kept, ks_common::encryptCString("letmein"));
    EXPECT_EQ(BPSystem::loadAccountInfoFromPlist()->second, "letmein");

    // A value that does not unscramble is dropped, not kept for ever.
    defaults.setString("userpassword", "xyz-qrs");
    // The second move meets a value it cannot use: it removes the preference but leaves the good
    // keychain item alone, so the load below still gives the first password.
    BPSystem::moveRememberedPasswordToKeychain();
    EXPECT_FALSE(defaults.stringForKey("userpassword"));
    EXPECT_EQ(BPSystem::loadAccountInfoFromPlist()->second, "letmein");
}

TEST(BPSystem, AnEarlierUnscrambledKeychainPasswordIsScrambledWhenFirstRead) {
    testing_support::TempHome home;
    HomeKeychain keys;
    // Only the name is in the preferences; the load needs it to find the keychain item for that
    // account.
    platform::UserDefaults::standard().setString("username", "old-hand");
    ASSERT_EQ(keys.keychain->add(kEarlierPasswordService, "old-hand", "letmein"),
              platform::Keychain::kSuccess);
    // This read also does the move: it returns the plain password, stores it scrambled under the
    // current service and deletes the earlier item. The last load of the test therefore depends on
    // the new item alone.
    auto account = BPSystem::loadAccountInfoFromPlist();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->second, "letmein");
    std::string kept;
    EXPECT_EQ(keys.keychain->find(kPasswordService, "old-hand", &kept),
              platform::Keychain::kSuccess);
    EXPECT_EQ(kept, ks_common::encryptCString("letmein"));
    EXPECT_EQ(keys.keychain->find(kEarlierPasswordService, "old-hand", nullptr),
              platform::Keychain::kItemNotFound);
    // "letmein" as the file's hex: no longer there.
    EXPECT_EQ(fileText(keys.keychain->file()).find("6c65746d65696e"), std::string::npos);
    EXPECT_EQ(BPSystem::loadAccountInfoFromPlist()->second, "letmein");
}

TEST(BPSystem, AKeychainThatFailsKeepsTheOldKeyAndRefusesToRemember) {
    testing_support::TempHome home;
    auto failing = std::make_shared<platform::MemoryKeychain>();
    // From here the keychain answers with an I/O error, standing for one that is present but
    // cannot be used.
    failing->failWith = platform::Keychain::kIoError;
    platform::Keychain::install(failing);
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString("username", "old-hand");
    const auto scrambled = *ks_common::encryptCString("letmein");
    defaults.setString("userpassword", scrambled);
    BPSystem::moveRememberedPasswordToKeychain();
    // The preference is removed only once the keychain has taken the password, so a failed move
    // loses nothing and can be tried again.
    EXPECT_EQ(defaults.stringForKey("userpassword"), scrambled);
    EXPECT_EQ(BPSystem::writeAccountInfoToPlist("me", "pw"), -1);
    // The scrambled password is still in the preferences, yet the load gives no account: it does
    // not fall back to that copy.
    EXPECT_FALSE(BPSystem::loadAccountInfoFromPlist());
    platform::Keychain::install(nullptr);
}

TEST(BPSystem, NetworkTypeDefaultsToWifiAndPostsOnlyOnChange) {
    testing_support::TempHome home;
    int posts = 0;
    // The observer holds a reference to the local counter, so it has to be removed before the test
    // returns.
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        "k_Message_Network_Change_Notify", nullptr, [&](const auto&) { ++posts; });
    // The first read in an empty home has an effect of its own: it answers 0 and stores WIFI as
    // the preference.
    EXPECT_EQ(BPSystem::getCurNetType(), 0);
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("networkType"), "WIFI");
    BPSystem::setCurNetType(0);
    EXPECT_EQ(posts, 0);
    BPSystem::setCurNetType(1);
    EXPECT_EQ(posts, 1);
    // Stored text other than WIFI reads as 1, even a word that the setter did not write.
    platform::UserDefaults::standard().setString("networkType", "other");
    EXPECT_EQ(BPSystem::getCurNetType(), 1);
    platform::NotificationCenter::defaultCenter().removeObserver(id);
}

TEST(BPSystem, SignedOutKeepsTheLoginStatus) {
    auto user = member("1", "n", "k", "j", "s");
    // The status is shared by the process, so it is set first. It then goes from 0 to 1 when a new
    // user is set, to 2 by hand, and stays 2 through the repeated user and the null one.
    BPSystem::setLoginStatus(0);
    BPSystem::setUser(user);
    EXPECT_EQ(BPSystem::loginStatus(), 1);
    BPSystem::setLoginStatus(2);
    BPSystem::setUser(user);  // the same user: nothing changes
    EXPECT_TRUE(BPSystem::inLogging());
    BPSystem::setUser(nullptr);
    // Being signed in depends on there being a user, as the status is still 2 here.
    EXPECT_FALSE(BPSystem::isLoged());
    EXPECT_EQ(BPSystem::loginStatus(), 2);
}

TEST(BPSystem, SignOutForgetsTheNewVersionText) {
    testing_support::TempHome home;
    BPSystem::setNewVersionString(std::string("2.0 is out"));
    EXPECT_EQ(BPSystem::getNewVersionString(), "2.0 is out");
    BPSystem::logout();
    // The text must be absent, not merely empty.
    EXPECT_FALSE(BPSystem::getNewVersionString().has_value());
}

TEST(BPSystem, OrientationTestsFollowTheDevice) {
    struct Case {
        int orientation;
        bool landscape;
        bool portrait;
    };
    // The two tests are not opposites: 0, 3 and 4 are landscape, 1 and 2 are portrait, and 5 is
    // neither.
    const Case cases[] = {{0, true, false}, {1, false, true}, {2, false, true},
                          {3, true, false}, {4, true, false}, {5, false, false}};
    for (const auto& c : cases) {
        platform::device::setOrientation(c.orientation);
        EXPECT_EQ(BPSystem::isDeviceOnLandscape(), c.landscape) << c.orientation;
        EXPECT_EQ(BPSystem::isDeviceOnPortrait(), c.portrait) << c.orientation;
    }
    // Leaves the shared orientation at a portrait value rather than at the last case's 5.
    platform::device::setOrientation(1);
    EXPECT_FALSE(BPSystem::isIpadDevice());
}

TEST(BPSystem, DeviceNamesComeFromTheMachineIdentifier) {
    // Names are matched exactly, including the trailing space in the first one and the spelling of
    // the fallback. An identifier that is not recognised, or is empty, gets that fallback.
    const std::pair<const char*, const char*> cases[] = {
        {"iPhone5,1", "iPhone5 "},
        {"iPad2,3", "iPad2 CDMAV"},
        {"iPod4,1", "iPod_touch_4G"},
        {"x86_64", "simulator"},
        {"i386", "simulator"},
        {"aarch64", "unknow"},
        {"", "unknow"},
    };
    for (const auto& [machine, name] : cases) {
        EXPECT_EQ(BPSystem::deviceNameForMachine(machine), name) << machine;
    }
    // The real name depends on the machine running the test, so only its presence is checked.
    EXPECT_FALSE(BPSystem::currentDeviceName().empty());
}

TEST(BPSystem, RedirectedOutputIsAppendedToTheLogFile) {
    testing_support::TempHome home;
    // The log's folder is its path up to the last slash; it must exist before the earlier line can
    // be written.
    std::filesystem::create_directories(
        BPSystem::systemLogPath().substr(0, BPSystem::systemLogPath().rfind('/')));
    { std::ofstream(BPSystem::systemLogPath()) << "earlier\n"; }
    // A spare descriptor plays standard output, so the test's own output
    // stays where it is.
    const int spare = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(spare, 0);
    {
        // The inner scope ends the object's life before the spare descriptor is closed, so the
        // redirection does not outlast its owner.
        BPSystem system;
        // The log is opened before the descriptor is redirected into it.
        ASSERT_TRUE(system.openSystemLog());
        ASSERT_TRUE(system.redirectSTD(spare));
        const std::string line = "printed 日志\n";
        ASSERT_EQ(::write(spare, line.data(), line.size()), ssize_t(line.size()));
        // Opens the file afresh on each call, so each poll sees what has been appended since the
        // last.
        auto contents = [] {
            std::ifstream in(BPSystem::systemLogPath());
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        };
        // The written line may reach the file later, so the main run loop is run until it does,
        // for up to five seconds. Matching the whole text also proves that the earlier line was
        // kept and that the new one arrived once.
        EXPECT_TRUE(platform::RunLoop::main().runUntil(
            [&] { return contents() == "earlier\nprinted 日志\n"; }, std::chrono::seconds(5)))
            << contents();
    }
    ::close(spare);
}

}  // namespace
