// A cloud portal reply as a hostile service may send it, the whole way an
// exchange reads it: the frame is decrypted under the session's key and
// inflated, the document parsed, and every record reader of the replies
// (listings, files, uploads, members, timeline, relay notices) run on it.
// The first byte picks the form of the rest: even, the frame as it arrives;
// odd, the document, framed here first, so that mutations reach the
// parser and the readers and not only the cipher.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/BasicInfo.h"
#include "cloud/BpFile.h"
#include "cloud/Pondrel.h"
#include "cloud/RecordLists.h"
#include "cloud/RecordReaders.h"
#include "cloud/User.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/relay/BpSupRecords.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

constexpr std::string_view kSession = "fuzz-member-session";

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void readRecords(const nlohmann::json* reply) {
    (void)BpFile::createBpFileFromDictionary(reply);
    if (auto list = BpFileList::createBpFileListFromDictionary(reply, "/fuzz")) {
        (void)list;
    }
    (void)BpFileProxy::createFileProxyFromDictionary(reply);
    (void)BpFileQuery::createBpFileQueryFromDictionary(reply);
    Pondrel pondrel;
    (void)pondrel.getLoginResultFromDictionary(reply);
    (void)pondrel.getAccountResultFromPondrel(reply);
    (void)BpAccountInfo::createBpAccountInfoFromDictionary(reply);
    (void)BatchRecord::createBatchRecordFromDictionary(reply);
    (void)TimeLine::createTimeLineFromDictionary(reply);
    (void)BatchDetail::createBatchDetailFromDictionary(reply);
    (void)ImageSizeInfo::createArrayFromDictionary(reply);
    const nlohmann::json* response = records::child(records::command(reply), "Response");
    for (const auto* dev : records::childList(response, "dev")) {
        if (auto peer = BpSupLiveUserPeer::createSupUserPeerFromDictionary(dev)) {
            check(peer->mSupUserPeer != nullptr);
        }
    }
    for (const auto* file : records::childList(response, "file")) {
        (void)BpSupFile::createSupFileFromDictionary(file);
    }
    (void)records::integerValueOf(records::attribute(response, "time_interval"));
    (void)records::integerValueOf(records::attribute(records::child(response, "action"), "status"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        // The settings set the log target when first read.
        (void)platform::settings();
        platform::setLogTarget("none");
        auto user = std::make_shared<User>();
        user->mSessionId = std::string(kSession);
        BpFeedBox::instance().setUser(user);
        return true;
    }();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 1) {
        auto frame = BpXmlLoader::encodeFrame(body, kSession);
        check(frame.has_value());
        // What goes out comes back whole.
        auto again = BpXmlLoader::decodeFrame(*frame, kSession);
        check(again && *again == body);
        body = std::move(*frame);
    }
    BpXmlLoader loader;
    std::string error;
    auto parsed = loader.parse(body, &error);
    if (!parsed) {
        check(!error.empty());
        return 0;
    }
    readRecords(&*parsed);
    return 0;
}
