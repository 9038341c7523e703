#pragma once

#include <functional>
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
    // For a drive listing or timeline entry, the cached copy is first held
    // against its record (a stale one goes, to be fetched again).
    std::string getLocalPathAtIndex(int index) const;
    // Holds the cached copy of every cloud item not held yet against its
    // record on the cloud worker thread, away from the caller's; then done
    // runs on the caller's run loop, unless this list is gone by then. At
    // once when there is nothing to hold.
    void checkCopies(std::function<void()> done);

    std::vector<Item> dataList;
    int fileType;

private:
    const Item* at(int index) const;

    // The cloud paths whose cached copy was held against their record.
    mutable std::set<std::string> mCopyChecked;
    // Lives as long as the list: a check that ends later finds it gone.
    std::shared_ptr<std::set<std::string>*> mAlive =
        std::make_shared<std::set<std::string>*>(&mCopyChecked);
};
