#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fmdb/FMValue.h"
#include "services/UploadInfo.h"

// One photo of the library (or a picked or received picture): its library
// URL, and once copied into the local photo cache, that copy's path, size
// and content id.
class FileItem : public UPloadProgressDelegate {
public:
    enum Status { Normal = 0, Failed = 1, Waiting = 2, Uploading = 3, Uploaded = 4 };

    ~FileItem() override { delegate = nullptr; }

    Text mUrl;
    Text mFileName;
    Text mCID;
    Text mGCID;
    std::uint64_t mFileSize = 0;
    Text mLocalPath;
    Text mThumbnailPath;
    Text mGroup;
    int mFiltType = 0;
    std::optional<FMDate> mCreateDate;
    int mStatus = Normal;
    QImage mThumbnailImage;
    // Not owned: the tile that shows the photo.
    UPloadProgressDelegate* delegate = nullptr;

    void uploadProgressWithProgress(float progress, int uploadStatus) override;
};

// One album group: its name, its number of items of every kind, and its
// photos in library order.
class ImageGroupItem {
public:
    std::string mGroupName;
    int mGroupNumber = 0;
    std::vector<std::shared_ptr<FileItem>> mIamgeList;
};

using ImageGroupList = std::vector<std::shared_ptr<ImageGroupItem>>;
