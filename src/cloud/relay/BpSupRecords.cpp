/*
 * Turns the portal's parsed "dev" and "file" elements into device and notice records. Both
 * factories refuse null or anything but an object, and otherwise build a record even when
 * attributes are absent, leaving those fields empty for the caller to check.
 */
#include "cloud/relay/BpSupRecords.h"

#include <algorithm>

#include "cloud/RecordReaders.h"
#include "cloud/loader/BpProtocolAdapter.h"

BpSupUserPeer::BpSupUserPeer(std::optional<std::string> userId, std::optional<std::string> peerId,
                             std::optional<std::string> deviceName,
                             std::optional<std::string> computerName)
    : mUserId(std::move(userId)),
      mPeerId(std::move(peerId)),
      mDeviceName(std::move(deviceName)),
      mComputerName(std::move(computerName)) {}

// Optionals are compared, so two absent ids are equal, while an absent id differs from an empty
// one. Two peers without any ids therefore count as the same device.
bool BpSupUserPeer::isEqual(const BpSupUserPeer& other) const {
    return mUserId == other.mUserId && mPeerId == other.mPeerId;
}

std::shared_ptr<BpSupLiveUserPeer> BpSupLiveUserPeer::createSupUserPeerFromDictionary(
    const nlohmann::json* dev) {
    // Returning null lets the caller drop one bad element and keep the others of the list.
    if (dev == nullptr || !dev->is_object()) {
        return nullptr;
    }
    auto live = std::make_shared<BpSupLiveUserPeer>();
    // Whole 64-bit seconds: a time past 2038 stays that time.
    live->mLoginTime =
        records::timeOf(records::integerValueOf(records::attribute(dev, "login_time")));
    // Always set on a record made here, though the ids and names inside it may be absent.
    live->mSupUserPeer = std::make_shared<BpSupUserPeer>(
        records::attribute(dev, "userid"), records::attribute(dev, "peerid"),
        records::attribute(dev, "device"), records::attribute(dev, "computer_name"));
    return live;
}

std::shared_ptr<BpSupFile> BpSupFile::createSupFileFromDictionary(const nlohmann::json* file) {
    if (file == nullptr || !file->is_object()) {
        return nullptr;
    }
    auto notice = std::make_shared<BpSupFile>();
    // Both peers are created even when their attributes are missing, so code that gets a notice
    // from here can reach through them without a null check.
    notice->mSourUser = std::make_shared<BpSupUserPeer>(
        records::attribute(file, "src_userid"), records::attribute(file, "src_peerid"),
        records::attribute(file, "src_device"), records::attribute(file, "src_computer_name"));
    notice->mDestUser = std::make_shared<BpSupUserPeer>(
        records::attribute(file, "dst_userid"), records::attribute(file, "dst_peerid"),
        records::attribute(file, "dst_device"), records::attribute(file, "dst_computer_name"));
    notice->mFilePath = records::attribute(file, "src_path");
    notice->mShareUrl = records::attribute(file, "url");
    // A notice without an address is still returned, with mShareUrl absent; the check also keeps
    // the empty optional from being dereferenced.
    if (notice->mShareUrl) {
        BpProtocolAdapter::trustOrigin(*notice->mShareUrl);  // handed out by the portal
    }
    notice->mStatus =
        static_cast<int>(records::integerValueOf(records::attribute(file, "read_type")));
    return notice;
}
