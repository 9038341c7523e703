#include "services/MiddleTransferManager.h"

#include "cloud/box/BpFeedBox.h"
#include "platform/Log.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"

namespace {

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MiddleTransferManager& MiddleTransferManager::instance() {
    static MiddleTransferManager manager;
    return manager;
}

void MiddleTransferManager::sendMiddleFiles(const std::vector<std::string>& paths,
                                            const BpSupFile& supfile) {
    uploadFile(paths, std::string(kTransportFolder), supfile);
}

int MiddleTransferManager::uploadFile(const std::vector<std::string>& paths,
                                      const std::optional<std::string>& folder,
                                      const BpSupFile& supfile) {
    if (paths.empty() || !folder) {
        return -1;
    }
    const std::string batch = UploadManager::makeBatchId();
    UploadManager::List records;
    for (const auto& path : paths) {
        if (path.empty()) {
            continue;
        }
        const std::string name = lastComponent(path);
        auto notice = std::make_shared<BpSupFile>();
        notice->mSourUser = supfile.mSourUser;
        notice->mDestUser = supfile.mDestUser;
        notice->mFilePath = std::string(kTransportFolder) + name;
        auto info = std::make_shared<UploadInfo>();
        info->mUserID = BPSystem::getUserId();
        info->mCloudPath = *folder + name;
        info->mLocalPath = path;
        info->mFileSize = 0;
        info->mBatchID = batch;
        info->mParam = notice;
        info->uploadFinishdelegate = this;
        records.push_back(info);
    }
    if (records.empty()) {
        return -1;
    }
    UploadManager::globalManager()->uploadFileWithInfo(records);
    return 0;
}

void MiddleTransferManager::uploadFinishWithUploadInfo(const std::shared_ptr<UploadInfo>& info) {
    if (!info) {
        return;
    }
    auto notice = std::any_cast<std::shared_ptr<BpSupFile>>(&info->mParam);
    if (notice == nullptr || !*notice) {
        return;
    }
    // A notice for a file that did not reach the drive would send the
    // other device to whatever an earlier upload left under that name.
    if (info->mUploadStatus != UploadStatusDone) {
        platform::logf("relay upload of %s failed (%d): no notice is left",
                       info->mCloudPath.c_str(), info->mfailedReason);
        return;
    }
    if (BPSystem::isLoged()) {
        BpFeedBox::instance().addSupFile(**notice, nullptr, {});
    }
}
