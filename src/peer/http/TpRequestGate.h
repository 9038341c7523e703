#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/RunLoop.h"

// Bounds the engine's own requests open at once (peer.maxOutgoingRequests).
// A peer that takes a connection and never answers holds it until the
// request's time-out; unbounded, made-up peers by the dozen would spend the
// descriptors that the server, discovery and the goodbye need. A request
// beyond the bound waits for a place, in the order the requests came, and
// starts once it has one. Host-information requests take at most half of
// the places (at least one), and one place per peer, so that peers that
// never answer leave places to the sends to the others, and a peer asked
// again while it has not answered waits for its first answer.
class TpRequestGate {
public:
    // The process's gate.
    static TpRequestGate& shared();

    // Gives the request a place now (true), or queues it (false): `start`
    // then runs on `loop`, posted under `owner`, once the place is its own.
    // `hostInfoPeer` marks a host-information request to that peer id.
    bool enter(const void* owner, std::optional<std::string> hostInfoPeer,
               std::shared_ptr<platform::RunLoop> loop, std::function<void()> start);
    // The request gives its place back, or leaves the queue; a place goes to
    // the first waiting request that may have it. Its posted start, if one
    // was, stays to be withdrawn by the caller (cancelOwner on its loop).
    void leave(const void* owner);

    std::size_t open() const;
    std::size_t waiting() const;

private:
    struct Waiter {
        const void* owner;
        std::optional<std::string> hostInfoPeer;
        std::shared_ptr<platform::RunLoop> loop;
        std::function<void()> start;
    };

    // Whether a request of the kind may have a place now. Under the lock.
    bool mayOpen(const std::optional<std::string>& hostInfoPeer) const;
    void take(const void* owner, const std::optional<std::string>& hostInfoPeer);
    // Hands the places free to the waiting requests that may have them.
    void handOut();

    mutable std::mutex mMutex;
    std::unordered_map<const void*, std::optional<std::string>> mOpen;
    std::size_t mOpenHostInfo = 0;
    std::unordered_set<std::string> mHostInfoPeers;
    std::deque<Waiter> mWaiting;
};
