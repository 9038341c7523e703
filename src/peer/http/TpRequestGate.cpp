/*
 * Limits how many outgoing requests are open at once and queues the rest. enter() takes a place at
 * once or stores a waiter; leave() gives the place back and, under the same lock, passes free
 * places on by posting the waiters' start functions to their loops. Places and waiters are found
 * again by their owner pointer. mMutex guards all the state, and the private helpers expect it to
 * be held already.
 */
#include "peer/http/TpRequestGate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Settings.h"

namespace {

// Peers remembered as having left a request unanswered: many more than the
// host-information records a device keeps.
constexpr std::size_t kUnansweredRemembered = 4096;

// Read from the settings at each call; zero or a negative number counts as one place, so requests
// can still go out.
std::size_t bound() {
    return static_cast<std::size_t>(std::max(1, platform::settings()->peer.maxOutgoingRequests));
}

std::size_t hostInfoShare(std::size_t all) {
    return std::max<std::size_t>(1, all / 2);
}

std::size_t shareDownloadShare(std::size_t all) {
    return std::max<std::size_t>(1, all / 4);
}

// What requests no one here asked for may hold together.
std::size_t strangersShare(std::size_t all) {
    // With 8 places 2 are kept for Own requests and 6 remain, which host information (at most 4)
    // and share downloads (at most 2) can fill together. With 2 places each of those shares is 1
    // and so is their joint limit, which leaves one place for Own. A single place is not reserved,
    // or the others could never open.
    std::size_t own = all >= 2 ? std::max<std::size_t>(1, all / 4) : 0;
    return all - own;
}

}  // namespace

TpRequestGate& TpRequestGate::shared() {
    // Never destroyed: loaders may end after static destruction began.
    static auto* gate = new TpRequestGate;
    return *gate;
}

// Own requests need only a free place. The other kinds must also fit their own share and the joint
// one, and may have just one request open per key.
bool TpRequestGate::mayOpen(const Claim& claim) const {
    const std::size_t all = bound();
    if (mOpen.size() >= all) {
        return false;
    }
    switch (claim.kind) {
        case Kind::Own:
            return true;
        case Kind::HostInformation:
            return mOpenHostInfo < hostInfoShare(all) &&
                   mOpenHostInfo + mOpenShares < strangersShare(all) &&
                   !mHostInfoPeers.contains(claim.key);
        case Kind::ShareDownload:
            return mOpenShares < shareDownloadShare(all) &&
                   mOpenHostInfo + mOpenShares < strangersShare(all) &&
                   !mShareHosts.contains(claim.key);
    }
    return false;
}

// The counts and key sets mirror mOpen and must change together with it; leave() undoes each step.
// The owner must not hold a place already.
void TpRequestGate::take(const void* owner, const Claim& claim) {
    mOpen.emplace(owner, claim);
    if (claim.kind == Kind::HostInformation) {
        ++mOpenHostInfo;
        mHostInfoPeers.insert(claim.key);
    } else if (claim.kind == Kind::ShareDownload) {
        ++mOpenShares;
        mShareHosts.insert(claim.key);
    }
}

// True means the place is taken and the caller starts the request itself; start is then dropped
// unused. False means start is posted later, unless leave() withdraws the waiter first. A newcomer
// that fits does not line up behind waiters whose own limits hold them back.
bool TpRequestGate::enter(const void* owner, Claim claim, std::shared_ptr<platform::RunLoop> loop,
                          std::function<void()> start) {
    std::scoped_lock lock(mMutex);
    if (mayOpen(claim)) {
        take(owner, claim);
        return true;
    }
    if (claim.kind == Kind::HostInformation) {
        ++mWaitingHostInfo[claim.key];
    } else if (claim.kind == Kind::ShareDownload) {
        ++mWaitingShares;
    }
    mWaiting.push_back({owner, std::move(claim), std::move(loop), std::move(start)});
    return false;
}

bool TpRequestGate::enter(const void* owner, std::optional<std::string> hostInfoPeer,
                          std::shared_ptr<platform::RunLoop> loop, std::function<void()> start) {
    Claim claim;
    if (hostInfoPeer) {
        claim = {Kind::HostInformation, std::move(*hostInfoPeer)};
    }
    return enter(owner, std::move(claim), std::move(loop), std::move(start));
}

bool TpRequestGate::unansweredBefore(const std::string& peerId) const {
    return mUnanswered.contains(peerId);
}

// The set answers lookups and the deque keeps the order of arrival, so both must hold the same
// peers. Noting a peer again does not renew its age; the 4097th peer pushes out the oldest.
void TpRequestGate::noteUnanswered(const std::string& peerId) {
    if (!mUnanswered.insert(peerId).second) {
        return;
    }
    mUnansweredOrder.push_back(peerId);
    if (mUnansweredOrder.size() > kUnansweredRemembered) {
        mUnanswered.erase(mUnansweredOrder.front());
        mUnansweredOrder.pop_front();
    }
}

// Picks the waiter for one free place. It also advances passedOver and mDueTurn, so call it only
// when the result will be given the place. The first waiter that may open sets the kind: Own and
// share downloads go in queue order, host information is chosen by the rules below.
TpRequestGate::Queue::iterator TpRequestGate::nextWaiter() {
    auto first = std::find_if(mWaiting.begin(), mWaiting.end(),
                              [this](const Waiter& waiter) { return mayOpen(waiter.claim); });
    if (first == mWaiting.end() || first->claim.kind != Kind::HostInformation) {
        return first;
    }
    // The queue runs oldest first: a later waiter of the same standing is
    // newer.
    auto chosen = first;
    bool chosenAskedBefore = unansweredBefore(chosen->claim.key);
    for (auto waiter = std::next(first); waiter != mWaiting.end(); ++waiter) {
        if (waiter->claim.kind != Kind::HostInformation || !mayOpen(waiter->claim)) {
            continue;
        }
        bool askedBefore = unansweredBefore(waiter->claim.key);
        // Ends at the newest peer not known as unanswered, or at the newest of all when each one
        // is. With A fresh, B unanswered, C fresh and D unanswered in the queue, the choice moves
        // from A to C and stays there.
        if (!askedBefore || chosenAskedBefore) {
            chosen = waiter;
            chosenAskedBefore = askedBefore;
        }
    }
    // Newest first alone would leave a peer waiting for as long as new
    // ones keep coming: one passed over by as many newer ones as there are
    // places is due, and the due go oldest first at every other place.
    const std::size_t dueAfter = bound();
    auto due = std::find_if(mWaiting.begin(), mWaiting.end(), [&](const Waiter& waiter) {
        return waiter.claim.kind == Kind::HostInformation && waiter.passedOver >= dueAfter &&
               mayOpen(waiter.claim);
    });
    if (due != mWaiting.end()) {
        // The turn flips only while someone is due, so due waiters and the normal choice
        // alternate. With 8 places a waiter is due after being passed over 8 times.
        if (mDueTurn) {
            chosen = due;
        }
        mDueTurn = !mDueTurn;
    }
    // Only waiters that could have had this place count as passed over; one blocked by a limit or
    // by its peer's open request does not age.
    for (auto waiter = mWaiting.begin(); waiter != chosen; ++waiter) {
        if (waiter->claim.kind == Kind::HostInformation && mayOpen(waiter->claim)) {
            ++waiter->passedOver;
        }
    }
    return chosen;
}

// Several waiters may ask for the same peer, so they are counted: two go from 2 to 1 to 0. The
// entry is erased at 0 because hostInformationWaiting() tests only whether it exists.
void TpRequestGate::forgetWaiting(const Claim& claim) {
    if (claim.kind == Kind::HostInformation) {
        auto count = mWaitingHostInfo.find(claim.key);
        if (count != mWaitingHostInfo.end() && --count->second == 0) {
            mWaitingHostInfo.erase(count);
        }
    } else if (claim.kind == Kind::ShareDownload) {
        --mWaitingShares;
    }
}

void TpRequestGate::handOut() {
    // Each take() can use up a share or occupy a peer, so the next waiter is chosen afresh for
    // every place.
    while (mOpen.size() < bound()) {
        auto waiter = nextWaiter();
        if (waiter == mWaiting.end()) {
            return;
        }
        take(waiter->owner, waiter->claim);
        // Posted under the lock: a leave() that follows finds the place
        // taken and its caller withdraws the post.
        waiter->loop->post(std::move(waiter->start), waiter->owner);
        // Reads the waiter's claim, so it must come before the erase.
        forgetWaiting(waiter->claim);
        mWaiting.erase(waiter);
    }
}

void TpRequestGate::leave(const void* owner, bool answered) {
    // What a waiter held (a loader it keeps alive, say) goes after the lock.
    std::vector<Waiter> gone;
    {
        std::scoped_lock lock(mMutex);
        if (auto open = mOpen.find(owner); open != mOpen.end()) {
            // A reference into mOpen, valid only until the erase below. The erase in turn precedes
            // handOut(), which would otherwise still count this place as occupied.
            const Claim& claim = open->second;
            if (claim.kind == Kind::HostInformation) {
                --mOpenHostInfo;
                mHostInfoPeers.erase(claim.key);
                if (answered) {
                    if (mUnanswered.erase(claim.key) != 0) {
                        std::erase(mUnansweredOrder, claim.key);
                    }
                } else {
                    noteUnanswered(claim.key);
                }
            } else if (claim.kind == Kind::ShareDownload) {
                --mOpenShares;
                mShareHosts.erase(claim.key);
            }
            mOpen.erase(open);
            handOut();
            return;
        }
        // An owner without a place may still be queued. Withdrawing it frees no place and leaves
        // the record of unanswered peers alone, whatever answered says; an unknown owner changes
        // nothing.
        for (auto waiter = mWaiting.begin(); waiter != mWaiting.end(); ++waiter) {
            if (waiter->owner == owner) {
                forgetWaiting(waiter->claim);
                gone.push_back(std::move(*waiter));
                mWaiting.erase(waiter);
                break;
            }
        }
    }
}

// Ranks the peer's waiters behind fresh ones although no request of this gate ended. The mark goes
// when a host-information request to the peer leaves as answered, or when newer peers push it out.
void TpRequestGate::answeredByAnother(const std::string& peerId) {
    std::scoped_lock lock(mMutex);
    noteUnanswered(peerId);
}

std::size_t TpRequestGate::open() const {
    std::scoped_lock lock(mMutex);
    return mOpen.size();
}

std::size_t TpRequestGate::waiting() const {
    std::scoped_lock lock(mMutex);
    return mWaiting.size();
}

// All figures are taken under one lock, so they describe the same moment.
TpRequestGate::Counts TpRequestGate::counts() const {
    std::scoped_lock lock(mMutex);
    Counts counts;
    counts.open = mOpen.size();
    counts.waiting = mWaiting.size();
    counts.openHostInformation = mOpenHostInfo;
    counts.openShareDownloads = mOpenShares;
    for (const auto& [peer, count] : mWaitingHostInfo) {
        counts.waitingHostInformation += count;
    }
    counts.waitingShareDownloads = mWaitingShares;
    return counts;
}

bool TpRequestGate::hostInformationWaiting(const std::string& peerId) const {
    std::scoped_lock lock(mMutex);
    return mWaitingHostInfo.contains(peerId);
}

bool TpRequestGate::hostInformationAskedInVain(const std::string& peerId) const {
    std::scoped_lock lock(mMutex);
    return unansweredBefore(peerId);
}
