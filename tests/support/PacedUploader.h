#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/NetNamespace.h"

namespace testing_support {

// A made-up peer at an address of a host of a test network (the host's own,
// or one added to its link): it offers files to a device as
// a peer does (its host information in the cookies, a "send_file_req" of
// their names and sizes) and, once the offer is accepted, uploads every file
// at once, each on a connection of its own at a pace of its own, as a
// stranger whose offers the device's user accepts may. What it sends keeps
// to the wire's forms; only its pace and its many uploads at once are its
// own.
class PacedUploader {
public:
    PacedUploader(const NetNamespace& host, std::string hostIp, std::string peerId,
                  std::string deviceIp, int devicePort = 2146);
    // Closes what is still open.
    ~PacedUploader();
    PacedUploader(const PacedUploader&) = delete;
    PacedUploader& operator=(const PacedUploader&) = delete;

    // Offers the files (names and sizes); true when the device accepted.
    // Their uploads then start, each at the rate (bytes a second).
    bool offerAndUpload(const std::vector<std::pair<std::string, std::uint64_t>>& files,
                        std::uint64_t bytesPerSecond);
    // What the device answered to each upload, in the order offered (empty
    // for one it closed without an answer), once every upload has ended;
    // none when they have not within the bound.
    std::optional<std::vector<std::string>> replies(std::chrono::milliseconds bound);
    // Uploads that have ended so far.
    int ended();

private:
    struct Upload;
    // A connection to the device from the uploader's address, or -1.
    int connectFrom() const;
    bool sendAll(Upload& upload, std::string_view bytes) const;
    // What the device sends until it closes the connection, or the time.
    void readReply(Upload& upload, std::chrono::steady_clock::time_point until) const;
    void run(Upload& upload, std::uint64_t bytesPerSecond);

    const NetNamespace& mHost;
    std::string mHostIp;
    std::string mPeerId;
    std::string mDeviceIp;
    int mDevicePort;
    std::string mTransactionId;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::condition_variable mEndedCond;
    int mEnded = 0;  // under mMutex
    std::vector<std::unique_ptr<Upload>> mUploads;
};

}  // namespace testing_support
