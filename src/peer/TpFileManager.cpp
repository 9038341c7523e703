/*
 * Builds the paths of the engine's folders, databases, avatars and thumbnails, and hands plain
 * file operations to BpFileManager. The paths hang from three nested roots set in the constructor:
 * mRoot, mCache inside it and mRerave inside that. What lies under mRerave, the history database
 * and avatars among it, therefore goes with clearCache, while the thumbnails and the photo backup
 * database sit directly under mRoot and stay. The path getters only put text together: they
 * neither create a folder nor check that anything exists.
 */
#include "peer/TpFileManager.h"

#include <filesystem>
#include <system_error>

#include "common/BpFileManager.h"
#include "peer/CategoryUtil.h"
#include "peer/PeerIdRule.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/processor/HTTPTools.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// Every folder name below except this one ends in "/", so paths are joined by plain concatenation;
// the constructor adds the slash for the root. Changing a name makes the code look in another
// place, and what was stored under the old one is no longer found.
constexpr const char* kRootFolder = "Kestrova";
constexpr const char* kCacheFolder = "Cache/";
constexpr const char* kReraveFolder = "Rerave/";
constexpr const char* kHomeFolder = "Home/";
constexpr const char* kAvatarFolder = "Avatar/";
constexpr const char* kAvatarTempFolder = "spiderman/";
constexpr const char* kAlbumFolder = "Alumb/";
constexpr const char* kVirtualHomeFolder = "VirtualHome/";
constexpr const char* kDbFolder = "DB/";
constexpr const char* kThumbFolder = "Thumb/";
constexpr const char* kHistoryDbName = "Rerave.db";
constexpr const char* kPhotoBackupDbName = "PhotoBackup.db";
// Hashed together with a file's path, so it is part of the thumbnail's name and changing it
// orphans the thumbnails already stored.
constexpr const char* kFixedWidthMark = "ThumbWidth320";

bool usable(const Text& path) {
    return path && !path->empty();
}

}  // namespace

// Each call makes a new object, which asks for the documents folder again.
std::shared_ptr<TpFileManager> TpFileManager::manager() {
    return std::make_shared<TpFileManager>();
}

// Each root is built from the one before, so the members must be declared in this order too:
// initialisation follows the declarations, not this list. mRerave ends as "Kestrova/Cache/Rerave/"
// under the documents folder.
TpFileManager::TpFileManager()
    : mRoot(platform::Paths::documents().string() + "/" + kRootFolder + "/"),
      mCache(mRoot + kCacheFolder),
      mRerave(mCache + kReraveFolder) {}

bool TpFileManager::mkDir(const Text& path) {
    return BpFileManager::mkDir(path);
}

bool TpFileManager::createFile(const Text& path) {
    return BpFileManager::createFile(path);
}

bool TpFileManager::isDirExist(const Text& path) {
    return BpFileManager::isDirExist(path);
}

bool TpFileManager::isFileExist(const Text& path) {
    return BpFileManager::isFileExist(path);
}

bool TpFileManager::removeDir(const Text& path) {
    return BpFileManager::removeDir(path);
}

bool TpFileManager::removeFile(const Text& path) {
    return BpFileManager::removeFile(path);
}

bool TpFileManager::moveFile(const Text& oldPath, const Text& newPath) {
    return BpFileManager::moveFile(oldPath, newPath);
}

std::uint64_t TpFileManager::getFileSize(const Text& path) {
    return BpFileManager::getFileSize(path);
}

std::uint64_t TpFileManager::getDirSize(const Text& path) {
    return BpFileManager::getDirSize(path);
}

// The first test that accepts the name decides, so a name that two of them accept gets the earlier
// category, audio before video. A name that none accepts, is still given a category.
int TpFileManager::categoryOfFile(const Text& name) {
    if (CategoryUtil::isAudioFile(name)) {
        return kCategoryMusic;
    }
    if (CategoryUtil::isVedioFile(name)) {
        return kCategoryVideo;
    }
    if (CategoryUtil::isDocumentFile(name)) {
        return kCategoryDocument;
    }
    if (CategoryUtil::isImageFile(name)) {
        return kCategoryImage;
    }
    return kCategoryOther;
}

std::string TpFileManager::categoryStringOfFile(const Text& name) {
    // The category number is the index, so kCategoryTexts must hold an entry for each category at
    // the place of its value.
    return std::string(kCategoryTexts[static_cast<std::size_t>(categoryOfFile(name))]);
}

std::uint64_t TpFileManager::getCacheSize() const {
    return getDirSize(mCache);
}

bool TpFileManager::clearCache() const {
    std::error_code ec;
    // symlink_status looks at a link itself, so a link whose target is gone still counts as
    // present and goes on to the removal. A cache that is not there counts as cleared.
    if (!fs::exists(fs::symlink_status(mCache, ec))) {
        return true;
    }
    // The history database lives inside: its connection is closed first.
    return SMPDbUtil::clearFolder([&] { return removeDir(mCache); });
}

Text TpFileManager::getAvatarPath(const Text& peerId) const {
    // The peer id is the only thing that ever names an avatar file, and only
    // one that cannot leave the folder or name anything odd.
    if (!peerId || !isSafePeerId(*peerId)) {
        return std::nullopt;
    }
    return mRerave + kAvatarFolder + *peerId;
}

// getAvatarPath only names the file, so this has to succeed before an avatar can be written there.
bool TpFileManager::ensureAvatarHome() const {
    return mkDir(mRerave + kAvatarFolder);
}

bool TpFileManager::isAvatarExist(const Text& peerId) const {
    return isFileExist(getAvatarPath(peerId));
}

std::string TpFileManager::getAvatarTempPath() const {
    return mRerave + kAvatarFolder + kAvatarTempFolder;
}

Text TpFileManager::getReraveHomePathForType(int type) const {
    // The type indexes kHomeFolders, so one outside the table gives no path, and the getters built
    // on this one give none as well.
    if (type < 0 || type >= static_cast<int>(kHomeFolders.size())) {
        return std::nullopt;
    }
    return mRerave + kHomeFolder + std::string(kHomeFolders[static_cast<std::size_t>(type)]) + "/";
}

Text TpFileManager::getReraveFilePath(const Text& name, int type) const {
    Text home = getReraveHomePathForType(type);
    if (!home || !name) {
        return std::nullopt;
    }
    // The name is appended as it stands, so callers pass a single file name already in its safe
    // form.
    return *home + *name;
}

bool TpFileManager::isReraveFileExist(const Text& name, int type) const {
    return isFileExist(getReraveFilePath(name, type));
}

std::optional<std::vector<std::string>> TpFileManager::getReraveFileListForType(int type) const {
    Text home = getReraveHomePathForType(type);
    if (!home) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::directory_iterator it(*home, ec);
    // A folder that cannot be opened, or does not exist yet, gives none; an existing empty folder
    // gives an empty list.
    if (ec) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    // Stepping with an error code avoids an exception; a failure midway ends the loop, and the
    // paths read so far are returned. Subfolders are listed like files, in the order the system
    // gives them.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        paths.push_back(*home + it->path().filename().string());
    }
    return paths;
}

std::vector<std::string> TpFileManager::getReraveFileListForAllType() const {
    std::vector<std::string> all;
    for (int type = 0; type < static_cast<int>(kHomeFolders.size()); ++type) {
        // A type whose folder cannot be listed is passed over, so the result does not show which
        // ones failed.
        if (auto list = getReraveFileListForType(type)) {
            all.insert(all.end(), list->begin(), list->end());
        }
    }
    return all;
}

std::string TpFileManager::getVirtualHomePath() const {
    return mRerave + kVirtualHomeFolder;
}

std::string TpFileManager::getReraveAlumbBackupPath() const {
    return mRerave + kAlbumFolder;
}

std::string TpFileManager::getReraveDbPath() const {
    return mRerave + kDbFolder;
}

std::string TpFileManager::getReraveDbName() const {
    return kHistoryDbName;
}

std::string TpFileManager::getPhotoBackupDbPath() const {
    return mRoot + kDbFolder;
}

std::string TpFileManager::getPhotoBackupDbName() const {
    return kPhotoBackupDbName;
}

std::string TpFileManager::getThumbHomePath() const {
    return mRoot + kThumbFolder;
}

Text TpFileManager::getThumbPathForFullPath(const Text& fullPath) const {
    if (!usable(fullPath)) {
        return std::nullopt;
    }
    // The name depends on the path text alone: a moved file gets another thumbnail name, and a
    // file changed in place keeps its old one.
    return getThumbHomePath() + HTTPTools::md5(*fullPath);
}

Text TpFileManager::getThumbPathForFullPath(const Text& fullPath, int /*type*/) const {
    if (!usable(fullPath)) {
        return std::nullopt;
    }
    // The mark goes into the hash, which keeps this thumbnail apart from the one of the overload
    // above. The type has no part in the name, so every type leads to the same file.
    return getThumbHomePath() + HTTPTools::md5(*fullPath + kFixedWidthMark);
}

std::string_view TpFileManager::suffixWith(int type) {
    switch (type) {
        case 1:
            return "size_80x60";
        case 2:
            return "size_160x120";
        // Any type but 1 and 2, zero and negative ones included, gets the largest size.
        default:
            return "size_360x480";
    }
}

Text TpFileManager::vieoThumbnailPath(const Text& fullPath, int type) const {
    Text plain = getThumbPathForFullPath(fullPath);
    if (!plain) {
        return std::nullopt;
    }
    // The size follows the hash instead of going into it, so the thumbnails of one video share the
    // start of their names: type 2 gives the hash and then "size_160x120".
    return *plain + std::string(suffixWith(type));
}
