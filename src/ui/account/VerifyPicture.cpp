/*
 * Decodes picture bytes into a QImage of its own, or gives nothing when they do not decode.
 */
#include "ui/account/VerifyPicture.h"

#include "platform/Image.h"

std::optional<QImage> VerifyPicture::decode(std::string_view bytes, std::uint64_t maxPixels) {
    platform::Image::DecodeOptions options;
    options.maxPixels = maxPixels;
    auto image = platform::Image::decode(bytes, options);
    if (!image || image->empty()) {
        return std::nullopt;
    }
    const auto format = image->channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage view(image->data(), image->width(), image->height(),
                static_cast<qsizetype>(image->stride()), format);
    // The QImage above only borrows the decoded buffer, which is freed on return.
    return view.copy();
}
