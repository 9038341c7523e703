#include "support/CloudStandIn.h"

#include <curl/curl.h>

#include <fstream>
#include <stdexcept>

#ifndef KESTROVA_SOURCE_DIR
#error "KESTROVA_SOURCE_DIR must name the source folder"
#endif

namespace testing_support {

namespace {

// Without a write function libcurl prints the answer to standard output. Returning the full size
// matters, since a smaller count makes the transfer fail.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

std::filesystem::path CloudStandIn::program() {
    return std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/support/cloud_standin.py";
}

CloudStandIn::CloudStandIn(std::filesystem::path state) : mState(std::move(state)) {
    // An empty path means a temporary folder owned by this object, which lasts as long as it does.
    if (mState.empty()) {
        mOwnState = std::make_unique<TempDir>();
        mState = mOwnState->path() / "cloud";
    }
    start();
}

CloudStandIn::~CloudStandIn() {
    stop();
}

void CloudStandIn::start() {
    // A restart keeps the port it had.
    int port = mProcess.port();
    mProcess.start({"python3", program().string(), "--state", mState.string(), "--port",
                    std::to_string(port)});
}

void CloudStandIn::stop() {
    mProcess.stop();
}

void CloudStandIn::restart() {
    stop();
    start();
}

std::string CloudStandIn::base(const std::string& role) const {
    return "http://127.0.0.1:" + std::to_string(port()) + role;
}

void CloudStandIn::applyTo(platform::Settings& settings) const {
    auto& cloud = settings.cloud;
    cloud.memberHost = base("/member");
    cloud.verifyHost = base("/verify");
    cloud.registerHost = base("/register");
    cloud.userInfoHost = base("/userinfo");
    cloud.portalHost = base("/portal");
    cloud.feedbackHost = base("/feedback");
    cloud.avatarHost = base("/avatar");
    cloud.referer = "http://cloud.example/";
}

// Reads the whole log anew on each call. A missing file gives an empty list, and a line that does
// not parse, such as one still being written, is skipped.
std::vector<nlohmann::json> CloudStandIn::requests() const {
    std::vector<nlohmann::json> list;
    std::ifstream in(mState / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded()) {
            list.push_back(std::move(entry));
        }
    }
    return list;
}

void CloudStandIn::control(const std::string& what, const nlohmann::json& body) const {
    CURL* curl = curl_easy_init();
    std::string url = base("/_control/" + what);
    std::string text = body.dump();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer, so the text has to live until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    // An empty proxy also overrides proxy variables of the environment, which could divert the
    // loopback call.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        throw std::runtime_error("the stand-in cloud service did not take " + what);
    }
}

void CloudStandIn::addMemberSession(const std::string& sessionId, const std::string& userId,
                                    const std::string& cloudSession) const {
    control("session", {{"sessionid", sessionId}, {"userid", userId}, {"cloud", cloudSession}});
}

}  // namespace testing_support
