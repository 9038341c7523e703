#include <cstddef>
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
