#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "peer/ITpConnection.h"
#include "peer/ITpReraveApp.h"
#include "peer/PeerNotifications.h"
#include "peer/http/ITpServerDelegate.h"
#include "peer/http/TpURLLoader.h"
#include "peer/task/ITpTaskManager.h"
#include "platform/RunLoop.h"

class TpDevice;
class TpFileInfo;
class TpPeer;
class TpReceivedFile;
class TpServerRequest;
class TpTaskInfo;
class TpToken;

// What a receiver says of the files of a send that its sender stopped
// before their upload began.
inline constexpr const char* kStoppedBySenderText = "stopped by the sender";

// The transfer tasks with one peer device, and their runs: uploads to the
// peer (one at a time, each a POST to "/" and the file's name), downloads of
// the files a peer shares, the peer's uploads to this device's server, the
// two time-outs that end a task that makes no progress, and the
// notifications that tell the screens about finished and timed-out tasks.
//
// Threads: uploads, downloads and their callbacks run on the main thread
// (the thread that starts them); the peer's uploads arrive on the HTTP
// server's worker threads. Workers never wait for the main thread: the
// receiving time-out lives on the main loop but is armed from any thread.
//
// Locks, in the order they may be taken: the task list, then the pending
// requests or the held offers, then a task's file list (every status update
// takes it), then the history database; the open files before the naming of
// received files (TpReceivedFile::commit) and the history database, which
// tells whose file a name holds; the running transfers, the timers and the
// goodbyes are taken alone.
class TpTaskController : public ITpConnectionDelegate,
                         public TpURLLoaderDelegate,
                         public ITpTaskManager,
                         public ITpServerDelegate,
                         public ITpReraveApp,
                         public std::enable_shared_from_this<TpTaskController> {
public:
    TpTaskController();
    ~TpTaskController() override;
    TpTaskController(const TpTaskController&) = delete;
    TpTaskController& operator=(const TpTaskController&) = delete;

    // The live tasks in creation order (the records themselves).
    std::vector<std::shared_ptr<TpTaskInfo>> mTaskInfoList() const;
    void setMTaskInfoList(std::vector<std::shared_ptr<TpTaskInfo>> tasks);
    std::shared_ptr<TpDevice> mDevice() const;
    void setMDevice(std::shared_ptr<TpDevice> device);
    // How many files are open for writing, and how many incoming requests
    // are filling one.
    std::size_t openFileCount() const;
    std::size_t pendingRequestCount() const;

    std::shared_ptr<TpTaskInfo> getTaskInfoByTaskId(const Text& tokenString) const;
    // The first live task of the type whose file at the request path has
    // the status.
    std::shared_ptr<TpTaskInfo> getTaskInfoByName(const std::string& url, std::int32_t type,
                                                  std::uint32_t status) const;
    std::shared_ptr<TpTaskInfo> getFirstWaitingTaskForType(std::int32_t type) const;
    // Copies of the live tasks, newest first.
    std::vector<std::shared_ptr<TpTaskInfo>> getTaskInfoList() const;

    void createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                    std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token) override;
    // The same, for a receive whose offer came from that address: only that
    // address may upload its files.
    void createTask(std::shared_ptr<TpShakeFileGroup> group, std::int32_t type,
                    std::shared_ptr<TpDevice> device, std::shared_ptr<TpToken> token,
                    const Text& peerAddress);
    void updateTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device,
                    std::uint32_t status, std::int32_t errCode) override;
    // The same for an offer's task whose rows hold what was stored when it
    // was made (TpTaskInfo::updateStoredTaskStatus): the answer to an offer.
    void updateOfferedTask(const std::shared_ptr<TpToken>& token, std::uint32_t status,
                           std::int32_t errCode);
    void stopTask(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device) override;
    void removeByToken(std::shared_ptr<TpToken> token, std::shared_ptr<TpDevice> device) override;
    void removeFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                    std::shared_ptr<TpDevice> device) override;
    void retryFile(std::shared_ptr<TpFileInfo> file, std::shared_ptr<TpToken> token,
                   std::shared_ptr<TpDevice> device) override;

    // Sends to the peer are offered one at a time: the offer of the send
    // task goes once no other send to the peer is offered or uploading (a
    // receiver starts its stall time when it accepts, and an accepted send
    // that waited behind another's uploads would be timed out there). Runs
    // `offer(true)` at once when none is; else later, on the main loop, in
    // the order the sends were asked for, or `offer(false)` when the task
    // ended (stopped, removed) before its turn.
    void offerWhenFree(const std::shared_ptr<TpToken>& token, std::function<void(bool)> offer);
    // Whether the send task's offer still waits its turn behind another
    // send to the peer. Thread-safe.
    bool offerHeld(const std::string& taskId) const;
    // Discovery heard the peer's goodbye from the address. The files of its
    // sends to this device whose upload has not begun end at once (a device
    // that says goodbye is leaving, or going to the background, where it
    // ends its sends), said as stopped by the sender; an upload under way
    // goes on until it ends, breaks or stalls. Only a goodbye from the
    // address its offer came from ends a send: anyone can send one for any
    // peer id. Thread-safe; the sends end on the main loop.
    void peerSaidGoodbye(const std::string& address);
    // Whether the peer's goodbye came from the address since the time.
    bool goodbyeHeardSince(const std::string& address, platform::Clock::time_point since) const;

    void startUploadTask();
    // Lets the transport read the task's next waiting file while the
    // upload before it waits for its answer.
    void readAheadAfter(const TpTaskInfo& task);
    // The next download, later on the main thread.
    void startDownloadNetDiskTask();
    void download();
    void startDownloadProxyTask() {}

    void stopFile(const std::shared_ptr<TpFileInfo>& file);
    void stopAllTask();
    // The process ends: the upload and the download under way are cut,
    // their connections reset, so that what the kernel still holds of an
    // upload never completes the file at the peer once it is said failed
    // here. On the thread that runs the transfers.
    void cutTransfers();
    // Whether the upload under way has left this machine whole and waits
    // for its answer: cut now, the peer could still keep its file.
    bool uploadAwaitsItsAnswer() const;
    // The device stops: the upload under way is cut when bytes of it are
    // still here, at once, as they are found, so that none leaves between
    // the look and the cut and completes the file at the peer. One that
    // has left whole is kept to hear its answer.
    void cutUnsentUpload();

    // The task manager's removals, which compare token objects, not their
    // texts, and touch no row: every task whose token is that object; and
    // in the first such task the first file of the same name and task id
    // (the task goes too when that empties it).
    void dropTasksWithToken(const TpToken* token);
    void dropFile(const TpFileInfo& file, const TpToken* token);

    // Time-outs, keyed by the token object: arming again with the same
    // token starts the time-out again from now. That only notes the time
    // (it is called for every piece of a body); the one pending timer
    // waits again for the rest when it fires early. The client's runs on
    // the calling thread's loop, the receiving one on the main loop; both
    // may be armed from any thread.
    void startClientOutTime(const std::shared_ptr<TpToken>& token);
    void stopClientOutTime(const std::shared_ptr<TpToken>& token);
    void clientTaskOutTimeUpdate(const std::shared_ptr<TpToken>& token);
    void startServerOutTime(const std::shared_ptr<TpToken>& token);
    void stopServerOutTime(const std::shared_ptr<TpToken>& token);
    void serverTaskOutTimeUpdate(const std::shared_ptr<TpToken>& token);

    // An upload being received, kept in its request's user data.
    struct Incoming;
    // The controller that took the request's upload, or none.
    static std::shared_ptr<TpTaskController> controllerOf(const TpServerRequest& request);

    // The peer's uploads (HTTP worker threads).
    bool onClientRequest(std::shared_ptr<TpServerRequest> request) override;
    bool onClientData(std::string_view data, std::shared_ptr<TpServerRequest> request) override;
    bool onCompletedRequest(std::shared_ptr<TpServerRequest> request) override;
    void onKillRequest(std::shared_ptr<TpServerRequest> request) override;
    // Whether a receive task of an offer from the address has a waiting file
    // that an upload to the path would be (as onClientRequest matches it).
    bool awaitsUpload(const std::string& address, std::string_view path) override;

    void onAppWillEnterForeground() override {}
    void onAppDidEnterBackground() override {}
    void onAppWillTerminate() override {}

    // Upload callbacks.
    void onResponseWithStatus(int status, const platform::HeaderFields& headers,
                              ITpConnection* connection) override;
    void onDataSent(std::uint64_t sent, std::uint64_t allSize, ITpConnection* connection) override;
    void onDataReceived(std::string_view data, ITpConnection* connection) override;
    void onCompletedWitErr(int error, ITpConnection* connection) override;

    // Download callbacks.
    void onResponse(int status, const platform::HeaderFields& header, TpURLLoader* loader) override;
    void onReceive(std::string_view data, TpURLLoader* loader) override;
    void onComplete(int error, TpURLLoader* loader) override;

private:
    // Ends the receives from the address whose uploads have not begun.
    void endSendsNotBegun(const std::string& address);
    // Gives the next send held back its turn, when no other send of the
    // peer is offered or uploading (and drops those whose tasks ended).
    void pumpOffers();
    // Whether a send task of the peer other than `except` is offered or
    // uploading. Under mListMutex and mOfferMutex.
    bool sendingNow(const std::string& except) const;
    // The reason a file being sent failed: the file's own when it is no
    // longer the one offered, else the one given.
    static std::string failureOf(const TpFileInfo& file, std::string otherwise);

    void updateTaskRows(const std::shared_ptr<TpToken>& token, std::uint32_t status,
                        std::int32_t errCode, bool stored);
    enum class TimeOut { Client, Server };
    // A file being written, and the request or loader that fills it.
    struct OpenFile {
        std::shared_ptr<TpReceivedFile> file;  // none: it could not be created
        const void* owner = nullptr;
    };
    // A time-out pending on a loop. Activity only moves `last`: the timer,
    // when it fires, waits again for what is left since then.
    struct Timer {
        std::weak_ptr<platform::RunLoop> loop;
        platform::RunLoop::Id id = 0;
        platform::Clock::time_point last;
    };
    using TimerKey = std::pair<TimeOut, const TpToken*>;

    // The file of a peer's upload as its body's sink, written by the server
    // itself: what lands is counted as onClientData counts what it writes.
    class IncomingSink;
    // Puts bytes of a peer's upload into its open file (`put`), then counts
    // them: its progress, the "running" row once, and a cut of the request
    // when the file can no longer end whole. False then, or when the upload
    // is no longer received.
    bool putIntoFile(const std::shared_ptr<TpServerRequest>& request,
                     const std::function<bool(TpReceivedFile&)>& put);
    // How many more bytes the upload's open file takes.
    std::uint64_t roomOf(const TpServerRequest& request) const;

    std::shared_ptr<TpPeer> localPeer() const;
    // Whether a received file's local path is taken: something is there,
    // or a file of a live receiving task has it.
    bool localPathTaken(const std::string& path) const;
    // The waiting file an upload whose path matches none exactly comes to:
    // the one, from the upload's address, whose offered name is its path
    // as an offer's reader reads an attribute (CR LF as one blank, each
    // other tab, CR or LF as a blank), when exactly one is (or one of them
    // was offered with the upload's length). It takes the name the upload
    // came with, kept apart under its safe form, and its task goes to
    // `task`; the name it held goes to a file still waiting under the path
    // read so. None otherwise.
    std::shared_ptr<TpFileInfo> waitingFileReadAsOffered(const TpServerRequest& request,
                                                         std::shared_ptr<TpTaskInfo>* task);
    // The task's waiting file an upload to its path comes to, none when it
    // has none: of two or more offered under the path (names read alike,
    // or one name twice), the one offered with the upload's length, else
    // the first in the list.
    std::shared_ptr<TpFileInfo> waitingFileFor(const std::shared_ptr<TpTaskInfo>& task,
                                               const TpServerRequest& request);
    // The upload's file, from the connection's user data.
    std::shared_ptr<TpFileInfo> uploadFileOf(ITpConnection* connection) const;
    std::shared_ptr<TpTaskInfo> taskOfFile(const std::shared_ptr<TpFileInfo>& file) const;
    // The live record of the same file as the given (possibly a copy).
    std::shared_ptr<TpFileInfo> liveFile(const TpFileInfo& file) const;

    void arm(TimeOut kind, const std::shared_ptr<TpToken>& token,
             std::shared_ptr<platform::RunLoop> loop);
    // Under mTimerMutex.
    void postTimer(TimeOut kind, const std::shared_ptr<TpToken>& token,
                   const std::shared_ptr<platform::RunLoop>& loop,
                   platform::RunLoop::Duration delay);
    // The timer fired: true when the time-out ran out since the last
    // activity (the timer is then gone), false when it waits again or was
    // replaced.
    bool timerDue(TimeOut kind, const std::shared_ptr<TpToken>& token, platform::RunLoop::Id id);
    // The same for the receiving side's time-out, which waits again while an
    // upload of the task waits in the server's own queue.
    bool serverTimerDue(const std::shared_ptr<TpToken>& token, platform::RunLoop::Id id);
    // awaitsUpload, for the one task when a task id is given.
    bool awaitsUploadIn(const std::string& address, std::string_view path,
                        const Text& taskId) const;
    // Whether an upload of the task waits in the server's own queue.
    bool uploadQueuedFor(const std::shared_ptr<TpToken>& token) const;
    void disarm(TimeOut kind, const TpToken* token);
    void expire(TimeOut kind, const std::shared_ptr<TpToken>& token);

    // Cancels the upload and the download of the task (its files' task id).
    void stopTransfersOf(const Text& taskId);
    // Takes the pending incoming requests of the task's files.
    std::vector<std::shared_ptr<TpServerRequest>> takeRequestsOf(
        const std::shared_ptr<TpTaskInfo>& task);
    // Ends taking each request's body; its worker then completes and
    // answers it with the status set here.
    static void cutWithStatus(const std::vector<std::shared_ptr<TpServerRequest>>& requests,
                              int status);
    // Rewrites the rows of the files from `from` on, a slice now and the
    // rest later on the loop, then tells the task's time-out.
    void rewriteRowsThenTell(const std::shared_ptr<TpTaskInfo>& task,
                             const std::shared_ptr<std::vector<std::shared_ptr<TpFileInfo>>>& files,
                             std::size_t from, const std::shared_ptr<platform::RunLoop>& loop);
    // Rows written per turn of the loop when a huge offer times out.
    static constexpr std::size_t kRowSlice = 512;
    // How a file being closed takes its name, and what came of it.
    struct Closing {
        bool keep = true;
        // Whether a numbered name is one another file of the transfer is
        // to have (TpReceivedFile::commit).
        std::function<bool(const std::string&)> taken;
        // Whether an older file of a name in the folder may be replaced
        // (mayReplaceIn).
        std::function<bool(const std::string&)> mayReplace;
        // The errno value of the write or naming that failed it.
        int error = 0;
        // The number of the name it took where its own stood apart.
        int number = 0;
        // Whether it took the place of an older file of its name.
        bool replaced = false;
    };
    // Closes the file the owner fills; true when it was written whole and,
    // kept, took its name. A file not kept or not whole leaves nothing.
    bool closeFileOf(const void* owner, Closing& closing);
    bool closeFileOf(const void* owner, bool keep) {
        Closing closing;
        closing.keep = keep;
        return closeFileOf(owner, closing);
    }
    // Whether a received file of the task may take the place of the older
    // file of a name in the folder: no received file's row names it (no
    // transfer brought it), or the newest that does is of the task's own
    // peer, who sends a corrected copy again. Another peer's file is never
    // replaced, nor one whose owner the history cannot tell.
    static std::function<bool(const std::string&)> mayReplaceIn(
        const std::shared_ptr<TpTaskInfo>& task, const std::string& folder);
    // The task's record of the file is stored, and listed, under the
    // numbered name its file took (closeFileOf) at the local path in the
    // folder.
    static void nameAsStored(const std::shared_ptr<TpTaskInfo>& task, const TpFileInfo& file,
                             const std::string& localPath, int number);
    // Sets the file's end status; true when that ended its task, which is
    // then decided once. A file that is done may have its row written a
    // moment later (deferRow); a task that ends has all its rows written.
    bool finishFile(const std::shared_ptr<TpTaskInfo>& task,
                    const std::shared_ptr<TpFileInfo>& file, bool whole, bool rowLater = false);
    // Rows of finished files, written together: on the main loop a moment
    // after the first of them, or at once when a task ends, times out or
    // stops (one transaction per task instead of one per file).
    void deferRow(const std::shared_ptr<TpTaskInfo>& task, std::shared_ptr<TpFileInfo> file);
    void flushRows();
    static void postFinished(const std::shared_ptr<TpTaskInfo>& task);

    mutable std::recursive_mutex mListMutex;
    std::vector<std::shared_ptr<TpTaskInfo>> mTasks;
    std::map<std::string, std::string> mTaskAddresses;  // receive task id to offer address

    mutable std::mutex mDeviceMutex;
    std::shared_ptr<TpDevice> mDeviceValue;

    mutable std::mutex mFileHandleMutex;
    std::map<std::string, OpenFile> mFileHandleDic;  // local path to open file

    mutable std::mutex mServerRequestMutex;
    std::map<std::string, std::shared_ptr<TpServerRequest>> mServerRequestInfo;  // file key

    mutable std::mutex mTransferMutex;
    std::shared_ptr<ITpConnection> mUploader;
    std::shared_ptr<TpURLLoader> mNetDownloader;

    std::mutex mTimerMutex;
    std::map<TimerKey, Timer> mTimers;

    // Sends held back for their turn to be offered; after the task list.
    struct HeldOffer {
        std::string taskId;
        std::function<void(bool)> offer;
    };
    mutable std::mutex mOfferMutex;
    std::deque<HeldOffer> mHeldOffers;

    mutable std::mutex mGoodbyeMutex;                              // taken alone
    std::map<std::string, platform::Clock::time_point> mGoodbyes;  // address to when

    std::mutex mRowMutex;  // taken alone
    std::vector<std::pair<std::shared_ptr<TpTaskInfo>, std::shared_ptr<TpFileInfo>>> mRowsLater;
    bool mRowFlushArmed = false;
};
