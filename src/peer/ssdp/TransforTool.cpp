/*
 * Finds keys in header texts and works out message lengths. The searches treat a null text or an
 * empty key as not found and return int offsets, giving -1 where an offset would not fit. The
 * Content-Length reader builds on the line search, and the length calculation on the digit
 * counter.
 */
#include "peer/ssdp/TransforTool.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

int offsetPast(std::size_t at, std::size_t keyLength) {
    std::size_t end = at + keyLength;
    return end > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(end);
}

}  // namespace

int TransforTool::getValueByKey(const char* text, const char* key) {
    if (text == nullptr || key == nullptr || key[0] == '\0') {
        return -1;
    }
    std::string_view all(text);
    std::string_view k(key);
    std::size_t line = 0;
    // A text ending in a line feed leaves line equal to the size, which compare() still accepts; a
    // larger position would throw.
    while (line <= all.size()) {
        // In "A: 1\nB: 2" the key "B: " matches at 5, so the result is 8, where the value begins.
        if (all.compare(line, k.size(), k) == 0) {
            return offsetPast(line, k.size());
        }
        std::size_t feed = all.find('\n', line);
        if (feed == std::string_view::npos) {
            break;
        }
        line = feed + 1;
    }
    return -1;
}

int TransforTool::getHeadValueByKey(const char* text, const char* key) {
    if (text == nullptr || key == nullptr || key[0] == '\0') {
        return -1;
    }
    std::string_view all(text);
    std::string_view first = all.substr(0, all.find('\n'));
    std::size_t at = first.find(key);
    return at == std::string_view::npos ? -1 : offsetPast(at, std::strlen(key));
}

int TransforTool::getNextOffsetByKey(const char* text, const char* key, int offset) {
    if (text == nullptr || key == nullptr || key[0] == '\0' || offset < 0) {
        return -1;
    }
    std::string_view all(text);
    if (static_cast<std::size_t>(offset) > all.size()) {
        return -1;
    }
    std::size_t at = all.find(key, static_cast<std::size_t>(offset));
    return at == std::string_view::npos || at > static_cast<std::size_t>(INT_MAX)
               ? -1
               : static_cast<int>(at);
}

int TransforTool::findContentLength(const char* text) {
    int at = getValueByKey(text, "Content-Length: ");
    if (at < 0) {
        return 0;
    }
    std::string_view rest(text + at);
    rest = rest.substr(0, rest.find("\r\n"));
    std::int64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the number
        // is; larger values are held at INT_MAX.
        if (value > INT_MAX) {
            return INT_MAX;
        }
    }
    return static_cast<int>(value);
}

int TransforTool::medianOfInteger(int value) {
    // Widened before negating, because INT_MIN has no positive counterpart in int.
    std::int64_t v = value < 0 ? -static_cast<std::int64_t>(value) : value;
    int digits = 1;
    while (v >= 10) {
        v /= 10;
        ++digits;
    }
    return digits;
}

int TransforTool::calcContentLength(int headerLength, const char* body) {
    std::int64_t bodyLength = body == nullptr ? 0 : static_cast<std::int64_t>(std::strlen(body));
    std::int64_t total = std::int64_t{headerLength} + bodyLength + 4;
    // The 12 spared leaves room for up to ten digits and the one extra added below.
    if (total < 0 || total > INT_MAX - 12) {
        return -1;
    }
    int length = static_cast<int>(total);
    int digits = medianOfInteger(length);
    int result = length + digits;
    // Adding the digits can itself make the number longer: 98 plus 2 is 100, which takes three
    // digits, so the result is 101. From 97 it is 99 and stays.
    if (medianOfInteger(result) > digits) {
        ++result;
    }
    return result;
}
