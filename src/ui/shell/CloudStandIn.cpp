#include "ui/shell/CloudStandIn.h"

#include "platform/Log.h"

CloudStandIn& CloudStandIn::instance() {
    static CloudStandIn standIn;
    return standIn;
}

void CloudStandIn::record(const std::string& call) {
    platform::logf("cloud stand-in: %s", call.c_str());
    mCalls.push_back(call);
}

void CloudStandIn::setUser(const std::optional<User>& user) {
    mUser = user;
    record("setUser " + (user ? user->mUserId : std::string("nil")));
}

void CloudStandIn::setPondrel(const std::optional<Pondrel>& pondrel) {
    mPondrel = pondrel;
    record("setPondrel " + (pondrel ? pondrel->mXDriveID : std::string("nil")));
}

void CloudStandIn::stopAllUpload() {
    record("stopAllUpload");
}

void CloudStandIn::deleteUploadList() {
    record("deleteUploadList");
}

void CloudStandIn::logout() {
    record("logout");
}

unsigned CloudStandIn::startDownloadTask(const std::string& url, const std::string& cloudPath,
                                         const std::string& userId) {
    record("startDownload " + url + " " + cloudPath + " " + userId);
    return mNextTask++;
}

std::optional<CloudStandIn::DownloadInfo> CloudStandIn::getDownloadTaskInfo(unsigned id) const {
    return downloadInfo ? downloadInfo(id) : std::nullopt;
}

void CloudStandIn::stopDownloadTask(unsigned id) {
    record("stopDownload " + std::to_string(id));
}
