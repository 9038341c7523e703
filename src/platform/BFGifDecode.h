#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The frame's image rectangle in the logical screen.
struct GifFrameArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// One frame of an animated GIF: opened by a graphic control extension, it
// holds the image that follows as a standalone single-frame GIF89a
// document that any GIF decoder shows.
struct AnimatedGifFrame {
    std::string data;    // the standalone document; empty when cut off
    std::string header;  // the 8-byte graphic control extension
    double delay = 0;    // hundredths of a second, as in the file
    int disposalMethod = 0;
    GifFrameArea area;
};

// The frame records of a GIF and its logical screen.
struct GifFrames {
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<AnimatedGifFrame> frames;
};

// The block walker over a GIF file. GIFs come from peers and the cloud, so
// the walk refuses (with a log line) a logical screen over
// codec.gifMaxCanvasPixels, more frames than codec.gifMaxFrames and more
// decoded canvas bytes (frames x screen x 4) than codec.gifMaxDecodedBytes,
// before anything of that size exists.
class BFGifDecode {
public:
    // Whether the data starts "GIF8".
    static bool isGifImage(std::string_view bytes);

    // The frame records of the data; nothing for 3 bytes or fewer, data that
    // is not a GIF, a GIF refused by the bounds, a GIF without any graphic
    // control extension, or a walk cancelled through the flag.
    static std::optional<GifFrames> getGifFrames(std::string_view bytes,
                                                 const std::atomic<bool>* cancel = nullptr);

private:
    explicit BFGifDecode(std::string_view bytes, const std::atomic<bool>* cancel);

    bool decodeGIF();
    bool GIFReadExtensions();
    bool GIFReadDescriptor();
    bool GIFGetBytes(std::size_t n);
    bool GIFSkipBytes(std::size_t n);
    bool cancelled() const;
    bool openFrame(const std::string& header);

    std::string_view GIF_pointer;
    std::string GIF_buffer;
    std::string GIF_screen;
    std::string GIF_global;
    std::vector<AnimatedGifFrame> GIF_frames;
    int GIF_sorted = 0;
    int GIF_colorS = 0;
    int GIF_colorC = 0;
    int GIF_colorF = 0;
    std::size_t dataPointer = 0;
    const std::atomic<bool>* mCancel = nullptr;
    bool mRefused = false;
    int mScreenWidth = 0;
    int mScreenHeight = 0;
    std::uint64_t mMaxFrames = 0;
    std::uint64_t mMaxDecodedBytes = 0;
};

}  // namespace platform
