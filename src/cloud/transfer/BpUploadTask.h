#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/transfer/BpUploader.h"
#include "cloud/transfer/IBpUploadListenner.h"
#include "common/Text.h"

// One cloud upload of the upload manager: a commit command announces the
// file; when the service wants the body it is posted whole to the address
// the service gave, with the upload's identity in cookies; then queries ask
// every cloud.uploadQueryIntervalMs (4 s) whether the service has taken
// the file in, until it says done or failed. The listener hears at most
// one outcome; a stopped upload tells nothing. From the commit reply on
// until the upload ends (done, failed, stopped or gone), its transaction id
// is a log secret: the upload address may carry it.
class BpUploadTask : public BpUploader {
public:
    // The queries asked at most before an unsettled upload is given up
    // (about ten minutes at the usual interval).
    static constexpr std::int32_t kMaxQueryCount = 150;
    // The queries in a row whose answer did not come in time, whose
    // connection was lost or that the service failed on, that are asked
    // again, each after the query interval (libcurl itself asks a read
    // again at once when the kept connection it went on dies first).
    static constexpr std::int32_t kMaxLateQueriesAskedAgain = 5;
    // The upload's end when the service failed on its queries (a server
    // error) past those asked again: the file went up, and whether the
    // service took it in is not known. It may be in the drive.
    static constexpr std::int32_t kQueriesFailedCode = -1110;
    static constexpr const char* kPortalPath = "/wireless_interface_netdisk?encrypt=1";

    BpUploadTask(std::shared_ptr<BpTaskInfo> info, Text url, std::string localPath,
                 std::shared_ptr<IBpUploadListenner> listener);
    ~BpUploadTask() override;

    // Running, then the commit command.
    bool start() override;
    // Withdraws the pending query, cancels the running request; Stopped.
    bool stop() override;
    void setListener(std::shared_ptr<IBpUploadListenner> listener);

    std::int32_t getQueryCount() const { return mQueryCount; }

    // The two command documents of this upload.
    std::string commitDocument() const;
    std::string queryDocument() const;

protected:
    void prepareBodyLoader(BpUrlLoader& loader) override;
    void onBeginUpload() override;
    void onUploadError(std::int32_t code) override;
    void onFinishUpload() override;

private:
    void addFile();
    void onAddFile(const std::shared_ptr<BpDataLoaderResult>& result);
    void scheduleQuery();
    void queryFile();
    void onQueryFile(const std::shared_ptr<BpDataLoaderResult>& result);
    // changesService: the document is a commit, sent at most once.
    void sendCommand(std::string document,
                     void (BpUploadTask::*handler)(const std::shared_ptr<BpDataLoaderResult>&),
                     bool changesService);
    void fail(std::int32_t code);
    void succeed();
    std::shared_ptr<IBpUploadListenner> listener() const;
    void keepLogSecret(const Text& transactionId);
    void releaseLogSecret();

    std::atomic<std::int32_t> mQueryCount{0};
    // The queries in a row not answered, or answered with a server error.
    std::int32_t mLateQueries = 0;
    Text mRemotePath;
    Text mPondrelSessionId;
    Text mMemberSessionId;
    std::string mPeerId;
    Text mUserId;
    Text mNodeId;
    Text mTransactionId;
    Text mGcid;
    Text mCid;
    std::uint64_t mFileSize = 0;

    // The transaction id registered with the log, empty when none is.
    std::mutex mLogSecretMutex;
    std::string mLogSecret;

    mutable std::mutex mListenerMutex;
    std::shared_ptr<IBpUploadListenner> mUploaderListenner;
};
