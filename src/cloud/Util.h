#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text and crypto routines of the cloud frame. Stateless; safe on any thread.
class Util {
public:
    Util() = delete;

    // Every byte of the UTF-8 text outside the letters, digits and "-_.~"
    // as "%XX" with upper-case hex digits.
    static std::string stringByURLEncoding(std::string_view text);
    static std::string stringByURLEncoding(std::int64_t number);
    // The text as a value of a form body: only the bytes that would change
    // the form itself ("&", "=", "+", "%" and control characters) as "%XX";
    // every other byte, "@" and non-ASCII text included, as it is.
    static std::string formValue(std::string_view text);
    // The text with its percent escapes decoded; nothing when an escape is
    // invalid or the result is not UTF-8.
    static std::optional<std::string> decodeFromPercentEscapeString(std::string_view text);
    // MD5 of the UTF-8 bytes as 32 lower-case hex digits.
    static std::string md5(std::string_view text);
    // AES-128-ECB with PKCS#7 padding under the raw MD5 digest of the key
    // text. An empty input comes back unchanged; an empty key text or a
    // failing cipher gives nothing.
    static std::optional<std::string> dataByAes(std::string_view data, std::string_view keyText);
    static std::optional<std::string> dataByunAes(std::string_view data, std::string_view keyText);
    static std::chrono::system_clock::time_point initDateWithSeconds(std::int32_t seconds);
    // The device's hardware address, or the empty text.
    static std::string getPeerId();
    // The text for an XML attribute value: "&", "<", ">", '"' and "'" as
    // their entities, tab, line feed and carriage return as character
    // references.
    static std::string stringByEscape(std::string_view text);
    // Why a file of that name cannot go through the cloud (a name the
    // service's documents cannot carry), in words; empty when it can.
    static std::string cloudNameProblem(std::string_view name);
};
