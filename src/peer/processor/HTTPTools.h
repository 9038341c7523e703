#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Text.h"

// The peer engine's small codecs: cookie texts, base64, MD5 names and gzip.
// Class operations only; they keep no state and may run on any thread.
class HTTPTools {
public:
    HTTPTools() = delete;

    using Cookies = std::map<std::string, std::string>;

    // Standard padded base64 (RFC 4648) without line breaks; "" for no bytes.
    static std::string base64StringFromData(std::string_view data);
    // Decodes base64 leniently: characters outside the alphabet (blanks,
    // line ends) are skipped; the first "=" ends the text after the bytes of
    // the group in progress; a short last group without "=" is dropped.
    static std::string base64DataFromString(const Text& text);
    // MD5 of the text's bytes as 32 lower-case hex digits.
    static std::string md5(std::string_view text);

    // The key=value parts of a cookie text split at ";", each trimmed of
    // blanks and line ends and split at its first "="; parts without "="
    // are skipped. In the order written.
    static std::vector<std::pair<std::string, std::string>> cookiePairs(std::string_view text);
    // The pairs as a map (a later key replaces an earlier one); none for no
    // or an empty text.
    static std::optional<Cookies> cookieWithString(const Text& text);
    // "k=v; " for every pair; none for no pairs.
    static Text stringForCookie(const Cookies& cookies);

    // A gzip member of the bytes; none (logged) for no bytes.
    static std::optional<std::string> gzipData(std::string_view data);
    // The bytes of a gzip member; empty input comes back as it is; none for
    // anything that is not a whole member.
    static std::optional<std::string> ungzipData(std::string_view data);
};
