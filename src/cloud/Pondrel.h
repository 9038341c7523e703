#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The cloud session record: cloud session id, drive id and quota. The
// facade's record is read by the worker thread while the main thread
// updates it, so every field is read and written whole.
class Pondrel {
public:
    std::optional<std::string> mXDriveID() const;
    void setMXDriveID(std::optional<std::string> id);
    std::optional<std::string> mSessionID() const;
    void setMSessionID(std::optional<std::string> id);

    std::atomic<std::uint64_t> mAllSize{0};
    std::atomic<std::uint64_t> mUsedSize{0};
    std::atomic<std::uint64_t> mTotalBandwidth{0};
    std::atomic<std::uint64_t> mUsedBandwidth{0};

    // Reads a `login_resp`: 0 and the cloud session id, -1 for another
    // reply, or the reply's status other than 200.
    int getLoginResultFromDictionary(const nlohmann::json* reply);
    // Reads an `account_resp` into the quota and the drive id: 0, -1 for a
    // reply without a command, or the status other than 0 and 200 (then
    // nothing changes).
    int getAccountResultFromPondrel(const nlohmann::json* reply);

private:
    mutable std::mutex mMutex;  // the two texts
    std::optional<std::string> mXDriveIDText;
    std::optional<std::string> mSessionIDText;
};

// The account record of a quota refresh.
struct BpAccountInfo {
    std::optional<std::string> mCookie;
    std::uint64_t mTotalSpace = 0;
    std::uint64_t mUsedSpace = 0;
    std::uint64_t mTotalBandwidth = 0;
    std::uint64_t mUsedBandwidth = 0;
    int mIsVip = 0;
    std::optional<std::string> mRefPage;
    int mVipLevel = 0;
    int mIsYear = 0;
    std::optional<std::string> mExpire;

    // Nothing unless the reply is an `account_resp` with status 200 and a
    // `Response`.
    static std::shared_ptr<BpAccountInfo> createBpAccountInfoFromDictionary(
        const nlohmann::json* reply);
};
