/*
 * Pins down how the engine's device records behave, using the classes directly with no server
 * running. The cases cover the answers of empty records, the lookup of a context by device type,
 * the choice among a proxy entry's slots, what copies share, access from several threads and the
 * keys of live requests. The context registered for a type belongs to the whole process, so the
 * case that replaces it also clears it again.
 */
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "peer/TpDeviceContext.h"
#include "peer/TpProxyDevice.h"
#include "peer/TpServerRequest.h"
#include "peer/TpWifiContext.h"

namespace {

// Sets no device name, so a case that needs one sets it itself.
std::shared_ptr<TpPeer> peer(const char* id, int type) {
    auto p = std::make_shared<TpPeer>();
    p->setMPeerId(id);
    p->setMDeviceType(type);
    p->setMIp("192.168.1.9");
    return p;
}

// Overrides nothing: the cases compare only which object they get back.
class FakeContext : public TpDeviceContext {};

}  // namespace

TEST(DeviceRecordsTest, BaseDeviceAndNewRecordsAnswerForNoDevice) {
    TpDevice device;
    EXPECT_EQ(device.getProductType(), 25);
    EXPECT_EQ(device.getDeviceType(), 2);
    EXPECT_EQ(device.getContext(), nullptr);
    EXPECT_EQ(device.getPeerId(), std::nullopt);

    TpPeer fresh;
    EXPECT_EQ(fresh.getAuth(), "0");
    EXPECT_EQ(fresh.getProductType(), 0);
    EXPECT_EQ(fresh.getDeviceType(), 0);
    EXPECT_EQ(fresh.getContext(), nullptr);

    TpProxyDevice entry;
    EXPECT_EQ(entry.getPeerId(), std::nullopt);
    EXPECT_EQ(entry.getProductType(), 0);
    EXPECT_EQ(entry.getPreferenceFlag(), 2u);
}

TEST(DeviceRecordsTest, ContextsExistOnlyForTheWifiType) {
    auto context = std::make_shared<FakeContext>();
    TpDeviceContext::setContextForType(TpDeviceTypeWifi, context);
    for (int type : {-1, 0, 2, 3, 28}) {
        EXPECT_EQ(TpDeviceContext::getContextByType(type), nullptr) << type;
    }
    EXPECT_EQ(TpDeviceContext::getContextByType(1), context);
    EXPECT_EQ(peer("a", 1)->getContext(), context);
    TpDeviceContext::setContextForType(TpDeviceTypeWifi, nullptr);
    // Without a stand-in the Wi-Fi type has the process's Wi-Fi context.
    EXPECT_EQ(TpDeviceContext::getContextByType(1), TpWifiContext::defaultContext());
    EXPECT_EQ(peer("a", 1)->getContext(), TpWifiContext::defaultContext());
}

TEST(DeviceRecordsTest, PreferredSlotFollowsSlotsZeroAndOneOnly) {
    TpProxyDevice entry;
    entry.setPeer(peer("x", 3), 3);  // ignored
    EXPECT_EQ(entry.getPreferenceFlag(), 2u);
    entry.setPeer(peer("two", 2), 2);
    EXPECT_EQ(entry.getPreferenceFlag(), 2u);
    EXPECT_EQ(entry.getPeerId(), "two");
    entry.setPeer(peer("wifi", 1), 1);
    EXPECT_EQ(entry.getPreferenceFlag(), 1u);
    entry.setPeer(peer("zero", 0), 0);
    EXPECT_EQ(entry.getPreferenceFlag(), 0u);
    // Slot 1 is still filled, so emptying slot 0 moves the preference from 0 back to 1.
    entry.setPeer(nullptr, 0);
    EXPECT_EQ(entry.getPreferenceFlag(), 1u);
    // Emptying the Wi-Fi slot keeps the preference: the entry has no record
    // and no context left, which tells the device table that it is gone.
    entry.setPeer(nullptr, 1);
    EXPECT_EQ(entry.getPreferenceFlag(), 1u);
    // Slot 2 was filled above and never emptied, yet it is not fallen back on: the getters answer
    // from the preferred slot 1.
    EXPECT_EQ(entry.getPeerId(), std::nullopt);
    EXPECT_EQ(entry.getContext(), nullptr);
    EXPECT_EQ(entry.getAuth(), std::nullopt);
}

TEST(DeviceRecordsTest, CopiesShareTheirRecordsButNotSlotTwo) {
    TpProxyDevice entry;
    auto wifi = peer("wifi", 1);
    entry.setPeer(wifi, 1);
    entry.setPeer(peer("two", 2), 2);
    auto copy = entry.copy();
    // Written after the copy was made; the copied entry sees it because both entries hold the same
    // slot 1 record.
    wifi->setMIp("10.0.0.7");
    EXPECT_EQ(copy->getIp(), "10.0.0.7");
    EXPECT_EQ(copy->getPeer(2), nullptr);

    auto peerCopy = wifi->copy();
    wifi->setMIp("10.0.0.8");
    EXPECT_EQ(peerCopy->getIp(), "10.0.0.7");
    EXPECT_EQ(peerCopy->getPeerId(), "wifi");
}

TEST(DeviceRecordsTest, RecordsMayBeReadAndWrittenFromManyThreads) {
    auto shared = peer("p", 1);
    // A reader may run before the first write, and its check fails on a record without a name.
    shared->setMDeviceName("start");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2) {
                    shared->setMDeviceName("name" + std::to_string(i));
                } else {
                    auto name = shared->getDeviceName();
                    // A failed assertion returns from this lambda only: that reader stops, the
                    // other threads run on, and all are still joined.
                    ASSERT_TRUE(name);
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
}

TEST(DeviceRecordsTest, LiveRequestsHaveDistinctKeys) {
    // Keeps all 100 requests alive together, since keys are only expected to differ among live
    // ones.
    std::vector<std::unique_ptr<TpServerRequest>> live;
    std::set<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        live.push_back(std::make_unique<TpServerRequest>(1));
        keys.insert(live.back()->mProxy);
    }
    EXPECT_EQ(keys.size(), 100u);
    EXPECT_EQ(live[0]->mType, 1);
}
