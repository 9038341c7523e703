#include "ui/viewer/ConsumerFileInfo.h"

#include "cloud/BpFile.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "common/BpFileManager.h"
#include "services/BPSystem.h"

const ConsumerFileInfo::Item* ConsumerFileInfo::at(int index) const {
    if (index < 0 || index >= totalCount()) {
        return nullptr;
    }
    return &dataList[std::size_t(index)];
}

std::string ConsumerFileInfo::getDownloadUrlAtIndex(int index) const {
    const Item* item = at(index);
    if (item == nullptr) {
        return {};
    }
    switch (fileType) {
        case kDownloadInfo:
            if (auto* info = std::get_if<std::shared_ptr<DownloadInfo>>(item); info && *info) {
                return (*info)->mDownloadUrl;
            }
            break;
        case kBpFile:
            if (auto* file = std::get_if<std::shared_ptr<BpFile>>(item); file && *file) {
                return (*file)->mDownloadUrl.value_or("");
            }
            break;
        case kFileRecord:
            if (auto* record = std::get_if<std::shared_ptr<FileRecord>>(item); record && *record) {
                return (*record)->mURL.value_or("");
            }
            break;
        default:
            break;
    }
    return {};
}

std::string ConsumerFileInfo::getCloudPathAtIndex(int index) const {
    const Item* item = at(index);
    if (item == nullptr) {
        return {};
    }
    switch (fileType) {
        case kDownloadInfo:
            if (auto* info = std::get_if<std::shared_ptr<DownloadInfo>>(item); info && *info) {
                return (*info)->mCloudPath;
            }
            break;
        case kBpFile:
            if (auto* file = std::get_if<std::shared_ptr<BpFile>>(item); file && *file) {
                return (*file)->mPath.value_or("") + (*file)->mFileName.value_or("");
            }
            break;
        case kFileRecord:
            if (auto* record = std::get_if<std::shared_ptr<FileRecord>>(item); record && *record) {
                return (*record)->mPath.value_or("");
            }
            break;
        default:
            break;
    }
    return {};
}

std::string ConsumerFileInfo::getLocalPathAtIndex(int index) const {
    const Item* item = at(index);
    if (item == nullptr) {
        return {};
    }
    if (fileType == kLocalPath) {
        auto* path = std::get_if<std::string>(item);
        return path != nullptr ? *path : std::string();
    }
    std::string cloudPath = getCloudPathAtIndex(index);
    auto user = BPSystem::getUserId();
    if (cloudPath.empty() || !user) {
        return {};
    }
    return BpFileManager().getUserFilePath(*user, cloudPath).value_or("");
}
