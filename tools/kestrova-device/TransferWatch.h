#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "kestrova-device/DeviceExit.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

class DeviceReport;
class TpDevice;
class TpRerave;
class TpTaskInfo;

// Follows the device's transfers and says how they go: a task when it
// appears, each file's progress from the task list read on a timer, and
// each task's end from the engine's notifications (finished, timed out,
// refused), with its files as they ended. Tasks already in the history when
// it starts are not reported. Lives on the main thread; notifications from
// other threads are moved there.
class TransferWatch {
public:
    struct Ended {
        std::string taskId;  // empty: an offer refused here, which has no task
        bool sending = false;
        DeviceExit outcome = DeviceExit::Done;
    };
    using EndHandler = std::function<void(const Ended&)>;

    TransferWatch(std::shared_ptr<TpRerave> rerave, const DeviceReport& report, EndHandler onEnded);
    ~TransferWatch();
    TransferWatch(const TransferWatch&) = delete;
    TransferWatch& operator=(const TransferWatch&) = delete;

    void start();
    // Reads the transfers with the device from now on.
    void watchPeer(const std::shared_ptr<TpDevice>& device);
    // The send task just made with the device, reported from now on; empty
    // when there is none.
    std::string adoptSend(const std::shared_ptr<TpDevice>& device);
    // Looks at the device's transfers now, as its timer does.
    void poll();
    // How many of the transfers it follows are under way.
    std::size_t underWay() const;
    // How many transfers to this device it has followed, ended or not,
    // once the engine took each one's acceptance up (its files no longer
    // offered).
    std::size_t receivesSeen() const;
    // The device is stopping: a transfer that ends short from now on was
    // cut by the stop, and is told as stopped.
    void stopping() { mStopping = true; }
    // The device stops: each transfer under way is told as it stands, cut
    // or whole, to the report and to the end handler.
    // Returns how many of them the stop cut (a file not done).
    std::size_t tellStopped();

private:
    struct Tracked {
        std::string id;
        bool sending = false;
        std::string peerId;
        std::map<std::string, std::uint64_t> shown;  // file key to the bytes last shown
        bool ended = false;
        bool takenUp = true;  // no file of it is still only offered
        bool held = false;    // a send whose offer waits its turn, told so to people
        // A receive that ended as this device went on after it did not run
        // for longer than a transfer may stall: told as its own pause, not
        // as its sender's stall.
        bool paused = false;
    };

    // New tasks of the device are tracked; the new send task's id.
    std::string pollDevice(const std::shared_ptr<TpDevice>& device);
    // An offer that could not be read, said once: from where and whom.
    void offerNotRead(const nlohmann::json& why);
    // `why`: what the notification tells beside its task (the name of an
    // offer refused here for a name no file can have, and why).
    void notified(const std::string& name, const std::shared_ptr<TpTaskInfo>& task,
                  const nlohmann::json& why);
    Tracked& track(const TpTaskInfo& task);
    // Whether the send's offer still waits behind another send to the peer.
    bool offerHeld(const Tracked& tracked) const;
    // What people are told of a task: sent, received, or waiting its turn.
    std::string taskSentence(const Tracked& tracked, const TpTaskInfo& task) const;
    void showProgress(Tracked& tracked, const TpTaskInfo& task);
    void showEnd(Tracked& tracked, const TpTaskInfo& task, DeviceExit outcome);
    std::string peerLabel(const std::string& peerId) const;
    // The task ends so: said, and told to the end handler.
    void end(Tracked& tracked, const TpTaskInfo& task, DeviceExit outcome);
    // The progress timer's beat: a beat that comes far later than the
    // timer's period says that the device did not run meanwhile (stopped,
    // or its machine asleep), not that a peer stalled.
    void beat();
    // Whether the device has just gone on after it did not run for longer
    // than a transfer may stall (peer.taskTimeoutMs), or has yet to beat
    // after such a pause: a receive that ends now ended for that pause.
    bool pausedPastStall() const;

    const std::shared_ptr<TpRerave> mRerave;
    const DeviceReport& mReport;
    const EndHandler mOnEnded;
    std::set<std::string> mHistory;
    std::map<std::string, std::shared_ptr<TpDevice>> mPeers;
    std::map<std::string, Tracked> mTracked;
    platform::RunLoop::Id mTimer = 0;
    bool mStopping = false;
    platform::Clock::time_point mLastBeat{};
    // The end and the length of the last pause past the stall time.
    platform::Clock::time_point mPauseEnd{};
    platform::Clock::duration mPause{};
};
