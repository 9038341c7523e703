#include "platform/FileName.h"

#include "platform/TextUtil.h"

namespace platform {

namespace {

// The bytes of the extension kept when the name is cut: none for a long one.
std::size_t keptExtension(std::string_view name) {
    auto dot = name.rfind('.');
    std::size_t tail = dot == std::string_view::npos || dot == 0 ? 0 : name.size() - dot;
    return tail > kMostKeptExtension ? 0 : tail;
}

// The name's stem cut to the room that the mark and the kept extension
// leave, then the mark, then the extension.
std::string cutAround(std::string_view name, std::string_view mark) {
    std::size_t tail = keptExtension(name);
    std::size_t room =
        kMostFileNameBytes > mark.size() + tail ? kMostFileNameBytes - mark.size() - tail : 0;
    std::string out(cutUtf8(name.substr(0, name.size() - tail), room));
    out += mark;
    out += name.substr(name.size() - tail);
    return out;
}

}  // namespace

std::string cutFileName(std::string_view name) {
    return name.size() <= kMostFileNameBytes ? std::string(name) : cutAround(name, {});
}

std::string numberedFileName(std::string_view name, int n) {
    return cutAround(name, " (" + std::to_string(n) + ")");
}

std::string candidateFileName(std::string_view name, int n) {
    return n == 0 ? cutFileName(name) : numberedFileName(name, n);
}

std::optional<std::string> firstFreeName(std::string_view name,
                                         const std::function<bool(const std::string&)>& taken,
                                         int most) {
    for (int n = 0; n <= most; ++n) {
        std::string candidate = candidateFileName(name, n);
        if (!taken(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace platform
