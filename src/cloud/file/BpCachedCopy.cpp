#include "cloud/file/BpCachedCopy.h"

#include <filesystem>

#include "cloud/BpFile.h"
#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "platform/Log.h"
#include "platform/TextUtil.h"

BpCachedCopy::Match BpCachedCopy::compare(const BpFile& file, const std::string& localPath) {
    std::error_code failed;
    if (!std::filesystem::is_regular_file(localPath, failed)) {
        return Match::Other;
    }
    auto size = std::filesystem::file_size(localPath, failed);
    if (failed) {
        return Match::Other;
    }
    bool hasCid = file.mCid && !file.mCid->empty();
    if (size == 0 && file.mFileSize == 0) {
        return Match::Same;  // empty bytes, which have no content id
    }
    if (file.mFileSize == 0 && !hasCid) {
        return Match::Unknown;  // a record without a size reads 0
    }
    if (size != file.mFileSize) {
        return Match::Other;
    }
    if (!hasCid) {
        return Match::Unknown;
    }
    auto cid = ks_common::getCidWithFilePath(localPath);
    return cid && platform::equalsIgnoreCase(*cid, *file.mCid) ? Match::Same : Match::Other;
}

bool BpCachedCopy::dropOther(const BpFile& file, const Text& userId, const std::string& cloudPath) {
    BpFileManager files;
    auto local = files.getUserFilePath(userId, cloudPath);
    if (!local || !BpFileManager::isFileExist(*local) || compare(file, *local) != Match::Other) {
        return false;
    }
    platform::logf("cloud: the cached copy of %s holds another file's bytes; fetched again",
                   cloudPath.c_str());
    return BpFileManager::removeFile(*local);
}
