#pragma once

#include <filesystem>
#include <optional>

#include "platform/Image.h"

namespace platform {

// The first picture of a video file, upright as the recording asks (its
// rotation), scaled down to fit within maxWidth x maxHeight (never up);
// nothing when the file cannot be read or holds no video frame. Decoding
// stops at the first frame.
std::optional<Image> firstVideoFrame(const std::filesystem::path& path, int maxWidth,
                                     int maxHeight);

}  // namespace platform
