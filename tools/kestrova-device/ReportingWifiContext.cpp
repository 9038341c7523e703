/*
 * Puts a Tee between discovery and the delegate the engine hands in: each event goes to the inner
 * delegate at once, and then to the watcher through a post to the main loop. Both ways of setting
 * a delegate go through wrap. The mutex guards only the two members that keep the tees, and is not
 * held while the base class is called.
 */
#include "kestrova-device/ReportingWifiContext.h"

#include "peer/TpPeer.h"
#include "platform/RunLoop.h"

class ReportingWifiContext::Tee : public ITpDiscoveraDelegate {
public:
    Tee(std::shared_ptr<ITpDiscoveraDelegate> inner, std::shared_ptr<const Watcher> watcher)
        : mInner(std::move(inner)), mWatcher(std::move(watcher)) {}

    void onMeetDevice(std::shared_ptr<TpPeer> peer) override {
        mInner->onMeetDevice(peer);
        tell(Event::Met, std::move(peer));
    }
    void onUpdateDevice(std::shared_ptr<TpPeer> peer) override {
        mInner->onUpdateDevice(peer);
        tell(Event::Updated, std::move(peer));
    }
    void onMissDevice(std::shared_ptr<TpPeer> peer) override {
        mInner->onMissDevice(peer);
        tell(Event::Missed, std::move(peer));
    }

private:
    // The engine posts its own handling to the main thread first, so the
    // watcher finds the device table already changed.
    void tell(Event event, std::shared_ptr<TpPeer> peer) {
        // A null peer still reaches the inner delegate, but the watcher is not told.
        if (!peer) {
            return;
        }
        // The post holds its own shares of the watcher and the peer, so it can outlive the tee and
        // the context.
        platform::RunLoop::main().post(
            [watcher = mWatcher, event, peer] { (*watcher)(event, peer); });
    }

    const std::shared_ptr<ITpDiscoveraDelegate> mInner;
    const std::shared_ptr<const Watcher> mWatcher;
};

ReportingWifiContext::ReportingWifiContext(Watcher watcher)
    : mWatcher(std::make_shared<const Watcher>(std::move(watcher))) {}

std::shared_ptr<ReportingWifiContext::Tee> ReportingWifiContext::wrap(
    std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    // A null delegate stays null: a tee around it would call through a null pointer at the first
    // event.
    return delegate ? std::make_shared<Tee>(std::move(delegate), mWatcher) : nullptr;
}

void ReportingWifiContext::startDiscoverWithDelegate(
    std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    auto tee = wrap(std::move(delegate));
    {
        // Kept before discovery starts, so that the tee has an owner when the first event comes.
        std::scoped_lock lock(mMutex);
        mDiscoverTee = tee;
    }
    TpWifiContext::startDiscoverWithDelegate(tee);
}

void ReportingWifiContext::stopDiscover() {
    // Discovery stops before its tee is released, not after.
    TpWifiContext::stopDiscover();
    std::scoped_lock lock(mMutex);
    mDiscoverTee.reset();
}

void ReportingWifiContext::setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    auto tee = wrap(std::move(delegate));
    // The base class is given the new tee before the old one is released below.
    TpWifiContext::setDiscoverDelegate(tee);
    std::scoped_lock lock(mMutex);
    mServerTee = std::move(tee);
}
