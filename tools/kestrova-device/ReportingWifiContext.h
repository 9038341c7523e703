#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "peer/TpWifiContext.h"

// The Wi-Fi transport, with every device event it hands to the engine also
// told to a watcher: the facade keeps no history of events, and a device
// program wants to say when a peer was met, changed or left, not only who is
// near now. The watcher runs on the main thread, after the engine's own
// handling of the same event.
class ReportingWifiContext : public TpWifiContext {
public:
    enum class Event { Met, Updated, Missed };
    using Watcher = std::function<void(Event event, const std::shared_ptr<TpPeer>& peer)>;

    explicit ReportingWifiContext(Watcher watcher);

    void startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) override;
    void stopDiscover() override;
    void setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) override;

private:
    class Tee;
    std::shared_ptr<Tee> wrap(std::shared_ptr<ITpDiscoveraDelegate> delegate);

    const std::shared_ptr<const Watcher> mWatcher;
    std::mutex mMutex;
    // Kept here: the HTTP front does not own the delegate it is given.
    std::shared_ptr<Tee> mDiscoverTee;
    std::shared_ptr<Tee> mServerTee;
};
