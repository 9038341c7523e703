#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"

// Where the cloud client keeps its local copies, under the cache root
// {documents}/Kestrova/Cache/:
//   Home/{user id}{cloud path}   downloaded cloud files, the cloud tree mirrored
//   Relayed/{user id}/           files the account's own devices relayed to this
//                                one (the person's, not copies of the drive's)
//   Thumb/{md5 of sized URL}     downloaded thumbnails
// and the small file-system operations the cloud client, the engine's
// databases and the screens share. Path operations are instance methods of a
// cheap manager object (take a fresh one per job); file-system operations
// are class methods and may run on any thread.
class BpFileManager {
public:
    // Thumbnail size arguments by thumb type (100 to 107).
    static constexpr int kFirstThumbType = 100;
    static constexpr std::array<std::string_view, 8> kThumbSuffixes = {
        "s=sqX72", "s=96X", "s=180X", "s=240X", "s=320X", "s=500X", "s=640X", "s=1024X"};

    static constexpr std::string_view kImageCloudPath = "/手机相册/";
    static constexpr std::string_view kVideoCloudPath = "/电影/";
    static constexpr std::string_view kRecordCloudPath = "/录音";
    static constexpr std::string_view kAudioCloudPath = "/音乐";

    BpFileManager();
    static std::shared_ptr<BpFileManager> manager();

    // Creates the folder, with its parents unless the path has a single
    // component; true when created (or, for a deeper path, already there).
    static bool mkDir(const Text& path);
    // Whether a user id can name the user's folder: one path component,
    // neither "." nor "..", without NUL or backslash.
    static bool isSafeUserId(std::string_view userId);
    // Creates the parent folders and an empty file, replacing a file there.
    static bool createFile(const Text& path);
    static bool isDirExist(const Text& path);
    // Exists and is not a folder.
    static bool isFileExist(const Text& path);
    // Removes the item and everything below it; false when nothing was there.
    static bool removeDir(const Text& path);
    static bool removeFile(const Text& path);
    // Moves the item; never replaces an existing destination.
    static bool moveFile(const Text& source, const Text& destination);
    // The file's size, 0 when it cannot be read.
    static std::uint64_t getFileSize(const Text& path);
    // The sizes of everything below the folder; symbolic links are counted
    // as links, never followed. 0 when the path is not a folder.
    static std::uint64_t getDirSize(const Text& path);
    // png, jpg, bmp, jpeg, tif and tiff (not gif).
    static bool isSupportedImageFormats(const Text& path);

    const std::string& rootDir() const { return mRootDir; }
    std::uint64_t getCacheSize();
    // Removes the cache root; true also when it was not there.
    bool clearCache();

    // {root}Thumb/{md5 of the sized URL}; nothing for a nil URL or an
    // unknown thumb type.
    Text getThumbFilePath(const Text& url, int thumbType);
    bool isThumbFileExist(const Text& url, int thumbType);
    // The URL with its size argument after "?" (or "&" when it has a query).
    Text getThumbUrl(const Text& url, int thumbType);

    // Local paths from user ids and cloud paths, which come from servers:
    // nothing when a component is empty, ".", ".." or holds NUL (a cloud
    // path may end in "/"), when the user id holds "/" or a backslash, or
    // when the cloud path does not begin with "/". Any other cloud name,
    // backslashes and control characters included, is its copy's name.
    Text getUserDir(const Text& userId);
    // {root}Relayed/{user id}; nothing for a user id that cannot name a
    // folder.
    Text getUserRelayDir(const Text& userId);
    Text getUserFilePath(const Text& userId, const Text& cloudPath);
    bool isUserFilePathExist(const Text& userId, const Text& cloudPath);
    // The user id and the cloud path of a local path below {root}Home/.
    Text getUserFromLocalFilePath(const Text& localPath);
    Text getCloudFilePathFromLocalFilePath(const Text& localPath);

    std::string getImageCloudPath() const { return std::string(kImageCloudPath); }
    std::string getVideoCloudPath() const { return std::string(kVideoCloudPath); }
    std::string getRecordCloudPath() const { return std::string(kRecordCloudPath); }
    std::string getAudioCloudPath() const { return std::string(kAudioCloudPath); }

    // Every non-empty file below the user's folder and the user's folder of
    // relayed files, appended to this manager's growing list, which is
    // returned whole.
    std::vector<std::string> getAllLocalPathListWithUserID(const Text& userId);
    std::vector<std::string> getImageLocalPathListWithUserID(const Text& userId);
    std::vector<std::string> getVideoLocalPathListWithUserID(const Text& userId);
    std::vector<std::string> getOtherLocalPathListWithUserID(const Text& userId);

    // MD5 of the text's bytes as 32 lower-case hex digits.
    std::string getMd5ByUrl(std::string_view text);

private:
    std::string mRootDir;
    std::unique_ptr<std::vector<std::string>> mAllLocalPathList;
};
