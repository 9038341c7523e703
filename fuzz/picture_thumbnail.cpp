// Pictures as a peer may send them: decoding against a thumbnail box with
// a small pixel bound and a small decoder memory bound, then the thumbnail
// job's scaling and encoding. Run libFuzzer with -malloc_limit_mb=64 so
// that any allocation beyond the bounds is a finding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/UIImageThumbnail.h"
#include "platform/Image.h"
#include "platform/Settings.h"

namespace {

constexpr std::uint64_t kMaxPixels = 1 << 22;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool configured = [] {
        platform::Settings::update([](platform::Settings& s) {
            s.codec.imageMaxPixels = kMaxPixels;
            s.codec.imageMaxDecodeBytes = 16 << 20;
            s.log.target = "none";
        });
        return true;
    }();
    (void)configured;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the box, so that boxes of every shape are met.
    int width = 1 + (size > 0 ? data[size - 1] % 200 : 80);
    int height = 1 + (size > 1 ? data[size - 2] % 200 : 60);
    platform::Image::DecodeOptions options;
    options.coverWidth = width;
    options.coverHeight = height;
    options.maxAspect = UIImageThumbnail::kMaxAspect;
    auto image = platform::Image::decode(bytes, options);
    if (!image) {
        return 0;
    }
    check(static_cast<std::uint64_t>(image->width()) * image->height() <= kMaxPixels);
    check(image->channels() == 3 || image->channels() == 4);
    auto shared = std::make_shared<const platform::Image>(std::move(*image));
    auto thumb = UIImageThumbnail::thumbnailWithImageWithOutScale(shared, width, height);
    if (thumb && !thumb->empty()) {
        check(thumb->width() <= (UIImageThumbnail::kMaxAspect + 1) * std::max(width, height) ||
              thumb == shared);
        check(thumb->height() <= (UIImageThumbnail::kMaxAspect + 1) * std::max(width, height) ||
              thumb == shared);
        check(thumb->encodeJpeg(80).has_value());
    }
    return 0;
}
