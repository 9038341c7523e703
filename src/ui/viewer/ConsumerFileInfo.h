#pragma once

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

struct BpFile;
class FileRecord;

// One cloud file of a viewer's list: where it is downloaded from and its
// path in the drive.
class DownloadInfo {
public:
    DownloadInfo(std::string downloadUrl, std::string cloudPath)
        : mDownloadUrl(std::move(downloadUrl)), mCloudPath(std::move(cloudPath)) {}
    std::string mDownloadUrl;
    std::string mCloudPath;
};

// The list of files a viewer pages through, all of one kind: local paths,
// cloud files, drive listing entries or timeline file entries. For each
// index it answers the download URL, the cloud path and the local path
// (for a cloud file the signed-in user's cached copy, whether or not it is
// there yet); empty for an index outside the list.
class ConsumerFileInfo {
public:
    enum FileType { kLocalPath = 0, kDownloadInfo = 1, kBpFile = 2, kFileRecord = 4 };
    using Item = std::variant<std::string, std::shared_ptr<DownloadInfo>, std::shared_ptr<BpFile>,
                              std::shared_ptr<FileRecord>>;

    ConsumerFileInfo(std::vector<Item> list, int type)
        : dataList(std::move(list)), fileType(type) {}

    int totalCount() const { return int(dataList.size()); }
    std::string getDownloadUrlAtIndex(int index) const;
    std::string getCloudPathAtIndex(int index) const;
    std::string getLocalPathAtIndex(int index) const;

    std::vector<Item> dataList;
    int fileType;

private:
    const Item* at(int index) const;

    // The cloud files whose cached copy was held against their record.
    mutable std::set<int> mCopyChecked;
};
