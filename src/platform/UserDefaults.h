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
// crash leaves the old or the new file, never a broken one. A file that
// cannot be read (cut short, empty, not UTF-8, a number too large, not a
// JSON object, too large or too deep, not a plain file) starts the values
// empty and is never written over: the first change sets it aside (see
// setAsideUnreadable), or is not kept when it cannot be. Safe from any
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

    // "FILE could not be read (not UTF-8)": why the file read at the name
    // holds no preferences, as the log says it when the file is set aside;
    // empty when it holds them, is not there, or has been set aside, and
    // when it could not be read at all (said in the log as it was read).
    std::string unreadText() const;

private:
    std::string unreadPhrase() const;  // under mMutex
    bool store(nlohmann::json next);
    void writeFailed(const std::string& why);

    std::filesystem::path mFile;
    mutable std::mutex mMutex;
    nlohmann::json mValues;
    // Why the file at the name could not be read, until it is set aside.
    std::string mUnread;
    // The log said mUnread as the file was read.
    bool mUnreadSaid = false;
    // The reason last said for a failed write, until one succeeds.
    std::string mWriteFailure;
};

}  // namespace platform
