/*
 * Follows the transfers of the watched peers and says how each starts, goes on and ends. Two paths
 * feed it, both handled on the main loop: the engine's notifications, which bring most ends, and a
 * repeating timer that looks through the tasks of the devices in mPeers. They meet in track, which
 * makes one entry for each task id and announces it; the entry's ended flag keeps an end from
 * being told twice. Tasks already listed when start runs go into mHistory and are left out from
 * then on.
 */
#include "kestrova-device/TransferWatch.h"

#include <algorithm>
#include <filesystem>

#include "kestrova-device/DeviceReport.h"
#include "peer/PeerFileName.h"
#include "peer/PeerNotifications.h"
#include "peer/TpDevice.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpToken.h"
#include "platform/Settings.h"

namespace {

// Each of these reaches notified. A name added here that comes with a task is taken as that task's
// end, with the outcome read from its files, unless notified is taught otherwise.
constexpr const char* kNotifications[] = {
    kTransferFinishUpdateUiNotification, kFileTransferFinishNotification,
    kFileTransferOutTimeNotification, kFileTransferRejectNotification,
    kUnreadableOfferNotification};

// Said beside each file of a receive that ended as the device went on after
// it did not run for longer than a transfer may stall: whichever side gave
// up first (the sender at its wait, or this device's own time-out), it is
// this device's pause, not the sender's stall.
constexpr const char* kPausedText =
    "this device did not run for longer than a transfer may stall (it was stopped, or its "
    "machine slept)";

// A share counts as a send; a task of any other type is told as a receive.
bool isSending(const TpTaskInfo& task) {
    return task.mType() == TpTaskTypeSend || task.mType() == TpTaskTypeShare;
}

// Empty for a task without a token. Polls and notifications pass over a task with an empty id, as
// it could not be told from another.
std::string idOf(const TpTaskInfo& task) {
    auto token = task.mToken();
    return token ? token->mInnerToken() : std::string();
}

// The files in the order they were offered: a task lists them the other
// way round.
std::vector<std::shared_ptr<TpFileInfo>> offeredOrder(const TpTaskInfo& task) {
    // The reversal works on a snapshot, so the task's own list keeps its order.
    auto files = task.mFileInfoList()->snapshot();
    std::reverse(files.begin(), files.end());
    return files;
}

// How a finished task ended, from its files.
DeviceExit outcomeOfFiles(const TpTaskInfo& task) {
    // One file can decide for the whole task: a refusal outranks a time-out, and a time-out
    // outranks other failures. Of three files, one done, one timed out and one failed with another
    // code, the outcome is TimedOut. A file that is merely not done yet counts as failed unless
    // its code says otherwise. No files at all gives Done.
    bool refused = false, timedOut = false, failed = false;
    for (const auto& file : task.mFileInfoList()->snapshot()) {
        if (file->mStatus() == TpFileStatusDone) {
            continue;
        }
        refused = refused || file->mErrCode() == TpFileErrRefused;
        timedOut = timedOut || file->mErrCode() == TpFileErrTimeout;
        failed = failed ||
                 (file->mErrCode() != TpFileErrRefused && file->mErrCode() != TpFileErrTimeout);
    }
    return refused    ? DeviceExit::Refused
           : timedOut ? DeviceExit::TimedOut
           : failed   ? DeviceExit::Failed
                      : DeviceExit::Done;
}

std::string fileState(const TpFileInfo& file, DeviceExit outcome, bool paused) {
    if (file.mStatus() == TpFileStatusDone) {
        return "done";
    }
    // A refusal is told with the task as it was offered.
    if (outcome == DeviceExit::Refused) {
        return "refused";
    }
    // Neither arrived nor given up: the task ended while this file was still waiting or on its
    // way.
    if (file.mStatus() != TpFileStatusFailed) {
        return "unfinished";
    }
    // The file's own code may say it timed out, but after a pause the task is told as failed, and
    // its files have to agree with it.
    if (paused) {
        return "failed";
    }
    switch (file.mErrCode()) {
        case TpFileErrRefused:
            return "refused";
        case TpFileErrTimeout:
            return "timed out";
        default:
            return "failed";
    }
}

}  // namespace

TransferWatch::TransferWatch(std::shared_ptr<TpRerave> rerave, const DeviceReport& report,
                             EndHandler onEnded)
    : mRerave(std::move(rerave)), mReport(report), mOnEnded(std::move(onEnded)) {}

TransferWatch::~TransferWatch() {
    // Observers go before the posted work. The other way round, a notification from a worker
    // thread between the two steps could post a call to an object about to be gone.
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
    platform::RunLoop::main().cancelOwner(this);
}

void TransferWatch::start() {
    // Has to come before the first look at the tasks, or transfers of earlier runs would be
    // announced as new.
    for (const auto& task : mRerave->getTaskList()) {
        mHistory.insert(idOf(*task));
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : kNotifications) {
        center.addObserver(
            name, nullptr,
            [this](const platform::Notification& note) {
                // Posted on the main thread or an HTTP worker: handled on
                // the main thread, in the order posted.
                platform::RunLoop::main().post(
                    [this, name = note.name, task = note.objectAs<TpTaskInfo>(),
                     why = note.userInfo] { notified(name, task, why); },
                    this);
            },
            this);
    }
    // The first beat measures from here; measured from an unset time, it could be taken for a long
    // pause.
    mLastBeat = platform::now();
    mTimer = platform::RunLoop::main().addTimer(
        platform::ms(platform::settings()->device.progressPollMs), true,
        [this] {
            beat();
            poll();
        },
        this);
}

void TransferWatch::beat() {
    const auto now = platform::now();
    // What passed beyond the one period expected between beats. With a period of 500 ms and a task
    // time-out of 10000 ms, beats 10600 ms apart leave 10100 and count as a pause, while beats
    // 10400 ms apart leave 9900 and do not.
    const auto gap = now - mLastBeat - platform::ms(platform::settings()->device.progressPollMs);
    if (gap >= platform::ms(platform::settings()->peer.taskTimeoutMs)) {
        // A shorter gap leaves the last pause on record, which is why pausedPastStall also looks
        // at how long ago it ended.
        mPauseEnd = now;
        mPause = gap;
    }
    mLastBeat = now;
}

// A notification may be handled before or after the first beat that follows a pause, so both the
// gap still open and the pause on record are looked at. With a stall time of 10 s, a pause of 30 s
// accounts for ends told up to 10 s after it was over.
bool TransferWatch::pausedPastStall() const {
    const auto now = platform::now();
    const auto stall = platform::ms(platform::settings()->peer.taskTimeoutMs);
    const auto period = platform::ms(platform::settings()->device.progressPollMs);
    // Not beaten since the pause: the pause is the one under way.
    if (now - mLastBeat - period >= stall) {
        return true;
    }
    // What the pause let end is told as the device goes on, within a stall
    // time of the pause's end.
    return mPause >= stall && now - mPauseEnd <= stall;
}

void TransferWatch::offerNotRead(const nlohmann::json& why) {
    // A key that is missing or holds no string reads as empty; asking the JSON value for a string
    // it does not hold would throw.
    auto text = [&why](const char* key) {
        return why.is_object() && why.contains(key) && why[key].is_string()
                   ? why[key].get<std::string>()
                   : std::string();
    };
    const std::string address = text("address");
    const std::string peerId = text("peerId");
    const std::string nickname = text("nickname");
    // The sentence names the sender by the best that is known: the address alone, the peer id at
    // the address, or nickname, peer id and address. A nickname without a peer id appears only in
    // the fields.
    std::string from = peerId.empty()     ? address
                       : nickname.empty() ? peerId + " at " + address
                                          : nickname + " (" + peerId + ") at " + address;
    mReport.say("unreadable-offer", {address, peerId, nickname},
                "an offer from " + from + " could not be read and was refused");
}

void TransferWatch::watchPeer(const std::shared_ptr<TpDevice>& device) {
    Text peerId = device ? device->getPeerId() : std::nullopt;
    // A device without a peer id cannot be looked up later and is not watched. A newer device
    // object under the same id takes the place of the older one.
    if (peerId) {
        mPeers[*peerId] = device;
    }
}

// Returns the id of the first send of the device not tracked before, or an empty string. To be
// called right after the send is made: were a poll to come in between, the send would be known
// already and its id not returned.
std::string TransferWatch::adoptSend(const std::shared_ptr<TpDevice>& device) {
    watchPeer(device);
    return pollDevice(device);
}

std::size_t TransferWatch::underWay() const {
    // Sends still held back behind another one count as under way too.
    return static_cast<std::size_t>(std::count_if(
        mTracked.begin(), mTracked.end(), [](const auto& entry) { return !entry.second.ended; }));
}

// takenUp is set as the device is polled, so the count is as fresh as the last look. Receives that
// have ended stay in it.
std::size_t TransferWatch::receivesSeen() const {
    return static_cast<std::size_t>(std::count_if(
        mTracked.begin(), mTracked.end(),
        [](const auto& entry) { return !entry.second.sending && entry.second.takenUp; }));
}

// Returns how many open transfers were cut. One whose peer or task can no longer be found counts
// as cut although no end is said for it. With three open, one whole, one half sent and one no
// longer listed, the result is 2.
std::size_t TransferWatch::tellStopped() {
    std::size_t cut = 0;
    for (auto& [id, tracked] : mTracked) {
        if (tracked.ended) {
            continue;
        }
        auto peer = mPeers.find(tracked.peerId);
        auto tasks = peer == mPeers.end() ? std::nullopt : mRerave->getTaskListForDevice(peer->second);
        bool told = false;
        for (const auto& task : tasks ? *tasks : std::vector<std::shared_ptr<TpTaskInfo>>()) {
            if (idOf(*task) == id) {
                const auto files = task->mFileInfoList()->snapshot();
                told = std::all_of(files.begin(), files.end(), [](const auto& file) {
                    return file->mStatus() == TpFileStatusDone;
                });
                // Set before the end is said and handed on, so that a notification for the same
                // task handled later is passed over.
                tracked.ended = true;
                // One whose last bytes came before the stop ended done; it
                // counts as ended, as one told before the stop does.
                const DeviceExit outcome = told ? DeviceExit::Done : DeviceExit::Interrupted;
                showEnd(tracked, *task, outcome);
                if (mOnEnded) {
                    mOnEnded(Ended{id, tracked.sending, outcome});
                }
                break;
            }
        }
        cut += told ? 0 : 1;
    }
    return cut;
}

void TransferWatch::poll() {
    // A copy is walked because the end handler can run inside this loop, and a call to watchPeer
    // from there would change mPeers.
    for (const auto& [peerId, device] : std::map(mPeers)) {
        pollDevice(device);
    }
}

std::string TransferWatch::pollDevice(const std::shared_ptr<TpDevice>& device) {
    std::string newSend;
    auto tasks = mRerave->getTaskListForDevice(device);
    if (!tasks) {
        return newSend;
    }
    for (const auto& task : *tasks) {
        std::string id = idOf(*task);
        if (id.empty() || mHistory.count(id) != 0) {
            continue;
        }
        // Has to be asked before track, which adds the entry.
        bool known = mTracked.count(id) != 0;
        Tracked& tracked = track(*task);
        const auto files = task->mFileInfoList()->snapshot();
        tracked.takenUp = std::none_of(files.begin(), files.end(), [](const auto& file) {
            return file->mStatus() == TpFileStatusOffered;
        });
        if (!known && tracked.sending && newSend.empty()) {
            newSend = id;
        }
        // Held only ever goes from true to false, so the turn of a send is told once at most.
        if (tracked.held && !tracked.ended && !offerHeld(tracked)) {
            // Its turn came: now it is offered (one that went and ended
            // between two looks is told by its end alone).
            tracked.held = false;
            // This news has no kind and no fields, so a driving program would be sent an empty
            // line.
            if (!mReport.lines()) {
                mReport.say("", {}, taskSentence(tracked, *task));
            }
        }
        if (!tracked.ended && !tracked.sending && files.empty() && tracked.takenUp) {
            // An offer of no files is whole once it is accepted: nothing is
            // to come, and its sender has nothing to stall on.
            end(tracked, *task, DeviceExit::Done);
        }
        // Asked again because the step above may just have ended it.
        if (!tracked.ended) {
            showProgress(tracked, *task);
        }
    }
    return newSend;
}

void TransferWatch::end(Tracked& tracked, const TpTaskInfo& task, DeviceExit outcome) {
    // Marked first, so that a handler asking underWay no longer finds this transfer counted.
    tracked.ended = true;
    showEnd(tracked, task, outcome);
    if (mOnEnded) {
        mOnEnded(Ended{tracked.id, tracked.sending, outcome});
    }
}

// The first call for an id makes the entry and says the "task" line; later calls return the entry
// silently. Poll and notification can therefore both call it, whichever sees the task first.
TransferWatch::Tracked& TransferWatch::track(const TpTaskInfo& task) {
    std::string id = idOf(task);
    auto found = mTracked.find(id);
    if (found != mTracked.end()) {
        return found->second;
    }
    Tracked& tracked = mTracked[id];
    tracked.id = id;
    tracked.sending = isSending(task);
    auto token = task.mToken();
    tracked.peerId = DeviceReport::field(token ? token->mPeerId() : std::nullopt);
    // Comes after the id and the peer id are filled in, since offerHeld looks the send up by both.
    // A receive is never held.
    tracked.held = tracked.sending && offerHeld(tracked);
    auto files = task.mFileInfoList()->snapshot();
    std::uint64_t total = 0;
    for (const auto& file : files) {
        total = DeviceReport::addSize(total, file->mSize());
    }
    mReport.say("task",
                {id, tracked.sending ? "send" : "receive", tracked.peerId,
                 std::to_string(files.size()), std::to_string(total)},
                taskSentence(tracked, task));
    return tracked;
}

bool TransferWatch::offerHeld(const Tracked& tracked) const {
    auto controller = mRerave->mTaskManager()->controllerForPeerId(tracked.peerId);
    // A peer without a controller has nothing queued here, so its send counts as not held.
    return controller && controller->offerHeld(tracked.id);
}

std::string TransferWatch::taskSentence(const Tracked& tracked, const TpTaskInfo& task) const {
    auto files = task.mFileInfoList()->snapshot();
    std::uint64_t total = 0;
    for (const auto& file : files) {
        total = DeviceReport::addSize(total, file->mSize());
    }
    std::string what = std::to_string(files.size()) + (files.size() == 1 ? " file (" : " files (") +
                       DeviceReport::bytes(total) + ")";
    if (!tracked.sending) {
        return "receiving " + what + " from " + peerLabel(tracked.peerId);
    }
    // Sends to a peer are offered one at a time: one asked for while another
    // goes is not offered yet, and may wait for as long as that one lasts.
    return tracked.held ? "waiting to send " + what + " to " + peerLabel(tracked.peerId) +
                              ": it is offered once the send before it to that device ends"
                        : "sending " + what + " to " + peerLabel(tracked.peerId);
}

void TransferWatch::showProgress(Tracked& tracked, const TpTaskInfo& task) {
    for (const auto& file : offeredOrder(task)) {
        // A file that starts and finishes between two looks gets no progress line; its byte count
        // comes with its "file" line at the end.
        if (file->mStatus() != TpFileStatusRunning) {
            continue;
        }
        std::uint64_t bytes = file->mProgress();
        auto& shown = tracked.shown[file->mProxy()];
        if (bytes == shown && bytes != 0) {
            continue;
        }
        shown = bytes;
        std::string name = DeviceReport::field(file->mName());
        std::string percent = DeviceReport::percent(bytes, file->mSize());
        mReport.say(
            "progress",
            {tracked.id, name, std::to_string(bytes), std::to_string(file->mSize()), percent},
            "  " + name + "  " + DeviceReport::bytes(bytes) + " of " +
                DeviceReport::bytes(file->mSize()) + "  " + percent + "%");
    }
}

void TransferWatch::notified(const std::string& name, const std::shared_ptr<TpTaskInfo>& task,
                             const nlohmann::json& why) {
    // Handled before anything else, as its details are in the JSON value and not in a task.
    if (name == kUnreadableOfferNotification) {
        offerNotRead(why);
        return;
    }
    std::string id = task ? idOf(*task) : std::string();
    // Said for every other notification, even those that change nothing below. The empty sentence
    // keeps it from people, so only a driving program sees it.
    mReport.say("notice", {name, id}, "");
    if (!task) {
        // Only an offer refused here is told without its task; one refused
        // for a name no file can have, with the name and why.
        if (name == kFileTransferRejectNotification) {
            // The id is empty because the refused offer never became a task. The line has three
            // fields, or five when both the file name and the reason are given as strings; one
            // without the other is left out.
            std::vector<std::string> fields = {"", "receive",
                                               std::string(exitName(DeviceExit::Refused))};
            std::string said = "the offer was refused here";
            if (why.is_object() && why.contains("name") && why["name"].is_string() &&
                why.contains("reason") && why["reason"].is_string()) {
                std::string refusedName = why["name"].get<std::string>();
                std::string reason = why["reason"].get<std::string>();
                fields.push_back(refusedName);
                fields.push_back(reason);
                said += ": the file name \"" + refusedName + "\" " + reason;
            }
            mReport.say("result", fields, said);
            if (mOnEnded) {
                // The empty id tells the handler that no tracked transfer belongs to this end.
                mOnEnded(Ended{"", false, DeviceExit::Refused});
            }
        }
        return;
    }
    // The interface's update notification has been passed on as a notice above, but it is no end
    // of a transfer.
    if (id.empty() || mHistory.count(id) != 0 || name == kTransferFinishUpdateUiNotification) {
        return;
    }
    // A transfer that came and ended between two polls is first met here, and track announces it,
    // so its result does not stand without a "task" line before it.
    Tracked& tracked = track(*task);
    // Several notifications may tell of the same end; the first one handled decides the outcome.
    if (tracked.ended) {
        return;
    }
    // A refusal or a time-out is taken from the notification's name, whatever the files say;
    // otherwise the files decide.
    DeviceExit outcome = name == kFileTransferRejectNotification    ? DeviceExit::Refused
                         : name == kFileTransferOutTimeNotification ? DeviceExit::TimedOut
                                                                    : outcomeOfFiles(*task);
    if (!tracked.sending && task->mFileInfoList()->snapshot().empty()) {
        // Done at its acceptance (the engine's task times out later).
        outcome = DeviceExit::Done;
    }
    // A failure while the device is stopping is put down to the stop. Refusals and time-outs keep
    // their own outcome.
    if (mStopping && outcome == DeviceExit::Failed) {
        outcome = DeviceExit::Interrupted;
    }
    // A receive that timed out while the machine slept is told as failed, with the pause as the
    // reason on its files. Sends keep their outcome. The flag has to be set before end is called,
    // because showEnd reads it for the file states and reasons.
    if (!tracked.sending && !mStopping &&
        (outcome == DeviceExit::TimedOut || outcome == DeviceExit::Failed) && pausedPastStall()) {
        outcome = DeviceExit::Failed;
        tracked.paused = true;
    }
    end(tracked, *task, outcome);
}

// Says one "file" line for each file in the order offered, then the "result" line, so a driving
// program that reads the result has the whole list already.
void TransferWatch::showEnd(Tracked& tracked, const TpTaskInfo& task, DeviceExit outcome) {
    int done = 0;
    auto files = offeredOrder(task);
    // A thumbnail is named once it is there: the ones of the pictures and
    // videos that arrived were queued as each ended, and are made first.
    bool thumbnailsQueued = std::any_of(files.begin(), files.end(), [](const auto& file) {
        int category = TpFileManager::categoryOfFile(
            lastPathComponent(file->mLocalPath().value_or(std::string())));
        return file->mStatus() == TpFileStatusDone && (category == TpFileManager::kCategoryImage ||
                                                       category == TpFileManager::kCategoryVideo);
    });
    if (thumbnailsQueued) {
        // The job is empty: waiting for it lets the thumbnail thread get through what was queued
        // ahead of it. The wait blocks the main thread, and comes before the burst is opened so
        // that lines from elsewhere are not held back meanwhile.
        ThumbnailGetter::defaultGetterWithThread(nullptr).mThread()->performAndWait([] {});
    }
    DeviceReport::Burst burst(mReport);
    TpFileManager manager;
    for (const auto& file : files) {
        bool isDone = file->mStatus() == TpFileStatusDone;
        done += isDone ? 1 : 0;
        std::string name = DeviceReport::field(file->mName());
        Text localPath = file->mLocalPath();
        Text thumb = isDone ? manager.getThumbPathForFullPath(localPath) : std::nullopt;
        // The path may be known before the picture is made, so it is told only when a file is
        // there. With the error code given, a failed look counts as no file instead of throwing.
        if (std::error_code failed; thumb && !std::filesystem::is_regular_file(*thumb, failed)) {
            thumb.reset();
        }
        // Why it failed, when that is known here.
        Text reason = isDone            ? std::nullopt
                      : tracked.paused ? Text(kPausedText)
                                       : file->mFailReason();
        // Always nine fields in this order: a missing path, thumbnail or reason goes out as an
        // empty field, so that the positions hold. People see the local path only for a file that
        // was received.
        mReport.say(
            "file",
            {tracked.id, name, std::to_string(file->mStatus()), std::to_string(file->mErrCode()),
             std::to_string(file->mSize()), std::to_string(file->mProgress()),
             DeviceReport::field(localPath), DeviceReport::field(thumb), DeviceReport::field(reason)},
            "  " + fileState(*file, outcome, tracked.paused) + "  " + name + "  " +
                DeviceReport::bytes(file->mSize()) +
                (isDone && !tracked.sending ? "  -> " + DeviceReport::field(localPath)
                                            : std::string()) +
                (reason ? ": " + *reason : std::string()));
    }
    // An offer may name no file at all: that is said, not counted "0 of 0".
    std::string what = (files.empty() ? std::string("no files ")
                                      : std::to_string(done) + " of " +
                                            std::to_string(files.size()) +
                                            (files.size() == 1 ? " file " : " files ")) +
                       (tracked.sending ? "sent to " : "received from ") +
                       peerLabel(tracked.peerId);
    // A receive whose sender stopped it says so, whatever else failed with
    // it (the upload its leaving broke off).
    bool stoppedBySender =
        !tracked.sending && !tracked.paused &&
        std::any_of(files.begin(), files.end(), [](const auto& file) {
            return file->mStatus() == TpFileStatusFailed &&
                   file->mFailReason() == Text(kStoppedBySenderText);
        });
    std::string how;
    switch (outcome) {
        case DeviceExit::Done:
            how = "done: ";
            break;
        case DeviceExit::Failed:
            // Only the sentence changes for a sender's stop: the "result" field still carries the
            // name of the Failed outcome.
            how = stoppedBySender ? std::string(kStoppedBySenderText) + ": " : "failed: ";
            break;
        case DeviceExit::Refused:
            how = "refused: ";
            break;
        case DeviceExit::TimedOut:
            how = "timed out: ";
            break;
        case DeviceExit::Interrupted:
            how = "stopped: ";
            break;
        default:
            how = "failed: ";
            break;
    }
    mReport.say("result",
                {tracked.id, tracked.sending ? "send" : "receive", std::string(exitName(outcome))},
                how + what);
}

std::string TransferWatch::peerLabel(const std::string& peerId) const {
    auto found = mPeers.find(peerId);
    // A peer that is not watched has no name here; the report then falls back on the name
    // discovery gave, and after that on an unknown device.
    Text name = found == mPeers.end() ? std::nullopt : found->second->getDeviceName();
    return mReport.peer(DeviceReport::field(name), peerId);
}
