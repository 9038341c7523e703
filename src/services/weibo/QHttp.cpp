/*
 * Sends the requests built by QMutableURLRequest, either waiting for the reply or handing the
 * events to a delegate. In the waiting form each call starts a worker thread, whose run loop feeds
 * a QSyncHttpCollector until the transfer ends or a cap is reached. The caller joins the worker
 * and turns what was collected into text or nothing. The asynchronous form has no thread or cap of
 * its own and passes the connection straight back.
 */
#include "services/weibo/QHttp.h"

#include <thread>

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/TextUtil.h"

void QSyncHttpCollector::connectionDidReceiveResponse(platform::UrlConnection&, int status,
                                                      const platform::HeaderFields&) {
    // A response restarts the body, so data appended before it is dropped and mBody holds only
    // what followed the latest response.
    mStatus = status;
    mBody.clear();
}

void QSyncHttpCollector::connectionDidReceiveData(platform::UrlConnection&,
                                                  std::string_view data) {
    mBody.append(data);
}

void QSyncHttpCollector::connectionDidComplete(platform::UrlConnection&, int error) {
    mError = error;
    // This is the flag the worker's run loop polls. It is set for failures as well as successes,
    // so mError must be read to tell them apart.
    mDone = true;
}

std::optional<std::string> QSyncHttp::getResponseWithRequest(platform::UrlRequest request) {
    // The request runs on a loop of its own, so that nothing else of the
    // calling thread's loop runs while the caller waits.
    auto collector = std::make_shared<QSyncHttpCollector>();
    // Computed before the thread starts, because the worker moves the request away. It bounds the
    // whole transfer, not just a silence: a time-out of 10 s gives a cap of 21 s.
    auto cap = request.timeout * 2 + std::chrono::seconds(1);
    std::thread worker([&request, collector, cap] {
        auto connection = platform::UrlConnection::start(std::move(request), collector);
        platform::RunLoop::current().runUntil([&] { return collector->mDone; }, cap);
        // The cap ran out with the transfer still open. Setting the error makes the caller discard
        // a body that arrived only in part.
        if (!collector->mDone) {
            connection->cancel();
            collector->mError = platform::UrlError::TimedOut;
        }
    });
    // The join must come before any read of the collector: its fields have no lock, and the lambda
    // holds the request by reference.
    worker.join();
    // The reply's text stays out of the log: token replies carry secrets.
    platform::logf("response code:%d length:%zu", collector->mStatus, collector->mBody.size());
    // The HTTP status is not tested here, only logged, so an error status with a UTF-8 body
    // returns that body like any other reply.
    if (collector->mError != 0 || collector->mBody.empty() || !platform::isUtf8(collector->mBody)) {
        return std::nullopt;
    }
    return std::move(collector->mBody);
}

std::optional<std::string> QSyncHttp::httpGet(std::string_view url,
                                              const std::string* queryString) {
    return getResponseWithRequest(QMutableURLRequest::requestGet(url, queryString));
}

std::optional<std::string> QSyncHttp::httpPost(std::string_view url, std::string_view queryString) {
    return getResponseWithRequest(QMutableURLRequest::requestPost(url, queryString));
}

std::optional<std::string> QSyncHttp::httpPostWithFile(const QFiles& files, std::string_view url,
                                                       std::string_view queryString) {
    return getResponseWithRequest(QMutableURLRequest::requestPostWithFile(files, url, queryString));
}

std::shared_ptr<platform::UrlConnection> QAsyncHttp::httpGet(std::string_view url,
                                                             const std::string* queryString,
                                                             Delegate delegate) {
    return platform::UrlConnection::start(QMutableURLRequest::requestGet(url, queryString),
                                          std::move(delegate));
}

std::shared_ptr<platform::UrlConnection> QAsyncHttp::httpPost(std::string_view url,
                                                              std::string_view queryString,
                                                              Delegate delegate) {
    return platform::UrlConnection::start(QMutableURLRequest::requestPost(url, queryString),
                                          std::move(delegate));
}

std::shared_ptr<platform::UrlConnection> QAsyncHttp::httpPostWithFile(const QFiles& files,
                                                                      std::string_view url,
                                                                      std::string_view queryString,
                                                                      Delegate delegate) {
    return platform::UrlConnection::start(
        QMutableURLRequest::requestPostWithFile(files, url, queryString), std::move(delegate));
}
