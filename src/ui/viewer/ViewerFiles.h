#pragma once

#include <filesystem>
#include <string>

// File facts the viewers share.
namespace viewer_files {

// The file type of a GIF among the common utility's type codes.
inline constexpr int kGifFileType = 3;
// The peer engine's category of received pictures.
inline constexpr int kImageCategory = 2;

// Whether a regular file (or a link to one) stands at the path.
inline bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace viewer_files
