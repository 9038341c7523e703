#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Text.h"

// A reply as peers read it: the status line, one line per header, the
// cookies on one "Cookie" line, a blank line and the body bytes as they are.
// Content-Length, when written, always states the size in bytes of what
// follows the head.
class HttpReply {
public:
    int status = 200;
    Text reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> cookies;
    std::string body;
    // Bytes the sender streams after the body (a file); they count in
    // Content-Length.
    std::uint64_t trailingLength = 0;
    // False leaves a reply with nothing after its head without
    // Content-Length, unless a header of that name was set (its value is
    // then corrected).
    bool announceEmptyBody = true;

    // Replaces the value of the first header of that name (in any letter
    // case), or adds the header at the end.
    void setHeader(std::string_view name, std::string_view value);

    // The bytes to send; none when the status is not three digits, or the
    // reason, a header or a cookie name or value holds a carriage return, a
    // line feed or a NUL byte, which would let a value end its line or the
    // head.
    std::optional<std::string> serialize() const;
};
