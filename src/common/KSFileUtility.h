#pragma once

#include <array>
#include <string_view>

#include "common/Text.h"

// File types by extension, their categories, and collision-free random file
// names for files the application writes. Class operations only.
class KSFileUtility {
public:
    KSFileUtility() = delete;

    struct Extension {
        std::string_view name;
        int code;
    };
    // Compared in this order, ignoring case; the first equal entry wins.
    static constexpr std::array<Extension, 57> kExtensions = {{
        {"png", 1},   {"jpg", 2},   {"gif", 3},   {"bmp", 4},   {"jpeg", 5},     {"m4v", 8},
        {"mp4", 10},  {"xv", 11},   {"mov", 9},   {"mp3", 12},  {"pdf", 21},     {"txt", 20},
        {"doc", 22},  {"docx", 23}, {"xls", 24},  {"xlsx", 25}, {"ppt", 26},     {"pptx", 27},
        {"flv", 28},  {"rmvb", 33}, {"3gp", 34},  {"rm", 35},   {"wmv", 36},     {"avi", 37},
        {"ts", 38},   {"asf", 39},  {"mpg", 40},  {"mkv", 41},  {"mpv", 42},     {"lrc", 43},
        {"zip", 30},  {"rar", 29},  {"wma", 44},  {"flac", 45}, {"f4v", 46},     {"exe", 47},
        {"bat", 49},  {"com", 50},  {"msi", 48},  {"7z", 31},   {"torrent", 32}, {"tif", 6},
        {"tiff", 7},  {"ra", 13},   {"ram", 14},  {"wav", 15},  {"ape", 16},     {"acc", 17},
        {"ogg", 18},  {"aac", 19},  {"html", 51}, {"htm", 52},  {"php", 53},     {"aif", 54},
        {"aiff", 55}, {"caf", 56},  {"m4a", 57},
    }};

    // A file or folder exists at the path (symbolic links followed).
    static bool isFileExist(const Text& path);
    // 1 to 57 by the extension table, 0 for any other extension, none or nil.
    static int detectFileType(const Text& path);

    static bool isAudioFile(const Text& path);
    static bool isImageFile(const Text& path);
    static bool isVedioFile(const Text& path);
    static bool isDocumentFile(const Text& path);
    static bool isArchiveFile(const Text& path);
    static bool isAppFile(const Text& path);
    static bool isWWWWebFile(const Text& path);

    // A path in the folder named after today's UTC date (yyyyMMdd) and a
    // number below 10000, with the extension ("20260101" "1234" "." "jpg";
    // spaces, "_", "-" and ":" removed, also from the extension), where
    // nothing exists yet and that no other caller in this process was given.
    // Nothing for a nil argument or when every number of the day is taken.
    static Text createRandomFileName(const Text& folder, const Text& extension);

    // The path's extension: what follows the last "." of its last component.
    static std::string pathExtension(std::string_view path);
};
