#include "peer/PeerFileName.h"

#include "common/KSFileUtility.h"
#include "platform/TextUtil.h"
#include "platform/UrlEscape.h"

namespace {

// An extension longer than this is not worth keeping when a name is cut.
constexpr std::size_t kMaxKeptExtension = 32;

}  // namespace

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return std::string(path);
    }
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isSafeFileName(std::string_view name) {
    Text safe = safeFileName(name);
    return safe && *safe == name;
}

Text safeFileName(std::string_view name) {
    std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) {
        name.remove_prefix(separator + 1);
    }
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            kept.push_back(c);
        }
    }
    if (kept.size() > kMaxFileNameBytes) {
        std::string extension = KSFileUtility::pathExtension(kept);
        std::size_t tail = extension.empty() ? 0 : extension.size() + 1;
        if (tail > kMaxKeptExtension) {
            tail = 0;
        }
        std::string_view stem(kept.data(), kept.size() - tail);
        std::string cut(platform::cutUtf8(stem, kMaxFileNameBytes - tail));
        if (tail != 0) {
            cut += "." + extension;
        }
        kept = std::move(cut);
    }
    if (kept.empty() || kept == "." || kept == "..") {
        return std::nullopt;
    }
    return kept;
}

std::string uploadPath(std::string_view name) {
    return "/" + platform::percentEscape(name, "-_.!~*'();:@&=+$,");
}
