/*
 * Runs libcurl's multi interface from a thread's run loop. curl says which sockets and which
 * time-out it wants through onSocket() and onTimer(), which turn them into watches and a single
 * timer; when one of these fires, action() lets curl work, collects the finished transfers and
 * then hands out the queued events. A connection is kept alive by mActive from add() to remove(),
 * and waits in mReady while it has events to deliver.
 */
#include "platform/CurlMulti.h"

#include <poll.h>

#include <vector>

#include "platform/UrlConnection.h"

namespace platform {

namespace {

// libcurl's process-wide state: set up once before the first multi, torn
// down after the last thread-local multi has gone at exit.
class CurlGlobal {
public:
    CurlGlobal() : mOk(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
    ~CurlGlobal() {
        if (mOk) {
            curl_global_cleanup();
        }
    }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;

private:
    bool mOk;
};

void ensureCurlGlobal() {
    static CurlGlobal global;
}

thread_local std::shared_ptr<CurlMulti> tMulti;

}  // namespace

std::shared_ptr<CurlMulti> CurlMulti::current() {
    if (!tMulti) {
        ensureCurlGlobal();
        tMulti = std::make_shared<CurlMulti>(Passkey{});
    }
    return tMulti;
}

// Holding the loop by shared pointer keeps it there for the destructor, which still unwatches and
// cancels on it. Without a multi handle the options are skipped and add() refuses connections.
CurlMulti::CurlMulti(Passkey) : mLoop(RunLoop::currentShared()), mMulti(curl_multi_init()) {
    if (mMulti) {
        curl_multi_setopt(mMulti.get(), CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
        curl_multi_setopt(mMulti.get(), CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(mMulti.get(), CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
        curl_multi_setopt(mMulti.get(), CURLMOPT_TIMERDATA, this);
    }
}

CurlMulti::~CurlMulti() {
    // Requests still in flight when their thread ends are dropped silently.
    auto active = std::move(mActive);
    mReady.clear();
    // The table was moved to a local, so the loop does not depend on mActive while it detaches the
    // connections. With no pending events and no delegate left, nothing more is delivered.
    for (auto& [easy, connection] : active) {
        curl_multi_remove_handle(mMulti.get(), easy);
        connection->mAttached = false;
        connection->mCancelled = true;
        connection->mPending.clear();
        connection->mDelegate.reset();
        connection->detach();  // its timer and a plain upload's watch
    }
    for (auto& [fd, watch] : mWatches) {
        mLoop->unwatch(watch);
    }
    // The curl timer and a posted dispatch are registered with this object as owner, and their
    // lambdas hold a bare pointer to it.
    mLoop->cancelOwner(this);
    mMulti.reset();
}

bool CurlMulti::add(const std::shared_ptr<UrlConnection>& connection) {
    CURL* easy = connection->mEasy.get();
    if (!mMulti || curl_multi_add_handle(mMulti.get(), easy) != CURLM_OK) {
        return false;
    }
    // Entered only once curl has taken the handle, so a refused connection leaves nothing behind.
    mActive[easy] = connection;
    return true;
}

void CurlMulti::remove(UrlConnection& connection) {
    CURL* easy = connection.mEasy.get();
    curl_multi_remove_handle(mMulti.get(), easy);
    // The caller holds the connection; dropping it from the table here
    // cannot end it while it is in use.
    mActive.erase(easy);
}

void CurlMulti::handOver(UrlConnection& connection) {
    // The entry in mActive stays. A later remove() takes the handle out a second time, which curl
    // accepts.
    curl_multi_remove_handle(mMulti.get(), connection.mEasy.get());
}

void CurlMulti::markReady(std::shared_ptr<UrlConnection> connection) {
    mReady.push_back(std::move(connection));
}

void CurlMulti::dispatch() {
    while (!mReady.empty()) {
        // Popped and unmarked before delivery, so that events arising meanwhile can queue it
        // again; the local pointer keeps it alive until then.
        std::shared_ptr<UrlConnection> connection = std::move(mReady.front());
        mReady.pop_front();
        connection->mQueued = false;
        connection->deliverPending();
    }
}

void CurlMulti::dispatchSoon() {
    if (mDispatchPosted) {
        return;
    }
    mDispatchPosted = true;
    mLoop->post(
        [this] {
            // Cleared before dispatch(), so that a request made during delivery posts a new round.
            mDispatchPosted = false;
            dispatch();
        },
        this);
}

int CurlMulti::onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void*) {
    auto* multi = static_cast<CurlMulti*>(self);
    if (auto active = multi->mActive.find(easy); active != multi->mActive.end()) {
        UrlConnection& connection = *active->second;
        if (what != CURL_POLL_REMOVE) {
            connection.mCurlSocket = fd;
        } else if (connection.mCurlSocket == fd) {
            // Cleared only when the number matches: a connection that went from socket 7 to 9
            // keeps 9 when curl drops 7.
            connection.mCurlSocket = -1;
        }
    }
    auto found = multi->mWatches.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (found != multi->mWatches.end()) {
            multi->mLoop->unwatch(found->second);
            multi->mWatches.erase(found);
        }
        return 0;
    }
    short events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) {
        events |= POLLIN;
    }
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) {
        events |= POLLOUT;
    }
    if (found != multi->mWatches.end()) {
        multi->mLoop->updateWatch(found->second, events);
        return 0;
    }
    multi->mWatches[fd] = multi->mLoop->watch(fd, events, [multi, fd](short revents) {
        int flags = 0;
        if (revents & POLLIN) {
            flags |= CURL_CSELECT_IN;
        }
        if (revents & POLLOUT) {
            flags |= CURL_CSELECT_OUT;
        }
        // Errors and hang-ups are added to the other flags: POLLIN with POLLHUP reaches curl as
        // CURL_CSELECT_IN and CURL_CSELECT_ERR in one call.
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            flags |= CURL_CSELECT_ERR;
        }
        multi->action(fd, flags);
    });
    return 0;
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* self) {
    auto* multi = static_cast<CurlMulti*>(self);
    // curl has one time-out per multi, so a new one replaces the old. A value of -1 only cancels,
    // and 0 gives a timer that is due at once.
    if (multi->mTimer != 0) {
        multi->mLoop->cancel(multi->mTimer);
        multi->mTimer = 0;
    }
    if (timeoutMs >= 0) {
        // curl may not be called back from inside its own timer callback:
        // the action always runs from the loop.
        multi->mTimer = multi->mLoop->addTimer(
            std::chrono::milliseconds(timeoutMs), false,
            [multi] {
                // Cleared before action(), because curl may set its next time-out from inside it
                // and onTimer() would then cancel an id that has already fired.
                multi->mTimer = 0;
                multi->action(CURL_SOCKET_TIMEOUT, 0);
            },
            multi);
    }
    return 0;
}

void CurlMulti::action(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(mMulti.get(), fd, events, &running);
    collectDone();
    dispatch();
}

void CurlMulti::collectDone() {
    // Copied out first: a message does not survive the removal of its handle, which finishing a
    // transfer may bring about.
    std::vector<std::pair<CURL*, CURLcode>> done;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(mMulti.get(), &left)) {
        if (message->msg == CURLMSG_DONE) {
            done.emplace_back(message->easy_handle, message->data.result);
        }
    }
    for (auto [easy, result] : done) {
        // Looked up afresh, as finishing an earlier transfer may have taken this one out of the
        // table.
        auto found = mActive.find(easy);
        if (found != mActive.end()) {
            std::shared_ptr<UrlConnection> connection = found->second;
            connection->transferDone(result);
        }
    }
}

}  // namespace platform
