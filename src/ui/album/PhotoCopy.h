#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Text.h"

namespace platform {
class PhotoLibrary;
}

// A photo of the library copied into the local photo cache as a JPEG.
struct PhotoCopy {
    // Copies the photo at the URL into the folder under a random name,
    // written whole or not at all: the full picture at fullQuality, or its
    // thumbnail at thumbnailQuality when the full one does not come. Nothing
    // (logged) when the photo has left the library or is no longer a photo,
    // does not encode, or cannot be written.
    static std::optional<PhotoCopy> make(platform::PhotoLibrary& library, const std::string& url,
                                         const std::string& folder, int fullQuality,
                                         int thumbnailQuality);

    std::string localPath;
    std::string fileName;
    Text cid;
    std::uint64_t size = 0;
};
