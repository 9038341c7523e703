/*
 * Maps user ids, cloud paths and thumbnail URLs to places in the local cache, and carries out the
 * file operations behind it. The path methods start from mRootDir, which the constructor fixes;
 * ids and cloud paths must pass the component checks before they are joined to it, and a refused
 * one travels on as nullopt. Moves try a rename that cannot replace anything and fall back to a
 * staged copy when source and destination lie on different file systems. The listing methods share
 * mAllLocalPathList, which keeps growing for as long as the manager lives.
 */
#include "common/BpFileManager.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/KSFileUtility.h"
#include "common/NSDataEncryption.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// These names are the layout on disk: with another value, copies stored earlier would no longer be
// found.
constexpr const char* kAppFolder = "Kestrova";
constexpr const char* kCacheFolder = "Cache";
constexpr const char* kHomeFolder = "Home";
constexpr const char* kThumbFolder = "Thumb";
constexpr const char* kRelayFolder = "Relayed";

bool usable(const Text& path) {
    return path && !path->empty();
}

// A backslash is an ordinary byte of a name here: another device's file
// named so has its copy under that very name.
bool safeComponent(std::string_view c) {
    // The NUL test matters because a string_view can carry one while c_str() ends there, so the
    // path opened would be shorter than the path checked.
    return !c.empty() && c != "." && c != ".." && c.find('\0') == std::string_view::npos;
}

bool safeUserId(std::string_view id) {
    return safeComponent(id) && id.find_first_of("/\\") == std::string_view::npos;
}

// "/" and components, where only the last may be empty (a folder path).
bool safeCloudPath(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    // "/a/b/" leaves "a/b/", then "b/", then nothing, and passes. "/a//b" leaves "/b" after the
    // first turn, whose first component is empty, and is refused. "/" alone passes without a turn.
    std::string_view rest = path.substr(1);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        if (!safeComponent(component)) {
            return false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// Compares normalised text only, so neither path has to exist. The slash added to the base keeps
// "/Home/u1" from accepting "/Home/u12/f"; the second test lets the base itself count as below.
bool lexicallyBelow(const std::string& base, const std::string& candidate) {
    std::string b = fs::path(base).lexically_normal().string();
    std::string c = fs::path(candidate).lexically_normal().string();
    if (b.empty() || b.back() != '/') {
        b += '/';
    }
    return c.compare(0, b.size(), b) == 0 || c + "/" == b;
}

// The number of components as a path splits into them ("/" counts as one).
int componentCount(const std::string& path) {
    // "/tmp" counts two, "tmp" and "tmp/" one each, since the empty part after a trailing slash is
    // left out.
    int count = 0;
    for (const fs::path& part : fs::path(path)) {
        if (!part.empty()) {
            ++count;
        }
    }
    return count;
}

// Puts from at to unless something is already at to, in one step where the
// file system allows it.
int placeNoReplace(const std::string& from, const std::string& to) {
    // The kernel checks and moves in one step, so nothing can appear at the destination in
    // between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // These three can mean that the flag is not supported here. Other errors, such as EEXIST or
    // EXDEV, are real answers that moveFile needs to see.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // File systems without the flag: claim the name first, then move onto
    // our own claim.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        return errno;
    }
    // A folder may be renamed onto an empty folder, so mkdir claims the name, failing if it is
    // taken, and the rename then replaces that claim.
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0) {
            return errno;
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            // Saved first, because rmdir may overwrite errno.
            int error = errno;
            ::rmdir(to.c_str());
            return error;
        }
        return 0;
    }
    // A hard link cannot be made over an existing name, so linking and then unlinking moves the
    // file without replacing anything. For a moment it has both names.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    // A taken name or another file system is final; after other errors, such as a file system
    // without hard links, the placeholder below is tried.
    if (errno == EEXIST || errno == EXDEV) {
        return errno;
    }
    // O_EXCL makes creation fail if the name exists, so the empty file that the rename replaces is
    // the one made here.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Without this clean-up a failed move would leave the empty placeholder behind as if it
        // were the file.
        int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// A move across file systems: a copy beside the destination, placed
// without replacing, then the source removed.
// Copies a plain file byte by byte; the library's copy reports a disk that
// fills up as an input/output error. 0 or the system's error.
int copyPlainFile(const std::string& from, const std::string& to, mode_t mode) {
    // O_NOFOLLOW refuses a symbolic link as the last component, so the bytes copied are those of
    // the plain file the caller saw.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        return errno;
    }
    // The mask drops the file type bits that st_mode also carries; the process's umask still
    // applies to the rest.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        // A write may take only part of the buffer: of 65536 bytes read, 40000 may go first and
        // the remaining 25536 in the next turn. An interrupted write adds nothing to done and is
        // repeated.
        for (ssize_t done = 0; done < n && error == 0;) {
            ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) {
                error = errno;
            }
            done += w > 0 ? w : 0;
        }
        if (error != 0) {
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only on close, so its result counts too, unless an
    // earlier error is already known.
    if (::close(out) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

// Copies into a fresh folder beside the destination, so that the last step is a rename within one
// file system and a half-written copy never carries the final name. On failure errno holds the
// reason, even after the clean-up.
bool moveAcrossDevices(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::string temp = to + ".move-XXXXXX";
    // mkdtemp writes the generated letters into the string itself, hence data().
    if (::mkdtemp(temp.data()) == nullptr) {
        return false;
    }
    fs::path staged = fs::path(temp) / "item";
    int error = 0;
    struct stat st;
    // lstat does not follow links, so a symbolic link takes the other branch, where it is copied
    // as a link. A source that cannot be examined goes there too, and the library call reports the
    // error.
    if (::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        error = copyPlainFile(from, staged.string(), st.st_mode);
    } else {
        fs::copy(from, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        error = ec ? ec.value() : 0;
    }
    if (error == 0) {
        error = placeNoReplace(staged.string(), to);
    }
    // The clean-up's own errors would hide why the move failed.
    fs::remove_all(temp, ec);
    if (error == 0) {
        // Runs only after the copy has its final name; a failure before that leaves the source
        // untouched.
        fs::remove_all(from, ec);
    }
    // Set last, since the removals above may change errno.
    errno = error;
    return error == 0;
}

}  // namespace

BpFileManager::BpFileManager()
    : mRootDir((platform::Paths::documents() / kAppFolder / kCacheFolder).string() + "/") {}

std::shared_ptr<BpFileManager> BpFileManager::manager() {
    // Each call makes a new object with an empty path list, not a shared instance.
    return std::make_shared<BpFileManager>();
}

bool BpFileManager::isSafeUserId(std::string_view userId) {
    return safeUserId(userId);
}

bool BpFileManager::mkDir(const Text& path) {
    if (!usable(path) || componentCount(*path) == 0) {
        return false;
    }
    if (componentCount(*path) == 1) {
        return ::mkdir(path->c_str(), 0755) == 0;
    }
    std::error_code ec;
    // create_directories returns whether it made something, not whether the folder is there, so
    // the result comes from the check that follows.
    fs::create_directories(*path, ec);
    return !ec && fs::is_directory(*path, ec);
}

bool BpFileManager::createFile(const Text& path) {
    if (!usable(path)) {
        return false;
    }
    fs::path parent = fs::path(*path).parent_path();
    if (!parent.empty()) {
        // The result is ignored because a single-component parent that already exists gives false;
        // the write below decides.
        mkDir(parent.string());
    }
    return platform::writeFileAtomically(*path, "", 0644);
}

bool BpFileManager::isDirExist(const Text& path) {
    std::error_code ec;
    return usable(path) && fs::is_directory(*path, ec);
}

bool BpFileManager::isFileExist(const Text& path) {
    std::error_code ec;
    // exists follows links, so a link whose target is gone does not count as a file.
    return usable(path) && fs::exists(*path, ec) && !fs::is_directory(*path, ec);
}

bool BpFileManager::removeDir(const Text& path) {
    std::error_code ec;
    // symlink_status looks at the item itself, so a dangling link counts as present and can be
    // removed; the link goes, not its target.
    bool ok = usable(path) && fs::exists(fs::symlink_status(*path, ec));
    std::string error = ok ? "(null)" : "no such file or folder";
    if (ok && fs::remove_all(*path, ec) == static_cast<std::uintmax_t>(-1)) {
        ok = false;
        error = ec.message();
    }
    platform::logf("/n************/nRemoveDir:%s\nError:%s", textOrNull(path).c_str(),
                   error.c_str());
    return ok;
}

bool BpFileManager::removeFile(const Text& path) {
    std::error_code ec;
    if (!usable(path) || !fs::exists(fs::symlink_status(*path, ec))) {
        return false;
    }
    // remove_all takes whatever the path names, so a folder goes with all its contents here as
    // well.
    return fs::remove_all(*path, ec) != static_cast<std::uintmax_t>(-1) && !ec;
}

bool BpFileManager::moveFile(const Text& source, const Text& destination) {
    if (!usable(source) || !usable(destination)) {
        return false;
    }
    int error = placeNoReplace(*source, *destination);
    if (error == EXDEV) {
        struct stat st;
        // A rename between file systems can report EXDEV without saying whether the destination
        // exists, so that is checked before a long copy. Only ENOENT counts as free, not an lstat
        // that failed for another reason. The final placement checks again.
        return ::lstat(destination->c_str(), &st) != 0 && errno == ENOENT &&
               moveAcrossDevices(*source, *destination);
    }
    return error == 0;
}

std::uint64_t BpFileManager::getFileSize(const Text& path) {
    struct stat st;
    if (!usable(path) || ::stat(path->c_str(), &st) != 0) {
        return 0;
    }
    // 0 is also the size of an empty file, so callers cannot tell that from a failure. Links are
    // followed here, unlike in getDirSize.
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t BpFileManager::getDirSize(const Text& path) {
    std::error_code ec;
    if (!usable(path) || !fs::is_directory(fs::symlink_status(*path, ec))) {
        return 0;
    }
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(*path, fs::directory_options::skip_permission_denied, ec);
    // An error in the walk ends it and the total so far is returned. Errors on single entries use
    // their own variable, so they do not stop the loop.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        if (it->is_directory(entryError) && !it->is_symlink(entryError)) {
            continue;
        }
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0) {
            total += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return total;
}

bool BpFileManager::isSupportedImageFormats(const Text& path) {
    // Code 3 is left out although KSFileUtility::isImageFile accepts it, so such files land in
    // getOtherLocalPathListWithUserID.
    switch (KSFileUtility::detectFileType(path)) {
        case 1:
        case 2:
        case 4:
        case 5:
        case 6:
        case 7:
            return true;
        default:
            return false;
    }
}

std::uint64_t BpFileManager::getCacheSize() {
    return getDirSize(mRootDir);
}

bool BpFileManager::clearCache() {
    std::error_code ec;
    // Checked first because removeDir returns false when nothing is there, whereas an absent cache
    // is already clear.
    if (!fs::exists(fs::symlink_status(mRootDir, ec))) {
        return true;
    }
    return removeDir(mRootDir);
}

Text BpFileManager::getThumbUrl(const Text& url, int thumbType) {
    int index = thumbType - kFirstThumbType;
    if (!url || index < 0 || index >= static_cast<int>(kThumbSuffixes.size())) {
        return std::nullopt;
    }
    // Type 102 gives index 2, so "a" becomes "a?s=180X" and "a?b=1" becomes "a?b=1&s=180X".
    const char* separator = url->find('?') == std::string::npos ? "?" : "&";
    return *url + separator + std::string(kThumbSuffixes[static_cast<std::size_t>(index)]);
}

Text BpFileManager::getThumbFilePath(const Text& url, int thumbType) {
    Text sized = getThumbUrl(url, thumbType);
    if (!sized) {
        return std::nullopt;
    }
    // The digest covers the size argument, so each size of one picture has its own file.
    return mRootDir + kThumbFolder + "/" + getMd5ByUrl(*sized);
}

bool BpFileManager::isThumbFileExist(const Text& url, int thumbType) {
    Text path = getThumbFilePath(url, thumbType);
    return path && isFileExist(path);
}

Text BpFileManager::getUserDir(const Text& userId) {
    if (!userId || !safeUserId(*userId)) {
        return std::nullopt;
    }
    return mRootDir + kHomeFolder + "/" + *userId;
}

Text BpFileManager::getUserRelayDir(const Text& userId) {
    if (!userId || !safeUserId(*userId)) {
        return std::nullopt;
    }
    return mRootDir + kRelayFolder + "/" + *userId;
}

Text BpFileManager::getUserFilePath(const Text& userId, const Text& cloudPath) {
    Text userDir = getUserDir(userId);
    if (!userDir || !cloudPath || !safeCloudPath(*cloudPath)) {
        return std::nullopt;
    }
    // The cloud path brings its own leading slash: "u1" and "/a/b.txt" end in "Home/u1/a/b.txt".
    std::string path = *userDir + *cloudPath;
    if (!lexicallyBelow(*userDir, path)) {
        return std::nullopt;
    }
    return path;
}

bool BpFileManager::isUserFilePathExist(const Text& userId, const Text& cloudPath) {
    Text path = getUserFilePath(userId, cloudPath);
    return path && isFileExist(path);
}

Text BpFileManager::getUserFromLocalFilePath(const Text& localPath) {
    std::string home = mRootDir + kHomeFolder + "/";
    // A comparison of text: the path must spell the root just as mRootDir does.
    if (!localPath || localPath->compare(0, home.size(), home) != 0) {
        return std::nullopt;
    }
    std::string rest = localPath->substr(home.size());
    // Without a further slash the whole rest is the user, so the user's folder itself is accepted
    // too.
    std::string user = rest.substr(0, rest.find('/'));
    if (!safeUserId(user)) {
        return std::nullopt;
    }
    return user;
}

Text BpFileManager::getCloudFilePathFromLocalFilePath(const Text& localPath) {
    Text user = getUserFromLocalFilePath(localPath);
    if (!user) {
        return std::nullopt;
    }
    // Reverses getUserFilePath by skipping the root, "Home", one slash and the user id: for "u1"
    // that is the root's length plus 7, which leaves "/a/b.txt". The user's own folder gives an
    // empty string, not nullopt.
    std::string cloudPath =
        localPath->substr(mRootDir.size() + std::strlen(kHomeFolder) + 1 + user->size());
    if (!cloudPath.empty() && !safeCloudPath(cloudPath)) {
        return std::nullopt;
    }
    return cloudPath;
}

std::vector<std::string> BpFileManager::getAllLocalPathListWithUserID(const Text& userId) {
    // Created once and never emptied here, so a second listing on the same manager, filtered or
    // not, also returns what the first one found.
    if (!mAllLocalPathList) {
        mAllLocalPathList = std::make_unique<std::vector<std::string>>();
    }
    // The copies of the drive's files, then the files relayed to the user.
    for (const Text& userDir : {getUserDir(userId), getUserRelayDir(userId)}) {
        std::error_code ec;
        if (!userDir || !fs::is_directory(*userDir, ec)) {
            continue;
        }
        fs::recursive_directory_iterator it(*userDir, fs::directory_options::skip_permission_denied,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Built from userDir so that paths under Home keep the prefix getUserFromLocalFilePath
            // compares.
            std::string full = *userDir + "/" + it->path().lexically_relative(*userDir).string();
            if (isFileExist(full) && getFileSize(full) != 0) {
                mAllLocalPathList->push_back(std::move(full));
            }
        }
    }
    return *mAllLocalPathList;
}

std::vector<std::string> BpFileManager::getImageLocalPathListWithUserID(const Text& userId) {
    std::vector<std::string> kept;
    // The listing returns a copy, so moving strings out of it leaves the manager's own list
    // intact.
    for (std::string& path : getAllLocalPathListWithUserID(userId)) {
        if (isSupportedImageFormats(path)) {
            kept.push_back(std::move(path));
        }
    }
    return kept;
}

std::vector<std::string> BpFileManager::getVideoLocalPathListWithUserID(const Text& userId) {
    std::vector<std::string> kept;
    for (std::string& path : getAllLocalPathListWithUserID(userId)) {
        if (KSFileUtility::isVedioFile(path)) {
            kept.push_back(std::move(path));
        }
    }
    return kept;
}

std::vector<std::string> BpFileManager::getOtherLocalPathListWithUserID(const Text& userId) {
    std::vector<std::string> kept;
    for (std::string& path : getAllLocalPathListWithUserID(userId)) {
        // The image and video codes do not overlap, so each listed path belongs to exactly one of
        // the three filtered lists.
        if (!isSupportedImageFormats(path) && !KSFileUtility::isVedioFile(path)) {
            kept.push_back(std::move(path));
        }
    }
    return kept;
}

// Thumbnail file names depend on this digest; another one would leave those already downloaded
// unfound.
std::string BpFileManager::getMd5ByUrl(std::string_view text) {
    return NSDataEncryption::md5Hex(text);
}
