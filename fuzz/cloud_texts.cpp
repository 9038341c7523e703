// The account services' texts as a hostile service may send them. The first
// byte picks the reader of the rest: 0, a JSON reply read as the account,
// registration and user-information exchanges read it (basic information,
// storage, the result and its fields); 1, a "Set-Cookie" header read into
// the member login record (with the nickname's percent decoding) and the
// account-check record; 2, a nickname's percent escapes alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/BasicInfo.h"
#include "cloud/RecordReaders.h"
#include "cloud/User.h"
#include "cloud/Util.h"
#include "cloud/loader/BpJsonLoader.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void readJson(const std::string& body) {
    BpJsonLoader loader;
    std::string error;
    auto parsed = loader.parse(body, &error);
    if (!parsed) {
        check(!error.empty());
        return;
    }
    check(parsed->is_object());
    (void)BasicInfo::createBasicInfoFromDictionary(&*parsed);
    (void)StorageInfo::createNewStorageInfoFromDictionary(&*parsed);
    (void)StorageInfo::createOldStorageInfoFromDictionary(&*parsed);
    for (std::string_view name : {"result", "rtn", "msg", "data", "usernewno", "verifykey",
                                  "userid", "code", "nickname"}) {
        (void)records::jsonInteger(*parsed, name);
        (void)records::jsonText(*parsed, name);
    }
    if (auto found = parsed->find("data"); found != parsed->end()) {
        (void)BasicInfo::createBasicInfoFromDictionary(&*found);
        (void)StorageInfo::createNewStorageInfoFromDictionary(&*found);
        if (found->is_object()) {
            if (auto storage = found->find("storageInfo"); storage != found->end()) {
                (void)StorageInfo::createNewStorageInfoFromDictionary(&*storage);
            }
        }
    }
    (void)parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void readCookies(const std::string& header) {
    platform::HeaderFields headers;
    headers["Set-Cookie"] = header;
    auto user = User::createUserFromDictionary(&headers);
    check(user != nullptr);
    if (user->mNickName) {
        // A decoded nickname never holds more bytes than its escapes.
        auto escaped = records::cookieValue(header, "usernick");
        check(escaped && user->mNickName->size() <= escaped->size());
    }
    (void)CheckInfo::createCheckInfoFromDictionary(&headers);
    if (auto key = User::getVerifyKeyInCookies(header)) {
        check(key->size() <= 128);
    }
    for (std::string_view name : {"sessionid", "userid", "blogresult", "VERIFY_KEY"}) {
        if (auto value = records::cookieValue(header, name)) {
            check(value->find(';') == std::string::npos);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        // The settings set the log target when first read.
        (void)platform::settings();
        platform::setLogTarget("none");
        return true;
    }();
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            readJson(text);
            break;
        case 1:
            readCookies(text);
            break;
        case 2:
            if (auto nick = Util::decodeFromPercentEscapeString(text)) {
                check(nick->size() <= text.size());
            }
            break;
    }
    return 0;
}
