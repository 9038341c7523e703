#include "services/BPSystem.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "common/ks_common.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ServiceNotifications.h"

namespace {

struct SessionState {
    std::shared_ptr<User> user;
    int loginStatus = 0;
};

SessionState& state() {
    static SessionState s;
    return s;
}

platform::UserDefaults& defaults() {
    return platform::UserDefaults::standard();
}

std::optional<std::string> stored(const char* key) {
    auto v = defaults().stringForKey(key);
    if (!v || v->empty()) {
        return std::nullopt;
    }
    return v;
}

constexpr const char* kUserKeys[] = {
    "writeUserToPlist_mUserId",  "writeUserToPlist_mUserName",  "writeUserToPlist_mNickName",
    "writeUserToPlist_mJumpKey", "writeUserToPlist_mSessionId", "writeUserToPlist_mCurLoginStatus",
    "writeUserToPlist_mSex",
};
constexpr const char* kPondrelKeys[] = {
    "writePondrelToPlist_mXDriveID",      "writePondrelToPlist_mSessionID",
    "writePondrelToPlist_mUsedSize",      "writePondrelToPlist_mAllSize",
    "writePondrelToPlist_mUsedBandwidth", "writePondrelToPlist_mTotalBandwidth",
};

std::optional<std::uint64_t> number(const char* key) {
    auto text = stored(key);
    if (!text) {
        return std::nullopt;
    }
    return std::strtoull(text->c_str(), nullptr, 10);
}

}  // namespace

int BPSystem::writeValue(const std::string& value, const std::string& key) {
    if (value.empty()) {
        return -1;
    }
    defaults().setString(key, value);
    return 0;
}

std::optional<std::string> BPSystem::getValueWithKey(const std::string& key) {
    return defaults().stringForKey(key);
}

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

void BPSystem::logout() {
    state().user.reset();
    cleanUserInfoFromPlist();
    cleanPondrelInfoFromPlist();
    cleanAccountInfoFromPlist();
}

int BPSystem::writeUserInfoToPlist(const std::shared_ptr<User>& user) {
    auto given = [](const std::optional<std::string>& text) { return text && !text->empty(); };
    if (!user || !given(user->mUserId) || !given(user->mJumpKey) || !given(user->mSessionId) ||
        !given(user->mNickName) || !given(user->mUserName)) {
        return -1;
    }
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

// The remembered password lives in the keychain, found by this service and
// the account name; the user defaults keep only the name.
constexpr const char* kAccountPasswordService = "Kestrova remembered account";
constexpr const char* kLegacyPasswordKey = "userpassword";

void forgetLegacyPassword() {
    if (defaults().stringForKey(kLegacyPasswordKey)) {
        defaults().removeObject(kLegacyPasswordKey);
    }
}

int keepPassword(const std::string& name, const std::string& password) {
    auto keychain = platform::Keychain::shared();
    int status = keychain->update(kAccountPasswordService, name, password);
    if (status == platform::Keychain::kItemNotFound) {
        status = keychain->add(kAccountPasswordService, name, password);
    }
    return status;
}

}  // namespace

void BPSystem::moveRememberedPasswordToKeychain() {
    auto scrambled = stored(kLegacyPasswordKey);
    if (!scrambled) {
        forgetLegacyPassword();
        return;
    }
    auto name = stored("username");
    auto password = ks_common::decryptCString(*scrambled);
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
    auto previous = stored("username");
    if (previous && *previous != name) {
        platform::Keychain::shared()->remove(kAccountPasswordService, *previous);
    }
    if (keepPassword(name, password) != platform::Keychain::kSuccess) {
        return -1;
    }
    defaults().setString("username", name);
    forgetLegacyPassword();
    return 0;
}

std::optional<std::pair<std::string, std::string>> BPSystem::loadAccountInfoFromPlist() {
    moveRememberedPasswordToKeychain();
    auto name = stored("username");
    if (!name) {
        return std::nullopt;
    }
    std::string password;
    if (platform::Keychain::shared()->find(kAccountPasswordService, *name, &password) !=
            platform::Keychain::kSuccess ||
        password.empty()) {
        return std::nullopt;
    }
    return std::pair(*name, password);
}

void BPSystem::cleanAccountInfoFromPlist() {
    if (auto name = stored("username")) {
        platform::Keychain::shared()->remove(kAccountPasswordService, *name);
    }
    defaults().setString("username", "");
    forgetLegacyPassword();
}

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
    defaults().setString("networkType", type == 1 ? "ALLNET" : "WIFI");
    platform::NotificationCenter::defaultCenter().post(kNetworkChangeNotify);
}

std::optional<std::string> BPSystem::formattedFileSize(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes);
    }
    static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P'};
    for (int i = 0; i < 5; ++i) {
        std::uint64_t divisor = 1ull << (10 * (i + 1));
        if (bytes < (divisor << 10)) {
            double value = std::floor(static_cast<double>(bytes) / divisor * 10) / 10;
            char text[64];
            std::snprintf(text, sizeof text, "%.1f%c", value, kUnits[i]);
            return std::string(text);
        }
    }
    return std::nullopt;
}
