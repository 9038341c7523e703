/*
 * Serves pictures and videos as groups of assets, either from a folder tree on disk or from lists
 * held in memory, and hands out one shared library guarded by gSharedMutex. The URLs that list()
 * puts in its assets are the keys which asset(), thumbnail() and fullImage() take back. For the
 * folder library a URL is the file's path, so it is checked against the root and the disk again at
 * each use. Adding a change handler starts the inotify watch; its events are gathered on the main
 * run loop, and after a settling delay changed() calls the handlers.
 */
#include "platform/PhotoLibrary.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/ExifDate.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUrlScheme = "file://";

std::mutex gSharedMutex;

// The main loop that a watching library leaves at exit is made first, so it
// goes last.
std::shared_ptr<PhotoLibrary>& sharedLibrary() {
    // Function statics are destroyed in the reverse order of their construction, so this call has
    // to stay ahead of the static below.
    RunLoop::mainShared();
    static std::shared_ptr<PhotoLibrary> library;
    return library;
}

std::string lower(std::string text) {
    return toLower(text);
}

// Goes by the extension alone, with case folded: "A.JPG" is a picture whatever its bytes hold. A
// name that passes may still fail to decode.
bool isPictureName(const fs::path& path) {
    static constexpr std::array<std::string_view, 3> kPictures = {".jpg", ".jpeg", ".png"};
    const auto ext = lower(path.extension().string());
    return std::find(kPictures.begin(), kPictures.end(), ext) != kPictures.end();
}

bool isVideoName(const fs::path& path) {
    static constexpr std::array<std::string_view, 6> kVideos = {".mp4", ".mov", ".m4v",
                                                                ".3gp", ".avi", ".mkv"};
    const auto ext = lower(path.extension().string());
    return std::find(kVideos.begin(), kVideos.end(), ext) != kVideos.end();
}

// Items of one folder, oldest first, then by name. Files whose name
// starts with a dot (a camera's file still being written) are left out.
std::vector<PhotoAsset> readFolder(
    const fs::path& folder,
    const std::function<std::chrono::system_clock::time_point(const fs::path&)>& dateOf) {
    // The sort key is kept beside the asset, so dateOf() runs once per file and not inside the
    // comparison, where it could mean a file read and a date that changes during the sort.
    struct Found {
        std::chrono::system_clock::time_point time;
        std::string name;
        PhotoAsset asset;
    };
    std::vector<Found> found;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives an empty result, with no error passed on.
    // Folders inside this one are not entered.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        const auto name = path.filename().string();
        if (name.empty() || name[0] == '.' || !it->is_regular_file(ec)) {
            continue;
        }
        const bool picture = isPictureName(path);
        if (!picture && !isVideoName(path)) {
            continue;
        }
        auto time = dateOf(path);
        found.push_back(
            {time, name, PhotoAsset{FolderPhotoLibrary::urlForPath(path), picture, path, time}});
    }
    // The name breaks ties, as directory order is arbitrary: two files with equal times keep the
    // same order from one listing to the next.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });
    std::vector<PhotoAsset> assets;
    assets.reserve(found.size());
    for (auto& f : found) {
        assets.push_back(std::move(f.asset));
    }
    return assets;
}

}  // namespace

// The folder library is built on first use, so defaultFolder() is evaluated then; a later change
// of the setting does not move a library that already exists.
std::shared_ptr<PhotoLibrary> PhotoLibrary::shared() {
    std::scoped_lock lock(gSharedMutex);
    auto& library = sharedLibrary();
    if (!library) {
        library = std::make_shared<FolderPhotoLibrary>(defaultFolder());
    }
    return library;
}

// Replaces the shared library for later callers; those who already hold the old pointer keep it.
// After a null, the next shared() builds a folder library again.
void PhotoLibrary::setShared(std::shared_ptr<PhotoLibrary> library) {
    std::scoped_lock lock(gSharedMutex);
    sharedLibrary() = std::move(library);
}

// The first source that gives a folder wins: the setting, the injected root, XDG_PICTURES_DIR,
// then the home. The result can be empty, and list() then finds no folder and returns no groups.
fs::path PhotoLibrary::defaultFolder() {
    const auto& configured = settings()->photos.libraryFolder;
    if (!configured.empty()) {
        return configured;
    }
    // A program kept below one folder (tests, device programs) keeps its
    // photo library there too.
    if (auto root = Paths::injectedRoot(); !root.empty()) {
        return root / "Pictures";
    }
    if (const char* xdg = std::getenv("XDG_PICTURES_DIR"); xdg && *xdg) {
        return xdg;
    }
    // Without a home there is none: the application says so at its start.
    const fs::path home = Paths::userHome();
    return home.empty() ? home : home / "Pictures";
}

// Cuts the centred square out first and scales it afterwards, so the picture is not distorted. For
// 640 by 480, s is 480 and the cut starts at x = (640 - 480) / 2 = 80, y = 0. An image without
// width or height gives an empty one, which the callers turn into "no thumbnail".
Image PhotoLibrary::squareThumbnail(const Image& image, int side) {
    const int w = image.width();
    const int h = image.height();
    const int s = std::min(w, h);
    if (s <= 0) {
        return {};
    }
    Image square = (w == h) ? image : image.cropped((w - s) / 2, (h - s) / 2, s, s);
    return square.resized(side, side);
}

int PhotoLibrary::addChangeHandler(std::function<void()> handler) {
    int id;
    {
        std::scoped_lock lock(mHandlersMutex);
        id = mNextHandler++;
        mHandlers[id] = std::move(handler);
    }
    // Comes after the handler is stored, so the first change seen already finds it, and outside
    // mHandlersMutex. It runs for each added handler; a folder library that is already watching
    // returns at once.
    startWatching();
    return id;
}

void PhotoLibrary::removeChangeHandler(int id) {
    std::scoped_lock lock(mHandlersMutex);
    mHandlers.erase(id);
}

void PhotoLibrary::changed() {
    // The handlers are copied and called without the mutex, so one may add or remove handlers
    // itself. Such a change counts from the next report: a handler removed by another during this
    // loop is still called from the copy.
    std::vector<std::function<void()>> handlers;
    {
        std::scoped_lock lock(mHandlersMutex);
        for (auto& [id, h] : mHandlers) {
            handlers.push_back(h);
        }
    }
    for (auto& h : handlers) {
        h();
    }
}

FolderPhotoLibrary::FolderPhotoLibrary(fs::path root) : mRoot(std::move(root)) {}

FolderPhotoLibrary::~FolderPhotoLibrary() {
    // Watching ends first so that no further event can queue a report; then the report that may be
    // waiting is cancelled, since it captures this.
    stopWatching();
    RunLoop::main().cancelOwner(this);
}

std::string FolderPhotoLibrary::urlForPath(const fs::path& path) {
    return std::string(kUrlScheme) + path.lexically_normal().string();
}

std::optional<fs::path> FolderPhotoLibrary::pathForUrl(const std::string& url) {
    if (url.rfind(kUrlScheme, 0) != 0) {
        return std::nullopt;
    }
    fs::path path = url.substr(kUrlScheme.size());
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    // asset() compares parent folders by name, so ".." must be resolved before that: with the root
    // /pics, "/pics/../x.jpg" becomes "/x.jpg" and is turned down.
    return path.lexically_normal();
}

PhotoListing FolderPhotoLibrary::list() {
    PhotoListing listing;
    std::error_code ec;
    if (!fs::is_directory(mRoot, ec)) {
        // A missing pictures folder is an empty library, not a refusal.
        return listing;
    }
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(mRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && it->is_directory(ec)) {
            folders.push_back(it->path());
        }
    }
    // Reading that breaks off after some folders were found still lists those; the error is
    // reported when there are none to show.
    if (ec && folders.empty()) {
        listing.errorCode = -3311;
        listing.errorDescription = "Global denied access: " + ec.message();
        return listing;
    }
    std::sort(folders.begin(), folders.end());
    auto dateOf = [this](const fs::path& path) { return this->dateOf(path); };
    for (const auto& folder : folders) {
        // A folder without pictures or videos still makes a group, an empty one. The root's own
        // files come last, and get a group only if there are some.
        listing.groups.push_back({folder.filename().string(), readFolder(folder, dateOf)});
    }
    auto own = readFolder(mRoot, dateOf);
    if (!own.empty()) {
        listing.groups.push_back({mRoot.filename().string(), std::move(own)});
    }
    return listing;
}

std::optional<PhotoAsset> FolderPhotoLibrary::asset(const std::string& url) {
    auto path = pathForUrl(url);
    if (!path) {
        return std::nullopt;
    }
    // Only items of the tree: the root's own files and those of its folders.
    const auto parent = path->parent_path();
    if (parent != mRoot.lexically_normal() && parent.parent_path() != mRoot.lexically_normal()) {
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) {
        return std::nullopt;
    }
    const bool picture = isPictureName(*path);
    if (!picture && !isVideoName(*path)) {
        return std::nullopt;
    }
    return PhotoAsset{url, picture, *path, dateOf(*path)};
}

// The date of a file, remembered by path for as long as its write time and size stay the same, so
// that listing again need not read each picture's EXIF data again.
std::chrono::system_clock::time_point FolderPhotoLibrary::dateOf(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    const auto size = fs::file_size(path, ec);
    {
        std::scoped_lock lock(mDatesMutex);
        auto known = mDates.find(path);
        if (known != mDates.end() && known->second.written == written &&
            known->second.size == size) {
            return known->second.date;
        }
    }
    // Worked out without mDatesMutex, so a slow file read does not hold up other threads. Two
    // threads may both do the work for one file; the later result replaces the earlier. Videos
    // take their write time.
    const auto date = isPictureName(path)
                          ? ExifDate::photoDate(path)
                          : std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                std::chrono::file_clock::to_sys(written));
    std::scoped_lock lock(mDatesMutex);
    mDates[path] = KnownDate{written, size, date};
    return date;
}

std::optional<Image> FolderPhotoLibrary::fullImage(const std::string& url) {
    auto item = asset(url);
    if (!item || !item->isPhoto) {
        return std::nullopt;
    }
    return Image::decodeFile(item->path, {});
}

std::optional<Image> FolderPhotoLibrary::thumbnail(const std::string& url) {
    auto item = asset(url);
    if (!item || !item->isPhoto) {
        return std::nullopt;
    }
    const int side = settings()->photos.thumbnailSide;
    Image::DecodeOptions options;
    options.coverWidth = side;
    options.coverHeight = side;
    auto image = Image::decodeFile(item->path, options);
    if (!image) {
        return std::nullopt;
    }
    // The decode is asked to cover the square, but the exact size comes from here: the result is
    // side by side pixels whatever shape the decoder returned.
    auto thumb = squareThumbnail(*image, side);
    if (thumb.empty()) {
        return std::nullopt;
    }
    return thumb;
}

bool FolderPhotoLibrary::savePhoto(const fs::path& picture) {
    auto bytes = readFile(picture);
    // The name has to count as a picture because the listing goes by extension: a file saved under
    // another one would not show up.
    if (!bytes || !isPictureName(picture)) {
        return false;
    }
    // The folder's name is also its group's name in list(), so saved pictures appear under
    // kCameraGroup.
    const fs::path folder = mRoot / kCameraGroup;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "IMG_%Y%m%d_%H%M%S", &local);
    const std::string ext = lower(picture.extension().string());
    fs::path target = folder / (stamp + ext);
    // The stamp has a resolution of one second, so further pictures saved within it get a number:
    // the second .jpg ends in _1.jpg, the third in _2.jpg.
    for (int n = 1; fs::exists(target, ec); ++n) {
        target = folder / (std::string(stamp) + "_" + std::to_string(n) + ext);
    }
    // Written under a hidden name first: the reader skips those, so the
    // library never lists half a picture.
    if (!writeFileAtomically(target, *bytes, 0644)) {
        logf("photo library: cannot save %s", picture.c_str());
        return false;
    }
    return true;
}

void FolderPhotoLibrary::startWatching() {
    // A failed inotify_init1 leaves mInotify negative, so the next added handler tries again.
    if (mInotify >= 0) {
        return;
    }
    mInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (mInotify < 0) {
        logf("photo library: no inotify, changes are not seen");
        return;
    }
    std::error_code ec;
    // inotify can watch only what exists, so a missing root is made here; otherwise pictures put
    // there later would go unseen.
    fs::create_directories(mRoot, ec);
    addWatch(mRoot);
    // An inotify watch does not cover subfolders. The root and its direct folders each get one,
    // which is as deep as list() looks.
    for (fs::directory_iterator it(mRoot, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            addWatch(it->path());
        }
    }
    mWatch = RunLoop::main().watch(mInotify, POLLIN, [this](short) { onInotify(); });
}

void FolderPhotoLibrary::stopWatching() {
    if (mWatch != 0) {
        // The loop must let go of the descriptor before it is closed, or it would poll a number
        // that the system may have given to another file.
        RunLoop::main().unwatch(mWatch);
        mWatch = 0;
    }
    if (mInotify >= 0) {
        ::close(mInotify);
        mInotify = -1;
    }
    // Closing the inotify descriptor has already ended its watches in the kernel, so only the map
    // is left to empty.
    mWatches.clear();
}

void FolderPhotoLibrary::addWatch(const fs::path& dir) {
    // IN_CREATE comes before a file has its contents; IN_CLOSE_WRITE tells when the writer is
    // done, and IN_MOVED_TO covers files renamed into place.
    constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    int wd = inotify_add_watch(mInotify, dir.c_str(), kEvents);
    if (wd >= 0) {
        // The kernel returns the same number for a folder that is already watched, so adding it
        // twice just stores its path again.
        mWatches[wd] = dir;
    }
}

void FolderPhotoLibrary::onInotify() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        // The descriptor is non-blocking: reading goes on until nothing is left, which ends the
        // loop with a negative n and not with a wait.
        ssize_t n = ::read(mInotify, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // Events vary in length, as the name follows the header: 16 bytes of header with a len
            // of 16 moves p on by 32. It is advanced before the checks so that continue goes to
            // the next event.
            p += sizeof(inotify_event) + event->len;
            auto where = mWatches.find(event->wd);
            if (where == mWatches.end()) {
                continue;
            }
            // A folder that appears directly in the root is watched from now on, so files added to
            // it later are seen too.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                event->len > 0 && where->second == mRoot) {
                addWatch(where->second / event->name);
            }
            // The kernel has dropped this watch, for instance because the folder was deleted, so
            // its number no longer stands for a path.
            if (event->mask & IN_IGNORED) {
                mWatches.erase(where);
            }
        }
    }
    // A burst of events (a copied folder, a camera's write) makes one report.
    if (mSettlePending) {
        return;
    }
    mSettlePending = true;
    RunLoop::main().postDelayed(
        ms(settings()->photos.changeSettleMs),
        [this] {
            // Cleared before the handlers run, so that an event read while they are at work can
            // queue a report of its own.
            mSettlePending = false;
            changed();
        },
        this);
}

PhotoListing ScriptedPhotoLibrary::list() {
    std::scoped_lock lock(mMutex);
    // Refused listings count as well.
    ++mListCount;
    PhotoListing listing;
    if (mErrorCode != 0 || mErrorDescription) {
        listing.errorCode = mErrorCode;
        listing.errorDescription = mErrorDescription;
        // A description alone also makes a refusal, and the code must then not read as success:
        // setError(0, "x") lists as -1 with "x". Zero and no description together end the refusal.
        if (listing.errorCode == 0) {
            listing.errorCode = -1;
        }
        return listing;
    }
    for (const auto& g : mGroups) {
        PhotoGroup group{g.name, {}};
        for (const auto& item : g.items) {
            group.assets.push_back(item.asset);
        }
        listing.groups.push_back(std::move(group));
    }
    return listing;
}

// The caller must hold mMutex, and for as long as it uses the result: the pointer leads into
// mGroups, where adding or removing items can invalidate it.
const ScriptedPhotoLibrary::Item* ScriptedPhotoLibrary::find(const std::string& url) const {
    for (const auto& g : mGroups) {
        for (const auto& item : g.items) {
            if (item.asset.url == url) {
                return &item;
            }
        }
    }
    return nullptr;
}

std::optional<PhotoAsset> ScriptedPhotoLibrary::asset(const std::string& url) {
    std::scoped_lock lock(mMutex);
    const Item* item = find(url);
    return item ? std::optional<PhotoAsset>(item->asset) : std::nullopt;
}

std::optional<Image> ScriptedPhotoLibrary::fullImage(const std::string& url) {
    std::string bytes;
    {
        std::scoped_lock lock(mMutex);
        // Counts requests and not successes: an unknown URL or a video adds one too.
        ++mFullImageCount;
        const Item* item = find(url);
        if (!item || !item->asset.isPhoto || !item->fullImage) {
            return std::nullopt;
        }
        // The bytes are copied so that decoding, the slow part, runs after the lock is released.
        bytes = item->bytes;
    }
    return Image::decode(bytes);
}

std::optional<Image> ScriptedPhotoLibrary::thumbnail(const std::string& url) {
    std::string bytes;
    {
        std::scoped_lock lock(mMutex);
        const Item* item = find(url);
        // Unlike fullImage(), this does not look at the item's fullImage flag, which is how a
        // picture can have a thumbnail and yet no full image.
        if (!item || !item->asset.isPhoto) {
            return std::nullopt;
        }
        bytes = item->bytes;
    }
    auto image = Image::decode(bytes);
    if (!image) {
        return std::nullopt;
    }
    auto thumb = squareThumbnail(*image, settings()->photos.thumbnailSide);
    return thumb.empty() ? std::nullopt : std::optional<Image>(std::move(thumb));
}

bool ScriptedPhotoLibrary::savePhoto(const fs::path& picture) {
    auto bytes = readFile(picture);
    if (!bytes) {
        return false;
    }
    {
        std::scoped_lock lock(mMutex);
        auto found = std::find_if(mGroups.begin(), mGroups.end(),
                                  [](const Group& g) { return g.name == kCameraGroup; });
        if (found == mGroups.end()) {
            mGroups.push_back({kCameraGroup, {}});
        }
    }
    // Called after the lock above has ended, because addPhoto() locks mMutex itself. The group
    // exists by now, so a URL comes back.
    return !addPhoto(kCameraGroup, *bytes).empty();
}

// Names are not checked for duplicates; addPhoto() and addVideo() put their items into the first
// group that has the name.
void ScriptedPhotoLibrary::addGroup(const std::string& name) {
    std::scoped_lock lock(mMutex);
    mGroups.push_back({name, {}});
}

// Returns the new item's URL, or an empty string, with no number used up, when the group does not
// exist. The bytes are not examined here: ones that are no image show up when decoded.
std::string ScriptedPhotoLibrary::addPhoto(const std::string& group, const std::string& bytes) {
    std::scoped_lock lock(mMutex);
    for (auto& g : mGroups) {
        if (g.name == group) {
            // Photos and videos draw on the same counter, so ids do not repeat between them: after
            // a photo with id 7 a video gets 8.
            std::string url =
                "assets-library://asset/asset.JPG?id=" + std::to_string(mNext++) + "&ext=JPG";
            g.items.push_back({PhotoAsset{url, true, {}, {}}, bytes, true});
            return url;
        }
    }
    return {};
}

std::string ScriptedPhotoLibrary::addThumbnailOnlyPhoto(const std::string& group,
                                                        const std::string& bytes) {
    auto url = addPhoto(group, bytes);
    std::scoped_lock lock(mMutex);
    for (auto& g : mGroups) {
        for (auto& item : g.items) {
            // With an unknown group url is empty and matches no item, so nothing is altered and
            // the empty string is returned.
            if (item.asset.url == url) {
                item.fullImage = false;
            }
        }
    }
    return url;
}

std::string ScriptedPhotoLibrary::addVideo(const std::string& group) {
    std::scoped_lock lock(mMutex);
    for (auto& g : mGroups) {
        if (g.name == group) {
            std::string url =
                "assets-library://asset/asset.MOV?id=" + std::to_string(mNext++) + "&ext=MOV";
            // Stored without bytes and not as a photo, so thumbnail() and fullImage() both give
            // nothing for it.
            g.items.push_back({PhotoAsset{url, false, {}, {}}, {}, false});
            return url;
        }
    }
    return {};
}

// An unknown URL changes nothing. Handlers are not told: a caller that wants them to hear of it
// calls notifyChanged() afterwards.
void ScriptedPhotoLibrary::remove(const std::string& url) {
    std::scoped_lock lock(mMutex);
    for (auto& g : mGroups) {
        std::erase_if(g.items, [&](const Item& item) { return item.asset.url == url; });
    }
}

void ScriptedPhotoLibrary::setError(int code, std::optional<std::string> description) {
    std::scoped_lock lock(mMutex);
    mErrorCode = code;
    mErrorDescription = std::move(description);
}

void ScriptedPhotoLibrary::notifyChanged() {
    // Posted and not called directly, so handlers run on the main loop whichever thread asks, as
    // they do for the folder library.
    RunLoop::main().post([this] { changed(); }, this);
}

int ScriptedPhotoLibrary::listCount() const {
    std::scoped_lock lock(mMutex);
    return mListCount;
}

int ScriptedPhotoLibrary::fullImageCount() const {
    std::scoped_lock lock(mMutex);
    return mFullImageCount;
}

}  // namespace platform
