/*
 * Keeps the device and file lists of a pairing, each behind its own mutex. Lookups scan from the
 * front and return the first match as a shared pointer, so a cell stays valid for its holder after
 * it leaves the list. The list getters copy the pointers, not the cells, so callers can walk the
 * result without the lock but still share the cells with the list.
 */
#include "peer/wlan/TpShakeCells.h"

#include <algorithm>

TpDeviceCell::TpDeviceCell(std::string devId, int ability)
    : mDevId(std::move(devId)), mAbility(ability) {}

// Returns a copy, since a reference would be read after the lock is gone while setDevId may be
// changing the string.
std::string TpDeviceCell::getdev_id() const {
    std::scoped_lock lock(mDevIdMutex);
    return mDevId;
}

void TpDeviceCell::setDevId(std::string devId) {
    std::scoped_lock lock(mDevIdMutex);
    mDevId = std::move(devId);
}

void TpDeviceCellManager::cleanDevice() {
    std::scoped_lock lock(mMutex);
    mArray.clear();
}

void TpDeviceCellManager::addDevice(const std::shared_ptr<TpDeviceCell>& device) {
    if (!device) {
        return;
    }
    std::string devId = device->getdev_id();
    std::scoped_lock lock(mMutex);
    for (const auto& listed : mArray) {
        // Takes the device's id lock while the list's lock is held. Keep that order: calling into
        // the list with an id lock held could deadlock.
        if (listed->getdev_id() == devId) {
            return;
        }
    }
    mArray.push_back(device);
}

void TpDeviceCellManager::removeDevice(const std::shared_ptr<TpDeviceCell>& device) {
    std::scoped_lock lock(mMutex);
    // Compares pointers, so another cell with the same dev_id stays listed.
    std::erase(mArray, device);
}

std::shared_ptr<TpDeviceCell> TpDeviceCellManager::deviceWithPeerID(std::string_view peerId) const {
    std::scoped_lock lock(mMutex);
    for (const auto& listed : mArray) {
        if (listed->getPeerId() == peerId) {
            return listed;
        }
    }
    return nullptr;
}

std::shared_ptr<TpDeviceCell> TpDeviceCellManager::deviceWithDevID(std::string_view devId) const {
    std::scoped_lock lock(mMutex);
    for (const auto& listed : mArray) {
        if (listed->getdev_id() == devId) {
            return listed;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<TpDeviceCell>> TpDeviceCellManager::getDevices() const {
    std::scoped_lock lock(mMutex);
    return mArray;
}

int TpDeviceCellManager::count() const {
    std::scoped_lock lock(mMutex);
    return static_cast<int>(mArray.size());
}

void TpFileCellManager::cleanFile() {
    std::scoped_lock lock(mMutex);
    mArray.clear();
}

void TpFileCellManager::addFile(const std::shared_ptr<TpFileCell>& file) {
    if (!file) {
        return;
    }
    std::scoped_lock lock(mMutex);
    mArray.push_back(file);
}

void TpFileCellManager::removeFile(const std::shared_ptr<TpFileCell>& file) {
    std::scoped_lock lock(mMutex);
    std::erase(mArray, file);
}

std::shared_ptr<TpFileCell> TpFileCellManager::FileWithFileID(std::string_view fileId) const {
    std::scoped_lock lock(mMutex);
    // The cell's fields have no lock of their own. Changing a listed file's id or name inside
    // withFiles keeps the change from overlapping this scan.
    auto it = std::find_if(mArray.begin(), mArray.end(),
                           [&](const auto& file) { return file->file_id == fileId; });
    return it == mArray.end() ? nullptr : *it;
}

std::shared_ptr<TpFileCell> TpFileCellManager::FileWithFileName(std::string_view fileName) const {
    std::scoped_lock lock(mMutex);
    auto it = std::find_if(mArray.begin(), mArray.end(),
                           [&](const auto& file) { return file->file_name == fileName; });
    return it == mArray.end() ? nullptr : *it;
}

std::shared_ptr<TpFileCell> TpFileCellManager::FileAtIndex(int index) const {
    std::scoped_lock lock(mMutex);
    // The negative test must come first, as the cast would turn -1 into a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= mArray.size()) {
        return nullptr;
    }
    return mArray[static_cast<std::size_t>(index)];
}

std::vector<std::shared_ptr<TpFileCell>> TpFileCellManager::getFiles() const {
    std::scoped_lock lock(mMutex);
    return mArray;
}

int TpFileCellManager::count() const {
    std::scoped_lock lock(mMutex);
    return static_cast<int>(mArray.size());
}
