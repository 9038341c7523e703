#pragma once

#include <net/if.h>

#include <memory>
#include <string>

#include "cloud/CloudFixture.h"
#include "cloud/StandInControl.h"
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
        return standInRequest(standIn(), path, body);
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
