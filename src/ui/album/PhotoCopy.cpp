/*
 * Exports one library photo to a JPEG file and reports where it went. The steps run in a fixed
 * order: look up the asset, encode it, pick a name, write the file, then describe it. A failure in
 * the first four ends the call with nothing.
 */
#include "ui/album/PhotoCopy.h"

#include <filesystem>

#include "common/KSFileUtility.h"
#include "common/ks_common.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/PhotoLibrary.h"

namespace fs = std::filesystem;

std::optional<PhotoCopy> PhotoCopy::make(platform::PhotoLibrary& library, const std::string& url,
                                         const std::string& folder, int fullQuality,
                                         int thumbnailQuality) {
    auto asset = library.asset(url);
    if (!asset || !asset->isPhoto) {
        platform::logf("myAssetsLibraryAccessFailureBlock error = no photo at %s", url.c_str());
        return std::nullopt;
    }
    std::optional<std::string> jpeg;
    // The thumbnail is tried only when no full picture comes; a full picture that fails to encode
    // ends the call instead.
    if (auto full = library.fullImage(url)) {
        jpeg = full->encodeJpeg(fullQuality);
    } else if (auto thumb = library.thumbnail(url)) {
        jpeg = thumb->encodeJpeg(thumbnailQuality);
    }
    if (!jpeg) {
        platform::logf("Failed to create the image");
        return std::nullopt;
    }
    auto path = KSFileUtility::createRandomFileName(folder, std::string("jpg"));
    std::error_code ec;
    // The directory error is not looked at here, because a missing folder shows up as a failed
    // write below.
    if (path) {
        fs::create_directories(fs::path(*path).parent_path(), ec);
    }
    // Written whole or not at all: a copy cut short leaves nothing under a
    // name that a backup row could point at.
    if (!path || !platform::writeFileAtomically(fs::path(*path), *jpeg, 0644)) {
        platform::logf("write to file failed.localPath:%s", path ? path->c_str() : "(null)");
        return std::nullopt;
    }
    PhotoCopy copy;
    copy.localPath = *path;
    copy.fileName = fs::path(*path).filename().string();
    // The content id is computed from the file on disk, so this has to follow the write.
    copy.cid = ks_common::getCidWithFilePath(*path);
    copy.size = fs::file_size(*path, ec);
    return copy;
}
