#include "platform/SettingsGiven.h"

#include <nlohmann/json.hpp>

#include "platform/FileUtil.h"
#include "platform/Settings.h"

namespace platform {

bool applyGivenSettings(const std::string& given, std::string* error) {
    if (given.empty()) {
        return true;
    }
    std::string text = given;
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '{') {
        auto file = readFile(text);
        if (!file) {
            *error = "cannot read the settings file " + given;
            return false;
        }
        text = *file;
    }
    if (!Settings::apply(nlohmann::json::parse(text, nullptr, false))) {
        *error = "the settings do not fit: " + given;
        return false;
    }
    return true;
}

}  // namespace platform
