#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The text helpers of the Tencent Weibo client: base64, the OAuth
// percent-encoding, reading a reply's query text and making a URL of a
// typed address.

// Request parameters, name to value, never percent-encoded by the caller.
using QParameters = std::map<std::string, std::string>;

struct QBase64 {
    // RFC 4648 standard alphabet with "=" padding, no line breaks.
    static std::string base64EncodedString(std::string_view bytes);
};

struct QOAEncoding {
    // Every byte of the UTF-8 text as "%XX" (upper-case hex) but ASCII
    // letters, digits and "-", ".", "_", "~".
    static std::string URLEncodedString(std::string_view text);
    // Every "%XX" replaced by its byte; none when an escape is broken or the
    // result is not UTF-8. "+" stays "+".
    static std::optional<std::string> URLDecodedString(std::string_view text);
};

struct QAdditions {
    // name=value pairs joined by "&": a piece that is not exactly two parts
    // around "=" is skipped, values are decoded (a value that does not
    // decode skips its pair), names are not; a later name replaces an
    // earlier one.
    static QParameters parseURLQueryString(std::string_view query);
    // The trimmed text as an http or https URL: "http://" goes in front of a
    // text without "://"; another scheme, or a blank text, gives none.
    static std::optional<std::string> smartURLForString(std::string_view text);
};
