// The viewer that suits a file, by the type of its name's extension.
#include "cloud/BpFile.h"
#include "common/KSFileUtility.h"
#include "ui/viewer/FileConsumer.h"
#include "ui/viewer/MusicConsumer.h"
#include "ui/viewer/PhotoConsumer.h"
#include "ui/viewer/VideoConsumer.h"

namespace {

// N is deduced from the array, so each list of codes can have its own length. An empty name
// matches no list and is not passed to the type detection.
template <std::size_t N>
bool typeIn(const std::string& name, const int (&codes)[N]) {
    if (name.empty()) {
        return false;
    }
    const int type = KSFileUtility::detectFileType(name);
    for (int code : codes) {
        if (type == code) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool FileConsumer::isSupportedVideoFormats(const std::string& name) {
    // Code 10 is also in the sound list, so the order in which a factory asks decides which viewer
    // such a file gets.
    static constexpr int kCodes[] = {9, 10, 34, 42};
    return typeIn(name, kCodes);
}

bool FileConsumer::isSupportedAudioFormats(const std::string& name) {
    static constexpr int kCodes[] = {10, 12, 15, 19, 54, 55, 56, 57};
    return typeIn(name, kCodes);
}

bool FileConsumer::isSupportedImageFormats(const std::string& name) {
    // Shares no code with the video or sound list, so it does not matter where a factory asks for
    // pictures.
    static constexpr int kCodes[] = {1, 2, 4, 5, 6, 7};
    return typeIn(name, kCodes);
}

std::shared_ptr<FileConsumer> FileConsumer::fileConsumerWithFileItem(
    const std::shared_ptr<BpFile>& item, const std::vector<std::shared_ptr<BpFile>>& itemList) {
    if (!item) {
        return nullptr;
    }
    const std::string name = item->mFileName.value_or("");
    // Joined in the same way as ConsumerFileInfo::getCloudPathAtIndex, so both lead to the same
    // cached copy. A changed rule has to change in both places.
    const std::string cloudPath = item->mPath.value_or("") + name;
    // A missing URL becomes an empty string and a viewer is still made, unlike in
    // fileConsumerWithCloudPath, which returns null.
    const std::string url = item->mDownloadUrl.value_or("");
    // Asked before sound: a name of type 10 is in both lists and gets the VideoConsumer.
    if (isSupportedVideoFormats(name)) {
        return std::make_shared<VideoConsumer>(url, cloudPath);
    }
    if (isSupportedImageFormats(name)) {
        // The folder's list is handed over unfiltered, with entries that are not pictures still in
        // it.
        return std::make_shared<PhotoConsumer>(itemList, item);
    }
    if (isSupportedAudioFormats(name)) {
        return std::make_shared<MusicConsumer>(url, cloudPath);
    }
    return nullptr;
}

std::shared_ptr<FileConsumer> FileConsumer::fileConsumerWithFileName(
    const std::string& fileName, const std::string& localPath,
    const std::vector<std::string>& pathList) {
    (void)fileName;  // only the path counts
    if (isSupportedVideoFormats(localPath)) {
        // The constructor with one argument takes a local path; the one with two takes a URL and a
        // cloud path.
        return std::make_shared<VideoConsumer>(localPath);
    }
    if (isSupportedImageFormats(localPath)) {
        // The fallback gives the picture viewer at least one entry to page through.
        const std::vector<std::string> paths =
            pathList.empty() ? std::vector<std::string>{localPath} : pathList;
        return std::make_shared<PhotoConsumer>(paths, localPath);
    }
    if (isSupportedAudioFormats(localPath)) {
        return std::make_shared<MusicConsumer>(localPath);
    }
    return nullptr;
}

std::shared_ptr<FileConsumer> FileConsumer::fileConsumerWithCloudPath(const std::string& cloudPath,
                                                                      const std::string& url) {
    if (url.empty()) {
        return nullptr;
    }
    if (isSupportedImageFormats(cloudPath)) {
        // The URL goes first here, the reverse of this method's own parameters. Both are strings,
        // so a swap would still compile.
        return std::make_shared<PhotoConsumer>(url, cloudPath);
    }
    if (isSupportedVideoFormats(cloudPath)) {
        return std::make_shared<VideoConsumer>(url, cloudPath);
    }
    if (isSupportedAudioFormats(cloudPath)) {
        return std::make_shared<MusicConsumer>(url, cloudPath);
    }
    return nullptr;
}
