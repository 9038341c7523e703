/*
 * Says each incoming offer as one block of lines, then answers its session at once or queues it in
 * mAsked until a line of input answers it. Queued offers are answered oldest first. One whose
 * sender goes away leaves the queue and is counted in mWithdrawn, so that an answer typed for it
 * is told it came too late. Both ways of answering end in respond. The queue and the counts have
 * no lock, so every call must come on the same thread.
 */
#include "kestrova-device/OfferPolicy.h"

#include <algorithm>
#include <optional>

#include "kestrova-device/DeviceReport.h"
#include "peer/TpDevice.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/processor/TpShakeFileGroup.h"

namespace {

constexpr const char* kQuestion = "accept? [y/n]";

}  // namespace

OfferPolicy::OfferPolicy(DeviceOptions::Policy policy, const DeviceReport& report,
                         std::function<void(const std::shared_ptr<TpDevice>&)> onOffer)
    : mPolicy(policy), mReport(report), mOnOffer(std::move(onOffer)) {}

void OfferPolicy::onReceivedUploadFilesRequest(std::shared_ptr<TpShakeFileGroup> files,
                                               std::shared_ptr<TpDevice> sender,
                                               std::shared_ptr<ITpServerMonitorSession> session) {
    // Without a session nothing can be answered, so the offer is dropped before a word is said of
    // it.
    if (!session) {
        return;
    }
    auto entries = files ? files->mFileList() : std::vector<std::shared_ptr<TpShakeFile>>();
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        total = DeviceReport::addSize(total, entry->mFileSize());
    }
    std::string peerId = DeviceReport::field(sender ? sender->getPeerId() : std::nullopt);
    // An optional, so that the burst can be let go in the middle of the function instead of at its
    // end.
    std::optional<DeviceReport::Burst> burst(std::in_place, mReport);
    std::string name = DeviceReport::field(sender ? sender->getDeviceName() : std::nullopt);
    mReport.say("offer", {peerId, name, std::to_string(entries.size()), std::to_string(total)},
                "offer from " + mReport.peer(name, peerId) + ": " +
                    std::to_string(entries.size()) + " file" + (entries.size() == 1 ? "" : "s") +
                    ", " + DeviceReport::bytes(total));
    for (const auto& entry : entries) {
        std::string offered = DeviceReport::field(entry->mOfferedName());
        mReport.say("offer-file", {offered, std::to_string(entry->mFileSize())},
                    "    " + offered + "  " + DeviceReport::bytes(entry->mFileSize()));
    }
    // Out before the offer is answered: the driver sees the list first.
    burst.reset();
    if (sender && mOnOffer) {
        mOnOffer(sender);
    }
    if (!sender) {
        // Accepted, it would become no transfer (there is no device to hold
        // it), and its sender would wait for uploads nobody takes.
        mReport.say("note", {"the offer names no device it comes from"},
                    "the offer names no device it comes from");
        respond(*session, false);
        return;
    }
    switch (mPolicy) {
        case DeviceOptions::Policy::Accept:
            respond(*session, true);
            break;
        case DeviceOptions::Policy::Refuse:
            respond(*session, false);
            break;
        case DeviceOptions::Policy::Ask:
            // The peer id and name are kept as the offer gave them, for the line said if it is
            // withdrawn. With two offers waiting, the next answer goes to the older one, whichever
            // question was said last.
            mAsked.push_back(Asked{std::move(session), peerId, name});
            mReport.say("ask", {}, kQuestion);
            break;
    }
}

void OfferPolicy::askAgain() const {
    if (!mAsked.empty()) {
        mReport.say("ask", {}, kQuestion);
    }
}

void OfferPolicy::onSessionOutTime(std::shared_ptr<ITpServerMonitorSession> session) {
    auto asked = std::find_if(mAsked.begin(), mAsked.end(),
                              [&](const Asked& entry) { return entry.session == session; });
    // An offer already answered, by policy or by the user, is not in the queue and passes without
    // a word.
    if (asked == mAsked.end()) {
        return;
    }
    std::string who = mReport.peer(asked->name, asked->peerId);
    mReport.say("withdrawn", {asked->peerId, asked->name},
                "the offer from " + who + " was withdrawn: its sender has gone");
    mAsked.erase(asked);
    ++mWithdrawn;
}

bool OfferPolicy::answer(bool accept) {
    if (mAsked.empty()) {
        if (mWithdrawn == 0) {
            return false;
        }
        // The answer was meant for an offer that is gone.
        --mWithdrawn;
        mReport.say("answer", {"late"}, "too late: the offer is no longer open");
        return true;
    }
    // Out of the queue before it is answered, so that anything the answer sets off finds it no
    // longer open.
    auto session = std::move(mAsked.front().session);
    mAsked.pop_front();
    // With two offers withdrawn and one waiting, this answer goes to the waiting one and clears
    // the count; the next answer, with nothing queued, returns false.
    mWithdrawn = 0;
    respond(*session, accept);
    return true;
}

void OfferPolicy::respond(ITpServerMonitorSession& session, bool accept) {
    // An acceptance counts only when the session took it, so a late "yes" leaves mAccepted as it
    // was.
    if (session.responseWithChooise(accept)) {
        mAccepted += accept ? 1 : 0;
        mReport.say("answer", {accept ? "accept" : "refuse"}, accept ? "accepted" : "refused");
    } else {
        // The engine gave up waiting (its own answer time-out) first.
        mReport.say("answer", {"late"}, "too late: the offer is no longer open");
    }
}
