/*
 * Reads, stores and deletes a password by service and username in the shared platform keychain.
 * Failures show in the return value and, when the caller passes an error to fill, as either one of
 * this class's own codes or the keychain's status. Storing builds on the other two operations: it
 * reads first, and the outcome decides between leaving the item, updating it, adding it, or
 * deleting it and adding it again.
 */
#include "services/weibo/SFHFKeychainUtils.h"

#include "platform/Keychain.h"

namespace {

// Accepts a null error, so the methods can report a failure without checking whether the caller
// wants the details.
void sfhfSetError(std::optional<SFHFKeychainError>* error, int code) {
    if (error != nullptr) {
        *error = SFHFKeychainError{kSFHFKeychainUtilsErrorDomain, code};
    }
}

}  // namespace

std::optional<std::string> SFHFKeychainUtils::getPasswordForUsername(
    const std::string& username, const std::string& serviceName,
    std::optional<SFHFKeychainError>* error) {
    if (error != nullptr) {
        error->reset();
    }
    if (username.empty() || serviceName.empty()) {
        sfhfSetError(error, kMissingArgument);
        return std::nullopt;
    }
    auto keychain = platform::Keychain::shared();
    // This first lookup passes no place for the data and serves to tell whether the item exists.
    // That separates a missing item, which is not an error, from one whose data cannot be read.
    int status = keychain->find(serviceName, username, nullptr);
    if (status == platform::Keychain::kItemNotFound) {
        return std::nullopt;
    }
    if (status != platform::Keychain::kSuccess) {
        sfhfSetError(error, status);
        return std::nullopt;
    }
    std::string data;
    status = keychain->find(serviceName, username, &data);
    if (status != platform::Keychain::kSuccess) {
        // The item was found just above, so not-found at this point is reported as
        // kUnreadableItem, the one read error that storeUsername recovers from.
        sfhfSetError(error, status == platform::Keychain::kItemNotFound ? kUnreadableItem : status);
        return std::nullopt;
    }
    return data;
}

bool SFHFKeychainUtils::storeUsername(const std::string& username, const std::string& password,
                                      const std::string& serviceName, bool updateExisting,
                                      std::optional<SFHFKeychainError>* error) {
    if (error != nullptr) {
        error->reset();
    }
    if (username.empty() || password.empty() || serviceName.empty()) {
        sfhfSetError(error, kMissingArgument);
        return false;
    }
    auto keychain = platform::Keychain::shared();
    // A separate error keeps a damaged item, which is dealt with below, from showing up in the
    // caller's error.
    std::optional<SFHFKeychainError> readError;
    auto existing = getPasswordForUsername(username, serviceName, &readError);
    if (readError) {
        if (readError->code != kUnreadableItem) {
            sfhfSetError(error, readError->code);
            return false;
        }
        // A damaged item: remove it and store afresh.
        if (!deleteItemForUsername(username, serviceName, error)) {
            return false;
        }
        existing.reset();
    }
    int status = platform::Keychain::kSuccess;
    if (existing) {
        // With updateExisting false, a different stored password is kept and the result is still
        // true, so true does not prove that the given password is the stored one.
        if (*existing == password || !updateExisting) {
            return true;
        }
        status = keychain->update(serviceName, username, password);
    } else {
        status = keychain->add(serviceName, username, password);
    }
    if (status != platform::Keychain::kSuccess) {
        sfhfSetError(error, status);
        return false;
    }
    return true;
}

bool SFHFKeychainUtils::deleteItemForUsername(const std::string& username,
                                              const std::string& serviceName,
                                              std::optional<SFHFKeychainError>* error) {
    if (error != nullptr) {
        error->reset();
    }
    if (username.empty() || serviceName.empty()) {
        sfhfSetError(error, kMissingArgument);
        return false;
    }
    int status = platform::Keychain::shared()->remove(serviceName, username);
    if (status != platform::Keychain::kSuccess) {
        sfhfSetError(error, status);
        return false;
    }
    return true;
}
