#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "peer/TpPeer.h"

// A device the relay matched with this one. Its name and peer id are the
// peer fields; dev_id is the relay's own id of the device.
class TpDeviceCell : public TpPeer {
public:
    TpDeviceCell() = default;
    TpDeviceCell(std::string devId, int ability);

    std::string getdev_id() const;
    int getability() const { return mAbility; }
    void setDevId(std::string devId);
    void setAbility(int ability) { mAbility = ability; }

private:
    mutable std::mutex mDevIdMutex;
    std::string mDevId;
    std::atomic<int> mAbility{0};
};

// A file offered in a pairing: by this device (file_path set) or to it
// (url set once the relay gives one).
class TpFileCell {
public:
    std::string file_id;
    std::string file_name;
    std::string file_path;
    long long file_size = 0;
    std::string url;
};

// The matched devices. Every operation holds the list's lock.
class TpDeviceCellManager {
public:
    void cleanDevice();
    // Ignores none and a device whose dev_id is already listed.
    void addDevice(const std::shared_ptr<TpDeviceCell>& device);
    // Removes the entries that are this very record.
    void removeDevice(const std::shared_ptr<TpDeviceCell>& device);
    std::shared_ptr<TpDeviceCell> deviceWithPeerID(std::string_view peerId) const;
    std::shared_ptr<TpDeviceCell> deviceWithDevID(std::string_view devId) const;
    std::vector<std::shared_ptr<TpDeviceCell>> getDevices() const;
    int count() const;

private:
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<TpDeviceCell>> mArray;
};

// Offered files, in offer order. Every operation holds the list's lock.
class TpFileCellManager {
public:
    void cleanFile();
    // Ignores none; no duplicate check.
    void addFile(const std::shared_ptr<TpFileCell>& file);
    void removeFile(const std::shared_ptr<TpFileCell>& file);
    std::shared_ptr<TpFileCell> FileWithFileID(std::string_view fileId) const;
    std::shared_ptr<TpFileCell> FileWithFileName(std::string_view fileName) const;
    // None when the index is out of range.
    std::shared_ptr<TpFileCell> FileAtIndex(int index) const;
    std::vector<std::shared_ptr<TpFileCell>> getFiles() const;
    int count() const;
    // Runs change on the list while holding its lock, so that a walk over
    // the files sees no concurrent change.
    template <typename Change>
    void withFiles(Change change) {
        std::scoped_lock lock(mMutex);
        change(mArray);
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<TpFileCell>> mArray;
};
