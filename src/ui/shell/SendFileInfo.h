#pragma once

#include <memory>
#include <string>
#include <vector>

class TpShakeFile;

// What an opener chose: 0 local paths, 1 cloud files. Kept for the opener;
// the device lists send what the send dictionary holds.
struct SendFileInfo {
    int mFileType = 0;
    std::vector<std::string> mSendFileList;
    std::vector<std::shared_ptr<TpShakeFile>> mSendBoxFileList;
};
