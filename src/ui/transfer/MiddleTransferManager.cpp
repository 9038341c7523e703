/*
 * Turns a relay request into one log line through TransferStandIns and uploads nothing. The line
 * holds the destination's peer id, the source's, then the paths; a missing user or id is left
 * blank.
 */
#include "ui/transfer/MiddleTransferManager.h"

#include "ui/transfer/TransferStandIns.h"

MiddleTransferManager& MiddleTransferManager::instance() {
    static MiddleTransferManager manager;
    return manager;
}

void MiddleTransferManager::sendMiddleFiles(const std::vector<std::string>& paths,
                                            const BpSupFile& supfile) {
    std::string line =
        "relay upload to " +
        (supfile.mDestUser ? supfile.mDestUser->mPeerId.value_or("") : std::string()) + " from " +
        (supfile.mSourUser ? supfile.mSourUser->mPeerId.value_or("") : std::string()) + ":";
    for (const auto& p : paths) {
        line += " " + p;
    }
    TransferStandIns::log(line);
}
