#include "platform/UserDefaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SetAside.h"
#include "platform/TextUtil.h"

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
                mUnreadSaid = true;
            }
        }
        return;
    }
    // A file read whole that does not hold preferences is said once, with
    // why and where it went, when the first change sets it aside.
    if (jsonNestingDepth(*text, kJsonFileMaxDepth) > kJsonFileMaxDepth) {
        // Never loaded: a document this deep would overflow the stack when
        // it is copied or written back.
        mUnread = "nests deeper than " + std::to_string(kJsonFileMaxDepth) + " levels";
        return;
    }
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
        mUnread = "empty";
        return;
    }
    if (!isUtf8(*text)) {
        mUnread = "not UTF-8";
        return;
    }
    try {
        auto parsed = nlohmann::json::parse(*text);
        if (parsed.is_object()) {
            mValues = std::move(parsed);
        } else {
            mUnread = "not a JSON object";
        }
    } catch (const nlohmann::json::parse_error& e) {
        // Where the text ends before the document does, it was cut short.
        // An escape of half a character (a lone surrogate, "\ud800") stands
        // for text that UTF-8 cannot hold.
        mUnread = e.byte > text->size()                                  ? "cut short"
                  : std::string_view(e.what()).find("surrogate") != std::string_view::npos
                      ? "not UTF-8: an escape names half a character"
                      : "not a JSON object";
    } catch (const nlohmann::json::out_of_range&) {
        mUnread = "holds a number too large";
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
            writeFailed("it could not be read (" + mUnread + ") and cannot be set aside (" +
                        std::strerror(errno) + "); it is left as it is");
            return false;
        }
        if (aside) {
            logf("UserDefaults: %s; set aside as %s", unreadPhrase().c_str(), aside->c_str());
        }
        mUnread.clear();
        mUnreadSaid = false;
    }
    if (!writeFileAtomically(mFile, text + "\n", 0600)) {
        writeFailed(std::strerror(errno));
        return false;
    }
    mWriteFailure.clear();
    mValues = std::move(next);
    return true;
}

std::string UserDefaults::unreadText() const {
    std::scoped_lock lock(mMutex);
    return mUnread.empty() || mUnreadSaid ? std::string() : unreadPhrase();
}

std::string UserDefaults::unreadPhrase() const {
    return mFile.string() + " could not be read (" + mUnread + ")";
}

void UserDefaults::writeFailed(const std::string& why) {
    // Each change at a start meets the same cause: said once until it
    // changes or a write succeeds.
    if (why != mWriteFailure) {
        mWriteFailure = why;
        logf("UserDefaults: cannot write %s: %s", mFile.c_str(), why.c_str());
    }
}

}  // namespace platform
