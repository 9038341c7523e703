/*
 * Keeps the signed-in session in memory and its lasting records in the user defaults and the
 * keychain, and answers small questions about files, device and network choice. The user, login
 * status and new-version text share one function-static state. Saved records are cleared with
 * empty strings, which stored() reads as absent, so a cleared record does not load. The remembered
 * account is split: its name is in the defaults, its password in the keychain. Separately, the
 * currentSystem() instance can own a log descriptor and the pipes that carry standard output and
 * error to it through the main run loop.
 */
#include "services/BPSystem.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "services/ServiceNotifications.h"

namespace {

// Lives only as long as the process. setUser() puts loginStatus at 1 for a non-null user, and
// inLogging() tests for 2.
struct SessionState {
    std::shared_ptr<User> user;
    int loginStatus = 0;
    std::optional<std::string> newVersion;
};

SessionState& state() {
    static SessionState s;
    return s;
}

platform::UserDefaults& defaults() {
    return platform::UserDefaults::standard();
}

// Treats an empty string like a missing key. The clean functions rely on this, as they blank
// values instead of removing keys.
std::optional<std::string> stored(const char* key) {
    auto v = defaults().stringForKey(key);
    if (!v || v->empty()) {
        return std::nullopt;
    }
    return v;
}

// The order is a contract: writeUserInfoToPlist() lists its values in the same order, and
// loadUserInfoFromPlist() picks keys by index, with 5 for the login status and 6 for the sex.
// Reordering here means changing both.
constexpr const char* kUserKeys[] = {
    "writeUserToPlist_mUserId",  "writeUserToPlist_mUserName",  "writeUserToPlist_mNickName",
    "writeUserToPlist_mJumpKey", "writeUserToPlist_mSessionId", "writeUserToPlist_mCurLoginStatus",
    "writeUserToPlist_mSex",
};
// Matched by position as well, in the write and load functions below; the clean function blanks
// just the first four, so a new key's place matters.
constexpr const char* kPondrelKeys[] = {
    "writePondrelToPlist_mXDriveID",      "writePondrelToPlist_mSessionID",
    "writePondrelToPlist_mUsedSize",      "writePondrelToPlist_mAllSize",
    "writePondrelToPlist_mUsedBandwidth", "writePondrelToPlist_mTotalBandwidth",
};

// Missing or empty text gives nullopt, but text without leading digits gives 0, because strtoull
// reports no failure here. A stored "0" is therefore a present value, not an absent one.
std::optional<std::uint64_t> number(const char* key) {
    auto text = stored(key);
    if (!text) {
        return std::nullopt;
    }
    return std::strtoull(text->c_str(), nullptr, 10);
}

}  // namespace

// An empty value is refused with -1 and the old one stays, so this cannot be used to blank a key.
int BPSystem::writeValue(const std::string& value, const std::string& key) {
    if (value.empty()) {
        return -1;
    }
    defaults().setString(key, value);
    return 0;
}

// Reads the raw value: a key blanked by a clean function comes back as an empty string here, not
// as nullopt.
std::optional<std::string> BPSystem::getValueWithKey(const std::string& key) {
    return defaults().stringForKey(key);
}

// Setting the same object again changes nothing, not even the login status. A null user drops the
// object and leaves the status as it was.
void BPSystem::setUser(std::shared_ptr<User> user) {
    if (user == state().user) {
        return;
    }
    bool some = user != nullptr;
    state().user = std::move(user);
    if (some) {
        state().loginStatus = 1;
    }
}

std::shared_ptr<User> BPSystem::getUser() {
    return state().user;
}

// nullopt means either that nobody is signed in or that the user has no id; isLoged() tells the
// two apart.
std::optional<std::string> BPSystem::getUserId() {
    return state().user ? state().user->mUserId : std::nullopt;
}

std::optional<std::string> BPSystem::getUserNickname() {
    return state().user ? state().user->mNickName : std::nullopt;
}

std::optional<std::string> BPSystem::getUserName() {
    return state().user ? state().user->mUserName : std::nullopt;
}

bool BPSystem::isLoged() {
    return state().user != nullptr;
}

void BPSystem::setLoginStatus(int status) {
    state().loginStatus = status;
}

int BPSystem::loginStatus() {
    return state().loginStatus;
}

bool BPSystem::inLogging() {
    return state().loginStatus == 2;
}

// Clears memory first, then the three saved records, so the next start finds neither a session nor
// a remembered password to load.
void BPSystem::logout() {
    state().user.reset();
    state().newVersion.reset();
    cleanUserInfoFromPlist();
    cleanPondrelInfoFromPlist();
    cleanAccountInfoFromPlist();
}

int BPSystem::writeUserInfoToPlist(const std::shared_ptr<User>& user) {
    // Only a missing field refuses the record; an empty one is written as it
    // is, and the record then does not load (the next start is signed out).
    if (!user || !user->mUserId || !user->mJumpKey || !user->mSessionId || !user->mNickName ||
        !user->mUserName) {
        return -1;
    }
    // The values below dereference mSex, so a missing one becomes empty first. The change is made
    // in the caller's object and remains after the call.
    if (!user->mSex) {
        user->mSex = "";
    }
    const std::string values[] = {*user->mUserId,    *user->mUserName,
                                  *user->mNickName,  *user->mJumpKey,
                                  *user->mSessionId, std::to_string(user->mCurLoginStatus),
                                  *user->mSex};
    for (size_t i = 0; i < std::size(kUserKeys); ++i) {
        defaults().setString(kUserKeys[i], values[i]);
    }
    return 0;
}

// Five fields must be non-empty or the whole record is rejected with null. The login status and
// sex are optional and read raw, so an empty sex stays an empty string and a missing status leaves
// the User default.
std::shared_ptr<User> BPSystem::loadUserInfoFromPlist() {
    auto id = stored(kUserKeys[0]);
    auto name = stored(kUserKeys[1]);
    auto nick = stored(kUserKeys[2]);
    auto jump = stored(kUserKeys[3]);
    auto session = stored(kUserKeys[4]);
    if (!id || !name || !nick || !jump || !session) {
        return nullptr;
    }
    auto user = std::make_shared<User>();
    user->mUserId = id;
    user->mUserName = name;
    user->mNickName = nick;
    user->mJumpKey = jump;
    user->mSessionId = session;
    user->mSex = defaults().stringForKey(kUserKeys[6]);
    if (auto status = defaults().stringForKey(kUserKeys[5])) {
        user->mCurLoginStatus = std::atoi(status->c_str());
    }
    return user;
}

void BPSystem::cleanUserInfoFromPlist() {
    for (const char* key : kUserKeys) {
        defaults().setString(key, "");
    }
}

// Needs a drive id, a session id and non-zero totals, otherwise it returns -1 and leaves the saved
// record untouched. Used size and used bandwidth may be zero: they are written as "0", which loads
// back as a present value.
int BPSystem::writePondrelInfoToPlist(const std::shared_ptr<Pondrel>& p) {
    if (!p) {
        return -1;
    }
    auto drive = p->mXDriveID();
    auto session = p->mSessionID();
    if (!drive || drive->empty() || !session || session->empty() || p->mAllSize == 0 ||
        p->mTotalBandwidth == 0) {
        return -1;
    }
    const std::string values[] = {*drive,
                                  *session,
                                  std::to_string(p->mUsedSize.load()),
                                  std::to_string(p->mAllSize.load()),
                                  std::to_string(p->mUsedBandwidth.load()),
                                  std::to_string(p->mTotalBandwidth.load())};
    for (size_t i = 0; i < std::size(kPondrelKeys); ++i) {
        defaults().setString(kPondrelKeys[i], values[i]);
    }
    return 0;
}

std::shared_ptr<Pondrel> BPSystem::loadPondrelInfoFromPlist() {
    auto drive = stored(kPondrelKeys[0]);
    auto session = stored(kPondrelKeys[1]);
    auto used = number(kPondrelKeys[2]);
    auto all = number(kPondrelKeys[3]);
    auto usedBand = number(kPondrelKeys[4]);
    auto totalBand = number(kPondrelKeys[5]);
    // One absent field rejects the record, so no partly filled Pondrel is returned.
    if (!drive || !session || !used || !all || !usedBand || !totalBand) {
        return nullptr;
    }
    auto p = std::make_shared<Pondrel>();
    p->setMXDriveID(drive);
    p->setMSessionID(session);
    p->mUsedSize = *used;
    p->mAllSize = *all;
    p->mUsedBandwidth = *usedBand;
    p->mTotalBandwidth = *totalBand;
    return p;
}

void BPSystem::cleanPondrelInfoFromPlist() {
    // The two traffic keys keep their values; the empty drive id is enough
    // for the record not to load.
    for (size_t i = 0; i < 4; ++i) {
        defaults().setString(kPondrelKeys[i], "");
    }
}

namespace {

// The remembered password lives in the keychain, scrambled as the user
// defaults kept it, found by this service and the account name; the user
// defaults keep only the name. Earlier versions kept it unscrambled under
// the second service; it is scrambled when first read.
constexpr const char* kAccountPasswordService = "Kestrova remembered password";
constexpr const char* kEarlierAccountPasswordService = "Kestrova remembered account";
constexpr const char* kLegacyPasswordKey = "userpassword";

// Looks with stringForKey rather than stored(), so that a key holding an empty string is removed
// as well.
void forgetLegacyPassword() {
    if (defaults().stringForKey(kLegacyPasswordKey)) {
        defaults().removeObject(kLegacyPasswordKey);
    }
}

// Returns a keychain status. If scrambling fails, the keychain is not touched and kParameterError
// comes back.
int keepPassword(const std::string& name, const std::string& password) {
    auto scrambled = ks_common::encryptCString(password);
    if (!scrambled) {
        return platform::Keychain::kParameterError;
    }
    auto keychain = platform::Keychain::shared();
    // Updating comes first and adding only follows when no item exists, so a repeated save
    // replaces the password under the same service and name.
    int status = keychain->update(kAccountPasswordService, name, *scrambled);
    if (status == platform::Keychain::kItemNotFound) {
        status = keychain->add(kAccountPasswordService, name, *scrambled);
    }
    // The earlier item goes only once the new one is stored; a failed save therefore leaves the
    // password readable under the earlier service.
    if (status == platform::Keychain::kSuccess) {
        keychain->remove(kEarlierAccountPasswordService, name);
    }
    return status;
}

// Both services are cleared, since rememberedPassword() would otherwise fall back to the earlier
// item and bring the password back.
void forgetPassword(const std::string& name) {
    auto keychain = platform::Keychain::shared();
    keychain->remove(kAccountPasswordService, name);
    keychain->remove(kEarlierAccountPasswordService, name);
}

std::optional<std::string> rememberedPassword(const std::string& name) {
    auto keychain = platform::Keychain::shared();
    std::string kept;
    int status = keychain->find(kAccountPasswordService, name, &kept);
    if (status == platform::Keychain::kSuccess) {
        return ks_common::decryptCString(kept);
    }
    // Only a definite "not found" leads to the earlier service. Another keychain failure ends the
    // search, so an older password is not taken in place of one that merely could not be read.
    if (status != platform::Keychain::kItemNotFound ||
        keychain->find(kEarlierAccountPasswordService, name, &kept) !=
            platform::Keychain::kSuccess) {
        return std::nullopt;
    }
    // Kept scrambled from now on; should that fail, the earlier item stays
    // for the next read.
    if (!kept.empty()) {
        keepPassword(name, kept);
    }
    return kept;
}

}  // namespace

// Can be called repeatedly: once the old key is gone it does nothing more. It needs the saved
// "username", because the keychain item is found by that name.
void BPSystem::moveRememberedPasswordToKeychain() {
    auto scrambled = stored(kLegacyPasswordKey);
    if (!scrambled) {
        forgetLegacyPassword();
        return;
    }
    auto name = stored("username");
    auto password = ks_common::decryptCString(*scrambled);
    // Without a name or a readable, non-empty password there is nothing to move, and the old key
    // is simply dropped below.
    if (name && password && !password->empty()) {
        if (keepPassword(*name, *password) != platform::Keychain::kSuccess) {
            // Leave the old key for the next start rather than lose it.
            platform::logf("the remembered password could not be moved to the keychain");
            return;
        }
    }
    forgetLegacyPassword();
}

int BPSystem::writeAccountInfoToPlist(const std::string& name, const std::string& password) {
    if (name.empty() || password.empty()) {
        return -1;
    }
    // A password is found by its account name, so the previous account's item must go before that
    // name is overwritten and the item can no longer be looked up.
    auto previous = stored("username");
    if (previous && *previous != name) {
        forgetPassword(*previous);
    }
    if (keepPassword(name, password) != platform::Keychain::kSuccess) {
        return -1;
    }
    // The name is saved only after its password has been kept, so a failed save does not put a new
    // name in the defaults.
    defaults().setString("username", name);
    // A leftover old key would be moved by the next load and overwrite the password just saved.
    forgetLegacyPassword();
    return 0;
}

std::optional<std::pair<std::string, std::string>> BPSystem::loadAccountInfoFromPlist() {
    // Must come before the lookup, so that a password still under the old defaults key is already
    // in the keychain when it is searched.
    moveRememberedPasswordToKeychain();
    auto name = stored("username");
    if (!name) {
        return std::nullopt;
    }
    auto password = rememberedPassword(*name);
    if (!password || password->empty()) {
        return std::nullopt;
    }
    return std::pair(*name, *password);
}

void BPSystem::cleanAccountInfoFromPlist() {
    // The name is read before it is blanked, as forgetPassword() needs it to find the keychain
    // items.
    if (auto name = stored("username")) {
        forgetPassword(*name);
    }
    defaults().setString("username", "");
    forgetLegacyPassword();
}

// Returns 0 for "WIFI" and 1 for other stored text. The first call also writes "WIFI", so reading
// can change the defaults.
int BPSystem::getCurNetType() {
    auto type = defaults().stringForKey("networkType");
    if (!type) {
        defaults().setString("networkType", "WIFI");
        return 0;
    }
    return *type == "WIFI" ? 0 : 1;
}

void BPSystem::setCurNetType(int type) {
    if (type == getCurNetType()) {
        return;
    }
    // The value is stored before the notification is posted, so an observer that asks
    // getCurNetType() sees the new choice. An unchanged type returned earlier and posts nothing.
    defaults().setString("networkType", type == 1 ? "ALLNET" : "WIFI");
    platform::NotificationCenter::defaultCenter().post(kNetworkChangeNotify);
}

// Gives nullopt from 2^60 bytes on, where the P unit would reach 1024.
std::optional<std::string> BPSystem::formattedFileSize(std::uint64_t bytes) {
    // Under a kilobyte the count carries its unit as the larger ones do: a
    // bare "1000" beside "1.0K" reads as a count of something else.
    if (bytes < 1024) {
        return std::to_string(bytes) + "B";
    }
    static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P'};
    for (int i = 0; i < 5; ++i) {
        // The divisors run 2^10, 2^20 and so on to 2^50, and a unit serves while the count is
        // below 1024 of it: 1536 is under 2^20, so it becomes "1.5K".
        std::uint64_t divisor = 1ull << (10 * (i + 1));
        if (bytes < (divisor << 10)) {
            // Rounds down to one decimal. 1048575 bytes are 1023.999 kilobytes and give "1023.9K";
            // plain %.1f rounding would print "1024.0K", past the unit's limit.
            double value = std::floor(static_cast<double>(bytes) / divisor * 10) / 10;
            char text[64];
            std::snprintf(text, sizeof text, "%.1f%c", value, kUnits[i]);
            return std::string(text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> BPSystem::getNewVersionString() {
    return state().newVersion;
}

void BPSystem::setNewVersionString(const std::optional<std::string>& text) {
    if (text != state().newVersion) {
        state().newVersion = text;
    }
}

// The error_code overload keeps a failed lookup, such as a denied directory, from throwing; it
// counts as not existing.
bool BPSystem::isFileExist(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

bool BPSystem::isIpadDevice() {
    const std::string model = platform::device::model();
    return model == "iPad" || model == "iPad Simulator";
}

// Orientation 0 counts as landscape. This is not the opposite of isDeviceOnPortrait(): a value
// such as 5 makes both false.
bool BPSystem::isDeviceOnLandscape() {
    const int o = platform::device::orientation();
    return o == 3 || o == 4 || o == 0;
}

bool BPSystem::isDeviceOnPortrait() {
    const int o = platform::device::orientation();
    return o == 1 || o == 2;
}

// Needs an exact match: "iPad2,2" gives "iPad2 GSM", while an identifier outside the table gives
// "unknow".
std::string BPSystem::deviceNameForMachine(const std::string& machine) {
    static constexpr std::pair<const char*, const char*> kNames[] = {
        {"iPhone1,1", "iPhone1G GSM"},  {"iPhone1,2", "iPhone3G GSM"},
        {"iPhone2,1", "iPhone3GS GSM"}, {"iPhone3,1", "iPhone4G GSM"},
        {"iPhone3,3", "iPhone4G CDMA"}, {"iPhone4,1", "iPhone4GS"},
        {"iPhone5,1", "iPhone5 "},      {"iPod1,1", "iPod_touch_1G"},
        {"iPod2,1", "iPod_touch_2G"},   {"iPod3,1", "iPod_touch_3G"},
        {"iPod4,1", "iPod_touch_4G"},   {"iPad1,1", "iPad WiFi"},
        {"iPad2,1", "iPad2 WiFi"},      {"iPad2,2", "iPad2 GSM"},
        {"iPad2,3", "iPad2 CDMAV"},     {"iPad2,4", "iPad2 CDMAS"},
        {"iPad3,1", "iPad3 WiFi"},      {"iPad3,2", "iPad3 GSM"},
        {"iPad3,3", "iPad3 CDMA"},      {"i386", "simulator"},
        {"x86_64", "simulator"},
    };
    for (const auto& [id, name] : kNames) {
        if (machine == id) {
            return name;
        }
    }
    return "unknow";
}

std::string BPSystem::currentDeviceName() {
    const std::string machine = platform::device::machineIdentifier();
    platform::logf("getHardwareType %s", machine.c_str());
    return deviceNameForMachine(machine);
}

std::optional<platform::Image> BPSystem::screenShot(platform::Snapshotting& view) {
    return view.snapshotImage();
}

// Built on the first call and destroyed at normal process exit, when the destructor releases the
// pipes and the log.
BPSystem& BPSystem::currentSystem() {
    static BPSystem system;
    return system;
}

std::string BPSystem::systemLogPath() {
    return (platform::Paths::home() / "log.txt").string();
}

// Repeated calls keep the descriptor already open; a negative handle means closed. The file is
// created beforehand because the open flags do not include O_CREAT, and O_APPEND puts each write
// at the current end.
bool BPSystem::openSystemLog() {
    if (mSystemLogHandle >= 0) {
        return true;
    }
    const std::string path = systemLogPath();
    if (!std::filesystem::exists(path)) {
        BpFileManager::createFile(path);
    }
    mSystemLogHandle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return mSystemLogHandle >= 0;
}

bool BPSystem::redirectSystemLog() {
    if (!openSystemLog()) {
        return false;
    }
    // Both streams are tried before the results are combined, so a failure on standard output does
    // not skip standard error.
    const bool out = redirectSTD(STDOUT_FILENO);
    const bool err = redirectSTD(STDERR_FILENO);
    return out && err;
}

// Puts a pipe's write end in place of fd and has the main run loop watch the read end. The copy
// made by dup2 does not inherit O_CLOEXEC, so fd itself stays open across an exec while the pipe's
// own descriptors close.
bool BPSystem::redirectSTD(int fd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    if (::dup2(ends[1], fd) < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    ::close(ends[1]);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    // The read end is non-blocking by now, which the handler's read-until-empty loop depends on: a
    // blocking read would stall the main run loop once the pipe is drained.
    const int readFd = ends[0];
    Redirect redirect;
    redirect.readFd = readFd;
    redirect.watch = platform::RunLoop::main().watch(
        readFd, POLLIN, [this, readFd](short) { redirectNotificationHandle(readFd); });
    // Recorded so the destructor can stop the watch and close the read end. The callback captures
    // this, so the watch must not outlive the object.
    mRedirects.push_back(redirect);
    return true;
}

// Reads until the pipe is empty or closed, in chunks of up to 4096 bytes. With no log open the
// bytes are still read and dropped, which keeps the pipe from filling up and blocking writers.
void BPSystem::redirectNotificationHandle(int readFd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readFd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        if (mSystemLogHandle >= 0) {
            std::size_t written = 0;
            // A write may take only part of the chunk: if 1000 of 4096 bytes go out, the next
            // attempt starts at offset 1000. An error drops the rest of this chunk.
            while (written < std::size_t(n)) {
                const ssize_t w =
                    ::write(mSystemLogHandle, buffer + written, std::size_t(n) - written);
                if (w <= 0) {
                    break;
                }
                written += std::size_t(w);
            }
        }
    }
}

BPSystem::~BPSystem() {
    for (const auto& r : mRedirects) {
        // Unwatching comes before closing, otherwise the loop could poll a descriptor number that
        // is closed or already reused.
        platform::RunLoop::main().unwatch(r.watch);
        ::close(r.readFd);
    }
    if (mSystemLogHandle >= 0) {
        ::close(mSystemLogHandle);
    }
}
