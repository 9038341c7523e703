#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/RunLoop.h"

namespace platform {

// One item of the photo library: a photo or another kind (a video), named
// by a URL that stays the same while the item exists.
struct PhotoAsset {
    std::string url;
    bool isPhoto = false;
    // The file behind the item, when it is one.
    std::filesystem::path path;
    // When it was taken: a photo's EXIF date where it has one, else the
    // file's time.
    std::chrono::system_clock::time_point date{};
};

// An album group with its items in library order.
struct PhotoGroup {
    std::string name;
    std::vector<PhotoAsset> assets;
};

// The whole library as read once, or why it could not be read: a numeric
// code and a description (-3310 library busy, -3311 access refused).
struct PhotoListing {
    std::vector<PhotoGroup> groups;
    int errorCode = 0;
    std::optional<std::string> errorDescription;
    bool failed() const { return errorCode != 0; }
};

// The system's photo library. Reads may run on any thread; the change
// handler runs on the main run loop.
class PhotoLibrary {
public:
    virtual ~PhotoLibrary() = default;

    virtual PhotoListing list() = 0;
    // The item of that URL now, if it still exists.
    virtual std::optional<PhotoAsset> asset(const std::string& url) = 0;
    // The photo's whole picture, upright; nothing when it is gone or cannot
    // be decoded (damaged, empty, or larger than the pixel bound).
    virtual std::optional<Image> fullImage(const std::string& url) = 0;
    // A square picture of the photo's middle, thumbnailSide pixels a side.
    virtual std::optional<Image> thumbnail(const std::string& url) = 0;
    // Keeps a copy of a camera's picture file in the library's camera
    // group; false when it cannot.
    virtual bool savePhoto(const std::filesystem::path& picture) {
        (void)picture;
        return false;
    }
    // The group that camera pictures are saved into.
    static constexpr const char* kCameraGroup = "Camera";
    // Handlers called on the main loop after the library changed (items or
    // groups added, removed or rewritten).
    int addChangeHandler(std::function<void()> handler);
    void removeChangeHandler(int id);

    // The process's library: the folder tree of the setting, made on first
    // use, unless one was set.
    static std::shared_ptr<PhotoLibrary> shared();
    static void setShared(std::shared_ptr<PhotoLibrary> library);
    // photos.libraryFolder, else the injected root's Pictures folder, else
    // $XDG_PICTURES_DIR, else ~/Pictures (Paths::userHome); empty without
    // a home.
    static std::filesystem::path defaultFolder();
    // The square thumbnail of a decoded picture.
    static Image squareThumbnail(const Image& image, int side);

protected:
    // Runs every handler (on the main loop).
    void changed();
    // The first handler came: start watching.
    virtual void startWatching() {}

private:
    std::mutex mHandlersMutex;
    std::map<int, std::function<void()>> mHandlers;
    int mNextHandler = 1;
};

// The library as a folder tree: each folder directly below the root is a
// group of the files in it (not deeper), the root's own files are the group
// named after the root and listed last. Items are ordered by date (a
// JPEG's EXIF date where it has one, else the file time), then name. Pictures (jpg, jpeg, png) are
// photos; videos are the other items; other files are not items. Changes are watched with inotify.
class FolderPhotoLibrary : public PhotoLibrary {
public:
    explicit FolderPhotoLibrary(std::filesystem::path root);
    ~FolderPhotoLibrary() override;

    PhotoListing list() override;
    std::optional<PhotoAsset> asset(const std::string& url) override;
    std::optional<Image> fullImage(const std::string& url) override;
    std::optional<Image> thumbnail(const std::string& url) override;
    // Into the folder of the camera group, under a name of the time.
    bool savePhoto(const std::filesystem::path& picture) override;
    const std::filesystem::path& root() const { return mRoot; }
    static std::string urlForPath(const std::filesystem::path& path);
    static std::optional<std::filesystem::path> pathForUrl(const std::string& url);

protected:
    void startWatching() override;

private:
    void stopWatching();
    void addWatch(const std::filesystem::path& dir);
    void onInotify();
    // The item's date, read again only when the file changed.
    std::chrono::system_clock::time_point dateOf(const std::filesystem::path& path);

    struct KnownDate {
        std::filesystem::file_time_type written;
        std::uintmax_t size = 0;
        std::chrono::system_clock::time_point date;
    };
    std::mutex mDatesMutex;
    std::map<std::filesystem::path, KnownDate> mDates;
    std::filesystem::path mRoot;
    int mInotify = -1;
    RunLoop::Id mWatch = 0;
    std::map<int, std::filesystem::path> mWatches;
    bool mSettlePending = false;
};

// A library held in memory for tests: groups of items whose pictures are
// given as encoded bytes, an error to answer with, and counts of what was
// asked.
class ScriptedPhotoLibrary : public PhotoLibrary {
public:
    ~ScriptedPhotoLibrary() override { RunLoop::main().cancelOwner(this); }
    PhotoListing list() override;
    std::optional<PhotoAsset> asset(const std::string& url) override;
    std::optional<Image> fullImage(const std::string& url) override;
    std::optional<Image> thumbnail(const std::string& url) override;
    // A photo of the file's bytes in the camera group (made when missing).
    bool savePhoto(const std::filesystem::path& picture) override;

    void addGroup(const std::string& name);
    // A photo of the given encoded picture (or undecodable bytes); its URL.
    std::string addPhoto(const std::string& group, const std::string& bytes);
    // A photo whose whole picture cannot be had but whose thumbnail can.
    std::string addThumbnailOnlyPhoto(const std::string& group, const std::string& bytes);
    std::string addVideo(const std::string& group);
    void remove(const std::string& url);
    void setError(int code, std::optional<std::string> description);
    // Calls the change handler on the main loop.
    void notifyChanged();

    int listCount() const;
    int fullImageCount() const;

private:
    struct Item {
        PhotoAsset asset;
        std::string bytes;
        bool fullImage = true;
    };
    struct Group {
        std::string name;
        std::vector<Item> items;
    };
    const Item* find(const std::string& url) const;

    mutable std::mutex mMutex;
    std::vector<Group> mGroups;
    int mErrorCode = 0;
    std::optional<std::string> mErrorDescription;
    int mNext = 1;
    int mListCount = 0;
    int mFullImageCount = 0;
};

}  // namespace platform
