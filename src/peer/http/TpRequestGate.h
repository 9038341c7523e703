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
// beyond the bound waits for a place and starts once it has one.
//
// Requests that strangers can cause without the user asking are bounded
// apart, so that the device's own sends always find a place: host-information
// requests take at most half of the places (at least one), one place per
// peer; downloads of shared files a peer offered take at most a quarter (at
// least one), one place per host that their addresses name; together they
// leave a quarter of the places (at least one, from two places on) to the
// rest.
//
// Waiting requests start in the order they came, but for host information:
// a peer never asked goes before one whose request ended without an answer,
// and among each the newest first, so that a peer met after hundreds that
// never answer is asked at one of the next two free places. A request passed
// over by as many newer ones as there are places is due: the due take every
// other place, oldest first, so that a steady stream of new peers keeps none
// waiting for longer than the queue it joined takes to go.
class TpRequestGate {
public:
    enum class Kind { Own, HostInformation, ShareDownload };
    // What a request is: its kind, and the peer id (host information) or
    // the host (a share download) that it takes its one place for.
    struct Claim {
        Kind kind = Kind::Own;
        std::string key;
    };
    struct Counts {
        std::size_t open = 0;
        std::size_t waiting = 0;
        std::size_t openHostInformation = 0;
        std::size_t waitingHostInformation = 0;
        std::size_t openShareDownloads = 0;
        std::size_t waitingShareDownloads = 0;
    };

    // The process's gate.
    static TpRequestGate& shared();

    // Gives the request a place now (true), or queues it (false): `start`
    // then runs on `loop`, posted under `owner`, once the place is its own.
    bool enter(const void* owner, Claim claim, std::shared_ptr<platform::RunLoop> loop,
               std::function<void()> start);
    // The same, `hostInfoPeer` marking a host-information request to that
    // peer id.
    bool enter(const void* owner, std::optional<std::string> hostInfoPeer,
               std::shared_ptr<platform::RunLoop> loop, std::function<void()> start);
    // The request gives its place back, or leaves the queue; a place goes to
    // the waiting request whose turn it is. `answered`: a reply came (of any
    // status); a host-information request that held its place and leaves
    // without one makes its peer wait behind peers never asked, next time.
    // Its posted start, if one was, stays to be withdrawn by the caller
    // (cancelOwner on its loop).
    void leave(const void* owner, bool answered = false);
    // A reply to a host-information request came from another peer than
    // the one asked (another device has its address): the peer asked was
    // asked in vain all the same.
    void answeredByAnother(const std::string& peerId);

    std::size_t open() const;
    std::size_t waiting() const;
    Counts counts() const;
    // Whether a host-information request to the peer waits for a place.
    bool hostInformationWaiting(const std::string& peerId) const;
    // Whether a host-information request to the peer held a place and left
    // without an answer, and none answered since.
    bool hostInformationAskedInVain(const std::string& peerId) const;

private:
    struct Waiter {
        const void* owner;
        Claim claim;
        std::shared_ptr<platform::RunLoop> loop;
        std::function<void()> start;
        // Host information: how many newer requests took a place that it
        // could have had.
        std::size_t passedOver = 0;
    };
    using Queue = std::deque<Waiter>;

    // Whether a request of the claim may have a place now. Under the lock.
    bool mayOpen(const Claim& claim) const;
    void take(const void* owner, const Claim& claim);
    // The waiter whose turn it is among those that may have a place now;
    // the host-information waiters it passes over count it.
    Queue::iterator nextWaiter();
    bool unansweredBefore(const std::string& peerId) const;
    void noteUnanswered(const std::string& peerId);
    // A waiter of the claim leaves the queue: its counts go.
    void forgetWaiting(const Claim& claim);
    // Hands the places free to the waiting requests whose turn it is.
    void handOut();

    mutable std::mutex mMutex;
    std::unordered_map<const void*, Claim> mOpen;
    std::size_t mOpenHostInfo = 0;
    std::size_t mOpenShares = 0;
    std::unordered_set<std::string> mHostInfoPeers;
    std::unordered_set<std::string> mShareHosts;
    Queue mWaiting;
    std::unordered_map<std::string, std::size_t> mWaitingHostInfo;  // peer id to count
    std::size_t mWaitingShares = 0;
    // Peers whose request held a place and left without an answer, oldest
    // first, bounded.
    std::unordered_set<std::string> mUnanswered;
    std::deque<std::string> mUnansweredOrder;
    // While host-information requests are due, whether the next place is a
    // due one's.
    bool mDueTurn = true;
};
