#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/relay/BpSupRecords.h"
#include "services/UploadInfo.h"

// The cloud relay sender: queues local files for one of the account's own
// devices elsewhere on the upload queue, into the drive's transport folder
// "/.transport/", and leaves a file notice for that device once each upload
// has put its file there. Each record carries its notice until its upload
// ends.
//
// A relayed file never replaces one that the other device may not have
// fetched yet: before a call's files are queued, each is given the first of
// "name", "name (1).ext", "name (2).ext", ... that the drive has no entry
// at (asked of the service) and that no record of the upload queue, nor a
// file named before it, has taken; its notice names that path. A file whose
// name cannot be checked is not sent, and that is logged. The calls are
// named one after another, in call order.
class MiddleTransferManager : public UPloadFinishDelegate {
public:
    static MiddleTransferManager& instance();

    // Queues the files for the transport folder; the result is dropped.
    void sendMiddleFiles(const std::vector<std::string>& paths, const BpSupFile& supfile);
    // -1 for no paths, no folder or no usable path; 0 once the files wait
    // for their names (one batch for the whole call, one notice per file,
    // queued together once named).
    int uploadFile(const std::vector<std::string>& paths, const std::optional<std::string>& folder,
                   const BpSupFile& supfile);
    // The queue's report that a record's upload ended.
    void uploadFinishWithUploadInfo(const std::shared_ptr<UploadInfo>& info) override;

private:
    class NameCheck;
    // One call's records while they are given their names.
    struct Naming {
        std::string folder;
        std::vector<std::shared_ptr<UploadInfo>> records;  // none for one not sent
        std::vector<std::string> names;                    // each record's file name
        std::size_t next = 0;                              // the record being named
        int number = 0;                                    // tried for it; 0 the plain name
    };

    MiddleTransferManager();
    // Names the next record, or queues a call's records once all are named.
    void nameNext();
    void checked(std::uint32_t taskId, int code);
    // Whether a record queued or named before has taken the cloud path.
    bool takenHere(const std::string& cloudPath) const;
    void dropNext(const char* why, int code);

    std::deque<Naming> mNaming;
    std::shared_ptr<NameCheck> mCheck;
    std::optional<std::uint32_t> mCheckTask;
    std::string mCheckPath;
};
