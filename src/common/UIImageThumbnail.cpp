/*
 * Makes thumbnails either by covering a box with the proportions kept or by stretching to an exact
 * size. The covering path first passes the picture through centralPart, which limits extreme
 * shapes; the stretching path does not. Both round their sides with pixels and check the result
 * with withinBound before any scaling is done. Source images are shared and left unchanged.
 */
#include "common/UIImageThumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/Settings.h"

namespace {

// At least 1, so a thin side such as 0.3 does not vanish.
int pixels(double size) {
    return static_cast<int>(std::clamp(std::lround(size), 1L, 1L << 30));
}

// Multiplied in 64 bits, since two sides of up to 2^30 would overflow int.
bool withinBound(int width, int height) {
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <=
           platform::settings()->codec.imageMaxPixels;
}

}  // namespace

UIImageThumbnail::ImagePtr UIImageThumbnail::thumbnailWithImageWithOutScale(const ImagePtr& image,
                                                                            double width,
                                                                            double height) {
    if (!image || image->empty()) {
        return image;
    }
    ImagePtr part = centralPart(image);
    // The picture's own size: a decoder that scaled it down rounded its
    // sides, which would skew the proportions.
    const double iw = part->sourceWidth();
    const double ih = part->sourceHeight();
    if (width > iw || height > ih) {
        return part;
    }
    // Written as a negation so that NaN is refused too.
    if (!(width > 0) || !(height > 0)) {
        return nullptr;
    }
    double w = width;
    double h = height;
    // The box is relatively wider than the picture, so the width is matched and the height
    // overflows. Otherwise the height is matched: a 400 x 300 picture in a 100 x 100 box gives 133
    // x 100.
    if (width / height > iw / ih) {
        h = width * ih / iw;
    } else {
        w = height * iw / ih;
    }
    if (!withinBound(pixels(w), pixels(h))) {
        return nullptr;
    }
    return std::make_shared<const platform::Image>(part->resized(pixels(w), pixels(h)));
}

UIImageThumbnail::ImagePtr UIImageThumbnail::thumbnailWithImage(const ImagePtr& image, double width,
                                                                double height) {
    if (!image || image->empty() || !(width > 0) || !(height > 0) ||
        !withinBound(pixels(width), pixels(height))) {
        return nullptr;
    }
    return std::make_shared<const platform::Image>(image->resized(pixels(width), pixels(height)));
}

UIImageThumbnail::ImagePtr UIImageThumbnail::centralPart(const ImagePtr& image) {
    if (!image || image->empty()) {
        return image;
    }
    // Judged on the picture's own proportions, cut in the bitmap's pixels.
    const double sw = image->sourceWidth();
    const double sh = image->sourceHeight();
    // The share of each side to keep; at most one is below 1. For 3200 x 100, keepX is 100 * 16 /
    // 3200 = 0.5, which leaves 1600 x 100.
    const double keepX = std::min(1.0, sh * kMaxAspect / sw);
    const double keepY = std::min(1.0, sw * kMaxAspect / sh);
    if (keepX >= 1.0 && keepY >= 1.0) {
        return image;
    }
    int width = std::max(1, static_cast<int>(std::lround(image->width() * keepX)));
    int height = std::max(1, static_cast<int>(std::lround(image->height() * keepY)));
    platform::Image kept =
        image->cropped((image->width() - width) / 2, (image->height() - height) / 2, width, height);
    // Records the part's own uncut size, from which the covering path takes its proportions.
    kept.setSourceSize(static_cast<int>(std::lround(sw * keepX)),
                       static_cast<int>(std::lround(sh * keepY)));
    return std::make_shared<const platform::Image>(std::move(kept));
}
