#pragma once

#include <memory>

#include "platform/Image.h"

// Scaling of pictures for thumbnails. Sizes are in pixels (points at
// scale 1). Class operations only.
class UIImageThumbnail {
public:
    UIImageThumbnail() = delete;

    using ImagePtr = std::shared_ptr<const platform::Image>;

    // Cover scaling: the image itself when the box is wider or taller than
    // the image (no enlarging); otherwise a new image with the image's
    // aspect ratio of which one side equals the box's and the other is at
    // least as large. Nothing for no image or an empty box.
    static ImagePtr thumbnailWithImageWithOutScale(const ImagePtr& image, double width,
                                                   double height);
    // The image stretched to exactly width x height; nothing for no image
    // or an empty box.
    static ImagePtr thumbnailWithImage(const ImagePtr& image, double width, double height);
};
