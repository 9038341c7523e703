#pragma once

#include <memory>

#include "common/Text.h"

class TpDeviceContext;

// Product types of devices.
enum TpProductType : int {
    TpProductDesktop = 24,
    TpProductIPhone = 25,
    TpProductAndroid = 26,
    TpProductRelay = 28,
};

// The device type that names the Wi-Fi transport; no other type has one.
inline constexpr int TpDeviceTypeWifi = 1;

// The device that every engine operation takes as its target. The base
// answers for no device in particular.
class TpDevice {
public:
    virtual ~TpDevice() = default;

    virtual Text getPeerId() const { return std::nullopt; }
    virtual Text getDeviceName() const { return std::nullopt; }
    virtual Text getUserName() const { return std::nullopt; }
    virtual int getProductType() const { return TpProductIPhone; }
    virtual int getDeviceType() const { return 2; }
    virtual Text getIp() const { return std::nullopt; }
    virtual Text getPort() const { return std::nullopt; }
    virtual Text getAuth() const { return std::nullopt; }
    virtual Text getOsVersion() const { return std::nullopt; }
    virtual Text getUiVersion() const { return std::nullopt; }
    virtual Text getIconPath() const { return std::nullopt; }
    virtual Text getIconPathModifyTime() const { return std::nullopt; }
    // The transport context of the device's type, or none.
    virtual std::shared_ptr<TpDeviceContext> getContext() const;
};
