#pragma once

#include <signal.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrova-device/DeviceExit.h"
#include "kestrova-device/DeviceOptions.h"
#include "kestrova-device/DeviceReport.h"
#include "kestrova-device/ReportingWifiContext.h"
#include "kestrova-device/TransferWatch.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"

class OfferPolicy;
class TpPeer;
class TpRerave;

// One device of the nearby transfer system without a screen: the engine
// started in the order the application starts it, the offers answered by
// the policy of the command line, sends made once discovery meets their
// peer, commands read from standard input, and everything said through the
// report. Runs on the main thread.
class DeviceProgram {
public:
    explicit DeviceProgram(DeviceOptions options);
    ~DeviceProgram();
    DeviceProgram(const DeviceProgram&) = delete;
    DeviceProgram& operator=(const DeviceProgram&) = delete;

    // Runs until its work is done or it is stopped; the exit status.
    int run();
    // The signals that stop the device as "quit" does: SIGINT, SIGTERM
    // and SIGHUP (unless ignored from the start). Blocked in every thread
    // from the start of main, and read on the main loop.
    static sigset_t stopSignals();

private:
    struct Send {
        std::string target;  // peer id or nickname
        std::vector<std::string> paths;
        bool decidesExit = false;  // the send of the command line
        std::string taskId;        // once made
        bool ended = false;
        platform::RunLoop::Id deadline = 0;
        platform::Clock::time_point began;
        // The search sent again while it waits to meet its peer, and the
        // time until the one after.
        platform::RunLoop::Id search = 0;
        platform::RunLoop::Duration searchGap{};
        // A look at the nearby devices once those of one name have answered.
        platform::RunLoop::Id settle = 0;
    };

    // Home, settings and interface; false with the reason.
    bool configure(std::string* error);
    // The home folder, made; the exit status when it cannot be (having said
    // why).
    std::optional<int> makeHome() const;
    // The data folder, made and held; the exit status when the program
    // cannot have it (having said why).
    std::optional<int> holdFolder();
    // The watch of the stop signals; why it cannot be made, or nothing.
    std::string watchSignals();
    // Why the device cannot serve its peers, or nothing when it can.
    // Why the start failed, and what the exit line says of it; none when it started.
    struct StartFailure {
        std::string reason;
        std::string_view meaning;
    };
    StartFailure startEngine();
    // Waits (a bounded while) until the uploads that arrived whole are
    // answered.
    void answerWholeUploads();
    // Before a stop: waits for the answers of sends that left whole.
    void awaitSentUploads();
    void stopEngine();
    // An end before the device is ready: the reason on standard error, the
    // exit line on standard output (said lost when it could not be written);
    // the exit status.
    int notStarted(DeviceExit code, const std::string& reason, std::string_view meaning = {}) const;

    void onDeviceEvent(ReportingWifiContext::Event event, const std::shared_ptr<TpPeer>& peer);
    // The links or addresses changed: a new address of the device is
    // taken, said, and announced.
    void onNetworkChange();
    // Paths checked and made absolute; false with the reason.
    static bool checkFiles(std::vector<std::string>* paths, std::string* error);
    void addSend(std::string target, std::vector<std::string> paths, bool decidesExit);
    void trySends();
    // Sends discovery's search again while the send waits to meet its
    // peer, each time after twice as long, until its time-out.
    void searchAgain(const std::shared_ptr<Send>& send);
    // The waiting send goes no further: its timers go.
    void stopWaiting(Send& send);
    // The files of the send the offer names otherwise than their own name
    // (an earlier file of the send has it, or an offer cannot carry it).
    void sayOfferedNames(const Send& send) const;
    void endSend(Send& send, DeviceExit outcome);
    void onEnded(const TransferWatch::Ended& ended);
    // Ends the program once what the command line asked for has happened.
    void checkDone();
    // Whether what the run was asked for (--send, --exit-after, send lines)
    // has yet to end, and how the run ends once it has.
    bool outstanding() const;
    DeviceExit outcome() const;
    void finish(DeviceExit code);
    // The report's last word on how the program ends (also when it ends
    // before it is ready); the meaning, when given, in place of the table's.
    void sayExit(DeviceExit code, std::string_view meaning = {}) const;
    // What the exit line says of a status 0: the table's words, unless a
    // transfer of the run did not end done.
    std::string doneMeaning() const;
    // Stopped from outside: a signal, "quit", or the end of input under
    // control.
    void interrupt();

    // A file to send, named by its own line, after "send PEER" alone.
    struct Gathering {
        std::string target;
        std::vector<std::string> paths;
    };

    void readInput(short events);
    void command(const std::string& line);
    // One line while names are gathered; an empty line starts the send.
    void gatherFile(const std::string& line);
    // A send from an input line; its files checked first.
    void startSend(std::string target, std::vector<std::string> paths);
    void listDevices() const;

    DeviceOptions mOptions;
    DeviceReport mReport;
    std::shared_ptr<ReportingWifiContext> mContext;
    std::shared_ptr<TpRerave> mRerave;
    std::shared_ptr<OfferPolicy> mPolicy;
    std::unique_ptr<TransferWatch> mWatch;
    std::map<std::string, std::string> mShown;  // peer id to the address and name last told
    // Peer ids whose departure was told, and the order they were told in:
    // only the latest are kept, for made-up peers may come and go without
    // end (an id forgotten has its next departure told again).
    std::set<std::string> mGone;
    std::deque<std::string> mGoneOrder;
    std::vector<std::shared_ptr<Send>> mSends;
    int mReceived = 0;
    // Transfers of the run that ended otherwise than done (offers refused
    // here aside), which the exit line does not leave unsaid.
    int mSendsNotDone = 0;
    int mReceivesNotDone = 0;
    bool mStopped = false;  // by a signal, "quit" or the end of input
    std::optional<DeviceExit> mSendOutcome;
    // The first send line that did not end done, in a run that ends by itself.
    std::optional<DeviceExit> mLineSendOutcome;
    // The stop came while a transfer asked for was outstanding.
    bool mStopCutAskedFor = false;
    // A transfer ended cut by the stop (told as it ended or at the stop).
    bool mCutByStop = false;
    DeviceExit mReceiveOutcome = DeviceExit::Done;
    std::optional<DeviceExit> mExit;
    long mReadyRssKib = 0;  // resident size when ready, in KiB
    // Discovery's front was made: its receiver runs until the engine stops.
    bool mDiscoveryMade = false;

    std::optional<Gathering> mGathering;
    std::string mPendingInput;
    platform::RunLoop::Id mInputWatch = 0;
    int mSignalFd = -1;
    platform::RunLoop::Id mSignalWatch = 0;
    std::unique_ptr<platform::ReachabilityWatch> mNetworkWatch;
    // The address said last (the ready line's, then each "now at").
    std::string mAddress;
};
