/*
 * Builds account and storage records from parsed JSON. Each factory first checks that the object
 * it needs is there and returns null if not, so a caller can tell a missing record from a filled
 * one. The account factory uses the newer storage layout for its nested part.
 */
#include "cloud/BasicInfo.h"

#include "cloud/RecordReaders.h"

namespace {

// The result points into the caller's JSON and is valid only as long as that is. A null map is
// accepted, so lookups can be chained without checks between them; a value that isn't an object
// counts as missing.
const nlohmann::json* member(const nlohmann::json* map, std::string_view name) {
    if (map == nullptr || !map->is_object()) {
        return nullptr;
    }
    auto it = map->find(name);
    return it == map->end() || !it->is_object() ? nullptr : &*it;
}

}  // namespace

std::shared_ptr<StorageInfo> StorageInfo::createNewStorageInfoFromDictionary(
    const nlohmann::json* map) {
    if (map == nullptr || !map->is_object()) {
        return nullptr;
    }
    auto info = std::make_shared<StorageInfo>();
    // This layout has its fields directly in the given map, with no "data" wrapper.
    info->mMaxStorage = static_cast<std::uint64_t>(records::jsonInteger(*map, "maxStorage"));
    info->mUsedStorage = static_cast<std::uint64_t>(records::jsonInteger(*map, "usedStorage"));
    info->mCookie = records::jsonText(*map, "cookie");
    return info;
}

std::shared_ptr<StorageInfo> StorageInfo::createOldStorageInfoFromDictionary(
    const nlohmann::json* map) {
    // The older layout wraps its fields in "data" and starts their names with an underscore.
    const auto* data = member(map, "data");
    if (data == nullptr) {
        return nullptr;
    }
    auto info = std::make_shared<StorageInfo>();
    info->mMaxStorage = static_cast<std::uint64_t>(records::jsonInteger(*data, "_max_storage"));
    info->mUsedStorage = static_cast<std::uint64_t>(records::jsonInteger(*data, "_used_storage"));
    info->mCookie = records::jsonText(*data, "_cookie");
    return info;
}

std::shared_ptr<BasicInfo> BasicInfo::createBasicInfoFromDictionary(const nlohmann::json* map) {
    const auto* data = member(map, "data");
    if (data == nullptr) {
        return nullptr;
    }
    auto info = std::make_shared<BasicInfo>();
    info->mNickName = records::jsonText(*data, "nickname");
    info->mUserName = records::jsonText(*data, "username");
    info->mIsVip = static_cast<int>(records::jsonInteger(*data, "isVip"));
    info->mVipLevel = static_cast<int>(records::jsonInteger(*data, "vipLevel"));
    info->mFollowingCount = static_cast<int>(records::jsonInteger(*data, "followingCount"));
    info->mFollowerCount = static_cast<int>(records::jsonInteger(*data, "followerCount"));
    info->mLikeCount = static_cast<int>(records::jsonInteger(*data, "likeCount"));
    // The folder count comes under the key "themeCount".
    info->mFolderCount = static_cast<int>(records::jsonInteger(*data, "themeCount"));
    // Without a "storageInfo" object this stays null while the rest of the record is still
    // returned, so check it before use.
    info->mStorageInfo =
        StorageInfo::createNewStorageInfoFromDictionary(member(data, "storageInfo"));
    return info;
}
