#pragma once

#include <curl/curl.h>
#include <net/if.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "cloud/CloudFixture.h"
#include "platform/InterfaceAddresses.h"
#include "platform/UserDefaults.h"

namespace cloud_testing {

// A signed-in member on the stand-in whose device has a Wi-Fi link of its
// own (so a peer id), with the relay, timeline and feedback records of the
// service forgotten.
class RelayFixture : public CloudFixture {
protected:
    static constexpr const char* kPeerA = "02aabbccdd01";
    static constexpr const char* kPeerB = "02aabbccdd02";

    void SetUp() override {
        CloudFixture::SetUp();
        mIdentity = std::make_unique<testing_support::ScopedSettings>(
            [](platform::Settings& s) { s.identity.wifiInterface = "wlan7"; });
        useDevice(kPeerA);
        post("/_relay/reset", "{}");
        mFirstRequest = standIn().requests().size();
    }

    void TearDown() override {
        platform::InterfaceSource::install(nullptr);
        mIdentity.reset();
        CloudFixture::TearDown();
    }

    // Makes this process the device with that peer id (12 hex digits).
    static void useDevice(const std::string& peer) {
        auto source = std::make_shared<platform::FixedInterfaceSource>();
        platform::LinkInfo link;
        link.name = "wlan7";
        link.flags = IFF_UP;
        link.hasHardware = true;
        link.wireless = true;
        for (int i = 0; i < 6; ++i) {
            link.hardware[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
                std::stoi(peer.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16));
        }
        source->linkTable = {link};
        platform::InterfaceSource::install(source);
    }

    // A request to one of the stand-in's own routes; the reply body.
    static std::string request(const std::string& path, const std::string* body) {
        CURL* curl = curl_easy_init();
        std::string url = standIn().base(path);
        std::string reply;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (body != nullptr) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        }
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
                static_cast<std::string*>(out)->append(data, size * n);
                return size * n;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        CURLcode result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (result != CURLE_OK) {
            throw std::runtime_error("the stand-in did not answer " + path);
        }
        return reply;
    }
    static std::string post(const std::string& path, const std::string& body) {
        return request(path, &body);
    }
    static nlohmann::json relayState() {
        return nlohmann::json::parse(request("/_relay/state", nullptr));
    }
    // The next command of that type gets this status and Response text.
    static void canned(const std::string& type, int status, const std::string& response) {
        post("/_relay/canned",
             nlohmann::json{{"type", type}, {"status", status}, {"response", response}}.dump());
    }

    // The decrypted documents of the portal commands since the test began.
    std::vector<std::string> documents() const {
        std::vector<std::string> list;
        for (const auto& entry : newRequests()) {
            if (entry.contains("document")) {
                list.push_back(entry["document"].get<std::string>());
            }
        }
        return list;
    }

    std::unique_ptr<testing_support::ScopedSettings> mIdentity;
};

}  // namespace cloud_testing
