#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"

// Where the peer engine keeps its files, every folder path ending in "/":
//   {documents}/Kestrova/                      root
//     Cache/                                   cache (shared with the cloud cache)
//       Rerave/                                engine home
//         Home/{music,video,image,txt,other}/  received files by category
//         Avatar/{peer id}                     peers' avatar pictures
//         Avatar/spiderman/                    the picture picker's working folder
//         Alumb/                               album backup copies
//         VirtualHome/                         unused
//         DB/Rerave.db, DB/old.db              history and photo-backup databases
//     DB/PhotoBackup.db                        second photo-backup database
//     Thumb/{md5 of a full path}[suffix]       thumbnails of local files
// and the classification of file names into five categories. Making a
// manager creates no folder: the code that first writes into a folder
// creates it. Path operations are instance methods of a cheap object (take
// a fresh one per job); file-system operations are class methods and may
// run on any thread.
class TpFileManager {
public:
    enum Category : int {
        kCategoryMusic = 0,
        kCategoryVideo = 1,
        kCategoryImage = 2,
        kCategoryDocument = 3,
        kCategoryOther = 4,
    };
    // By category number: the home folder, and the text a sender writes.
    static constexpr std::array<std::string_view, 5> kHomeFolders = {"music", "video", "image",
                                                                     "txt", "other"};
    static constexpr std::array<std::string_view, 5> kCategoryTexts = {"music", "video", "image",
                                                                       "document", "other"};

    static std::shared_ptr<TpFileManager> manager();
    TpFileManager();

    // The folder, with intermediate folders unless the path has a single
    // component; false for no path and on failure.
    static bool mkDir(const Text& path);
    // The parent folder and an empty file, replacing a file there.
    static bool createFile(const Text& path);
    static bool isDirExist(const Text& path);
    static bool isFileExist(const Text& path);
    // Removes the item and everything below it (logged); false when nothing
    // was there.
    static bool removeDir(const Text& path);
    static bool removeFile(const Text& path);
    // Never replaces an existing item at the new path.
    static bool moveFile(const Text& oldPath, const Text& newPath);
    static std::uint64_t getFileSize(const Text& path);
    // Everything below the folder; symbolic links are counted as links and
    // never followed. 0 when the path is not a folder.
    static std::uint64_t getDirSize(const Text& path);
    // Audio 0, video 1, document 3, image 2, anything else 4.
    static int categoryOfFile(const Text& name);
    static std::string categoryStringOfFile(const Text& name);

    std::uint64_t getCacheSize() const;
    // Removes the whole cache folder: received files, avatars, both
    // databases of the engine and the cloud cache. True when there was none.
    bool clearCache() const;

    // The avatar of a peer, named by its peer id alone; none for an id that
    // is not safe as a file name.
    Text getAvatarPath(const Text& peerId) const;
    bool ensureAvatarHome() const;
    bool isAvatarExist(const Text& peerId) const;
    std::string getAvatarTempPath() const;

    // None for a type outside 0 to 4.
    Text getReraveHomePathForType(int type) const;
    Text getReraveFilePath(const Text& name, int type) const;
    bool isReraveFileExist(const Text& name, int type) const;
    // The folder's entries as full paths, in the order listed; none when the
    // folder cannot be read.
    std::optional<std::vector<std::string>> getReraveFileListForType(int type) const;
    std::vector<std::string> getReraveFileListForAllType() const;

    std::string getVirtualHomePath() const;
    std::string getReraveAlumbBackupPath() const;
    std::string getReraveDbPath() const;
    std::string getReraveDbName() const;
    std::string getPhotoBackupDbPath() const;
    std::string getPhotoBackupDbName() const;
    std::string getThumbHomePath() const;

    // The thumbnail of a local file, the 320-wide one (the type is not
    // used), and a video's thumbnail of one size; none for no or an empty
    // path.
    Text getThumbPathForFullPath(const Text& fullPath) const;
    Text getThumbPathForFullPath(const Text& fullPath, int type) const;
    static std::string_view suffixWith(int type);
    Text vieoThumbnailPath(const Text& fullPath, int type) const;

    const std::string& mRootDir() const { return mRoot; }
    const std::string& mCachePath() const { return mCache; }
    const std::string& mReravePath() const { return mRerave; }

private:
    std::string mRoot;
    std::string mCache;
    std::string mRerave;
};
