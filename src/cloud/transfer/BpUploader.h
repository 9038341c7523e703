#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "cloud/transfer/BpTask.h"
#include "common/Text.h"
#include "platform/RunLoop.h"

class BpUrlLoader;

// The body transfer of an upload: the whole local file posted as one
// stream from disk on the cloud worker thread, its outcomes handed back to
// the thread that asked for it. Subclasses add the request's cookies and
// decide what the outcomes mean.
class BpUploader : public BpTask, public IBpUrlLoaderListenner {
public:
    // The local file changed (written, cut, grown or replaced) after it was
    // offered and before its last bytes went: the service keeps none of it.
    static constexpr std::int32_t kSourceChangedCode = -1101;
    // The local file cannot be read (the platform's "file does not exist");
    // the record's system error says why.
    static constexpr std::int32_t kUnreadableFileCode = -1100;

    BpUploader(std::shared_ptr<BpTaskInfo> info, Text url, std::string localPath);

    // Sets Running and sends the body at once.
    bool start() override;
    // Cancels and releases the current loader.
    void cancel();

    const Text& getUrl() const { return mUrl; }
    std::int32_t getErrCode() const { return mErrCode; }

    void onResponse(int status, const platform::HeaderFields& header, BpUrlLoader& loader) override;
    void onSent(std::int64_t sent, std::int64_t allSentSize, std::int64_t totalSize,
                BpUrlLoader& loader) override;
    void onReceive(std::string_view data, BpUrlLoader& loader) override;
    void onComplete(int code, BpUrlLoader& loader) override;

protected:
    // Remembers the calling thread and hands the body to the worker.
    void uploadFile();
    // Called on the worker with the loader before it runs.
    virtual void prepareBodyLoader(BpUrlLoader& /*loader*/) {}

    // Outcomes, on the thread that asked for the body; none acts once the
    // upload is stopped.
    virtual void onBeginUpload();
    virtual void onUploadError(std::int32_t code);
    virtual void onFinishUpload();

    bool isStopped() const { return getRunnerStatus() == BpRunnerStatusStopped; }

    std::shared_ptr<platform::RunLoop> mInvokeThread;
    Text mUrl;
    std::string mLocalPath;
    std::atomic<std::int32_t> mErrCode{0};

    // True when the local file is no longer the one offered.
    bool sourceChanged() const;

private:
    void doUploadFile();
    void handToInvoker(std::function<void()> outcome);

    std::atomic<bool> mBodyEnded{false};
};
