#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "cloud/scheduler/BpFuture.h"
#include "platform/InputStream.h"
#include "platform/RunLoop.h"
#include "platform/UrlConnection.h"

// One HTTP exchange of the cloud client: query arguments, cookies, extra
// headers, a GET or a POST from a buffer or a stream, and an optional
// watchdog. Every loader carries the common argument "type" and, when
// someone is signed in, the session cookies.
//
// The loader lives on the thread that ran it: its connection, watchdog and
// listener calls use that thread's run loop. cancel() may come from any
// thread; it is carried out on the loader's own thread, and no listener
// call follows it.
class BpUrlLoader : public BpFuture, public std::enable_shared_from_this<BpUrlLoader> {
public:
    // The completion code when the loader's own watchdog fired.
    static constexpr int kWatchdogCode = -100;
    // Completion codes of requests refused before anything is sent.
    static constexpr int kRefusedCode = platform::UrlError::BadURL;
    // The completion code of a command that changes what the service holds
    // whose connection was lost after the whole command went out, before
    // its answer came: the service may have carried it out.
    static constexpr int kAnswerLostCode = -101;
    // The completion code of such a command that went out whole and whose
    // answer did not come in time: the service may have carried it out.
    static constexpr int kAnswerLateCode = -102;
    // The completion code of such a command that went out whole and whose
    // answer came in part (its head, perhaps some of its body) before its
    // connection was lost: the service may have carried it out.
    static constexpr int kAnswerCutCode = -103;
    // Whether a code says the service may have carried a command out
    // without its answer reaching us.
    static bool mayHaveActed(int code) {
        return code == kAnswerLostCode || code == kAnswerLateCode || code == kAnswerCutCode;
    }

    using Pairs = std::vector<std::pair<std::string, std::string>>;

    BpUrlLoader();
    ~BpUrlLoader() override;

    void setUrl(std::string url);
    const std::string& getUrl() const { return mUrl; }
    // The URL with the query arguments appended.
    std::string getParamUrl() const;

    // Each stores the pair, replacing an earlier value of the key.
    void addArgWithKey(const std::string& key, const std::string& value);
    void addCookieWithKey(const std::string& key, const std::string& value);
    void setHeaderFieldWithKey(const std::string& key, const std::string& value);
    void removeCookieWithKey(const std::string& key);
    const Pairs& cookies() const { return mCookies; }

    void setHttpMethodGet();
    void setHttpMethodPostWithData(std::string data);
    void setHttpMethodPostWithInputStream(std::shared_ptr<platform::InputStream> stream,
                                          std::int64_t size);
    const std::optional<std::string>& getPostData() const { return mPostData; }
    bool isGet() const { return mIsGet; }

    // Sent as "If-Modified-Since".
    void setExistTime(std::optional<std::string> date);
    void setTimeOut(int seconds) { mTimeOutMs = seconds * 1000; }
    // The watchdog in milliseconds, for time-outs that tests shorten.
    void setTimeOutMs(int milliseconds) { mTimeOutMs = milliseconds; }
    void setListener(std::shared_ptr<IBpUrlLoaderListenner> listener);
    // The most body bytes taken from the reply; more ends the request with
    // UrlError::DataLengthExceedsMaximum. 0 takes any length.
    void setMaxResponseBytes(std::uint64_t bytes) { mMaxResponseBytes = bytes; }
    // Whether a GET follows redirects (file, thumbnail and portrait
    // downloads). A followed request never carries the cookies, whatever
    // its host; every other request takes a redirect as its final reply.
    void setFollowsRedirects(bool follows) { mFollowsRedirects = follows; }
    // The redirects followed at most before the request fails.
    static constexpr int kMaxRedirects = 8;
    // Marks a command that changes what the service holds (a commit, a
    // delete, a sign-out, a notice): it is sent at most once, on a
    // connection of its own, and a connection lost once it went out ends
    // it with kAnswerLostCode (kAnswerCutCode once part of its answer
    // came), a time-out once it went out with kAnswerLateCode. Reads keep
    // the connections kept from before.
    void setChangesService() { mChangesService = true; }
    // Whether this is such a command and the whole of it went out on the
    // connection under way: a time-out from now on leaves its outcome unknown.
    bool commandWentOut() const;

    void run() override;
    void cancel() override;

private:
    class Delegate;
    friend class Delegate;

    void fail(int code, const std::string& reason);
    // Starts the connection to url; cookies only when withCookies and the
    // host may have them. False (and the reason) when a value is unsafe.
    bool startConnection(const std::string& url, bool withCookies, std::string* refusal);
    void teardown();
    void onWatchdog();
    void handleResponse(int status, const platform::HeaderFields& headers);
    void handleSent(std::int64_t sent, std::int64_t all, std::int64_t total);
    void handleData(std::string_view data);
    void handleComplete(int code, const std::string& errorText, bool requestWentOut);
    std::shared_ptr<IBpUrlLoaderListenner> listener() const;
    std::shared_ptr<IBpUrlLoaderListenner> takeListener();

    mutable std::mutex mMutex;  // the loop, the listener and the connection
    std::shared_ptr<platform::RunLoop> mLoop;
    std::shared_ptr<IBpUrlLoaderListenner> mListener;
    std::shared_ptr<platform::UrlConnection> mConnection;
    platform::RunLoop::Id mWatchdog = 0;
    bool mRan = false;

    std::string mUrl;
    bool mIsGet = true;
    Pairs mCookies;
    Pairs mHeaderFields;
    std::optional<std::string> mLastModifiedTime;
    Pairs mArgus;
    std::shared_ptr<platform::InputStream> mInputStream;
    std::optional<std::string> mPostData;
    std::int64_t mFileSize = 0;
    int mTimeOutMs = 0;
    std::uint64_t mMaxResponseBytes = 0;
    bool mFollowsRedirects = false;
    bool mChangesService = false;
    // Whether the head of an answer came (on the loader's thread).
    bool mAnswerBegun = false;
    // Loop-thread state of redirects being followed.
    std::string mCurrentUrl;
    std::optional<std::string> mRedirectTo;
    int mRedirects = 0;
};
