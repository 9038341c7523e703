#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/cache/IBpCacheManager.h"
#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/loader/BpUrlLoader.h"
#include "cloud/scheduler/BpFuture.h"

// One request/reply exchange of a command: collects the body, answers a
// 304 from the reply cache, bounds the whole exchange with its watchdog and
// hands the target exactly one result, on the thread that ran it.
//
// Only complete 200 replies of GET requests to hosts other than the
// member-account and user-information services are kept in the cache, and
// only those requests ask "If-Modified-Since".
class BpDataLoader : public BpFuture,
                     public IBpUrlLoaderListenner,
                     public std::enable_shared_from_this<BpDataLoader> {
public:
    using Target = std::function<void(const std::shared_ptr<BpDataLoaderResult>&)>;

    BpDataLoader();
    ~BpDataLoader() override;

    void setUrl(std::string url);
    void addArgWithKey(const std::string& key, const std::string& value);
    void addCookieWithKey(const std::string& key, const std::string& value);
    void removeCookieWithKey(const std::string& key);
    virtual void setHttpMethodPostWithData(std::string data);
    void setHeaderFieldWithKey(const std::string& key, const std::string& value);
    // A command that changes what the service holds (BpUrlLoader::setChangesService).
    void setChangesService() { mUrlLoader->setChangesService(); }
    void setUserData(std::any data) { mUserData = std::move(data); }
    const std::any& getUserData() const { return mUserData; }
    void setLogin(bool isLogin) { mIsLogin = isLogin; }
    void setCacheManager(std::shared_ptr<IBpCacheManager> cache) {
        mCacheManager = std::move(cache);
    }
    // The target keeps what it captures alive until its one call, or until
    // the loader is cancelled.
    void setTarget(Target target);

    void run() override;
    void cancel() override;
    bool isCancelled() const override;

    // The base does not parse.
    virtual std::optional<nlohmann::json> parse(const std::string& body, std::string* error);

    // A parse of a reply body that may run on any thread: what it needs of
    // the moment (a session key) is taken when it is made, on the loader's
    // thread.
    using Parser = std::function<std::optional<nlohmann::json>(const std::string& body)>;

    void onResponse(int status, const platform::HeaderFields& header, BpUrlLoader& loader) override;
    void onReceive(std::string_view data, BpUrlLoader& loader) override;
    void onComplete(int code, BpUrlLoader& loader) override;

    // The request, for filling what the wrappers above do not cover.
    const std::shared_ptr<BpUrlLoader>& urlLoader() const { return mUrlLoader; }

protected:
    // The parser of this loader's replies; none (the base's) leaves the
    // parse result empty. Replies are parsed off the loader's thread, so
    // that no reply holds that thread's loop.
    virtual Parser parser() const;

    // Last preparation of the request on the thread that runs it: 0, or the
    // code with which the exchange ends before anything is sent (through
    // the target, on the loop, never inside run()).
    virtual int prepareRequest();
    // The final say on a result's code once its body is parsed.
    virtual int checkedCode(int code, const std::optional<nlohmann::json>& parsed) const;

private:
    bool isCacheable() const;
    void startExchange();
    void failLocally(int code);
    void deliver(const std::shared_ptr<BpDataLoaderResult>& result);
    void onWatchdog();
    // Hands the result over once the body is parsed (off this thread when
    // the loader parses); store writes it to the reply cache.
    void finishWithBody(std::string body, int code, bool store);
    void finishParsed(std::optional<nlohmann::json> parsed, int code, bool store);

    std::optional<std::string> mLastModifiedTime;
    std::shared_ptr<IBpCacheManager> mCacheManager;
    std::shared_ptr<BpDataLoaderResult> mDataLoaderResult;
    std::shared_ptr<BpUrlLoader> mUrlLoader;
    bool mIsLogin = false;
    std::string mUrl;
    std::string mReceivedData;
    int mStatus = 0;
    std::any mUserData;

    mutable std::mutex mMutex;  // the target, the watchdog and the loop
    Target mTarget;
    std::shared_ptr<platform::RunLoop> mLoop;
    platform::RunLoop::Id mWatchdog = 0;
};
