/*
 * Lets threads share a device record: the text fields are read and written through two locking
 * helpers, while the two type numbers are atomics outside that lock. Each call stands by itself,
 * so a reader that asks for the ip and then the port may get values from two different updates.
 */
#include "peer/TpPeer.h"

#include "peer/TpDeviceContext.h"

// Looked up afresh at each call, so the answer follows a later setMDeviceType.
std::shared_ptr<TpDeviceContext> TpDevice::getContext() const {
    return TpDeviceContext::getContextByType(getDeviceType());
}

TpPeer::TpPeer() {
    mTexts.auth = "0";
}

// Only the source is locked, as no other thread can hold the new record yet. The texts are taken
// as one consistent set; the type numbers are loaded one by one, and their setters do not wait for
// this lock.
TpPeer::TpPeer(const TpPeer& other) : TpDevice() {
    std::scoped_lock lock(other.mMutex);
    mTexts = other.mTexts;
    mProductType = other.mProductType.load();
    mDeviceType = other.mDeviceType.load();
}

std::shared_ptr<TpPeer> TpPeer::copy() const {
    return std::make_shared<TpPeer>(*this);
}

// Returns a copy made under the lock, which a later write cannot change.
Text TpPeer::read(Text Texts::*field) const {
    std::scoped_lock lock(mMutex);
    return mTexts.*field;
}

void TpPeer::write(Text Texts::*field, Text value) {
    std::scoped_lock lock(mMutex);
    mTexts.*field = std::move(value);
}

Text TpPeer::getPeerId() const {
    return read(&Texts::peerId);
}
Text TpPeer::getDeviceName() const {
    return read(&Texts::deviceName);
}
Text TpPeer::getUserName() const {
    return read(&Texts::userName);
}
Text TpPeer::getIp() const {
    return read(&Texts::ip);
}
Text TpPeer::getPort() const {
    return read(&Texts::port);
}
Text TpPeer::getAuth() const {
    return read(&Texts::auth);
}
Text TpPeer::getOsVersion() const {
    return read(&Texts::osVersion);
}
Text TpPeer::getUiVersion() const {
    return read(&Texts::uiVersion);
}
Text TpPeer::getIconPath() const {
    return read(&Texts::iconPath);
}
Text TpPeer::getIconPathModifyTime() const {
    return read(&Texts::iconModifyTime);
}

void TpPeer::setMPeerId(Text value) {
    write(&Texts::peerId, std::move(value));
}
void TpPeer::setMDeviceName(Text value) {
    write(&Texts::deviceName, std::move(value));
}
void TpPeer::setMUserName(Text value) {
    write(&Texts::userName, std::move(value));
}
void TpPeer::setMIp(Text value) {
    write(&Texts::ip, std::move(value));
}
void TpPeer::setMPort(Text value) {
    write(&Texts::port, std::move(value));
}
void TpPeer::setMAuth(Text value) {
    write(&Texts::auth, std::move(value));
}
void TpPeer::setMOsVersion(Text value) {
    write(&Texts::osVersion, std::move(value));
}
void TpPeer::setMUiVersion(Text value) {
    write(&Texts::uiVersion, std::move(value));
}
void TpPeer::setMIconPath(Text value) {
    write(&Texts::iconPath, std::move(value));
}
void TpPeer::setMIconModifyTime(Text value) {
    write(&Texts::iconModifyTime, std::move(value));
}
