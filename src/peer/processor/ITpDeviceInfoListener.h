#pragma once

#include <memory>

class TpDevice;

// Hears the outcome of a host-information request.
class ITpDeviceInfoListener {
public:
    virtual ~ITpDeviceInfoListener() = default;
    // 0 when the peer's host information arrived, else the HTTP status of
    // the peer's refusal.
    virtual void onGetInfoForDeviceRet(std::shared_ptr<TpDevice> device, int retCode) = 0;
};
