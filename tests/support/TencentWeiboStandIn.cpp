/*
 * Runs the service's script as a child process and talks to it over HTTP with libcurl. The control
 * calls and get() go through fetch(), which makes the request directly or, when a namespace was
 * given, inside it through runInside(). Callbacks gather the body and the Location header as the
 * transfer runs, while applyTo() and settingsAt() send nothing and only fill in addresses for a
 * client.
 */
#include "support/TencentWeiboStandIn.h"

#include <curl/curl.h>
#include <strings.h>

#include <filesystem>
#include <stdexcept>

#ifndef KESTROVA_SOURCE_DIR
#error "KESTROVA_SOURCE_DIR must name the source folder"
#endif

namespace testing_support {

namespace {

// A body may come in several pieces, so each is appended. libcurl ends the transfer with an error
// when the returned count differs from the one it passed.
size_t tencentStandInCollect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

size_t tencentStandInHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    // libcurl calls this once per header line, its line ending included. Header names ignore case,
    // so "location: /a\r\n" also leaves "/a" in the output.
    if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) {
        std::string value = line.substr(9);
        while (!value.empty() && (value.front() == ' ')) {
            value.erase(0, 1);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
            value.pop_back();
        }
        *static_cast<std::string*>(out) = value;
    }
    return size * count;
}

// A request to the stand-in: the status, and the body or the Location.
long tencentStandInFetch(const std::string& url, const std::string* post, std::string& body,
                         std::string* location) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty proxy name overrides the proxy variables of the environment, so the request goes
    // straight to the service.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &tencentStandInCollect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (location != nullptr) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &tencentStandInHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, location);
    }
    if (post != nullptr) {
        // Setting the fields turns the request into a POST. libcurl does not copy the text, so it
        // must live until the transfer ends; the explicit size lets it hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
    // Stays 0 when the transfer fails, which tells that apart from any HTTP answer.
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_easy_cleanup(curl);
    return status;
}

}  // namespace

TencentWeiboStandIn::TencentWeiboStandIn(const NetNamespace* ns) : mNs(ns) {
    // Debian's own interpreter, which has python3-oauthlib.
    mProcess.start(StandInProcess::pythonOnFreePort(
        (std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/support/tencent_weibo_standin.py")
            .string(),
        ns));
}

std::string TencentWeiboStandIn::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void TencentWeiboStandIn::applyTo(platform::Settings& settings) const {
    settings.tencentWeibo.oauthBase = url("");
    settings.tencentWeibo.apiBase = url("");
    settings.tencentWeibo.authorizeBase = url("/cgi-bin/authorize?oauth_token=");
    settings.tencentWeibo.callbackUrl = url("/callback");
}

nlohmann::json TencentWeiboStandIn::settingsAt(const std::string& host) const {
    std::string base = "http://" + host + ":" + std::to_string(port());
    return {{"oauthBase", base},
            {"apiBase", base},
            {"authorizeBase", base + "/cgi-bin/authorize?oauth_token="},
            {"callbackUrl", base + "/callback"}};
}

long TencentWeiboStandIn::fetch(const std::string& url, const std::string* post, std::string& body,
                                std::string* location) const {
    if (mNs == nullptr) {
        return tencentStandInFetch(url, post, body, location);
    }
    // The connection is made from a thread inside the service's namespace.
    long status = 0;
    mNs->runInside([&] { status = tencentStandInFetch(url, post, body, location); });
    return status;
}

nlohmann::json TencentWeiboStandIn::log() const {
    std::string body;
    fetch(url("/_control/log"), nullptr, body, nullptr);
    // Parsing without exceptions turns a body that is not JSON, such as the empty one of a failed
    // request, into a discarded value that the caller can test for.
    return nlohmann::json::parse(body, nullptr, false);
}

void TencentWeiboStandIn::fault(const nlohmann::json& fault) const {
    std::string body;
    std::string text = fault.dump();
    fetch(url("/_control/fault"), &text, body, nullptr);
}

std::pair<long, std::string> TencentWeiboStandIn::get(const std::string& pathAndQuery) const {
    std::string body;
    std::string location;
    // libcurl follows no redirect unless asked, so a 302 arrives here as sent. The location stays
    // empty when the answer names none, and the body is dropped.
    long status = fetch(url(pathAndQuery), nullptr, body, &location);
    return {status, location};
}

}  // namespace testing_support
