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

std::optional<std::string> Util::decodeFromPercentEscapeString(std::string_view text) {
    auto decoded = platform::percentDecoded(text);
    if (!decoded || !platform::isUtf8(*decoded)) {
        return std::nullopt;
    }
    return decoded;
}

std::string Util::md5(std::string_view text) {
    return NSDataEncryption::md5Hex(text);
}

std::optional<std::string> Util::dataByAes(std::string_view data, std::string_view keyText) {
    if (data.empty()) {
        return std::string();
    }
    if (keyText.empty()) {
        return std::nullopt;
    }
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
    return platform::xmlEscaped(text);
}
