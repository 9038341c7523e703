/*
 * Takes one option value through three stages, each ending the call at its first failure: find the
 * text (the value itself or the contents of the file it names), parse it within a depth limit, and
 * hand the result to Settings::apply.
 */
#include "platform/SettingsGiven.h"

#include <cerrno>
#include <cstring>

#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Settings.h"

namespace platform {

bool applyGivenSettings(const std::string& given, std::string* error) {
    if (given.empty()) {
        return true;
    }
    std::string text = given;
    std::string named = "--settings";
    // Blanks are skipped only for this test: "  {}" counts as JSON, while "[1]" is taken for a
    // file name.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '{') {
        std::string unread;
        auto file = readPlainFile(text, kSettingsFileMaxBytes, &unread);
        if (!file) {
            *error = "cannot read the settings file " + given + ": " + unread;
            return false;
        }
        text = *file;
        named = "the settings file " + given;
    }
    std::string why;
    auto overrides = parseJsonWithin(text, kJsonFileMaxDepth, &why);
    if (!overrides) {
        *error = named + " is " + why;
        return false;
    }
    if (!Settings::apply(*overrides, &why)) {
        *error = overrides->is_object() ? "the settings do not fit: " + why : named + " is " + why;
        return false;
    }
    return true;
}

}  // namespace platform
