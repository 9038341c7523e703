/*
 * Turns a reply into the bytes to send. serialize first refuses what would break the head's lines,
 * then works out Content-Length on a copy of the headers, so the reply itself stays unchanged, and
 * last joins the head and body.
 */
#include "peer/http/HttpReply.h"
#include "platform/TextUtil.h"

#include <algorithm>
#include <cctype>

namespace {

using platform::equalsIgnoreCase;
using platform::isSafeHeaderText;

}  // namespace

void HttpReply::setHeader(std::string_view name, std::string_view value) {
    for (auto& [key, current] : headers) {
        if (equalsIgnoreCase(key, name)) {
            current = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::optional<std::string> HttpReply::serialize() const {
    if (status < 100 || status > 999 || (reason && !isSafeHeaderText(*reason))) {
        return std::nullopt;
    }
    for (const auto& list : {&headers, &cookies}) {
        for (const auto& [name, value] : *list) {
            if (name.empty() || !isSafeHeaderText(name) || !isSafeHeaderText(value)) {
                return std::nullopt;
            }
        }
    }
    HttpReply sized;
    sized.headers = headers;
    bool lengthSet = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
        return equalsIgnoreCase(header.first, "Content-Length");
    });
    std::uint64_t length = body.size() + trailingLength;
    // With a header "content-length: 5", a body of 3 bytes and 10 trailing bytes, the line becomes
    // "content-length: 13": the value is replaced and the name keeps its spelling.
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
            // The last pair gets its separator too: a=1 and b=2 give "Cookie: a=1; b=2; ".
            out += name + "=" + value + "; ";
        }
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}
