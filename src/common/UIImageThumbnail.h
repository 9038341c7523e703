#pragma once

#include <memory>

#include "platform/Image.h"

// Scaling of pictures for thumbnails. Sizes are in pixels (points at
// scale 1). Class operations only.
class UIImageThumbnail {
public:
    UIImageThumbnail() = delete;

    using ImagePtr = std::shared_ptr<const platform::Image>;

    // The longest a thumbnail's long side may be against its short side: a
    // picture more extreme than this is cut to its central part, so that
    // its thumbnail stays within a few times the requested box.
    static constexpr int kMaxAspect = 16;

    // The central part of the image whose long side is at most kMaxAspect
    // times its short side: the image itself when it is within.
    static ImagePtr centralPart(const ImagePtr& image);

    // Cover scaling: the image itself when the box is wider or taller than
    // the image (no enlarging); otherwise a new image with the image's
    // aspect ratio of which one side equals the box's and the other is at
    // least as large. Nothing for no image, an empty box or a result of
    // more pixels than codec.imageMaxPixels. An image of a more extreme
    // aspect than kMaxAspect gives the thumbnail of its central part.
    static ImagePtr thumbnailWithImageWithOutScale(const ImagePtr& image, double width,
                                                   double height);
    // The image stretched to exactly width x height; nothing for no image,
    // an empty box or a box of more pixels than codec.imageMaxPixels.
    static ImagePtr thumbnailWithImage(const ImagePtr& image, double width, double height);
};
