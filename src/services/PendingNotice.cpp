/*
 * Converts a relayed file's notice to a JSON item and back, so that notices not yet received can
 * be kept in a file. Absent text is written as an empty string, so after a round trip it comes
 * back present but empty.
 */
#include "services/PendingNotice.h"

#include "platform/JsonText.h"

nlohmann::json pendingNoticeJson(const BpSupFile& notice, const char* userIdKey,
                                 const std::string& userId, int tries) {
    const auto& from = notice.mSourUser;
    return {{userIdKey, userId},
            {"fromPeerId", from ? from->mPeerId.value_or("") : ""},
            {"fromDevice", from ? from->mDeviceName.value_or("") : ""},
            {"fromComputerName", from ? from->mComputerName.value_or("") : ""},
            {"path", notice.mFilePath.value_or("")},
            {"url", notice.mShareUrl.value_or("")},
            {"tries", tries}};
}

// An item is rejected if its path or address is missing, but not if they are merely empty. On
// rejection *tries is left untouched, so read it only when a notice is returned.
std::shared_ptr<BpSupFile> pendingNoticeFromJson(const nlohmann::json& item, const char* userIdKey,
                                                 int* tries) {
    using platform::stringMember;
    if (!stringMember(item, "path") || !stringMember(item, "url")) {
        return nullptr;
    }
    auto notice = std::make_shared<BpSupFile>();
    notice->mSourUser = std::make_shared<BpSupUserPeer>(
        stringMember(item, userIdKey), stringMember(item, "fromPeerId"),
        stringMember(item, "fromDevice"), stringMember(item, "fromComputerName"));
    notice->mFilePath = stringMember(item, "path");
    notice->mShareUrl = stringMember(item, "url");
    auto saved = item.find("tries");
    *tries = saved != item.end() && saved->is_number_integer() ? saved->get<int>() : 0;
    return notice;
}
