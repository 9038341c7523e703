#pragma once

#include <memory>

class TpPeer;

// Receives the devices a transport meets, sees change, and misses.
class ITpDiscoveraDelegate {
public:
    virtual ~ITpDiscoveraDelegate() = default;
    virtual void onMeetDevice(std::shared_ptr<TpPeer> peer) = 0;
    virtual void onUpdateDevice(std::shared_ptr<TpPeer> peer) = 0;
    virtual void onMissDevice(std::shared_ptr<TpPeer> peer) = 0;
};

// A transport's discovery.
class ITpDiscovera {
public:
    virtual ~ITpDiscovera() = default;
    virtual void startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) = 0;
    virtual void stopDiscover() = 0;
    // The local device as this transport announces it.
    virtual std::shared_ptr<TpPeer> getCurrentPeer() = 0;
};
