/*
 * Builds the online and per-file statistics queries as text and sends each one over a connection
 * of its own. Both report functions stop early when no endpoint is set, gather identity, time and
 * a random part, and pass the finished query to send, which adds the base address. There the URL
 * goes either to the test hook or to a new connection. Started connections sit in one static set
 * under one mutex, and the completion callback takes them out again.
 */
#include "services/UsageReport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "peer/ssdp/QzSsdpClient.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UrlConnection.h"

namespace {

// Keeps each report's connection until it ends.
class ReportSink : public platform::UrlConnectionDelegate {
public:
    // The callback gets a plain reference while the set is ordered by shared_ptr, so the entry is
    // found by comparing addresses. The loop must end after the erase, which invalidates the
    // iterator.
    void connectionDidComplete(platform::UrlConnection& connection, int) override {
        std::scoped_lock lock(mutex());
        auto& live = connections();
        for (auto it = live.begin(); it != live.end(); ++it) {
            if (it->get() == &connection) {
                live.erase(it);
                break;
            }
        }
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::set<std::shared_ptr<platform::UrlConnection>>& connections() {
        static std::set<std::shared_ptr<platform::UrlConnection>> s;
        return s;
    }
};

long long unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::wallNow().time_since_epoch())
        .count();
}

}  // namespace

UsageReport::Identity UsageReport::currentIdentity() {
    Identity me;
    auto ssdp = QzSsdpInterface::instance();
    if (auto client = ssdp ? ssdp->cle() : nullptr) {
        // The fields are copied into strings because this cookie is a local that ends with the
        // block.
        _COOKIE cookie = client->cookie();
        me.peerId = std::string(fieldText(cookie.peer_id));
        me.osVersion = std::string(fieldText(cookie.os_version));
        me.softwareVersion = std::string(fieldText(cookie.sw_version));
    }
    return me;
}

// "a.tar.gz" gives "gz", "README" gives "README", and a name that ends in a dot gives an empty
// text.
std::string UsageReport::extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Ranges from 0 to 999, as random() is never negative.
int UsageReport::randomPart() {
    return static_cast<int>(random() % 1000);
}

std::string UsageReport::onlineQuery(const Identity& me, long long now, long rd) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "u=pgv_base_online&u1=%s000V&u2=%s&u3=%s&u4=%s&u5=%d&u6=%lld&rd=%ld",
                  me.peerId.c_str(), me.softwareVersion.c_str(), me.osVersion.c_str(), "0x20700001",
                  25, now, rd);
    return text;
}

std::string UsageReport::actionQuery(const Identity& me, const FileAction& file, long long time,
                                     const std::string& taskKey, int fileCount, int rd) {
    // A name long enough to pass the limit is cut with the rest of the
    // text, never written past it.
    char text[1024];
    // The arguments must keep the order of the placeholders: u5 is the operation, u6 the error
    // code, u8 the size. The size is cast because %lld needs a long long whatever type the
    // platform uses for 64-bit integers.
    std::snprintf(text, sizeof text,
                  "u=pgv_base_action_25_v&u1=%s000V&u2=%d&u3=%s&u4=%s&u5=%d&u6=%d&u7=%s&u8=%lld&"
                  "u9=%lld&u10=%s&u11=%d&rd=%d",
                  me.peerId.c_str(), 25, me.softwareVersion.c_str(), "10011", file.operation,
                  file.errorCode, extensionOf(file.name).c_str(), static_cast<long long>(file.size),
                  time, taskKey.c_str(), fileCount, rd);
    return text;
}

namespace {

bool endpointSet() {
    return !platform::settings()->ui.statisticsBaseUrl.empty();
}

}  // namespace

void UsageReport::reportOnlinePacket() {
    if (!endpointSet()) {
        return;
    }
    send(onlineQuery(currentIdentity(), unixNow(), randomPart()));
}

void UsageReport::reportFileActions(const std::vector<FileAction>& files,
                                    const std::string& taskKey) {
    if (!endpointSet()) {
        return;
    }
    long long time = unixNow();
    // Counts unnamed files too: three files of which one has no name give two reports, each with
    // u11=3.
    int count = static_cast<int>(files.size());
    for (const auto& file : files) {
        if (file.name.empty()) {
            continue;
        }
        send(actionQuery(currentIdentity(), file, time, taskKey, count, randomPart()));
    }
}

std::function<void(const std::string& url)>& UsageReport::sendReport() {
    static std::function<void(const std::string& url)> hook;
    return hook;
}

void UsageReport::send(const std::string& query) {
    std::string base = platform::settings()->ui.statisticsBaseUrl;
    if (base.empty()) {
        return;
    }
    // "base//" becomes "base", so the URL has exactly one slash before the "?". The empty test
    // comes first because back() on an empty string is undefined.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    // The type is added after the query was formatted, so the 1024-byte limit never cuts it off.
    std::string url = base + "/?" + query + "&type=ipad";
    if (sendReport()) {
        sendReport()(url);
        return;
    }
    platform::UrlRequest request(url);
    request.timeout = std::chrono::milliseconds(platform::settings()->peer.urlLoaderTimeoutMs);
    auto connection =
        platform::UrlConnection::start(std::move(request), std::make_shared<ReportSink>());
    if (!connection) {
        platform::logf("usage report not sent: the address does not parse");
        return;
    }
    std::scoped_lock lock(ReportSink::mutex());
    ReportSink::connections().insert(connection);
}
