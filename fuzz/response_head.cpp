// Response heads as a peer or a share host may send them, line by line as
// the URL loader hands them over: the status, the fields and the length
// read from them stay within what was sent.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/UrlConnection.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::ResponseHead head;
    std::size_t fieldBytes = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line =
            text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        auto kind = head.add(line);
        if (kind == platform::ResponseHead::Line::Status) {
            fieldBytes = 0;
        } else {
            fieldBytes += line.size() + 2;  // a folded line gains a blank
        }
        std::size_t held = 0;
        for (const auto& [name, value] : head.headers()) {
            check(name.find('\n') == std::string::npos);
            check(value.find('\n') == std::string::npos);
            held += name.size() + value.size();
        }
        check(held <= fieldBytes);
        if (kind == platform::ResponseHead::Line::End) {
            break;
        }
    }
    std::int64_t length = platform::contentLengthOf(head.headers());
    auto field = head.headers().find("Content-Length");
    check(field != head.headers().end() || length == 0);
    return 0;
}
