/*
 * Provides the text conversions on which request building and OAuth signing rest. Encoding and
 * decoding are handed to the platform and base64 helpers, with a UTF-8 check added after decoding.
 * The query parser decodes each value through URLDecodedString, and the URL helper normalises
 * typed addresses before requests are built.
 */
#include "services/weibo/QOAEncoding.h"

#include <cctype>

#include "common/ks_base64.h"
#include "platform/TextUtil.h"
#include "platform/UrlEscape.h"

std::string QBase64::base64EncodedString(std::string_view bytes) {
    return ks_base64_encode(bytes);
}

std::string QOAEncoding::URLEncodedString(std::string_view text) {
    return platform::percentEscape(text, "-._~");
}

std::optional<std::string> QOAEncoding::URLDecodedString(std::string_view text) {
    auto decoded = platform::percentDecoded(text);
    if (!decoded || !platform::isUtf8(*decoded)) {
        return std::nullopt;
    }
    return decoded;
}

QParameters QAdditions::parseURLQueryString(std::string_view query) {
    QParameters pairs;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = piece.find('=');
        // A second "=" disqualifies the piece, so a raw "=" inside a value must arrive as "%3D".
        // For "a=1&b==2&c=%41" the result is a="1" and c="A". Empty pieces, as in "a=1&&c=2", fall
        // out here too.
        if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) {
            continue;
        }
        auto value = QOAEncoding::URLDecodedString(piece.substr(eq + 1));
        if (!value) {
            continue;
        }
        pairs[std::string(piece.substr(0, eq))] = std::move(*value);
    }
    return pairs;
}

std::optional<std::string> QAdditions::smartURLForString(std::string_view text) {
    // White space at both ends, line ends included.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::size_t mark = text.find("://");
    if (mark == std::string_view::npos) {
        return "http://" + std::string(text);
    }
    std::string scheme = platform::toLower(text.substr(0, mark));
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    return std::string(text);
}
