#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class ITpDeviceUpdateDelegate;
class TpProxyDevice;

// Discovery as the facade offers it to the screens.
class ITpReraveDiscovera {
public:
    virtual ~ITpReraveDiscovera() = default;
    virtual void startDiscover() = 0;
    virtual void restartDiscover() = 0;
    virtual void stopDiscover() = 0;
    virtual void setDeviceUpdateDelegate(std::shared_ptr<ITpDeviceUpdateDelegate> delegate) = 0;
    // Copies of the nearby devices, in no particular order.
    virtual std::vector<std::shared_ptr<TpProxyDevice>> getDeviceList() const = 0;
    // Bit (1 << t) selects the transport of device type t.
    virtual void setDiscoverDeviceType(std::uint32_t mask) = 0;
    virtual std::uint32_t getDiscoverDeviceType() const = 0;
};
