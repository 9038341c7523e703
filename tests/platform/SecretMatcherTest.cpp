#include <cstddef>
#include <cstdio>
#include <functional>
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
