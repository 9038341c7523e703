/*
 * Percent-escapes text byte by byte, and escapes a whole URL by running that over the stretches
 * between the escapes it already holds, which are copied through untouched.
 */
#include "platform/UrlEscape.h"

namespace platform {

std::string percentEscape(std::string_view text, std::string_view keep) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // A zero byte is escaped even when keep contains one.
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') ||
                     (byte != 0 && keep.find(c) != std::string_view::npos);
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string escapeUrl(std::string_view url) {
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    out.reserve(url.size());
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < url.size(); ++i) {
        // A '%' without two hex digits after it stays in the pending stretch and becomes "%25",
        // since kUrlKeep has no '%': "a b%20%2" gives "a%20b%20%252".
        if (url[i] == '%' && i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2])) {
            out += percentEscape(url.substr(plainFrom, i - plainFrom), kUrlKeep);
            out.append(url.substr(i, 3));
            i += 2;
            plainFrom = i + 1;
        }
    }
    out += percentEscape(url.substr(plainFrom), kUrlKeep);
    return out;
}

}  // namespace platform
