#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Chooses which peer a full table gives up for a new one. Peers are kept by
// id with the address they were last heard from; nothing expires with time.
// The one given up is a peer of the address that holds the most peers,
// looking first only at peers that were asked for their host information
// and never answered, then at peers not asked yet (still in this device's
// own queue, or being asked), and only then at peers that answered: a flood
// of made-up ids from one address pushes out its own entries, a peer that
// answered outlasts any number of ids that did not (addresses can be
// forged, answers cannot), and a peer is not given up for the time its
// request waited here or is under way. Of those asked in vain, the least
// recently heard goes; of those not asked yet, the most recently heard, so
// that a flood that follows a peer cannot push it out before it is asked.
class PeerQuota {
public:
    explicit PeerQuota(std::size_t capacity) : mCapacity(capacity) {}
    // Tells whether a peer's host-information request held a place and
    // ended without an answer; without it, every peer that has not answered
    // counts as asked in vain.
    void setAskedInVain(std::function<bool(const std::string&)> askedInVain) {
        mAskedInVain = std::move(askedInVain);
    }

    std::size_t capacity() const { return mCapacity; }
    void setCapacity(std::size_t capacity) { mCapacity = capacity; }

    // The peer was heard from the address: added, or made the most recent.
    void heard(const std::string& id, const std::string& source);
    // The peer's host information arrived; unknown ids are ignored.
    void answered(const std::string& id);
    void forget(const std::string& id);
    void clear() { mPeers.clear(); }

    bool contains(const std::string& id) const { return mPeers.contains(id); }
    // The address the peer was last heard from; none for an unknown id.
    std::optional<std::string> heardFrom(const std::string& id) const {
        auto found = mPeers.find(id);
        return found == mPeers.end() ? std::nullopt : std::optional(found->second.source);
    }
    // When the peer was last heard, in the order of hearing (a later
    // hearing has a larger number); none for an unknown id.
    std::optional<std::uint64_t> heardOrder(const std::string& id) const {
        auto found = mPeers.find(id);
        return found == mPeers.end() ? std::nullopt : std::optional(found->second.heard);
    }
    std::size_t size() const { return mPeers.size(); }
    // Whether a new id must make room first.
    bool full() const { return mPeers.size() >= mCapacity; }
    // The peer to give up; none when the table is empty.
    std::optional<std::string> victim() const;
    // Sets the capacity (at least 1) and, unless the id is kept already,
    // gives up peers until a new one fits: the ids given up, forgotten.
    std::vector<std::string> makeRoomFor(const std::string& id, int capacity);

private:
    struct Entry {
        std::string source;
        std::uint64_t heard = 0;  // order of hearing; larger is more recent
        bool answered = false;
    };

    // Which peers compete first, from the first given up to the last.
    enum class Standing { AskedInVain, NotAsked, Answered };
    Standing standingOf(const std::string& id, const Entry& entry) const;

    std::size_t mCapacity;
    std::function<bool(const std::string&)> mAskedInVain;
    std::uint64_t mClock = 0;
    std::map<std::string, Entry> mPeers;
};
