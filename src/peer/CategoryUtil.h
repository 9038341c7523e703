#pragma once

#include <array>
#include <string_view>

#include "common/Text.h"

// The extension lists behind the engine's five file categories. A file
// falls in a list when the lower-cased extension of its name is in it; the
// lists share no extension. Class operations only.
class CategoryUtil {
public:
    CategoryUtil() = delete;

    static constexpr std::array<std::string_view, 5> kAudioExtensions = {"wav", "mid", "mp3", "wma",
                                                                         "ape"};
    static constexpr std::array<std::string_view, 12> kVideoExtensions = {
        "mov", "mpeg", "avi", "asf", "flv", "rm", "3gp", "wmv", "ts", "rmvb", "mp4", "mpg"};
    static constexpr std::array<std::string_view, 5> kImageExtensions = {"jpg", "png", "jpeg",
                                                                         "bmp", "gif"};
    static constexpr std::array<std::string_view, 3> kDocumentExtensions = {"txt", "doc", "docx"};

    static bool isAudioFile(const Text& name);
    static bool isVedioFile(const Text& name);
    static bool isDocumentFile(const Text& name);
    static bool isImageFile(const Text& name);
    // "image", "music", "video", "txt" or "other", tested in that order.
    static std::string_view getCatologNameWithFilename(const Text& name);
};
