#include "ui/viewer/ConsumerFileInfo.h"

#include "cloud/BpFile.h"
#include "cloud/file/BpCachedCopy.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "common/BpFileManager.h"
#include "services/BPSystem.h"

const ConsumerFileInfo::Item* ConsumerFileInfo::at(int index) const {
    if (index < 0 || index >= totalCount()) {
        return nullptr;
    }
    return &dataList[std::size_t(index)];
}

namespace {

template <class... Read>
struct Readers : Read... {
    using Read::operator()...;
};
template <class... Read>
Readers(Read...) -> Readers<Read...>;

template <class T>
const T* held(const ConsumerFileInfo::Item& item) {
    auto* p = std::get_if<std::shared_ptr<T>>(&item);
    return p != nullptr ? p->get() : nullptr;
}

// Reads a cloud item through the reader of the list's kind; empty for an
// item of another kind or none.
template <class Read>
std::string readCloudItem(const ConsumerFileInfo::Item* item, int fileType, const Read& read) {
    if (item == nullptr) {
        return {};
    }
    switch (fileType) {
        case ConsumerFileInfo::kDownloadInfo:
            if (auto* info = held<DownloadInfo>(*item)) {
                return read(*info);
            }
            break;
        case ConsumerFileInfo::kBpFile:
            if (auto* file = held<BpFile>(*item)) {
                return read(*file);
            }
            break;
        case ConsumerFileInfo::kFileRecord:
            if (auto* record = held<FileRecord>(*item)) {
                return read(*record);
            }
            break;
        default:
            break;
    }
    return {};
}

}  // namespace

std::string ConsumerFileInfo::getDownloadUrlAtIndex(int index) const {
    return readCloudItem(at(index), fileType,
                         Readers{[](const DownloadInfo& info) { return info.mDownloadUrl; },
                                 [](const BpFile& file) { return file.mDownloadUrl.value_or(""); },
                                 [](const FileRecord& record) { return record.mURL.value_or(""); }});
}

std::string ConsumerFileInfo::getCloudPathAtIndex(int index) const {
    return readCloudItem(
        at(index), fileType,
        Readers{[](const DownloadInfo& info) { return info.mCloudPath; },
                [](const BpFile& file) {
                    return file.mPath.value_or("") + file.mFileName.value_or("");
                },
                [](const FileRecord& record) { return record.mPath.value_or(""); }});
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
    const auto* file = fileType == kBpFile ? held<BpFile>(*item) : nullptr;
    if (file != nullptr && !mCopyChecked.contains(index)) {
        // A cached copy that the listing shows to be another file's (one
        // replaced under its name) goes, so that it is fetched again. Once
        // an index, when its path is first asked: a content id reads the
        // whole copy.
        mCopyChecked.insert(index);
        BpCachedCopy::dropOther(*file, user, cloudPath);
    }
    return BpFileManager().getUserFilePath(*user, cloudPath).value_or("");
}
