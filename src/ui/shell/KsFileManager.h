#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KsCleanerListener {
public:
    virtual ~KsCleanerListener() = default;
    // 0 success, 1 failure; on the main thread.
    virtual void onCompletedWithStatus(int status) { (void)status; }
    // On the cloud client's worker thread.
    virtual void onGetCacheSize(std::uint64_t bytes) { (void)bytes; }
};

// The cloud client's cache and the peer engine's folders behind a few calls:
// clearing both, their size, and the album backup paths.
class KsFileManager {
public:
    static void clearCacheWithListener(std::shared_ptr<KsCleanerListener> listener);
    static void getCacheSizeWithListener(std::shared_ptr<KsCleanerListener> listener);
    static std::string getCloudAlbumRemotePath();
    static std::string getCloudAlbumBackupPath();
    static std::optional<std::string> formattedFileSize(std::uint64_t bytes);
};
