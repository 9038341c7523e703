#include "peer/PeerQuota.h"

#include <string_view>
#include <unordered_map>

void PeerQuota::heard(const std::string& id, const std::string& source) {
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

std::optional<std::string> PeerQuota::victim() const {
    bool anyUnanswered = false;
    for (const auto& [id, entry] : mPeers) {
        anyUnanswered = anyUnanswered || !entry.answered;
    }
    // Only the peers that never answered compete, while there are any.
    auto competes = [anyUnanswered](const Entry& entry) {
        return !anyUnanswered || !entry.answered;
    };
    struct Source {
        std::size_t count = 0;
        const std::string* oldestId = nullptr;
        std::uint64_t oldest = 0;
    };
    std::unordered_map<std::string_view, Source> sources;
    for (const auto& [id, entry] : mPeers) {
        if (!competes(entry)) {
            continue;
        }
        Source& source = sources[entry.source];
        ++source.count;
        if (source.oldestId == nullptr || entry.heard < source.oldest) {
            source.oldestId = &id;
            source.oldest = entry.heard;
        }
    }
    // The most crowded address; between equals, the one heard least
    // recently.
    const Source* chosen = nullptr;
    for (const auto& [address, source] : sources) {
        if (chosen == nullptr || source.count > chosen->count ||
            (source.count == chosen->count && source.oldest < chosen->oldest)) {
            chosen = &source;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    return *chosen->oldestId;
}

std::vector<std::string> PeerQuota::makeRoomFor(const std::string& id, int capacity) {
    mCapacity = static_cast<std::size_t>(capacity > 1 ? capacity : 1);
    std::vector<std::string> givenUp;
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
