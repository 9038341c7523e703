#include "peer/http/HttpReply.h"

#include <algorithm>
#include <cctype>

namespace {

bool isSafe(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

void HttpReply::setHeader(std::string_view name, std::string_view value) {
    for (auto& [key, current] : headers) {
        if (sameName(key, name)) {
            current = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::optional<std::string> HttpReply::serialize() const {
    if (status < 100 || status > 999 || (reason && !isSafe(*reason))) {
        return std::nullopt;
    }
    for (const auto& list : {&headers, &cookies}) {
        for (const auto& [name, value] : *list) {
            if (name.empty() || !isSafe(name) || !isSafe(value)) {
                return std::nullopt;
            }
        }
    }
    HttpReply sized;
    sized.headers = headers;
    bool lengthSet = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
        return sameName(header.first, "Content-Length");
    });
    std::uint64_t length = body.size() + trailingLength;
    if (announceEmptyBody || length != 0 || lengthSet) {
        sized.setHeader("Content-Length", std::to_string(length));
    }

    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason.value_or("") + "\r\n";
    for (const auto& [name, value] : sized.headers) {
        out += name + ": " + value + "\r\n";
    }
    if (!cookies.empty()) {
        out += "Cookie: ";
        for (const auto& [name, value] : cookies) {
            out += name + "=" + value + "; ";
        }
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}
