#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "kestrova-device/DeviceOptions.h"
#include "peer/processor/ITpServerMonitor.h"

class DeviceReport;
class TpDevice;

// Answers the offers of peers for the device: at once by the policy of the
// command line, or by asking the user and waiting for a line on standard
// input. Runs on the main thread, as the engine calls it.
class OfferPolicy : public ITpServerMonitor {
public:
    // onOffer hears of every sender before the offer is answered.
    OfferPolicy(DeviceOptions::Policy policy, const DeviceReport& report,
                std::function<void(const std::shared_ptr<TpDevice>&)> onOffer);

    void onReceivedUploadFilesRequest(std::shared_ptr<TpShakeFileGroup> files,
                                      std::shared_ptr<TpDevice> sender,
                                      std::shared_ptr<ITpServerMonitorSession> session) override;
    // The offer's sender has gone: its question is withdrawn, said, and an
    // answer typed for it after that is told too late.
    void onSessionOutTime(std::shared_ptr<ITpServerMonitorSession> session) override;

    // The user's answer to the oldest offer still asked about; false when no
    // offer is waiting and none was withdrawn since the last answer.
    bool answer(bool accept);
    // Whether an offer waits for the user's answer: a line that is none is
    // followed by the question again.
    bool asking() const { return !mAsked.empty(); }
    // Asks about the oldest offer waiting again.
    void askAgain() const;
    // How many offers were accepted here: each becomes a transfer once the
    // engine takes the answer up.
    int accepted() const { return mAccepted; }

private:
    struct Asked {
        std::shared_ptr<ITpServerMonitorSession> session;
        std::string peerId;
        std::string name;
    };
    void respond(ITpServerMonitorSession& session, bool accept);

    const DeviceOptions::Policy mPolicy;
    const DeviceReport& mReport;
    const std::function<void(const std::shared_ptr<TpDevice>&)> mOnOffer;
    std::deque<Asked> mAsked;
    // Offers withdrawn since the last answer, each owed a "too late".
    int mWithdrawn = 0;
    int mAccepted = 0;
};
