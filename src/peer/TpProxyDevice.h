#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "peer/TpPeer.h"

// One entry of the nearby-device list: one device that may be reached
// through several transports, with one record per transport type (0 to 2).
// The getters answer for the record of the preferred slot.
class TpProxyDevice : public TpDevice {
public:
    static constexpr std::size_t kSlots = 3;

    TpProxyDevice() = default;  // every slot empty, slot 2 preferred

    // Holds the record for the type (none empties the slot); a type above 2
    // is ignored. The preferred slot becomes the first filled of slots 0 and
    // 1, and stays as it was when both are empty.
    void setPeer(std::shared_ptr<TpPeer> peer, int type);
    std::shared_ptr<TpPeer> getPeer(int type) const;
    std::uint32_t getPreferenceFlag() const;

    // A new entry sharing the records of slots 0 and 1 (slot 2 is not carried).
    std::shared_ptr<TpProxyDevice> copy() const;

    Text getPeerId() const override;
    Text getDeviceName() const override;
    Text getUserName() const override;
    int getProductType() const override;
    int getDeviceType() const override;
    Text getIp() const override;
    Text getPort() const override;
    Text getAuth() const override { return std::nullopt; }  // not forwarded
    Text getOsVersion() const override;
    Text getUiVersion() const override;
    Text getIconPath() const override;
    Text getIconPathModifyTime() const override;
    std::shared_ptr<TpDeviceContext> getContext() const override;

private:
    std::shared_ptr<TpPeer> preferred() const;

    mutable std::mutex mMutex;
    std::array<std::shared_ptr<TpPeer>, kSlots> mProxy;
    std::uint32_t mPreferenceFlag = 2;
};
