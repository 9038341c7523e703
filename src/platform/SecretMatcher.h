#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/KeyedHash.h"

namespace platform {

// Finds where any of a set of texts stands in a line in one pass over the
// line, however many texts there are and however they repeat, nest or
// overlap (an Aho-Corasick automaton), so that the log filter takes about
// as long on a reply of a hundred thousand secret fields as reading it
// does. Lines and texts are under 4 GiB.
class SecretMatcher {
public:
    SecretMatcher();

    // A letter, digit or underscore: what a whole token does not border on.
    static bool isWordChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }

    // How many characters and boundaries `text` holds: what it adds at most.
    static std::size_t symbolsOf(std::string_view text, bool wholeToken);
    // The memory `texts` texts of `symbols` symbols in all take at most.
    static std::size_t bytesFor(std::size_t texts, std::size_t symbols);
    // Room for `texts` texts of `symbols` symbols in all.
    void reserve(std::size_t texts, std::size_t symbols);
    // A text found wherever it stands, or with `wholeToken` only where it is
    // no part of a longer token: where its first or last character is a word
    // character, the line's character beside it is none.
    void add(std::string_view text, bool wholeToken);
    bool empty() const { return mNodes.size() == 1; }
    // The length of the longest text added.
    std::size_t longest() const { return mLongestText; }
    // Once every text is added, before find.
    void link();
    // Calls found(begin, end) for each place of `line` where texts end, in
    // order, with the longest of them, which holds every other ending there.
    using Found = std::function<void(std::size_t begin, std::size_t end)>;
    void find(std::string_view line, const Found& found) const;
    // How many slots of its table of children the matcher has visited so far
    // (find counts too: a matcher is not for threads to share).
    std::size_t probes() const { return mProbes; }

private:
    static constexpr std::uint32_t kNoNode = 0xffffffff;
    static constexpr std::size_t kSymbols = 257;
    // Node::symbol: the symbol leading to the node, and flags.
    static constexpr std::uint16_t kSymbolMask = 0x1ff;
    static constexpr std::uint16_t kAfterParent = 0x8000;  // made right after its parent
    static constexpr std::uint16_t kHasSlots = 0x4000;     // has children in the table
    static constexpr std::uint16_t kLinked = 0x2000;       // fail is its failure link
    // A node of the trie: the symbol leading to it (with flags), the length
    // of the longest text that ends at it (its own, or once linked, one that
    // ends its symbols), and once linked, its failure link: the node of the
    // longest proper suffix of its symbols that the trie holds. Before, the
    // parent of a node not made right after it (whose parent is the node
    // before). All in one place, since the walk of a line comes by each node
    // it visits once for all three.
    struct Node {
        std::uint32_t fail = 0;
        std::uint32_t longest = 0;
        std::uint16_t symbol = 0;
    };
    struct Slot {
        std::uint32_t parent = 0;
        std::uint32_t node = kNoNode;
        std::uint16_t symbol = 0;
    };
    struct Waiting {
        std::uint32_t node;
        std::uint32_t fail;
    };

    std::uint16_t symbolOf(std::uint32_t node) const { return mNodes[node].symbol & kSymbolMask; }
    bool isLinked(std::uint32_t node) const { return (mNodes[node].symbol & kLinked) != 0; }
    std::size_t slotOf(std::uint32_t parent, std::uint16_t symbol, std::size_t slots) const;
    std::uint32_t child(std::uint32_t parent, std::uint16_t symbol) const;
    std::uint32_t newChild(std::uint32_t parent, std::uint16_t symbol);
    void place(const Slot& slot);
    void rehash(std::size_t slots);
    std::uint32_t failOf(std::uint32_t node) const;
    void linkFrom(std::uint32_t node, std::vector<Waiting>& waiting);
    std::uint32_t step(std::uint32_t node, std::uint16_t symbol) const;

    // A trie of the texts' symbols, node 0 its root, the nodes numbered as
    // they are made, so that the rest of a text that shares no more with
    // another lies in one stretch of memory, walked in order where the text
    // stands on the line.
    std::vector<Node> mNodes;
    // The nodes made other than right after their parent, by their parent
    // and symbol: an open hash table, at least half of it empty. A text makes
    // one at most.
    std::vector<Slot> mSlots;
    std::size_t mSlotsUsed = 0;
    // Where the root goes on each symbol (0: nowhere).
    std::array<std::uint32_t, kSymbols> mFromRoot{};
    std::size_t mLongestText = 0;
    const NumberHash* mSlotHash;
    mutable std::size_t mProbes = 0;
};

// Calls found(begin, end) for each place of `line` where `text` stands, in
// order, as a SecretMatcher holding it alone would, in time linear in the
// line and the text and constant memory (Crochemore and Perrin's two-way
// search): for a text too long for a matcher to hold.
void findEach(std::string_view line, std::string_view text, bool wholeToken,
              const SecretMatcher::Found& found);

// The distinct texts among places of a line, each once where it first stands
// (a reply that repeats a few values a hundred thousand times holds a few),
// in time linear in their length whatever they are: the table hashes them
// under this process's key, so that no line can crowd them together in it.
class SearchedValues {
public:
    // A place of the line under 4 GiB.
    struct Value {
        std::uint32_t begin;
        std::uint32_t end;
    };

    explicit SearchedValues(std::string_view line) : mLine(line) {}

    void add(std::size_t begin, std::size_t end);
    // The values kept, in order; the table goes.
    std::vector<Value> take();
    // How many slots of the table look-ups have visited so far.
    std::size_t probes() const { return mProbes; }

private:
    std::string_view text(Value value) const {
        return mLine.substr(value.begin, value.end - value.begin);
    }
    std::size_t slotOf(std::string_view text);
    void rehash(std::size_t slots);

    std::string_view mLine;
    std::vector<Value> mValues;
    // An open hash table of the values by their place in mValues + 1, at
    // least half of it empty.
    std::vector<std::uint32_t> mKept;
    std::size_t mProbes = 0;
};

}  // namespace platform
