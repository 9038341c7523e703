/*
 * Runs a Python script as a local service and talks to it over HTTP with libcurl. The constructor
 * starts the process, whose port base() puts into the request addresses. The control calls and the
 * request log go through post(), while authorizeCode() makes its own request because it needs the
 * redirect rather than the body. Transport failures are thrown as exceptions.
 */
#include "support/SinaWeiboStandIn.h"

#include <curl/curl.h>

#include <sstream>
#include <stdexcept>

#ifndef KESTROVA_SOURCE_DIR
#error "KESTROVA_SOURCE_DIR must name the source folder"
#endif

namespace testing_support {

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// than the one received would make the transfer fail.
size_t sinaStandInCollect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

// The namespace is kept as a plain pointer and used by later requests, so it must outlive this
// object.
SinaWeiboStandIn::SinaWeiboStandIn(const NetNamespace* ns) : mNs(ns) {
    mProcess.start(StandInProcess::pythonOnFreePort(
        std::string(KESTROVA_SOURCE_DIR) + "/tests/support/sina_weibo_standin.py", ns));
}

std::string SinaWeiboStandIn::post(const std::string& path, const std::string& body) const {
    CURL* curl = curl_easy_init();
    std::string url = base() + path;
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty body leaves the request a GET. libcurl does not copy POSTFIELDS, so body has to
    // stay alive until the transfer is done.
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &sinaStandInCollect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // An empty proxy name makes libcurl ignore proxy settings from the environment, which could
    // divert the loopback request.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    CURLcode result = CURLE_COULDNT_CONNECT;
    if (mNs != nullptr) {
        // The connection is made from a thread inside the service's namespace.
        mNs->runInside([&] { result = curl_easy_perform(curl); });
    } else {
        result = curl_easy_perform(curl);
    }
    curl_easy_cleanup(curl);
    // Only transport failures throw; an HTTP error status still returns its body, as no option
    // here turns it into a failure.
    if (result != CURLE_OK) {
        throw std::runtime_error("the stand-in Sina Weibo service did not answer " + path);
    }
    return answer;
}

std::string SinaWeiboStandIn::authorizeCode(const std::string& redirectUri) const {
    CURL* curl = curl_easy_init();
    // Escaped because the address is itself a query value; its ":" and "/" become "%3A" and "%2F".
    char* escaped =
        curl_easy_escape(curl, redirectUri.c_str(), static_cast<int>(redirectUri.size()));
    std::string url = base() + "/oauth2/authorize?client_id=" + kAppKey +
                      "&response_type=code&display=mobile&redirect_uri=" + escaped;
    curl_free(escaped);
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &sinaStandInCollect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    CURLcode result = curl_easy_perform(curl);
    char* location = nullptr;
    // Redirects are not followed by default, so libcurl reports where this one would lead. The
    // string belongs to the handle and must be copied before the cleanup.
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    std::string target = location != nullptr ? location : "";
    curl_easy_cleanup(curl);
    auto at = target.find("code=");
    if (result != CURLE_OK || at == std::string::npos) {
        throw std::runtime_error("the stand-in Sina Weibo service gave no code");
    }
    return target.substr(at + 5);
}

void SinaWeiboStandIn::setAuthorizeMode(const std::string& mode) const {
    // Building the text through the JSON library quotes the value properly; "refuse" is sent as
    // {"authorize":"refuse"}.
    post("/_control/mode", nlohmann::json{{"authorize", mode}}.dump());
}

void SinaWeiboStandIn::fault(const std::string& path, const std::string& kind) const {
    post("/_control/fault", nlohmann::json{{"path", path}, {"kind", kind}}.dump());
}

std::vector<nlohmann::json> SinaWeiboStandIn::requests() const {
    std::vector<nlohmann::json> list;
    std::istringstream lines(post("/_control/requests", {}));
    std::string line;
    while (std::getline(lines, line)) {
        // With exceptions off, a line that is not JSON gives a discarded value and is skipped.
        // Reads of the log itself are left out, so calling this repeatedly does not add to the
        // result.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded() && entry.value("path", "") != "/_control/requests") {
            list.push_back(std::move(entry));
        }
    }
    return list;
}

std::vector<nlohmann::json> SinaWeiboStandIn::requestsTo(const std::string& path) const {
    std::vector<nlohmann::json> list;
    // Fetches the whole log anew on each call; the entries are a temporary copy, so moving them
    // out is harmless.
    for (auto& entry : requests()) {
        if (entry.value("path", "") == path) {
            list.push_back(std::move(entry));
        }
    }
    return list;
}

}  // namespace testing_support
