/*
 * Sends cache clearing and cache measuring to the shared BpThread worker and hands the results to
 * a listener, while the path and size-format calls are answered directly on the caller's thread.
 * Each posted task holds the listener by shared pointer, so the caller may let go of it; with a
 * null listener the work is still done and nobody is told.
 */
#include "ui/shell/KsFileManager.h"

#include "cloud/scheduler/BpThread.h"
#include "common/BpFileManager.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "services/BPSystem.h"
#include "ui/shell/ShellNotifications.h"

void KsFileManager::clearCacheWithListener(std::shared_ptr<KsCleanerListener> listener) {
    // Observers run while the cached data still exists.
    platform::NotificationCenter::defaultCenter().post(kCleanCacheFinishedNotification);
    auto& worker = BpThread::instance();
    worker.start();
    worker.post([listener] {
        auto rerave = TpRerave::defaultRerave();
        rerave->stopAllTask();
        rerave->clearAllIcon();
        // The order matters: tasks stop and the database is released before the caches are
        // cleared. It is created again even if clearing failed, so the engine is not left without
        // one.
        SMPDbUtil::releaseDefault();
        bool ok = BpFileManager::manager()->clearCache() && TpFileManager::manager()->clearCache();
        SMPDbUtil::defaultSMPDb()->createDatabase();
        if (listener) {
            platform::RunLoop::main().post(
                [listener, ok] { listener->onCompletedWithStatus(ok ? 0 : 1); });
        }
    });
}

void KsFileManager::getCacheSizeWithListener(std::shared_ptr<KsCleanerListener> listener) {
    auto& worker = BpThread::instance();
    worker.start();
    worker.post([listener] {
        std::uint64_t size =
            BpFileManager::manager()->getCacheSize() + TpFileManager::manager()->getCacheSize();
        if (listener) {
            listener->onGetCacheSize(size);
        }
    });
}

std::string KsFileManager::getCloudAlbumRemotePath() {
    return BpFileManager::manager()->getImageCloudPath();
}

std::string KsFileManager::getCloudAlbumBackupPath() {
    return TpFileManager::manager()->getReraveAlumbBackupPath();
}

std::optional<std::string> KsFileManager::formattedFileSize(std::uint64_t bytes) {
    return BPSystem::formattedFileSize(bytes);
}
