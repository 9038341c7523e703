#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/XMLParser.h"
#include "peer/wlan/TpSTFPInterface.h"
#include "peer/wlan/TpShakePackets.h"

namespace testing_support {

// A front that also records what it is told, for tests to wait on.
class RecordingFront : public TpSTFPInterface {
public:
    using TpSTFPInterface::TpSTFPInterface;

    struct Event {
        std::string what;  // "list", "offer", "received", "sent", "broken"
        int status = 0;
        std::optional<std::size_t> devices;  // the list's size; none for nil
        std::string id;                      // dev_id or session id
        std::string extra;                   // seq or upload URL
    };

    void ShowDeviceList(const std::optional<std::vector<std::shared_ptr<TpDeviceCell>>>& devices,
                        int status) override {
        record({"list", status, devices ? std::optional(devices->size()) : std::nullopt, "", ""});
    }
    void ShowWantPairPlayDevice(const std::string& devId, const std::string& seq) override {
        TpSTFPInterface::ShowWantPairPlayDevice(devId, seq);
        record({"offer", 0, std::nullopt, devId, seq});
    }
    void CompleteReceiveShake(const std::string& sessionId, int status) override {
        record({"received", status, std::nullopt, sessionId, ""});
    }
    void CompleteSendShake(const std::string& sessionId, const std::string& url,
                           int status) override {
        record({"sent", status, std::nullopt, sessionId, url});
    }
    void STFPThreadBroken() override {
        TpSTFPInterface::STFPThreadBroken();
        record({"broken", 0, std::nullopt, "", ""});
    }

    // The next event, waiting up to the bound.
    std::optional<Event> next(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mMutex);
        if (!mChanged.wait_for(lock, bound, [this] { return mTaken < mEvents.size(); })) {
            return std::nullopt;
        }
        return mEvents[mTaken++];
    }
    std::size_t pending() {
        std::scoped_lock lock(mMutex);
        return mEvents.size() - mTaken;
    }

private:
    void record(Event event) {
        {
            std::scoped_lock lock(mMutex);
            mEvents.push_back(std::move(event));
        }
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Event> mEvents;
    std::size_t mTaken = 0;
};

// The Command element of a packet the device sent, as nested dictionaries.
inline nlohmann::json commandOf(const std::string& packet) {
    std::string xml;
    int kind = PacketTransforSTF::demuxSTFPacket(packet, &xml);
    if (kind != kShakeRequest && kind != kShakeReply) {
        return nullptr;
    }
    auto parsed = XMLParser::dictionaryForXMLString(xml, nullptr);
    if (!parsed || !parsed->contains("Kestrova")) {
        return nullptr;
    }
    return (*parsed)["Kestrova"]["Command"];
}

// A current device for actions made in tests.
inline std::shared_ptr<TpPeer> shakePeer() {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId("peer-77");
    peer->setMDeviceName("Ann");
    peer->setMProductType(TpProductIPhone);
    peer->setMOsVersion("17.1");
    return peer;
}

}  // namespace testing_support
