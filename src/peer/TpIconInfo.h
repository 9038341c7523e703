#pragma once

#include <memory>
#include <string>

#include "common/Text.h"
#include "peer/processor/ITpDeviceInfoListener.h"

class TpRerave;
class TpToken;

// The record of one host-information request the facade made for a peer.
class TpIconInfo : public ITpDeviceInfoListener {
public:
    TpIconInfo(std::string peerId, Text iconModifyTime, std::shared_ptr<TpToken> token,
               std::weak_ptr<TpRerave> owner = {})
        : mPeerId(std::move(peerId)),
          mIconModifyTime(std::move(iconModifyTime)),
          mToken(std::move(token)),
          mOwner(std::move(owner)) {}

    // A device whose information arrived (code 0) goes to the facade's
    // update delegate; other codes are ignored.
    void onGetInfoForDeviceRet(std::shared_ptr<TpDevice> device, int retCode) override;

    const std::string mPeerId;
    // The avatar time the device carried when it was asked.
    const Text mIconModifyTime;
    const std::shared_ptr<TpToken> mToken;

private:
    const std::weak_ptr<TpRerave> mOwner;
};
