/*
 * Sorts files into numeric type codes by extension and hands out unused file names. The category
 * tests each compare the code from detectFileType with fixed ranges, so they depend on the
 * numbering in kExtensions and never look at a file's content. createRandomFileName joins the UTC
 * date and a number, and records each name it gives in a registry shared by the whole process.
 */
#include "common/KSFileUtility.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <unordered_set>

#include "platform/Clock.h"
#include "platform/TextUtil.h"

namespace {

constexpr int kRandomNames = 10000;
// Random draws before the free numbers of the day are searched in turn.
constexpr int kRandomDraws = 64;

// Both ends of a range are included, so {28, 28} matches the single code 28.
bool codeIn(int code, std::initializer_list<std::pair<int, int>> ranges) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [code](auto r) { return code >= r.first && code <= r.second; });
}

using platform::equalsIgnoreCase;

std::string withoutSeparators(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '_' || c == '-' || c == ':'; });
    return text;
}

// Every "//" replaced by "/", left to right without overlap.
std::string singleSlashes(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        out.push_back(path[i]);
        // Skipping the second slash of a pair means that "a///b" becomes "a//b", not "a/b".
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') {
            ++i;
        }
    }
    return out;
}

std::string utcDate() {
    std::time_t t = std::chrono::system_clock::to_time_t(platform::wallNow());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return text;
}

// Names handed out by this process, so that two callers never get the same
// one even before either has created its file.
struct NameRegistry {
    // Guards the generator as well as the set, since neither may be changed by two threads at
    // once.
    std::mutex mutex;
    std::unordered_set<std::string> given;
    std::mt19937 random{std::random_device{}()};
};

NameRegistry& registry() {
    static NameRegistry r;
    return r;
}

}  // namespace

std::string KSFileUtility::pathExtension(std::string_view path) {
    // Trailing slashes are dropped so that "a/b.txt/" still gives "txt"; the size test keeps a
    // lone "/".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".profile" gives nothing, while
    // "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) {
        return "";
    }
    return std::string(name.substr(dot + 1));
}

bool KSFileUtility::isFileExist(const Text& path) {
    struct stat st;
    return path && !path->empty() && ::stat(path->c_str(), &st) == 0;
}

int KSFileUtility::detectFileType(const Text& path) {
    if (!path) {
        return 0;
    }
    std::string extension = pathExtension(*path);
    for (const Extension& e : kExtensions) {
        if (equalsIgnoreCase(e.name, extension)) {
            return e.code;
        }
    }
    // 0 lies outside the ranges of the category tests, so an unknown extension belongs to none of
    // them.
    return 0;
}

bool KSFileUtility::isImageFile(const Text& path) {
    return codeIn(detectFileType(path), {{1, 7}});
}
bool KSFileUtility::isVedioFile(const Text& path) {
    return codeIn(detectFileType(path), {{8, 11}, {28, 28}, {33, 42}, {46, 46}});
}
bool KSFileUtility::isAudioFile(const Text& path) {
    return codeIn(detectFileType(path), {{12, 19}, {44, 45}});
}
bool KSFileUtility::isDocumentFile(const Text& path) {
    return codeIn(detectFileType(path), {{20, 27}, {43, 43}});
}
bool KSFileUtility::isArchiveFile(const Text& path) {
    return codeIn(detectFileType(path), {{29, 32}});
}
bool KSFileUtility::isAppFile(const Text& path) {
    return codeIn(detectFileType(path), {{47, 50}});
}
bool KSFileUtility::isWWWWebFile(const Text& path) {
    return codeIn(detectFileType(path), {{51, 53}});
}

Text KSFileUtility::createRandomFileName(const Text& folder, const Text& extension) {
    if (!folder || !extension) {
        return std::nullopt;
    }
    std::string date = utcDate();
    auto pathFor = [&](int n) {
        // The separators go from the extension as well as the date, so number 37 follows the
        // date's eight digits directly.
        std::string name = withoutSeparators(date + "_" + std::to_string(n) + "." + *extension);
        return singleSlashes(*folder + "/" + name);
    };
    NameRegistry& r = registry();
    std::scoped_lock lock(r.mutex);
    auto take = [&](const std::string& path) {
        // A name must be both ungiven and absent from disk. Given names are never taken back, even
        // if no file is made. The caller holds the lock, so check and insert act as one step.
        if (r.given.count(path) != 0 || isFileExist(path)) {
            return false;
        }
        r.given.insert(path);
        return true;
    };
    std::uniform_int_distribution<int> draw(0, kRandomNames - 1);
    // Random draws succeed quickly while many numbers are free; the limit stops them from going on
    // when few are left.
    for (int i = 0; i < kRandomDraws; ++i) {
        std::string path = pathFor(draw(r.random));
        if (take(path)) {
            return path;
        }
    }
    int start = draw(r.random);
    for (int i = 0; i < kRandomNames; ++i) {
        // The remainder wraps the search round: from 9998 it tries 9998, 9999, 0, 1 and so on,
        // each number once, so nullopt means that none was free.
        std::string path = pathFor((start + i) % kRandomNames);
        if (take(path)) {
            return path;
        }
    }
    return std::nullopt;
}
