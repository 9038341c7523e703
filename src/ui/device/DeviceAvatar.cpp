/*
 * Finds, decodes and caches avatar pictures. forPeer turns a peer id into a path and hands it to
 * load, which looks at the file's size and time of change before it trusts the cached image and
 * decodes again when either differs. All callers share one cache, whose list holds the order of
 * use and whose map holds the images under the same paths.
 */
#include "ui/device/DeviceAvatar.h"

#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <utility>

#include "peer/TpFileManager.h"
#include "platform/Image.h"
#include "platform/Settings.h"

namespace fs = std::filesystem;

namespace {

struct DeviceAvatarEntry {
    std::uintmax_t size = 0;
    fs::file_time_type changed;
    QImage image;
};

struct DeviceAvatarCache {
    std::list<std::string> order;  // newest first
    std::map<std::string, DeviceAvatarEntry> entries;
    int decodes = 0;
};

DeviceAvatarCache& deviceAvatarCache() {
    static DeviceAvatarCache cache;
    return cache;
}

QImage deviceAvatarDecode(const std::string& path, std::uintmax_t size) {
    // The size is checked before the file is opened for decoding.
    if (size == 0 || size > platform::settings()->peer.avatarMaxBytes) {
        return {};
    }
    platform::Image::DecodeOptions options;
    options.coverWidth = DeviceAvatar::kSide;
    options.coverHeight = DeviceAvatar::kSide;
    options.maxPixels = DeviceAvatar::kMaxPixels;
    auto picture = platform::Image::decodeFile(path, options);
    if (!picture || picture->empty()) {
        return {};
    }
    int w = picture->width();
    int h = picture->height();
    if (w > DeviceAvatar::kSide || h > DeviceAvatar::kSide) {
        // The longer edge becomes kSide: 256 by 100 is scaled by 0.5 to 128 by 50. The floor of 1
        // keeps a very thin picture from losing an edge.
        const double scale = double(DeviceAvatar::kSide) / std::max(w, h);
        w = std::max(1, int(w * scale));
        h = std::max(1, int(h * scale));
        *picture = picture->resized(w, h);
    }
    const auto format = picture->channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage out(picture->width(), picture->height(), format);
    // Copied row by row because QImage aligns its lines to four bytes: 50 RGB pixels fill 150
    // bytes of a 152-byte line.
    for (int y = 0; y < picture->height(); ++y) {
        std::memcpy(out.scanLine(y), picture->row(y), picture->stride());
    }
    return out;
}

}  // namespace

namespace DeviceAvatar {

QImage forPeer(const Text& peerId) {
    if (!peerId || peerId->empty()) {
        return {};
    }
    auto files = TpFileManager::manager();
    if (!files->isAvatarExist(peerId)) {
        return {};
    }
    auto path = files->getAvatarPath(peerId);
    return path ? load(*path) : QImage();
}

QImage load(const std::string& path) {
    auto& cache = deviceAvatarCache();
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) {
        // A file that has gone leaves both containers, which must keep the same keys.
        cache.entries.erase(path);
        cache.order.remove(path);
        return {};
    }
    const auto size = fs::file_size(path, ec);
    const auto changed = fs::last_write_time(path, ec);
    if (ec) {
        return {};
    }
    auto found = cache.entries.find(path);
    if (found != cache.entries.end() && found->second.size == size &&
        found->second.changed == changed) {
        cache.order.remove(path);
        cache.order.push_front(path);
        return found->second.image;
    }
    ++cache.decodes;
    QImage image = deviceAvatarDecode(path, size);
    cache.order.remove(path);
    cache.order.push_front(path);
    // A failed decode is stored as a null image too, so a broken file is not tried again until its
    // size or time changes.
    cache.entries[path] = DeviceAvatarEntry{size, changed, image};
    // The path just used stands at the front, so the back is the one unused for longest.
    while (cache.order.size() > kCacheSize) {
        cache.entries.erase(cache.order.back());
        cache.order.pop_back();
    }
    return image;
}

void forget() {
    auto& cache = deviceAvatarCache();
    cache.entries.clear();
    cache.order.clear();
}

int decodeCount() {
    return deviceAvatarCache().decodes;
}

}  // namespace DeviceAvatar
