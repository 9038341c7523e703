/*
 * Passes a successful host-information answer on to the update delegate, provided the facade still
 * exists and has one.
 */
#include "peer/TpIconInfo.h"

#include "peer/ITpDeviceUpdateDelegate.h"
#include "peer/TpRerave.h"

void TpIconInfo::onGetInfoForDeviceRet(std::shared_ptr<TpDevice> device, int retCode) {
    if (retCode != 0) {
        return;
    }
    auto owner = mOwner.lock();
    auto delegate = owner ? owner->mUpdateDelegate() : nullptr;
    if (delegate) {
        delegate->onIconUpdate(std::move(device));
    }
}
