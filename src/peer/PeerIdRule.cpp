/*
 * Judges ids and ports from the network by plain ASCII ranges, independent of the locale, with no
 * state between calls.
 */
#include "peer/PeerIdRule.h"

bool isSafePeerId(std::string_view id) {
    if (id.empty() || id.size() > kMaxPeerIdLength || id == "." || id == "..") {
        return false;
    }
    for (char c : id) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != ':' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

bool isAddressPeerId(std::string_view id) {
    // Each round takes one part off the front. The text may end only in the fourth: "1.2.3" ends
    // in the third and fails, and "1.2.3.4.5" still has a dot in the fourth and leaves the loop as
    // false.
    for (int parts = 1; parts <= 4; ++parts) {
        const std::size_t dot = id.find('.');
        const std::string_view part = id.substr(0, dot);
        if (part.empty() || part.size() > 3) {
            return false;
        }
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return parts == 4;
        }
        id.remove_prefix(dot + 1);
    }
    return false;
}

bool isValidPeerPort(std::string_view port) {
    // Five digits keep the value under 100000, so it cannot overflow before the range check.
    // Leading zeros pass: "00080" is 80.
    if (port.empty() || port.size() > 5) {
        return false;
    }
    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}
