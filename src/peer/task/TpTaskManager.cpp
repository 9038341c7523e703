/*
 * Routes work on transfer tasks to one controller per peer id and joins live tasks with the stored
 * history for the lists. Making a task also makes and registers the peer's controller when there
 * is none; the other operations and the peers' requests only look one up. Controllers rebuilt from
 * the tables are detached snapshots, changed and stored back without entering the map. mMutex
 * guards the map and the observers and is released before a controller is called. mCreateMutex is
 * taken before it when a task is made, and a file list's lock comes before the database's.
 */
#include "peer/task/TpTaskManager.h"

#include <sys/stat.h>

#include <algorithm>

#include "peer/PeerNotifications.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpServerRequest.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpToken.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace {

// Only a starting reservation: the lists grow past it.
constexpr std::size_t kListCapacity = 10;

// Appends the task's stored files to its list.
void addStoredFiles(const std::shared_ptr<TpTaskInfo>& task) {
    auto token = task->mToken();
    auto files =
        FileInfoTable().selectItemWhereTaskId(token ? Text(token->mInnerToken()) : std::nullopt);
    // No result leaves the task's list as it was, so callers go on with a task that shows no
    // stored files.
    if (!files) {
        return;
    }
    // Files are appended without a check for ones already listed, so this must run once per task,
    // on a record fresh from the table.
    for (auto& file : *files) {
        task->addFileInfo(std::move(file));
    }
}

bool isUnfinished(const TpFileInfo& file) {
    auto status = file.mStatus();
    return status != TpFileStatusDone && status != TpFileStatusFailed;
}

}  // namespace

// Built on the first call; the mutex keeps two threads that come first together from making two
// managers with two maps.
std::shared_ptr<TpTaskManager> TpTaskManager::taskManager() {
    static std::mutex mutex;
    static std::shared_ptr<TpTaskManager> manager;
    std::scoped_lock lock(mutex);
    if (!manager) {
        manager = std::make_shared<TpTaskManager>();
    }
    return manager;
}

TpTaskManager::TpTaskManager() {
    // On discovery's thread: the controller notes the goodbye at once, so
    // that an answer that follows it on the main loop finds it noted.
    platform::NotificationCenter::defaultCenter().addObserver(
        kPeerGoodbyeNotification, nullptr,
        [this](const platform::Notification& note) {
            const auto& info = note.userInfo;
            // Both fields must be texts before get converts them; a note of any other shape is
            // dropped here.
            if (!info.is_object() || !info.contains("peerId") || !info.contains("address") ||
                !info["peerId"].is_string() || !info["address"].is_string()) {
                return;
            }
            if (auto controller = controllerForPeerId(info["peerId"].get<std::string>())) {
                controller->peerSaidGoodbye(info["address"].get<std::string>());
            }
        },
        this);
}

TpTaskManager::~TpTaskManager() {
    // The observer captured a bare this, so it has to be gone before the members are. It is found
    // by the same this that was given as its owner at registration.
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
}

// Finds a controller and never makes one: null means no id or a peer without a controller. The
// caller gets a share of the controller, which keeps it alive once the lock is released.
std::shared_ptr<TpTaskController> TpTaskManager::controllerForPeerId(const Text& peerId) const {
    if (!peerId) {
        return nullptr;
    }
    std::scoped_lock lock(mMutex);
    auto found = mTasks.find(*peerId);
    return found == mTasks.end() ? nullptr : found->second;
}

// A copy of the list, so that callers can run long or re-entrant controller calls without holding
// mMutex.
std::vector<std::shared_ptr<TpTaskController>> TpTaskManager::controllers() const {
    std::vector<std::shared_ptr<TpTaskController>> all;
    std::scoped_lock lock(mMutex);
    for (const auto& [peerId, controller] : mTasks) {
        all.push_back(controller);
    }
    return all;
}

std::vector<std::string> TpTaskManager::peerIds() const {
    std::vector<std::string> ids;
    std::scoped_lock lock(mMutex);
    for (const auto& [peerId, controller] : mTasks) {
        ids.push_back(peerId);
    }
    return ids;
}

std::vector<std::shared_ptr<TpTaskManager::Observer>> TpTaskManager::mDelegateArray() const {
    std::scoped_lock lock(mMutex);
    // Returned by value: observers are told from the copy with no lock held, so one of them may
    // replace the list meanwhile.
    return mObservers;
}

void TpTaskManager::setMDelegateArray(std::vector<std::shared_ptr<Observer>> observers) {
    std::scoped_lock lock(mMutex);
    mObservers = std::move(observers);
}

// ---- task operations

void TpTaskManager::createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                               std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token) {
    createTask(std::move(group), type, std::move(device), std::move(token), std::nullopt);
}

void TpTaskManager::createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                               std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token,
                               const Text& peerAddress) {
    // makeTask dereferences the peer id without a check, so a device without one has to be stopped
    // here.
    if (!device || !device->getPeerId()) {
        return;
    }
    // Shares the lock with createTaskWithNewToken, so no task can slip in between that method's
    // check of a token and the making of its task.
    std::scoped_lock creating(mCreateMutex);
    makeTask(std::move(group), type, std::move(device), std::move(token), peerAddress);
}

std::shared_ptr<TpToken> TpTaskManager::createTaskWithNewToken(
    std::shared_ptr<TpShakeFileGroup> group, std::int32_t type, std::shared_ptr<TpDevice> device,
    const Text& peerAddress) {
    Text peerId = device ? device->getPeerId() : std::nullopt;
    if (!peerId) {
        // The caller still gets a token, but no task stands behind it: a non-null result does not
        // mean that a task was made.
        return std::make_shared<TpToken>(peerId);
    }
    // A token is the peer's id, the second and a number below 1000, and the
    // task's updates find it by that text: two tasks of one peer made in one
    // second would share one a time in a thousand, and the later one's
    // answer would be written over the earlier task.
    std::scoped_lock creating(mCreateMutex);
    // Null on the first transfer with a peer; the check below then answers that no text is held.
    // The lookup comes after the create lock, so a task that another thread has just made is seen.
    auto controller = controllerForPeerId(peerId);
    auto token = TpToken::newUnheld(peerId, [&](const std::string& text) {
        return controller && controller->getTaskInfoByTaskId(text);
    });
    // The token is copied, not moved, because the caller is given the same object that the
    // controller receives.
    makeTask(std::move(group), type, std::move(device), token, peerAddress);
    return token;
}

// Called with mCreateMutex held and a device that has a peer id. It finds or makes the controller,
// brings its address up to date, sees to the device's row and only then hands the offer over, so
// the controller starts with the current address.
void TpTaskManager::makeTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                             std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token,
                             const Text& peerAddress) {
    Text peerId = device->getPeerId();
    std::shared_ptr<TpTaskController> controller;
    {
        std::scoped_lock lock(mMutex);
        // The index operator adds an empty slot for a new peer. It is filled before mMutex is
        // released, as controllers() would otherwise hand out a null that its callers use
        // unchecked.
        auto& slot = mTasks[*peerId];
        if (!slot) {
            slot = std::make_shared<TpTaskController>();
            slot->setMDevice(device);
        }
        controller = slot;
    }
    // A desktop client posts from wherever it is now; a send goes there.
    auto known = controller->mDevice();
    // This branch serves any task type and changes the IP inside the known record, leaving its
    // port. A desktop client with the same IP but another port falls to the second branch, which
    // acts only for a send. For a controller just made, known is the device itself and neither
    // branch changes anything.
    if (known && known->getProductType() == TpProductDesktop && known->getPeerId() == peerId &&
        known->getIp() != device->getIp()) {
        if (auto peer = std::dynamic_pointer_cast<TpPeer>(known)) {
            peer->setMIp(device->getIp());
        }
    } else if (known && known != device && type == TpTaskTypeSend &&
               (known->getIp() != device->getIp() || known->getPort() != device->getPort())) {
        // A send goes where discovery finds the peer now: a device whose
        // address changed since the last transfer is not looked for at the
        // old one.
        controller->setMDevice(device);
    }
    DeviceInfoTable devices;
    // The row is added only when the read worked and found none; a failed read adds nothing, so it
    // cannot double a row that exists. A row already there is not refreshed here.
    if (auto rows = devices.selectItemWherePeerId(peerId); rows && rows->empty()) {
        devices.insertItem(device);
    }
    // The device is moved only now, after the table and the address checks have used it.
    controller->createTask(std::move(group), type, std::move(device), std::move(token),
                           peerAddress);
}

void TpTaskManager::updateTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device,
                               std::uint32_t status, std::int32_t errCode) {
    if (!token || !device) {
        return;
    }
    // The controller is found by the device's peer id, not the token's; for a peer without one the
    // update is dropped.
    if (auto controller = controllerForPeerId(device->getPeerId())) {
        controller->updateTask(std::move(token), std::move(device), status, errCode);
    }
}

void TpTaskManager::updateOfferedTask(std::shared_ptr<TpToken> token,
                                      std::shared_ptr<TpDevice> device, std::uint32_t status,
                                      std::int32_t errCode) {
    if (!token || !device) {
        return;
    }
    if (auto controller = controllerForPeerId(device->getPeerId())) {
        // The device serves only to find the controller; the task itself is found by the token.
        controller->updateOfferedTask(token, status, errCode);
    }
}

void TpTaskManager::stopTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device) {
    if (!token || !device) {
        return;
    }
    if (auto controller = controllerForPeerId(device->getPeerId())) {
        controller->stopTask(std::move(token), std::move(device));
    }
}

void TpTaskManager::retryFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                              std::shared_ptr<TpDevice> device) {
    if (!token) {
        return;
    }
    // Found by the token's peer id, so the device may be null here and is passed on as it is.
    if (auto controller = controllerForPeerId(token->mPeerId())) {
        controller->retryFile(std::move(file), std::move(token), std::move(device));
    }
}

void TpTaskManager::removeByToken(std::shared_ptr<TpToken> token,
                                  std::shared_ptr<TpDevice> /*device*/) {
    if (!token) {
        return;
    }
    if (auto controller = controllerForPeerId(token->mPeerId())) {
        // The controller gets a bare pointer; the token parameter keeps the object alive during
        // the call.
        controller->dropTasksWithToken(token.get());
    }
    // Done with or without a controller, so a task known only from the history is removed too.
    TaskInfoTable().deleteItemWhereTaskId(token->mInnerToken());
    FileInfoTable().deleteItemWhereTaskId(token->mInnerToken());
}

void TpTaskManager::removeFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                               std::shared_ptr<TpDevice> /*device*/) {
    if (!file || !token) {
        platform::logLine("remove File valid arguments!:");
        return;
    }
    if (auto controller = controllerForPeerId(token->mPeerId())) {
        controller->dropFile(*file, token.get());
    }
    FileInfoTable files;
    // The row is found by name and task id, the file's key in the history, and not by its local
    // path.
    files.deleteItemWhereName(file->mName(), file->mTaskId());
    // The task's row goes with its last file: of two files, removing the first leaves a count of 1
    // and the task stays, removing the second gives 0 and it goes. The count uses the file's task
    // id and the deletion the token's text, so both must name the same task.
    if (files.getItemCountByTaskId(file->mTaskId()) == 0) {
        TaskInfoTable().deleteItemWhereTaskId(token->mInnerToken());
    }
}

std::shared_ptr<TpTaskInfo> TpTaskManager::getTaskByToken(
    const std::shared_ptr<TpToken>& token) const {
    if (!token) {
        return nullptr;
    }
    auto controller = controllerForPeerId(token->mPeerId());
    if (!controller) {
        return nullptr;
    }
    std::shared_ptr<TpTaskInfo> found;
    // Only live tasks are searched. Tokens are compared by text, so another token object with the
    // same text matches too. The walk does not stop at a match: of several, the last in the list
    // is returned.
    for (const auto& task : controller->mTaskInfoList()) {
        auto taskToken = task->mToken();
        if (taskToken && taskToken->mInnerToken() == token->mInnerToken()) {
            found = task;
        }
    }
    return found;
}

void TpTaskManager::stopAllTask() {
    for (const auto& controller : controllers()) {
        controller->stopAllTask();
    }
}

// ---- lists for the facade

TpTaskManager::TaskList TpTaskManager::getTaskList() const {
    // Read from the tables alone, with no live task merged in. A failed read and an empty history
    // both come back as an empty list.
    auto stored = TaskInfoTable().selectItem(SqlCondition());
    if (!stored) {
        return {};
    }
    for (const auto& task : *stored) {
        addStoredFiles(task);
    }
    return *stored;
}

std::optional<TpTaskManager::TaskList> TpTaskManager::getTaskListForPeerId(
    const Text& peerId) const {
    if (!peerId) {
        return std::nullopt;
    }
    auto controller = controllerForPeerId(peerId);
    std::optional<TaskList> live;
    if (controller) {
        live = controller->getTaskInfoList();
    }
    auto stored = TaskInfoTable().selectItemWherePeerId(peerId);
    // Without stored rows to read, the live list is the answer, or nullopt when the peer has no
    // controller either. A read that works but finds nothing gives a list, perhaps an empty one,
    // so callers can tell the two apart.
    if (!stored) {
        return live;
    }
    TaskList result;
    if (live) {
        result = std::move(*live);
    } else {
        result.reserve(kListCapacity);
    }
    // A live task wins over its own row.
    std::size_t liveCount = result.size();
    for (const auto& task : *stored) {
        auto token = task->mToken();
        bool isLive = false;
        // Compared with the live tasks alone, not with stored ones appended since. With A and B
        // live and A, B and C stored, liveCount stays 2: A and B are skipped and C is appended,
        // giving three. A task without a token matches none and is appended.
        for (std::size_t i = 0; i < liveCount && !isLive; ++i) {
            auto liveToken = result[i]->mToken();
            isLive = token && liveToken && liveToken->mInnerToken() == token->mInnerToken();
        }
        if (isLive) {
            continue;
        }
        // Files are read only for a task that is kept, which saves a query for each live one.
        addStoredFiles(task);
        result.push_back(task);
    }
    return result;
}

std::optional<TpTaskManager::TaskList> TpTaskManager::getTaskListForDevice(
    const std::shared_ptr<TpDevice>& device) const {
    return getTaskListForPeerId(device ? device->getPeerId() : std::nullopt);
}

std::optional<TpTaskManager::FileList> TpTaskManager::getFileListForTask(
    const std::shared_ptr<TpToken>& token) const {
    if (!token) {
        return std::nullopt;
    }
    auto tasks = getTaskListForPeerId(token->mPeerId());
    if (!tasks) {
        return std::nullopt;
    }
    // The merged list holds the live tasks first, so the files of a running task come with their
    // current status and not as last stored. An unknown task gives nullopt, one without files an
    // empty list.
    for (const auto& task : *tasks) {
        auto taskToken = task->mToken();
        if (taskToken && taskToken->mInnerToken() == token->mInnerToken()) {
            return task->mFileInfoList()->snapshot();
        }
    }
    return std::nullopt;
}

TpTaskManager::FileList TpTaskManager::getFileListForType(int category) const {
    FileList result;
    result.reserve(kListCapacity);
    // Asked for by distinct local path, so that a file which took part in several tasks is not
    // listed once for each.
    auto rows = FileInfoTable().selectDistinctItemByField("mLocalPath");
    if (!rows) {
        return result;
    }
    for (auto& file : *rows) {
        // The category is judged by the file's name, not by its local path.
        if (TpFileManager::categoryOfFile(file->mName()) == category) {
            result.push_back(std::move(file));
        }
    }
    return result;
}

TpTaskManager::FileList TpTaskManager::getAllFileList() const {
    auto rows = FileInfoTable().selectDistinctItemByField("mLocalPath");
    return rows ? std::move(*rows) : FileList();
}

std::shared_ptr<TpToken> TpTaskManager::getTokenByFile(
    const std::shared_ptr<TpFileInfo>& file) const {
    if (!file) {
        return nullptr;
    }
    // Looked up in the table by the file's task id: a task that has no row gives null, even if a
    // controller holds it.
    auto rows = TaskInfoTable().selectItemWhereTaskId(file->mTaskId());
    if (!rows || rows->empty()) {
        return nullptr;
    }
    return rows->front()->mToken();
}

bool TpTaskManager::removeLocalFile(const std::shared_ptr<TpFileInfo>& file) const {
    Text path = file ? file->mLocalPath() : std::nullopt;
    if (!path) {
        return false;
    }
    // Something is at the path, but it is not what this record received: another record's file may
    // have taken the place. Only this record's row goes and the file stays. The test must come
    // before the removal below, which would delete the other record's file.
    if (TpFileManager::isFileExist(path) && receivedFileGone(*file)) {
        FileInfoTable().deleteItemWhereName(file->mName(), file->mTaskId());
        return true;
    }
    if (TpFileManager::isFileExist(path)) {
        TpFileManager::removeFile(path);
    }
    // Still there means that the removal failed. The rows are kept, so the history goes on listing
    // a file that exists.
    if (TpFileManager::isFileExist(path)) {
        return false;
    }
    // Deletes by path and not by task: if three tasks sent this one file, all three rows go. A
    // file that was already missing comes straight here and its rows are cleared the same way.
    FileInfoTable().deleteItem(SqlCondition("mLocalPath=?", {*path}));
    return true;
}

bool TpTaskManager::receivedFileGone(const TpFileInfo& file, std::int32_t taskType) {
    auto received = [](std::int32_t type) {
        return type == TpTaskTypeReceive || type == TpTaskTypeReceiveShare ||
               type == TpTaskTypeRelayReceived;
    };
    // Either type may mark the file as received, its own or the one the caller passes for the
    // task. A sent file, or one not done, is never reported gone, even when nothing is at its
    // path.
    if (file.mStatus() != TpFileStatusDone || !(received(file.mType()) || received(taskType))) {
        return false;
    }
    Text path = file.mLocalPath();
    struct stat st {};
    // Any failure of stat counts as gone, and so does a directory or other non-regular file at the
    // path. A symbolic link is followed and judged by its target.
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return true;
    }
    auto holder = FileInfoTable().receivedHolderOf(*path);
    // A file is there, so the question is whose. It counts as gone only when the table was read
    // and names another record as the holder; a failed read or no holder leaves the file as
    // present.
    return holder.read && holder.found() && !holder.isRowOf(file);
}

// ---- history snapshots

std::shared_ptr<TpTaskController> TpTaskManager::controllerFromDbForPeerId(
    const Text& peerId) const {
    if (!peerId) {
        return nullptr;
    }
    // A fresh controller outside mTasks: changes to its tasks reach neither the live ones nor the
    // tables until it is given to storeToDbForController.
    auto controller = std::make_shared<TpTaskController>();
    auto devices = DeviceInfoTable().selectItemWherePeerId(peerId);
    if (!devices || devices->empty()) {
        // A peer without a device row gives an empty controller. Null is returned only for a
        // missing id, which is why a caller with a real id may use the result unchecked.
        return controller;
    }
    controller->setMDevice(devices->front());
    auto tasks = TaskInfoTable().selectItemWherePeerId(peerId);
    if (tasks) {
        for (const auto& task : *tasks) {
            addStoredFiles(task);
        }
        controller->setMTaskInfoList(std::move(*tasks));
    }
    return controller;
}

void TpTaskManager::storeToDbForController(
    const std::shared_ptr<TpTaskController>& controller) const {
    if (!controller) {
        return;
    }
    auto device = controller->mDevice();
    Text peerId = device ? device->getPeerId() : std::nullopt;
    // The file lists are read before the database is taken: a list's lock
    // always comes first.
    std::vector<std::pair<std::shared_ptr<TpTaskInfo>, FileList>> tasks;
    for (const auto& task : controller->mTaskInfoList()) {
        tasks.emplace_back(task, task->mFileInfoList()->snapshot());
    }
    {
        auto batch = SMPDbUtil::batch();
        auto rows = DeviceInfoTable().selectItemWherePeerId(peerId);
        // The device's row decides for the whole controller: with it, the device, tasks and files
        // are all written as updates, without it all are inserted. A failed read counts as no row.
        bool known = rows && !rows->empty();
        if (known) {
            DeviceInfoTable().updateItemWhereTaskId(peerId, device);
        } else {
            DeviceInfoTable().insertItem(device);
        }
        for (const auto& [task, files] : tasks) {
            auto token = task->mToken();
            Text taskId = token ? Text(token->mInnerToken()) : std::nullopt;
            for (const auto& file : files) {
                if (known) {
                    // The row is found by the file's current name and task id, so a record renamed
                    // since it was stored would no longer match its old row.
                    FileInfoTable().updateItemWhereName(file->mName(), file->mTaskId(), file);
                } else {
                    FileInfoTable().insertItem(file);
                }
            }
            if (known) {
                TaskInfoTable().updateItemWhereTaskId(taskId, task);
            } else {
                TaskInfoTable().insertItem(task);
            }
        }
    }
    // Told after the batch's scope has ended and from a copy of the list, so an observer may call
    // back into the manager or read the tables.
    for (const auto& observer : mDelegateArray()) {
        if (observer) {
            observer->databaeDataChange();
        }
    }
}

// ---- requests of the peers

std::shared_ptr<TpTaskController> TpTaskManager::controllerOfRequest(
    const TpServerRequest& request) const {
    auto cookie = request.mHeaders.find("Cookie");
    // A request without the header is passed on as a null text, not an empty one. With no sender
    // read from it, or a sender without a controller, the result is null and the request methods
    // answer false.
    auto sender = TpPeerInfo::createPeerFromCookies(
        cookie == request.mHeaders.end() ? Text() : Text(cookie->second));
    return sender ? controllerForPeerId(sender->getPeerId()) : nullptr;
}

bool TpTaskManager::awaitsUpload(const std::string& address, std::string_view path) {
    auto all = controllers();
    // Asks each controller in turn until one says yes; no cookies are needed, only the address and
    // the path.
    return std::any_of(all.begin(), all.end(), [&](const auto& controller) {
        return controller->awaitsUpload(address, path);
    });
}

bool TpTaskManager::onClientRequest(std::shared_ptr<TpServerRequest> request) {
    auto controller = request ? controllerOfRequest(*request) : nullptr;
    // The request is moved only after the lookup that reads it has finished; false tells the
    // caller that no controller took it.
    return controller && controller->onClientRequest(std::move(request));
}

// The body's pieces and its end go to the controller that took the upload:
// the cookies are read once per request, not once per piece.
std::shared_ptr<TpTaskController> TpTaskManager::controllerOfUpload(
    const TpServerRequest& request) const {
    // The request's own controller comes first; the cookies are read again only when none is
    // recorded for it.
    auto controller = TpTaskController::controllerOf(request);
    return controller ? controller : controllerOfRequest(request);
}

bool TpTaskManager::onClientData(std::string_view data, std::shared_ptr<TpServerRequest> request) {
    auto controller = request ? controllerOfUpload(*request) : nullptr;
    return controller && controller->onClientData(data, std::move(request));
}

bool TpTaskManager::onCompletedRequest(std::shared_ptr<TpServerRequest> request) {
    auto controller = request ? controllerOfUpload(*request) : nullptr;
    return controller && controller->onCompletedRequest(std::move(request));
}

void TpTaskManager::onKillRequest(std::shared_ptr<TpServerRequest> /*request*/) {}

// ---- lifecycle

void TpTaskManager::onAppDidEnterBackground() {
    platform::traceLine("onAppDidEnterBackground start");
    for (const auto& controller : controllers()) {
        platform::traceLine("onAppDidEnterBackground stopAllTask start");
        controller->stopAllTask();
        platform::traceLine("onAppDidEnterBackground stopAllTask end");
    }
    platform::traceLine("onAppDidEnterBackground end");
}

void TpTaskManager::awaitSentUploads(std::chrono::milliseconds grace) {
    // Turns the main loop while it waits, so that the answers can still be handled, and gives up
    // once the grace is over.
    platform::RunLoop::main().runUntil(
        [this] {
            // The controllers are listed anew at each check, which also cuts uploads that have
            // become unsent since the last one. With no controllers none_of is true and the wait
            // ends at once.
            const auto all = controllers();
            for (const auto& live : all) {
                live->cutUnsentUpload();
            }
            return std::none_of(all.begin(), all.end(), [](const auto& controller) {
                return controller->uploadAwaitsItsAnswer();
            });
        },
        grace);
}

void TpTaskManager::onAppWillTerminate() {
    // Cut first: a connection left to the kernel as the process ends goes on
    // sending what the kernel holds of an upload, and the peer would complete
    // a file stored here as failed.
    for (const auto& live : controllers()) {
        live->cutTransfers();
    }
    // Works on records rebuilt from the tables, not on the live tasks. Only peers with a
    // controller in this run are visited; the rows of the others are left alone.
    for (const auto& peerId : peerIds()) {
        auto stored = controllerFromDbForPeerId(peerId);
        for (const auto& task : stored->mTaskInfoList()) {
            for (const auto& file : task->mFileInfoList()->snapshot()) {
                if (isUnfinished(*file)) {
                    // Files already done or failed keep their status, and the error code of the
                    // changed ones is left as stored.
                    file->setMStatus(TpFileStatusFailed);
                }
            }
        }
        // Written back once per peer, after all its files are settled; each call also tells the
        // observers.
        storeToDbForController(stored);
    }
}
