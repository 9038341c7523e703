#pragma once

#include <stdexcept>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "support/CloudStandIn.h"

namespace cloud_testing {

// A request to one of the stand-in's own routes ("/_account/...",
// "/_relay/..."): POST with the body, or GET without; the reply's body.
inline std::string standInRequest(const testing_support::CloudStandIn& standIn,
                                  const std::string& path, const std::string* body = nullptr) {
    CURL* curl = curl_easy_init();
    std::string url = standIn.base(path);
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        throw std::runtime_error("the stand-in cloud service did not answer " + path);
    }
    return reply;
}

// The same with a JSON body, and the reply parsed (null when it is not
// JSON).
inline nlohmann::json standInCall(const testing_support::CloudStandIn& standIn,
                                  const std::string& path, const nlohmann::json* body = nullptr) {
    std::string text = body ? body->dump() : std::string();
    auto parsed = nlohmann::json::parse(standInRequest(standIn, path, body ? &text : nullptr),
                                        nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

inline nlohmann::json standInPost(const testing_support::CloudStandIn& standIn,
                                  const std::string& path, const nlohmann::json& body) {
    return standInCall(standIn, path, &body);
}

}  // namespace cloud_testing
