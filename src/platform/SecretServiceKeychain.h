#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/Keychain.h"

namespace platform {

// Items in the desktop's Secret Service (GNOME Keyring, KWallet) through
// libsecret: in its default collection, found by the attributes "service"
// and "account", labelled with the service. An item that the earlier
// keychain (the private file) still holds moves here the first time an
// operation names it, so that nothing kept before is lost.
class SecretServiceKeychain : public Keychain {
public:
    // Nothing when no session bus is known to this process or no Secret
    // Service answers on it.
    static std::shared_ptr<SecretServiceKeychain> open(std::shared_ptr<Keychain> earlier);
    ~SecretServiceKeychain() override;

    int find(const std::string& service, const std::string& account, std::string* data) override;
    int add(const std::string& service, const std::string& account,
            const std::string& data) override;
    int update(const std::string& service, const std::string& account,
               const std::string& data) override;
    int remove(const std::string& service, const std::string& account) override;

private:
    struct Service;
    SecretServiceKeychain(std::unique_ptr<Service> service, std::shared_ptr<Keychain> earlier);

    int lookup(const std::string& service, const std::string& account, std::string* data);
    int store(const std::string& service, const std::string& account, const std::string& data);
    int clear(const std::string& service, const std::string& account);
    // Brings the earlier keychain's item over when the service has none;
    // a failure to read or write either store is its status.
    int moveFromEarlier(const std::string& service, const std::string& account);

    std::unique_ptr<Service> mService;
    std::shared_ptr<Keychain> mEarlier;
    std::mutex mMutex;
};

}  // namespace platform
