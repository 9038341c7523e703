#include "platform/UserDefaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SetAside.h"

namespace platform {

namespace {

std::mutex gStandardMutex;

}  // namespace

UserDefaults& UserDefaults::standard() {
    static std::unique_ptr<UserDefaults> current;
    static std::vector<std::unique_ptr<UserDefaults>> retired;
    std::filesystem::path file = Paths::config() / "preferences.json";
    std::scoped_lock lock(gStandardMutex);
    if (!current || current->file() != file) {
        // Callers may still hold the old object; keep it alive.
        if (current) {
            retired.push_back(std::move(current));
        }
        current = std::make_unique<UserDefaults>(file);
    }
    return *current;
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : mFile(std::move(file)), mValues(nlohmann::json::object()) {
    errno = 0;
    std::string unread;
    auto text = readPlainFile(mFile, kSettingsFileMaxBytes, &unread);
    if (!text) {
        if (errno != ENOENT) {
            logf("UserDefaults: cannot read %s: %s; starting empty", mFile.c_str(),
                 unread.c_str());
            // Only what is seen at the name is set aside; a folder there
            // is never written over, so no change can be kept anyway.
            struct stat st {};
            if (errno != EISDIR && ::lstat(mFile.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                mUnread = unread;
            }
        }
        return;
    }
    if (jsonNestingDepth(*text, kJsonFileMaxDepth) > kJsonFileMaxDepth) {
        // Never loaded: a document this deep would overflow the stack when
        // it is copied or written back.
        mUnread = "nests deeper than " + std::to_string(kJsonFileMaxDepth) + " levels";
        logf("UserDefaults: %s %s; starting empty", mFile.c_str(), mUnread.c_str());
        return;
    }
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
        mValues = std::move(parsed);
    } else {
        mUnread = "not a JSON object";
        logf("UserDefaults: %s is not a JSON object; starting empty", mFile.c_str());
    }
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    std::scoped_lock lock(mMutex);
    auto it = mValues.find(key);
    if (it == mValues.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

nlohmann::json UserDefaults::objectForKey(const std::string& key) const {
    std::scoped_lock lock(mMutex);
    auto it = mValues.find(key);
    return it == mValues.end() ? nlohmann::json() : *it;
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
    return setObject(key, value);
}

bool UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
    std::scoped_lock lock(mMutex);
    nlohmann::json next = mValues;
    next[key] = value;
    return store(std::move(next));
}

bool UserDefaults::removeObject(const std::string& key) {
    std::scoped_lock lock(mMutex);
    if (!mValues.contains(key)) {
        return true;
    }
    nlohmann::json next = mValues;
    next.erase(key);
    return store(std::move(next));
}

bool UserDefaults::store(nlohmann::json next) {
    // Invalid UTF-8 is written replaced rather than refused.
    std::string text = next.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!mUnread.empty()) {
        // What could not be read is the user's still: it goes aside before
        // the first change is written in its place.
        errno = 0;
        auto aside = setAsideUnreadable(mFile);
        if (!aside && errno != ENOENT) {
            logf("UserDefaults: cannot write %s: it could not be read (%s) and cannot be set "
                 "aside (%s); it is left as it is",
                 mFile.c_str(), mUnread.c_str(), std::strerror(errno));
            return false;
        }
        if (aside) {
            logf("UserDefaults: %s could not be read (%s); set aside as %s", mFile.c_str(),
                 mUnread.c_str(), aside->c_str());
        }
        mUnread.clear();
    }
    if (!writeFileAtomically(mFile, text + "\n", 0600)) {
        logf("UserDefaults: cannot write %s: %s", mFile.c_str(), std::strerror(errno));
        return false;
    }
    mValues = std::move(next);
    return true;
}

}  // namespace platform
