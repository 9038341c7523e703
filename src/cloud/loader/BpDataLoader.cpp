/*
 * Runs one exchange for a command, from the cache lookup to a single call of the target. run()
 * claims the calling thread's loop, makes the request conditional when a stored copy exists, and
 * starts the URL loader with this object as its listener. onResponse(), onReceive() and
 * onComplete() gather status and body; finishWithBody() and finishParsed() turn them into the one
 * shared result, and every result leaves through deliver(). Address, arguments and cache manager
 * have to be set before run().
 */
#include "cloud/loader/BpDataLoader.h"

#include "cloud/cache/BpCacheManager.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"

namespace {

// Room reserved for a reply body before its first chunk.
constexpr std::size_t kInitialBodyCapacity = 100;

// Where reply bodies are decrypted, inflated and parsed, one at a time.
platform::SerialQueue& parseQueue() {
    static platform::SerialQueue queue("cloud-replies");
    return queue;
}

}  // namespace

BpDataLoader::BpDataLoader()
    : mCacheManager(BpCacheManager::defaultManager()),
      mDataLoaderResult(std::make_shared<BpDataLoaderResult>()),
      mUrlLoader(std::make_shared<BpUrlLoader>()) {
    mReceivedData.reserve(kInitialBodyCapacity);
}

BpDataLoader::~BpDataLoader() {
    // A loader dropped before its end takes its timer with it. The timer holds only a weak
    // reference, so this merely spares the loop a useless wake-up.
    std::scoped_lock lock(mMutex);
    if (mWatchdog != 0 && mLoop) {
        mLoop->cancel(mWatchdog);
    }
}

void BpDataLoader::setUrl(std::string url) {
    // Copied before the move: isCacheable() and the log use the address without arguments, while
    // the URL loader builds the full one.
    mUrl = url;
    mUrlLoader->setUrl(std::move(url));
}

void BpDataLoader::addArgWithKey(const std::string& key, const std::string& value) {
    mUrlLoader->addArgWithKey(key, value);
}

void BpDataLoader::addCookieWithKey(const std::string& key, const std::string& value) {
    mUrlLoader->addCookieWithKey(key, value);
}

void BpDataLoader::removeCookieWithKey(const std::string& key) {
    mUrlLoader->removeCookieWithKey(key);
}

void BpDataLoader::setHttpMethodPostWithData(std::string data) {
    mUrlLoader->setHttpMethodPostWithData(std::move(data));
}

void BpDataLoader::setHeaderFieldWithKey(const std::string& key, const std::string& value) {
    mUrlLoader->setHeaderFieldWithKey(key, value);
}

void BpDataLoader::setTarget(Target target) {
    std::scoped_lock lock(mMutex);
    mTarget = std::move(target);
}

bool BpDataLoader::isCacheable() const {
    // A null cache manager turns caching off. Callers touch the manager only after this returned
    // true, so the null test has to stay here.
    return mCacheManager && mUrlLoader->isGet() && !BpProtocolAdapter::isAccountUrl(mUrl);
}

void BpDataLoader::run() {
    {
        std::scoped_lock lock(mMutex);
        if (mLoop || mIsCancelled) {
            return;  // a loader runs once
        }
        // Doubles as the mark that run() has begun. Timers, parsed replies and local failures all
        // come back to this loop.
        mLoop = platform::RunLoop::currentShared();
    }
    // Comes before the cache key is built, so that arguments an override adds become part of the
    // key.
    if (int refused = prepareRequest(); refused != 0) {
        failLocally(refused);
        return;
    }
    mUrlLoader->setMaxResponseBytes(platform::settings()->cloud.replyMaxBytes);
    if (isCacheable()) {
        // The key is the full address with its arguments in order. onResponse() reads and
        // finishParsed() writes under the same string, so arguments must not change once the
        // request runs.
        std::string key = mUrlLoader->getParamUrl();
        if (mCacheManager->isExistCache(key, mIsLogin)) {
            mLastModifiedTime = mCacheManager->getDateTimeByUrl(key, mIsLogin);
            mUrlLoader->setExistTime(mLastModifiedTime);
        }
    }
    startExchange();
}

void BpDataLoader::startExchange() {
    auto self = shared_from_this();
    // The two loaders now hold each other, which keeps both alive while the request is open. The
    // URL loader breaks the ring by giving up its listener when it ends or is cancelled.
    mUrlLoader->setListener(self);
    {
        std::weak_ptr<BpDataLoader> weak = self;
        auto after = platform::ms(platform::settings()->cloud.dataLoaderWatchdogMs);
        std::scoped_lock lock(mMutex);
        mWatchdog = mLoop->postDelayed(after, [weak] {
            if (auto loader = weak.lock()) {
                loader->onWatchdog();
            }
        });
    }
    mUrlLoader->run();
}

void BpDataLoader::failLocally(int code) {
    auto self = shared_from_this();
    // The strong reference matters: no exchange has started, so without it a loader nobody else
    // keeps would be gone before its target heard the code.
    mLoop->post([self, code] {
        if (self->mIsCancelled) {
            return;
        }
        auto result = self->mDataLoaderResult;
        result->mErrCode = code;
        result->mUserData = self->mUserData;
        self->deliver(result);
    });
}

void BpDataLoader::cancel() {
    if (mIsCancelled.exchange(true)) {
        return;
    }
    mUrlLoader->cancel();
    // Released after the lock: it may hold the last reference to whoever
    // owns this loader.
    Target dropped;
    std::scoped_lock lock(mMutex);
    if (mWatchdog != 0 && mLoop) {
        mLoop->cancel(mWatchdog);
        mWatchdog = 0;
    }
    dropped = std::exchange(mTarget, nullptr);
}

bool BpDataLoader::isCancelled() const {
    return mIsCancelled;
}

std::optional<nlohmann::json> BpDataLoader::parse(const std::string&, std::string* error) {
    if (error != nullptr) {
        error->clear();
    }
    return std::nullopt;
}

// A null parser makes finishWithBody() call parse() directly on the loop's thread instead of going
// through the queue.
BpDataLoader::Parser BpDataLoader::parser() const {
    return nullptr;
}

int BpDataLoader::prepareRequest() {
    return 0;
}

int BpDataLoader::checkedCode(int code, const std::optional<nlohmann::json>&) const {
    return code;
}

void BpDataLoader::deliver(const std::shared_ptr<BpDataLoaderResult>& result) {
    Target target;
    {
        std::scoped_lock lock(mMutex);
        if (mWatchdog != 0) {
            mLoop->cancel(mWatchdog);
            mWatchdog = 0;
        }
        // Taking the target out under the lock limits it to one call. The call itself is made with
        // the lock released, because a target may call cancel(), which locks the same mutex.
        target = std::exchange(mTarget, nullptr);
    }
    if (target && !mIsCancelled) {
        target(result);
    }
}

void BpDataLoader::onResponse(int status, const platform::HeaderFields& header, BpUrlLoader&) {
    mStatus = status;
    auto result = mDataLoaderResult;
    result->mErrCode = (status == 200 || status == 304) ? 0 : status;
    auto modified = header.find("Last-Modified");
    // Replaces the date that was sent, so that finishParsed() stores a new body with the date that
    // came with it, or with none.
    mLastModifiedTime =
        modified == header.end() ? std::nullopt : std::optional<std::string>(modified->second);
    result->mHttpHeaders = header;
    if (status != 304) {
        return;
    }
    std::optional<std::string> cached;
    if (isCacheable()) {
        cached = mCacheManager->getCacheByUrl(mUrlLoader->getParamUrl(), mIsLogin);
    }
    if (!cached) {
        // Nothing of ours was asked about: a 304 without a stored body is
        // no reply at all.
        result->mErrCode = 304;
        return;
    }
    // The cancel makes the URL loader drop its listener, which may be the last reference to this
    // object. No onComplete() follows it, so the exchange is finished here with code 0, and
    // nothing is stored because the body came from the cache.
    auto keep = shared_from_this();
    mUrlLoader->cancel();
    finishWithBody(std::move(*cached), 0, false);
}

void BpDataLoader::onReceive(std::string_view data, BpUrlLoader& loader) {
    if (mIsCancelled) {
        return;
    }
    std::uint64_t cap = platform::settings()->cloud.replyMaxBytes;
    // A cap of 0 means no bound. With a cap of 1000 and 900 bytes held, a chunk of 100 still fits
    // and one of 101 ends the exchange.
    if (cap != 0 && mReceivedData.size() + data.size() > cap) {
        // The connection holds to the same bound; this one keeps a body
        // that arrives by any other way from growing past it.
        auto keep = shared_from_this();
        // Cancelling silences the URL loader, so its completion has to be supplied by hand on the
        // next line.
        loader.cancel();
        onComplete(platform::UrlError::DataLengthExceedsMaximum, loader);
        return;
    }
    mReceivedData.append(data);
}

void BpDataLoader::onComplete(int code, BpUrlLoader&) {
    auto keep = shared_from_this();
    if (code == platform::UrlError::DataLengthExceedsMaximum) {
        // Too long a reply is neither decrypted nor parsed nor kept.
        platform::logf("cloud: the reply from %s is longer than %llu bytes", mUrl.c_str(),
                       static_cast<unsigned long long>(platform::settings()->cloud.replyMaxBytes));
        std::string().swap(mReceivedData);
        auto result = mDataLoaderResult;
        result->mErrCode = code;
        result->mContent.reset();
        result->mParseResult.reset();
        result->mUserData = mUserData;
        deliver(result);
        return;
    }
    // A connection error outranks the HTTP status noted by onResponse(). A complete 404 reply
    // gives 404, and its body is still parsed and handed over.
    int errCode = code != 0 ? code : mDataLoaderResult->mErrCode;
    bool store = code == 0 && mStatus == 200 && isCacheable();
    finishWithBody(std::exchange(mReceivedData, std::string()), errCode, store);
}

void BpDataLoader::finishWithBody(std::string body, int code, bool store) {
    {
        // The exchange is over: the parse is not part of it.
        std::scoped_lock lock(mMutex);
        if (mWatchdog != 0) {
            mLoop->cancel(mWatchdog);
            mWatchdog = 0;
        }
    }
    auto result = mDataLoaderResult;
    result->mContent = body;
    result->mUserData = mUserData;
    Parser parse = parser();
    if (!parse) {
        finishParsed(this->parse(body, nullptr), code, store);
        return;
    }
    // Told the outcome on its own loop once parsed; a loader cancelled
    // meanwhile tells nobody.
    auto self = shared_from_this();
    auto loop = mLoop;
    parseQueue().post([self, loop, parse = std::move(parse), body = std::move(body), code,
                       store]() mutable {
        // The tree travels by shared pointer, so copying the closure does not copy it. The body is
        // freed early; the result holds its own copy.
        auto parsed = std::make_shared<std::optional<nlohmann::json>>(parse(body));
        std::string().swap(body);
        loop->post([self, parsed, code, store] {
            if (!self->mIsCancelled) {
                self->finishParsed(std::move(*parsed), code, store);
            }
        });
    });
}

void BpDataLoader::finishParsed(std::optional<nlohmann::json> parsed, int code, bool store) {
    if (mIsCancelled) {
        return;
    }
    auto result = mDataLoaderResult;
    // Has to run before the move below, which takes the tree out of parsed.
    result->mErrCode = checkedCode(code, parsed);
    // Moved, not copied: a listing's tree is many times its reply's size.
    result->mParseResult = std::move(parsed);
    if (store && result->mContent) {
        mCacheManager->writeCacheForUrl(mUrlLoader->getParamUrl(), mLastModifiedTime,
                                        *result->mContent, mIsLogin);
    }
    deliver(result);
}

void BpDataLoader::onWatchdog() {
    {
        std::scoped_lock lock(mMutex);
        mWatchdog = 0;
    }
    if (mIsCancelled) {
        return;
    }
    auto keep = shared_from_this();
    // A command that went out whole may have been carried out all the same.
    const bool wentOut = mUrlLoader->commandWentOut();
    mUrlLoader->cancel();
    auto result = mDataLoaderResult;
    result->mErrCode = wentOut ? BpUrlLoader::kAnswerLateCode : BpDataLoaderResult::kWatchdogCode;
    result->mContent.reset();
    result->mParseResult.reset();
    result->mHttpHeaders.clear();
    result->mUserData = mUserData;
    deliver(result);
}
