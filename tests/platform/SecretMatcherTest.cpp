#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SecretMatcher.h"

namespace {

// `count` distinct values of 8 characters that the standard library's hash
// puts in one slot of a table of `slots` (a power of two), as values can be
// built against any hash that has no secret key, one after another on a line.
std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>> collidingValues(
    std::size_t count, std::size_t slots) {
    std::string line;
    std::vector<std::pair<std::size_t, std::size_t>> places;
    char value[9];
    for (unsigned n = 0; places.size() < count; ++n) {
        std::snprintf(value, sizeof value, "%08x", n);
        if ((std::hash<std::string_view>{}(std::string_view(value, 8)) & (slots - 1)) == 0) {
            places.emplace_back(line.size(), line.size() + 8);
            line.append(value, 8).push_back(' ');
        }
    }
    return {line, places};
}

}  // namespace

// The table of a line's distinct values visits a few slots a value whatever
// the values are: values that a fixed hash would put in one slot do not make
// it walk all the others each time.
TEST(SecretMatcherTest, ValuesBuiltToCollideInAFixedHashTakeAFewProbesEach) {
    const std::size_t count = 1000;
    const auto [line, places] = collidingValues(count, 2048);
    platform::SearchedValues values(line);
    for (const auto& [begin, end] : places) {
        values.add(begin, end);
    }
    // Once more: each is found where it was kept.
    for (const auto& [begin, end] : places) {
        values.add(begin, end);
    }
    EXPECT_LE(values.probes(), 16 * count);
    EXPECT_EQ(values.take().size(), count);
}

// The search for one text alone finds each place it stands, overlapping
// places too, as plain searching does: texts of one letter, periodic ones,
// ones that are periodic but for their end, and ones of no period, on lines
// that hold them again and again, as whole tokens or anywhere.
TEST(SecretMatcherTest, ASearchForOneTextFindsEachPlaceItStands) {
    std::mt19937 random(5);
    auto drawn = [&](std::size_t size, std::string_view from) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            text += from[random() % from.size()];
        }
        return text;
    };
    const std::vector<std::string> texts = {
        "a",        "aaaa",      "abab",       "aab",        "aba",  "a.a.a.",
        "abaabaab", "aaaaaaab",  "baaaaaaa",   "ab.ab.ab.a", "b.",   ".b",
        drawn(6, "ab."), drawn(9, "ab"), drawn(14, "ab."), drawn(40, "ab"),
        // Longer than a word of the comparison, each way.
        std::string(40, 'a'), "abababababababababababab", "ab.ab.ab.ab.ab.ab.ab.ab.ab.a",
        std::string(30, 'a') + "b", "b" + std::string(30, 'a'),
    };
    for (int round = 0; round < 200; ++round) {
        const std::string& text = texts[static_cast<std::size_t>(round) % texts.size()];
        // Mostly copies of the text and of parts of it, so that it stands
        // often and nearly.
        std::string line;
        while (line.size() < 300) {
            switch (random() % 3) {
                case 0:
                    line += text;
                    break;
                case 1:
                    line += text.substr(random() % text.size());
                    break;
                default:
                    line += drawn(1 + random() % 4, "ab.");
                    break;
            }
        }
        for (bool wholeToken : {false, true}) {
            std::vector<std::pair<std::size_t, std::size_t>> expected;
            for (std::size_t at = line.find(text); at != std::string::npos;
                 at = line.find(text, at + 1)) {
                const std::size_t end = at + text.size();
                auto word = [&](std::size_t i) {
                    return platform::SecretMatcher::isWordChar(line[i]);
                };
                if (wholeToken && ((word(at) && at > 0 && word(at - 1)) ||
                                   (word(end - 1) && end < line.size() && word(end)))) {
                    continue;
                }
                expected.emplace_back(at, end);
            }
            std::vector<std::pair<std::size_t, std::size_t>> found;
            platform::findEach(line, text, wholeToken, [&](std::size_t begin, std::size_t end) {
                found.emplace_back(begin, end);
            });
            EXPECT_EQ(found, expected) << text << (wholeToken ? " as a token in " : " in ") << line;
        }
    }
}

// A matcher's table of children visits a few slots a child whatever the
// texts: texts that a fixed hash of a child's parent and letter (here a
// multiplicative one) would put in one corner of the table do not make each
// child walk all the others.
TEST(SecretMatcherTest, TextsBuiltToCrowdAFixedHashTakeAFewProbesEach) {
    // A stem of letters (its nodes numbered 1, 2, ... by its depth), then
    // for each depth the stem that far and one other letter: a node kept in
    // the table by its parent and letter, the letter chosen for the slot that
    // the fixed hash gives nearest the table's start.
    const std::size_t count = 2000;
    const std::size_t slots = 4096;  // as many as room for `count` texts makes
    auto fixedSlot = [&](std::uint64_t parent, unsigned char letter) {
        const std::uint64_t key = (parent << 9 | letter) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(key ^ key >> 32) & (slots - 1);
    };
    std::mt19937 random(3);
    std::string stem;
    for (std::size_t i = 0; i < count; ++i) {
        stem += static_cast<char>('a' + random() % 26);
    }
    std::vector<std::string> texts = {stem};
    std::size_t symbols = stem.size();
    for (std::size_t depth = 1; depth < count; ++depth) {
        char best = 0;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (best == 0 || fixedSlot(depth, static_cast<unsigned char>(letter)) <
                                 fixedSlot(depth, static_cast<unsigned char>(best))) {
                best = letter;
            }
        }
        texts.push_back(stem.substr(0, depth) + best);
        symbols += depth + 1;
    }
    platform::SecretMatcher matcher;
    matcher.reserve(texts.size(), symbols);
    for (const std::string& text : texts) {
        matcher.add(text, false);
    }
    matcher.link();
    std::size_t found = 0;
    matcher.find(stem + " " + texts.back(), [&](std::size_t, std::size_t) { ++found; });
    EXPECT_EQ(found, 2u);
    EXPECT_LE(matcher.probes(), 16 * count);
}
