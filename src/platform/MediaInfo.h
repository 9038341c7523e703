#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// What a media file holds, read from its container without decoding it.
struct MediaInfo {
    double durationSeconds = 0;  // 0 when the container does not tell
    bool hasAudio = false;
    bool hasVideo = false;
};

// Nothing (and the reason in `error`) when the file cannot be opened or its
// streams cannot be read.
std::optional<MediaInfo> readMediaInfo(const std::filesystem::path& path,
                                       std::string* error = nullptr);

}  // namespace platform
