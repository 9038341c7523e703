#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cloud/relay/BpSupRecords.h"
#include "cloud/relay/IBpSameUserPipeListener.h"

using SupPeerList = std::vector<std::shared_ptr<BpSupLiveUserPeer>>;

// A screen's requests to the account's device registry: signing this device
// in to it and asking for the account's signed-in devices. The answer goes
// to the screen's function until the requests object goes; then running
// requests are cancelled and no answer comes.
class SupPeerRequests {
public:
    using Answer = std::function<void(int result, const SupPeerList& peers)>;

    // How screens reach the registry: the cloud facade; tests script it.
    struct Pipe {
        std::function<std::uint32_t(std::shared_ptr<IBpSameUserPipeListener>)> loginSup;
        std::function<std::uint32_t(std::shared_ptr<IBpSameUserPipeListener>)> getSupPeerList;
        std::function<void(std::uint32_t taskId)> cancel;
    };
    static Pipe& pipe();
    static Pipe cloudPipe();

    explicit SupPeerRequests(Answer answer);
    ~SupPeerRequests();
    SupPeerRequests(const SupPeerRequests&) = delete;
    SupPeerRequests& operator=(const SupPeerRequests&) = delete;

    void loginSup();
    void getSupPeerList();

private:
    class Listener;
    void keep(std::uint32_t taskId);
    std::shared_ptr<Listener> mListener;
    std::vector<std::uint32_t> mTasks;
};
