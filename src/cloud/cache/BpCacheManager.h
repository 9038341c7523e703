#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "cloud/cache/BpTable.h"
#include "cloud/cache/IBpCacheManager.h"

// The reply cache on disk: the table in "<home>/:bpdb.db" and one body file
// per entry, "<home>/<id>", the id being the MD5 text of the URL followed by
// the login flag ("1" or "0").
class BpCacheManager : public IBpCacheManager {
public:
    // The cache of the application's home folder, made on first use (and
    // anew when the home folder changed).
    static std::shared_ptr<BpCacheManager> defaultManager();

    explicit BpCacheManager(std::filesystem::path homeDir);

    bool isExistCache(const std::string& url, bool isLogin) override;
    std::optional<std::string> getCacheByUrl(const std::string& url, bool isLogin) override;
    bool writeCacheForUrl(const std::string& url, const std::optional<std::string>& date,
                          const std::string& data, bool isLogin) override;
    std::optional<std::string> getDateTimeByUrl(const std::string& url, bool isLogin) override;
    bool saveDateTimeForUrl(const std::string& url, const std::string& date, bool isLogin) override;
    void closeDatabase();

    static std::string entryId(const std::string& url, bool isLogin);
    const std::filesystem::path& homeDir() const { return mHomeDir; }

private:
    std::mutex mMutex;  // one statement or body write at a time
    std::filesystem::path mHomeDir;
    std::filesystem::path mDatabaseAbsolutePath;
    BpTable mTable;
};
