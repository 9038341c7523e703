/*
 * Sends one local file as the body of an HTTP POST and turns the transfer's end into a runner
 * status. uploadFile notes the calling run loop and moves the work to BpThread, where doUploadFile
 * checks the file and starts the loader. The loader's callbacks then post onBeginUpload,
 * onUploadError or onFinishUpload back to the noted loop. mBodyEnded lets a single ending through,
 * whichever step brings it.
 */
#include "cloud/transfer/BpUploader.h"

#include "cloud/loader/BpUrlLoader.h"
#include "cloud/scheduler/BpThread.h"
#include "platform/FileInputStream.h"
#include "platform/Log.h"
#include "platform/UrlConnection.h"

BpUploader::BpUploader(std::shared_ptr<BpTaskInfo> info, Text url, std::string localPath)
    : BpTask(std::move(info)), mUrl(std::move(url)), mLocalPath(std::move(localPath)) {}

bool BpUploader::start() {
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    // Only a waiting task starts; a second call returns false and sends nothing. Check and change
    // happen under one lock.
    if (info->mStatus != BpRunnerStatusWaiting) {
        return false;
    }
    setRunnerStatus(BpRunnerStatusRunning);
    uploadFile();
    return true;
}

void BpUploader::uploadFile() {
    mInvokeThread = platform::RunLoop::currentShared();
    // Cleared before the work is posted, so that an earlier body's ending cannot silence this
    // one's callbacks.
    mBodyEnded = false;
    auto self = std::static_pointer_cast<BpUploader>(shared_from_this());
    BpThread::instance().post([self] { self->doUploadFile(); });
}

void BpUploader::doUploadFile() {
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    // The task may have been stopped between the post and this run; then no request is made.
    if (info->mStatus == BpRunnerStatusStopped) {
        return;
    }
    auto loader = std::make_shared<BpUrlLoader>();
    loader->setUrl(mUrl.value_or(std::string()));
    // Streamed from disk: memory stays flat whatever the file's size. Its
    // last bytes go only while the file is still the one offered, so that
    // the service never keeps a mix of old and new bytes.
    auto stream = std::make_shared<platform::FileInputStream>(mLocalPath, mTaskInfo->mSourceStamp);
    // A file that cannot be opened now (the process at its limit of open
    // files) has not changed: it is said unreadable, with the reason.
    if (!stream->isOpen()) {
        mTaskInfo->mSystemError = stream->openError();
        mBodyEnded = true;
        auto self = std::static_pointer_cast<BpUploader>(shared_from_this());
        handToInvoker([self] { self->onUploadError(kUnreadableFileCode); });
        return;
    }
    // The stamp is taken from the open descriptor, not the path, so it describes the very file
    // whose bytes will be read. Without an offered stamp the check is skipped.
    if (mTaskInfo->mSourceStamp &&
        platform::SourceStamp::ofDescriptor(stream->fileDescriptor()) != mTaskInfo->mSourceStamp) {
        mBodyEnded = true;
        auto self = std::static_pointer_cast<BpUploader>(shared_from_this());
        handToInvoker([self] { self->onUploadError(kSourceChangedCode); });
        return;
    }
    loader->setHttpMethodPostWithInputStream(
        stream, static_cast<std::int64_t>(mTaskInfo->mFileSize.load()));
    prepareBodyLoader(*loader);
    loader->setListener(std::static_pointer_cast<BpUploader>(shared_from_this()));
    // Registered before it runs, so that cancel() can reach the loader from the start.
    setFuture(loader);
    loader->run();
}

void BpUploader::cancel() {
    auto future = getFuture();
    // The future is cleared before it is cancelled, so a repeated call finds nothing left to
    // cancel.
    setFuture(nullptr);
    if (future) {
        future->cancel();
    }
}

void BpUploader::handToInvoker(std::function<void()> outcome) {
    if (mInvokeThread) {
        // Posted with this object as owner, which lets BpUploadTask::stop withdraw outcomes still
        // queued. With no loop noted the outcome is dropped.
        mInvokeThread->post(std::move(outcome), this);
    }
}

void BpUploader::onResponse(int status, const platform::HeaderFields&, BpUrlLoader&) {
    if (mBodyEnded) {
        return;
    }
    auto self = std::static_pointer_cast<BpUploader>(shared_from_this());
    // Only exactly 200 counts as accepted, and it is just the beginning; the end comes with
    // onComplete. A 403, say, ends the upload here with 403 as its error.
    if (status == 200) {
        mErrCode = 0;
        handToInvoker([self] { self->onBeginUpload(); });
        return;
    }
    mBodyEnded = true;
    mErrCode = status;
    cancel();
    handToInvoker([self, status] { self->onUploadError(status); });
}

void BpUploader::onSent(std::int64_t sent, std::int64_t allSentSize, std::int64_t totalSize,
                        BpUrlLoader&) {
    // Negative counts become 0; cast directly, -1 would turn into the largest 64-bit value.
    mTaskInfo->setTaskInfo(static_cast<std::uint64_t>(std::max<std::int64_t>(sent, 0)),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(allSentSize, 0)),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(totalSize, 0)));
}

void BpUploader::onReceive(std::string_view data, BpUrlLoader&) {
    // At most the first 256 bytes of each received piece are traced.
    platform::traceLine("cloud: upload reply: " +
                        std::string(data.substr(0, std::min<std::size_t>(data.size(), 256))));
}

void BpUploader::onComplete(int code, BpUrlLoader&) {
    // Tests and sets in one step. After a refused status the flag is already set, so this
    // completion reports no second outcome.
    if (mBodyEnded.exchange(true)) {
        return;
    }
    cancel();
    // A body cut short by its source (a file that shrank, or one whose
    // last bytes were held back) is said as the file's change.
    if (code == platform::UrlError::RequestBodyStreamExhausted && sourceChanged()) {
        code = kSourceChangedCode;
    }
    mErrCode = code;
    auto self = std::static_pointer_cast<BpUploader>(shared_from_this());
    if (code != 0) {
        handToInvoker([self, code] { self->onUploadError(code); });
    } else {
        handToInvoker([self] { self->onFinishUpload(); });
    }
}

// False when no stamp was offered. Otherwise the file now at the path is compared with the stamp,
// and a non-empty fault text means it changed.
bool BpUploader::sourceChanged() const {
    const auto& offered = mTaskInfo->mSourceStamp;
    return offered && !platform::sourceFault(mLocalPath, *offered).empty();
}

void BpUploader::onBeginUpload() {
    if (isStopped()) {
        return;
    }
    mTaskInfo->setErrCode(0);
}

void BpUploader::onUploadError(std::int32_t code) {
    // The outcome was queued, and a stop may have come before it ran; a stopped task keeps its
    // status.
    if (isStopped()) {
        return;
    }
    mTaskInfo->setErrCode(code);
    setRunnerStatus(BpRunnerStatusFailed);
}

// Here a completed body is already success. BpUploadTask overrides this step to verify with the
// service first.
void BpUploader::onFinishUpload() {
    if (isStopped()) {
        return;
    }
    mTaskInfo->setErrCode(0);
    setRunnerStatus(BpRunnerStatusSucceeded);
}
