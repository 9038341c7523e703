#include "support/CloudStandIn.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#ifndef KESTROVA_SOURCE_DIR
#error "KESTROVA_SOURCE_DIR must name the source folder"
#endif

namespace testing_support {

namespace {

constexpr int kStartTimeoutMs = 20000;

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

std::filesystem::path CloudStandIn::program() {
    return std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/support/cloud_standin.py";
}

CloudStandIn::CloudStandIn(std::filesystem::path state) : mState(std::move(state)) {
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
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::string script = program().string();
    std::string state = mState.string();
    std::string port = mPort == 0 ? "0" : std::to_string(mPort);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execlp("python3", "python3", script.c_str(), "--state", state.c_str(), "--port",
                 port.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        throw std::runtime_error("fork failed");
    }
    mPid = pid;
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) {
            continue;
        }
        char buffer[64];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("PORT ", 0) != 0) {
        stop();
        throw std::runtime_error("the stand-in cloud service did not start");
    }
    mPort = std::stoi(line.substr(5));
}

void CloudStandIn::stop() {
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
    }
}

void CloudStandIn::restart() {
    stop();
    start();
}

std::string CloudStandIn::base(const std::string& role) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + role;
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
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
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
