#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "peer/TpDevice.h"

// One concrete device record: a peer as one transport sees it. Records are
// shared between threads; every field may be read and written from any
// thread. Two records are the same device when their peer ids are equal.
class TpPeer : public TpDevice {
public:
    TpPeer();  // auth "0", every other field empty
    TpPeer(const TpPeer& other);
    TpPeer& operator=(const TpPeer&) = delete;

    // A new record with the same fields.
    std::shared_ptr<TpPeer> copy() const;

    Text getPeerId() const override;
    Text getDeviceName() const override;
    Text getUserName() const override;
    int getProductType() const override { return mProductType; }
    int getDeviceType() const override { return mDeviceType; }
    Text getIp() const override;
    Text getPort() const override;
    Text getAuth() const override;
    Text getOsVersion() const override;
    Text getUiVersion() const override;
    Text getIconPath() const override;
    Text getIconPathModifyTime() const override;

    void setMPeerId(Text value);
    void setMDeviceName(Text value);
    void setMUserName(Text value);
    void setMProductType(int value) { mProductType = value; }
    void setMDeviceType(int value) { mDeviceType = value; }
    void setMIp(Text value);
    void setMPort(Text value);
    void setMAuth(Text value);
    void setMOsVersion(Text value);
    void setMUiVersion(Text value);
    void setMIconPath(Text value);
    void setMIconModifyTime(Text value);

private:
    struct Texts {
        Text peerId, deviceName, userName, ip, port, auth, osVersion, uiVersion, iconPath,
            iconModifyTime;
    };
    Text read(Text Texts::*field) const;
    void write(Text Texts::*field, Text value);

    mutable std::mutex mMutex;
    Texts mTexts;
    std::atomic<int> mProductType{0};
    std::atomic<int> mDeviceType{0};
};
