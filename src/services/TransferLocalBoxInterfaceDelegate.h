#pragma once

#include <string>

// Told when the cloud relay receiver's download queue has run empty, and
// when it gave up a relayed file (its path in the drive, where the file
// still is, and why).
class TransferLocalBoxInterfaceDelegate {
public:
    virtual ~TransferLocalBoxInterfaceDelegate() = default;
    virtual void TransferonGetSupFileListRet() = 0;
    virtual void relayFileGivenUp(const std::string& cloudPath, const std::string& why) {
        (void)cloudPath;
        (void)why;
    }
};
