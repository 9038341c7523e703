#pragma once

#include <memory>

#include "cloud/BpFile.h"
#include "services/UploadInfo.h"

// One image of the cloud album grid: the cloud file, its backup status as
// status-mode tiles show it (0 on the cloud album page) and whether the
// user selected it in edit mode.
class CloudFileItem : public UPloadProgressDelegate {
public:
    std::shared_ptr<BpFile> mFile;
    int mStatus = 0;      // 1 failed, 2 waiting, 3 uploading, 4 backed up
    int mFileStatus = 0;  // 1 selected in edit mode
    // Not owned: the tile that shows the entry now.
    UPloadProgressDelegate* delegate = nullptr;
};

// The process-wide object of the cloud album; it holds nothing yet.
class CloudAlbumManager {
public:
    static std::shared_ptr<CloudAlbumManager> instance() {
        static auto shared = std::make_shared<CloudAlbumManager>();
        return shared;
    }
};
