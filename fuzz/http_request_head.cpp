// Request heads as a hostile peer may send them: finding the head's end,
// parsing it in place, decoding and normalising the URI and reading the
// body length must stay within the buffer and keep every text on its line.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "peer/http/mg_request_head.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool oneLine(const char* text) {
    return std::strpbrk(text, "\r\n") == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kBuffer = 8192;
    std::size_t len = std::min(size, kBuffer - 1);
    std::vector<char> received(data, data + len);
    int headLen = request_head_length(received.data(), static_cast<int>(len));
    check(headLen >= 0 && static_cast<std::size_t>(headLen) <= len);
    if (headLen == 0) {
        return 0;
    }
    std::vector<char> head(received.begin(), received.begin() + headLen);
    head.push_back('\0');
    mg_request_info ri{};
    bool accepted = parse_request_head(head.data(), &ri);
    const char* begin = head.data();
    const char* end = head.data() + head.size();
    check(ri.num_headers >= 0 && ri.num_headers <= MG_MAX_HEADERS);
    for (int i = 0; i < ri.num_headers; ++i) {
        const mg_header& h = ri.http_headers[i];
        check(h.name >= begin && h.name < end && h.value >= begin && h.value < end);
        check(oneLine(h.name) && oneLine(h.value) && h.name[0] != '\0');
    }
    check(oneLine(ri.request_method) && oneLine(ri.uri));
    if (!accepted) {
        return 0;
    }
    check(ri.uri[0] == '/');
    std::size_t before = std::strlen(ri.uri);
    decode_uri(ri.uri);
    normalize_uri(ri.uri);
    check(std::strlen(ri.uri) <= before);
    check(ri.uri[0] == '/' || ri.uri[0] == '\0');
    std::int64_t length = request_content_length(&ri);
    check(length >= -1);
    return 0;
}
