/*
 * Gathers the signed-in user, the login status and stored preferences behind static functions, so
 * callers share one state and need no instance. User, Pondrel and account records each have a
 * write, a load and a clean call, and the loads return an optional, so callers must handle a
 * missing record.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ui/shell/CloudStandIn.h"

// Who is signed in, and the shell's preferences in the user defaults.
class BPSystem {
public:
    // The value comes before the key; both are strings, so swapped arguments still compile.
    static int writeValue(const std::string& value, const std::string& key);
    static std::optional<std::string> getValueWithKey(const std::string& key);

    static void setUser(const std::optional<User>& user);
    // Returns a reference, not a copy: take a copy to keep the user across a later setUser.
    static const std::optional<User>& getUser();
    static std::optional<std::string> getUserId();
    static std::optional<std::string> getUserNickname();
    static std::optional<std::string> getUserName();
    static bool isLoged();
    static void setLoginStatus(int status);
    static int loginStatus();
    static bool inLogging();
    static void logout();

    static int writeUserInfoToPlist(const std::optional<User>& user);
    static std::optional<User> loadUserInfoFromPlist();
    static void cleanUserInfoFromPlist();
    static int writePondrelInfoToPlist(const std::optional<Pondrel>& pondrel);
    static std::optional<Pondrel> loadPondrelInfoFromPlist();
    static void cleanPondrelInfoFromPlist();
    static int writeAccountInfoToPlist(const std::string& name, const std::string& password);
    static std::optional<std::pair<std::string, std::string>> loadAccountInfoFromPlist();
    static void cleanAccountInfoFromPlist();

    static int getCurNetType();
    static void setCurNetType(int type);

    static std::optional<std::string> formattedFileSize(std::uint64_t bytes);
};
