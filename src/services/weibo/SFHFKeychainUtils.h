#pragma once

#include <optional>
#include <string>

inline constexpr const char* kSFHFKeychainUtilsErrorDomain = "SFHFKeychainUtilsErrorDomain";

// A failure of the keychain store: -2000 for a missing argument, -1999 for
// an item that exists without readable data, otherwise the keychain's own
// status.
struct SFHFKeychainError {
    std::string domain = kSFHFKeychainUtilsErrorDomain;
    int code = 0;
};

// Generic-password items of the process keychain (platform::Keychain),
// found by service and account; the label is the service. An empty text
// counts as a missing argument. Where an error is asked for, it is cleared
// at the start and set on failure.
class SFHFKeychainUtils {
public:
    static constexpr int kMissingArgument = -2000;
    static constexpr int kUnreadableItem = -1999;

    // The stored text, or nothing (without an error when there is no item).
    static std::optional<std::string> getPasswordForUsername(
        const std::string& username, const std::string& serviceName,
        std::optional<SFHFKeychainError>* error = nullptr);
    static bool storeUsername(const std::string& username, const std::string& password,
                              const std::string& serviceName, bool updateExisting,
                              std::optional<SFHFKeychainError>* error = nullptr);
    // A missing item is a failure here, with the keychain's status.
    static bool deleteItemForUsername(const std::string& username, const std::string& serviceName,
                                      std::optional<SFHFKeychainError>* error = nullptr);
};
