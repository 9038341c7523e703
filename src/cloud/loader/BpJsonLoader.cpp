/*
 * Adds a request argument to the base loader and accepts only replies whose top level is a JSON
 * object; malformed text, an empty body or an array such as [1] yields no result instead of an
 * exception.
 */
#include "cloud/loader/BpJsonLoader.h"

BpJsonLoader::BpJsonLoader() {
    addArgWithKey("onlyjson", "1");
}

std::optional<nlohmann::json> BpJsonLoader::parse(const std::string& body, std::string* error) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        if (error != nullptr) {
            *error = body.empty() ? "the reply is empty" : "the reply is not a JSON object";
        }
        return std::nullopt;
    }
    return parsed;
}

BpDataLoader::Parser BpJsonLoader::parser() const {
    // Captures nothing, so it can run on the parse queue without touching the loader.
    return [](const std::string& body) -> std::optional<nlohmann::json> {
        auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            return std::nullopt;
        }
        return parsed;
    };
}
