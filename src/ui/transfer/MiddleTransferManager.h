#pragma once

#include <string>
#include <vector>

#include "cloud/relay/BpSupRecords.h"

// The cloud relay sender: uploads local files for one of the account's own
// devices elsewhere into the drive's transport folder and leaves a file
// notice for that device when each upload ends.
class MiddleTransferManager {
public:
    static MiddleTransferManager& instance();
    void sendMiddleFiles(const std::vector<std::string>& paths, const BpSupFile& supfile);
};
