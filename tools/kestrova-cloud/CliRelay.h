#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud/Util.h"
#include "cloud/relay/BpSameUserPipeImpl.h"
#include "cloud/relay/BpSupRecords.h"
#include "kestrova-cloud/CloudCli.h"

// The relay steps the commands share.
namespace cli_relay {

// This device's peer id and the local time as "yyyyMMddHHmmss".
std::string batchId();
// The time in UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcText(std::chrono::system_clock::time_point when);
// Registers this device as a relay device and lists the account's devices;
// the home remembers the registration.
CliOutcome registerAndList(std::vector<std::shared_ptr<BpSupLiveUserPeer>>* peers);
// Unregisters this device when the home remembers registering it for the
// signed-in member (the service refuses to unregister a device it never
// registered), as the peer id it was registered as, and forgets the
// registration.
CliOutcome unregisterIfRegistered();
// The path in the transport folder that a relayed file of that name goes
// up to: the first of "NAME", "NAME (1).EXT", "NAME (2).EXT", ... that the
// drive has no entry at and that is not among the taken paths.
CliOutcome freeTransportPath(const std::string& name, const std::set<std::string>& taken,
                             std::string* cloudPath);
CliOutcome leaveNotice(const BpSupFile& notice);
// The unread notices for this device.
CliOutcome listNotices(std::vector<std::shared_ptr<BpSupFile>>* files);
// A netdisk timeline entry for a file added to the drive.
CliOutcome commitAddedFile(const std::string& cloudPath, const std::string& batch);

}  // namespace cli_relay
