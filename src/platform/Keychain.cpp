/*
 * Stores secrets under a pair of service and account, in memory or in a JSON file, and chooses the
 * keychain that the whole process shares. The file keychain works on a complete map: load() builds
 * it from the file, an operation looks up or edits an entry, and save() writes the whole map back
 * before a change is reported as done. Ordinary failures are answered as status codes. Losing
 * stored items is what the file code guards against most, so a file it cannot understand is moved
 * aside before an empty map takes its place.
 */
#include "platform/Keychain.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/SetAside.h"

namespace platform {

namespace {

// Held through the first choice in shared() as well, so threads that arrive together get the same
// keychain.
std::mutex gSharedMutex;
std::shared_ptr<Keychain> gShared;

// Secrets may hold any bytes; the file keeps them as hex.
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, since a byte of 0x80 or more would otherwise give a negative index. 0xAF becomes
    // "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Reads back what toHex writes, so only lowercase digits pass: "2f" gives 2 * 16 + 15 = 47, while
// "2F" and the odd-length "2f0" give nothing. Empty text is a valid, empty secret.
std::optional<std::string> fromHex(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = value(text[i]);
        int low = value(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

// Uses the JSON library as the judge: its default dump throws on a string that is not valid UTF-8.
// The text it produces is thrown away.
bool isUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

std::shared_ptr<Keychain> Keychain::shared() {
    std::scoped_lock lock(gSharedMutex);
    // The choice is made once and kept. After install() with null, the next call chooses again.
    if (!gShared) {
        auto file = std::make_shared<FileKeychain>(Paths::configLocation() / "keychain.json");
        // Under an injected root (tests, the device programs) every file
        // stays below it, and the desktop's keyring is left alone.
        if (Paths::injectedRoot().empty()) {
            gShared = SecretServiceKeychain::open(file);
        }
        // Reached with no keychain both under an injected root and when open() gave none.
        if (!gShared) {
            gShared = file;
        }
    }
    return gShared;
}

void Keychain::install(std::shared_ptr<Keychain> keychain) {
    std::scoped_lock lock(gSharedMutex);
    gShared = std::move(keychain);
}

// A null data pointer asks only whether the item exists. When failWith is set or the item is
// missing, data is left untouched.
int MemoryKeychain::find(const std::string& service, const std::string& account,
                         std::string* data) {
    std::scoped_lock lock(mMutex);
    if (failWith) {
        return *failWith;
    }
    auto it = mItems.find({service, account});
    if (it == mItems.end()) {
        return kItemNotFound;
    }
    if (data) {
        *data = it->second;
    }
    return kSuccess;
}

int MemoryKeychain::add(const std::string& service, const std::string& account,
                        const std::string& data) {
    std::scoped_lock lock(mMutex);
    if (failWith) {
        return *failWith;
    }
    // emplace leaves an existing entry as it is, so a duplicate never changes the stored secret.
    return mItems.emplace(std::make_pair(service, account), data).second ? kSuccess
                                                                         : kDuplicateItem;
}

int MemoryKeychain::update(const std::string& service, const std::string& account,
                           const std::string& data) {
    std::scoped_lock lock(mMutex);
    if (failWith) {
        return *failWith;
    }
    auto it = mItems.find({service, account});
    if (it == mItems.end()) {
        return kItemNotFound;
    }
    it->second = data;
    return kSuccess;
}

int MemoryKeychain::remove(const std::string& service, const std::string& account) {
    std::scoped_lock lock(mMutex);
    if (failWith) {
        return *failWith;
    }
    return mItems.erase({service, account}) ? kSuccess : kItemNotFound;
}

FileKeychain::FileKeychain(std::filesystem::path file) : mFile(std::move(file)) {}

// An empty result and an empty map mean different things: the map is a keychain without items,
// which may be saved over the path, while no result means the file could be neither used nor moved
// aside.
std::optional<FileKeychain::Items> FileKeychain::load() {
    std::error_code ec;
    if (!std::filesystem::exists(mFile, ec)) {
        return Items{};
    }
    // Cleared so that a read that fails without setting errno is logged as EIO and not with a
    // stale reason.
    errno = 0;
    auto text = readFile(mFile);
    if (!text) {
        logf("keychain: cannot read %s: %s", mFile.c_str(), std::strerror(errno != 0 ? errno : EIO));
        return std::nullopt;
    }
    Items items;
    auto json = parseJsonWithin(*text, kJsonFileMaxDepth, nullptr);
    bool good = json && json->is_object() && json->contains("items") && (*json)["items"].is_array();
    if (good) {
        for (const auto& item : (*json)["items"]) {
            // The object test comes first because value() throws on anything else. A missing
            // member yields a null JSON value, which is no string, so missing and mistyped members
            // are refused alike.
            if (!item.is_object() || !item.value("service", nlohmann::json()).is_string() ||
                !item.value("account", nlohmann::json()).is_string() ||
                !item.value("data", nlohmann::json()).is_string()) {
                // One bad entry condemns the whole file. Skipping it would drop it for good at the
                // next save.
                good = false;
                break;
            }
            auto data = fromHex(item["data"].get<std::string>());
            if (!data) {
                good = false;
                break;
            }
            // Should the file list a pair twice, the later entry wins.
            items[{item["service"].get<std::string>(), item["account"].get<std::string>()}] = *data;
        }
    }
    if (!good) {
        // Never written over, nor an earlier damaged one: the items in it
        // may still be recovered by hand.
        auto aside = setAsideAs(mFile, mFile.filename().string() + ".broken");
        if (!aside) {
            logf("keychain: %s is damaged; moving it aside failed, nothing is written: %s",
                 mFile.c_str(), std::strerror(errno));
            return std::nullopt;
        }
        logf("keychain: %s is damaged; moved aside as %s", mFile.c_str(), aside->c_str());
        // The damaged file has left the path by now, so starting empty overwrites nothing.
        return Items{};
    }
    return items;
}

bool FileKeychain::save(const Items& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, data] : items) {
        // Keys are any bytes the caller gave; invalid UTF-8 is replaced.
        list.push_back({{"service", key.first},
                        {"label", key.first},
                        {"account", key.second},
                        {"data", toHex(data)}});
    }
    nlohmann::json doc = {{"items", list}};
    std::error_code ec;
    auto folder = mFile.parent_path();
    // Only a folder created here gets its mode set; one that already exists keeps its permissions.
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    return writeFileAtomically(
        mFile, doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

int FileKeychain::find(const std::string& service, const std::string& account, std::string* data) {
    return withItems([&](Items& items) {
        auto it = items.find({service, account});
        if (it == items.end()) {
            return kItemNotFound;
        }
        if (data) {
            *data = it->second;
        }
        return kSuccess;
    });
}

int FileKeychain::add(const std::string& service, const std::string& account,
                      const std::string& data) {
    // save() would replace invalid bytes, and the item would come back from the file under another
    // name, where its caller could not find it.
    if (!isUtf8(service) || !isUtf8(account)) {
        return kParameterError;  // the file names items in UTF-8 text
    }
    return withItems([&](Items& items) {
        // A duplicate is answered before save(), so the file is not rewritten.
        if (!items.emplace(std::make_pair(service, account), data).second) {
            return kDuplicateItem;
        }
        return save(items) ? kSuccess : kIoError;
    });
}

int FileKeychain::update(const std::string& service, const std::string& account,
                         const std::string& data) {
    return withItems([&](Items& items) {
        auto it = items.find({service, account});
        if (it == items.end()) {
            return kItemNotFound;
        }
        // Only the map has changed at this point; success is answered once the file is written
        // too.
        it->second = data;
        return save(items) ? kSuccess : kIoError;
    });
}

int FileKeychain::remove(const std::string& service, const std::string& account) {
    return withItems([&](Items& items) {
        // Nothing erased means nothing to write, so the file stays untouched.
        if (!items.erase({service, account})) {
            return kItemNotFound;
        }
        return save(items) ? kSuccess : kIoError;
    });
}

}  // namespace platform
