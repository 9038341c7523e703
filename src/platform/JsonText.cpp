#include "platform/JsonText.h"

#include <algorithm>

namespace platform {

int jsonNestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                deepest = std::max(deepest, ++depth);
                if (deepest > limit) {
                    return deepest;
                }
                break;
            case ']':
            case '}':
                depth = std::max(depth - 1, 0);
                break;
            default:
                break;
        }
    }
    return deepest;
}

std::optional<nlohmann::json> parseJsonWithin(std::string_view text, int maxDepth,
                                              std::string* why) {
    if (jsonNestingDepth(text, maxDepth) > maxDepth) {
        if (why != nullptr) {
            *why = "nested deeper than " + std::to_string(maxDepth) + " levels";
        }
        return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        if (why != nullptr) {
            *why = "not valid JSON";
        }
        return std::nullopt;
    }
    return parsed;
}

}  // namespace platform
