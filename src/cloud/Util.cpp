/*
 * Prepares text for the cloud requests and documents: percent escapes for URLs and form bodies,
 * hashing and encryption, XML attribute text and a check of file names. Most methods hand the work
 * to the platform helpers or to NSDataEncryption and add the rules for empty or invalid input. The
 * two cipher methods mirror each other, as both take the MD5 of the same key text as the key.
 */
#include "cloud/Util.h"

#include "cloud/DeviceInfo.h"
#include "common/NSDataEncryption.h"
#include "platform/TextUtil.h"
#include "platform/UrlEscape.h"

std::string Util::stringByURLEncoding(std::string_view text) {
    return platform::percentEscape(text, "-_.~");
}

std::string Util::stringByURLEncoding(std::int64_t number) {
    return std::to_string(number);
}

std::string Util::formValue(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A plain char may be signed, so a non-ASCII byte could be negative and pass the test for
        // control characters below 0x20.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '&' || c == '=' || c == '+' || c == '%') {
            // High half first: "=" is 0x3D, so the halves 3 and 13 give "%3D". Escaping "%" itself
            // keeps a literal "%3D" from being decoded to "=".
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> Util::decodeFromPercentEscapeString(std::string_view text) {
    auto decoded = platform::percentDecoded(text);
    // Valid escapes can still form broken text: "%FF" decodes to a byte that UTF-8 never contains.
    if (!decoded || !platform::isUtf8(*decoded)) {
        return std::nullopt;
    }
    return decoded;
}

std::string Util::md5(std::string_view text) {
    return NSDataEncryption::md5Hex(text);
}

std::optional<std::string> Util::dataByAes(std::string_view data, std::string_view keyText) {
    // This test comes before the key test, so empty data succeeds even with an empty key text.
    if (data.empty()) {
        return std::string();
    }
    if (keyText.empty()) {
        return std::nullopt;
    }
    // The raw 16-byte digest is the key, not the 32 hex digits that md5() returns.
    return NSDataEncryption::aesEncrypt(data, NSDataEncryption::md5(keyText));
}

std::optional<std::string> Util::dataByunAes(std::string_view data, std::string_view keyText) {
    if (keyText.empty()) {
        return std::nullopt;
    }
    return NSDataEncryption::aesDecrypt(data, NSDataEncryption::md5(keyText));
}

std::chrono::system_clock::time_point Util::initDateWithSeconds(std::int32_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string Util::getPeerId() {
    return DeviceInfo::getMacAddr().value_or(std::string());
}

std::string Util::stringByEscape(std::string_view text) {
    // Written as they are, tab and line ends in an attribute value come
    // back from any XML reader as blanks; as character references they
    // come back themselves.
    return platform::xmlAttributeEscaped(text);
}

std::string Util::cloudNameProblem(std::string_view name) {
    std::size_t at = platform::firstNotXmlCarried(name);
    if (at == std::string_view::npos) {
        return {};
    }
    // Asked of the whole name before the byte at the found position is judged, since a single byte
    // tells the cause only in well-formed text.
    if (!platform::isUtf8(name)) {
        return "its name is not UTF-8 text, as a name in the cloud is";
    }
    if (static_cast<unsigned char>(name[at]) < 0x20) {
        return "a name in the cloud cannot hold control characters other than tab, line feed "
               "and carriage return";
    }
    return "a name in the cloud cannot hold the characters U+FFFE and U+FFFF";
}
