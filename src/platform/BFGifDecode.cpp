/*
 * Splits a GIF into its frames without decompressing any pixels: each image is copied, still
 * LZW-coded, into a small GIF document of its own. One cursor runs over the data and each read
 * replaces the shared buffer, so a block must be copied out before the next read. The walk goes by
 * introducer bytes: a graphic control extension adds a frame record, and an image that follows
 * fills the newest record. A broken limit and a raised cancel flag stop the walk through the same
 * check, and then no frames are returned.
 */
#include "platform/BFGifDecode.h"

#include "platform/Log.h"
#include "platform/Settings.h"

namespace platform {

namespace {

// Little-endian, so bytes 2C 01 give 300. The caller must make sure that at + 1 is inside the
// string.
int le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

}  // namespace

bool BFGifDecode::isGifImage(std::string_view bytes) {
    return bytes.size() >= 4 && bytes.substr(0, 4) == "GIF8";
}

BFGifDecode::BFGifDecode(std::string_view bytes, const std::atomic<bool>* cancel)
    : GIF_pointer(bytes), mCancel(cancel) {}

std::optional<GifFrames> BFGifDecode::getGifFrames(std::string_view bytes,
                                                   const std::atomic<bool>* cancel) {
    if (bytes.size() <= 3 || !isGifImage(bytes)) {
        return std::nullopt;
    }
    BFGifDecode decoder(bytes, cancel);
    if (!decoder.decodeGIF() || decoder.GIF_frames.empty()) {
        return std::nullopt;
    }
    GifFrames result;
    result.screenWidth = decoder.mScreenWidth;
    result.screenHeight = decoder.mScreenHeight;
    result.frames = std::move(decoder.GIF_frames);
    return result;
}

// A refusal counts as a cancellation, so the loops that poll this stop for either, and decodeGIF
// reports both as false.
bool BFGifDecode::cancelled() const {
    return mRefused || (mCancel != nullptr && mCancel->load(std::memory_order_relaxed));
}

bool BFGifDecode::GIFGetBytes(std::size_t n) {
    GIF_buffer.clear();
    // The cursor moves only after this check and so never passes the end, which keeps the unsigned
    // subtraction from wrapping. A failed read leaves the cursor where it was.
    if (GIF_pointer.size() - dataPointer < n) {
        return false;
    }
    GIF_buffer.assign(GIF_pointer.substr(dataPointer, n));
    dataPointer += n;
    return true;
}

bool BFGifDecode::GIFSkipBytes(std::size_t n) {
    if (GIF_pointer.size() - dataPointer < n) {
        return false;
    }
    dataPointer += n;
    return true;
}

// Returns false when the GIF is refused or the walk cancelled.
bool BFGifDecode::decodeGIF() {
    // The limits come from one settings snapshot, so a change of settings during the walk does not
    // move them.
    const auto current = settings();
    mMaxFrames = current->codec.gifMaxFrames;
    mMaxDecodedBytes = current->codec.gifMaxDecodedBytes;
    dataPointer = 0;
    GIF_frames.clear();
    if (!GIFSkipBytes(6) || !GIFGetBytes(7)) {
        return true;  // no frame: the caller sees none
    }
    GIF_screen = GIF_buffer;
    mScreenWidth = le16(GIF_screen, 0);
    mScreenHeight = le16(GIF_screen, 2);
    const std::uint64_t pixels = static_cast<std::uint64_t>(mScreenWidth) * mScreenHeight;
    if (pixels > current->codec.gifMaxCanvasPixels) {
        logf("GIF refused: its canvas of %d x %d is over %llu pixels", mScreenWidth, mScreenHeight,
             static_cast<unsigned long long>(current->codec.gifMaxCanvasPixels));
        return false;
    }
    const auto packed = static_cast<std::uint8_t>(GIF_screen[4]);
    GIF_colorF = (packed >> 7) & 1;
    GIF_sorted = (packed >> 3) & 1;
    GIF_colorC = packed & 7;
    // The stored size is an exponent: 7 means 2 << 7 = 256 colours, a table of 768 bytes.
    GIF_colorS = 2 << GIF_colorC;
    if (GIF_colorF == 1 && GIFGetBytes(3 * static_cast<std::size_t>(GIF_colorS))) {
        GIF_global = GIF_buffer;
    }
    // A byte that is none of the three introducers is passed over, which also takes care of zero
    // bytes left behind by an extension scan.
    while (!cancelled() && GIFGetBytes(1)) {
        const char c = GIF_buffer[0];
        if (c == ',') {
            GIFReadDescriptor();
        } else if (c == '!') {
            GIFReadExtensions();
        } else if (c == ';') {
            break;
        }
    }
    GIF_buffer.clear();
    GIF_screen.clear();
    GIF_global.clear();
    return !cancelled();
}

bool BFGifDecode::openFrame(const std::string& header) {
    const std::uint64_t canvasBytes =
        static_cast<std::uint64_t>(mScreenWidth) * mScreenHeight * 4;
    if (GIF_frames.size() >= mMaxFrames) {
        logf("GIF refused: more than %llu frames", static_cast<unsigned long long>(mMaxFrames));
        mRefused = true;
        return false;
    }
    // Counts the frame about to be added: on a 100 x 100 screen the third is checked as 3 * 40000
    // = 120000 bytes. The check comes before the record is stored.
    if (canvasBytes * (GIF_frames.size() + 1) > mMaxDecodedBytes) {
        logf("GIF refused: %zu frames of %d x %d decode to more than %llu bytes",
             GIF_frames.size() + 1, mScreenWidth, mScreenHeight,
             static_cast<unsigned long long>(mMaxDecodedBytes));
        mRefused = true;
        return false;
    }
    AnimatedGifFrame frame;
    frame.header = header;
    const auto data = static_cast<std::uint8_t>(header[3]);
    frame.disposalMethod = (data >> 2) & 7;
    frame.delay = le16(header, 4);
    GIF_frames.push_back(std::move(frame));
    return true;
}

// Every extension is scanned to its first zero byte; a graphic control
// extension (0xF9 then its block size 4) opens a frame record instead.
bool BFGifDecode::GIFReadExtensions() {
    if (!GIFGetBytes(1)) {
        return false;
    }
    auto current = static_cast<std::uint8_t>(GIF_buffer[0]);
    while (current != 0 && !cancelled()) {
        const std::uint8_t previous = current;
        if (!GIFGetBytes(1)) {
            return false;
        }
        current = static_cast<std::uint8_t>(GIF_buffer[0]);
        if (current == 4 && previous == 0xF9) {
            // Four bytes of control data and the zero that ends them. With the three bytes put in
            // front, the flags land at offset 3 and the delay at 4, where openFrame reads them.
            if (!GIFGetBytes(5)) {
                return false;
            }
            return openFrame(std::string("\x21\xF9\x04", 3) + GIF_buffer);
        }
    }
    return true;
}

bool BFGifDecode::GIFReadDescriptor() {
    if (cancelled() || !GIFGetBytes(9)) {
        return false;
    }
    std::string descriptor = GIF_buffer;
    // An image before any graphic control extension is read and dropped.
    AnimatedGifFrame* frame = GIF_frames.empty() ? nullptr : &GIF_frames.back();
    if (frame != nullptr) {
        frame->area = {le16(descriptor, 0), le16(descriptor, 2), le16(descriptor, 4),
                       le16(descriptor, 6)};
    }
    const auto packed = static_cast<std::uint8_t>(descriptor[8]);
    // From here on the flag speaks for this image, no longer for the screen. The screen's own sort
    // flag and table size stay in GIF_sorted and GIF_colorC, the fallback for images without a
    // table.
    GIF_colorF = (packed >> 7) & 1;
    int sorted = GIF_sorted;
    int sizeBits = GIF_colorC;
    if (GIF_colorF == 1) {
        sorted = (packed >> 5) & 1;
        sizeBits = packed & 7;
    }
    if (GIF_screen.size() == 7) {
        // The image's own colour table becomes the global table of the new document, so the flag
        // 0x80, the sort bit and the size are rewritten and only the colour resolution (0x70) is
        // kept. A local table of 16 colours has size bits 3 and takes 48 bytes.
        GIF_screen[4] = static_cast<char>(sizeBits | (sorted ? 0x88 : 0x80) |
                                          (static_cast<std::uint8_t>(GIF_screen[4]) & 0x70));
    }
    std::string document = "GIF89a";
    document += GIF_screen;
    if (GIF_colorF == 1) {
        if (!GIFGetBytes(3 * static_cast<std::size_t>(2 << sizeBits))) {
            return false;
        }
        document += GIF_buffer;
    } else {
        document += GIF_global;
    }
    if (frame != nullptr) {
        document += frame->header;
    }
    document += ',';
    // Only the interlace bit survives: the local table has moved to the front of the document, and
    // a decoder told of one here would read image data as colours.
    descriptor[8] = static_cast<char>(packed & 0x40);
    document += descriptor;
    // This byte is the LZW minimum code size, which stands before the data blocks.
    if (!GIFGetBytes(1)) {
        return false;
    }
    document += GIF_buffer;
    while (!cancelled()) {
        if (!GIFGetBytes(1)) {
            return false;
        }
        const auto size = static_cast<std::uint8_t>(GIF_buffer[0]);
        document += GIF_buffer;
        if (size == 0) {
            document += ';';
            // The record gets its document only when the closing zero-length block has been
            // reached, so an image cut off midway does not store a partial one.
            if (frame != nullptr) {
                frame->data = std::move(document);
            }
            return true;
        }
        if (!GIFGetBytes(size)) {
            return false;
        }
        document += GIF_buffer;
    }
    return false;
}

}  // namespace platform
