#pragma once

#include <atomic>
#include <memory>

#include "peer/ITpDiscovera.h"

class TpRerave;

// What the transports see as the facade's discovery delegate. Events come
// from the discovery receiver and the HTTP workers; each is posted, without
// waiting, to the facade on the main thread. Once the facade stops
// discovery the proxy is detached: events already posted and events still
// arriving are dropped, so that none reaches a proxy the facade let go.
class TpReraveDiscoveraProxy : public ITpDiscoveraDelegate,
                               public std::enable_shared_from_this<TpReraveDiscoveraProxy> {
public:
    explicit TpReraveDiscoveraProxy(std::weak_ptr<TpRerave> facade) : mFacade(std::move(facade)) {}

    void onMeetDevice(std::shared_ptr<TpPeer> peer) override;
    void onUpdateDevice(std::shared_ptr<TpPeer> peer) override;
    void onMissDevice(std::shared_ptr<TpPeer> peer) override;

    void detach() { mAttached = false; }
    bool isAttached() const { return mAttached.load(); }

private:
    enum class Event { Meet, Update, Miss };
    void repost(Event event, std::shared_ptr<TpPeer> peer);

    const std::weak_ptr<TpRerave> mFacade;
    std::atomic<bool> mAttached{true};
};
