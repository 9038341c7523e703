// A photo's EXIF date as the library reads it from any picture in the
// pictures folder: the JPEG segment walk, then the TIFF block, and the TIFF
// reader on raw bytes too.
#include <cstdint>
#include <string_view>

#include "platform/ExifDate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto block = platform::ExifDate::jpegExifBlock(bytes)) {
        (void)platform::ExifDate::dateTimeOriginal(*block);
    }
    (void)platform::ExifDate::dateTimeOriginal(bytes);
    return 0;
}
