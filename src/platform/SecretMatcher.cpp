#include "platform/SecretMatcher.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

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

}  // namespace

SecretMatcher::SecretMatcher()
    : mNodes(1), mSlots(16), mSlotHash(&NumberHash::forProcess()) {}

// Under this process's key: the texts come from the line, and a fixed hash of
// a parent and its symbol would let them be chosen to crowd one part of the
// table.
std::size_t SecretMatcher::slotOf(std::uint32_t parent, std::uint16_t symbol,
                                  std::size_t slots) const {
    return static_cast<std::size_t>((*mSlotHash)(std::uint64_t{parent} << 9 | symbol)) &
           (slots - 1);
}

std::size_t SecretMatcher::symbolsOf(std::string_view text, bool wholeToken) {
    std::size_t symbols = 0;
    forEachSymbol(text, wholeToken, [&](std::uint16_t, std::size_t) { ++symbols; });
    return symbols;
}

std::size_t SecretMatcher::bytesFor(std::size_t texts, std::size_t symbols) {
    // The table has two to four slots a text.
    return symbols * sizeof(Node) + 4 * texts * sizeof(Slot);
}

void SecretMatcher::reserve(std::size_t texts, std::size_t symbols) {
    mNodes.reserve(mNodes.size() + symbols);
    std::size_t slots = mSlots.size();
    while (slots < 2 * (mSlotsUsed + texts)) {
        slots *= 2;
    }
    if (slots > mSlots.size()) {
        rehash(slots);
    }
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
    mNodes[node].longest = static_cast<std::uint32_t>(text.size());
    mLongestText = std::max(mLongestText, text.size());
}

// A node made right after its parent, with the rest of the parent's text,
// is found there, in the same stretch of memory; the others (a node's second
// and later children, one a text at most) in the table.
std::uint32_t SecretMatcher::child(std::uint32_t parent, std::uint16_t symbol) const {
    const std::uint32_t after = parent + 1;
    if (after < mNodes.size() && (mNodes[after].symbol & kAfterParent) != 0 &&
        symbolOf(after) == symbol) {
        return after;
    }
    if ((mNodes[parent].symbol & kHasSlots) == 0) {
        return kNoNode;
    }
    const std::size_t mask = mSlots.size() - 1;
    for (std::size_t at = slotOf(parent, symbol, mSlots.size());; at = (at + 1) & mask) {
        ++mProbes;
        const Slot& slot = mSlots[at];
        if (slot.node == kNoNode || (slot.parent == parent && slot.symbol == symbol)) {
            return slot.node;
        }
    }
}

std::uint32_t SecretMatcher::newChild(std::uint32_t parent, std::uint16_t symbol) {
    const auto node = static_cast<std::uint32_t>(mNodes.size());
    if (parent == 0) {
        mFromRoot[symbol] = node;
    }
    if (node == parent + 1) {
        mNodes.push_back({0, 0, static_cast<std::uint16_t>(symbol | kAfterParent)});
    } else {
        mNodes.push_back({parent, 0, symbol});
        mNodes[parent].symbol |= kHasSlots;
        if (++mSlotsUsed * 2 > mSlots.size()) {
            rehash(mSlots.size() * 2);
        }
        place(Slot{parent, node, symbol});
    }
    return node;
}

void SecretMatcher::place(const Slot& slot) {
    const std::size_t mask = mSlots.size() - 1;
    std::size_t at = slotOf(slot.parent, slot.symbol, mSlots.size());
    ++mProbes;
    while (mSlots[at].node != kNoNode) {
        ++mProbes;
        at = (at + 1) & mask;
    }
    mSlots[at] = slot;
}

void SecretMatcher::rehash(std::size_t slots) {
    std::vector<Slot> placed;
    placed.reserve(mSlotsUsed);
    for (const Slot& slot : mSlots) {
        if (slot.node != kNoNode) {
            placed.push_back(slot);
        }
    }
    mSlots.assign(slots, Slot{});
    for (const Slot& slot : placed) {
        place(slot);
    }
}

// A node's failure link is found from its parent's, walking failure links
// nearer the root. The nodes are linked in the order they were made (the
// order of memory), which puts each after its parent, and a failure link
// not linked yet is linked first, so that a linked node's failure links all
// the way to the root are linked: no list of the nodes by their depth is
// needed.
void SecretMatcher::link() {
    mNodes[0].symbol |= kLinked;
    std::vector<Waiting> waiting;
    for (std::uint32_t node = 1; node < mNodes.size(); ++node) {
        if (!isLinked(node)) {
            linkFrom(node, waiting);
        }
    }
}

// Where the failure link of a node whose parent is linked goes.
std::uint32_t SecretMatcher::failOf(std::uint32_t node) const {
    const std::uint32_t parent =
        (mNodes[node].symbol & kAfterParent) != 0 ? node - 1 : mNodes[node].fail;
    return parent == 0 ? 0 : step(mNodes[parent].fail, symbolOf(node));
}

void SecretMatcher::linkFrom(std::uint32_t node, std::vector<Waiting>& waiting) {
    waiting.push_back({node, failOf(node)});
    while (!waiting.empty()) {
        const Waiting next = waiting.back();
        if (!isLinked(next.fail)) {
            // Its parent is the node where the walk for `next` ended.
            waiting.push_back({next.fail, failOf(next.fail)});
            continue;
        }
        waiting.pop_back();
        // A node no text ends at takes the longest text of its failure link,
        // which ends its symbols too.
        Node& linked = mNodes[next.node];
        linked.fail = next.fail;
        linked.symbol |= kLinked;
        if (linked.longest == 0) {
            linked.longest = mNodes[next.fail].longest;
        }
    }
}

std::uint32_t SecretMatcher::step(std::uint32_t node, std::uint16_t symbol) const {
    for (; node != 0; node = mNodes[node].fail) {
        const std::uint32_t next = child(node, symbol);
        if (next != kNoNode) {
            return next;
        }
    }
    return mFromRoot[symbol];
}

void SecretMatcher::find(std::string_view line, const Found& found) const {
    std::uint32_t node = 0;
    forEachSymbol(line, true, [&](std::uint16_t symbol, std::size_t end) {
        node = step(node, symbol);
        const std::uint32_t longest = mNodes[node].longest;
        if (longest != 0) {
            found(end - longest, end);
        }
    });
}

}  // namespace platform

namespace platform {

namespace {

// Where the maximal suffix of `text` begins (less one) under the order of its
// bytes or the reverse order, and that suffix's period: the two-way search
// cuts the text at the later of the two.
std::pair<std::ptrdiff_t, std::ptrdiff_t> maximalSuffix(std::string_view text, bool reverse) {
    const auto size = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t begin = -1;
    std::ptrdiff_t at = 0;
    std::ptrdiff_t offset = 1;
    std::ptrdiff_t period = 1;
    while (at + offset < size) {
        const auto a = static_cast<unsigned char>(text[at + offset]);
        const auto b = static_cast<unsigned char>(text[begin + offset]);
        if (a == b) {
            if (offset != period) {
                ++offset;
            } else {
                at += period;
                offset = 1;
            }
        } else if (reverse ? a > b : a < b) {
            at += offset;
            offset = 1;
            period = at - begin;
        } else {
            begin = at;
            at = begin + 1;
            offset = 1;
            period = 1;
        }
    }
    return {begin, period};
}

// How many of the `count` bytes from `a` and `b` on are the same before the
// first that differs, and how many before `a` and `b` (back from them) are:
// eight at a time, as a long text is compared where it may stand.
std::size_t sameForward(const char* a, const char* b, std::size_t count) {
    std::size_t same = 0;
    for (; same + 8 <= count; same += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + same, 8);
        std::memcpy(&y, b + same, 8);
        if (x != y) {
            const int bits = std::endian::native == std::endian::little ? std::countr_zero(x ^ y)
                                                                         : std::countl_zero(x ^ y);
            return same + static_cast<std::size_t>(bits / 8);
        }
    }
    while (same < count && a[same] == b[same]) {
        ++same;
    }
    return same;
}

std::size_t sameBackward(const char* a, const char* b, std::size_t count) {
    std::size_t same = 0;
    for (; same + 8 <= count; same += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a - same - 8, 8);
        std::memcpy(&y, b - same - 8, 8);
        if (x != y) {
            const int bits = std::endian::native == std::endian::little ? std::countl_zero(x ^ y)
                                                                         : std::countr_zero(x ^ y);
            return same + static_cast<std::size_t>(bits / 8);
        }
    }
    while (same < count && a[-1 - static_cast<std::ptrdiff_t>(same)] ==
                               b[-1 - static_cast<std::ptrdiff_t>(same)]) {
        ++same;
    }
    return same;
}

}  // namespace

void findEach(std::string_view line, std::string_view text, bool wholeToken,
              const SecretMatcher::Found& found) {
    const auto size = static_cast<std::ptrdiff_t>(text.size());
    const auto lineSize = static_cast<std::ptrdiff_t>(line.size());
    if (size == 0 || size > lineSize) {
        return;
    }
    const bool wordFirst = wholeToken && SecretMatcher::isWordChar(text.front());
    const bool wordLast = wholeToken && SecretMatcher::isWordChar(text.back());
    auto report = [&](std::ptrdiff_t begin) {
        const std::ptrdiff_t end = begin + size;
        if ((wordFirst && begin > 0 && SecretMatcher::isWordChar(line[begin - 1])) ||
            (wordLast && end < lineSize && SecretMatcher::isWordChar(line[end]))) {
            return;
        }
        found(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    };
    // How many characters of the text from `from` on stand at their places
    // for a match at `at`, and how many from `from` back to `after` (past
    // it).
    auto forward = [&](std::ptrdiff_t at, std::ptrdiff_t from) {
        return static_cast<std::ptrdiff_t>(sameForward(text.data() + from, line.data() + at + from,
                                                       static_cast<std::size_t>(size - from)));
    };
    auto backward = [&](std::ptrdiff_t at, std::ptrdiff_t from, std::ptrdiff_t after) {
        if (from <= after) {
            return std::ptrdiff_t{0};
        }
        return static_cast<std::ptrdiff_t>(sameBackward(text.data() + from + 1,
                                                        line.data() + at + from + 1,
                                                        static_cast<std::size_t>(from - after)));
    };
    const auto [lessCut, lessPeriod] = maximalSuffix(text, false);
    const auto [greaterCut, greaterPeriod] = maximalSuffix(text, true);
    const std::ptrdiff_t cut = std::max(lessCut, greaterCut);
    std::ptrdiff_t period = lessCut > greaterCut ? lessPeriod : greaterPeriod;
    const std::ptrdiff_t last = lineSize - size;
    if (text.substr(0, static_cast<std::size_t>(cut + 1)) ==
        text.substr(static_cast<std::size_t>(period), static_cast<std::size_t>(cut + 1))) {
        // A periodic text: after a match the next may only be a period on,
        // and what it shares with the last needs no second look.
        std::ptrdiff_t known = -1;
        for (std::ptrdiff_t at = 0; at <= last;) {
            std::ptrdiff_t i = std::max(cut, known) + 1;
            i += forward(at, i);
            if (i < size) {
                at += i - cut;
                known = -1;
                continue;
            }
            i = cut - backward(at, cut, known);
            if (i <= known) {
                report(at);
            }
            at += period;
            known = size - period - 1;
        }
        return;
    }
    period = std::max(cut + 1, size - cut - 1) + 1;
    for (std::ptrdiff_t at = 0; at <= last;) {
        std::ptrdiff_t i = cut + 1;
        i += forward(at, i);
        if (i < size) {
            at += i - cut;
            continue;
        }
        i = cut - backward(at, cut, -1);
        if (i < 0) {
            report(at);
        }
        at += period;
    }
}

void SearchedValues::add(std::size_t begin, std::size_t end) {
    const Value value{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
    if (2 * (mValues.size() + 1) > mKept.size()) {
        rehash(std::max<std::size_t>(16, 2 * mKept.size()));
    }
    const std::size_t at = slotOf(text(value));
    if (mKept[at] == 0) {
        mValues.push_back(value);
        mKept[at] = static_cast<std::uint32_t>(mValues.size());
    }
}

std::vector<SearchedValues::Value> SearchedValues::take() {
    mKept = {};
    return std::move(mValues);
}

// The slot holding `text`, or the empty one where it goes.
std::size_t SearchedValues::slotOf(std::string_view text) {
    const std::size_t mask = mKept.size() - 1;
    std::size_t at = keyedHash(text) & mask;
    ++mProbes;
    while (mKept[at] != 0 && this->text(mValues[mKept[at] - 1]) != text) {
        at = (at + 1) & mask;
        ++mProbes;
    }
    return at;
}

void SearchedValues::rehash(std::size_t slots) {
    mKept.assign(slots, 0);
    for (std::size_t i = 0; i < mValues.size(); ++i) {
        mKept[slotOf(text(mValues[i]))] = static_cast<std::uint32_t>(i + 1);
    }
}

}  // namespace platform
