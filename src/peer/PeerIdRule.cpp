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

bool isValidPeerPort(std::string_view port) {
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
