#include "peer/http/TpRequestGate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Settings.h"

namespace {

std::size_t bound() {
    return static_cast<std::size_t>(std::max(1, platform::settings()->peer.maxOutgoingRequests));
}

std::size_t hostInfoShare(std::size_t all) {
    return std::max<std::size_t>(1, all / 2);
}

}  // namespace

TpRequestGate& TpRequestGate::shared() {
    // Never destroyed: loaders may end after static destruction began.
    static auto* gate = new TpRequestGate;
    return *gate;
}

bool TpRequestGate::mayOpen(const std::optional<std::string>& hostInfoPeer) const {
    const std::size_t all = bound();
    if (mOpen.size() >= all) {
        return false;
    }
    return !hostInfoPeer ||
           (mOpenHostInfo < hostInfoShare(all) && !mHostInfoPeers.contains(*hostInfoPeer));
}

void TpRequestGate::take(const void* owner, const std::optional<std::string>& hostInfoPeer) {
    mOpen.emplace(owner, hostInfoPeer);
    if (hostInfoPeer) {
        ++mOpenHostInfo;
        mHostInfoPeers.insert(*hostInfoPeer);
    }
}

bool TpRequestGate::enter(const void* owner, std::optional<std::string> hostInfoPeer,
                          std::shared_ptr<platform::RunLoop> loop, std::function<void()> start) {
    std::scoped_lock lock(mMutex);
    if (mayOpen(hostInfoPeer)) {
        take(owner, hostInfoPeer);
        return true;
    }
    mWaiting.push_back({owner, std::move(hostInfoPeer), std::move(loop), std::move(start)});
    return false;
}

void TpRequestGate::handOut() {
    for (auto waiter = mWaiting.begin(); waiter != mWaiting.end() && mOpen.size() < bound();) {
        if (!mayOpen(waiter->hostInfoPeer)) {
            ++waiter;
            continue;
        }
        take(waiter->owner, waiter->hostInfoPeer);
        // Posted under the lock: a leave() that follows finds the place
        // taken and its caller withdraws the post.
        waiter->loop->post(std::move(waiter->start), waiter->owner);
        waiter = mWaiting.erase(waiter);
    }
}

void TpRequestGate::leave(const void* owner) {
    // What a waiter held (a loader it keeps alive, say) goes after the lock.
    std::vector<Waiter> gone;
    {
        std::scoped_lock lock(mMutex);
        if (auto open = mOpen.find(owner); open != mOpen.end()) {
            if (open->second) {
                --mOpenHostInfo;
                mHostInfoPeers.erase(*open->second);
            }
            mOpen.erase(open);
            handOut();
            return;
        }
        for (auto waiter = mWaiting.begin(); waiter != mWaiting.end(); ++waiter) {
            if (waiter->owner == owner) {
                gone.push_back(std::move(*waiter));
                mWaiting.erase(waiter);
                break;
            }
        }
    }
}

std::size_t TpRequestGate::open() const {
    std::scoped_lock lock(mMutex);
    return mOpen.size();
}

std::size_t TpRequestGate::waiting() const {
    std::scoped_lock lock(mMutex);
    return mWaiting.size();
}
