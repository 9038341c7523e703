#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// One device of the account, as the relay registry knows it.
class BpSupUserPeer {
public:
    BpSupUserPeer() = default;
    BpSupUserPeer(std::optional<std::string> userId, std::optional<std::string> peerId,
                  std::optional<std::string> deviceName, std::optional<std::string> computerName);

    // The same device: equal user ids and peer ids; the names are not
    // compared.
    bool isEqual(const BpSupUserPeer& other) const;
    bool operator==(const BpSupUserPeer& other) const { return isEqual(other); }

    std::optional<std::string> mUserId;
    std::optional<std::string> mPeerId;
    std::optional<std::string> mDeviceName;    // the device's nickname
    std::optional<std::string> mComputerName;  // the device kind
};

// A registered device as the portal lists it, with when it registered.
class BpSupLiveUserPeer {
public:
    using Date = std::chrono::system_clock::time_point;

    // From one "dev" element; nothing for no element. The login time is
    // read as 64-bit seconds since 1970 and kept whole.
    static std::shared_ptr<BpSupLiveUserPeer> createSupUserPeerFromDictionary(
        const nlohmann::json* dev);

    std::shared_ptr<BpSupUserPeer> mSupUserPeer;
    Date mLoginTime{};
};

// A file notice: a file one device left for another in the cloud drive.
class BpSupFile {
public:
    // From one "file" element; nothing for no element.
    static std::shared_ptr<BpSupFile> createSupFileFromDictionary(const nlohmann::json* file);

    std::shared_ptr<BpSupUserPeer> mSourUser;
    std::shared_ptr<BpSupUserPeer> mDestUser;
    std::optional<std::string> mFilePath;  // the file's path in the cloud drive
    std::optional<std::string> mShareUrl;  // where the receiver downloads it
    int mStatus = 0;                       // the notice's read state
};
