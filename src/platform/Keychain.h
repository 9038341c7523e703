#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// A store of generic-password items, each found by its service and account.
// Operations answer with a status: kKeychainSuccess, or one of the failures
// below.
class Keychain {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kItemNotFound = -25300;
    static constexpr int kDuplicateItem = -25299;
    static constexpr int kParameterError = -50;
    static constexpr int kIoError = -36;

    virtual ~Keychain() = default;

    // Looks the item up; with data given, its secret is read into it.
    virtual int find(const std::string& service, const std::string& account, std::string* data) = 0;
    // A new item (label = service); kDuplicateItem when one exists.
    virtual int add(const std::string& service, const std::string& account,
                    const std::string& data) = 0;
    // The existing item's secret; kItemNotFound when there is none.
    virtual int update(const std::string& service, const std::string& account,
                       const std::string& data) = 0;
    virtual int remove(const std::string& service, const std::string& account) = 0;

    // The keychain of the process unless one was installed: the desktop's
    // Secret Service where one answers (SecretServiceKeychain), else a
    // file in the configuration folder.
    static std::shared_ptr<Keychain> shared();
    static void install(std::shared_ptr<Keychain> keychain);
};

// Items held in memory; tests may make every operation fail with a status.
class MemoryKeychain : public Keychain {
public:
    int find(const std::string& service, const std::string& account, std::string* data) override;
    int add(const std::string& service, const std::string& account,
            const std::string& data) override;
    int update(const std::string& service, const std::string& account,
               const std::string& data) override;
    int remove(const std::string& service, const std::string& account) override;

    // Every operation answers this status while it is set.
    std::optional<int> failWith;

private:
    std::mutex mMutex;
    std::map<std::pair<std::string, std::string>, std::string> mItems;
};

// Items in one JSON file that only the owner may read (mode 0600, in a
// folder of mode 0700), replaced whole on every change so that a crash
// leaves the old or the new items, never a mix. A file that cannot be read
// as items is moved aside (name + ".broken") rather than written over.
class FileKeychain : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path file);

    int find(const std::string& service, const std::string& account, std::string* data) override;
    int add(const std::string& service, const std::string& account,
            const std::string& data) override;
    int update(const std::string& service, const std::string& account,
               const std::string& data) override;
    int remove(const std::string& service, const std::string& account) override;

    const std::filesystem::path& file() const { return mFile; }

private:
    using Items = std::map<std::pair<std::string, std::string>, std::string>;
    std::optional<Items> load();
    bool save(const Items& items);

    std::filesystem::path mFile;
    std::mutex mMutex;
};

}  // namespace platform
