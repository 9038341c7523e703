#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/Pondrel.h"
#include "cloud/User.h"
#include "platform/Device.h"
#include "platform/Image.h"
#include "platform/RunLoop.h"

// Who is signed in, and the shell's preferences in the user defaults.
//
// The session that lets the next start begin signed in is two groups of
// text values in the user defaults (platform::UserDefaults::standard(), the
// JSON object in config/preferences.json below the paths root: with
// `--home DIR`, DIR/config/preferences.json; mode 0600). At start the
// application delegate loads both groups and hands the member and the
// cloud-drive record to the cloud facade; one group alone is not restored.
//   member:      "writeUserToPlist_mUserId", "writeUserToPlist_mUserName",
//                "writeUserToPlist_mNickName", "writeUserToPlist_mJumpKey",
//                "writeUserToPlist_mSessionId" (the member session id),
//                "writeUserToPlist_mCurLoginStatus" ("%i"),
//                "writeUserToPlist_mSex" ("" for none)
//   cloud drive: "writePondrelToPlist_mXDriveID",
//                "writePondrelToPlist_mSessionID" (the cloud session id),
//                "writePondrelToPlist_mUsedSize", "writePondrelToPlist_mAllSize",
//                "writePondrelToPlist_mUsedBandwidth",
//                "writePondrelToPlist_mTotalBandwidth" (decimal byte counts)
// Every value is a string; the first five member keys and all six drive
// keys must be present and not empty for the session to load.
class BPSystem {
public:
    static int writeValue(const std::string& value, const std::string& key);
    static std::optional<std::string> getValueWithKey(const std::string& key);

    static void setUser(std::shared_ptr<User> user);
    static std::shared_ptr<User> getUser();
    static std::optional<std::string> getUserId();
    static std::optional<std::string> getUserNickname();
    static std::optional<std::string> getUserName();
    static bool isLoged();
    static void setLoginStatus(int status);
    static int loginStatus();
    static bool inLogging();
    static void logout();

    static int writeUserInfoToPlist(const std::shared_ptr<User>& user);
    static std::shared_ptr<User> loadUserInfoFromPlist();
    static void cleanUserInfoFromPlist();
    static int writePondrelInfoToPlist(const std::shared_ptr<Pondrel>& pondrel);
    static std::shared_ptr<Pondrel> loadPondrelInfoFromPlist();
    static void cleanPondrelInfoFromPlist();
    // The remembered account: the name in the user defaults ("username"),
    // the password scrambled (ks_common::encryptCString) in the keychain
    // (platform::Keychain), never in the preferences file. A password that
    // an earlier version kept there unscrambled is scrambled when read.
    static int writeAccountInfoToPlist(const std::string& name, const std::string& password);
    static std::optional<std::pair<std::string, std::string>> loadAccountInfoFromPlist();
    static void cleanAccountInfoFromPlist();
    // Moves a password that an older version kept scrambled under
    // "userpassword" in the user defaults into the keychain, and clears
    // the key. Runs at start and before the remembered account is read.
    static void moveRememberedPasswordToKeychain();

    static int getCurNetType();
    static void setCurNetType(int type);

    // A byte count as the screens show it: "1000B" under 1024, else cut to
    // one decimal with K, M, G, T or P ("1.5K"); none from 2^60 on.
    static std::optional<std::string> formattedFileSize(std::uint64_t bytes);

    // The text of a newer version of the application; sign-out forgets it.
    static std::optional<std::string> getNewVersionString();
    static void setNewVersionString(const std::optional<std::string>& text);

    // Device queries.
    static bool isFileExist(const std::string& path);
    static bool isIpadDevice();
    static bool isDeviceOnLandscape();
    static bool isDeviceOnPortrait();
    // The model's name from the machine identifier; "unknow" for one it
    // does not know.
    static std::string currentDeviceName();
    static std::string deviceNameForMachine(const std::string& machine);
    // The view's bounds painted into a picture.
    static std::optional<platform::Image> screenShot(platform::Snapshotting& view);

    // The process-wide instance that holds the log redirection.
    static BPSystem& currentSystem();

    BPSystem() = default;
    ~BPSystem();
    BPSystem(const BPSystem&) = delete;
    BPSystem& operator=(const BPSystem&) = delete;

    // Sends what the process writes to standard output and error into
    // "log.txt" in the home folder (appended), read on the main run loop.
    // Nothing starts it by default.
    bool redirectSystemLog();
    // Opens (creating it when missing) the log file for appending.
    bool openSystemLog();
    // Sends what is written to the descriptor through a pipe into the log
    // file; false when no pipe can be made.
    bool redirectSTD(int fd);
    // The log file the redirection writes to.
    static std::string systemLogPath();

private:
    void redirectNotificationHandle(int readFd);
    int mSystemLogHandle = -1;
    struct Redirect {
        int readFd = -1;
        platform::RunLoop::Id watch = 0;
    };
    std::vector<Redirect> mRedirects;
};
