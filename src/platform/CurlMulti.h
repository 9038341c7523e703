#pragma once

#include <curl/curl.h>

#include <deque>
#include <map>
#include <memory>

#include "platform/RunLoop.h"

namespace platform {

class UrlConnection;

// The curl multi of one thread, driven by that thread's run loop: curl's
// sockets become run-loop watches and its timer a run-loop timer. It owns
// the connections in flight and hands their queued events to their
// delegates once curl has returned. Made on first use by a thread and ended
// with it; everything here runs on that thread.
class CurlMulti {
    struct Passkey {};

public:
    static std::shared_ptr<CurlMulti> current();

    explicit CurlMulti(Passkey);
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    RunLoop& loop() { return *mLoop; }
    // Takes the connection's easy handle in; false when curl refuses it.
    bool add(const std::shared_ptr<UrlConnection>& connection);
    // Takes it out again. Never called from inside a curl callback.
    void remove(UrlConnection& connection);
    // Takes its easy handle out of curl but keeps the connection in hand
    // until remove(): the socket curl opened went over to a plain upload.
    void handOver(UrlConnection& connection);
    // The connection has events to hand out.
    void markReady(std::shared_ptr<UrlConnection> connection);
    // Hands out every queued event now, or from the loop soon.
    void dispatch();
    void dispatchSoon();

private:
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    void action(curl_socket_t fd, int events);
    void collectDone();

    std::shared_ptr<RunLoop> mLoop;
    std::unique_ptr<CURLM, MultiDeleter> mMulti;
    std::map<curl_socket_t, RunLoop::Id> mWatches;
    RunLoop::Id mTimer = 0;
    bool mDispatchPosted = false;
    std::map<CURL*, std::shared_ptr<UrlConnection>> mActive;
    std::deque<std::shared_ptr<UrlConnection>> mReady;
};

}  // namespace platform
