#include "platform/SecretMatcher.h"

#include <algorithm>
#include <cstddef>

namespace platform {

namespace {

// The whole-token rule as plain matching: the line carries a boundary symbol
// wherever a word character meets a non-word one or an end of the line, and
// a whole-token text one before its first and after its last character where
// that is a word character, so that it matches only where the line has a
// boundary there too. Every text carries the boundaries within it, as the
// line does.
constexpr std::uint16_t kBoundary = 256;

// Calls `symbol(s, end)` for each symbol of `text` in order, `end` being how
// many of its characters lie before the symbol's end.
template <typename Symbol>
void forEachSymbol(std::string_view text, bool edges, Symbol&& symbol) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool word = SecretMatcher::isWordChar(text[i]);
        if (i == 0 ? edges && word : word != SecretMatcher::isWordChar(text[i - 1])) {
            symbol(kBoundary, i);
        }
        symbol(static_cast<unsigned char>(text[i]), i + 1);
    }
    if (edges && !text.empty() && SecretMatcher::isWordChar(text.back())) {
        symbol(kBoundary, text.size());
    }
}

std::size_t slotOf(std::uint32_t parent, std::uint16_t symbol, std::size_t slots) {
    const std::uint64_t key = (std::uint64_t{parent} << 9 | symbol) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(key ^ key >> 32) & (slots - 1);
}

}  // namespace

SecretMatcher::SecretMatcher() : mParent{0}, mSymbol{0}, mLongest{0}, mSlots(16) {}

void SecretMatcher::reserve(std::size_t symbols) {
    mParent.reserve(symbols + 1);
    mSymbol.reserve(symbols + 1);
    mLongest.reserve(symbols + 1);
}

void SecretMatcher::add(std::string_view text, bool wholeToken) {
    if (text.empty()) {
        return;
    }
    std::uint32_t node = 0;
    // Once a node is made for the text, the nodes after it are new too.
    bool making = false;
    forEachSymbol(text, wholeToken, [&](std::uint16_t symbol, std::size_t) {
        const std::uint32_t next = making ? kNoNode : child(node, symbol);
        if (next != kNoNode) {
            node = next;
            return;
        }
        making = true;
        node = newChild(node, symbol);
    });
    mLongest[node] = static_cast<std::uint32_t>(text.size());
}

// A node made right after its parent, with the rest of the parent's text,
// is found there, in the same stretch of memory; the others (a node's second
// and later children, a few a text at most) in the table.
std::uint32_t SecretMatcher::child(std::uint32_t parent, std::uint16_t symbol) const {
    const std::uint32_t after = parent + 1;
    if (after < mParent.size() && mParent[after] == parent && mSymbol[after] == symbol) {
        return after;
    }
    const std::size_t mask = mSlots.size() - 1;
    for (std::size_t at = slotOf(parent, symbol, mSlots.size());; at = (at + 1) & mask) {
        const Slot& slot = mSlots[at];
        if (slot.node == kNoNode || (slot.parent == parent && slot.symbol == symbol)) {
            return slot.node;
        }
    }
}

std::uint32_t SecretMatcher::newChild(std::uint32_t parent, std::uint16_t symbol) {
    const auto node = static_cast<std::uint32_t>(mParent.size());
    mParent.push_back(parent);
    mSymbol.push_back(symbol);
    mLongest.push_back(0);
    if (node != parent + 1) {
        if (++mSlotsUsed * 2 > mSlots.size()) {
            grow();
        }
        place(Slot{parent, node, symbol});
    }
    return node;
}

void SecretMatcher::place(const Slot& slot) {
    const std::size_t mask = mSlots.size() - 1;
    std::size_t at = slotOf(slot.parent, slot.symbol, mSlots.size());
    while (mSlots[at].node != kNoNode) {
        at = (at + 1) & mask;
    }
    mSlots[at] = slot;
}

void SecretMatcher::grow() {
    std::vector<Slot> placed;
    placed.reserve(mSlotsUsed);
    for (const Slot& slot : mSlots) {
        if (slot.node != kNoNode) {
            placed.push_back(slot);
        }
    }
    mSlots.assign(mSlots.size() * 2, Slot{});
    for (const Slot& slot : placed) {
        place(slot);
    }
}

void SecretMatcher::link() {
    const auto count = static_cast<std::uint32_t>(mParent.size());
    // A node's failure link and its parent's are nearer the root, so linked
    // before it when the nodes go by their depth; within a depth they go in
    // the order they were made, the order of memory. The depths are kept in
    // mFail until the order is known.
    mFail.assign(count, 0);
    std::vector<std::uint32_t> order(count);
    {
        // How many nodes a depth, one place on: the root alone at depth 0.
        std::vector<std::uint32_t> atDepth = {0, 1};
        for (std::uint32_t node = 1; node < count; ++node) {
            const std::uint32_t depth = mFail[mParent[node]] + 1;
            mFail[node] = depth;
            if (depth + 1 == atDepth.size()) {
                atDepth.push_back(0);
            }
            ++atDepth[depth + 1];
        }
        for (std::size_t depth = 1; depth < atDepth.size(); ++depth) {
            atDepth[depth] += atDepth[depth - 1];
        }
        for (std::uint32_t node = 0; node < count; ++node) {
            order[atDepth[mFail[node]]++] = node;
        }
    }
    // A node no text ends at takes the longest text of its failure link,
    // which ends its symbols too.
    for (std::uint32_t node : order) {
        const std::uint32_t parent = mParent[node];
        mFail[node] = node == 0 || parent == 0 ? 0 : step(mFail[parent], mSymbol[node]);
        if (mLongest[node] == 0) {
            mLongest[node] = mLongest[mFail[node]];
        }
    }
}

std::uint32_t SecretMatcher::step(std::uint32_t node, std::uint16_t symbol) const {
    for (;;) {
        const std::uint32_t next = child(node, symbol);
        if (next != kNoNode) {
            return next;
        }
        if (node == 0) {
            return 0;
        }
        node = mFail[node];
    }
}

void SecretMatcher::find(std::string_view line, const Found& found) const {
    std::uint32_t node = 0;
    forEachSymbol(line, true, [&](std::uint16_t symbol, std::size_t end) {
        node = step(node, symbol);
        if (mLongest[node] != 0) {
            found(end - mLongest[node], end);
        }
    });
}

}  // namespace platform
