#include "peer/task/TpTaskController.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "peer/PeerFileName.h"
#include "peer/PeerNotifications.h"
#include "platform/SourceStamp.h"
#include "peer/TpDeviceContext.h"
#include "peer/TpPeer.h"
#include "peer/TpServerRequest.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/http/HttpBodySink.h"
#include "peer/task/ShareUrlPolicy.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpReceivedFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpToken.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

constexpr std::size_t kTaskListCapacity = 10;
constexpr std::size_t kTaskCopiesCapacity = 4;
constexpr int kStatusOk = 200;
constexpr int kStatusBadRequest = 400;
// How long the row of a finished file may wait to be written with others.
constexpr auto kRowWriteDelay = std::chrono::milliseconds(100);

bool sameText(const Text& a, const Text& b) {
    return a && b && *a == *b;
}

// The upload in progress: the file being sent and the status of the reply.
struct UploadState {
    std::shared_ptr<TpFileInfo> file;
    int status = 0;
};

std::shared_ptr<UploadState> uploadStateOf(const std::any& data) {
    auto state = std::any_cast<std::shared_ptr<UploadState>>(&data);
    return state ? *state : nullptr;
}

std::shared_ptr<TpFileInfo> fileOf(const std::any& data) {
    auto file = std::any_cast<std::shared_ptr<TpFileInfo>>(&data);
    return file ? *file : nullptr;
}

using platform::contentLengthOf;

// The folder of a local path, with its last "/".
std::string folderOf(const std::string& localPath) {
    return localPath.substr(0, localPath.size() - lastPathComponent(localPath).size());
}

// Of the waiting files an upload may be, those whose offered size is the
// length it announces; all of them when it announces none or none has it.
std::vector<std::shared_ptr<TpFileInfo>> ofUploadLength(
    std::vector<std::shared_ptr<TpFileInfo>> files, const TpServerRequest& request) {
    platform::HeaderFields headers(request.mHeaders.begin(), request.mHeaders.end());
    if (files.size() < 2 || headers.count("Content-Length") == 0) {
        return files;
    }
    auto length = static_cast<std::uint64_t>(contentLengthOf(headers));
    std::vector<std::shared_ptr<TpFileInfo>> sized;
    std::copy_if(files.begin(), files.end(), std::back_inserter(sized),
                 [length](const auto& file) { return file->mSize() == length; });
    return sized.empty() ? files : sized;
}

// An upload's path as an offer's reader reads a name in an attribute: CR LF
// as one blank, each other tab, CR or LF as a blank.
std::string readAsAnAttribute(const std::string& url) {
    std::string read;
    read.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        char c = url[i];
        if (c == '\r' && i + 1 < url.size() && url[i + 1] == '\n') {
            ++i;
        }
        read.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    }
    return read;
}

TpReceivedFile::Replacing replacingOf(const TpFileInfo& file) {
    return file.keptApart() ? TpReceivedFile::Replacing::Never : TpReceivedFile::Replacing::Older;
}

// The first reason a file is given stands: what came after it followed
// from it.
void noteFailure(TpFileInfo& file, const std::string& reason) {
    if (!file.mFailReason()) {
        file.setMFailReason(reason);
    }
}

// The same for a file of a send whose upload failed, said once in the log
// as well: the screens and the device program say it, and the log of a
// program that has no report is where a person looks for why.
void noteUploadFailure(TpFileInfo& file, const std::string& reason) {
    if (!file.mFailReason()) {
        file.setMFailReason(reason);
        platform::logLine("TpTaskController: upload failed: \"" +
                          file.mLocalPath().value_or(file.mName().value_or("")) + "\": " + reason);
    }
}

// The same for a file that could not be written here: why, in words.
void noteWriteFailure(TpFileInfo& file, const std::string& reason) {
    if (!file.mFailReason()) {
        file.setMFailReason(reason);
        file.setMWriteFailed(true);
    }
}

// The system's reason.
void noteWriteFailure(TpFileInfo& file, int error) {
    noteWriteFailure(file, std::string(std::strerror(error)));
}

platform::RunLoop::Duration taskTimeout() {
    return platform::ms(platform::settings()->peer.taskTimeoutMs);
}

void post(const char* name, const std::shared_ptr<TpTaskInfo>& copy) {
    platform::NotificationCenter::defaultCenter().post(name, copy);
}

}  // namespace

// What an accepted upload needs for each piece of its body, found once when
// its head arrives.
struct TpTaskController::Incoming {
    std::weak_ptr<TpTaskController> controller;
    std::shared_ptr<TpFileInfo> file;
    std::shared_ptr<TpToken> token;
    std::string localPath;
    // The file's task, and whether its "running" row is written yet.
    std::weak_ptr<TpTaskInfo> task;
    bool runningRowWritten = false;
};

namespace {

std::shared_ptr<TpTaskController::Incoming> incomingOf(const std::any& data) {
    auto incoming = std::any_cast<std::shared_ptr<TpTaskController::Incoming>>(&data);
    return incoming ? *incoming : nullptr;
}

// Cancels transfers taken from a controller, outside its lock: a cancel lets
// go of the connection's listener, which may be the last hold on other
// records.
void cancelTaken(std::shared_ptr<ITpConnection> upload, std::shared_ptr<TpURLLoader> download) {
    if (upload) {
        upload->setUserData({});
        upload->cancel();
    }
    if (download) {
        download->setUserData({});
        download->cancel();
    }
}

}  // namespace

class TpTaskController::IncomingSink : public HttpBodySink {
public:
    IncomingSink(std::weak_ptr<TpTaskController> controller, std::weak_ptr<TpServerRequest> request,
                 std::shared_ptr<TpReceivedFile> file)
        : mController(std::move(controller)),
          mRequest(std::move(request)),
          mFile(std::move(file)),
          mFd(mFile->fd()) {}

    int fd() const override { return mFd; }
    std::uint64_t room() override {
        auto controller = mController.lock();
        auto request = mRequest.lock();
        return controller && request ? controller->roomOf(*request) : 0;
    }
    bool landed(std::uint64_t bytes) override {
        auto controller = mController.lock();
        auto request = mRequest.lock();
        return controller && request &&
               controller->putIntoFile(request,
                                       [bytes](TpReceivedFile& file) { return file.wrote(bytes); });
    }
    void failed(int error) override {
        platform::logf("TpReceivedFile: write failed: %s (%d)", std::strerror(error), error);
        auto controller = mController.lock();
        auto request = mRequest.lock();
        if (controller && request) {
            controller->putIntoFile(request, [error](TpReceivedFile& file) {
                file.fail(error);
                return false;
            });
        }
    }

private:
    std::weak_ptr<TpTaskController> mController;
    std::weak_ptr<TpServerRequest> mRequest;
    // Kept so that its descriptor stays open while the server writes to it,
    // even when the upload is ended from another thread meanwhile.
    std::shared_ptr<TpReceivedFile> mFile;
    int mFd;
};

TpTaskController::TpTaskController() {
    mTasks.reserve(kTaskListCapacity);
}

TpTaskController::~TpTaskController() {
    flushRows();
    std::scoped_lock lock(mTimerMutex);
    for (const auto& [key, timer] : mTimers) {
        if (auto loop = timer.loop.lock()) {
            loop->cancel(timer.id);
        }
    }
}

std::vector<std::shared_ptr<TpTaskInfo>> TpTaskController::mTaskInfoList() const {
    std::scoped_lock lock(mListMutex);
    return mTasks;
}

void TpTaskController::setMTaskInfoList(std::vector<std::shared_ptr<TpTaskInfo>> tasks) {
    std::scoped_lock lock(mListMutex);
    mTasks = std::move(tasks);
}

std::shared_ptr<TpDevice> TpTaskController::mDevice() const {
    std::scoped_lock lock(mDeviceMutex);
    return mDeviceValue;
}

void TpTaskController::setMDevice(std::shared_ptr<TpDevice> device) {
    std::scoped_lock lock(mDeviceMutex);
    mDeviceValue = std::move(device);
}

std::size_t TpTaskController::openFileCount() const {
    std::scoped_lock lock(mFileHandleMutex);
    return mFileHandleDic.size();
}

std::size_t TpTaskController::pendingRequestCount() const {
    std::scoped_lock lock(mServerRequestMutex);
    return mServerRequestInfo.size();
}

std::shared_ptr<TpPeer> TpTaskController::localPeer() const {
    auto device = mDevice();
    auto context = device ? device->getContext() : nullptr;
    return context ? context->getCurrentPeer() : nullptr;
}

// ---- lookups

std::shared_ptr<TpTaskInfo> TpTaskController::getTaskInfoByTaskId(const Text& tokenString) const {
    if (!tokenString) {
        return nullptr;
    }
    std::scoped_lock lock(mListMutex);
    for (const auto& task : mTasks) {
        auto token = task->mToken();
        if (token && token->mInnerToken() == *tokenString) {
            return task;
        }
    }
    return nullptr;
}

std::shared_ptr<TpTaskInfo> TpTaskController::getTaskInfoByName(const std::string& url,
                                                                std::int32_t type,
                                                                std::uint32_t status) const {
    std::scoped_lock lock(mListMutex);
    for (const auto& task : mTasks) {
        if (task->mType() != type) {
            continue;
        }
        if (task->getFileByName(url, status)) {
            return task;
        }
    }
    return nullptr;
}

std::shared_ptr<TpTaskInfo> TpTaskController::getFirstWaitingTaskForType(std::int32_t type) const {
    std::scoped_lock lock(mListMutex);
    for (const auto& task : mTasks) {
        if (task->mType() != type) {
            continue;
        }
        auto list = task->mFileInfoList();
        std::scoped_lock files(list->mutex());
        if (list->hasWaiting()) {
            return task;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<TpTaskInfo>> TpTaskController::getTaskInfoList() const {
    std::vector<std::shared_ptr<TpTaskInfo>> copies;
    copies.reserve(kTaskCopiesCapacity);
    std::scoped_lock lock(mListMutex);
    for (auto task = mTasks.rbegin(); task != mTasks.rend(); ++task) {
        copies.push_back((*task)->copy());
    }
    return copies;
}

std::shared_ptr<TpTaskInfo> TpTaskController::taskOfFile(
    const std::shared_ptr<TpFileInfo>& file) const {
    return file ? getTaskInfoByTaskId(file->mTaskId()) : nullptr;
}

std::shared_ptr<TpFileInfo> TpTaskController::liveFile(const TpFileInfo& file) const {
    auto task = getTaskInfoByTaskId(file.mTaskId());
    if (!task) {
        return nullptr;
    }
    // Copies keep the key of the record they were made from.
    for (const auto& candidate : task->mFileInfoList()->snapshot()) {
        if (candidate->mProxy() == file.mProxy()) {
            return candidate;
        }
    }
    return nullptr;
}

// ---- task operations

void TpTaskController::createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                                  std::shared_ptr<TpDevice> device,
                                  std::shared_ptr<TpToken> token) {
    createTask(std::move(group), type, std::move(device), std::move(token), std::nullopt);
}

void TpTaskController::createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                                  std::shared_ptr<TpDevice> /*device*/,
                                  std::shared_ptr<TpToken> token, const Text& peerAddress) {
    // The list's lock before the database's, as always: a file kept apart
    // is named past the local paths of the live tasks, which stay as they
    // are until this task is listed with its own.
    std::scoped_lock lock(mListMutex);
    std::shared_ptr<TpTaskInfo> task;
    {
        auto batch = SMPDbUtil::batch();
        task = TpTaskInfo::initWithFileGroup(
            group, type, token, [this](const std::string& path) { return localPathTaken(path); });
        TaskInfoTable().insertItem(task);
    }
    mTasks.push_back(task);
    if (token && peerAddress) {
        mTaskAddresses[token->mInnerToken()] = *peerAddress;
    }
}

void TpTaskController::updateTask(std::shared_ptr<TpToken> token,
                                  std::shared_ptr<TpDevice> /*device*/, std::uint32_t status,
                                  std::int32_t errCode) {
    updateTaskRows(token, status, errCode, false);
}

void TpTaskController::updateOfferedTask(const std::shared_ptr<TpToken>& token,
                                         std::uint32_t status, std::int32_t errCode) {
    updateTaskRows(token, status, errCode, true);
}

void TpTaskController::updateTaskRows(const std::shared_ptr<TpToken>& token, std::uint32_t status,
                                      std::int32_t errCode, bool stored) {
    if (!token) {
        return;
    }
    // The list lock is held throughout, as the status-8 dispatch must see
    // the list as it was updated; it is recursive, and nothing below waits
    // for another thread.
    std::scoped_lock lock(mListMutex);
    for (const auto& task : std::vector(mTasks)) {
        auto taskToken = task->mToken();
        if (!taskToken || taskToken->mInnerToken() != token->mInnerToken()) {
            continue;
        }
        {
            // The file list before the database, as every status update.
            auto list = task->mFileInfoList();
            std::unique_lock<std::recursive_mutex> files;
            if (list) {
                files = std::unique_lock(list->mutex());
            }
            auto batch = SMPDbUtil::batch();
            if (stored) {
                task->updateStoredTaskStatus(status, errCode);
            } else {
                task->updateTaskStatus(status, errCode);
            }
            TaskInfoTable().updateItemWhereTaskId(token->mInnerToken(), task);
        }
        if (status != TpFileStatusWaiting) {
            if (task->mType() == TpTaskTypeSend) {
                pumpOffers();
            }
            continue;
        }
        switch (task->mType()) {
            case TpTaskTypeSend:
                startUploadTask();
                break;
            case TpTaskTypeReceiveShare:
                startDownloadNetDiskTask();
                break;
            case TpTaskTypeShare:
                // Nothing moves through this device for a share.
                task->updateTaskStatus(TpFileStatusDone, TpFileErrNone);
                break;
            case TpTaskTypeReceive:
                // The peer must begin uploading within the time-out.
                startServerOutTime(token);
                break;
            default:
                break;
        }
    }
}

void TpTaskController::retryFile(std::shared_ptr<TpFileInfo> file,
                                 std::shared_ptr<TpToken> /*token*/,
                                 std::shared_ptr<TpDevice> /*device*/) {
    if (!file || file->mStatus() != TpFileStatusFailed) {
        return;
    }
    // The screens hold copies: the live record is the one the loops see.
    auto live = liveFile(*file);
    if (!live) {
        platform::logLine("retryFile: the file's task is not running");
        return;
    }
    if (live->mStatus() != TpFileStatusFailed) {
        return;
    }
    live->setMStatus(TpFileStatusWaiting);
    if (live->mType() == TpTaskTypeSend) {
        startUploadTask();
    } else if (live->mType() == TpTaskTypeReceiveShare) {
        startDownloadNetDiskTask();
    }
    FileInfoTable().updateItemWhereName(live->mName(), live->mTaskId(), live);
}

// ---- uploads to the peer

std::shared_ptr<TpFileInfo> TpTaskController::uploadFileOf(ITpConnection* connection) const {
    if (connection == nullptr) {
        return nullptr;
    }
    auto state = uploadStateOf(connection->getUserData());
    return state ? state->file : nullptr;
}

void TpTaskController::startUploadTask() {
    {
        std::scoped_lock lock(mTransferMutex);
        if (mUploader) {
            return;
        }
    }
    auto task = getFirstWaitingTaskForType(TpTaskTypeSend);
    if (!task) {
        return;
    }
    auto list = task->mFileInfoList();
    std::scoped_lock files(list->mutex());
    // Found from where the last search stopped: the files before it have
    // gone already.
    auto file = list->nextWaiting();
    if (!file) {
        return;
    }
    file->setMStatus(TpFileStatusRunning);

    auto device = mDevice();
    auto request = std::make_shared<TpClientRequestInfo>();
    // The name travels escaped: a "#", "?" or "%" in it would otherwise end
    // the path or be read as an escape.
    request->mUrl = "http://" + textOrNull(device ? device->getIp() : std::nullopt) + ":" +
                    textOrNull(device ? device->getPort() : std::nullopt) +
                    uploadPath(textOrNull(file->mName()));
    request->mMethod = "POST";
    request->mCookies["transaction_id"] = textOrNull(file->mTaskId());
    request->mFilePath = file->mLocalPath();
    request->mSourceStamp = file->sourceStamp();
    auto context = device ? device->getContext() : nullptr;
    auto connection = context ? context->sendRequest(request, device, shared_from_this()) : nullptr;
    if (!connection) {
        noteUploadFailure(*file, "the receiver cannot be reached");
        task->updateFileStatus(TpFileStatusFailed, TpFileErrFailed, *file);
        return;
    }
    connection->setUserData(std::make_shared<UploadState>(UploadState{file, 0}));
    {
        std::scoped_lock lock(mTransferMutex);
        mUploader = connection;
    }
    startClientOutTime(task->mToken());
}

void TpTaskController::onResponseWithStatus(int status, const platform::HeaderFields& /*headers*/,
                                            ITpConnection* connection) {
    auto state = connection ? uploadStateOf(connection->getUserData()) : nullptr;
    if (!state) {
        return;
    }
    state->status = status;
    auto task = taskOfFile(state->file);
    if (!task) {
        return;
    }
    startClientOutTime(task->mToken());
    if (status != kStatusOk) {
        noteUploadFailure(*state->file, failureOf(*state->file, uploadAnsweredText(status)));
        task->updateFileStatus(TpFileStatusFailed, TpFileErrFailed, *state->file);
    }
}

void TpTaskController::onDataSent(std::uint64_t sent, std::uint64_t /*allSize*/,
                                  ITpConnection* connection) {
    auto file = uploadFileOf(connection);
    if (!file) {
        return;
    }
    auto task = taskOfFile(file);
    if (!task) {
        return;
    }
    startClientOutTime(task->mToken());
    file->updateProgress(sent);
    // The whole body is out and its answer awaited: the next file can be
    // read meanwhile.
    if (sent > 0 && file->mProgress() >= file->mSize()) {
        readAheadAfter(*task);
    }
}

void TpTaskController::readAheadAfter(const TpTaskInfo& task) {
    auto list = task.mFileInfoList();
    std::shared_ptr<TpFileInfo> next;
    if (list) {
        // The search only moves on to the file it finds; that file still
        // waits, so the next upload finds it again.
        std::scoped_lock files(list->mutex());
        next = list->nextWaiting();
    }
    auto path = next ? next->mLocalPath() : std::nullopt;
    auto device = path ? mDevice() : nullptr;
    if (auto context = device ? device->getContext() : nullptr) {
        context->readAhead(*path);
    }
}

void TpTaskController::onDataReceived(std::string_view /*data*/, ITpConnection* /*connection*/) {}

void TpTaskController::onCompletedWitErr(int error, ITpConnection* connection) {
    auto state = connection ? uploadStateOf(connection->getUserData()) : nullptr;
    if (!state) {
        return;
    }
    auto file = state->file;
    auto task = taskOfFile(file);
    if (error != 0) {
        noteUploadFailure(*file, failureOf(*file, transportFailureText(error)));
        if (task) {
            task->updateFileStatus(TpFileStatusFailed, TpFileErrFailed, *file);
        }
        stopFile(file);
    } else {
        if (task) {
            bool done = state->status == kStatusOk;
            if (done) {
                // Written with the next ones; the next upload starts first.
                deferRow(task, task->updateFileStatusLater(TpFileStatusDone, TpFileErrNone, *file));
            } else {
                task->updateFileStatus(TpFileStatusFailed, TpFileErrFailed, *file);
            }
        }
        std::shared_ptr<ITpConnection> finished;
        std::scoped_lock lock(mTransferMutex);
        if (mUploader.get() == connection) {
            finished = std::move(mUploader);
        }
    }
    startUploadTask();
    if (!task) {
        pumpOffers();
        return;
    }
    if (task->isFinishTask()) {
        flushRows();
        stopClientOutTime(task->mToken());
        postFinished(task->copy());
        pumpOffers();
    } else {
        startClientOutTime(task->mToken());
    }
}

std::string TpTaskController::failureOf(const TpFileInfo& file, std::string otherwise) {
    auto stamp = file.sourceStamp();
    Text path = file.mLocalPath();
    std::string fault = stamp && path ? platform::sourceFault(*path, *stamp) : std::string();
    return fault.empty() ? otherwise : fault;
}

// ---- sends offered one at a time

void TpTaskController::offerWhenFree(const std::shared_ptr<TpToken>& token,
                                     std::function<void(bool)> offer) {
    std::string taskId = token ? token->mInnerToken() : std::string();
    {
        std::scoped_lock lock(mListMutex);
        std::scoped_lock held(mOfferMutex);
        if (!mHeldOffers.empty() || sendingNow(taskId)) {
            mHeldOffers.push_back(HeldOffer{std::move(taskId), std::move(offer)});
            return;
        }
    }
    offer(true);
}

bool TpTaskController::offerHeld(const std::string& taskId) const {
    std::scoped_lock held(mOfferMutex);
    return std::any_of(mHeldOffers.begin(), mHeldOffers.end(),
                       [&](const HeldOffer& h) { return h.taskId == taskId; });
}

bool TpTaskController::sendingNow(const std::string& except) const {
    for (const auto& task : mTasks) {
        auto token = task->mToken();
        if (task->mType() != TpTaskTypeSend || !token || token->mInnerToken() == except ||
            task->isFinishTask()) {
            continue;
        }
        bool held = std::any_of(mHeldOffers.begin(), mHeldOffers.end(), [&](const HeldOffer& h) {
            return h.taskId == token->mInnerToken();
        });
        if (!held) {
            return true;
        }
    }
    return false;
}

void TpTaskController::pumpOffers() {
    std::vector<std::function<void(bool)>> dropped;
    std::function<void(bool)> next;
    {
        std::scoped_lock lock(mListMutex);
        std::scoped_lock offers(mOfferMutex);
        for (auto held = mHeldOffers.begin(); held != mHeldOffers.end();) {
            auto task = getTaskInfoByTaskId(held->taskId);
            if (task && !task->isFinishTask()) {
                ++held;
                continue;
            }
            dropped.push_back(std::move(held->offer));
            held = mHeldOffers.erase(held);
        }
        if (!mHeldOffers.empty() && !sendingNow({})) {
            // No longer held: from now on it counts as the send under way.
            next = std::move(mHeldOffers.front().offer);
            mHeldOffers.pop_front();
        }
    }
    if (dropped.empty() && !next) {
        return;
    }
    // Later, on the main loop: this may be inside an upload's callback or
    // under the task list's lock.
    platform::RunLoop::main().post([dropped = std::move(dropped), next = std::move(next)] {
        for (const auto& offer : dropped) {
            offer(false);
        }
        if (next) {
            next(true);
        }
    });
}

// ---- goodbyes

void TpTaskController::peerSaidGoodbye(const std::string& address) {
    {
        std::scoped_lock lock(mGoodbyeMutex);
        mGoodbyes[address] = platform::now();
    }
    std::weak_ptr<TpTaskController> weak = weak_from_this();
    platform::RunLoop::main().post([weak, address] {
        if (auto self = weak.lock()) {
            self->endSendsNotBegun(address);
        }
    });
}

bool TpTaskController::goodbyeHeardSince(const std::string& address,
                                         platform::Clock::time_point since) const {
    std::scoped_lock lock(mGoodbyeMutex);
    auto heard = mGoodbyes.find(address);
    return heard != mGoodbyes.end() && heard->second >= since;
}

void TpTaskController::endSendsNotBegun(const std::string& address) {
    std::vector<std::shared_ptr<TpTaskInfo>> ended;
    {
        std::scoped_lock lock(mListMutex);
        for (const auto& task : std::vector(mTasks)) {
            auto token = task->mToken();
            auto from = token ? mTaskAddresses.find(token->mInnerToken()) : mTaskAddresses.end();
            if (task->mType() != TpTaskTypeReceive || from == mTaskAddresses.end() ||
                from->second != address) {
                continue;
            }
            auto list = task->mFileInfoList();
            // Under the file list's lock from the look to the change: an
            // upload that begins meanwhile finds its file ended.
            std::scoped_lock files(list->mutex());
            bool changed = false;
            for (const auto& file : std::vector(list->files())) {
                if (file->mStatus() != TpFileStatusWaiting) {
                    continue;
                }
                noteFailure(*file, kStoppedBySenderText);
                task->updateFileStatus(TpFileStatusFailed, TpFileErrFailed, *file);
                changed = true;
            }
            if (changed && task->isFinishTask()) {
                ended.push_back(task);
            }
        }
    }
    for (const auto& task : ended) {
        flushRows();
        task->releaseReceiveFolders();
        stopServerOutTime(task->mToken());
        postFinished(task->copy());
    }
}

// ---- downloads of shared files

void TpTaskController::startDownloadNetDiskTask() {
    platform::logLine("startDownloadNetDiskTask start");
    std::weak_ptr<TpTaskController> weak = weak_from_this();
    platform::RunLoop::main().post([weak] {
        if (auto self = weak.lock()) {
            self->download();
        }
    });
}

void TpTaskController::download() {
    auto task = getFirstWaitingTaskForType(TpTaskTypeReceiveShare);
    if (!task) {
        return;
    }
    auto list = task->mFileInfoList();
    std::unique_lock files(list->mutex());
    auto file = list->nextWaiting();
    if (!file) {
        return;
    }
    file->setMStatus(TpFileStatusRunning);
    files.unlock();

    auto loader = std::make_shared<TpURLLoader>();
    {
        std::scoped_lock lock(mTransferMutex);
        mNetDownloader = loader;
    }
    loader->addArgWithKey("name", file->mName());
    loader->setUserData(file);
    loader->setMDelegate(weak_from_this());
    loader->setUrl(file->mUrl());
    // The peer chose the URL: only public addresses, the peer itself and
    // the allowed hosts are fetched from, redirects included.
    auto device = mDevice();
    loader->setAdmitAddress(shareUrlAdmitter(textOrNull(device ? device->getIp() : std::nullopt)));
    // Nobody here asked for it: it takes a place of the strangers' share.
    loader->setShareDownloadFrom(shareUrlHost(textOrNull(file->mUrl())));
    platform::logf("%s", textOrNull(file->mUrl()).c_str());
    loader->run();
    startServerOutTime(task->mToken());
}

void TpTaskController::onResponse(int status, const platform::HeaderFields& header,
                                  TpURLLoader* loader) {
    auto file = loader ? fileOf(loader->getUserData()) : nullptr;
    if (!file) {
        return;
    }
    platform::logf("onResponse statusCode = %d", status);
    if (auto task = taskOfFile(file)) {
        startServerOutTime(task->mToken());
    }
    std::int64_t length = contentLengthOf(header);
    if (status != kStatusOk || length == 0 || static_cast<std::uint64_t>(length) != file->mSize()) {
        return;
    }
    file->setMSize(static_cast<std::uint64_t>(length));
    file->setMProgress(0);
    Text localPath = file->mLocalPath();
    if (!localPath) {
        return;
    }
    // The task's folders, as an upload's: what its files put in place is
    // replaced by no other received file while it is under way.
    auto task = taskOfFile(file);
    auto folders = task ? task->receiveFolders() : nullptr;
    std::scoped_lock lock(mFileHandleMutex);
    if (mFileHandleDic.count(*localPath) != 0) {
        return;
    }
    if (auto created = TpReceivedFile::create(*localPath, file->mSize(), folders.get(), nullptr,
                                              replacingOf(*file))) {
        mFileHandleDic[*localPath] = OpenFile{std::move(created), loader};
    }
}

void TpTaskController::onReceive(std::string_view data, TpURLLoader* loader) {
    auto file = loader ? fileOf(loader->getUserData()) : nullptr;
    if (!file) {
        return;
    }
    if (auto task = taskOfFile(file)) {
        startServerOutTime(task->mToken());
    }
    if (Text localPath = file->mLocalPath()) {
        std::scoped_lock lock(mFileHandleMutex);
        auto open = mFileHandleDic.find(*localPath);
        if (open != mFileHandleDic.end() && open->second.owner == loader && open->second.file) {
            open->second.file->write(data);
            file->setMProgress(open->second.file->written());
        }
    }
}

void TpTaskController::onComplete(int error, TpURLLoader* loader) {
    auto file = loader ? fileOf(loader->getUserData()) : nullptr;
    if (!file) {
        return;
    }
    auto task = taskOfFile(file);
    Text localPath = file->mLocalPath();
    Closing closing;
    closing.keep = error == 0;
    closing.mayReplace = mayReplaceIn(task, localPath ? folderOf(*localPath) : std::string());
    bool whole = closeFileOf(loader, closing);
    if (whole && localPath) {
        nameAsStored(task, *file, *localPath, closing.number);
    }
    bool finished = false;
    if (error != 0) {
        finished = finishFile(task, file, false);
        stopFile(file);
    } else {
        // Done only when the bytes are on disk: a reply that opened no file
        // (not 200, or not the offered length) fails however much it sent.
        bool done = whole && file->mProgress() == file->mSize();
        finished = finishFile(task, file, done);
        if (done) {
            startDownloadNetDiskTask();
        }
        std::shared_ptr<TpURLLoader> ended;
        std::scoped_lock lock(mTransferMutex);
        if (mNetDownloader.get() == loader) {
            ended = std::move(mNetDownloader);
        }
    }
    if (!task) {
        return;
    }
    if (finished) {
        task->releaseReceiveFolders();
        stopServerOutTime(task->mToken());
        postFinished(task->copy());
    } else {
        startServerOutTime(task->mToken());
    }
}

// ---- the peer's uploads to this device

bool TpTaskController::localPathTaken(const std::string& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        return true;
    }
    std::scoped_lock lock(mListMutex);
    for (const auto& task : mTasks) {
        if (task->mType() != TpTaskTypeReceive && task->mType() != TpTaskTypeReceiveShare) {
            continue;
        }
        auto list = task->mFileInfoList();
        if (!list) {
            continue;
        }
        std::scoped_lock files(list->mutex());
        if (list->fileWithLocalPath(path)) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<TpFileInfo> TpTaskController::waitingFileReadAsOffered(
    const TpServerRequest& request, std::shared_ptr<TpTaskInfo>* task) {
    std::string read = readAsAnAttribute(request.mUrl);
    if (read == request.mUrl) {
        return nullptr;
    }
    std::scoped_lock lock(mListMutex);
    std::vector<std::shared_ptr<TpFileInfo>> waiting;
    std::vector<std::shared_ptr<TpTaskInfo>> tasks;
    for (const auto& candidate : mTasks) {
        if (candidate->mType() != TpTaskTypeReceive) {
            continue;
        }
        auto token = candidate->mToken();
        auto address = token ? mTaskAddresses.find(token->mInnerToken()) : mTaskAddresses.end();
        if (address == mTaskAddresses.end() || address->second != request.mRemoteIp) {
            continue;
        }
        for (auto& file : candidate->getFilesByName(read, TpFileStatusWaiting)) {
            waiting.push_back(std::move(file));
            tasks.push_back(candidate);
        }
    }
    // Of names read alike, the one offered with the upload's length.
    auto sized = ofUploadLength(waiting, request);
    if (sized.size() != 1) {
        if (!sized.empty()) {
            platform::logf("onClientRequest: %s names more than one waiting file",
                           platform::lineEscaped(request.mUrl).c_str());
        }
        return nullptr;
    }
    std::shared_ptr<TpFileInfo> found = sized.front();
    *task = tasks[static_cast<std::size_t>(
        std::find(waiting.begin(), waiting.end(), found) - waiting.begin())];
    Text heldName = found->mName();
    Text localPath = found->mLocalPath();
    Text name = safeFileName(request.mUrl.substr(1));
    if (!localPath || !name) {
        return nullptr;
    }
    // Kept under the name it came with, apart: a tab and its mark are not
    // one name.
    std::string folder =
        localPath->substr(0, localPath->size() - lastPathComponent(*localPath).size());
    int number = UniqueFileNames({}).take(
        *name, [&](const std::string& numbered) { return localPathTaken(folder + numbered); });
    std::string uploaded = request.mUrl.substr(1);
    (*task)->renameFile(*found, request.mUrl,
                        number == 0 ? uploaded : platform::numberedFileName(uploaded, number),
                        folder + (number == 0 ? *name : platform::numberedFileName(*name, number)));
    // The name read as offered, which it held, goes to a file whose upload
    // may yet come to it exactly.
    auto exact = (*task)->getFilesByName(read, TpFileStatusWaiting);
    if (heldName == Text(read.substr(1)) && !exact.empty()) {
        (*task)->renameFile(*exact.front(), read, *heldName, *localPath);
    }
    return found;
}

std::shared_ptr<TpFileInfo> TpTaskController::waitingFileFor(
    const std::shared_ptr<TpTaskInfo>& task, const TpServerRequest& request) {
    auto waiting = task->getFilesByName(request.mUrl, TpFileStatusWaiting);
    if (waiting.empty()) {
        return nullptr;
    }
    auto file = ofUploadLength(waiting, request).front();
    // A blank in the name may be what a tab or a line end was read as: the
    // file whose upload came to the name exactly takes it, and the one that
    // held it, whose upload has yet to come, the name this one had.
    const std::string name = request.mUrl.substr(1);
    if (waiting.size() < 2 || name.find(' ') == std::string::npos || file->mName() == name) {
        return file;
    }
    auto holder = std::find_if(waiting.begin(), waiting.end(),
                               [&name](const auto& other) { return other->mName() == name; });
    if (holder == waiting.end()) {
        return file;
    }
    Text ownName = file->mName();
    Text ownPath = file->mLocalPath();
    Text heldPath = (*holder)->mLocalPath();
    if (!ownName || !ownPath || !heldPath) {
        return file;
    }
    // Rows are found by name: the holder steps aside under its key first.
    task->renameFile(**holder, request.mUrl, (*holder)->mProxy(), *heldPath);
    task->renameFile(*file, request.mUrl, name, *heldPath);
    task->renameFile(**holder, request.mUrl, *ownName, *ownPath);
    return file;
}

bool TpTaskController::awaitsUpload(const std::string& address, std::string_view path) {
    return awaitsUploadIn(address, path, std::nullopt);
}

bool TpTaskController::awaitsUploadIn(const std::string& address, std::string_view path,
                                      const Text& taskId) const {
    // As onClientRequest matches an upload to its file, without taking it.
    const std::string url(path);
    const std::string read = readAsAnAttribute(url);
    std::size_t readSo = 0;
    std::scoped_lock lock(mListMutex);
    for (const auto& task : mTasks) {
        auto token = task->mToken();
        if (task->mType() != TpTaskTypeReceive || !token ||
            (taskId && token->mInnerToken() != *taskId)) {
            continue;
        }
        auto from = mTaskAddresses.find(token->mInnerToken());
        if (from == mTaskAddresses.end() || from->second != address) {
            continue;
        }
        if (task->getFileByName(url, TpFileStatusWaiting)) {
            return true;
        }
        if (read != url) {
            readSo += task->getFilesByName(read, TpFileStatusWaiting).size();
        }
    }
    return readSo == 1;
}

bool TpTaskController::uploadQueuedFor(const std::shared_ptr<TpToken>& token) const {
    std::string address;
    {
        std::scoped_lock lock(mListMutex);
        auto from = mTaskAddresses.find(token->mInnerToken());
        if (from == mTaskAddresses.end()) {
            return false;
        }
        address = from->second;
    }
    auto device = mDevice();
    auto context = device ? device->getContext() : nullptr;
    if (!context) {
        return false;
    }
    for (const std::string& path : context->queuedUploads(address)) {
        if (awaitsUploadIn(address, path, token->mInnerToken())) {
            return true;
        }
    }
    return false;
}

bool TpTaskController::onClientRequest(std::shared_ptr<TpServerRequest> request) {
    if (!request) {
        return false;
    }
    // The upload is matched by its path alone, among the files waiting in
    // receive tasks whose offer came from the same address.
    std::shared_ptr<TpTaskInfo> task;
    std::shared_ptr<TpFileInfo> file;
    {
        std::scoped_lock lock(mListMutex);
        for (const auto& candidate : mTasks) {
            if (candidate->mType() != TpTaskTypeReceive) {
                continue;
            }
            auto waiting = waitingFileFor(candidate, *request);
            if (!waiting) {
                continue;
            }
            auto token = candidate->mToken();
            auto address = token ? mTaskAddresses.find(token->mInnerToken()) : mTaskAddresses.end();
            if (address == mTaskAddresses.end() || address->second != request->mRemoteIp) {
                continue;
            }
            task = candidate;
            file = waiting;
            break;
        }
        if (!file) {
            // A peer may write a tab or a line end in an offered name as it
            // is, where the offer's reader read a blank: its upload is that
            // file when it names exactly one so.
            file = waitingFileReadAsOffered(*request, &task);
        }
    }
    Text localPath = file ? file->mLocalPath() : std::nullopt;
    bool taken = false;
    if (localPath) {
        std::scoped_lock lock(mFileHandleMutex);
        // One writer per local path: the place is taken before the file is
        // made, so that two uploads of one name cannot both write it.
        taken = mFileHandleDic.emplace(*localPath, OpenFile{nullptr, request.get()}).second;
    }
    if (!taken) {
        platform::logf("onClientRequest: no waiting file for %s from %s", request->mUrl.c_str(),
                       request->mRemoteIp.c_str());
        request->interruptWithDevice(localPeer());
        return false;
    }
    // Running at once for the screens; the row waits for a body that does
    // not come whole with its head (onClientData).
    task->markFileStatus(TpFileStatusRunning, TpFileErrNone, *file);
    auto token = task->mToken();
    startServerOutTime(token);
    int createError = 0;
    std::shared_ptr<TpReceivedFile> created = TpReceivedFile::create(
        *localPath, file->mSize(), task->receiveFolders().get(), &createError, replacingOf(*file));
    if (!created) {
        noteWriteFailure(*file, TpReceivedFile::failureText(*localPath, createError));
    }
    {
        std::scoped_lock lock(mFileHandleMutex);
        mFileHandleDic[*localPath].file = created;
    }
    file->setMProgress(0);
    request->setUserData(std::make_shared<Incoming>(
        Incoming{weak_from_this(), file, std::move(token), std::move(*localPath), task}));
    {
        std::scoped_lock lock(mServerRequestMutex);
        mServerRequestInfo[file->mProxy()] = request;
    }
    if (!created) {
        // The file cannot be written: take no body; the request ends short
        // and the file fails.
        request->cut();
    } else {
        request->setBodySink(std::make_shared<IncomingSink>(weak_from_this(), request, created));
    }
    return true;
}

std::shared_ptr<TpTaskController> TpTaskController::controllerOf(const TpServerRequest& request) {
    auto incoming = incomingOf(request.getUserData());
    return incoming ? incoming->controller.lock() : nullptr;
}

bool TpTaskController::onClientData(std::string_view data,
                                    std::shared_ptr<TpServerRequest> request) {
    putIntoFile(request, [data](TpReceivedFile& file) { return file.write(data); });
    return true;
}

bool TpTaskController::putIntoFile(const std::shared_ptr<TpServerRequest>& request,
                                   const std::function<bool(TpReceivedFile&)>& put) {
    auto incoming = request ? incomingOf(request->getUserData()) : nullptr;
    if (!incoming) {
        return false;
    }
    // Only the time of the last activity moves: no timer per piece.
    startServerOutTime(incoming->token);
    bool written = false;
    {
        std::scoped_lock lock(mFileHandleMutex);
        auto open = mFileHandleDic.find(incoming->localPath);
        if (open != mFileHandleDic.end() && open->second.owner == request.get() &&
            open->second.file) {
            written = put(*open->second.file);
            // What is on disk, never what came beyond the offered size.
            incoming->file->setMProgress(open->second.file->written());
            if (!written) {
                int error = open->second.file->error();
                if (error != 0) {
                    noteWriteFailure(*incoming->file, error);
                } else {
                    noteFailure(*incoming->file, "more bytes came than were offered");
                }
            }
        }
    }
    if (!written) {
        // A failed write or more bytes than offered: the file cannot end
        // whole, so the rest of the body is not taken.
        request->cut();
    } else if (!incoming->runningRowWritten &&
               incoming->file->mProgress() < incoming->file->mSize()) {
        // More of the body is awaited: the history says it is running.
        incoming->runningRowWritten = true;
        if (auto task = incoming->task.lock()) {
            task->rewriteFileRowIf(TpFileStatusRunning, *incoming->file);
        }
    }
    return written;
}

std::uint64_t TpTaskController::roomOf(const TpServerRequest& request) const {
    auto incoming = incomingOf(request.getUserData());
    if (!incoming) {
        return 0;
    }
    std::scoped_lock lock(mFileHandleMutex);
    auto open = mFileHandleDic.find(incoming->localPath);
    return open != mFileHandleDic.end() && open->second.owner == &request && open->second.file
               ? open->second.file->room()
               : 0;
}

bool TpTaskController::onCompletedRequest(std::shared_ptr<TpServerRequest> request) {
    if (!request) {
        return false;
    }
    // Taken, not read: the end of the body and the end of the connection
    // both report here, and only the first completes the request.
    auto incoming = incomingOf(request->takeUserData());
    auto owning = incoming ? incoming->task.lock() : nullptr;
    std::string folder = incoming ? folderOf(incoming->localPath) : std::string();
    Closing closing;
    // A numbered name is not one another file of the transfer is to have.
    closing.taken = [&](const std::string& name) {
        auto list = owning ? owning->mFileInfoList() : nullptr;
        if (!list) {
            return false;
        }
        std::scoped_lock files(list->mutex());
        return list->fileWithLocalPath(folder + name) != nullptr;
    };
    closing.mayReplace = mayReplaceIn(owning, folder);
    bool whole = closeFileOf(request.get(), closing);
    if (!incoming) {
        return false;
    }
    auto file = incoming->file;
    if (whole && closing.number != 0) {
        // Its name found another file here (another peer's, one of a
        // transfer still open, or one that a file system takes as the same
        // name): it is stored, and listed, numbered.
        nameAsStored(owning, *file, incoming->localPath, closing.number);
    }
    {
        std::scoped_lock lock(mServerRequestMutex);
        auto pending = mServerRequestInfo.find(file->mProxy());
        if (pending != mServerRequestInfo.end() && pending->second == request) {
            mServerRequestInfo.erase(pending);
        }
    }
    auto task = taskOfFile(file);
    bool done = whole && file->mProgress() == file->mSize();
    if (!done) {
        request->mResponse->setMResponseStatus(kStatusBadRequest);
        if (closing.error != 0) {
            noteWriteFailure(*file,
                             TpReceivedFile::failureText(incoming->localPath, closing.error));
        } else {
            noteFailure(*file, "the upload ended after " + std::to_string(file->mProgress()) +
                                   " of " + std::to_string(file->mSize()) + " bytes");
        }
    }
    // A file that took an older one's place has its row at once: the
    // history says whose file the path holds (mayReplaceIn, and the pages
    // that tell an older row its file is gone).
    bool finished = finishFile(task, file, done, !closing.replaced);
    if (!task) {
        return true;
    }
    if (finished) {
        task->releaseReceiveFolders();
        stopServerOutTime(task->mToken());
        postFinished(task->copy());
    } else {
        startServerOutTime(task->mToken());
    }
    return true;
}

void TpTaskController::onKillRequest(std::shared_ptr<TpServerRequest> request) {
    if (request) {
        request->setUserData({});
    }
}

bool TpTaskController::closeFileOf(const void* owner, Closing& closing) {
    std::shared_ptr<TpReceivedFile> closed;  // closed outside the lock
    std::scoped_lock lock(mFileHandleMutex);
    for (auto open = mFileHandleDic.begin(); open != mFileHandleDic.end(); ++open) {
        if (open->second.owner == owner) {
            closed = std::move(open->second.file);
            mFileHandleDic.erase(open);
            // A whole file takes its name now; any other goes with its
            // hidden file.
            bool kept = closed && closing.keep && closed->commit(closing.taken, closing.mayReplace);
            if (closed) {
                closing.error = closed->error();
                closing.number = closed->number();
                closing.replaced = closed->replaced();
            }
            return kept;
        }
    }
    return false;
}

std::function<bool(const std::string&)> TpTaskController::mayReplaceIn(
    const std::shared_ptr<TpTaskInfo>& task, const std::string& folder) {
    auto token = task ? task->mToken() : nullptr;
    Text peerId = token ? token->mPeerId() : std::nullopt;
    return [peerId, folder](const std::string& name) {
        auto holder = FileInfoTable().receivedHolderOf(folder + name);
        if (!holder.read) {
            return false;
        }
        if (!holder.found()) {
            return true;
        }
        auto tasks = TaskInfoTable().selectItemWhereTaskId(holder.taskId);
        auto token = tasks && !tasks->empty() ? tasks->front()->mToken() : nullptr;
        return peerId && token && token->mPeerId() == peerId;
    };
}

void TpTaskController::nameAsStored(const std::shared_ptr<TpTaskInfo>& task,
                                    const TpFileInfo& file, const std::string& localPath,
                                    int number) {
    if (!task || number == 0) {
        return;
    }
    std::string name = lastPathComponent(localPath);
    task->renameFile(file, file.mUrl().value_or(""),
                     platform::numberedFileName(file.mName().value_or(name), number),
                     folderOf(localPath) + platform::numberedFileName(name, number));
}

bool TpTaskController::finishFile(const std::shared_ptr<TpTaskInfo>& task,
                                  const std::shared_ptr<TpFileInfo>& file, bool whole,
                                  bool rowLater) {
    if (!task) {
        return false;
    }
    // Under the list lock, so that of two files of a task ending at once
    // only the second sees the task finished.
    std::scoped_lock lock(mListMutex);
    if (whole && rowLater) {
        deferRow(task, task->updateFileStatusLater(TpFileStatusDone, TpFileErrNone, *file));
    } else {
        task->updateFileStatus(whole ? TpFileStatusDone : TpFileStatusFailed,
                               whole ? TpFileErrNone : TpFileErrFailed, *file);
    }
    if (!task->isFinishTask()) {
        return false;
    }
    // Its history is whole before anyone is told.
    flushRows();
    return true;
}

void TpTaskController::deferRow(const std::shared_ptr<TpTaskInfo>& task,
                                std::shared_ptr<TpFileInfo> file) {
    if (!task || !file) {
        return;
    }
    {
        std::scoped_lock lock(mRowMutex);
        mRowsLater.emplace_back(task, std::move(file));
        if (mRowFlushArmed) {
            return;
        }
        mRowFlushArmed = true;
    }
    std::weak_ptr<TpTaskController> weak = weak_from_this();
    platform::RunLoop::main().postDelayed(
        kRowWriteDelay,
        [weak] {
            if (auto self = weak.lock()) {
                self->flushRows();
            }
        },
        this);
}

void TpTaskController::flushRows() {
    std::vector<std::pair<std::shared_ptr<TpTaskInfo>, std::shared_ptr<TpFileInfo>>> rows;
    {
        std::scoped_lock lock(mRowMutex);
        rows.swap(mRowsLater);
        mRowFlushArmed = false;
    }
    // Grouped by task, in the order they finished.
    std::vector<std::pair<std::shared_ptr<TpTaskInfo>, std::vector<std::shared_ptr<TpFileInfo>>>>
        byTask;
    for (auto& row : rows) {
        const auto& task = row.first;
        auto group = std::find_if(byTask.begin(), byTask.end(),
                                  [&task](const auto& entry) { return entry.first == task; });
        if (group == byTask.end()) {
            byTask.emplace_back(task, std::vector<std::shared_ptr<TpFileInfo>>{});
            group = std::prev(byTask.end());
        }
        group->second.push_back(std::move(row.second));
    }
    for (const auto& [task, files] : byTask) {
        task->rewriteFileRows(files);
    }
}

void TpTaskController::postFinished(const std::shared_ptr<TpTaskInfo>& copy) {
    post(kTransferFinishUpdateUiNotification, copy);
    post(kFileTransferFinishNotification, copy);
}

// ---- time-outs

void TpTaskController::startClientOutTime(const std::shared_ptr<TpToken>& token) {
    arm(TimeOut::Client, token, platform::RunLoop::currentShared());
}

void TpTaskController::stopClientOutTime(const std::shared_ptr<TpToken>& token) {
    disarm(TimeOut::Client, token.get());
}

void TpTaskController::startServerOutTime(const std::shared_ptr<TpToken>& token) {
    arm(TimeOut::Server, token, platform::RunLoop::mainShared());
}

void TpTaskController::stopServerOutTime(const std::shared_ptr<TpToken>& token) {
    disarm(TimeOut::Server, token.get());
}

void TpTaskController::arm(TimeOut kind, const std::shared_ptr<TpToken>& token,
                           std::shared_ptr<platform::RunLoop> loop) {
    if (!token) {
        return;
    }
    auto now = platform::now();
    std::scoped_lock lock(mTimerMutex);
    auto& timer = mTimers[{kind, token.get()}];
    timer.last = now;
    auto pendingLoop = timer.loop.lock();
    if (timer.id != 0 && pendingLoop == loop) {
        return;  // the pending timer counts from `last` when it fires
    }
    if (timer.id != 0 && pendingLoop) {
        pendingLoop->cancel(timer.id);
    }
    postTimer(kind, token, loop, taskTimeout());
}

void TpTaskController::postTimer(TimeOut kind, const std::shared_ptr<TpToken>& token,
                                 const std::shared_ptr<platform::RunLoop>& loop,
                                 platform::RunLoop::Duration delay) {
    std::weak_ptr<TpTaskController> weak = weak_from_this();
    // The timer learns its own id under the same lock that stores it, so
    // that a timer replaced meanwhile does not run.
    auto id = std::make_shared<platform::RunLoop::Id>(0);
    platform::RunLoop::Id armed = loop->postDelayed(
        delay,
        [weak, token, kind, id] {
            auto self = weak.lock();
            if (self && (kind == TimeOut::Server ? self->serverTimerDue(token, *id)
                                                 : self->timerDue(kind, token, *id))) {
                self->expire(kind, token);
            }
        },
        this);
    *id = armed;
    auto& timer = mTimers[{kind, token.get()}];
    timer.loop = loop;
    timer.id = armed;
}

bool TpTaskController::timerDue(TimeOut kind, const std::shared_ptr<TpToken>& token,
                                platform::RunLoop::Id id) {
    std::scoped_lock lock(mTimerMutex);
    auto entry = mTimers.find({kind, token.get()});
    if (entry == mTimers.end() || entry->second.id != id) {
        return false;
    }
    auto rest = entry->second.last + taskTimeout() - platform::now();
    auto loop = entry->second.loop.lock();
    if (rest > platform::RunLoop::Duration::zero() && loop) {
        postTimer(kind, token, loop, rest);
        return false;
    }
    mTimers.erase(entry);
    return true;
}

bool TpTaskController::serverTimerDue(const std::shared_ptr<TpToken>& token,
                                      platform::RunLoop::Id id) {
    if (!timerDue(TimeOut::Server, token, id)) {
        return false;
    }
    // An upload of the transfer that waits in this side's own server for
    // its turn is not the sender's stall: the time-out starts again, and the
    // upload finds its file still waiting when its turn comes.
    if (!uploadQueuedFor(token)) {
        return true;
    }
    std::scoped_lock lock(mTimerMutex);
    if (mTimers.count({TimeOut::Server, token.get()}) == 0) {
        platform::logLine("serverTaskOutTimeUpdate: an upload waits in the server's queue");
        mTimers[{TimeOut::Server, token.get()}].last = platform::now();
        postTimer(TimeOut::Server, token, platform::RunLoop::mainShared(), taskTimeout());
    }
    return false;
}

void TpTaskController::disarm(TimeOut kind, const TpToken* token) {
    if (token == nullptr) {
        return;
    }
    std::scoped_lock lock(mTimerMutex);
    if (auto pending = mTimers.find({kind, token}); pending != mTimers.end()) {
        if (auto loop = pending->second.loop.lock()) {
            loop->cancel(pending->second.id);
        }
        mTimers.erase(pending);
    }
}

void TpTaskController::clientTaskOutTimeUpdate(const std::shared_ptr<TpToken>& token) {
    expire(TimeOut::Client, token);
}

void TpTaskController::serverTaskOutTimeUpdate(const std::shared_ptr<TpToken>& token) {
    expire(TimeOut::Server, token);
}

void TpTaskController::expire(TimeOut kind, const std::shared_ptr<TpToken>& token) {
    if (!token) {
        return;
    }
    platform::traceLine(kind == TimeOut::Client ? "clientTaskOutTimeUpdate"
                                                : "serverTaskOutTimeUpdate start");
    flushRows();
    // The list lock is held from the stop to the notification: a worker
    // completing a cut upload meanwhile waits for it, so its file ends as
    // the broken-off upload it is (error 4) after the time-out's error 2.
    std::scoped_lock lock(mListMutex);
    stopTransfersOf(token->mInnerToken());
    std::vector<std::shared_ptr<TpServerRequest>> requests;
    if (auto task = getTaskInfoByTaskId(token->mInnerToken())) {
        requests = takeRequestsOf(task);
    }
    for (const auto& task : std::vector(mTasks)) {
        auto taskToken = task->mToken();
        if (!taskToken || taskToken->mInnerToken() != token->mInnerToken()) {
            continue;
        }
        auto list = task->mFileInfoList();
        std::unique_lock files(list->mutex());
        // The records change at once, in one walk: no upload starts for
        // them any more. The rows of an offer of many files are written a
        // slice at a time, the loop serving others in between (another
        // peer's offer waits for no huge one), and the time-out is told
        // once its history is whole.
        auto failed = task->failUnfinishedFiles(TpFileErrTimeout);
        task->releaseReceiveFolders();
        if (failed.size() > kRowSlice) {
            files.unlock();
            rewriteRowsThenTell(task, std::make_shared<decltype(failed)>(std::move(failed)), 0,
                                platform::RunLoop::currentShared());
            continue;
        }
        task->rewriteFileRows(failed);
        if (kind == TimeOut::Server) {
            files.unlock();
        }
        post(kFileTransferOutTimeNotification, task->copy());
    }
    cutWithStatus(requests, kStatusBadRequest);
    pumpOffers();
}

void TpTaskController::rewriteRowsThenTell(
    const std::shared_ptr<TpTaskInfo>& task,
    const std::shared_ptr<std::vector<std::shared_ptr<TpFileInfo>>>& files, std::size_t from,
    const std::shared_ptr<platform::RunLoop>& loop) {
    // Without a loop to come back on, all of them now.
    std::size_t to = loop ? std::min(files->size(), from + kRowSlice) : files->size();
    task->rewriteFileRows({files->begin() + static_cast<std::ptrdiff_t>(from),
                           files->begin() + static_cast<std::ptrdiff_t>(to)});
    if (to == files->size()) {
        post(kFileTransferOutTimeNotification, task->copy());
        return;
    }
    std::weak_ptr<TpTaskController> weak = weak_from_this();
    loop->post(
        [weak, task, files, to, loop] {
            if (auto self = weak.lock()) {
                self->rewriteRowsThenTell(task, files, to, loop);
            }
        },
        this);
}

// ---- stopping and removing

void TpTaskController::stopTransfersOf(const Text& taskId) {
    std::shared_ptr<ITpConnection> upload;
    std::shared_ptr<TpURLLoader> download;
    {
        std::scoped_lock lock(mTransferMutex);
        auto uploading = uploadFileOf(mUploader.get());
        if (uploading && sameText(uploading->mTaskId(), taskId)) {
            upload = std::move(mUploader);
        }
        if (mNetDownloader) {
            auto file = fileOf(mNetDownloader->getUserData());
            if (file && sameText(file->mTaskId(), taskId)) {
                download = std::move(mNetDownloader);
            }
        }
    }
    cancelTaken(std::move(upload), std::move(download));
}

bool TpTaskController::uploadAwaitsItsAnswer() const {
    std::scoped_lock lock(mTransferMutex);
    return mUploader && mUploader->requestLeftTheSocket();
}

void TpTaskController::cutUnsentUpload() {
    std::shared_ptr<ITpConnection> upload;
    {
        std::scoped_lock lock(mTransferMutex);
        if (mUploader && !mUploader->requestLeftTheSocket()) {
            upload = std::move(mUploader);
        }
    }
    cancelTaken(std::move(upload), nullptr);
}

void TpTaskController::cutTransfers() {
    std::shared_ptr<ITpConnection> upload;
    std::shared_ptr<TpURLLoader> download;
    {
        std::scoped_lock lock(mTransferMutex);
        upload = std::move(mUploader);
        download = std::move(mNetDownloader);
    }
    cancelTaken(std::move(upload), std::move(download));
}

std::vector<std::shared_ptr<TpServerRequest>> TpTaskController::takeRequestsOf(
    const std::shared_ptr<TpTaskInfo>& task) {
    std::vector<std::shared_ptr<TpServerRequest>> taken;
    std::scoped_lock lock(mServerRequestMutex);
    auto list = task->mFileInfoList();
    std::scoped_lock files(list->mutex());
    for (const auto& file : list->files()) {
        auto pending = mServerRequestInfo.find(file->mProxy());
        if (pending != mServerRequestInfo.end()) {
            taken.push_back(std::move(pending->second));
            mServerRequestInfo.erase(pending);
        }
    }
    return taken;
}

void TpTaskController::cutWithStatus(const std::vector<std::shared_ptr<TpServerRequest>>& requests,
                                     int status) {
    for (const auto& request : requests) {
        request->mResponse->setMResponseStatus(status);
        request->cut();
    }
}

void TpTaskController::stopTask(std::shared_ptr<TpToken> token,
                                std::shared_ptr<TpDevice> /*device*/) {
    if (!token) {
        return;
    }
    stopTransfersOf(token->mInnerToken());
    if (auto task = getTaskInfoByTaskId(token->mInnerToken())) {
        cutWithStatus(takeRequestsOf(task), kStatusBadRequest);
    }
}

void TpTaskController::stopFile(const std::shared_ptr<TpFileInfo>& file) {
    if (!file) {
        return;
    }
    stopTransfersOf(file->mTaskId());
    std::shared_ptr<TpServerRequest> request;
    {
        std::scoped_lock lock(mServerRequestMutex);
        auto pending = mServerRequestInfo.find(file->mProxy());
        if (pending != mServerRequestInfo.end()) {
            request = std::move(pending->second);
            mServerRequestInfo.erase(pending);
        }
    }
    if (request) {
        // Without its file the request's end changes nothing; it is only
        // answered.
        request->takeUserData();
        cutWithStatus({request}, kStatusBadRequest);
    }
}

void TpTaskController::stopAllTask() {
    platform::logLine("stopAllTask start");
    flushRows();
    {
        std::scoped_lock lock(mListMutex);
        for (const auto& task : mTasks) {
            auto list = task->mFileInfoList();
            if (!list) {
                continue;
            }
            // The file list before the database, as every status update.
            std::scoped_lock files(list->mutex());
            task->rewriteFileRows(task->failUnfinishedFiles(TpFileErrFailed));
        }
    }
    pumpOffers();
    platform::logLine("stopAllTask end");
}

void TpTaskController::removeByToken(std::shared_ptr<TpToken> token,
                                     std::shared_ptr<TpDevice> device) {
    if (!token) {
        return;
    }
    stopTask(token, device);
    std::scoped_lock lock(mListMutex);
    auto found = std::find_if(mTasks.begin(), mTasks.end(), [&](const auto& task) {
        auto taskToken = task->mToken();
        return taskToken && taskToken->mInnerToken() == token->mInnerToken();
    });
    if (found != mTasks.end()) {
        TaskInfoTable().deleteItemWhereTaskId(token->mInnerToken());
        mTasks.erase(found);
    }
    pumpOffers();
}

void TpTaskController::removeFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                                  std::shared_ptr<TpDevice> /*device*/) {
    if (!file || !token) {
        return;
    }
    stopFile(file);
    auto task = getTaskInfoByTaskId(token->mInnerToken());
    if (!task) {
        return;
    }
    bool empty = false;
    {
        auto list = task->mFileInfoList();
        std::scoped_lock files(list->mutex());
        auto& all = list->files();
        auto found = std::find(all.begin(), all.end(), file);
        if (found != all.end()) {
            list->erase(found);
            FileInfoTable().deleteItemWhereName(file->mName(), file->mTaskId());
        }
        empty = all.empty();
    }
    if (empty) {
        std::scoped_lock lock(mListMutex);
        TaskInfoTable().deleteItemWhereTaskId(token->mInnerToken());
        std::erase(mTasks, task);
    }
    pumpOffers();
}

void TpTaskController::dropTasksWithToken(const TpToken* token) {
    {
        std::scoped_lock lock(mListMutex);
        std::erase_if(mTasks, [&](const auto& task) { return task->mToken().get() == token; });
    }
    pumpOffers();
}

void TpTaskController::dropFile(const TpFileInfo& file, const TpToken* token) {
    std::scoped_lock lock(mListMutex);
    auto task = std::find_if(mTasks.begin(), mTasks.end(), [&](const auto& candidate) {
        return candidate->mToken().get() == token;
    });
    if (task == mTasks.end()) {
        return;
    }
    bool empty = false;
    {
        auto list = (*task)->mFileInfoList();
        std::scoped_lock files(list->mutex());
        auto& all = list->files();
        auto found = std::find_if(all.begin(), all.end(), [&](const auto& candidate) {
            return sameText(candidate->mName(), file.mName()) &&
                   sameText(candidate->mTaskId(), file.mTaskId());
        });
        if (found == all.end()) {
            return;
        }
        list->erase(found);
        empty = all.empty();
    }
    if (empty) {
        mTasks.erase(task);
        pumpOffers();
    }
}
