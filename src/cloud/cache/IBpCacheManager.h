#pragma once

#include <optional>
#include <string>

// The reply cache of the command loaders, keyed by the request URL with its
// arguments and a login flag.
class IBpCacheManager {
public:
    virtual ~IBpCacheManager() = default;
    virtual bool isExistCache(const std::string& url, bool isLogin) = 0;
    virtual std::optional<std::string> getCacheByUrl(const std::string& url, bool isLogin) = 0;
    virtual bool writeCacheForUrl(const std::string& url, const std::optional<std::string>& date,
                                  const std::string& data, bool isLogin) = 0;
    virtual std::optional<std::string> getDateTimeByUrl(const std::string& url, bool isLogin) = 0;
    virtual bool saveDateTimeForUrl(const std::string& url, const std::string& date,
                                    bool isLogin) = 0;
};
