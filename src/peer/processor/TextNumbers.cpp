/*
 * Both readers share the blank skipping, then build the value digit by digit and return the limit
 * at the first digit that passes it, leaving the rest unread.
 */
#include "peer/processor/TextNumbers.h"

#include <climits>
#include <limits>

namespace {

std::size_t skipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    return i;
}

}  // namespace

int intValueOfText(std::string_view text) {
    std::size_t i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after every digit, so the wider value never nears its own overflow;
        // "-2147483648" leaves here too, with INT_MIN being its exact value.
        if (value > INT_MAX) {
            return negative ? INT_MIN : INT_MAX;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

std::uint64_t unsignedValueOfText(std::string_view text) {
    std::size_t i = skipBlanks(text);
    if (i < text.size() && text[i] == '+') {
        ++i;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, since the product would wrap: after 1844674407370955161 a
        // digit 5 still fits exactly, a 6 gives kMax.
        if (value > (kMax - digit) / 10) {
            return kMax;
        }
        value = value * 10 + digit;
    }
    return value;
}
