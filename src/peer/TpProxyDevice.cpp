/*
 * Presents a device reached over several transports as a single one. setPeer files a record under
 * its transport type and picks the preferred slot; preferred() fetches that record under the lock,
 * and the getters then ask it with the lock released, the shared pointer keeping it alive. Two
 * getters in a row may therefore answer from different records.
 */
#include "peer/TpProxyDevice.h"

#include "peer/TpDeviceContext.h"

void TpProxyDevice::setPeer(std::shared_ptr<TpPeer> peer, int type) {
    if (type < 0 || type >= static_cast<int>(kSlots)) {
        return;
    }
    std::shared_ptr<TpPeer> released;  // let go outside the lock
    std::scoped_lock lock(mMutex);
    released = std::exchange(mProxy[static_cast<std::size_t>(type)], std::move(peer));
    // With only slot 1 filled the flag is 1; filling slot 0 moves it to 0, and emptying slot 0
    // again moves it back to 1. Slot 2 is preferred only until slot 0 or 1 is first filled.
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        if (mProxy[slot]) {
            mPreferenceFlag = slot;
            break;
        }
    }
}

std::shared_ptr<TpPeer> TpProxyDevice::getPeer(int type) const {
    if (type < 0 || type >= static_cast<int>(kSlots)) {
        return nullptr;
    }
    std::scoped_lock lock(mMutex);
    return mProxy[static_cast<std::size_t>(type)];
}

std::uint32_t TpProxyDevice::getPreferenceFlag() const {
    std::scoped_lock lock(mMutex);
    return mPreferenceFlag;
}

// Each getPeer locks on its own, so the two slots may come from different moments unless the
// caller keeps changes out.
std::shared_ptr<TpProxyDevice> TpProxyDevice::copy() const {
    auto entry = std::make_shared<TpProxyDevice>();
    entry->setPeer(getPeer(0), 0);
    entry->setPeer(getPeer(1), 1);
    return entry;
}

std::shared_ptr<TpPeer> TpProxyDevice::preferred() const {
    std::scoped_lock lock(mMutex);
    return mPreferenceFlag < kSlots ? mProxy[mPreferenceFlag] : nullptr;
}

namespace {

// Without a record the answer is a value-initialized Result: no text, or 0 for the type numbers.
template <class Result>
Result forward(const std::shared_ptr<TpPeer>& peer, Result (TpPeer::*getter)() const) {
    return peer ? ((*peer).*getter)() : Result{};
}

}  // namespace

Text TpProxyDevice::getPeerId() const {
    return forward(preferred(), &TpPeer::getPeerId);
}
Text TpProxyDevice::getDeviceName() const {
    return forward(preferred(), &TpPeer::getDeviceName);
}
Text TpProxyDevice::getUserName() const {
    return forward(preferred(), &TpPeer::getUserName);
}
int TpProxyDevice::getProductType() const {
    return forward(preferred(), &TpPeer::getProductType);
}
int TpProxyDevice::getDeviceType() const {
    return forward(preferred(), &TpPeer::getDeviceType);
}
Text TpProxyDevice::getIp() const {
    return forward(preferred(), &TpPeer::getIp);
}
Text TpProxyDevice::getPort() const {
    return forward(preferred(), &TpPeer::getPort);
}
Text TpProxyDevice::getOsVersion() const {
    return forward(preferred(), &TpPeer::getOsVersion);
}
Text TpProxyDevice::getUiVersion() const {
    return forward(preferred(), &TpPeer::getUiVersion);
}
Text TpProxyDevice::getIconPath() const {
    return forward(preferred(), &TpPeer::getIconPath);
}
Text TpProxyDevice::getIconPathModifyTime() const {
    return forward(preferred(), &TpPeer::getIconPathModifyTime);
}
std::shared_ptr<TpDeviceContext> TpProxyDevice::getContext() const {
    auto peer = preferred();
    return peer ? peer->getContext() : nullptr;
}
