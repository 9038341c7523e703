/*
 * Turns a path into a sequence of code points and orders paths by comparing those sequences. The
 * last component is cut off, its ideographs become letters and the text is decomposed; a tie falls
 * back to the bytes of the whole path.
 */
#include "ui/inbox/LocalFileNameOrder.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "ui/inbox/PinyinInitials.h"

namespace {

// The view points into path and must not outlive it; "/a/b/" gives "b".
std::string_view localFileNameOrderLastComponent(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') {
        view.remove_suffix(1);
    }
    const auto slash = view.rfind('/');
    return slash == std::string_view::npos ? view : view.substr(slash + 1);
}

}  // namespace

QString LocalFileNameOrder::comparedName(const std::string& path) {
    const auto name = localFileNameOrderLastComponent(path);
    QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (auto& unit : text) {
        const char16_t u = unit.unicode();
        if (u >= 0x4E00 && u <= 0x9FA5) {
            unit = QChar(static_cast<char16_t>(inboxPinyinFirstLetter(u)));
        }
    }
    return text;
}

std::u32string LocalFileNameOrder::sortKey(const std::string& path) {
    // UCS-4 rather than UTF-16 units, so that characters beyond 0xFFFF, whose surrogates start at
    // 0xD800, still sort after 0xE000 to 0xFFFF.
    const QList<uint> units = comparedName(path).normalized(QString::NormalizationForm_D).toUcs4();
    return std::u32string(units.begin(), units.end());
}

bool LocalFileNameOrder::less(const std::string& a, const std::string& b) {
    const auto ka = sortKey(a);
    const auto kb = sortKey(b);
    return ka != kb ? ka < kb : a < b;
}

void LocalFileNameOrder::sortPaths(std::vector<std::string>& paths) {
    std::vector<std::u32string> keys;
    keys.reserve(paths.size());
    for (const auto& path : paths) {
        keys.push_back(sortKey(path));
    }
    // Indices are sorted, not paths, so keys[i] and paths[i] stay paired. Each index occurs once,
    // so no path is moved from twice.
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return keys[x] != keys[y] ? keys[x] < keys[y] : paths[x] < paths[y];
    });
    std::vector<std::string> sorted;
    sorted.reserve(paths.size());
    for (auto i : order) {
        sorted.push_back(std::move(paths[i]));
    }
    paths = std::move(sorted);
}
