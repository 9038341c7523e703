#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "cloud/transfer/BpTask.h"
#include "common/Text.h"
#include "platform/RunLoop.h"

class BpUrlLoader;

// One HTTP GET into one local file. The body goes to a temporary file
// through a 16384-byte write-behind buffer, and the temporary file is moved
// into place only when the body arrived whole; a failed or stopped download
// removes it. For a target in the cache the temporary file lies in the
// process's run folder (BpRunFolder), where no cached copy can have its
// name and the next run removes what a killed one left; for any other
// target it lies beside it (temporaryPathFor).
// The request and the writes run on the cloud worker thread; every outcome
// is handed back to the thread that started the download.
class BpDownloader : public BpTask, public IBpUrlLoaderListenner {
public:
    // Failure codes beside HTTP statuses.
    static constexpr std::int32_t kNoLengthCode = 2000;  // no or zero Content-Length
    static constexpr std::int32_t kCreateCode = 2001;    // temporary file not created
    static constexpr std::int32_t kOpenCode = 2002;      // temporary file not opened
    static constexpr std::int32_t kWriteCode = 2003;     // a body piece not written
    static constexpr std::int32_t kMoveCode = 2004;      // not moved into place
    static constexpr std::int32_t kFinishCode = 2005;    // last piece or close failed
    static constexpr std::int32_t kRequestCode = 2006;   // connection failed, cut or timed out
    static constexpr std::size_t kWriteBehindBytes = 16384;

    // Where the body of path is written until it is whole: path followed
    // by "~tmp", or for a name too long for that a shortened name with a
    // digest of the whole one; always within the file system's name limit.
    static std::string temporaryPathFor(const std::string& path);

    // localPath none: nothing is fetched, the download fails with 2001.
    BpDownloader(std::shared_ptr<BpTaskInfo> info, std::string url, Text localPath);
    ~BpDownloader() override;

    bool start() override;
    bool stop() override;
    void cancel();

    const std::string& getUrl() const { return mUrl; }
    const Text& getLocalPath() const { return mLocalPath; }
    std::int32_t getErrCode() const { return mErrCode; }
    // The system's reason (an errno) when the file could not be made,
    // written or moved into place; 0 otherwise.
    int systemError() const { return mSystemError; }
    // Watchdog of the request in milliseconds; 0 for none.
    void setTimeOutMs(int milliseconds) { mTimeOutMs = milliseconds; }

    void onResponse(int status, const platform::HeaderFields& header, BpUrlLoader& loader) override;
    void onReceive(std::string_view data, BpUrlLoader& loader) override;
    void onComplete(int code, BpUrlLoader& loader) override;

protected:
    // Outcomes, on the starting thread; none acts once the download is
    // stopped. The base records the code in the progress record.
    virtual void onBeginDownload();
    virtual void onDownloadError(std::int32_t code);
    virtual void onFinishDownload();

    bool isStopped() const { return getRunnerStatus() == BpRunnerStatusStopped; }
    // Whether a body of length 0 is an empty file (true) or a failure.
    bool mAcceptsEmptyBody = false;

private:
    void doDownloadFile();
    void interruptWithErrCode(std::int32_t code);
    // The same, keeping errno as the reason.
    void interruptWithSystemError(std::int32_t code);
    void handToInvoker(void (BpDownloader::*handler)());
    bool flushBuffer();
    void closeFile();
    void discardTemporaryFile();
    // Chooses where this download's body goes until it is whole; false
    // (errno says why) when there is no such place.
    bool chooseTemporaryPath();
    // The download's body, whole, moved to a name of its own in the run's
    // folder, for a target the cache cannot hold; false (errno says why)
    // when it could not be.
    bool keepInRunFolder();

    std::shared_ptr<platform::RunLoop> mInvokeThread;
    std::string mUrl;
    Text mLocalPath;
    // Worker-thread state.
    std::string mTemporaryPath;
    // Where a whole body the cache cannot hold was put in the run's folder.
    std::string mKeptPath;
    std::string mReceivedData;
    int mFileHandle = -1;
    bool mTemporaryCreated = false;
    bool mEnded = false;  // an outcome was handed over; later events are ignored
    std::uint64_t mReceivedSize = 0;
    std::atomic<std::int32_t> mErrCode{0};
    std::atomic<int> mSystemError{0};
    std::uint64_t mFileSize = 0;
    int mTimeOutMs = 0;
};
