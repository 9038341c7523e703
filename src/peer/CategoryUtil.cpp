/*
 * Sorts files into categories by the extension of the name alone, without looking at their
 * content. Each test goes through inList(), and a missing name, an empty extension or an unlisted
 * one ends as "other".
 */
#include "peer/CategoryUtil.h"

#include <algorithm>
#include <string>

#include "common/KSFileUtility.h"

namespace {

template <std::size_t N>
bool inList(const Text& name, const std::array<std::string_view, N>& list) {
    if (!name) {
        return false;
    }
    std::string extension = KSFileUtility::pathExtension(*name);
    // Folds ASCII letters only, whatever the locale: "MP3" matches "mp3". List entries must
    // therefore be lower case.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return !extension.empty() && std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

bool CategoryUtil::isAudioFile(const Text& name) {
    return inList(name, kAudioExtensions);
}

bool CategoryUtil::isVedioFile(const Text& name) {
    return inList(name, kVideoExtensions);
}

bool CategoryUtil::isDocumentFile(const Text& name) {
    return inList(name, kDocumentExtensions);
}

bool CategoryUtil::isImageFile(const Text& name) {
    return inList(name, kImageExtensions);
}

// The lists share no extension, so the order does not affect the result; an extension put in two
// lists would go to the one tested first.
std::string_view CategoryUtil::getCatologNameWithFilename(const Text& name) {
    if (isImageFile(name)) {
        return "image";
    }
    if (isAudioFile(name)) {
        return "music";
    }
    if (isVedioFile(name)) {
        return "video";
    }
    if (isDocumentFile(name)) {
        return "txt";
    }
    return "other";
}
