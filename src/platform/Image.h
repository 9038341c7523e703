#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An 8-bit RGB or RGBA bitmap (straight alpha), rows top to bottom with no
// padding, and its JPEG and PNG codecs. Decoding applies the EXIF
// orientation, so width and height are as the picture is meant to be seen.
class Image {
public:
    Image() = default;
    // A zero-filled (black, or clear with alpha) bitmap.
    Image(int width, int height, int channels);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    // The picture's own size when decoding scaled it down (DCT scaling),
    // else the bitmap's size; proportions are best read from these.
    int sourceWidth() const { return mSourceWidth > 0 ? mSourceWidth : mWidth; }
    int sourceHeight() const { return mSourceHeight > 0 ? mSourceHeight : mHeight; }
    void setSourceSize(int width, int height) {
        mSourceWidth = width;
        mSourceHeight = height;
    }
    int channels() const { return mChannels; }  // 3 RGB, 4 RGBA
    bool empty() const { return mPixels.empty(); }
    std::size_t stride() const { return static_cast<std::size_t>(mWidth) * mChannels; }
    std::uint8_t* row(int y) { return mPixels.data() + stride() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const {
        return mPixels.data() + stride() * static_cast<std::size_t>(y);
    }
    std::uint8_t* data() { return mPixels.data(); }
    const std::uint8_t* data() const { return mPixels.data(); }

    struct DecodeOptions {
        // When set, a JPEG is decoded at the smallest DCT scale (1/8 to 8/8)
        // whose picture still covers this box, so a thumbnail of a large
        // photo never holds the whole photo in memory.
        int coverWidth = 0;
        int coverHeight = 0;
        // Pictures of more pixels than this are refused; 0 takes the
        // codec.imageMaxPixels setting. What counts is the bitmap decoding
        // holds: after any scaling on decode, but the whole source for a
        // progressive JPEG (buffered whole by the decoder) and for an
        // interlaced PNG.
        std::uint64_t maxPixels = 0;
        // When set, only the central part of a picture whose long side is
        // at most this many times its short side is kept (a PNG is cut as
        // it is read), and the source size is that part's.
        int maxAspect = 0;
    };
    // A JPEG or PNG picture, by its signature; nothing for anything else,
    // damaged data or a picture beyond the pixel bound.
    static std::optional<Image> decode(std::string_view bytes, const DecodeOptions& options);
    static std::optional<Image> decode(std::string_view bytes) { return decode(bytes, {}); }
    static std::optional<Image> decodeFile(const std::filesystem::path& path,
                                           const DecodeOptions& options);

    // Baseline JPEG at quality 1 to 100 (alpha composed over black); PNG
    // keeps the alpha channel.
    std::optional<std::string> encodeJpeg(int quality) const;
    std::optional<std::string> encodePng() const;

    // The bitmap at the given size: each axis is area-averaged when it
    // shrinks and interpolated linearly when it grows. Alpha is averaged
    // with premultiplied colours so that clear pixels do not darken edges.
    Image resized(int width, int height) const;

    // The given rectangle of the bitmap (clipped to it); the source size
    // shrinks in proportion.
    Image cropped(int x, int y, int width, int height) const;

    // The bitmap turned as EXIF orientation 1 to 8 asks (1 and unknown
    // values leave it as it is).
    Image oriented(int orientation) const;

    // The orientation tag of an EXIF block (the TIFF structure after
    // "Exif\0\0"), 1 when there is none.
    static int exifOrientation(std::string_view tiff);

private:
    int mWidth = 0;
    int mHeight = 0;
    int mChannels = 0;
    int mSourceWidth = 0;
    int mSourceHeight = 0;
    std::vector<std::uint8_t> mPixels;
};

}  // namespace platform
