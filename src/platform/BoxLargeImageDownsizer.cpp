/*
 * Shrinks a JPEG or PNG file to a bitmap that fits a memory budget, decoding a strip of rows at a
 * time. The first bytes of the file choose the decoder, the plan fixes the bitmap size from the
 * picture size and budget, and the decoded rows go in order through a reducer that averages them
 * into the bitmap. Between strips the cancel flag is polled and the caller may be shown the bitmap
 * so far. Decoder state lives in an object owned by the outermost call, so that it outlasts the
 * jumps by which libjpeg and libpng report fatal errors.
 */
#include "platform/BoxLargeImageDownsizer.h"

#include <sys/utsname.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "platform/Log.h"
#include "platform/JpegErrors.h"
#include "platform/Settings.h"

namespace platform {

namespace {

// Pixels of 4 bytes in one megabyte: 1048576 / 4.
constexpr std::uint64_t kPixelsPerMB = 262144;
// The length is given because the text holds zero bytes; a view made from the bare literal would
// end after "Exif" and match too early.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
// Sides beyond this are no picture anyone sends (and keep the sums small).
constexpr std::uint32_t kSideMax = 1000000;

// Names are compared whole, so a model missing from the table gets the default even when its
// family is listed.
struct MachineBudget {
    std::string_view machine;
    int budgetMB;
};
constexpr MachineBudget kMachineBudgets[] = {
    {"iPhone1,1", 30}, {"iPhone1,2", 30}, {"iPhone2,1", 60}, {"iPhone3,1", 120},
    {"iPhone3,3", 120}, {"iPhone4,1", 120}, {"iPhone5,1", 120}, {"iPod1,1", 30},
    {"iPod2,1", 30}, {"iPod3,1", 30}, {"iPod4,1", 60}, {"iPad1,1", 60},
    {"iPad2,1", 120}, {"iPad2,2", 120}, {"iPad2,3", 120}, {"iPad2,4", 120},
    {"iPad3,1", 120}, {"iPad3,2", 120}, {"iPad3,3", 120}, {"i386", 120},
    {"x86_64", 120},
};
constexpr int kOtherMachineBudgetMB = 30;

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// Averages source rows (of any width) into the bitmap's rows: every source
// pixel adds its premultiplied colour to the bitmap pixel it falls in, and
// a bitmap row is written out when the source moves past it.
class RowReducer {
public:
    // The source must be at least as wide and as high as the bitmap, or some bitmap pixels get
    // nothing. Both callers see to that: the plan never enlarges, and the JPEG scale is chosen to
    // cover the bitmap.
    RowReducer(int sourceWidth, int sourceHeight, Image& dest)
        : mSourceHeight(sourceHeight), mDest(dest), mColumn(static_cast<std::size_t>(sourceWidth)),
          mSum(static_cast<std::size_t>(dest.width()) * 4), mCount(dest.width()) {
        for (int x = 0; x < sourceWidth; ++x) {
            // Worked out once, as the mapping is the same for every row. Ten source columns onto
            // four give 0 0 0 1 1 2 2 2 3 3. The product is taken in 64 bits because two large
            // widths can overflow an int.
            mColumn[x] = static_cast<int>(static_cast<std::int64_t>(x) * dest.width() / sourceWidth);
        }
    }

    // One source row, RGB (3) or RGBA (4) channels, top to bottom.
    void add(const std::uint8_t* row, int channels) {
        // The row number is counted here and not passed in, so rows must arrive in order and none
        // may be left out.
        const int destRow =
            static_cast<int>(static_cast<std::int64_t>(mRow) * mDest.height() / mSourceHeight);
        if (destRow != mDestRow) {
            flush();
            mDestRow = destRow;
        }
        std::uint64_t* sum = mSum.data();
        const int width = static_cast<int>(mColumn.size());
        if (channels == 3) {
            for (int x = 0; x < width; ++x) {
                std::uint64_t* s = sum + static_cast<std::size_t>(mColumn[x]) * 4;
                // RGB counts as fully opaque: a weight of 255 puts it on the same footing as the
                // RGBA branch, and flush needs no second case.
                s[0] += row[0] * 255u;
                s[1] += row[1] * 255u;
                s[2] += row[2] * 255u;
                s[3] += 255;
                ++mCount[mColumn[x]];
                row += 3;
            }
        } else {
            for (int x = 0; x < width; ++x) {
                std::uint64_t* s = sum + static_cast<std::size_t>(mColumn[x]) * 4;
                const unsigned a = row[3];
                // Weighting by alpha keeps the hidden colour of transparent pixels from bleeding
                // into the edges of a shape.
                s[0] += row[0] * a;
                s[1] += row[1] * a;
                s[2] += row[2] * a;
                s[3] += a;
                ++mCount[mColumn[x]];
                row += 4;
            }
        }
        ++mRow;
    }

    void flush() {
        // True before the first row has been added, when there is nothing to write.
        if (mDestRow < 0 || mDestRow >= mDest.height()) {
            return;
        }
        std::uint8_t* out = mDest.row(mDestRow);
        for (int x = 0; x < mDest.width(); ++x) {
            std::uint64_t* s = &mSum[static_cast<std::size_t>(x) * 4];
            const std::uint64_t count = mCount[x];
            // Where all the source pixels were transparent there is no colour to divide out, and
            // the bitmap pixel is left as it is. The same test makes a second flush in a row
            // harmless, since the sums are then zero.
            if (count > 0 && s[3] > 0) {
                // s[0..2] hold colour x alpha, s[3] the alpha.
                for (int c = 0; c < 3; ++c) {
                    // Colour is divided by the summed alpha, alpha by the pixel count, both
                    // rounded. An opaque pixel of red 200 and a fully transparent one give s[0] =
                    // 51000 and s[3] = 255: red 200, alpha 128.
                    out[x * 4 + c] =
                        static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (s[c] + s[3] / 2) / s[3]));
                }
                out[x * 4 + 3] = static_cast<std::uint8_t>((s[3] + count / 2) / count);
            }
            s[0] = s[1] = s[2] = s[3] = 0;
            mCount[x] = 0;
        }
    }

private:
    int mSourceHeight;
    Image& mDest;
    std::vector<int> mColumn;
    std::vector<std::uint64_t> mSum;
    std::vector<std::uint64_t> mCount;
    int mRow = 0;
    int mDestRow = -1;
};

bool isCancelled(const BoxLargeImageDownsizer::Options& o) {
    return o.cancel != nullptr && o.cancel->load(std::memory_order_relaxed);
}

// ---- JPEG ---------------------------------------------------------------

struct JpegState {
    jpeg_decompress_struct info;
    JpegError error;
    Image dest;
    std::vector<std::uint8_t> strip;
    std::vector<std::uint8_t> rgbRow;
    std::unique_ptr<RowReducer> reducer;
    int orientation = 1;
    int stripsDone = 0;
    bool cancelled = false;
};

// The libjpeg calls that may end in a fatal error, each behind a setjmp of
// its own. The error jumps back over libjpeg's C frames into one of these
// small functions, whose locals have no destructors: no C++ object lives
// between a setjmp and its longjmp, and what the calls need (the state, the
// row pointers) belongs to the caller.
bool jpegCreate(JpegState& s) {
    // The handlers must be in place before the decoder is created, since creation can already
    // fail, and libjpeg's default fatal handler ends the process.
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = onJpegError;
    s.error.manager.emit_message = onJpegMessage;
    if (setjmp(s.error.jump)) {
        return false;
    }
    jpeg_create_decompress(&s.info);
    return true;
}

bool jpegReadHeader(JpegState& s, FILE* file, long maxMemory) {
    if (setjmp(s.error.jump)) {
        return false;
    }
    jpeg_stdio_src(&s.info, file);
    // Has to be asked for before the header is read: libjpeg drops APP1 markers otherwise, and the
    // orientation would be lost with them.
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
    s.info.mem->max_memory_to_use = maxMemory;
    jpeg_read_header(&s.info, TRUE);
    return true;
}

// Decodes at the smallest DCT scale whose picture still covers the bitmap.
bool jpegStart(JpegState& s, int destWidth, int destHeight, bool cmyk) {
    if (setjmp(s.error.jump)) {
        return false;
    }
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    s.info.scale_num = 1;
    // Tries 1/8, 1/4, 1/2 and then 1/1. For a 4000 x 3000 picture and a 1000 x 750 bitmap, 1/8
    // gives 500 x 375, too small, and 1/4 gives exactly 1000 x 750. At full size the test holds,
    // as the plan never enlarges.
    for (unsigned denom = 8; denom >= 1; denom /= 2) {
        s.info.scale_denom = denom;
        jpeg_calc_output_dimensions(&s.info);
        if (s.info.output_width >= static_cast<unsigned>(destWidth) &&
            s.info.output_height >= static_cast<unsigned>(destHeight)) {
            break;
        }
    }
    jpeg_start_decompress(&s.info);
    return true;
}

// The caller must not want more rows than are left: past the last one libjpeg answers 0 and this
// loop would not end.
bool jpegReadRows(JpegState& s, JSAMPROW* rows, int want) {
    if (setjmp(s.error.jump)) {
        return false;
    }
    int got = 0;
    while (got < want) {
        // One call may deliver fewer rows than asked for, often just one or a few.
        got += static_cast<int>(
            jpeg_read_scanlines(&s.info, rows + got, static_cast<JDIMENSION>(want - got)));
    }
    return true;
}

bool jpegFinish(JpegState& s) {
    if (setjmp(s.error.jump)) {
        return false;
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

bool downsizeJpeg(JpegState& s, FILE* file, const BoxLargeImageDownsizer::Options& o,
                  int budgetMB) {
    const std::uint64_t maxDecode = settings()->codec.imageMaxDecodeBytes;
    if (!jpegCreate(s) || !jpegReadHeader(s, file,
                                          static_cast<long>(std::clamp<std::uint64_t>(
                                              maxDecode, 1, std::numeric_limits<long>::max())))) {
        return false;
    }
    // A progressive file holds all its coefficients whatever the scale.
    if (jpeg_has_multiple_scans(&s.info)) {
        std::uint64_t coefficients = 0;
        for (int c = 0; c < s.info.num_components; ++c) {
            const jpeg_component_info& component = s.info.comp_info[c];
            coefficients +=
                std::uint64_t{component.width_in_blocks} * component.height_in_blocks * sizeof(JBLOCK);
        }
        if (coefficients > maxDecode) {
            logf("large picture refused: a progressive JPEG needing %llu bytes",
                 static_cast<unsigned long long>(coefficients));
            return false;
        }
    }
    for (jpeg_saved_marker_ptr m = s.info.marker_list; m != nullptr; m = m->next) {
        std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
        // APP1 is shared with other metadata such as XMP, so the prefix decides; the first Exif
        // block found settles the orientation.
        if (m->marker == JPEG_APP0 + 1 && data.substr(0, kExifHeader.size()) == kExifHeader) {
            s.orientation = Image::exifOrientation(data.substr(kExifHeader.size()));
            break;
        }
    }
    const int width = static_cast<int>(s.info.image_width);
    const int height = static_cast<int>(s.info.image_height);
    // Planned from the size in the file, before any DCT scaling. Only the bitmap size is used
    // here; the strips are worked out again below, because the scaled rows are shorter.
    const LargeImagePlan plan = BoxLargeImageDownsizer::plan(width, height, budgetMB);
    // libjpeg does not convert these two to RGB. They are taken out as CMYK and turned into RGB
    // row by row below.
    const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    if (!jpegStart(s, plan.destWidth, plan.destHeight, cmyk)) {
        return false;
    }
    const int outWidth = static_cast<int>(s.info.output_width);
    const int outHeight = static_cast<int>(s.info.output_height);
    const int channels = cmyk ? 4 : 3;
    s.dest = Image(plan.destWidth, plan.destHeight, 4);
    s.reducer = std::make_unique<RowReducer>(outWidth, outHeight, s.dest);
    // The strip: the tile budget's pixels of the decoded width.
    const int stripRows = static_cast<int>(std::clamp<std::uint64_t>(
        std::uint64_t(std::max(budgetMB / 3, 1)) * kPixelsPerMB / static_cast<std::uint64_t>(outWidth), 1,
        static_cast<std::uint64_t>(outHeight)));
    const std::size_t rowBytes = static_cast<std::size_t>(outWidth) * channels;
    s.strip.resize(rowBytes * stripRows);
    if (cmyk) {
        s.rgbRow.resize(static_cast<std::size_t>(outWidth) * 3);
    }
    // Rounded up, so a short last strip counts. A decoded height of 4096 in strips of 2560 rows
    // makes 2.
    const int count = (outHeight + stripRows - 1) / stripRows;
    std::vector<JSAMPROW> rows(stripRows);
    while (s.info.output_scanline < s.info.output_height) {
        if (isCancelled(o)) {
            s.cancelled = true;
            // Drops the decode without reading the rest of the file. The flag set above lets the
            // caller tell this false from a failure.
            jpeg_abort_decompress(&s.info);
            return false;
        }
        const int first = static_cast<int>(s.info.output_scanline);
        // Held to the rows that are left, as jpegReadRows requires.
        const int want = std::min(stripRows, outHeight - first);
        for (int i = 0; i < want; ++i) {
            rows[i] = s.strip.data() + rowBytes * i;
        }
        if (!jpegReadRows(s, rows.data(), want)) {
            return false;
        }
        for (int i = 0; i < want; ++i) {
            const std::uint8_t* row = rows[i];
            if (cmyk) {
                // Adobe writes CMYK inverted; libjpeg hands it on as stored.
                const bool inverted = s.info.saw_Adobe_marker;
                for (int x = 0; x < outWidth; ++x) {
                    const std::uint8_t* p = row + x * 4;
                    const int k = inverted ? p[3] : 255 - p[3];
                    for (int c = 0; c < 3; ++c) {
                        const int v = inverted ? p[c] : 255 - p[c];
                        // Both branches bring ink to a scale where 255 means none, then darken by
                        // black: 200 and 128 give (25600 + 127) / 255 = 100.
                        s.rgbRow[x * 3 + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
                    }
                }
                row = s.rgbRow.data();
            }
            s.reducer->add(row, 3);
        }
        ++s.stripsDone;
        // The last strip brings no callback; its rows reach the caller with the returned picture.
        if (s.stripsDone < count && o.onStrip) {
            s.reducer->flush();
            o.onStrip(s.dest, s.stripsDone, count);
        }
    }
    // The reducer writes a bitmap row only when a later one begins, so the last row is still in
    // its sums.
    s.reducer->flush();
    // Finishing reads on to the end of the image, and a fatal error there fails the picture even
    // though its rows are complete.
    return jpegFinish(s);
}

// ---- PNG ----------------------------------------------------------------

[[noreturn]] void onPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Takes the place of the default handler, which prints to stderr.
void onPngWarning(png_structp, png_const_charp) {}

// The destructor releases the libpng structures however the decode ended, also when creating them
// failed halfway.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Image dest;
    std::vector<std::uint8_t> strip;
    std::unique_ptr<RowReducer> reducer;
    int stripsDone = 0;
    bool cancelled = false;
    ~PngState() { png_destroy_read_struct(&png, &info, nullptr); }
};

bool downsizePng(PngState& s, FILE* file, const BoxLargeImageDownsizer::Options& o, int budgetMB) {
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (s.png == nullptr) {
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
        return false;
    }
    // The bitmap, strip and reducer are kept in the caller's state, so a jump back to this point
    // passes over none of their destructors.
    if (setjmp(png_jmpbuf(s.png))) {
        return false;
    }
    // The limits must be set before png_read_info, which reads the chunks in front of the image
    // data. They bound one chunk to 1 MiB, the number of kept chunks to 128, and each side to
    // kSideMax, so the casts to int below fit.
    png_set_chunk_malloc_max(s.png, 1 << 20);
    png_set_chunk_cache_max(s.png, 128);
    png_set_user_limits(s.png, kSideMax, kSideMax);
    png_init_io(s.png, file);
    png_read_info(s.png, s.info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(s.png, s.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE) {
        // Its passes make a row whole only at the end: it would be held whole.
        logf("large picture refused: an interlaced PNG of %u x %u", width, height);
        return false;
    }
    // Together these turn every PNG colour type into 8-bit RGBA: palettes and low depths are
    // expanded, 16 bits cut to 8, grey tripled, and an opaque alpha added where there is none. The
    // row size of width * 4 depends on all four, and png_read_update_info must follow them.
    png_set_expand(s.png);
    png_set_strip_16(s.png);
    png_set_gray_to_rgb(s.png);
    png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(s.png, s.info);
    const LargeImagePlan plan =
        BoxLargeImageDownsizer::plan(static_cast<int>(width), static_cast<int>(height), budgetMB);
    s.dest = Image(plan.destWidth, plan.destHeight, 4);
    s.reducer = std::make_unique<RowReducer>(static_cast<int>(width), static_cast<int>(height), s.dest);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const int stripRows = std::max(1, plan.stripRows);
    // A picture lower than one strip needs room for its own rows only.
    s.strip.resize(rowBytes * static_cast<std::size_t>(std::min<png_uint_32>(stripRows, height)));
    const int count = plan.strips;
    int y = 0;
    while (y < static_cast<int>(height)) {
        if (isCancelled(o)) {
            s.cancelled = true;
            return false;
        }
        const int want = std::min(stripRows, static_cast<int>(height) - y);
        for (int i = 0; i < want; ++i) {
            png_read_row(s.png, s.strip.data() + rowBytes * i, nullptr);
        }
        for (int i = 0; i < want; ++i) {
            s.reducer->add(s.strip.data() + rowBytes * i, 4);
        }
        y += want;
        ++s.stripsDone;
        if (s.stripsDone < count && o.onStrip) {
            s.reducer->flush();
            o.onStrip(s.dest, s.stripsDone, count);
        }
    }
    s.reducer->flush();
    // Chunks after the last row are not read, so trouble in them does not fail the picture.
    return true;
}

}  // namespace

int BoxLargeImageDownsizer::budgetForMachine(std::string_view machine) {
    for (const auto& entry : kMachineBudgets) {
        if (entry.machine == machine) {
            return entry.budgetMB;
        }
    }
    return kOtherMachineBudgetMB;
}

// A positive setting wins and is looked up on each call. Without one the machine is asked for its
// name once, and the answer is kept for the life of the process.
int BoxLargeImageDownsizer::getDestImageSizeMB() {
    const int given = settings()->codec.largeImageBudgetMB;
    if (given > 0) {
        return given;
    }
    static const int machineBudget = [] {
        utsname name{};
        std::string machine = uname(&name) == 0 ? name.machine : "";
        logf("getHardwareType %s", machine.c_str());
        return budgetForMachine(machine);
    }();
    return machineBudget;
}

LargeImagePlan BoxLargeImageDownsizer::plan(int width, int height, int budgetMB) {
    LargeImagePlan p;
    if (width <= 0 || height <= 0) {
        return p;
    }
    budgetMB = std::max(budgetMB, 1);
    const double pixels = static_cast<double>(width) * height;
    // The scale is the ratio of budgeted to actual pixels, at most 1, and multiplies each side.
    // For 8192 x 8192 and 120 MB that is 31457280 / 67108864 = 0.46875, a bitmap of 3840 x 3840.
    p.scale = std::min(1.0, budgetMB * static_cast<double>(kPixelsPerMB) / pixels);
    p.destWidth = std::max(1, static_cast<int>(width * p.scale));
    p.destHeight = std::max(1, static_cast<int>(height * p.scale));
    // A strip gets a third of the budget, counted in source pixels. In the same example 40 MB are
    // 10485760 pixels, or 1280 rows of 8192; the height makes 6 such strips and 512 rows over, so
    // 7.
    const int tileMB = std::max(budgetMB / 3, 1);
    p.stripRows = std::max(1, static_cast<int>(tileMB * kPixelsPerMB / static_cast<std::uint64_t>(width)));
    p.remainder = height % p.stripRows;
    p.strips = height / p.stripRows + (p.remainder != 0 ? 1 : 0);
    p.overlap = static_cast<int>(static_cast<double>(height) * 2 / p.destHeight);
    return p;
}

BoxLargeImageDownsizer::Result BoxLargeImageDownsizer::downsize(const std::filesystem::path& path,
                                                                const Options& options) {
    Result result;
    // The caller's budget comes first, then the setting, then the machine's.
    const int budgetMB = options.budgetMB > 0 ? options.budgetMB : getDestImageSizeMB();
    FilePtr file(std::fopen(path.c_str(), "rb"), &std::fclose);
    unsigned char magic[8] = {};
    // A file shorter than 8 bytes counts as unreadable; the PNG signature needs all of them.
    if (!file || std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic) {
        logf("input image not found!");
        return result;
    }
    // The decoders read the signature themselves and must start at the first byte.
    std::rewind(file.get());
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (magic[0] == 0xFF && magic[1] == 0xD8) {
        auto state = std::make_unique<JpegState>();
        const bool ok = downsizeJpeg(*state, file.get(), options, budgetMB);
        // Runs whether the decode succeeded, failed or was cancelled. The picture is in
        // state->dest, outside libjpeg's memory, so it outlives the decoder.
        jpeg_destroy_decompress(&state->info);
        // Filled in for failed and cancelled runs as well, where it tells how far the decode got.
        result.stripsDone = state->stripsDone;
        if (state->cancelled) {
            logf("downsizeThread isCancelled");
            result.status = Status::Cancelled;
        } else if (ok) {
            result.status = Status::Done;
            // The strip goes before a turned copy of the bitmap is made, and
            // an upright bitmap is handed over as it is.
            std::vector<std::uint8_t>().swap(state->strip);
            if (state->orientation == 1) {
                result.image = std::move(state->dest);
            } else {
                result.image = state->dest.oriented(state->orientation);
            }
        }
    } else if (std::memcmp(magic, kPng, sizeof kPng) == 0) {
        auto state = std::make_unique<PngState>();
        const bool ok = downsizePng(*state, file.get(), options, budgetMB);
        result.stripsDone = state->stripsDone;
        if (state->cancelled) {
            logf("downsizeThread isCancelled");
            result.status = Status::Cancelled;
        } else if (ok) {
            result.status = Status::Done;
            result.image = std::move(state->dest);
        }
    }
    if (result.status == Status::Unreadable) {
        logf("input image not found!");
    }
    return result;
}

}  // namespace platform
