/*
 * Carries file names between local paths, offers and received files. For sending, offeredNames
 * takes each path's last component, gives it the form an offer can hold and numbers repeats
 * through UniqueFileNames, and uploadPath escapes a name for a request. For receiving,
 * safeFileName makes the storable form that isSafeFileName and keptApart compare with the
 * original. UniqueFileNames holds the state: take records what it hands out, so the order of calls
 * decides which file keeps the plain name.
 */
#include "peer/PeerFileName.h"

#include <algorithm>
#include <cstring>

#include "peer/http/mg_request_head.h"
#include "platform/FileName.h"
#include "platform/TextUtil.h"
#include "platform/UrlEscape.h"

std::string lastPathComponent(std::string_view path) {
    // One character always stays, so "///" shrinks to "/" and is returned as that, while "a/b//"
    // shrinks to "a/b" and gives "b".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return std::string(path);
    }
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string receivedFileName(std::string_view offered) {
    std::string last = lastPathComponent(offered);
    // Without a "/" rfind gives npos, and adding 1 wraps to 0, which keeps the whole name; for "/"
    // the result is empty.
    return last.substr(last.rfind('/') + 1);
}

bool isSafeFileName(std::string_view name) {
    Text safe = safeFileName(name);
    return safe && *safe == name;
}

Text safeFileName(std::string_view name) {
    std::string kept = platform::cutFileName(platform::withVisibleMarks(name));
    if (kept.empty() || kept == "." || kept == "..") {
        return std::nullopt;
    }
    return kept;
}

bool keptApart(std::string_view name) {
    Text safe = safeFileName(name);
    return !safe || *safe != name || platform::holdsVisibleMark(*safe);
}

std::string uploadTarget(std::string_view name) {
    std::string path = "/" + std::string(name);
    normalize_uri(path.data());
    // The in-place rewrite leaves the string's length as it was, so it is cut at the first NUL; a
    // leftover tail would spoil the comparison in offerableName.
    path.resize(std::strlen(path.c_str()));
    return path;
}

std::string offerableName(std::string_view name) {
    // Tab and line ends travel as character references; a backslash, "/"
    // and DEL as they are.
    std::string offered = platform::withVisibleMarks(name, std::string_view("\t\n\r\\/\x7f"),
                                                     platform::SecondSet::Kept);
    // A server folds runs of backslashes in a path and drops ".." between
    // them: the upload would come to another path than the name offered.
    if (uploadTarget(offered).compare(1, std::string::npos, offered) != 0) {
        // This time the backslash is missing from the kept characters, so it becomes a mark too
        // and no longer acts in the path.
        offered = platform::withVisibleMarks(offered, std::string_view("\t\n\r/\x7f"),
                                             platform::SecondSet::Kept);
    }
    return offered;
}

UniqueFileNames::UniqueFileNames(const std::vector<std::string>& names)
    : mGiven(names.begin(), names.end()) {}

int UniqueFileNames::take(const std::string& name, const TakenElsewhere& elsewhere) {
    auto free = [&](const std::string& candidate) { return !elsewhere || !elsewhere(candidate); };
    if (free(name) && mTaken.insert(name).second) {
        return 0;
    }
    // The next number is remembered per name, so a later repeat does not try again from 1.
    int& next = mNext.try_emplace(name, 1).first->second;
    for (;; ++next) {
        std::string numbered = platform::numberedFileName(name, next);
        // A numbered form that the transfer itself contains is skipped, even if its own file has
        // not had its turn yet.
        if (mGiven.count(numbered) == 0 && free(numbered) && mTaken.insert(numbered).second) {
            return next++;
        }
    }
}

std::size_t UniqueFileNames::mostInOneSlot() const {
    std::size_t most = 0;
    for (const Names* names : {&mGiven, &mTaken}) {
        for (std::size_t slot = 0; slot < names->bucket_count(); ++slot) {
            most = std::max(most, names->bucket_size(slot));
        }
    }
    for (std::size_t slot = 0; slot < mNext.bucket_count(); ++slot) {
        most = std::max(most, mNext.bucket_size(slot));
    }
    return most;
}

std::vector<std::string> offeredNames(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto& path : paths) {
        names.push_back(offerableName(lastPathComponent(path)));
    }
    // The names are copied here, before the loop rewrites any of them in place.
    UniqueFileNames unique(names);
    for (auto& name : names) {
        if (int number = unique.take(name); number != 0) {
            name = platform::numberedFileName(name, number);
        }
    }
    return names;
}

std::string uploadPath(std::string_view name) {
    return "/" + platform::percentEscape(name, "-_.!~*'();:@&=+$,");
}
