/*
 * Stores server replies in two halves: a table row that holds the path, and the body file at that
 * path. A lookup turns URL and login flag into an id, the id into the stored path, and the path
 * into bytes. A write makes the row first and the body second, so a row may exist without its
 * body. Lookups, writes and closing take mMutex, which keeps the two halves in step between
 * threads.
 */
#include "cloud/cache/BpCacheManager.h"

#include <fstream>

#include "cloud/Util.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"

// Members are initialised in the order they are declared, so mHomeDir has to stay declared before
// the database path, and that before mTable. The parameter is empty after the move; the path is
// built from the member.
BpCacheManager::BpCacheManager(std::filesystem::path homeDir)
    : mHomeDir(std::move(homeDir)),
      mDatabaseAbsolutePath(mHomeDir / ":bpdb.db"),
      mTable(mDatabaseAbsolutePath) {}

std::shared_ptr<BpCacheManager> BpCacheManager::defaultManager() {
    static std::mutex mutex;
    static std::shared_ptr<BpCacheManager> manager;
    auto home = platform::Paths::home();
    // Guards only the static pointer. A manager replaced after a change of home folder stays
    // usable for callers that still hold it.
    std::scoped_lock lock(mutex);
    if (!manager || manager->homeDir() != home) {
        manager = std::make_shared<BpCacheManager>(home);
    }
    return manager;
}

std::string BpCacheManager::entryId(const std::string& url, bool isLogin) {
    return Util::md5(url + (isLogin ? "1" : "0"));
}

bool BpCacheManager::isExistCache(const std::string& url, bool isLogin) {
    std::scoped_lock lock(mMutex);
    auto id = entryId(url, isLogin);
    if (!mTable.exists(id)) {
        return false;
    }
    // A row alone is no hit, since its body may never have been written. The error_code form makes
    // a failed check read as false instead of throwing.
    auto path = mTable.path(id);
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

std::optional<std::string> BpCacheManager::getCacheByUrl(const std::string& url, bool isLogin) {
    std::scoped_lock lock(mMutex);
    auto path = mTable.path(entryId(url, isLogin));
    if (!path) {
        return std::nullopt;
    }
    return platform::readFile(*path);
}

bool BpCacheManager::writeCacheForUrl(const std::string& url,
                                      const std::optional<std::string>& date,
                                      const std::string& data, bool isLogin) {
    std::scoped_lock lock(mMutex);
    if (!mTable.isOpen()) {
        return false;
    }
    auto id = entryId(url, isLogin);
    // The date is stored only with a new row; for an id already present, saveDateTimeForUrl() is
    // what changes it.
    if (!mTable.exists(id) && !mTable.insert(id, url, (mHomeDir / id).string(), date, isLogin)) {
        return false;
    }
    auto path = mTable.path(id);
    if (!path) {
        return false;
    }
    // A reply cache needs no fsync: a body lost in a crash is fetched again.
    // Written beside and renamed, so a reader never sees half a body.
    std::filesystem::path target(*path);
    std::filesystem::path temporary = target;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.good()) {
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    return !ec;
}

std::optional<std::string> BpCacheManager::getDateTimeByUrl(const std::string& url, bool isLogin) {
    std::scoped_lock lock(mMutex);
    return mTable.date(entryId(url, isLogin));
}

bool BpCacheManager::saveDateTimeForUrl(const std::string& url, const std::string& date,
                                        bool isLogin) {
    std::scoped_lock lock(mMutex);
    return mTable.updateDate(entryId(url, isLogin), date);
}

void BpCacheManager::closeDatabase() {
    std::scoped_lock lock(mMutex);
    mTable.closeDatabase();
}
