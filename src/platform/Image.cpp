/*
 * Decodes JPEG and PNG pictures into 8-bit pixels, reduced on the way in when a cover box is
 * given, and encodes, scales, crops and turns them. The leading bytes pick the decoder, which
 * checks the sizes against the bounds before it allocates pixels. JPEG shrinks by libjpeg's
 * eighths and PNG by averaging blocks of pixels; the Exif orientation is applied to the reduced
 * result, and the size it stands for is recorded after that. Both libraries leave a fatal error by
 * longjmp, which runs no destructors, so each decode or encode is split in two: an inner function
 * that may be jumped out of, and a caller that owns the state and releases it either way.
 */
#include "platform/Image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <jpeglib.h>
#include <png.h>

#include "platform/FileUtil.h"
#include "platform/JpegErrors.h"
#include "platform/Settings.h"

namespace platform {

namespace {

// The start-of-image marker and the 0xFF that opens whichever marker follows; the byte after those
// differs between kinds of JPEG.
constexpr unsigned char kJpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The length is given because the text holds zero bytes: without it the view would end after the
// four letters.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::uint16_t kOrientationTag = 0x0112;

// The size is checked first, so input shorter than the signature is no match and is not read past
// its end.
bool startsWith(std::string_view bytes, const unsigned char* signature, std::size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), signature, size) == 0;
}

// Zero in the options means that the caller sets no bound of its own. The bound is compared with
// the pixels held, which after a reduction are far fewer than the file's.
std::uint64_t pixelBound(const Image::DecodeOptions& options) {
    return options.maxPixels != 0 ? options.maxPixels : settings()->codec.imageMaxPixels;
}

// The part of a picture kept for its thumbnail, in the picture's own
// pixels, and the whole number of pixels along each side of it that are
// averaged into one.
struct Reduction {
    // The offset and size of the part kept, before any averaging.
    int x = 0, y = 0, width = 0, height = 0;
    int factor = 1;
    // Rounded up, so that a last block narrower than the others still gives a pixel: width 10 with
    // factor 4 gives (10 + 3) / 4 = 3, the third made of 2 columns.
    int outWidth() const { return (width + factor - 1) / factor; }
    int outHeight() const { return (height + factor - 1) / factor; }
};

// The central part of a width x height picture whose long side is at most
// maxAspect times its short side (all of it when 0 or within).
Reduction centralPart(int width, int height, int maxAspect) {
    Reduction r{0, 0, width, height, 1};
    if (maxAspect > 0) {
        // The product is taken in 64 bits, as it may pass an int. Once the test holds it is below
        // the width, so the int product in the branch fits. 1000 x 100 with maxAspect 3 keeps
        // width 300 from x = 350.
        if (static_cast<std::int64_t>(width) > static_cast<std::int64_t>(height) * maxAspect) {
            r.width = height * maxAspect;
            r.x = (width - r.width) / 2;
        } else if (static_cast<std::int64_t>(height) >
                   static_cast<std::int64_t>(width) * maxAspect) {
            r.height = width * maxAspect;
            r.y = (height - r.height) / 2;
        }
    }
    return r;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegDecodeState {
    jpeg_decompress_struct info;
    // The decompressor points at the manager in here, so the state must stay where it is while the
    // decompressor lives.
    JpegError error;
    // Kept here and not in the decoding function, where a jump would skip the destructor and leak
    // the pixels.
    Image image;
    std::vector<std::uint8_t> cmykRow;
    // 1 means upright as stored, and stays when the file has no Exif block.
    int orientation = 1;
};

// Where the compressed bytes come from: memory, or a file read as the
// decoder asks for them.
struct JpegSource {
    std::string_view bytes;
    // When null, the bytes above are read instead.
    FILE* file = nullptr;
};

// Fills s.image with the picture as stored, at the smallest scale that covers the box; turning and
// cropping are left to decodeJpeg. False means a jump or a bound passed, and in both cases the
// caller still has to destroy s.info.
bool decodeJpegInto(JpegDecodeState& s, JpegSource source, const Image::DecodeOptions& o) {
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = onJpegError;
    s.error.manager.emit_message = onJpegMessage;
    // Set before the object is made: making it may fail too (out of memory),
    // and the caller's destroy then finds it empty.
    if (setjmp(s.error.jump)) {
        return false;
    }
    jpeg_create_decompress(&s.info);
    if (source.file != nullptr) {
        // Reads from the stream's current position, so the caller must have rewound it after
        // looking at the signature.
        jpeg_stdio_src(&s.info, source.file);
    } else {
        jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(source.bytes.data()),
                     static_cast<unsigned long>(source.bytes.size()));
    }
    // libjpeg drops APP1 markers unless told to keep them, and must be told before the header is
    // read. 0xFFFF covers the longest a marker can be.
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
    // Beyond this the decoder would need a backing store, which it does not
    // have: the file fails instead of holding more.
    s.info.mem->max_memory_to_use = static_cast<long>(std::clamp<std::uint64_t>(
        settings()->codec.imageMaxDecodeBytes, 1, std::numeric_limits<long>::max()));
    // TRUE demands a picture: a stream of tables alone is an error and ends in the jump.
    jpeg_read_header(&s.info, TRUE);
    // A progressive file is buffered whole, whatever the output scale: its
    // pixels and its coefficients must fit before anything is allocated.
    if (jpeg_has_multiple_scans(&s.info)) {
        // Measured on the full size, not the scaled one, since the scale does not make this
        // buffering smaller.
        if (static_cast<std::uint64_t>(s.info.image_width) * s.info.image_height > pixelBound(o)) {
            return false;
        }
        // A block takes 64 coefficients of 2 bytes, 128 in all. 4000 x 3000 with colour halved
        // both ways has 500 x 375 + 2 x 250 x 188 = 281500 blocks, about 36 MB.
        std::uint64_t coefficients = 0;
        for (int c = 0; c < s.info.num_components; ++c) {
            const jpeg_component_info& component = s.info.comp_info[c];
            coefficients += std::uint64_t{component.width_in_blocks} * component.height_in_blocks *
                            sizeof(JBLOCK);
        }
        if (coefficients > settings()->codec.imageMaxDecodeBytes) {
            return false;
        }
    }
    for (jpeg_saved_marker_ptr m = s.info.marker_list; m != nullptr; m = m->next) {
        std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
        // Other metadata travels in APP1 too, so the header has to match. A marker shorter than
        // the header gives a shorter substr and does not match.
        if (m->marker == JPEG_APP0 + 1 && data.substr(0, kExifHeader.size()) == kExifHeader) {
            // Without the header the data starts at the TIFF byte order mark, from which the
            // offsets inside it count.
            s.orientation = Image::exifOrientation(data.substr(kExifHeader.size()));
            break;
        }
    }
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so these rows come out with four
    // channels and are converted below.
    bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Orientations 5 to 8 swap the sides. The cover box is meant for the upright picture, so it is
    // swapped to be compared with the stored one.
    bool turned = s.orientation >= 5 && s.orientation <= 8;
    int wantWidth = turned ? o.coverHeight : o.coverWidth;
    int wantHeight = turned ? o.coverWidth : o.coverHeight;
    s.info.scale_denom = 8;
    s.info.scale_num = 8;
    if (wantWidth > 0 && wantHeight > 0) {
        // Tries the scales from 1/8 up and stops at the first that covers both sides. 4000 x 3000
        // for a box of 600 x 600: 1/8 gives 500 x 375, too small, and 2/8 gives 1000 x 750, which
        // is taken.
        for (unsigned num = 1; num < 8; ++num) {
            s.info.scale_num = num;
            jpeg_calc_output_dimensions(&s.info);
            if (s.info.output_width >= static_cast<unsigned>(wantWidth) &&
                s.info.output_height >= static_cast<unsigned>(wantHeight)) {
                break;
            }
            // Set back after each miss, so that a loop that finds no scale leaves the full size.
            s.info.scale_num = 8;
        }
    }
    // Needed again: the last call in the loop may have been for a scale since given up, and
    // without a box there was none.
    jpeg_calc_output_dimensions(&s.info);
    // Here the scaled size counts, so a huge picture with a single scan passes when its reduction
    // fits.
    if (static_cast<std::uint64_t>(s.info.output_width) * s.info.output_height > pixelBound(o)) {
        return false;
    }
    jpeg_start_decompress(&s.info);
    s.image =
        Image(static_cast<int>(s.info.output_width), static_cast<int>(s.info.output_height), 3);
    if (cmyk) {
        s.cmykRow.resize(static_cast<std::size_t>(s.info.output_width) * 4);
    }
    while (s.info.output_scanline < s.info.output_height) {
        // Taken before the read, which moves output_scanline on.
        int y = static_cast<int>(s.info.output_scanline);
        // RGB rows are decoded straight into the image; CMYK ones pass through the spare row.
        JSAMPROW row = cmyk ? s.cmykRow.data() : s.image.row(y);
        jpeg_read_scanlines(&s.info, &row, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted; libjpeg hands it on as stored.
            bool inverted = s.info.saw_Adobe_marker;
            std::uint8_t* out = s.image.row(y);
            for (unsigned x = 0; x < s.info.output_width; ++x) {
                const std::uint8_t* p = &s.cmykRow[x * 4];
                // Brought to 255 for no ink, whichever way it was stored; the colours below
                // likewise.
                int k = inverted ? p[3] : 255 - p[3];
                for (int c = 0; c < 3; ++c) {
                    int v = inverted ? p[c] : 255 - p[c];
                    // What the colour ink leaves times what the black leaves, rounded: v = 200 and
                    // k = 128 give (25600 + 127) / 255 = 100.
                    out[x * 3 + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
                }
            }
        }
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

std::optional<Image> decodeJpeg(JpegSource source, const Image::DecodeOptions& options) {
    // make_unique zeroes the state, so destroying a decompressor that was never fully made finds
    // nothing to free.
    auto state = std::make_unique<JpegDecodeState>();
    bool ok = decodeJpegInto(*state, source, options);
    // Must run after success and failure alike. It frees what the library allocated; the plain
    // header fields of info are still read below.
    jpeg_destroy_decompress(&state->info);
    if (!ok) {
        return std::nullopt;
    }
    // Turned before the source size is set, because a turned copy does not carry that size over.
    Image image = state->image.oriented(state->orientation);
    bool turned = state->orientation >= 5 && state->orientation <= 8;
    auto width = static_cast<int>(state->info.image_width);
    auto height = static_cast<int>(state->info.image_height);
    image.setSourceSize(turned ? height : width, turned ? width : height);
    // The decoder has delivered the whole picture, so the crop comes last here, where the PNG path
    // leaves the outer parts out while reading.
    if (options.maxAspect > 0) {
        // The part kept, in source pixels, then in the bitmap's.
        Reduction part = centralPart(image.sourceWidth(), image.sourceHeight(), options.maxAspect);
        // Bitmap pixels per source pixel. A source of 4000 x 1000 decoded to 1000 x 250 gives
        // 0.25; with maxAspect 2 the part at x = 1000, width 2000, becomes x = 250, width 500.
        double sx = static_cast<double>(image.width()) / image.sourceWidth();
        double sy = static_cast<double>(image.height()) / image.sourceHeight();
        if (part.width != image.sourceWidth() || part.height != image.sourceHeight()) {
            // At least one pixel a side, as a thin part may round to nothing.
            Image kept =
                image.cropped(static_cast<int>(part.x * sx), static_cast<int>(part.y * sy),
                              std::max(1, static_cast<int>(std::lround(part.width * sx))),
                              std::max(1, static_cast<int>(std::lround(part.height * sy))));
            // Replaces the size that cropped() worked out from the rounded bitmap with the exact
            // one.
            kept.setSourceSize(part.width, part.height);
            return kept;
        }
    }
    return image;
}

struct JpegEncodeState {
    jpeg_compress_struct info;
    JpegError error;
    // Null at the start, which makes jpeg_mem_dest allocate the buffer with malloc; it is
    // therefore released with free.
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> rgbRow;
};

// Leaves the JPEG in s.memory and s.size. The format has no alpha, so four-channel pixels are laid
// over black. False means that the library jumped out.
bool encodeJpegInto(JpegEncodeState& s, const Image& image, int quality) {
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = onJpegError;
    s.error.manager.emit_message = onJpegMessage;
    if (setjmp(s.error.jump)) {
        return false;
    }
    jpeg_create_compress(&s.info);
    jpeg_mem_dest(&s.info, &s.memory, &s.size);
    s.info.image_width = static_cast<JDIMENSION>(image.width());
    s.info.image_height = static_cast<JDIMENSION>(image.height());
    s.info.input_components = 3;
    s.info.in_color_space = JCS_RGB;
    // Depends on the input colour space, so it follows that, and resets the tables, so the quality
    // comes after it.
    jpeg_set_defaults(&s.info);
    // TRUE holds the quantisation values to 8 bits, which baseline decoders require.
    jpeg_set_quality(&s.info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&s.info, TRUE);
    s.rgbRow.resize(static_cast<std::size_t>(image.width()) * 3);
    while (s.info.next_scanline < s.info.image_height) {
        const std::uint8_t* in = image.row(static_cast<int>(s.info.next_scanline));
        // The library's type is not const, but it only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(in);
        if (image.channels() == 4) {
            for (int x = 0; x < image.width(); ++x) {
                int a = in[x * 4 + 3];
                for (int c = 0; c < 3; ++c) {
                    // Colour times alpha, rounded: 200 at alpha 128 gives (25600 + 127) / 255 =
                    // 100, and alpha 0 gives black.
                    s.rgbRow[x * 3 + c] =
                        static_cast<std::uint8_t>((in[x * 4 + c] * a + 127) / 255);
                }
            }
            row = s.rgbRow.data();
        }
        jpeg_write_scanlines(&s.info, &row, 1);
    }
    jpeg_finish_compress(&s.info);
    return true;
}

// ---- PNG ----------------------------------------------------------------

// The most any one chunk may make libpng allocate (an eXIf or iCCP body, a
// decompressed text): a file cannot make the reader reserve more than
// this for data it has not yet read.
constexpr png_alloc_size_t kPngChunkMax = 1 << 20;
// Most ancillary chunks kept from one file.
constexpr png_uint_32 kPngChunkCacheMax = 128;
// Widest and tallest picture read: a row is held whole, so a row of this
// many pixels is the most a file can make the reader hold per row.
constexpr png_uint_32 kPngSideMax = 1000000;

// libpng requires that its error handler does not return. This one lands at the setjmp in
// decodePngInto, and the message is dropped.
[[noreturn]] void onPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Averages the rows of a picture, handed over one by one, into blocks of
// factor x factor pixels of the kept part. Colours are averaged weighted
// by their alpha, as the resize does.
class BlockAverager {
public:
    BlockAverager(const Reduction& r, int channels)
        : mR(r),
          mChannels(channels),
          mOut(r.outWidth(), r.outHeight(), channels),
          mSums(static_cast<std::size_t>(r.outWidth()) * channels, 0) {}

    // y counts from the top of the whole picture, and rows outside the kept part are ignored. The
    // kept rows must come in order, each once: the row number alone decides when a block is
    // finished.
    void addRow(int y, const std::uint8_t* row) {
        if (y < mR.y || y >= mR.y + mR.height) {
            return;
        }
        const int ch = mChannels;
        const std::uint8_t* in = row + static_cast<std::size_t>(mR.x) * ch;
        // Nothing to average: the kept stretch of the row is copied as it is.
        if (mR.factor == 1) {
            std::memcpy(mOut.row(y - mR.y), in, mOut.stride());
            return;
        }
        for (int x = 0; x < mR.width; ++x) {
            // The sums of the output pixel this column falls in: with factor 4, column 9 adds to
            // pixel 2.
            std::uint64_t* sum = &mSums[static_cast<std::size_t>(x / mR.factor) * ch];
            const std::uint8_t* p = in + static_cast<std::size_t>(x) * ch;
            if (ch == 4) {
                for (int c = 0; c < 3; ++c) {
                    // Weighted by alpha, so that the colour hidden in transparent pixels does not
                    // bleed into the average.
                    sum[c] += std::uint64_t{p[c]} * p[3];
                }
                sum[3] += p[3];
            } else {
                for (int c = 0; c < ch; ++c) {
                    sum[c] += p[c];
                }
            }
        }
        int inBlock = y - mR.y;
        // A block ends at its last row or at the end of the part. Height 10 with factor 4 emits
        // after rows 3, 7 and 9, the last time with 2 rows.
        if ((inBlock + 1) % mR.factor == 0 || y == mR.y + mR.height - 1) {
            emit(inBlock / mR.factor, inBlock % mR.factor + 1);
        }
    }

    // Leaves the averager without its image, so it is called once, after the last kept row.
    Image take() { return std::move(mOut); }

private:
    // Turns the sums into one output row and clears them for the next blocks. `rows` is how many
    // rows were added, fewer than the factor at the bottom edge.
    void emit(int outY, int rows) {
        const int ch = mChannels;
        std::uint8_t* out = mOut.row(outY);
        for (int o = 0; o < mOut.width(); ++o) {
            // The last block may be narrower: width 10 with factor 4 leaves 2 columns for block 2.
            int columns = std::min(mR.factor, mR.width - o * mR.factor);
            std::uint64_t count = static_cast<std::uint64_t>(columns) * rows;
            std::uint64_t* sum = &mSums[static_cast<std::size_t>(o) * ch];
            if (ch == 4) {
                std::uint64_t alpha = sum[3];
                for (int c = 0; c < 3; ++c) {
                    // Divided by the alpha sum, not the count: 200 at alpha 255 beside a
                    // transparent pixel stays 200, while alpha becomes (255 + 1) / 2 = 128. A
                    // block with no alpha at all turns black instead of dividing by zero.
                    out[o * ch + c] =
                        alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha);
                }
                out[o * ch + 3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
            } else {
                for (int c = 0; c < ch; ++c) {
                    out[o * ch + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
                }
            }
            std::fill(sum, sum + ch, 0);
        }
    }

    Reduction mR;
    int mChannels;
    Image mOut;
    // One sum per channel of each output pixel in a row. 64 bits, since a block with factor 300
    // can reach 300 x 300 x 255 x 255, past what 32 bits hold.
    std::vector<std::uint64_t> mSums;
};

// libpng reports fatal errors by a jump back to the decode call: every
// C++ object the decode uses lives here, in the caller's frame.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view bytes;  // when read from memory
    // Offset of the next unread byte, never past the end of bytes.
    std::size_t at = 0;
    // Made only once the header has given the size and the channels.
    std::optional<BlockAverager> averager;
    std::vector<std::uint8_t> row;
    // The full picture and pointers to its rows, filled for interlaced files only.
    Image whole;
    std::vector<png_bytep> rows;
    int orientation = 1;  // of an eXIf chunk before the image data
    // Does nothing while png is null, so a reader whose setup failed is destroyed the same way.
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Called for chunks that libpng treats as unknown, eXIf among them by request. An empty chunk has
// null data. Returning 1 reports the chunk as dealt with, so that libpng does not go on to handle
// it.
int onPngChunk(png_structp png, png_unknown_chunkp chunk) {
    auto* reader = static_cast<PngReader*>(png_get_user_chunk_ptr(png));
    if (std::memcmp(chunk->name, "eXIf", 4) == 0 && chunk->data != nullptr) {
        reader->orientation = Image::exifOrientation(
            std::string_view(reinterpret_cast<const char*>(chunk->data), chunk->size));
    }
    return 1;
}

void readPngBytes(png_structp png, png_bytep out, png_size_t size) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // Compared by subtraction, which cannot wrap because at stays within the size. png_error does
    // not return, so the copy below is not reached.
    if (size > reader->bytes.size() - reader->at) {
        png_error(png, "truncated");
    }
    std::memcpy(out, reader->bytes.data() + reader->at, size);
    reader->at += size;
}

// Reads the picture row by row: only a row at a time is held, unless the
// file is interlaced, when the whole picture must be (and the pixel bound
// applies to it). Kept: the central part the options allow, averaged down
// as far as the cover box allows.
bool decodePngInto(PngReader& r, FILE* file, const Image::DecodeOptions& o,
                   std::optional<Image>& result, int& orientation, int& keptWidth,
                   int& keptHeight) {
    // Failure here, and of the info struct, is told by null, since there is no jump target yet.
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (r.png == nullptr) {
        return false;
    }
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) {
        return false;
    }
    // An error in the libpng calls from here on comes back to this point as a non-zero value.
    if (setjmp(png_jmpbuf(r.png))) {
        return false;
    }
    std::uint64_t bound = pixelBound(o);
    auto side = static_cast<png_uint_32>(std::min<std::uint64_t>(bound, kPngSideMax));
    // A side above this fails while the header is read, before a row is allocated.
    png_set_user_limits(r.png, std::max<png_uint_32>(side, 1), std::max<png_uint_32>(side, 1));
    png_set_chunk_malloc_max(r.png, kPngChunkMax);
    png_set_chunk_cache_max(r.png, kPngChunkCacheMax);
    if (file != nullptr) {
        png_init_io(r.png, file);
    } else {
        png_set_read_fn(r.png, &r, readPngBytes);
    }
    // libpng's own eXIf reader allocates the announced length whatever the
    // bound: the chunk is read as an unknown one, which the bound covers.
    static const png_byte kExif[] = {'e', 'X', 'I', 'f', '\0'};
    // Libpng itself is not to keep the chunk; the callback set below still gets to see it.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kExif, 1);
    png_set_read_user_chunk_fn(r.png, &r, onPngChunk);
    // Reads up to the first image data, so an eXIf chunk after it has no influence on the
    // orientation.
    png_read_info(r.png, r.info);
    orientation = r.orientation;
    // With the two calls after it this reduces the colour types to 8-bit RGB or RGBA: palettes and
    // small greys are expanded, a transparent colour becomes alpha, 16 bits become 8 and grey is
    // tripled.
    png_set_expand(r.png);
    png_set_scale_16(r.png);
    png_set_gray_to_rgb(r.png);
    int passes = png_set_interlace_handling(r.png);
    // Applies the changes asked above; only then do the channels describe the rows as they will be
    // delivered.
    png_read_update_info(r.png, r.info);
    int channels = png_get_channels(r.png, r.info);
    if (channels != 3 && channels != 4) {
        return false;
    }
    auto width = static_cast<int>(png_get_image_width(r.png, r.info));
    auto height = static_cast<int>(png_get_image_height(r.png, r.info));

    Reduction reduction = centralPart(width, height, o.maxAspect);
    bool turned = orientation >= 5 && orientation <= 8;
    int wantWidth = turned ? o.coverHeight : o.coverWidth;
    int wantHeight = turned ? o.coverWidth : o.coverHeight;
    if (wantWidth > 0 && wantHeight > 0) {
        // The smaller ratio rounded down, so that both sides still cover the box: 4000 x 3000 for
        // 600 x 400 gives min(6, 7) = 6, hence 667 x 500. A picture smaller than the box keeps
        // factor 1.
        reduction.factor =
            std::max(1, std::min(reduction.width / wantWidth, reduction.height / wantHeight));
    }
    std::uint64_t kept = static_cast<std::uint64_t>(reduction.outWidth()) * reduction.outHeight();
    // Interlacing spreads the pixels of a row over several passes, so no row is complete before
    // the last one.
    std::uint64_t held = passes > 1 ? static_cast<std::uint64_t>(width) * height : kept;
    if (kept > bound || held > bound) {
        return false;
    }
    r.averager.emplace(reduction, channels);
    if (passes > 1) {
        r.whole = Image(width, height, channels);
        r.rows.resize(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            r.rows[y] = r.whole.row(y);
        }
        png_read_image(r.png, r.rows.data());
        for (int y = 0; y < height; ++y) {
            r.averager->addRow(y, r.whole.row(y));
        }
    } else {
        r.row.resize(static_cast<std::size_t>(width) * channels);
        // Rows above the kept part must still be read, as the data is one compressed stream; those
        // below it are not read at all.
        for (int y = 0; y < reduction.y + reduction.height; ++y) {
            png_read_row(r.png, r.row.data(), nullptr);
            r.averager->addRow(y, r.row.data());
        }
    }
    // Set last, so a failed decode leaves the result empty.
    result = r.averager->take();
    keptWidth = reduction.width;
    keptHeight = reduction.height;
    return true;
}

std::optional<Image> decodePng(std::string_view bytes, FILE* file,
                               const Image::DecodeOptions& options) {
    auto reader = std::make_unique<PngReader>();
    reader->bytes = bytes;
    // These live in this frame and not in the inner one, so their values are well defined after a
    // jump.
    std::optional<Image> decoded;
    int orientation = 1;
    int width = 0;
    int height = 0;
    if (!decodePngInto(*reader, file, options, decoded, orientation, width, height) || !decoded) {
        return std::nullopt;
    }
    Image image = decoded->oriented(orientation);
    bool turned = orientation >= 5 && orientation <= 8;
    // The size recorded is that of the kept part, turned with the picture, and only where
    // averaging made the bitmap smaller.
    if (image.width() != (turned ? height : width) || image.height() != (turned ? width : height)) {
        image.setSourceSize(turned ? height : width, turned ? width : height);
    }
    return image;
}

// The simplified writing interface of libpng, for encoding.
struct PngImage {
    png_image image{};
    // libpng refuses an image whose version does not match; the other fields start at zero.
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    // A copy would share the library's inner state and free it twice.
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// ---- Scaling ------------------------------------------------------------

// For each output index along one axis: the first source index and the
// weights of the source indices from there.
struct AxisWeights {
    // The same for every output index; places not needed hold weight zero.
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights;  // taps per output index
};

// When shrinking, each output pixel is the mean of the source stretch it covers; otherwise it is a
// blend of the two nearest pixels. With equal sizes the blend gives each pixel back unchanged,
// which serves a resize along one side only.
AxisWeights axisWeights(int source, int target) {
    AxisWeights w;
    w.first.resize(static_cast<std::size_t>(target));
    if (target < source) {
        double scale = static_cast<double>(source) / target;
        // A stretch that starts inside a pixel can touch one more than its length rounded up.
        w.taps = static_cast<int>(std::ceil(scale)) + 1;
        w.weights.assign(static_cast<std::size_t>(target) * w.taps, 0.0f);
        for (int o = 0; o < target; ++o) {
            double from = o * scale;
            double to = std::min<double>((o + 1) * scale, source);
            int first = static_cast<int>(std::floor(from));
            w.first[o] = first;
            // The bound on taps keeps a rounding error in `to` from writing into the next index's
            // weights.
            for (int i = first; i < to && i - first < w.taps; ++i) {
                // The share of source pixel i inside the stretch. 5 pixels to 2 has scale 2.5:
                // output 0 weighs 0.4, 0.4, 0.2 and output 1 weighs 0.2, 0.4, 0.4 from pixel 2.
                double overlap = std::min<double>(i + 1, to) - std::max<double>(i, from);
                w.weights[static_cast<std::size_t>(o) * w.taps + (i - first)] =
                    static_cast<float>(overlap / scale);
            }
        }
    } else {
        w.taps = 2;
        w.weights.assign(static_cast<std::size_t>(target) * 2, 0.0f);
        double scale = static_cast<double>(source) / target;
        for (int o = 0; o < target; ++o) {
            // Maps pixel centres, which lie at half positions, and holds them inside the edge
            // pixels. 2 pixels to 4: output 1 falls at 1.5 x 0.5 - 0.5 = 0.25, weights 0.75 and
            // 0.25.
            double centre = std::clamp((o + 0.5) * scale - 0.5, 0.0, source - 1.0);
            // Stops one short of the last pixel so that its neighbour exists; the last pixel is
            // then reached with f = 1. A single source pixel gives first 0 and no second weight.
            int first = std::min(static_cast<int>(centre), std::max(source - 2, 0));
            double f = centre - first;
            w.first[o] = first;
            w.weights[static_cast<std::size_t>(o) * 2] = static_cast<float>(1.0 - f);
            w.weights[static_cast<std::size_t>(o) * 2 + 1] =
                source > 1 ? static_cast<float>(f) : 0.0f;
        }
    }
    return w;
}

// Clamped because sums of rounded weights can end slightly outside the range.
std::uint8_t toByte(float v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

}  // namespace

// Negative sides count as zero. The pixels start as zeros, and their number comes from the clamped
// members, which must therefore be declared before mPixels.
Image::Image(int width, int height, int channels)
    : mWidth(std::max(width, 0)),
      mHeight(std::max(height, 0)),
      mChannels(channels),
      mPixels(static_cast<std::size_t>(mWidth) * mHeight * channels, 0) {}

std::optional<Image> Image::decode(std::string_view bytes, const DecodeOptions& options) {
    if (startsWith(bytes, kJpegSignature, sizeof kJpegSignature)) {
        return decodeJpeg(JpegSource{bytes}, options);
    }
    if (startsWith(bytes, kPngSignature, sizeof kPngSignature)) {
        return decodePng(bytes, nullptr, options);
    }
    return std::nullopt;
}

std::optional<Image> Image::decodeFile(const std::filesystem::path& path,
                                       const DecodeOptions& options) {
    // Read as the decoder goes, never whole: received files of any size and
    // kind come here for their thumbnails.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    // As long as the longer signature. A shorter file gives a shorter view, which startsWith
    // refuses.
    char head[sizeof kPngSignature] = {};
    std::string_view seen(head, std::fread(head, 1, sizeof head, file.get()));
    // The decoders start at the signature, so it must be read again; a stream that cannot seek is
    // given up here.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    if (startsWith(seen, kJpegSignature, sizeof kJpegSignature)) {
        return decodeJpeg(JpegSource{{}, file.get()}, options);
    }
    if (startsWith(seen, kPngSignature, sizeof kPngSignature)) {
        return decodePng({}, file.get(), options);
    }
    return std::nullopt;
}

std::optional<std::string> Image::encodeJpeg(int quality) const {
    if (empty()) {
        return std::nullopt;
    }
    auto state = std::make_unique<JpegEncodeState>();
    bool ok = encodeJpegInto(*state, *this, quality);
    // Runs whether or not the encoder succeeded.
    jpeg_destroy_compress(&state->info);
    // Owned here from now on, whatever the encoder did.
    std::unique_ptr<unsigned char, void (*)(void*)> memory(state->memory, &std::free);
    if (!ok || !memory) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(memory.get()), state->size);
}

std::optional<std::string> Image::encodePng() const {
    if (empty()) {
        return std::nullopt;
    }
    PngImage png;
    png.image.width = static_cast<png_uint_32>(mWidth);
    png.image.height = static_cast<png_uint_32>(mHeight);
    png.image.format = mChannels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    auto rowBytes = static_cast<png_int_32>(stride());
    // Without a buffer the call only works out the size; the second call writes the file into a
    // buffer of that size.
    if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, data(), rowBytes, nullptr)) {
        return std::nullopt;
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, data(), rowBytes, nullptr)) {
        return std::nullopt;
    }
    // Cut to the length the second call reports as written.
    out.resize(size);
    return out;
}

// Two passes, first across and then down, with floats in between so that rounding happens once. A
// size that is not positive gives an empty image. The proportions are the caller's concern: each
// axis is scaled by itself.
Image Image::resized(int width, int height) const {
    if (empty() || width <= 0 || height <= 0) {
        return Image();
    }
    if (width == mWidth && height == mHeight) {
        return *this;
    }
    const int ch = mChannels;
    const bool alpha = ch == 4;
    AxisWeights across = axisWeights(mWidth, width);
    AxisWeights down = axisWeights(mHeight, height);

    // Across each source row into floats (premultiplied when there is alpha).
    std::vector<float> middle(static_cast<std::size_t>(width) * ch * mHeight);
    std::vector<float> source(stride());
    for (int y = 0; y < mHeight; ++y) {
        const std::uint8_t* in = row(y);
        for (int x = 0; x < mWidth; ++x) {
            float a = alpha ? in[x * ch + 3] / 255.0f : 1.0f;
            for (int c = 0; c < ch; ++c) {
                float v = in[x * ch + c];
                // Alpha itself stays on its 0 to 255 scale; only the colours are multiplied by it.
                source[x * ch + c] = (alpha && c < 3) ? v * a : v;
            }
        }
        float* out = &middle[static_cast<std::size_t>(y) * width * ch];
        for (int o = 0; o < width; ++o) {
            const float* w = &across.weights[static_cast<std::size_t>(o) * across.taps];
            int first = across.first[o];
            // The weights may reach past the edge, as for a source one pixel wide, which has 2
            // taps; those places weigh zero and are left out.
            int taps = std::min(across.taps, mWidth - first);
            for (int c = 0; c < ch; ++c) {
                float sum = 0;
                for (int k = 0; k < taps; ++k) {
                    sum += w[k] * source[(first + k) * ch + c];
                }
                out[o * ch + c] = sum;
            }
        }
    }
    // Then down the columns, a whole row at a time.
    Image result(width, height, ch);
    std::vector<float> sum(static_cast<std::size_t>(width) * ch);
    for (int o = 0; o < height; ++o) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* w = &down.weights[static_cast<std::size_t>(o) * down.taps];
        int first = down.first[o];
        int taps = std::min(down.taps, mHeight - first);
        for (int k = 0; k < taps; ++k) {
            // Spares a walk over a whole row that would add nothing.
            if (w[k] == 0.0f) {
                continue;
            }
            const float* in = &middle[static_cast<std::size_t>(first + k) * width * ch];
            for (std::size_t i = 0; i < sum.size(); ++i) {
                sum[i] += w[k] * in[i];
            }
        }
        std::uint8_t* out = result.row(o);
        for (int x = 0; x < width; ++x) {
            float a = alpha ? sum[x * ch + 3] : 255.0f;
            for (int c = 0; c < ch; ++c) {
                float v = sum[x * ch + c];
                if (alpha && c < 3) {
                    // Undoes the multiplication: 200 at alpha 128 was carried as about 100.4, and
                    // 100.4 x 255 / 128 is 200 again. Without alpha there is no colour to recover,
                    // and black is written.
                    v = a > 0.0f ? v * 255.0f / a : 0.0f;
                }
                out[x * ch + c] = toByte(v);
            }
        }
    }
    return result;
}

// The rectangle is cut to the image, the corner first so that what remains is not negative: in a
// width of 100, x = 80 with width 50 keeps 20. One wholly outside gives an empty image.
Image Image::cropped(int x, int y, int width, int height) const {
    x = std::clamp(x, 0, mWidth);
    y = std::clamp(y, 0, mHeight);
    width = std::clamp(width, 0, mWidth - x);
    height = std::clamp(height, 0, mHeight - y);
    Image out(width, height, mChannels);
    for (int r = 0; r < height; ++r) {
        std::memcpy(out.row(r), row(y + r) + static_cast<std::size_t>(x) * mChannels, out.stride());
    }
    // The source size shrinks in proportion: 500 of 1000 columns that stand for 4000 then stand
    // for 2000. Where none was set, none is made up.
    if (mSourceWidth > 0 && mWidth > 0 && mHeight > 0) {
        out.setSourceSize(
            static_cast<int>(std::lround(static_cast<double>(mSourceWidth) * width / mWidth)),
            static_cast<int>(std::lround(static_cast<double>(mSourceHeight) * height / mHeight)));
    }
    return out;
}

// Walks the output and fetches each pixel from where it was stored, for the Exif values 2 to 8. 1
// and values outside the range return a plain copy.
Image Image::oriented(int orientation) const {
    if (orientation < 2 || orientation > 8 || empty()) {
        return *this;
    }
    const bool turned = orientation >= 5;
    const int w = mWidth;
    const int h = mHeight;
    Image out(turned ? h : w, turned ? w : h, mChannels);
    for (int y = 0; y < out.mHeight; ++y) {
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < out.mWidth; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                // Mirrored about the diagonal: rows become columns.
                case 5:
                    sx = y;
                    sy = x;
                    break;
                // A quarter turn clockwise: the top left output pixel comes from the bottom left
                // of the stored picture.
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                // A quarter turn the other way: the top left output pixel comes from the top
                // right.
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
            }
            std::memcpy(dst + x * mChannels, row(sy) + sx * mChannels,
                        static_cast<std::size_t>(mChannels));
        }
    }
    return out;
}

// Looks through the first directory of the TIFF data for the orientation. Whatever is malformed,
// cut short or out of range yields 1, so that bad metadata does not fail a picture.
int Image::exifOrientation(std::string_view tiff) {
    if (tiff.size() < 8) {
        return 1;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(tiff.data());
    bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
        return 1;
    }
    // Neither reader checks bounds: each caller has to make sure that the bytes are there.
    auto u16 = [&](std::size_t at) -> unsigned {
        return little ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint64_t {
        return little ? (std::uint64_t{u16(at + 2)} << 16) | u16(at)
                      : (std::uint64_t{u16(at)} << 16) | u16(at + 2);
    };
    // The fixed number of the TIFF header, which also confirms the byte order.
    if (u16(2) != 42) {
        return 1;
    }
    // Kept in 64 bits, so that adding to an offset near the 32-bit limit cannot wrap past the
    // check below.
    std::uint64_t ifd = u32(4);
    if (ifd + 2 > tiff.size()) {
        return 1;
    }
    unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        std::uint64_t entry = ifd + 2 + 12ull * i;
        // The count is the file's own claim; the walk ends where the data does.
        if (entry + 12 > tiff.size()) {
            break;
        }
        // Type 3 is a 16-bit number, small enough to stand in the entry itself, in the first two
        // bytes of the value field at offset 8.
        if (u16(entry) == kOrientationTag && u16(entry + 2) == 3) {
            unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

}  // namespace platform
