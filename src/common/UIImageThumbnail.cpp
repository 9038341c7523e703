#include "common/UIImageThumbnail.h"

#include <algorithm>
#include <cmath>

namespace {

int pixels(double size) {
    return std::max(1, static_cast<int>(std::lround(size)));
}

}  // namespace

UIImageThumbnail::ImagePtr UIImageThumbnail::thumbnailWithImageWithOutScale(const ImagePtr& image,
                                                                            double width,
                                                                            double height) {
    if (!image || image->empty()) {
        return image;
    }
    // The picture's own size: a decoder that scaled it down rounded its
    // sides, which would skew the proportions.
    const double iw = image->sourceWidth();
    const double ih = image->sourceHeight();
    if (width > iw || height > ih) {
        return image;
    }
    if (!(width > 0) || !(height > 0)) {
        return nullptr;
    }
    double w = width;
    double h = height;
    if (width / height > iw / ih) {
        h = width * ih / iw;
    } else {
        w = height * iw / ih;
    }
    return std::make_shared<const platform::Image>(image->resized(pixels(w), pixels(h)));
}

UIImageThumbnail::ImagePtr UIImageThumbnail::thumbnailWithImage(const ImagePtr& image, double width,
                                                                double height) {
    if (!image || image->empty() || !(width > 0) || !(height > 0)) {
        return nullptr;
    }
    return std::make_shared<const platform::Image>(image->resized(pixels(width), pixels(height)));
}
