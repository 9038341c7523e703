#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// The user's preferences: string and dictionary values under text keys, kept
// in one JSON file (mode 0600) that every change rewrites atomically, so a
// crash leaves the old or the new file, never a broken one. Safe from any
// thread.
class UserDefaults {
public:
    // The preferences of the application: config/preferences.json under the
    // current paths (a new root gives a new file).
    static UserDefaults& standard();

    explicit UserDefaults(std::filesystem::path file);

    std::optional<std::string> stringForKey(const std::string& key) const;
    // The stored value, or null when the key is absent.
    nlohmann::json objectForKey(const std::string& key) const;

    // Each returns false when the file could not be written; the value is
    // then not kept either.
    bool setString(const std::string& key, const std::string& value);
    bool setObject(const std::string& key, const nlohmann::json& value);
    bool removeObject(const std::string& key);

    const std::filesystem::path& file() const { return mFile; }

private:
    bool store(nlohmann::json next);

    std::filesystem::path mFile;
    mutable std::mutex mMutex;
    nlohmann::json mValues;
};

}  // namespace platform
