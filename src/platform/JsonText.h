#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// How deep the JSON documents the program reads from its own files may
// nest: far more than any of them needs, and shallow enough that copying,
// comparing and writing one back never runs out of stack.
constexpr int kJsonFileMaxDepth = 32;

// The deepest nesting of arrays and objects in a JSON text (strings are
// skipped), found without parsing it. Stops counting past `limit`.
int jsonNestingDepth(std::string_view text, int limit);

// The document of a JSON text, or nothing when it is not JSON or nests
// deeper than maxDepth; `why` then says which, and for a text that is not
// JSON where the parser stopped ("not JSON: it stops at line 1, column 2:
// ...").
std::optional<nlohmann::json> parseJsonWithin(std::string_view text, int maxDepth,
                                              std::string* why = nullptr);

// The string value of an object's member; none when the value is no
// object, has no such member, or the member is no string.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key);

}  // namespace platform
