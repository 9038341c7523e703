/*
 * Finds the transport context for a device type, a replacement set under gMutex going before the
 * Wi-Fi default.
 */
#include "peer/TpDeviceContext.h"

#include <mutex>

#include "peer/TpDevice.h"
#include "peer/TpWifiContext.h"

namespace {

std::mutex gMutex;
std::shared_ptr<TpDeviceContext> gWifiOverride;

}  // namespace

std::shared_ptr<TpDeviceContext> TpDeviceContext::getContextByType(int type) {
    if (type != TpDeviceTypeWifi) {
        return nullptr;
    }
    {
        // The lock covers just the read of the override and is released before defaultContext is
        // called, so that call never runs under gMutex.
        std::scoped_lock lock(gMutex);
        if (gWifiOverride) {
            return gWifiOverride;
        }
    }
    return TpWifiContext::defaultContext();
}

void TpDeviceContext::setContextForType(int type, std::shared_ptr<TpDeviceContext> context) {
    if (type != TpDeviceTypeWifi) {
        return;
    }
    std::scoped_lock lock(gMutex);
    gWifiOverride = std::move(context);
}
