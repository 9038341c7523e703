#include "platform/JsonText.h"

#include <algorithm>

namespace platform {

namespace {

// Where the parser gave up on a text that is not JSON, and why, as the
// parser says it: "it stops at line 1, column 2: syntax error while ...".
// Asked again with exceptions, which only a text that failed pays for.
std::string whereItStops(std::string_view text) {
    try {
        const auto parsed = nlohmann::json::parse(text);
        (void)parsed;
    } catch (const nlohmann::json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        const std::string_view what = error.what();
        const auto at = what.find("at line ");
        if (at != std::string_view::npos) {
            return "it stops " + std::string(what.substr(at));
        }
        return "it stops at byte " + std::to_string(error.byte);
    } catch (const nlohmann::json::exception& error) {
        // A number too large for a double: "[json.exception.out_of_range.406]
        // number overflow parsing '1e3001'".
        const std::string_view what = error.what();
        const auto words = what.find("] ");
        return std::string(error.id == 406 ? "it holds a number too large to read: "
                                           : "it stops: ") +
               std::string(words == std::string_view::npos ? what : what.substr(words + 2));
    }
    return "it stops somewhere";
}

}  // namespace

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
    // The parser takes a NUL byte for the end of the text: what follows
    // would go unread. No JSON text holds one.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        if (why != nullptr) {
            const auto before = text.substr(0, nul);
            const auto lineStart = before.rfind('\n');
            const auto column = lineStart == std::string_view::npos ? nul + 1 : nul - lineStart;
            *why = "not JSON: it holds a NUL byte at line " +
                   std::to_string(std::count(before.begin(), before.end(), '\n') + 1) +
                   ", column " + std::to_string(column);
        }
        return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        if (why != nullptr) {
            *why = "not JSON: " + whereItStops(text);
        }
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional(it->get<std::string>())
                                                 : std::nullopt;
}

}  // namespace platform
