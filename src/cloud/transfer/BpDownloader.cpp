/*
 * Fetches one URL into a temporary file and moves it to its target once the body is whole. start()
 * posts the work to BpThread, where the loader's callbacks open the file, buffer and write the
 * chunks and check the length. The outcome is posted back to the run loop that called start(),
 * where the on...Download handlers update the task info. mEnded marks the end on the worker's
 * side: once it is set, late loader callbacks return without touching the file. Failures go
 * through interruptWithErrCode, which closes and removes the temporary file before reporting.
 */
#include "cloud/transfer/BpDownloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "cloud/file/BpCachedCopy.h"
#include "cloud/loader/BpUrlLoader.h"
#include "cloud/scheduler/BpThread.h"
#include "cloud/transfer/BpRunFolder.h"
#include "common/BpFileManager.h"
#include "platform/Log.h"

namespace {

// "0", with blanks around it: an announced empty body, apart from a missing
// or unreadable length.
bool announcesEmptyBody(const platform::HeaderFields& headers) {
    auto it = headers.find("Content-Length");
    if (it == headers.end()) {
        return false;
    }
    // At least one zero is required, so a blank value does not count as an announced 0. "0" and "
    // 00 " pass; "" and "10" do not.
    bool digit = false;
    for (char c : it->second) {
        if (c == '0') {
            digit = true;
        } else if (c != ' ' && c != '\t') {
            return false;
        }
    }
    return digit;
}

// write() may take only part of the data, so the loop goes on from where it stopped, and a call
// broken off by a signal is repeated. On false, errno still holds the reason for
// interruptWithSystemError.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

BpDownloader::BpDownloader(std::shared_ptr<BpTaskInfo> info, std::string url, Text localPath)
    : BpTask(std::move(info)), mUrl(std::move(url)), mLocalPath(std::move(localPath)) {
    mReceivedData.reserve(100);
}

BpDownloader::~BpDownloader() {
    if (mFileHandle >= 0) {
        ::close(mFileHandle);
    }
}

std::string BpDownloader::temporaryPathFor(const std::string& path) {
    constexpr std::string_view kSuffix = "~tmp";
    constexpr std::size_t kNameMax = NAME_MAX;
    std::size_t slash = path.rfind('/');
    std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string_view name = std::string_view(path).substr(nameAt);
    // The limit counts bytes, not characters. With a NAME_MAX of 255, a name of 251 bytes still
    // takes the 4-byte suffix; one of 252 goes on to be shortened.
    if (name.size() + kSuffix.size() <= kNameMax) {
        return path + std::string(kSuffix);
    }
    // A name near the file system's limit: its beginning (cut between
    // characters), a digest of the whole name that keeps it apart from its
    // neighbours, and the suffix.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    // One "~", sixteen hex digits for eight digest bytes, and the closing null: 18.
    char tag[18];
    std::snprintf(tag, sizeof tag, "~%02x%02x%02x%02x%02x%02x%02x%02x", digest[0], digest[1],
                  digest[2], digest[3], digest[4], digest[5], digest[6], digest[7]);
    // With a NAME_MAX of 255 this keeps 255 - 4 - 17 = 234 bytes of the name, so beginning, tag
    // and suffix together fill the limit exactly. The name is longer than that here, so name[keep]
    // below is within it.
    std::size_t keep = kNameMax - kSuffix.size() - (sizeof tag - 1);
    // name[keep] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so the cut moves back to that character's first byte.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
        --keep;  // not inside a UTF-8 sequence
    }
    return path.substr(0, nameAt) + std::string(name.substr(0, keep)) + tag + std::string(kSuffix);
}

// Needs mLocalPath to be set, which doDownloadFile checks before the loader runs. Targets outside
// the file manager's root get a temporary file beside them.
bool BpDownloader::chooseTemporaryPath() {
    const std::string root = BpFileManager().rootDir();
    if (!mLocalPath->starts_with(root)) {
        mTemporaryPath = temporaryPathFor(*mLocalPath);
        return true;
    }
    // Beside the target it would take a name that a file of the drive may
    // have, and a run cut short would leave it there.
    Text fresh = BpRunFolder::freshPath("~tmp");
    mTemporaryPath = fresh.value_or("");
    return fresh.has_value();
}

bool BpDownloader::keepInRunFolder() {
    Text kept = BpRunFolder::freshPathNamed(*mLocalPath);
    if (!kept) {
        return false;
    }
    if (!BpFileManager::moveFile(mTemporaryPath, kept)) {
        return false;
    }
    // Set only after the move has succeeded: a non-empty mKeptPath is how onComplete and
    // onFinishDownload know that the body is not at mLocalPath.
    mKeptPath = *kept;
    return true;
}

bool BpDownloader::start() {
    auto self = std::static_pointer_cast<BpDownloader>(shared_from_this());
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    // Checked and changed under the info's lock, so of two calls to start() only one finds the
    // task waiting.
    if (info->mStatus != BpRunnerStatusWaiting) {
        return false;
    }
    // The caller's run loop is remembered because the handlers are posted to it later.
    mInvokeThread = platform::RunLoop::currentShared();
    setRunnerStatus(BpRunnerStatusRunning);
    BpThread::instance().post([self] { self->doDownloadFile(); });
    return true;
}

void BpDownloader::doDownloadFile() {
    auto info = getRunnerInfo();
    std::scoped_lock lock(info->lock());
    // The task may have been stopped between the post in start() and this run.
    if (info->mStatus != BpRunnerStatusRunning) {
        return;
    }
    if (!mLocalPath) {
        platform::logf("cloud: download of %s has no place in the cache", mUrl.c_str());
        interruptWithErrCode(kCreateCode);
        return;
    }
    auto loader = std::make_shared<BpUrlLoader>();
    loader->setUrl(mUrl);
    loader->setHttpMethodGet();
    // Files, thumbnails and portraits may be served from elsewhere; the
    // cookies never follow them there.
    loader->setFollowsRedirects(true);
    loader->setListener(std::static_pointer_cast<BpDownloader>(shared_from_this()));
    if (mTimeOutMs > 0) {
        loader->setTimeOutMs(mTimeOutMs);
    }
    // Registered before run(), so that cancel() can already reach the loader while it works.
    setFuture(loader);
    loader->run();
}

// Ends the task in two steps: pending handlers and the runner status are dealt with on the calling
// thread, the file on the worker. The posted closure holds self, so the object outlives that
// cleanup.
bool BpDownloader::stop() {
    auto self = std::static_pointer_cast<BpDownloader>(shared_from_this());
    if (mInvokeThread) {
        mInvokeThread->cancelOwner(this);
    }
    bool stopped = BpTask::stop();
    // The file belongs to the worker: it is closed and removed there, after
    // whatever the worker is doing with it now.
    BpThread::instance().post([self] {
        // Set before the file is closed, so that a later loader callback does not try to use it.
        self->mEnded = true;
        self->closeFile();
        self->discardTemporaryFile();
    });
    return stopped;
}

void BpDownloader::cancel() {
    auto future = getFuture();
    // Cleared before the loader is cancelled, so a nested call finds nothing left to cancel; the
    // local copy keeps the loader alive meanwhile.
    setFuture(nullptr);
    if (future) {
        future->cancel();
    }
}

void BpDownloader::onResponse(int status, const platform::HeaderFields& header, BpUrlLoader&) {
    if (mEnded) {
        return;
    }
    if (status != 200) {
        // The HTTP status itself becomes the error code, so a missing file is reported as 404.
        interruptWithErrCode(status);
        return;
    }
    mErrCode = 0;
    mFileSize = static_cast<std::uint64_t>(platform::contentLengthOf(header));
    // A size of 0 is accepted only if the task allows empty bodies and the header really says 0;
    // without a readable length, onComplete could not tell a whole body from a cut one.
    if (mFileSize == 0 && !(mAcceptsEmptyBody && announcesEmptyBody(header))) {
        interruptWithErrCode(kNoLengthCode);
        return;
    }
    mTaskInfo->setFileSize(mFileSize);
    // Posted before the file is made, so that its clearing of the error fields is queued ahead of
    // any failure found below.
    handToInvoker(&BpDownloader::onBeginDownload);
    try {
        if (!chooseTemporaryPath()) {
            // Saved because logging may change errno, which interruptWithSystemError reads.
            int error = errno;
            platform::logf("cloud: no folder for the download of %s: %s", mUrl.c_str(),
                           std::strerror(error));
            errno = error;
            interruptWithSystemError(kCreateCode);
            return;
        }
        const std::string& tmp = mTemporaryPath;
        // The target's folder (where a temporary file beside the target is
        // made too) is made now: a target that cannot be made fails before
        // its body comes.
        if (auto slash = mLocalPath->rfind('/'); slash != std::string::npos && slash > 0) {
            std::string folder = mLocalPath->substr(0, slash);
            // Cleared so that a 0 after mkDir means the system gave no reason; together with
            // EEXIST that is then reported as ENOTDIR.
            errno = 0;
            BpFileManager::mkDir(folder);
            int error = errno;
            // A folder name the cache cannot hold: the body is kept in the
            // run's folder once it is whole.
            if (!BpFileManager::isDirExist(folder) &&
                !(error == ENAMETOOLONG && mTaskInfo->mRunFolderWhenTooLong)) {
                // A file in its way, or the system's own reason.
                error = error == 0 || error == EEXIST ? ENOTDIR : error;
                platform::logf("cloud: cannot make the folder of %s: %s", mLocalPath->c_str(),
                               std::strerror(error));
                errno = error;
                interruptWithSystemError(kCreateCode);
                return;
            }
        }
        // O_TRUNC empties a leftover of the same name, and O_NOFOLLOW makes the open fail if that
        // name is a symbolic link.
        mFileHandle = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                             0644);
        if (mFileHandle < 0) {
            int error = errno;
            platform::logf("cloud: cannot make %s: %s", tmp.c_str(), std::strerror(error));
            errno = error;
            interruptWithSystemError(kCreateCode);
            return;
        }
        // From here on the temporary file is this task's to remove; a failed open leaves the flag
        // unset, so discardTemporaryFile does not touch a file that was already there.
        mTemporaryCreated = true;
        if (mFileHandle < 0) {
            interruptWithErrCode(kOpenCode);
            return;
        }
    } catch (const std::exception&) {
        interruptWithErrCode(kOpenCode);
    }
}

void BpDownloader::onReceive(std::string_view data, BpUrlLoader&) {
    if (mEnded || mFileHandle < 0) {
        return;
    }
    mTaskInfo->setCurOperatedSize(data.size());
    // Counts bytes received, buffered or written; onComplete compares this sum with the announced
    // length.
    mReceivedSize += data.size();
    // A chunk that fills a piece on its own goes straight to the file.
    if (mReceivedData.empty() && data.size() >= kWriteBehindBytes) {
        if (!writeAll(mFileHandle, data.data(), data.size())) {
            interruptWithSystemError(kWriteCode);
        }
        return;
    }
    try {
        mReceivedData.append(data);
    } catch (const std::bad_alloc&) {
        interruptWithErrCode(kWriteCode);
        return;
    }
    // Below the threshold the bytes stay in memory; the last piece is written by onComplete.
    if (mReceivedData.size() >= kWriteBehindBytes && !flushBuffer()) {
        interruptWithSystemError(kWriteCode);
    }
}

void BpDownloader::onComplete(int code, BpUrlLoader&) {
    if (mEnded) {
        return;
    }
    cancel();
    mErrCode = code;
    if (code != 0) {
        interruptWithErrCode(kRequestCode);
        return;
    }
    // A body shorter than its announced length is not a file.
    if (mReceivedSize != mFileSize) {
        platform::logf("cloud: %s ended after %llu of %llu bytes", mUrl.c_str(),
                       static_cast<unsigned long long>(mReceivedSize),
                       static_cast<unsigned long long>(mFileSize));
        interruptWithErrCode(kRequestCode);
        return;
    }
    // The length check counted received bytes, some of which may still be in the buffer, so they
    // must be written before the file is closed and moved.
    if (!flushBuffer()) {
        interruptWithSystemError(kFinishCode);
        return;
    }
    // The member is reset before closing, so that closeFile does not close the same descriptor
    // again if close() reports an error.
    int fd = std::exchange(mFileHandle, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        interruptWithSystemError(kFinishCode);
        return;
    }
    if (!BpFileManager::moveFile(mTemporaryPath, mLocalPath)) {
        // Kept because the checks below may change errno before it is reported.
        const int error = errno;
        // The run's folder is a fallback only for a task that allows it, has a cloud path, and
        // failed for a reason cacheCannotHold accepts. Otherwise the error of the move is
        // reported.
        if (!mTaskInfo->mRunFolderWhenTooLong || !mTaskInfo->mCloudPath ||
            !BpRunFolder::cacheCannotHold(error, *mTaskInfo->mCloudPath)) {
            errno = error;
            interruptWithSystemError(kMoveCode);
            return;
        }
        if (!keepInRunFolder()) {
            interruptWithSystemError(kMoveCode);
            return;
        }
    }
    // The temporary file has been moved away, so a later stop() must not try to remove it.
    mTemporaryCreated = false;
    mEnded = true;
    // A body kept in the run's folder is not at its cache path, so it must not be noted as the
    // cached copy below.
    if (!mKeptPath.empty()) {
        handToInvoker(&BpDownloader::onFinishDownload);
        return;
    }
    // Only a download that landed at the user's own cache path for this cloud path is noted; one
    // saved elsewhere is not.
    if (mTaskInfo->mCloudPath &&
        BpFileManager().getUserFilePath(mTaskInfo->mUserId, mTaskInfo->mCloudPath) == mLocalPath) {
        BpCachedCopy::fetched(mTaskInfo->mUserId, *mTaskInfo->mCloudPath, mUrl);
    }
    handToInvoker(&BpDownloader::onFinishDownload);
}

bool BpDownloader::flushBuffer() {
    if (mReceivedData.empty()) {
        return true;
    }
    bool ok = writeAll(mFileHandle, mReceivedData.data(), mReceivedData.size());
    // Emptied even after a failed write, as the callers then end the download. The capacity stays
    // for the next piece.
    mReceivedData.clear();
    return ok;
}

// Drops unwritten bytes, so onComplete flushes first. A second call does no harm, as the handle is
// then -1.
void BpDownloader::closeFile() {
    if (mFileHandle >= 0) {
        ::close(std::exchange(mFileHandle, -1));
    }
    mReceivedData.clear();
    mReceivedData.shrink_to_fit();
}

void BpDownloader::discardTemporaryFile() {
    if (mTemporaryCreated) {
        BpFileManager::removeFile(mTemporaryPath);
        mTemporaryCreated = false;
    }
}

void BpDownloader::interruptWithSystemError(std::int32_t code) {
    // Read before anything else here, since closing, removing and logging can change errno. A 0 is
    // stored as EIO, so a system failure does not look like none.
    mSystemError = errno != 0 ? errno : EIO;
    interruptWithErrCode(code);
}

void BpDownloader::interruptWithErrCode(std::int32_t code) {
    // Set first, so that callbacks set off by cancelling the loader return at once.
    mEnded = true;
    cancel();
    closeFile();
    discardTemporaryFile();
    mErrCode = code;
    platform::logf("cloud: download of %s failed: %d", mUrl.c_str(), code);
    auto self = std::static_pointer_cast<BpDownloader>(shared_from_this());
    if (mInvokeThread) {
        // Posted with this as owner, the same key stop() passes to cancelOwner.
        mInvokeThread->post([self, code] { self->onDownloadError(code); }, this);
    }
}

// The call through the member pointer is a virtual one, so an override in a derived task runs even
// though the pointer names the base handler.
void BpDownloader::handToInvoker(void (BpDownloader::*handler)()) {
    auto self = std::static_pointer_cast<BpDownloader>(shared_from_this());
    if (mInvokeThread) {
        mInvokeThread->post([self, handler] { ((*self).*handler)(); }, this);
    }
}

void BpDownloader::onBeginDownload() {
    if (isStopped()) {
        return;
    }
    mTaskInfo->setErrCode(0);
    mTaskInfo->mSystemError = 0;
}

void BpDownloader::onDownloadError(std::int32_t code) {
    if (isStopped()) {
        return;
    }
    // The worker stored this value; it is copied into the task info here, on the invoking thread,
    // before the code is set.
    mTaskInfo->mSystemError = mSystemError.load();
    mTaskInfo->setErrCode(code);
}

void BpDownloader::onFinishDownload() {
    if (isStopped()) {
        return;
    }
    if (!mKeptPath.empty()) {
        // Both paths are switched before a derived handler tells its listener, so whoever reads
        // the task info then finds where the body really is.
        mLocalPath = mKeptPath;
        mTaskInfo->mLocalPath = mKeptPath;
    }
    mTaskInfo->setErrCode(0);
}
