#pragma once

#include <memory>

class TpDevice;

// Hears that a device's host information (name, versions, avatar) arrived.
class ITpDeviceUpdateDelegate {
public:
    virtual ~ITpDeviceUpdateDelegate() = default;
    virtual void onIconUpdate(std::shared_ptr<TpDevice> device) = 0;
};
