#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Storage quota inside the member's basic information.
struct StorageInfo {
    std::uint64_t mMaxStorage = 0;
    std::uint64_t mUsedStorage = 0;
    std::optional<std::string> mCookie;

    // From "maxStorage", "usedStorage" and "cookie"; nothing for no map.
    static std::shared_ptr<StorageInfo> createNewStorageInfoFromDictionary(
        const nlohmann::json* map);
    // From "_max_storage", "_used_storage" and "_cookie" of the map's "data".
    static std::shared_ptr<StorageInfo> createOldStorageInfoFromDictionary(
        const nlohmann::json* map);
};

// The member's basic information ("data" of the user-information reply).
struct BasicInfo {
    std::optional<std::string> mNickName;
    std::optional<std::string> mUserName;
    int mIsVip = 0;
    int mVipLevel = 0;
    int mFollowingCount = 0;
    int mFollowerCount = 0;
    int mLikeCount = 0;
    int mFolderCount = 0;
    std::shared_ptr<StorageInfo> mStorageInfo;

    // Nothing when the map or its "data" is missing.
    static std::shared_ptr<BasicInfo> createBasicInfoFromDictionary(const nlohmann::json* map);
};
