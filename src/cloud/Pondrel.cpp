/*
 * Reads login and account replies into the session record, and account replies into a separate
 * BpAccountInfo. The reply's status is checked before anything is stored, so a refused reply
 * leaves the old session id, drive id and quota in place. The two id texts are guarded by a mutex
 * and copied out under it, while the quota numbers are atomics written without it.
 */
#include "cloud/Pondrel.h"

#include "cloud/RecordReaders.h"

namespace {

// A missing attribute or a null response gives 0.
std::uint64_t quota(const nlohmann::json* response, std::string_view name) {
    return static_cast<std::uint64_t>(records::integerValueOf(records::attribute(response, name)));
}

}  // namespace

std::optional<std::string> Pondrel::mXDriveID() const {
    std::scoped_lock lock(mMutex);
    return mXDriveIDText;
}

void Pondrel::setMXDriveID(std::optional<std::string> id) {
    std::scoped_lock lock(mMutex);
    mXDriveIDText = std::move(id);
}

std::optional<std::string> Pondrel::mSessionID() const {
    std::scoped_lock lock(mMutex);
    return mSessionIDText;
}

void Pondrel::setMSessionID(std::optional<std::string> id) {
    std::scoped_lock lock(mMutex);
    mSessionIDText = std::move(id);
}

int Pondrel::getLoginResultFromDictionary(const nlohmann::json* reply) {
    const auto* command = records::command(reply);
    if (command == nullptr || records::attribute(command, "type") != "login_resp") {
        return -1;
    }
    // Unlike the account reader below, a login reply with a missing or 0 status is a failure,
    // turned into -1 by commandStatusOf.
    const int status = records::commandStatusOf(command);
    if (status != 200) {
        return status;
    }
    // The setter takes mMutex, which is not recursive, so this must not be called with the lock
    // held.
    setMSessionID(records::attribute(records::child(command, "Response"), "sessionid"));
    return 0;
}

int Pondrel::getAccountResultFromPondrel(const nlohmann::json* reply) {
    const auto* command = records::command(reply);
    if (command == nullptr) {
        return -1;
    }
    const int status = records::statusOf(command);
    // A missing status reads as 0 and is accepted here, as is an explicit 0.
    if (status != 0 && status != 200) {
        return status;
    }
    const auto* response = records::child(command, "Response");
    mAllSize = quota(response, "total_space");
    mUsedSize = quota(response, "used_space");
    mTotalBandwidth = quota(response, "total_bandwidth");
    mUsedBandwidth = quota(response, "used_bandwidth");
    // The drive id arrives under the name "cookie".
    setMXDriveID(records::attribute(response, "cookie"));
    return 0;
}

std::shared_ptr<BpAccountInfo> BpAccountInfo::createBpAccountInfoFromDictionary(
    const nlohmann::json* reply) {
    const auto* command = records::command(reply);
    // Stricter than getAccountResultFromPondrel: the type must match and only 200 passes, so a
    // reply without a status gives nothing.
    if (command == nullptr || records::attribute(command, "type") != "account_resp" ||
        records::statusOf(command) != 200) {
        return nullptr;
    }
    const auto* response = records::child(command, "Response");
    if (response == nullptr) {
        return nullptr;
    }
    auto info = std::make_shared<BpAccountInfo>();
    info->mCookie = records::attribute(response, "cookie");
    info->mTotalSpace = quota(response, "total_space");
    info->mUsedSpace = quota(response, "used_space");
    info->mTotalBandwidth = quota(response, "total_bandwidth");
    info->mUsedBandwidth = quota(response, "used_bandwidth");
    info->mIsVip = records::attribute(response, "is_vip") == "true" ? 1 : 0;
    info->mRefPage = records::attribute(response, "ref_page");
    return info;
}
