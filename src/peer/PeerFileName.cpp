#include "peer/PeerFileName.h"

#include <cstring>

#include "common/KSFileUtility.h"
#include "peer/http/mg_request_head.h"
#include "platform/TextUtil.h"
#include "platform/UrlEscape.h"

namespace {

// An extension longer than this is not worth keeping when a name is cut.
constexpr std::size_t kMaxKeptExtension = 32;

// The length of the well-formed UTF-8 sequence at the start of the bytes,
// 0 when none starts there.
std::size_t utf8SequenceAt(std::string_view bytes) {
    auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                       : (lead & 0xF8) == 0xF0   ? 4
                                                                 : 0;
    if (length == 0 || length > bytes.size()) {
        return 0;
    }
    return platform::isUtf8(bytes.substr(0, length)) ? length : 0;
}

enum class Keep { FileName, Offer };

// The name with what may not stand in it shown by visible marks: control
// characters by their control pictures (U+2400 and on, U+2421 for DEL), and
// a byte that is not UTF-8 by U+FFFD; in a file name also "\" and "/" by
// their full-width forms. An offer keeps tab and line ends, which its
// document carries as character references.
std::string withMarks(std::string_view name, Keep keep) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        std::size_t length = utf8SequenceAt(name);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            name.remove_prefix(1);
            continue;
        }
        auto byte = static_cast<unsigned char>(name[0]);
        bool line = byte == '\t' || byte == '\n' || byte == '\r';
        if ((byte < 0x20 && !(keep == Keep::Offer && line)) ||
            (byte == 0x7F && keep == Keep::FileName)) {
            out += "\xE2\x90";
            out.push_back(static_cast<char>(byte == 0x7F ? 0xA1 : 0x80 + byte));
        } else if (byte == '\\' && keep == Keep::FileName) {
            out += "\xEF\xBC\xBC";
        } else if (byte == '/' && keep == Keep::FileName) {
            out += "\xEF\xBC\x8F";
        } else {
            out.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return out;
}

// The name cut to at most max bytes between characters, keeping a short
// extension.
std::string cutName(std::string_view name, std::size_t max) {
    if (name.size() <= max) {
        return std::string(name);
    }
    std::string extension = KSFileUtility::pathExtension(name);
    std::size_t tail = extension.empty() ? 0 : extension.size() + 1;
    if (tail > kMaxKeptExtension) {
        tail = 0;
    }
    std::string cut(platform::cutUtf8(name.substr(0, name.size() - tail), max - tail));
    if (tail != 0) {
        cut += "." + extension;
    }
    return cut;
}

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
    std::string kept = cutName(withMarks(name, Keep::FileName), kMaxFileNameBytes);
    if (kept.empty() || kept == "." || kept == "..") {
        return std::nullopt;
    }
    return kept;
}

std::string uploadTarget(std::string_view name) {
    std::string path = "/" + std::string(name);
    normalize_uri(path.data());
    path.resize(std::strlen(path.c_str()));
    return path;
}

std::string offerableName(std::string_view name) {
    std::string offered = withMarks(name, Keep::Offer);
    // A server folds runs of backslashes in a path and drops ".." between
    // them: the upload would come to another path than the name offered.
    if (uploadTarget(offered).compare(1, std::string::npos, offered) != 0) {
        std::string marked;
        for (char c : offered) {
            marked += c == '\\' ? std::string("\xEF\xBC\xBC") : std::string(1, c);
        }
        offered = std::move(marked);
    }
    return offered;
}

std::string numberedFileName(std::string_view name, int number) {
    std::string extension = KSFileUtility::pathExtension(name);
    std::size_t tail = extension.empty() ? 0 : extension.size() + 1;
    if (tail > kMaxKeptExtension) {
        tail = 0;
    }
    std::string mark = " (" + std::to_string(number) + ")";
    std::string_view stem = name.substr(0, name.size() - tail);
    std::string numbered(platform::cutUtf8(stem, kMaxFileNameBytes - mark.size() - tail));
    numbered += mark;
    numbered.append(name.substr(name.size() - tail));
    return numbered;
}

UniqueFileNames::UniqueFileNames(const std::vector<std::string>& names)
    : mGiven(names.begin(), names.end()) {}

int UniqueFileNames::take(const std::string& name) {
    if (mTaken.insert(name).second) {
        return 0;
    }
    int& next = mNext.try_emplace(name, 1).first->second;
    for (;; ++next) {
        std::string numbered = numberedFileName(name, next);
        if (mGiven.count(numbered) == 0 && mTaken.insert(numbered).second) {
            return next++;
        }
    }
}

std::vector<std::string> offeredNames(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto& path : paths) {
        names.push_back(offerableName(lastPathComponent(path)));
    }
    UniqueFileNames unique(names);
    for (auto& name : names) {
        if (int number = unique.take(name); number != 0) {
            name = numberedFileName(name, number);
        }
    }
    return names;
}

std::string uploadPath(std::string_view name) {
    return "/" + platform::percentEscape(name, "-_.!~*'();:@&=+$,");
}
