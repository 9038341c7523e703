/*
 * Keeps a table of peers and picks those to drop when a new id needs a place. A counter, not the
 * time of day, orders the hearings. makeRoomFor asks victim for one peer after another until there
 * is room, but adding the new id is left to heard. victim first finds the lowest standing present,
 * then groups the peers of that standing by address and takes one from the largest group.
 */
#include "peer/PeerQuota.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

void PeerQuota::heard(const std::string& id, const std::string& source) {
    // A known id keeps its answered flag, even when it is now heard from another address.
    Entry& entry = mPeers[id];
    entry.source = source;
    entry.heard = ++mClock;
}

void PeerQuota::answered(const std::string& id) {
    if (auto found = mPeers.find(id); found != mPeers.end()) {
        found->second.answered = true;
    }
}

void PeerQuota::forget(const std::string& id) {
    mPeers.erase(id);
}

PeerQuota::Standing PeerQuota::standingOf(const std::string& id, const Entry& entry) const {
    if (entry.answered) {
        return Standing::Answered;
    }
    return !mAskedInVain || mAskedInVain(id) ? Standing::AskedInVain : Standing::NotAsked;
}

std::optional<std::string> PeerQuota::victim() const {
    // Each standing is worked out once and reused below: a second call of mAskedInVain could
    // answer differently and leave no peer of the competing standing.
    std::unordered_map<const std::string*, Standing> standings;
    standings.reserve(mPeers.size());
    Standing competing = Standing::Answered;
    for (const auto& [id, entry] : mPeers) {
        Standing standing = standingOf(id, entry);
        standings.emplace(&id, standing);
        competing = std::min(competing, standing);
    }
    // Of the peers not asked yet the newest goes; of the others the oldest.
    const bool newestGoes = competing == Standing::NotAsked;
    auto goesBefore = [newestGoes](std::uint64_t heard, std::uint64_t than) {
        return newestGoes ? heard > than : heard < than;
    };
    struct Source {
        std::size_t count = 0;
        const std::string* chosenId = nullptr;
        std::uint64_t chosen = 0;
    };
    std::unordered_map<std::string_view, Source> sources;
    // If A's ids were heard at 1, 4 and 5 and B's at 2, all asked in vain, A has the most and
    // loses the one heard at 1; were none asked yet, it would lose the one heard at 5.
    for (const auto& [id, entry] : mPeers) {
        if (standings[&id] != competing) {
            continue;
        }
        Source& source = sources[entry.source];
        ++source.count;
        if (source.chosenId == nullptr || goesBefore(entry.heard, source.chosen)) {
            source.chosenId = &id;
            source.chosen = entry.heard;
        }
    }
    // The most crowded address; between equals, the one whose chosen peer
    // goes first.
    const Source* chosen = nullptr;
    for (const auto& [address, source] : sources) {
        if (chosen == nullptr || source.count > chosen->count ||
            (source.count == chosen->count && goesBefore(source.chosen, chosen->chosen))) {
            chosen = &source;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    return *chosen->chosenId;
}

std::vector<std::string> PeerQuota::makeRoomFor(const std::string& id, int capacity) {
    mCapacity = static_cast<std::size_t>(capacity > 1 ? capacity : 1);
    std::vector<std::string> givenUp;
    // An id already kept costs no other peer its place, even if the capacity has just been lowered
    // below the size.
    while (!contains(id) && full()) {
        auto gone = victim();
        if (!gone) {
            break;
        }
        forget(*gone);
        givenUp.push_back(std::move(*gone));
    }
    return givenUp;
}
