/*
 * Renders a view at scale 1 and copies the pixels into a four-channel platform image.
 */
#include "ui/kit/ViewSnapshot.h"

#include <cstring>

namespace kit {

std::optional<platform::Image> ViewSnapshot::snapshotImage() {
    // mView turns null once the view is destroyed.
    if (!mView || mView->bounds().width() < 1 || mView->bounds().height() < 1) {
        return std::nullopt;
    }
    // RGBA8888 keeps the same byte order on either endianness, four bytes a pixel.
    const QImage picture = mView->snapshot(1).convertToFormat(QImage::Format_RGBA8888);
    platform::Image image(picture.width(), picture.height(), 4);
    for (int y = 0; y < picture.height(); ++y) {
        std::memcpy(image.row(y), picture.constScanLine(y), image.stride());
    }
    return image;
}

}  // namespace kit
