#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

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

    // Room for texts of `symbols` characters and boundaries in all.
    void reserve(std::size_t symbols);
    // A text found wherever it stands, or with `wholeToken` only where it is
    // no part of a longer token: where its first or last character is a word
    // character, the line's character beside it is none.
    void add(std::string_view text, bool wholeToken);
    bool empty() const { return mLongest.size() == 1; }
    // Once every text is added, before find.
    void link();
    // Calls found(begin, end) for each place of `line` where texts end, in
    // order, with the longest of them, which holds every other ending there.
    using Found = std::function<void(std::size_t begin, std::size_t end)>;
    void find(std::string_view line, const Found& found) const;

private:
    static constexpr std::uint32_t kNoNode = 0xffffffff;
    struct Slot {
        std::uint32_t parent = 0;
        std::uint32_t node = kNoNode;
        std::uint16_t symbol = 0;
    };

    std::uint32_t child(std::uint32_t parent, std::uint16_t symbol) const;
    std::uint32_t newChild(std::uint32_t parent, std::uint16_t symbol);
    void place(const Slot& slot);
    void grow();
    std::uint32_t step(std::uint32_t node, std::uint16_t symbol) const;

    // A trie of the texts' symbols, node 0 its root, the nodes numbered as
    // they are made, so that the rest of a text that shares no more with
    // another lies in one stretch of memory, walked in order where the text
    // stands on the line. Each node's parent and symbol (the one leading to
    // it), and the length of the longest text that ends at it: its own, or
    // once linked, one that ends its symbols.
    std::vector<std::uint32_t> mParent;
    std::vector<std::uint16_t> mSymbol;
    std::vector<std::uint32_t> mLongest;
    // The nodes made other than right after their parent, by their parent
    // and symbol: an open hash table, at least half of it empty.
    std::vector<Slot> mSlots;
    std::size_t mSlotsUsed = 0;
    // Once linked, each node's failure link: the node of the longest proper
    // suffix of its symbols that the trie holds.
    std::vector<std::uint32_t> mFail;
};

}  // namespace platform
