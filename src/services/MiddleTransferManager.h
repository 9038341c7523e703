#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/relay/BpSupRecords.h"
#include "services/UploadInfo.h"

// The cloud relay sender: queues local files for one of the account's own
// devices elsewhere on the upload queue, into the drive's transport folder
// "/.transport/", and leaves a file notice for that device once each upload
// has put its file there. No state of its own: each record carries its
// notice until its upload ends.
class MiddleTransferManager : public UPloadFinishDelegate {
public:
    static constexpr const char* kTransportFolder = "/.transport/";

    static MiddleTransferManager& instance();

    // Queues the files for the transport folder; the result is dropped.
    void sendMiddleFiles(const std::vector<std::string>& paths, const BpSupFile& supfile);
    // -1 for no paths, no folder or no usable path; 0 once queued (one
    // batch for the whole call, one notice per file).
    int uploadFile(const std::vector<std::string>& paths, const std::optional<std::string>& folder,
                   const BpSupFile& supfile);
    // The queue's report that a record's upload ended.
    void uploadFinishWithUploadInfo(const std::shared_ptr<UploadInfo>& info) override;
};
