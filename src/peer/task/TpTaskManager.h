#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "peer/ITpReraveApp.h"
#include "peer/http/ITpServerDelegate.h"
#include "peer/task/ITpTaskManager.h"

class TpDevice;
class TpFileInfo;
class TpTaskController;
class TpTaskInfo;
class TpToken;

// The registry of transfer tasks: one task controller per peer id, the door
// through which the processors create and update tasks and the server hands
// over the peer's uploads, and the reader and writer of the transfer history
// for the facade. Controllers are never discarded.
class TpTaskManager : public ITpTaskManager,
                      public ITpServerDelegate,
                      public ITpReraveApp,
                      public std::enable_shared_from_this<TpTaskManager> {
public:
    using TaskList = std::vector<std::shared_ptr<TpTaskInfo>>;
    using FileList = std::vector<std::shared_ptr<TpFileInfo>>;

    // Told after a controller was stored to the history.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void databaeDataChange() {}
    };

    // The process's manager, made on first use.
    static std::shared_ptr<TpTaskManager> taskManager();

    // Hears the peers' goodbyes (kPeerGoodbyeNotification) and tells the
    // controller of each.
    TpTaskManager();
    ~TpTaskManager() override;
    TpTaskManager(const TpTaskManager&) = delete;
    TpTaskManager& operator=(const TpTaskManager&) = delete;

    void createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                    std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token) override;
    // The same for a receive: only the offer's address may upload its files.
    void createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                    std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token,
                    const Text& peerAddress);
    // Makes the task under a new token of the device's peer that no live
    // task of that peer holds, and returns the token; the token is chosen
    // and the task made under one lock. A device without peer id gets a
    // token and no task.
    std::shared_ptr<TpToken> createTaskWithNewToken(std::shared_ptr<TpShakeFileGroup> group,
                                                    std::int32_t type,
                                                    std::shared_ptr<TpDevice> device,
                                                    const Text& peerAddress = std::nullopt);
    void updateTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device,
                    std::uint32_t status, std::int32_t errCode) override;
    // The answer to an offer, whose task's rows hold what was stored when it
    // was made: see TpTaskController::updateOfferedTask.
    void updateOfferedTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device,
                           std::uint32_t status, std::int32_t errCode);
    void stopTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device) override;
    // Drops the live tasks whose token is that very object, and deletes the
    // rows of its text either way. Nothing running is stopped.
    void removeByToken(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device) override;
    void removeFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                    std::shared_ptr<TpDevice> device) override;
    void retryFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                   std::shared_ptr<TpDevice> device) override;

    // The live task of the token's text (the record itself); none for none.
    std::shared_ptr<TpTaskInfo> getTaskByToken(const std::shared_ptr<TpToken>& token) const;
    void stopAllTask();

    // Every stored task with its stored files, newest first.
    TaskList getTaskList() const;
    // The live tasks of the peer (copies, newest first), then its tasks that
    // are only stored; none for no peer id.
    std::optional<TaskList> getTaskListForPeerId(const Text& peerId) const;
    std::optional<TaskList> getTaskListForDevice(const std::shared_ptr<TpDevice>& device) const;
    std::optional<FileList> getFileListForTask(const std::shared_ptr<TpToken>& token) const;
    // The newest row per received path, of one category or of all.
    FileList getFileListForType(int category) const;
    FileList getAllFileList() const;
    // A token rebuilt from the file's task row, never the live one.
    std::shared_ptr<TpToken> getTokenByFile(const std::shared_ptr<TpFileInfo>& file) const;
    // Deletes the file at the record's local path and then its rows; false
    // (rows kept) when the file is still there. The row of a received file
    // whose path a later received file took (receivedFileGone) goes alone:
    // the file there is that later one's.
    bool removeLocalFile(const std::shared_ptr<TpFileInfo>& file) const;
    // Whether a received file's row has lost its file: the row of a file
    // that arrived whole (a receive, a received share or a relay receive)
    // whose local path holds no regular file any more, or holds a later
    // received file that took its place (the path's newest received row is
    // another's, as when its sender sent a corrected copy). Any other row:
    // false. A received file is told by its own type, or by its task's
    // where a row has none.
    static bool receivedFileGone(const TpFileInfo& file, std::int32_t taskType = 0);

    // A controller rebuilt from the history, not registered.
    std::shared_ptr<TpTaskController> controllerFromDbForPeerId(const Text& peerId) const;
    void storeToDbForController(const std::shared_ptr<TpTaskController>& controller) const;
    // The live controller of the peer id, or none.
    std::shared_ptr<TpTaskController> controllerForPeerId(const Text& peerId) const;

    std::vector<std::shared_ptr<Observer>> mDelegateArray() const;
    void setMDelegateArray(std::vector<std::shared_ptr<Observer>> observers);

    // Requests from the peers that are not commands (HTTP worker threads),
    // routed by the sender's peer id in the request's cookies.
    bool onClientRequest(std::shared_ptr<TpServerRequest> request) override;
    bool onClientData(std::string_view data, std::shared_ptr<TpServerRequest> request) override;
    bool onCompletedRequest(std::shared_ptr<TpServerRequest> request) override;
    void onKillRequest(std::shared_ptr<TpServerRequest> request) override;
    bool awaitsUpload(const std::string& address, std::string_view path) override;

    void onAppWillEnterForeground() override {}
    // Every unfinished file fails (error 4); running transfers go on.
    void onAppDidEnterBackground() override;
    // The stored state of every peer's tasks, unfinished files failed.
    void onAppWillTerminate() override;
    // The device stops (the device program's stop, the application's
    // quit). A send whose every byte has left this machine may be kept whole
    // by its receiver whatever happens here: its answer is waited for on the
    // main loop, at most for the grace, so that the history says what the
    // receiver did. One with bytes still here is cut as it is found so
    // (TpTaskController::cutUnsentUpload), before more of it leaves: cut
    // later, its last bytes could reach the receiver ahead of the reset. So
    // is one that begins during the wait.
    void awaitSentUploads(std::chrono::milliseconds grace);

private:
    // Registers the peer's controller when it is new and lets it make the
    // task; mCreateMutex is held.
    void makeTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                  std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token,
                  const Text& peerAddress);
    std::shared_ptr<TpTaskController> controllerOfRequest(const TpServerRequest& request) const;
    // The controller that took the upload, else the sender's by its cookies.
    std::shared_ptr<TpTaskController> controllerOfUpload(const TpServerRequest& request) const;
    std::vector<std::shared_ptr<TpTaskController>> controllers() const;
    std::vector<std::string> peerIds() const;

    // Held from choosing a new task's token until the task is in its
    // controller's list, and by every creation, so that no two choose one
    // token. Taken before mMutex, a controller's list and the database.
    std::mutex mCreateMutex;
    mutable std::mutex mMutex;
    std::map<std::string, std::shared_ptr<TpTaskController>> mTasks;
    std::vector<std::shared_ptr<Observer>> mObservers;
};
