#pragma once

#include <stdexcept>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "support/CloudStandIn.h"

namespace cloud_testing {

// A test-control request to one of the stand-in's extension routes
// ("/_account/...", "/_drive/..."): POST with a JSON body, or GET without.
inline nlohmann::json standInCall(const testing_support::CloudStandIn& standIn,
                                  const std::string& path, const nlohmann::json* body = nullptr) {
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(standIn.port()) + path;
    std::string text = body ? body->dump() : std::string();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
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
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

inline nlohmann::json standInPost(const testing_support::CloudStandIn& standIn,
                                  const std::string& path, const nlohmann::json& body) {
    return standInCall(standIn, path, &body);
}

}  // namespace cloud_testing
